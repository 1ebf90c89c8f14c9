/*
 * Checks the dumper table and its text constants: the single WonderSwan entry must point at each
 * of the ws_ handlers and carry exact filter strings. The file-dialog filters of the N64, NES and
 * SFC/SNES panels are checked through their own globals. flash_writable_bytes must clamp a flash
 * size to the ROM bus limit.
 */
#include "cartridge/dumper.h"
#include "cartridge/ws_access.h"
#include "cartridge/ws_flash.h"
#include "cartridge/ws_info.h"
#include "cartridge/ws_update.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// The filters are in the entry before any code of ours runs, and each dialog text is exact.
TEST(DumperTable, TheWonderSwanEntryIsCompleteBeforeMain)
{
    // The table has exactly one entry, so index 0 is the WonderSwan entry under test.
    const DumperEntry &e = g_dumpers[0];
    EXPECT_EQ(g_dumper_count, 1);
    EXPECT_EQ(e.system_id, 10);
    EXPECT_STREQ(e.icon, ":/images/wsc.png");
    EXPECT_STREQ(e.name, "WS");
    EXPECT_STREQ(e.tooltip, "WSC");
    EXPECT_EQ(e.info, &ws_info);
    EXPECT_EQ(e.dump_init, &ws_dump_init);
    EXPECT_EQ(e.dump_read, &ws_dump_read);
    EXPECT_EQ(e.save_init, &ws_save_init);
    EXPECT_EQ(e.save_read, &ws_save_read);
    EXPECT_EQ(e.save_write, &ws_save_write);
    EXPECT_EQ(e.flash_init, &ws_flash_init);
    EXPECT_EQ(e.flash_op, &ws_flash_op);
    EXPECT_EQ(e.update_init, &ws_update_init);
    EXPECT_EQ(e.update_op, &ws_update_op);
    EXPECT_EQ(e.flash_prove, &ws_flash_prove);
    // Stops the test at a null filter before the exact text is compared.
    ASSERT_NE(e.rom_filter, nullptr);
    ASSERT_NE(e.save_filter, nullptr);
    EXPECT_STREQ(e.rom_filter, "WS/WSC Rom (*.ws *.wsc);;All Rom (*.*)");
    EXPECT_STREQ(e.save_filter,
                 "WS/WSC sram save (*.sav);;WS/WSC eep save (*.eep);;All files (*.*)");
}

TEST(DumperTable, FiltersOfThePanelKindsWithoutAnEntry)
{
    const struct {
        const char *system;
        const char *rom, *save;
        const char *want_rom, *want_save;
    } cases[] = {
        {"N64", g_n64_rom_filter, g_n64_save_filter, "N64 Rom (*.z64);;All Rom (*.*)",
         "N64 save (*.sra *.eep *.fla);;N64 sram (*.sra);;N64 Flash RAM (*.fla);;N64 EEP (*.eep)"},
        {"NES", g_nes_rom_filter, g_nes_save_filter, "NES Rom (*.nes);;All Rom (*.*)",
         "NES save (*.sav);;All files (*.*)"},
        {"SFC/SNES", g_sfc_rom_filter, g_sfc_save_filter,
         "SFC/SNES Rom (*.sfc *.smc);;All Rom (*.*)", "SFC/SNES save (*.srm);;All files (*.*)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_STREQ(c.rom, c.want_rom);
        EXPECT_STREQ(c.save, c.want_save);
    }
}

// A flash run writes the flash, up to the 16 MiB the WonderSwan bus reaches.
TEST(DumperTable, AFlashRunWritesNoMoreThanTheBusReaches)
{
    // Equal limits make the 0x1000000 cap below the ROM bus size.
    EXPECT_EQ(FLASH_BUS_BYTES, WS_ROM_BUS_BYTES);
    // Sizes up to 0x1000000 (16 MiB), 0 included, pass through unchanged; anything larger, even by
    // one byte, is cut to 0x1000000.
    const struct {
        uint32_t flash, writable;
    } cases[] = {
        {0, 0},
        {0x80000, 0x80000},
        {0xFFFFFF, 0xFFFFFF},
        {0x1000000, 0x1000000},
        {0x1000001, 0x1000000},
        {0x2000000, 0x1000000},
        {0x10000000, 0x1000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flash);
        EXPECT_EQ(flash_writable_bytes(c.flash), c.writable);
    }
}

} // namespace
