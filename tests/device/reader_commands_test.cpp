/*
 * Checks the reader commands reboot_device, mcu_erase_page, mcu_block_crc and mcu_write byte for
 * byte over two links. In the drive form, commands go out as 512-byte blocks written to a command
 * file, and answers come back from an answer file. In the HID form, each request is one 64-byte
 * report. DriveCommandTest opens the device through ReaderStandIn, and HidCommandTest opens it
 * through a FakeHidBackend; both read what arrived from a ReaderModel. Records are cleared after
 * opening, so each test sees only its own traffic.
 */
#include <numeric>
#include <zlib.h>

#include "device/hid_channel.h"
#include "device/reader_commands.h"
#include "tests/device/device_fixture.h"
#include "tests/support/test_bytes.h"

namespace
{

// The drive form carries this address as four little-endian bytes, 00 40 00 08, while the HID form
// carries only the low three, 00 40 00.
constexpr uint32_t kPage = 0x08004000;

// Byte i is seed + 7*i modulo 256, so seed 3 gives 3, 10, 17 and so on. Because 7 is odd, the run
// repeats only every 256 bytes, so a piece placed at the wrong offset shows up.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// zlib CRC-32 of the whole vector, starting from zlib's initial value, for comparison with what
// mcu_block_crc reports.
uint32_t crc32_of(const std::vector<uint8_t> &v)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), v.data(), uInt(v.size())));
}

// Drive form: the reader opened through its stand-in drive.
class DriveCommandTest : public DeviceTest
{
  protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (fuse_missing())
            GTEST_SKIP() << ReaderStandIn::unavailable_reason();
        reader = std::make_unique<ReaderStandIn>();
        // The reader exists before open_device is called, and records are cleared afterwards so
        // the opening's own traffic is not counted.
        ASSERT_TRUE(open_device());
        // A value of 0 confirms that open_device took the drive link and not HID.
        ASSERT_EQ(g_hid_link, 0);
        reader->model().clear_records();
    }
    void TearDown() override
    {
        reader.reset();
        DeviceTest::TearDown();
    }
    ReaderModel &model() { return reader->model(); }
    std::unique_ptr<ReaderStandIn> reader;
};

// HID form: the reader opened through the fake backend.
class HidCommandTest : public DeviceTest
{
  protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The test keeps the same model the fake serves, so flash set here and requests the fake
        // records are seen on both sides. use_hid comes before open_device so that opening takes
        // the HID link.
        model = std::make_shared<ReaderModel>();
        fake = std::make_shared<FakeHidBackend>(model);
        use_hid(fake);
        ASSERT_TRUE(open_device());
        ASSERT_EQ(g_hid_link, 1);
        model->clear_records();
    }
    std::shared_ptr<ReaderModel> model;
    std::shared_ptr<FakeHidBackend> fake;
};

} // namespace

TEST_F(DriveCommandTest, RebootWritesTwoBlocks)
{
    for (uint8_t mode : {0, 1}) {
        model().clear_records();
        // The call answers 512 even though two 512-byte blocks reach the command file.
        EXPECT_EQ(reboot_device(mode), 512);
        auto writes = model().cmd_writes();
        ASSERT_EQ(writes.size(), 2u);
        // Each block starts with 0x5A and 0xF0, then a code (0x07 in the first block, 0xFF in the
        // second), then the mode byte twice.
        const uint8_t first[] = {0x5A, 0xF0, 0x07, mode, mode};
        const uint8_t second[] = {0x5A, 0xF0, 0xFF, mode, mode};
        EXPECT_TRUE(std::equal(first, first + 5, writes[0].begin()));
        EXPECT_TRUE(std::equal(second, second + 5, writes[1].begin()));
        EXPECT_TRUE(std::all_of(writes[1].begin() + 5, writes[1].begin() + 510,
                                [](uint8_t b) { return b == 0; }));
        // Bytes 510 and 511 are the block checksum, which covers the mode bytes, so fixed values
        // are checked only for mode 0.
        if (mode == 0) {
            EXPECT_EQ(writes[0][510], 0xB3);
            EXPECT_EQ(writes[0][511], 0x12);
            EXPECT_EQ(writes[1][510], 0x76);
            EXPECT_EQ(writes[1][511], 0x5B);
        }
        // Only one restart is recorded for the two blocks, and neither block was refused.
        EXPECT_EQ(model().restarts(), std::vector<uint8_t>{mode});
        EXPECT_EQ(model().bad_blocks(), 0u);
    }
}

