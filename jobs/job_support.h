#pragma once

// Small helpers shared by the worker threads' runs.

#include "platform/unbuffered_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace job
{

// Fills buf with n bytes of the given value. False when the memory cannot be
// had; the caller then fails its run with a line instead of crashing.
inline bool allocate(std::vector<uint8_t> &buf, size_t n, uint8_t fill = 0)
{
    try {
        buf.assign(n, fill);
        return true;
    } catch (const std::bad_alloc &) {
        buf.clear();
        buf.shrink_to_fit();
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

// Memory that an image is read into: aligned so that the drive channel's
// uncached reads land in it directly, and not cleared, since every byte is
// read before it is used (clear it where a failed read could leave stale bytes
// to be compared). Big ones ask for huge pages: faulting in 16 MiB page by
// page costs more than the CRC of it.
class ReadBuffer
{
  public:
    // False when the memory cannot be had.
    bool allocate(size_t n)
    {
        constexpr size_t kHugePage = size_t{2} << 20;
        const bool huge = n >= kHugePage;
        void *p = nullptr;
        if (posix_memalign(&p, huge ? kHugePage : kUncachedBufferAlign, n ? n : 1) != 0)
            return false;
        p_.reset(static_cast<uint8_t *>(p));
        // A hint only: without huge pages the memory is the same.
        if (huge)
            ::madvise(p, n & ~(kHugePage - 1), MADV_HUGEPAGE);
        return true;
    }
    uint8_t *data() const { return p_.get(); }

  private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> p_;
};

// Bytes of size rounded up to whole chunks, so a whole-chunk request at the
// last offset stays inside a buffer of that length.
inline size_t whole_chunks(int size, int chunk)
{
    if (size <= 0 || chunk <= 0)
        return 0;
    const auto s = static_cast<uint64_t>(size);
    const auto c = static_cast<uint64_t>(chunk);
    return static_cast<size_t>((s + c - 1) / c * c);
}

// Offset just after the chunk at offset, never beyond total.
inline int progress_after(int offset, int chunk, int total)
{
    const int64_t end = static_cast<int64_t>(offset) + chunk;
    return end > total ? total : static_cast<int>(end);
}

} // namespace job
