#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
extern const uint16_t g_crc16_table[256];

uint16_t crc16_xmodem(const uint8_t *data, size_t len, uint16_t crc = 0);
