#pragma once
// Cartridge header decoding and the Info operation of the WonderSwan entry.

#include <cstdint>

// Last KiB of the bus (0xFFC00..0xFFFFF); the flash identification reuses it.
extern uint8_t g_cart_buf[1024];

void ws_info();
// Decodes the header, logs it and sets the option panel; 0 for an unknown ROM size code.
int ws_cart_info();

// Header tables: 0 when the code is unknown / names no save.
int ws_header_rom_bytes(uint8_t code);
int ws_header_save_bytes(uint8_t code);
