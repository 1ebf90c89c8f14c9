/*
 * Fills the one-entry system table with the WonderSwan driver's functions and holds the flash
 * sizing rules that a run and the drivers share. The table's two filter slots start null and are
 * filled during static initialisation, before any window reads them.
 */
#include "cartridge/dumper.h"

#include "cartridge/ws_access.h"
#include "cartridge/ws_flash.h"
#include "cartridge/ws_info.h"
#include "cartridge/ws_update.h"

#include <algorithm>

const char *g_ws_rom_filter = "WS/WSC Rom (*.ws *.wsc);;All Rom (*.*)";
const char *g_ws_save_filter = "WS/WSC sram save (*.sav);;WS/WSC eep save (*.eep);;All files (*.*)";
const char *g_n64_rom_filter = "N64 Rom (*.z64);;All Rom (*.*)";
const char *g_n64_save_filter =
    "N64 save (*.sra *.eep *.fla);;N64 sram (*.sra);;N64 Flash RAM (*.fla);;N64 EEP (*.eep)";
const char *g_nes_rom_filter = "NES Rom (*.nes);;All Rom (*.*)";
const char *g_nes_save_filter = "NES save (*.sav);;All files (*.*)";
const char *g_sfc_rom_filter = "SFC/SNES Rom (*.sfc *.smc);;All Rom (*.*)";
const char *g_sfc_save_filter = "SFC/SNES save (*.srm);;All files (*.*)";

// The two nullptr slots are the ROM and save filters, which init_dumper_filters fills.
DumperEntry g_dumpers[g_dumper_count] = {
    {10, ":/images/wsc.png", "WS", "WSC", ws_info, ws_dump_init, ws_dump_read, nullptr,
     ws_save_init, ws_save_read, ws_save_write, nullptr, ws_flash_init, ws_flash_op, ws_update_init,
     ws_update_op, ws_flash_prove},
};

bool flash_erase_by_blocks(uint32_t flash_size, uint32_t image_size)
{
    // A 32 MiB flash with a 16 MiB image erases by blocks (over 16 MiB, and 2 × 16 ≤ 32); a 17 MiB
    // image erases the whole chip. The doubling is done in 64 bits so that it cannot wrap.
    return flash_size > FLASH_BUS_BYTES && 2 * uint64_t(image_size) <= flash_size;
}

// The one entry's bus is the one the limit describes.
static_assert(WS_ROM_BUS_BYTES == FLASH_BUS_BYTES);

uint32_t flash_writable_bytes(uint32_t flash_size)
{
    // A 32 MiB flash yields 16 MiB and a 4 MiB flash yields 4 MiB.
    return std::min(flash_size, FLASH_BUS_BYTES);
}

void init_dumper_filters()
{
    g_dumpers[0].rom_filter = g_ws_rom_filter;
    g_dumpers[0].save_filter = g_ws_save_filter;
}

namespace
{
// The filters must be in place before the window is built.
const bool g_filters_ready = (init_dumper_filters(), true);
} // namespace
