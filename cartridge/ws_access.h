#pragma once
// ROM and save access of the WonderSwan entry.

#include <cstdint>
#include <optional>

using SaveReader = int (*)(int offset, uint8_t *dst, int length);
using SaveWriter = int (*)(int offset, const uint8_t *src, int length);

// Bank at which ROM offset 0 lies; a ROM of n banks takes the top n of the 256.
extern uint8_t g_rom_bank_base;
extern SaveReader g_save_reader;
extern SaveWriter g_save_writer;

// The bus's banks: 256 of 64 KiB, each seen through a 64 KiB window once its bank port is
// set. The ROM banks span a 24-bit ROM bus address, bank * 64 KiB + offset in the bank.
constexpr int WS_BANK_BYTES = 0x10000;
constexpr int WS_BANK_COUNT = 256;
constexpr uint32_t WS_ROM_BUS_BYTES = uint32_t(WS_BANK_BYTES) * WS_BANK_COUNT;

// Where a ROM bus address is reached: the ROM bank port's value and the ROM window address.
struct WsRomWindow {
    uint8_t bank;
    uint32_t address;
};
WsRomWindow ws_rom_window(uint32_t bus_address);

// Bank base for a ROM or image of the given size (a partial last bank counts).
uint8_t ws_bank_base_for(uint32_t size);
// ROM bus address of a ROM offset under g_rom_bank_base; none beyond the 256 banks.
std::optional<uint32_t> ws_rom_bus_address(int offset);
// Where a request of length bytes at a ROM offset is reached; none also when the request
// would run past its bank's end into the next bus window.
std::optional<WsRomWindow> ws_rom_request_window(int offset, int length);

int ws_dump_init();
int ws_dump_read(int offset, uint8_t *dst, int length);
int ws_save_init();
int ws_save_read(int offset, uint8_t *dst, int length);
int ws_save_write(int offset, const uint8_t *src, int length);

int ws_eep_save_read(int offset, uint8_t *dst, int length);
int ws_eep_save_write(int offset, const uint8_t *src, int length);
int ws_sram_save_read(int offset, uint8_t *dst, int length);
int ws_sram_save_write(int offset, const uint8_t *src, int length);
