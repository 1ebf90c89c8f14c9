#pragma once

// Small helpers shared by the worker threads' runs.

#include <cstddef>
#include <cstdint>
#include <new>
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
