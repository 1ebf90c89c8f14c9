#pragma once

#include <cstddef>
#include <cstdint>

// Multi-byte fields of the reader's commands and answers are little-endian,
// whatever the host's byte order.

// The n low bytes of v, lowest first.
inline void put_le(uint8_t *p, uint32_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void put_le16(uint8_t *p, uint32_t v)
{
    put_le(p, v, 2);
}

inline void put_le32(uint8_t *p, uint32_t v)
{
    put_le(p, v, 4);
}

inline uint16_t get_le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
