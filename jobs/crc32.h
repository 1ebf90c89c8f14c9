#pragma once

#include <cstdint>

// Standard CRC-32 (reflected 0xEDB88320, preset and final XOR 0xFFFFFFFF),
// the value zlib's crc32 gives. No bytes give 0.
uint32_t crc32_calc(const void *data, uint32_t len);
