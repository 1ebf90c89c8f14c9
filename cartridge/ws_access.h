#pragma once
// ROM and save access of the WonderSwan entry.

#include <cstdint>

using SaveReader = int (*)(int offset, uint8_t *dst, int length);
using SaveWriter = int (*)(int offset, const uint8_t *src, int length);

// Bank at which ROM offset 0 lies; a ROM of n banks takes the top n of the 256.
extern uint8_t g_rom_bank_base;
extern SaveReader g_save_reader;
extern SaveWriter g_save_writer;

// Bank base for a ROM or image of the given size (a partial last bank counts).
uint8_t ws_bank_base_for(uint32_t size);
// Bank of a ROM offset under g_rom_bank_base; -1 beyond the 256 banks the bus reaches.
int ws_rom_bank(int offset);
// Bank of a request of length bytes at a ROM offset; -1 also when the request would run
// past its bank's end into the next bus window.
int ws_rom_request_bank(int offset, int length);

int ws_dump_init();
int ws_dump_read(int offset, uint8_t *dst, int length);
int ws_save_init();
int ws_save_read(int offset, uint8_t *dst, int length);
int ws_save_write(int offset, const uint8_t *src, int length);

int ws_eep_save_read(int offset, uint8_t *dst, int length);
int ws_eep_save_write(int offset, const uint8_t *src, int length);
int ws_sram_save_read(int offset, uint8_t *dst, int length);
int ws_sram_save_write(int offset, const uint8_t *src, int length);