TEST_F(DriveCommandTest, EraseThenCrcOfTheErasedPage)
{
    // Zeros go in first, so the CRC can only match kErasedPageCrc if the erase really ran.
    model().set_mcu_flash(kPage, std::vector<uint8_t>(1024, 0x00));
    EXPECT_EQ(mcu_erase_page(kPage), 512);
    auto writes = model().cmd_writes();
    ASSERT_EQ(writes.size(), 1u);
    // Compared from byte 1, after the 0x5A marker: 0xF0, the erase code 0xE0, then kPage
    // little-endian.
    const uint8_t expect[] = {0xF0, 0xE0, 0x00, 0x40, 0x00, 0x08};
    EXPECT_TRUE(std::equal(expect, expect + 6, writes[0].begin() + 1));
    EXPECT_EQ(mcu_block_crc(kPage), kErasedPageCrc);

    // The answer is taken as it lies at offset 0 of the answer file.
    const auto data = pattern(1024, 3);
    // Changing the flash directly must change the next answer, which shows the CRC is fetched anew
    // on each call.
    model().set_mcu_flash(kPage, data);
    EXPECT_EQ(mcu_block_crc(kPage), crc32_of(data));
    writes = model().cmd_writes();
    // The CRC request uses code 0xE2, with the address in bytes 3 to 6.
    EXPECT_EQ(writes.back()[2], 0xE2);
    EXPECT_EQ(le32(writes.back().data() + 3), kPage);
    // Each answer was read only after its commands were synced to the device.
    EXPECT_EQ(model().answer_syncs(), (std::vector<bool>{true, true}));
}

TEST_F(DriveCommandTest, CrcWithoutAnAnswerIsZero)
{
    ReaderFaults f;
    f.answer_unreadable = true;
    model().set_faults(f);
    // When the answer file cannot be read, the CRC is reported as 0.
    EXPECT_EQ(mcu_block_crc(kPage), 0u);
}

TEST_F(DriveCommandTest, WriteInBlocksOf256)
{
    struct Case {
        uint32_t len;
        size_t blocks;
    } cases[] = {{1024, 4}, {300, 2}, {256, 1}, {1, 1}};
    for (const Case &c : cases) {
        model().clear_records();
        // Erasing first keeps the final flash comparison to this case's data, and the second clear
        // drops the erase block from the records.
        mcu_erase_page(kPage);
        model().clear_records();
        const auto data = pattern(c.len, uint8_t(c.len));
        // The result is the full size of the blocks written, so 300 bytes give 1024.
        EXPECT_EQ(mcu_write(kPage, data.data(), c.len), int(c.blocks * 512)) << c.len;
        auto writes = model().cmd_writes();
        ASSERT_EQ(writes.size(), 1u) << "one write per call";
        ASSERT_EQ(writes[0].size(), c.blocks * 512);
        for (size_t i = 0; i < c.blocks; ++i) {
            const uint8_t *b = writes[0].data() + i * 512;
            // The bytes this block carries: for 300 bytes, block 1 carries min(256, 300 - 256) =
            // 44.
            const size_t piece = std::min<size_t>(256, c.len - i * 256);
            EXPECT_EQ(b[0], 0x5A);
            EXPECT_EQ(b[1], 0xF0);
            EXPECT_EQ(b[2], 0xE4);
            // Addresses step by 256 from kPage, the length sits low byte first in bytes 7 and 8,
            // and data starts at byte 12.
            EXPECT_EQ(le32(b + 3), kPage + i * 256);
            EXPECT_EQ(size_t(b[7] | b[8] << 8), piece);
            EXPECT_TRUE(std::equal(b + 12, b + 12 + piece, data.begin() + i * 256));
            // Everything the layout does not name goes out as zeros.
            EXPECT_TRUE(std::all_of(b + 9, b + 12, [](uint8_t x) { return x == 0; }));
            EXPECT_TRUE(std::all_of(b + 12 + piece, b + 510, [](uint8_t x) { return x == 0; }));
        }
        EXPECT_EQ(model().bad_blocks(), 0u);
        EXPECT_EQ(model().mcu_flash(kPage, c.len), data);
    }
}

