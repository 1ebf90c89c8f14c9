/*
 * Turns WonderSwan ROM and save requests into bank-port writes plus accesses through 64 KiB
 * windows. ws_dump_init must precede ws_dump_read because it sets g_rom_bank_base from the panel's
 * ROM size. ws_save_init picks, by the panel's save type, the EEPROM or SRAM pair that
 * ws_save_read and ws_save_write forward to.
 */
#include "cartridge/ws_access.h"

#include "cartridge/ws_commands.h"
#include "ui/ws_panel.h"

uint8_t g_rom_bank_base = 0;
SaveReader g_save_reader = nullptr;
SaveWriter g_save_writer = nullptr;

WsRomWindow ws_rom_window(uint32_t bus_address)
{
    // Bus 0xF81234 gives bank 0xF8 and address WS_ROM_WINDOW + 0x1234.
    return {uint8_t(bus_address / WS_BANK_BYTES), WS_ROM_WINDOW + bus_address % WS_BANK_BYTES};
}

uint8_t ws_bank_base_for(uint32_t size)
{
    const uint32_t banks = (size + WS_BANK_BYTES - 1) / WS_BANK_BYTES;
    // A 4 MiB ROM is 64 banks, giving base 192; 0x18001 bytes rounds up to 2 banks, giving 254. A
    // full 16 MiB is 256 banks, which the modulo maps to base 0.
    return uint8_t((WS_BANK_COUNT - banks) % WS_BANK_COUNT);
}

std::optional<uint32_t> ws_rom_bus_address(int offset)
{
    if (offset < 0)
        return std::nullopt;
    // With base 192, offset 0x10000 gives bus address 0xC10000.
    const uint32_t bus = uint32_t(offset) + uint32_t(g_rom_bank_base) * WS_BANK_BYTES;
    // The bus reaches 256 banks; a wrapped bank would hit the wrong part of the ROM.
    if (bus >= WS_ROM_BUS_BYTES)
        return std::nullopt;
    return bus;
}

std::optional<WsRomWindow> ws_rom_request_window(int offset, int length)
{
    const auto bus = ws_rom_bus_address(offset);
    // Bus offset 0xFFF0 in its bank leaves 0x10 bytes, so a request of 0x20 bytes is refused.
    if (!bus || length > WS_BANK_BYTES - int(*bus % WS_BANK_BYTES))
        return std::nullopt;
    return ws_rom_window(*bus);
}

int ws_dump_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    g_rom_bank_base = ws_bank_base_for(uint32_t(ws_panel_get_rom_size()));
    // One bank per chunk, so every bank-aligned chunk fits one window.
    return WS_BANK_BYTES;
}

int ws_dump_read(int offset, uint8_t *dst, int length)
{
    const auto at = ws_rom_request_window(offset, length);
    if (!at || !ws_port_write(WS_PORT_ROM_BANK, at->bank))
        return 0;
    // Success only when the whole length came back.
    return ws_direct_read(at->address, dst, length) == length ? 1 : 0;
}

int ws_save_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    if (ws_panel_get_save_type() == 2) {
        g_save_reader = ws_eep_save_read;
        g_save_writer = ws_eep_save_write;
        // EEPROM saves move in 128-byte chunks and SRAM saves in 2048-byte chunks.
        return 128;
    }
    g_save_reader = ws_sram_save_read;
    g_save_writer = ws_sram_save_write;
    return 2048;
}

int ws_save_read(int offset, uint8_t *dst, int length)
{
    // Before ws_save_init has run, the pointer is null and the read reports failure.
    return g_save_reader ? g_save_reader(offset, dst, length) : 0;
}

int ws_save_write(int offset, const uint8_t *src, int length)
{
    return g_save_writer ? g_save_writer(offset, src, length) : 0;
}

int ws_eep_save_read(int offset, uint8_t *dst, int length)
{
    return ws_eep_read(uint32_t(offset), dst, length) ? 1 : 0;
}

int ws_eep_save_write(int offset, const uint8_t *src, int length)
{
    return ws_eep_write(uint32_t(offset), src, length) ? 1 : 0;
}

namespace
{
// The bank port is set at each bank's first chunk; later chunks reuse it.
bool select_sram_bank(int offset)
{
    if (offset % WS_BANK_BYTES != 0)
        return true;
    return ws_port_write(WS_PORT_SRAM_BANK, uint8_t((offset >> 16) % WS_BANK_COUNT));
}
} // namespace

int ws_sram_save_read(int offset, uint8_t *dst, int length)
{
    if (!select_sram_bank(offset))
        return 0;
    // Offset 0x12800 uses bank 1, at window offset 0x2800.
    return ws_mem_read(WS_SRAM_WINDOW + uint32_t(offset % WS_BANK_BYTES), dst, length) ? 1 : 0;
}

int ws_sram_save_write(int offset, const uint8_t *src, int length)
{
    if (!select_sram_bank(offset))
        return 0;
    return ws_mem_write(WS_SRAM_WINDOW + uint32_t(offset % WS_BANK_BYTES), src, length) ? 1 : 0;
}
