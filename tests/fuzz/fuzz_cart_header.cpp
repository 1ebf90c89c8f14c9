// Decoding the cartridge header (the last KiB of the bus) into what the option
// panel is set to. The reader's memory is the fuzz input.
#include "cartridge/ws_commands.h"
#include "cartridge/ws_info.h"
#include "tests/fuzz/fuzz_ui_stubs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
const uint8_t *g_input = nullptr;
size_t g_input_size = 0;
} // namespace

// The command layer, answered from the fuzz input.
bool ws_open()
{
    return true;
}
void ws_start() {}
int ws_direct_read(uint32_t, uint8_t *dst, int length)
{
    const size_t n = std::min(size_t(length), g_input_size);
    std::memcpy(dst, g_input, n);
    return int(n);
}
bool ws_port_write(uint32_t port, uint8_t)
{
    if (port < 0xC0000 || port > 0xC00FF)
        std::abort();
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_input = data;
    g_input_size = size;
    g_panel_record = PanelRecord{};
    const int result = ws_cart_info();

    static const int rom_sizes[] = {0x20000,  0x40000,  0x80000,  0x100000, 0x200000,
                                    0x300000, 0x400000, 0x600000, 0x800000, 0x1000000};
    static const int save_sizes[] = {0x2000, 0x8000, 0x20000, 0x40000, 0x80000, 0x80, 0x800, 0x400};
    if (result == 0) {
        // Unknown ROM size: the panel is left alone.
        if (g_panel_record.rom_size != -1 || g_panel_record.save_size != -1)
            std::abort();
        return 0;
    }
    if (result != 1 || std::find(std::begin(rom_sizes), std::end(rom_sizes),
                                 g_panel_record.rom_size) == std::end(rom_sizes))
        std::abort();
    if (g_panel_record.save_size != -1) {
        if (std::find(std::begin(save_sizes), std::end(save_sizes), g_panel_record.save_size) ==
            std::end(save_sizes))
            std::abort();
        // Up to 2 KiB is EEPROM, above it SRAM.
        if (g_panel_record.save_type != (g_panel_record.save_size > 0x800 ? 1 : 2))
            std::abort();
    }
    return 0;
}
