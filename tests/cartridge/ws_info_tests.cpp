/*
 * Tests ws_info, which reads the inserted cartridge's header through the reader model, logs what
 * it found, and sets the WS panel's ROM size, save type and save size. Each test builds a header
 * with insert_header, calls ws_info, and compares the console lines and the panel triple with what
 * the case expects. The header is swapped in while the model's hold is taken. A cartridge that is
 * absent, unreadable, or has a ROM code outside the table gives only one red line and leaves the
 * panel's ROM size as set beforehand.
 */
#include "tests/cartridge/ws_fixture.h"

#include "cartridge/ws_info.h"
#include "ui/ws_panel.h"

namespace
{

class WsInfo : public WsFixture
{
  protected:
    // Builds a 0x100000-byte image carrying the given ROM code, save code and checksum, and puts
    // it in the cartridge while the model's hold is taken; the hold is released when lock leaves
    // scope.
    void insert_header(uint8_t rom_code, uint8_t save_code, uint16_t checksum)
    {
        auto lock = reader->model().hold();
        cart->rom = WsCartridge::make_rom(0x100000, rom_code, save_code, checksum);
    }

    // Groups the three panel settings so a whole case is checked with one EXPECT_EQ against a
    // Panel literal.
    struct Panel {
        int rom, type, save;
        bool operator==(const Panel &o) const
        {
            return rom == o.rom && type == o.type && save == o.save;
        }
    };
    // Reads the panel's ROM size, save type and save size, in the order the struct lists them.
    Panel panel()
    {
        return {ws_panel_get_rom_size(), ws_panel_get_save_type(), ws_panel_get_save_size()};
    }
};

const LogLine kHeading = green("--WS/WSC Cartridge information--");
const LogLine kSystem = white("SYS type: WonderSwan Color");

TEST_F(WsInfo, HeaderDecodesToLinesAndPanelSettings)
{
    const struct {
        uint8_t rom_code, save_code;
        uint16_t checksum;
        std::vector<LogLine> tail; // after the heading and the system line
        // These are the expected panel values. In this table, type 1 goes with lines that say SRAM
        // and type 2 with lines that say EEP.
        int rom, type, save;
    } cases[] = {
        {6,
         0x10,
         0x0000,
         {white("ROM size: 4194304"), white("RAM type: EEP"), white("RAM size: 128")},
         4194304,
         2,
         128},
        {0,
         0x01,
         0x0000,
         {white("ROM size: 131072"), white("RAM type: SRAM"), white("RAM size: 8192")},
         131072,
         1,
         8192},
        {9,
         0x05,
         0x0000,
         {white("ROM size: 16777216"), white("RAM type: SRAM"), white("RAM size: 524288")},
         16777216,
         1,
         524288},
        {5,
         0x50,
         0x0000,
         {white("ROM size: 3145728"), white("RAM type: EEP"), white("RAM size: 1024")},
         3145728,
         2,
         1024},
        {7,
         0x20,
         0x0000,
         {white("ROM size: 6291456"), white("RAM type: EEP"), white("RAM size: 2048")},
         6291456,
         2,
         2048},
        {3,
         0x03,
         0x0000,
         {white("ROM size: 1048576"), white("RAM type: SRAM"), white("RAM size: 131072")},
         1048576,
         1,
         131072},
        // Checksums of carts whose header misstates the save.
        {2,
         0x00,
         0xE600,
         {white("ROM size: 524288"), white("RAM type: SRAM"), white("RAM size: 32768")},
         524288,
         1,
         32768},
        {8,
         0x10,
         0x8EED,
         {white("ROM size: 8388608"), white("RAM type: SRAM"), white("RAM size: 32768")},
         8388608,
         1,
         32768},
        {4,
         0x00,
         0xEE90,
         {white("ROM size: 2097152"), white("RAM type: SRAM"), white("RAM size: 32768")},
         2097152,
         1,
         32768},
        // No save, or a code not in the table: the panel keeps its save settings.
        {1, 0x00, 0x0000, {white("ROM size: 262144")}, 262144, 2, 1024},
        {1, 0x33, 0x0000, {white("ROM size: 262144")}, 262144, 2, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rom code " << int(c.rom_code) << ", save code "
                                        << int(c.save_code) << ", checksum " << c.checksum);
        // Every case starts from the same state (dumper 10, panel save type 2 and size 1024, empty
        // console). This lets the last two cases show that those save settings survive when no
        // save is decoded.
        settings->set_dumper(10);
        ws_panel_set_save_type(2);
        ws_panel_set_save_size(1024);
        console->clear();
        insert_header(c.rom_code, c.save_code, c.checksum);
        ws_info();
        std::vector<LogLine> expected = {kHeading, kSystem};
        // The expected log is the heading and the system line followed by the case's tail. For ROM
        // code 6 and save code 0x10 the tail is ROM size 4194304, EEP and 128, and the panel
        // becomes {4194304, 2, 128}.
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines(), expected);
        EXPECT_EQ(panel(), (Panel{c.rom, c.type, c.save}));
    }
}

