#include "cartridge/ws_access.h"

#include "cartridge/ws_commands.h"
#include "ui/ws_panel.h"

uint8_t g_rom_bank_base = 0;
SaveReader g_save_reader = nullptr;
SaveWriter g_save_writer = nullptr;

namespace
{
constexpr int BANK_BYTES = 0x10000;
constexpr int BANK_COUNT = 256;
} // namespace

uint8_t ws_bank_base_for(uint32_t size)
{
    const uint32_t banks = (size + BANK_BYTES - 1) / BANK_BYTES;
    return uint8_t((BANK_COUNT - banks) % BANK_COUNT);
}

int ws_rom_bank(int offset)
{
    if (offset < 0)
        return -1;
    const int bank = (offset >> 16) + g_rom_bank_base;
    // The bus reaches 256 banks; a wrapped bank would hit the wrong part of the ROM.
    return bank < BANK_COUNT ? bank : -1;
}

int ws_rom_request_bank(int offset, int length)
{
    const int bank = ws_rom_bank(offset);
    return bank >= 0 && length <= BANK_BYTES - offset % BANK_BYTES ? bank : -1;
}

int ws_dump_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    g_rom_bank_base = ws_bank_base_for(uint32_t(ws_panel_get_rom_size()));
    return BANK_BYTES;
}

int ws_dump_read(int offset, uint8_t *dst, int length)
{
    const int bank = ws_rom_request_bank(offset, length);
    if (bank < 0 || !ws_port_write(WS_PORT_ROM_BANK, uint8_t(bank)))
        return 0;
    const uint32_t address = WS_ROM_WINDOW + uint32_t(offset % BANK_BYTES);
    return ws_direct_read(address, dst, length) == length ? 1 : 0;
}

int ws_save_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    if (ws_panel_get_save_type() == 2) {
        g_save_reader = ws_eep_save_read;
        g_save_writer = ws_eep_save_write;
        return 128;
    }
    g_save_reader = ws_sram_save_read;
    g_save_writer = ws_sram_save_write;
    return 2048;
}

int ws_save_read(int offset, uint8_t *dst, int length)
{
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
    if (offset % BANK_BYTES != 0)
        return true;
    return ws_port_write(WS_PORT_SRAM_BANK, uint8_t((offset >> 16) % BANK_COUNT));
}
} // namespace

int ws_sram_save_read(int offset, uint8_t *dst, int length)
{
    if (!select_sram_bank(offset))
        return 0;
    return ws_mem_read(WS_SRAM_WINDOW + uint32_t(offset % BANK_BYTES), dst, length) ? 1 : 0;
}

int ws_sram_save_write(int offset, const uint8_t *src, int length)
{
    if (!select_sram_bank(offset))
        return 0;
    return ws_mem_write(WS_SRAM_WINDOW + uint32_t(offset % BANK_BYTES), src, length) ? 1 : 0;
}
