// The stand-in reader itself: other suites rely on it behaving like the
// reader at the file level, so its own contract is checked here.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "device/drive_channel.h"
#include "tests/support/reader_standin.h"
#include "tests/support/test_bytes.h"

namespace
{

// Builds one valid 512-byte command block: the 0x5A marker, group and code, zeros, then a CRC-16
// of the first 510 bytes stored high byte first in bytes 510 and 511.
std::vector<uint8_t> stamped(uint8_t group, uint8_t code)
{
    std::vector<uint8_t> b(512, 0);
    b[0] = 0x5A;
    b[1] = group;
    b[2] = code;
    const uint16_t crc = crc16_bitwise(b.data(), 510);
    b[510] = uint8_t(crc >> 8);
    b[511] = uint8_t(crc);
    return b;
}

// Returns the result of write(), or -errno when the open fails.
long write_cmd(const ReaderStandIn &r, const std::vector<uint8_t> &run)
{
    // O_TRUNC makes each call replace the file's content, and the model records each such write as
    // its own entry.
    int fd = ::open(r.path("CMD.CMD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -errno;
    long n = ::write(fd, run.data(), run.size());
    if (n < 0)
        n = -errno;
    ::fdatasync(fd);
    ::close(fd);
    return n;
}

// Reads through O_DIRECT as the client does; -errno on failure.
long read_direct(const std::string &path, std::vector<uint8_t> &out, size_t len, off_t off)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0)
        return -errno;
    void *buf = nullptr;
    // O_DIRECT needs a block-aligned buffer, hence posix_memalign to 4096.
    if (posix_memalign(&buf, 4096, len) != 0)
        return -ENOMEM;
    // Only the bytes pread returned are copied out, so a short read shows up as a shorter vector.
    long n = ::pread(fd, buf, len, off);
    if (n < 0)
        n = -errno;
    else
        out.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    free(buf);
    ::close(fd);
    return n;
}

class StandInTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!ReaderStandIn::available())
            GTEST_SKIP() << ReaderStandIn::unavailable_reason();
        reader = std::make_unique<ReaderStandIn>();
    }
    std::unique_ptr<ReaderStandIn> reader;
};

} // namespace

TEST_F(StandInTest, PresentsIdentityAtOffset8192AndAnErasedMemoryFile)
{
    std::vector<uint8_t> block;
    // A 4096-byte read at 8192 returns only 1024 bytes: NUL-terminated identity text, plus five
    // more bytes at offset 1016.
    ASSERT_EQ(read_direct(reader->path("Z-DRIVER.DMP"), block, 4096, 8192), 1024);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block.data())), "WSC_PCB02_FW300");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block.data() + 1016), 5), " 1203");

    std::vector<uint8_t> rom;
    // The 64 KiB just below 0x100000 all read as 0xFF, and a read at 0x100000 returns 0 bytes.
    ASSERT_EQ(read_direct(reader->path("DUMP.ROM"), rom, 65536, 0xF0000), 65536);
    EXPECT_EQ(std::count(rom.begin(), rom.end(), 0xFF), 65536);
    EXPECT_EQ(read_direct(reader->path("DUMP.ROM"), rom, 4096, 0x100000), 0);
}

TEST_F(StandInTest, CarriesOutACommandBeforeTheWriteReturns)
{
    ASSERT_EQ(write_cmd(*reader, stamped(0xF0, 0x04)), 512);
    std::vector<uint8_t> answer;
    // The answer is already in place when write_cmd returns, with no wait between: the answer file
    // starts with the model's device key.
    ASSERT_EQ(read_direct(reader->path("Z-DRIVER.DMP"), answer, 4096, 0), 4096);
    auto key = reader->model().device_key();
    EXPECT_TRUE(std::equal(key.begin(), key.end(), answer.begin()));
    ASSERT_EQ(reader->model().blocks().size(), 1u);
    EXPECT_TRUE(reader->model().blocks()[0].valid);
}

TEST_F(StandInTest, RecordsEachWriteAndRefusesABadBlock)
{
    auto good = stamped(0xF0, 0x07);
    auto bad = stamped(0xF0, 0xFF);
    // Flipping one checksum bit makes the second block bad while the first stays valid.
    bad[511] ^= 1;
    std::vector<uint8_t> run(good);
    run.insert(run.end(), bad.begin(), bad.end());
    // write still reports all 1024 bytes; the refusal shows only in bad_blocks.
    ASSERT_EQ(write_cmd(*reader, run), 1024);
    // An empty write is recorded too, as an empty entry.
    ASSERT_EQ(write_cmd(*reader, {}), 0);

    auto writes = reader->model().cmd_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], run);
    EXPECT_TRUE(writes[1].empty());
    EXPECT_EQ(reader->model().bad_blocks(), 1u);
    EXPECT_TRUE(reader->model().restarts().empty()); // the 0xFF half never ran
}

TEST_F(StandInTest, FaultSwitches)
{
    ReaderFaults f;
    f.cmd_uncreatable = true;
    reader->model().set_faults(f);
    // Each section starts from default faults, so only one switch is on at a time.
    EXPECT_LT(write_cmd(*reader, stamped(0xF0, 0x04)), 0);

    f = {};
    f.answer_unreadable = true;
    reader->model().set_faults(f);
    std::vector<uint8_t> data;
    // answer_unreadable fails reads at offset 0 with EIO, while the identity block at 8192 still
    // reads.
    EXPECT_EQ(read_direct(reader->path("Z-DRIVER.DMP"), data, 4096, 0), -EIO);
    EXPECT_EQ(read_direct(reader->path("Z-DRIVER.DMP"), data, 4096, 8192), 1024);

    f = {};
    f.vanish_after_commands = 1;
    reader->model().set_faults(f);
    // vanish_after_commands = 1 lets one command through, and after that both writes and reads
    // fail.
    EXPECT_EQ(write_cmd(*reader, stamped(0xF0, 0x04)), 512);
    EXPECT_LT(write_cmd(*reader, stamped(0xF0, 0x04)), 0);
    EXPECT_LT(read_direct(reader->path("DUMP.ROM"), data, 4096, 0), 0);

    // A cut read: the client's uncached read asks for the rest, meets the failure and
    // reports the part that came.
    f = {};
    f.cut_dump_read = {1, 0x8000};
    reader->model().set_faults(f);
    // The first read passes whole. The cut then stops read_file_unbuffered after 0x8000 of its
    // 0x10000 bytes and sets after to -1, so the final read is whole again.
    EXPECT_EQ(read_direct(reader->path("DUMP.ROM"), data, 4096, 0), 4096);
    std::vector<uint8_t> bank(0x10000);
    EXPECT_EQ(read_file_unbuffered(reader->path("DUMP.ROM"), bank.data(), 0x10000, 0xF0000),
              0x8000);
    EXPECT_EQ(reader->model().faults().cut_dump_read.after, -1);
    EXPECT_EQ(read_direct(reader->path("DUMP.ROM"), data, 4096, 0), 4096);
}