TEST_F(WsInfo, UnknownRomCodeOrNoCartridgeLeavesThePanelAlone)
{
    const struct {
        const char *name;
        bool present;
        uint8_t rom_code;
    } cases[] = {
        {"rom code 10", true, 10}, {"rom code 0xFF", true, 0xFF}, {"no cartridge", false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings->set_dumper(10);
        ws_panel_set_rom_size(4194304);
        console->clear();
        // Save code 0x01 on its own would give SRAM 8192 (second case of the first test). Here the
        // ROM code or the missing cartridge must stop decoding before any header line is logged.
        insert_header(c.rom_code, 0x01, 0);
        {
            auto lock = reader->model().hold();
            // Clearing present after the header is written tests an absent cartridge while a
            // valid-looking ROM is still in place. The other two cases keep present true and fail
            // on the ROM code alone.
            cart->present = c.present;
        }
        ws_info();
        EXPECT_EQ(lines(), std::vector<LogLine>{red("Black cartridge or no cartridge.")});
        // The ROM size stays at the 4194304 set above, not at a size taken from the header.
        EXPECT_EQ(panel(), (Panel{4194304, 1, 8192}));
    }
}

TEST_F(WsInfo, ChecksumEafdWritesPortsCcAndCdEvenForABadRomCode)
{
    // With checksum 0xEAFD the two port writes (3 to 0xC000C, then 0 to 0xC000D) are made even
    // though ROM code 0x0C ends in the no-cartridge line.
    insert_header(0x0C, 0x00, 0xEAFD);
    ws_info();
    const auto w = cart_writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], port(0xC000C, 3));
    EXPECT_EQ(w[1], port(0xC000D, 0));
    EXPECT_EQ(lines(), std::vector<LogLine>{red("Black cartridge or no cartridge.")});
}

TEST_F(WsInfo, UnreadableMemoryNeverDecodesAnOlderHeader)
{
    // The first call proves this header decodes to five lines. After that, every read of the Dump
    // file fails, and the second call must report no cartridge rather than reuse what the first
    // call decoded.
    insert_header(6, 0x10, 0);
    ws_info();
    ASSERT_EQ(lines().size(), 5u);
    console->clear();
    // The hook returns an errno for the accesses it fails and 0 to let the rest through; only
    // reads of Dump fail here.
    reader->model().set_access_hook([](const ReaderAccess &a) {
        return a.file == ReaderFile::Dump && a.kind == ReaderAccess::Read ? EIO : 0;
    });
    ws_info();
    EXPECT_EQ(lines(), std::vector<LogLine>{red("Black cartridge or no cartridge.")});
}

TEST_F(WsInfo, NoReaderGivesOneEmptyLine)
{
    // With no volumes listed, ws_info adds just one empty LogLine after the line logged here, and
    // decodes nothing.
    ScopedVolumes none({});
    log_ok("Open the reader");
    ws_info();
    EXPECT_EQ(lines(), (std::vector<LogLine>{green("Open the reader"), {"", ""}}));
}

} // namespace
