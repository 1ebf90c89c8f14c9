#pragma once

#include <cstddef>
#include <cstdint>

// Clears memory that held key material; volatile so it is not optimised away.
inline void secure_wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

// A fixed buffer, cleared when made, wiped when it goes out of scope on every
// path; for bytes that came from the reader and may carry the key. It lives
// where it is declared: no memory is allocated for it.
template <size_t N> class WipedBuffer
{
  public:
    WipedBuffer() = default;
    ~WipedBuffer() { secure_wipe(bytes_, N); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    uint8_t *data() { return bytes_; }

  private:
    uint8_t bytes_[N] = {};
};
