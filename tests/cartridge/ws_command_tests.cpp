#include "tests/cartridge/ws_fixture.h"

#include "cartridge/ws_access.h"
#include "cartridge/ws_flash.h"
#include "cartridge/ws_info.h"
#include "crypto/blowfish.h"
#include "device/drive_channel.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>

namespace
{

using Block = std::array<uint8_t, 512>;

// Builds an expected block. Byte 0 is 0x5A, each (index, value) pair overwrites a zero, and the
// CRC goes last, high byte first. For example, crc 0x631C gives b[510] = 0x63 and b[511] = 0x1C,
// which overwrites any pair listed at 510 or 511.
Block golden(std::initializer_list<std::pair<int, uint8_t>> bytes, uint16_t crc)
{
    Block b{};
    b[0] = 0x5A;
    for (auto [i, v] : bytes)
        b[i] = v;
    b[510] = uint8_t(crc >> 8);
    b[511] = uint8_t(crc);
    return b;
}

// One row of the golden table: a label for SCOPED_TRACE, the call that must send exactly one
// command, and the block it must produce.
struct GoldenCase {
    const char *name;
    std::function<void()> send;
    Block expected;
};

class WsCommands : public WsFixture
{
};

TEST_F(WsCommands, SingleBlocksMatchTheirGoldenBytesAndCrc)
{
    open();
    std::vector<std::pair<int, uint8_t>> eep_bytes = {{1, 0x0A}, {2, 0x10}, {8, 0x80}};
    // The EEPROM case's expected header; the loop below copies the same 128 payload bytes into it
    // at offsets 16 to 143.
    Block eep = golden({{1, 0x0A}, {2, 0x10}, {8, 0x80}}, 0xC108);
    uint8_t eep_data[128];
    // The payload is 0, 1, ..., 127 both in the call's source and in the expected block, so the
    // data must appear verbatim after the header.
    for (int i = 0; i < 128; ++i) {
        eep_data[i] = uint8_t(i);
        eep[16 + i] = uint8_t(i);
    }

    // Fields are little-endian. In the memory read case the address 0x10000 at bytes 3 to 6 is 00
    // 00 01 00, hence {5, 0x01}, and the length 2048 = 0x0800 at bytes 7 and 8 gives {8, 0x08}. In
    // the port case the address 0xC0002 reads 02 00 0C 00, and the bank value sits at byte 9.
    const GoldenCase cases[] = {
        {"start", [] { ws_start(); }, golden({{1, 0x0A}, {2, 0x01}}, 0x631C)},
        {"port write of bank 0xFE to 0xC2", [] { ws_port_write(WS_PORT_ROM_BANK, 0xFE); },
         golden({{1, 0x0A}, {2, 0x09}, {3, 0x02}, {5, 0x0C}, {7, 0x02}, {9, 0xFE}}, 0x7B23)},
        {"bus write of 0xAA at 0xF0AAA", [] { ws_bus_write(0xF0AAA, 0xAA); },
         golden({{1, 0x0A}, {2, 0x07}, {3, 0xAA}, {4, 0x0A}, {5, 0x0F}, {7, 0x02}, {9, 0xAA}},
                0x09D2)},
        {"EEPROM write of 128 bytes at 0", [&] { ws_eep_write(0, eep_data, 128); }, eep},
        {"memory read of 2048 bytes at 0x10000",
         [] {
             // The buffer must hold all 2048 bytes the read answers with, even though only the
             // sent block is checked.
             std::vector<uint8_t> d(2048);
             ws_mem_read(0x10000, d.data(), 2048);
         },
         golden({{1, 0x0A}, {2, 0x04}, {5, 0x01}, {8, 0x08}}, 0x9AE9)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case lets the exactly-one-block assertion see only this case's
        // command.
        reader->model().clear_records();
        c.send();
        const auto blocks = ws_blocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0], c.expected);
    }
}

