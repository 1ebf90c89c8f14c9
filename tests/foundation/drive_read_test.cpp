#include "device/drive_channel.h"
#include "platform/unbuffered_file.h"
#include "scratch_dir.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace
{

constexpr uint32_t kDumpSize = 0x40000;
constexpr uint32_t kAnswerSize = 0x3000;

// Every byte tells where it came from.
uint8_t pattern(uint32_t a)
{
    return uint8_t(a ^ (a >> 8) ^ (a >> 16) ^ 0x5C);
}

std::vector<uint8_t> pattern_bytes(uint32_t size, uint32_t salt = 0)
{
    std::vector<uint8_t> v(size);
    for (uint32_t a = 0; a < size; ++a)
        v[a] = uint8_t(pattern(a) + salt);
    return v;
}

// Page-aligned bytes, as the image buffers of the runs are.
class AlignedBytes
{
  public:
    explicit AlignedBytes(size_t size)
    {
        void *p = nullptr;
        if (posix_memalign(&p, 4096, size) == 0)
            p_.reset(static_cast<uint8_t *>(p));
    }
    uint8_t *data() const { return p_.get(); }

  private:
    struct Free {
        void operator()(uint8_t *p) const { free(p); }
    };
    std::unique_ptr<uint8_t, Free> p_;
};

class DriveReadTest : public DriveFixture
{
  protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        write_bytes(dir_.file("DUMP.ROM"), pattern_bytes(kDumpSize));
        write_bytes(dir_.file("Z-DRIVER.DMP"), pattern_bytes(kAnswerSize, 1));
    }
};

} // namespace

TEST_F(DriveReadTest, ShortAndLongReadsFollowTheSizeRule)
{
    enum File { Answer, Dump };
    struct Case {
        File file;
        uint32_t offset, len;
        int result;
        uint32_t delivered; // bytes of file data expected at the head of dst
    };
    const Case cases[] = {
        {Answer, 0, 2, 2, 2},
        {Answer, 0, 1023, 1023, 1023},
        {Answer, 0, 1024, 1024, 1024},
        {Answer, 8192, 1024, 1024, 1024},
        {Dump, 0x20000, 0x10000, 0x10000, 0x10000},
        {Dump, 0x1FC00, 1536, 1536, 1536},            // not a whole page
        {Dump, 0xFC00, 1000, 1000, 1000},             // short, odd length
        {Dump, kDumpSize - 512, 1000, 1000, 512},     // short, runs past the end
        {Dump, kDumpSize - 1024, 0x1000, 1024, 1024}, // long, runs past the end
        {Dump, kDumpSize, 2, 0, 0},                   // short, at the end
        {Dump, kDumpSize + 0x10000, 0x10000, 0, 0},   // long, beyond the end
        {Answer, 0, 0, 0, 0},
    };
    // An aligned destination is read into directly, any other through a copy;
    // both must give the same.
    for (const size_t shift : {size_t{0}, size_t{1}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (c.file == Answer ? "answer" : "dump") << " offset 0x" << std::hex
                         << c.offset << " len 0x" << c.len << (shift ? " unaligned" : " aligned"));
            const uint8_t fill = 0xA5;
            const size_t size = c.len + 64;
            AlignedBytes storage(size + shift);
            ASSERT_TRUE(storage.data());
            uint8_t *dst = storage.data() + shift;
            std::memset(dst, fill, size);
            int got = c.file == Answer ? read_answer(c.offset, dst, c.len)
                                       : read_dump(c.offset, dst, c.len);
            ASSERT_EQ(got, c.result);
            const uint8_t salt = c.file == Answer ? 1 : 0;
            for (uint32_t i = 0; i < c.delivered; ++i)
                ASSERT_EQ(dst[i], uint8_t(pattern(c.offset + i) + salt)) << "at " << i;
            // Short reads pad with zeros; long reads leave the rest alone.
            const uint8_t rest = c.len < 1024 ? 0 : fill;
            for (uint32_t i = c.delivered; i < c.len; ++i)
                ASSERT_EQ(dst[i], rest) << "at " << i;
            for (uint32_t i = c.len; i < size; ++i)
                ASSERT_EQ(dst[i], fill) << "written past the length at " << i;
        }
    }
}

