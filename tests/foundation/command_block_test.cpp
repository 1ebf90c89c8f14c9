/*
 * Tests the CRC-16 used on command blocks and the drive channel that writes command runs to
 * CMD.CMD and reads answers and dumps from files under the reader's root. A command block is 512
 * bytes: send_command_blocks and send_command set byte 0 to 0x5A and store a CRC of bytes 0..509
 * big-endian in bytes 510 and 511 of the caller's buffer, and write the run as CMD.CMD. An empty
 * root, an unwritable one, or a device other than the one recorded by set_drive_root makes sends
 * and reads return 0.
 */
#include "crypto/crc16.h"
#include "device/drive_channel.h"
#include "scratch_dir.h"
#include "tests/support/test_bytes.h"

#include <unistd.h>

TEST(Crc16Test, TableAndCheckValueMatchBitwiseXmodem)
{
    // Each table entry must equal the bitwise CRC of that single byte, so both forms agree byte by
    // byte.
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t byte = uint8_t(i);
        EXPECT_EQ(g_crc16_table[i], crc16_bitwise(&byte, 1)) << "entry " << i;
    }
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The nine ASCII digits are the usual CRC check input, and 0x31C3 is the CRC-16/XMODEM check
    // value for them.
    EXPECT_EQ(crc16_xmodem(check, sizeof check), 0x31C3);

    std::vector<uint8_t> block(510);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 37 + 11);
    // 510 bytes is the span a command block's CRC covers; the bytes follow i*37+11 mod 256, so
    // they start 11, 48, 85.
    EXPECT_EQ(crc16_xmodem(block.data(), block.size()), crc16_bitwise(block.data(), block.size()));
}

using CommandBlockTest = DriveFixture;

TEST_F(CommandBlockTest, KnownBlocksGetMarkerAndBigEndianCrc)
{
    struct Case {
        uint8_t group, code, crc_hi, crc_lo;
    };
    const Case cases[] = {
        {0x0A, 0x01, 0x63, 0x1C},
        {0xF0, 0x07, 0xB3, 0x12},
        {0xF0, 0xFF, 0x76, 0x5B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.group) << " " << int(c.code));
        CommandBlock block{};
        block[1] = c.group;
        block[2] = c.code;
        ASSERT_EQ(send_command_blocks(block.data(), block.size()), 512);
        // Stamped in the caller's buffer as well as in the file.
        EXPECT_EQ(block[0], 0x5A);
        EXPECT_EQ(block[510], c.crc_hi);
        EXPECT_EQ(block[511], c.crc_lo);
        std::vector<uint8_t> written = file_bytes(dir_.file("CMD.CMD"));
        ASSERT_EQ(written.size(), 512u);
        // The file holds exactly the stamped block and nothing more.
        EXPECT_TRUE(std::equal(written.begin(), written.end(), block.begin()));
    }
}

TEST_F(CommandBlockTest, RunOfThreeBlocksIsOneWriteWithACrcPerBlock)
{
    std::vector<uint8_t> run(3 * 512, 0);
    for (int i = 0; i < 3; ++i) {
        run[i * 512 + 1] = 0x0A;
        run[i * 512 + 2] = 0x0A;
        run[i * 512 + 3] = uint8_t(i); // advancing address
    }
    write_bytes(dir_.file("CMD.CMD"), std::vector<uint8_t>(4096, 0xEE)); // replaced, not appended

    // 1536 is 3 × 512 written in one call; a file left longer than that would show the 4096-byte
    // prefill was appended to.
    ASSERT_EQ(send_command(run.data(), uint32_t(run.size())), 1536);

    std::vector<uint8_t> written = file_bytes(dir_.file("CMD.CMD"));
    // run was stamped in place, so equality shows the file holds the stamped bytes.
    EXPECT_EQ(written, run);
    for (int i = 0; i < 3; ++i) {
        const uint8_t *b = run.data() + i * 512;
        EXPECT_EQ(b[0], 0x5A);
        uint16_t crc = crc16_bitwise(b, 510);
        EXPECT_EQ(b[510], crc >> 8) << "block " << i;
        EXPECT_EQ(b[511], crc & 0xFF) << "block " << i;
    }
    // Blocks 0 and 1 differ only at byte 3, so their different CRCs show each CRC covers its own
    // block rather than the whole run.
    EXPECT_NE(run[510] << 8 | run[511], run[1022] << 8 | run[1023]);
}

TEST_F(CommandBlockTest, LengthZeroLeavesAnEmptyCommandFile)
{
    write_bytes(dir_.file("CMD.CMD"), std::vector<uint8_t>(512, 0x11));
    uint8_t dummy[1] = {0x42};
    // Length 0 returns 0 and stamps nothing, yet CMD.CMD is still left empty.
    EXPECT_EQ(send_command_blocks(dummy, 0), 0);
    EXPECT_EQ(dummy[0], 0x42);
    ASSERT_TRUE(std::filesystem::exists(dir_.file("CMD.CMD")));
    EXPECT_EQ(std::filesystem::file_size(dir_.file("CMD.CMD")), 0u);
}

