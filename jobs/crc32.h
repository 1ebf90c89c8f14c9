#pragma once

#include <cstdint>

// Standard CRC-32 (reflected 0xEDB88320, preset and final XOR 0xFFFFFFFF),
// the value zlib's crc32 gives. No bytes give 0.
uint32_t crc32_calc(const void *data, uint32_t len);
// Carries a CRC-32 on over more bytes: from 0, crc32_update(crc32_update(0, a), b)
// is crc32_calc of a followed by b.
uint32_t crc32_update(uint32_t crc, const void *data, uint32_t len);

// The ways crc32_calc can compute. It takes the fastest this processor runs;
// the others stay reachable so each can be checked on its own.
enum class Crc32Path {
    Table, // eight bytes a step through lookup tables; runs everywhere
    Clmul, // carry-less multiply folding (x86 PCLMULQDQ)
};
bool crc32_path_available(Crc32Path path);
// crc32_calc through the given path; an unavailable one falls back to Table.
uint32_t crc32_calc_with(Crc32Path path, const void *data, uint32_t len);