TEST_F(DriveCommandTest, WriteOfNothingLeavesAnEmptyCommandFile)
{
    // A zero length returns 0 but still writes the command file once, with nothing in it.
    EXPECT_EQ(mcu_write(kPage, nullptr, 0), 0);
    auto writes = model().cmd_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].empty());
}

TEST_F(DriveCommandTest, UnwritableCommandFileGivesZero)
{
    // The answer of an earlier request still lies in the answer file: an erased page.
    model().set_answer({0xF4, 0xFF, 0x3A, 0xB8});
    ReaderFaults f;
    f.cmd_uncreatable = true;
    model().set_faults(f);
    const auto data = pattern(300, 1);
    // With the command file uncreatable, every command returns 0, the CRC does not fall back to
    // the old answer, and no restart happens.
    EXPECT_EQ(reboot_device(0), 0);
    EXPECT_EQ(mcu_erase_page(kPage), 0);
    EXPECT_EQ(mcu_write(kPage, data.data(), 300), 0);
    EXPECT_EQ(mcu_block_crc(kPage), 0u);
    EXPECT_TRUE(model().restarts().empty());
}

// A command block that reached the drive only in part was never carried out:
// what lies in the answer file is an older answer, never taken for this one.
TEST_F(DriveCommandTest, CrcOfACommandWrittenInPartIsZero)
{
    // The drive accepts only the first taken bytes of the 512-byte block, from one byte up to one
    // short of the whole block.
    for (long taken : {1L, 100L, 511L}) {
        SCOPED_TRACE(taken);
        model().set_answer({0xF4, 0xFF, 0x3A, 0xB8}); // an erased page, from before
        ReaderFaults f;
        f.cmd_space = taken;
        model().set_faults(f);
        model().clear_records();
        EXPECT_EQ(mcu_block_crc(kPage), 0u);
        const auto writes = model().cmd_writes();
        ASSERT_EQ(writes.size(), 1u);
        // The record holds exactly the bytes that got through.
        EXPECT_EQ(writes[0].size(), size_t(taken));
    }
}

TEST_F(HidCommandTest, RebootReportReadsNoAnswer)
{
    // In the HID form, a reboot sends one report and returns 1.
    EXPECT_EQ(reboot_device(1), 1);
    EXPECT_EQ(reboot_device(0), 1);
    auto req = model->hid_requests();
    ASSERT_EQ(req.size(), 2u);
    // Both reports start with 0x14. Mode 1 adds four fixed bytes at offsets 4 to 7, and std::array
    // zero-fills the rest.
    std::array<uint8_t, 64> boot{0x14, 0, 0, 0, 0x54, 0x4F, 0x4F, 0x42};
    std::array<uint8_t, 64> normal{0x14};
    EXPECT_EQ(req[0], boot);
    EXPECT_EQ(req[1], normal);
    EXPECT_EQ(model->restarts(), (std::vector<uint8_t>{1, 0}));

    // An answer already waiting is still there afterwards: the restart read nothing.
    std::array<uint8_t, 64> erase{0x17, 0x00, 0x40, 0x00};
    // An erase report written straight to the fake leaves an answer queued. Reading it after the
    // reboot shows that the reboot consumed nothing.
    ASSERT_EQ(hid_write_report(0, erase.data(), 64, 100), 64);
    EXPECT_EQ(reboot_device(0), 1);
    std::array<uint8_t, 64> answer{};
    EXPECT_EQ(hid_read_report(0, answer.data(), 64, 100), 64);
    EXPECT_EQ(answer[0], 0x17);
}