TEST_F(WsCommands, ReadsAndWritesAreSplitIntoPiecesEachInItsOwnWrite)
{
    open();
    {
        // The cartridge is changed only under the model's hold lock, as the fixture's own helpers
        // do.
        auto lock = reader->model().hold();
        cart->sram = WsCartridge::pattern(0x80000, 7);
    }

    std::vector<uint8_t> got(5000);
    // 5000 bytes split into 2048-byte reads: 2048 + 2048 + 904, at 0x10000, 0x10800 and 0x11000.
    ASSERT_TRUE(ws_mem_read(0x10000, got.data(), 5000));
    auto blocks = ws_blocks();
    ASSERT_EQ(blocks.size(), 3u);
    const std::pair<uint32_t, uint32_t> reads[] = {
        {0x10000, 2048}, {0x10800, 2048}, {0x11000, 904}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i][2], 0x04);
        EXPECT_EQ(le32_at(blocks[i], 3), reads[i].first);
        EXPECT_EQ(le16_at(blocks[i], 7), reads[i].second);
    }
    // Each answer was read before the next command replaced it, and only after
    // its command was synced to the device.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), cart->sram.begin()));
    // One entry per read, each recording that the answer came after a synced command.
    EXPECT_EQ(reader->model().answer_syncs(), std::vector<bool>(3, true));

    reader->model().clear_records();
    const std::vector<uint8_t> data = WsCartridge::pattern(2048, 9);
    // Writes go in 500-byte pieces: 2048 = 4 × 500 + 48, with the data copied from byte 9 of each
    // block.
    ASSERT_TRUE(ws_mem_write(0x10000, data.data(), 2048));
    blocks = ws_blocks();
    ASSERT_EQ(blocks.size(), 5u);
    // Each block in its own write (the last five writes; an earlier one may be
    // recorded late, as FUSE reports the release after close() returns).
    const auto writes = reader->model().cmd_writes();
    ASSERT_GE(writes.size(), 5u);
    // Only the last five recorded writes are checked; each must be one whole 512-byte block with
    // opcode 0x06.
    for (size_t i = writes.size() - 5; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].size(), 512u);
        EXPECT_EQ(writes[i][2], 0x06);
    }
    const uint32_t lengths[] = {500, 500, 500, 500, 48};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(blocks[i][2], 0x06);
        EXPECT_EQ(le32_at(blocks[i], 3), 0x10000 + 500 * i);
        EXPECT_EQ(le16_at(blocks[i], 7), lengths[i]);
        EXPECT_EQ(0, std::memcmp(&blocks[i][9], data.data() + 500 * i, lengths[i]));
    }

    reader->model().clear_records();
    std::vector<uint8_t> eep(300);
    // EEPROM reads go in 128-byte pieces (300 = 128 + 128 + 44). Their fields sit one byte later
    // than memory commands: byte 3 is zero, the address is at 4 and the length at 8.
    ASSERT_TRUE(ws_eep_read(0x100, eep.data(), 300));
    blocks = ws_blocks();
    ASSERT_EQ(blocks.size(), 3u);
    const uint32_t eep_lengths[] = {128, 128, 44};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i][2], 0x0F);
        EXPECT_EQ(blocks[i][3], 0);
        EXPECT_EQ(le32_at(blocks[i], 4), 0x100 + 128 * i);
        EXPECT_EQ(le16_at(blocks[i], 8), eep_lengths[i]);
    }

    reader->model().clear_records();
    // Zero-length calls of every kind succeed and send no block at all.
    EXPECT_TRUE(ws_mem_read(0x10000, got.data(), 0));
    EXPECT_TRUE(ws_mem_write(0x10000, data.data(), 0));
    EXPECT_TRUE(ws_eep_read(0, got.data(), 0));
    EXPECT_TRUE(ws_eep_write(0, data.data(), 0));
    EXPECT_TRUE(ws_blocks().empty());
}