TEST_F(CommandBlockTest, PartialBlockRunIsRefusedUntouched)
{
    write_bytes(dir_.file("CMD.CMD"), {1, 2, 3});
    // None of these lengths is a multiple of 512, including 513 and 1000, which pass one whole
    // block.
    for (uint32_t len : {1u, 100u, 511u, 513u, 1000u}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> buf(1024, 0x77);
        EXPECT_EQ(send_command_blocks(buf.data(), len), 0);
        EXPECT_EQ(buf, std::vector<uint8_t>(1024, 0x77)) << "buffer was stamped";
        // A refused run leaves the earlier file content {1, 2, 3} in place.
        EXPECT_EQ(file_bytes(dir_.file("CMD.CMD")), (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST_F(CommandBlockTest, UnwritableCommandFileGivesZero)
{
    // The root names a folder that does not exist, so nothing can be written and the send returns
    // 0.
    g_drive_root = dir_.file("unplugged");
    CommandBlock block{};
    block[1] = 0xF0;
    block[2] = 0x07;
    EXPECT_EQ(send_command_blocks(block.data(), block.size()), 0);
}

// A drive unmounted mid-run leaves its folder behind: a command file missing
// there is never created, and files on another device than the one the reader
// was found on are neither written nor read.
TEST_F(CommandBlockTest, ReaderFilesCountOnlyWhereTheReaderWasFound)
{
    const std::string cmd = dir_.file("CMD.CMD");
    write_bytes(dir_.file("Z-DRIVER.DMP"), std::vector<uint8_t>(4096, 0xAB));
    write_bytes(dir_.file("DUMP.ROM"), std::vector<uint8_t>(4096, 0xCD));
    const OnDevice here = device_of(dir_.path());
    ASSERT_TRUE(here);
    const struct {
        const char *name;
        bool cmd_file;
        dev_t device;
    } cases[] = {
        {"the drive's own files", true, *here},
        {"no command file", false, *here},
        {"files on another device", true, *here + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(cmd);
        if (c.cmd_file)
            write_bytes(cmd, {9, 9, 9});
        // *here + 1 is a device id that differs from the one the folder is on.
        set_drive_root(dir_.path(), c.device);
        const bool on_drive = c.device == *here;

        CommandBlock block{};
        block[1] = 0xF0;
        block[2] = 0x07;
        // 512 only when the device matches and CMD.CMD already exists; a missing file is not
        // created, as the next check shows.
        EXPECT_EQ(send_command_blocks(block.data(), block.size()),
                  on_drive && c.cmd_file ? 512 : 0);
        EXPECT_EQ(std::filesystem::exists(cmd), c.cmd_file);
        if (c.cmd_file) {
            EXPECT_EQ(file_bytes(cmd).size(), on_drive ? 512u : 3u);
        }

        std::vector<uint8_t> small(16, 0x55);
        // On the drive read_answer returns the Z-DRIVER.DMP bytes (0xAB); off it, it returns 0 and
        // zeroes the buffer, while read_dump returns 0 and leaves its buffer unchanged.
        EXPECT_EQ(read_answer(0, small.data(), uint32_t(small.size())), on_drive ? 16 : 0);
        EXPECT_EQ(small, std::vector<uint8_t>(16, on_drive ? 0xAB : 0));
        std::vector<uint8_t> big(2048, 0x55);
        EXPECT_EQ(read_dump(0, big.data(), uint32_t(big.size())), on_drive ? 2048 : 0);
        EXPECT_EQ(big, std::vector<uint8_t>(2048, on_drive ? 0xCD : 0x55));
    }
}

// Before any reader drive is accepted nothing may land in the working
// directory or anywhere else.
TEST_F(CommandBlockTest, NoReaderRootTouchesNoFile)
{
    write_bytes(dir_.file("Z-DRIVER.DMP"), std::vector<uint8_t>(4096, 0xAB));
    write_bytes(dir_.file("DUMP.ROM"), std::vector<uint8_t>(4096, 0xCD));
    std::filesystem::remove(dir_.file("CMD.CMD"));
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    // Working from inside the folder means any send that fell back to a relative path would create
    // CMD.CMD there, which the final check catches.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    g_drive_root.clear();

    // An empty root yields an empty path, never a bare file name relative to the working
    // directory.
    EXPECT_EQ(drive_file_path("CMD.CMD"), "");
    CommandBlock block{};
    block[1] = 0xF0;
    block[2] = 0x07;
    EXPECT_EQ(send_command_blocks(block.data(), block.size()), 0);
    EXPECT_EQ(send_command(block.data(), block.size()), 0);

    std::vector<uint8_t> small(16, 0x55);
    EXPECT_EQ(read_answer(0, small.data(), uint32_t(small.size())), 0);
    // As on another device, read_answer zeroes its buffer while read_dump below leaves its own
    // untouched.
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0));
    std::vector<uint8_t> big(2048, 0x55);
    EXPECT_EQ(read_dump(0, big.data(), uint32_t(big.size())), 0);
    EXPECT_EQ(big, std::vector<uint8_t>(2048, 0x55));

    EXPECT_FALSE(std::filesystem::exists(dir_.file("CMD.CMD")));
    ASSERT_EQ(chdir(old_cwd), 0);
}
