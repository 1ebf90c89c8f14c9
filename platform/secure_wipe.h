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