TEST_F(DriveReadTest, MissingFileAndNullBufferGiveZero)
{
    std::filesystem::remove(dir_.file("DUMP.ROM"));
    std::vector<uint8_t> small(100, 0x33);
    EXPECT_EQ(read_dump(0, small.data(), 100), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(100, 0)) << "stale bytes left in a failed short read";
    std::vector<uint8_t> big(4096, 0x33);
    EXPECT_EQ(read_dump(0, big.data(), 4096), 0);
    EXPECT_EQ(big, std::vector<uint8_t>(4096, 0x33));

    EXPECT_EQ(read_answer(0, nullptr, 2), 0);
    EXPECT_EQ(read_answer(0, nullptr, 4096), 0);
    EXPECT_EQ(read_file_unbuffered(dir_.file("Z-DRIVER.DMP"), nullptr, 1024, 0), 0);
    EXPECT_EQ(read_file_unbuffered(dir_.file("nothing-here"), big.data(), 1024, 0), 0);
}

// Odd offsets and lengths that O_DIRECT refuses as they stand, through both
// the direct path and the fallback for file systems without O_DIRECT.
TEST_F(DriveReadTest, UnalignedSlicesComeBackExact)
{
    const std::string path = dir_.file("DUMP.ROM");
    struct Case {
        uint64_t offset;
        uint32_t len;
    };
    const Case cases[] = {{1000, 1500}, {4095, 2}, {0x12345, 0x6789}, {kDumpSize - 3, 100}};
    using Read = int (*)(const std::string &, void *, uint32_t, uint64_t, OnDevice);
    for (Read read : {Read(&uncached_read), Read(&dropped_cache_read)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
            std::vector<uint8_t> dst(c.len, 0);
            uint32_t expect = uint32_t(std::min<uint64_t>(c.len, kDumpSize - c.offset));
            ASSERT_EQ(read(path, dst.data(), c.len, c.offset, std::nullopt), int(expect));
            for (uint32_t i = 0; i < expect; ++i)
                ASSERT_EQ(dst[i], pattern(uint32_t(c.offset + i))) << "at " << i;
        }
    }
}

namespace
{

// Pages of the file currently held in the page cache.
size_t resident_pages(const std::string &path, size_t size)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return SIZE_MAX;
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return SIZE_MAX;
    long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> vec((size + page - 1) / page);
    size_t n = 0;
    if (mincore(map, size, vec.data()) == 0)
        for (unsigned char v : vec)
            n += v & 1;
    else
        n = SIZE_MAX;
    munmap(map, size);
    return n;
}

// Rewrites a range of the file straight on the device, past the page cache.
bool direct_overwrite(const std::string &path, uint32_t offset, uint8_t value, uint32_t len)
{
    int fd = open(path.c_str(), O_WRONLY | O_DIRECT);
    if (fd < 0)
        return false;
    void *p = nullptr;
    if (posix_memalign(&p, 4096, len) != 0) {
        close(fd);
        return false;
    }
    std::unique_ptr<void, decltype(&free)> buf(p, &free);
    std::memset(p, value, len);
    bool ok = pwrite(fd, p, len, offset) == ssize_t(len);
    close(fd);
    return ok;
}

} // namespace

// The reader changes its files behind the file system, so a read served from
// the page cache would hand back old data. Reads must neither fill the cache
// nor come from it.
TEST_F(DriveReadTest, ReadsBypassThePageCache)
{
    const std::string path = dir_.file("DUMP.ROM");
    struct statfs fs;
    ASSERT_EQ(statfs(dir_.path().c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
        GTEST_SKIP() << "scratch folder is on a memory file system; the page cache cannot be "
                        "told apart from the disk there";

    // Start from an empty cache for this file.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    ASSERT_EQ(resident_pages(path, kDumpSize), 0u);

    std::vector<uint8_t> dst(0x10000);
    ASSERT_EQ(read_dump(0x20000, dst.data(), 0x10000), 0x10000);
    EXPECT_EQ(dst[0], pattern(0x20000));
    ASSERT_EQ(read_dump(0x30000, dst.data(), 16), 16);
    EXPECT_EQ(resident_pages(path, kDumpSize), 0u) << "the reads went through the page cache";

    ASSERT_TRUE(direct_overwrite(path, 0x20000, 0xC3, 0x10000));
    ASSERT_TRUE(direct_overwrite(path, 0x30000, 0x3C, 4096));
    ASSERT_EQ(read_dump(0x20000, dst.data(), 0x10000), 0x10000);
    EXPECT_EQ(dst, std::vector<uint8_t>(0x10000, 0xC3));
    ASSERT_EQ(read_dump(0x30000, dst.data(), 16), 16);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 16), std::vector<uint8_t>(16, 0x3C));
    EXPECT_EQ(resident_pages(path, kDumpSize), 0u);
}