TEST_F(HidCommandTest, EraseAndCrcCarryThreeAddressBytes)
{
    model->set_mcu_flash(kPage, std::vector<uint8_t>(1024, 0x12));
    EXPECT_EQ(mcu_erase_page(kPage), 1);
    EXPECT_EQ(mcu_block_crc(kPage), kErasedPageCrc);
    auto req = model->hid_requests();
    ASSERT_EQ(req.size(), 2u);
    // The three address bytes go low byte first, so 0x08004000 becomes 00 40 00. Erase uses code
    // 0x17 and CRC uses 0x16.
    std::array<uint8_t, 64> erase{0x17, 0x00, 0x40, 0x00};
    std::array<uint8_t, 64> crc{0x16, 0x00, 0x40, 0x00};
    EXPECT_EQ(req[0], erase);
    EXPECT_EQ(req[1], crc);
}

// A report still waiting from an earlier request is dropped, not taken as the answer.
TEST_F(HidCommandTest, StaleAnswerIsNotTakenForTheCrc)
{
    model->set_mcu_flash(kPage, std::vector<uint8_t>(1024, 0x12));
    // Two erase reports for address 0x004800 leave two answers queued ahead of the CRC request.
    std::array<uint8_t, 64> erase{0x17, 0x00, 0x48, 0x00};
    ASSERT_EQ(hid_write_report(0, erase.data(), 64, 100), 64);
    ASSERT_EQ(hid_write_report(0, erase.data(), 64, 100), 64);
    // The result is the CRC of the untouched 0x12 page, so both queued answers were skipped.
    EXPECT_EQ(mcu_block_crc(kPage), crc32_of(std::vector<uint8_t>(1024, 0x12)));
}

TEST_F(HidCommandTest, SilentReaderGivesCrcZero)
{
    FakeHidBackend::Options o;
    o.silent = true;
    fake->set_options(o);
    // When the fake answers nothing, the CRC comes back as 0.
    EXPECT_EQ(mcu_block_crc(kPage), 0u);
}

TEST_F(HidCommandTest, WriteIn56BytePieces)
{
    mcu_erase_page(kPage);
    model->clear_records();
    const auto data = pattern(1024, 9);
    EXPECT_EQ(mcu_write(kPage, data.data(), 1024), 1);
    auto req = model->hid_requests();
    // 1024 bytes make 19 reports: 18 pieces of 56 bytes (1008 bytes) and a last piece of 16.
    ASSERT_EQ(req.size(), 19u);
    for (size_t i = 0; i < req.size(); ++i) {
        const size_t piece = i < 18 ? 56 : 16;
        const uint32_t addr = kPage + uint32_t(i * 56);
        EXPECT_EQ(req[i][0], 0x19);
        EXPECT_EQ(req[i][1], uint8_t(addr));
        EXPECT_EQ(req[i][2], uint8_t(addr >> 8));
        EXPECT_EQ(req[i][3], uint8_t(addr >> 16));
        // A length of two bytes at offsets 4 and 5 follows the address, and data starts at offset
        // 6. A full piece ends at offset 62, leaving two zero bytes.
        EXPECT_EQ(size_t(req[i][4] | req[i][5] << 8), piece);
        EXPECT_TRUE(
            std::equal(req[i].begin() + 6, req[i].begin() + 6 + piece, data.begin() + i * 56));
        // The short last piece does not carry the tail of the piece before it.
        EXPECT_TRUE(std::all_of(req[i].begin() + 6 + piece, req[i].end(),
                                [](uint8_t x) { return x == 0; }));
    }
    EXPECT_EQ(model->mcu_flash(kPage, 1024), data);

    model->clear_records();
    // A zero-length write sends no report and still returns 1, whereas the drive form returns 0.
    EXPECT_EQ(mcu_write(kPage, data.data(), 0), 1);
    EXPECT_TRUE(model->hid_requests().empty());
}