TEST_F(WsCommands, CommandsReportWhatTheReaderCouldNotTake)
{
    open();
    std::vector<uint8_t> buf(256);
    ReaderFaults faults;
    // With the command file uncreatable, writes, port writes and reads all fail.
    faults.cmd_uncreatable = true;
    reader->model().set_faults(faults);
    EXPECT_FALSE(ws_mem_write(0x10000, buf.data(), 256));
    EXPECT_FALSE(ws_eep_write(0, buf.data(), 128));
    EXPECT_FALSE(ws_port_write(WS_PORT_ROM_BANK, 1));
    EXPECT_FALSE(ws_mem_read(0x10000, buf.data(), 256));

    faults = ReaderFaults{};
    // With the answer unreadable, only the reads are checked, and both fail.
    faults.answer_unreadable = true;
    reader->model().set_faults(faults);
    EXPECT_FALSE(ws_mem_read(0x10000, buf.data(), 256));
    EXPECT_FALSE(ws_eep_read(0, buf.data(), 128));
}

// The cases expect cipher 0 for each name beginning with WSC_PCB02_FW4, whatever follows. They
// expect 1 for an older firmware digit, a truncated prefix, lowercase, an empty name or a
// different first letter.
TEST_F(WsCommands, ReaderNameChoosesTheFlashCipher)
{
    open();
    const std::array<uint8_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(g_device_key, key.data(), 8);
    BlowfishContext expected;
    bf_init(&expected, key.data(), 8);

    const struct {
        const char16_t *name;
        uint8_t cipher;
    } cases[] = {
        {u"WSC_PCB02_FW400", 0},
        {u"WSC_PCB02_FW4", 0},
        {u"WSC_PCB02_FW4zz-beta", 0},
        {u"WSC_PCB02_FW300", 1},
        {u"WSC_PCB02_FW", 1},
        {u"wsc_pcb02_fw400", 1},
        {u"", 1},
        {u"XSC_PCB02_FW400", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        // copy writes no terminator, so the buffer is zeroed first or a shorter name would keep
        // the tail of the previous one.
        std::fill(std::begin(g_device_name), std::end(g_device_name), u'\0');
        std::char_traits<char16_t>::copy(g_device_name, c.name,
                                         std::char_traits<char16_t>::length(c.name));
        // Clearing the context and setting the cipher to 2, which no case expects, proves ws_start
        // wrote both.
        std::memset(&g_blowfish, 0, sizeof(g_blowfish));
        g_flash_cipher = 2;
        ws_start();
        EXPECT_EQ(g_flash_cipher, c.cipher);
        // The context must match one keyed from g_device_key exactly when cipher 1 is chosen, and
        // must stay cleared for cipher 0.
        const bool keyed = std::memcmp(&g_blowfish, &expected, sizeof(expected)) == 0;
        EXPECT_EQ(keyed, c.cipher == 1);
    }
}

TEST_F(WsCommands, OpenFailsWithoutAReaderDriveEvenWhenHidAnswers)
{
    // A reader reached over HID only: the cartridge commands have nowhere to go.
    auto model = std::make_shared<ReaderModel>();
    // No removable volume is listed and the root is empty, so the HID link succeeds but there is
    // no drive to write commands to.
    ScopedVolumes none({});
    ScopedHidBackend fake(std::make_shared<FakeHidBackend>(model));
    g_drive_root.clear();
    reader->model().clear_records();
    EXPECT_TRUE(open_device());
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_FALSE(ws_open());
    // Every entry point fails as a failed open does.
    EXPECT_EQ(ws_dump_init(), 0);
    EXPECT_EQ(ws_save_init(), 0);
    EXPECT_EQ(ws_flash_init(), 0);
    log_ok("Device information");
    ws_info();
    // ws_info adds only an empty line after the heading already logged.
    EXPECT_EQ(lines(), (std::vector<LogLine>{green("Device information"), {"", ""}}));
    EXPECT_TRUE(model->blocks().empty());
    EXPECT_TRUE(ws_blocks().empty());
}

// Over HID the commands go to the drive root only while it still holds the
// reader; otherwise the volumes are searched again, and without a reader drive
// the open fails before anything is written. An answer file alone, without a
// valid identity block behind it, is not the reader.
TEST_F(WsCommands, OverHidTheRootMustStillHoldTheReader)
{
    auto model = std::make_shared<ReaderModel>();
    ScopedHidBackend fake(std::make_shared<FakeHidBackend>(model));
    TempDir plain;
    TempDir stale;
    // A file of the answer's size, all zeros, stands where the reader's answer file would be.
    std::ofstream(stale.file("Z-DRIVER.DMP"), std::ios::binary)
        << std::string(ReaderModel::kAnswerFileSize, '\0');
    const struct {
        const char *name;
        std::string root;
        bool reader_listed;
        bool opened;
    } cases[] = {
        {"root became a plain folder, reader listed", plain.path(), true, true},
        {"root became a plain folder, no reader drive", plain.path(), false, false},
        {"root holds a zero-filled answer file, reader listed", stale.path(), true, true},
        {"root holds a zero-filled answer file, no reader drive", stale.path(), false, false},
        {"root still the reader, nothing listed", reader->mount_point(), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The volume list is emptied only for cases without a listed reader, and restored when the
        // optional goes out of scope at the end of the iteration.
        std::optional<ScopedVolumes> none;
        if (!c.reader_listed)
            none.emplace(std::vector<RemovableVolume>{});
        g_drive_root = c.root;
        reader->model().clear_records();
        ASSERT_EQ(ws_open(), c.opened);
        EXPECT_EQ(g_hid_link, 1);
        if (c.opened) {
            // A successful open moves the root back to the reader's mount point, wherever it
            // pointed before.
            EXPECT_EQ(g_drive_root, reader->mount_point());
            EXPECT_TRUE(ws_port_write(WS_PORT_ROM_BANK, 1));
            EXPECT_EQ(ws_blocks().size(), 1u);
        }
        // Neither decoy folder may receive a command file, whether or not the open succeeded.
        EXPECT_TRUE(std::filesystem::is_empty(plain.path()));
        EXPECT_FALSE(std::filesystem::exists(stale.file("CMD.CMD")));
    }
}

// A drive unplugged and plugged in again comes back at the same folder on a new
// device. Over HID the folder is looked at anew at every open, so the commands follow
// the drive to its new device; while the folder is bare they have nowhere to go.
TEST_F(WsCommands, OverHidTheCommandsFollowTheDriveToItsNewDevice)
{
    auto model = std::make_shared<ReaderModel>();
    ScopedHidBackend fake(std::make_shared<FakeHidBackend>(model));
    const std::string folder = reader->mount_point();
    ASSERT_TRUE(ws_open());
    ASSERT_TRUE(ws_port_write(WS_PORT_ROM_BANK, 1));
    // The device the first open found, compared after the remount.
    const OnDevice first = g_drive_device;

    // A file still open on the old drive keeps its device number taken, as a
    // drive plugged in elsewhere in the meantime would.
    const int held = ::open(reader->path("DUMP.ROM").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The custom deleter closes the descriptor on every exit, including the skip and failed
    // assertions below.
    const std::unique_ptr<const int, void (*)(const int *)> close_held(
        &held, [](const int *fd) { ::close(*fd); });
    if (!reader->unmount_lazily())
        GTEST_SKIP() << "this system does not allow the stand-in drive to be unmounted";
    ScopedVolumes none({});
    // With the drive gone and no volumes listed, both a command and a new open fail, and nothing
    // is written into the bare folder.
    EXPECT_FALSE(ws_port_write(WS_PORT_ROM_BANK, 2)); // gone: nowhere to go
    EXPECT_FALSE(ws_open());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    ReaderStandIn::Options again;
    again.mount_at = folder;
    again.install_volumes = false;
    ReaderStandIn back(again);
    back.model().set_cartridge(cart);
    ASSERT_TRUE(ws_open());
    EXPECT_EQ(g_drive_root, folder);
    EXPECT_NE(g_drive_device, first);
    EXPECT_TRUE(ws_port_write(WS_PORT_ROM_BANK, 3));
    const auto blocks = back.model().blocks();
    ASSERT_FALSE(blocks.empty());
    // The last block is the port write (opcode 0x09) carrying bank 3 at byte 9.
    EXPECT_EQ(blocks.back().bytes[2], 0x09);
    EXPECT_EQ(blocks.back().bytes[9], 3);
}

} // namespace
