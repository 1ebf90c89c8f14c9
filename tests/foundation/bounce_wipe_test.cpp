// What the reader sent must not outlive an uncached read in memory handed
// back to the allocator. Every free() of this program is watched (it is
// replaced below, so this test has an executable of its own) for a marker
// that only the read file holds.

#include "platform/unbuffered_file.h"
#include "scratch_dir.h"

#include <malloc.h>

#include <cstring>

extern "C" void __libc_free(void *p);

namespace
{

const char kMarker[] = "secret reader bytes 5F 50 43 42";
bool g_watching = false;
int g_leaks = 0;

} // namespace

extern "C" void free(void *p)
{
    if (p && g_watching && memmem(p, malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr)
        ++g_leaks;
    __libc_free(p);
}

TEST(BounceBuffer, IsWipedBeforeItIsFreed)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("Z-DRIVER.DMP");
    std::vector<uint8_t> file(0x3000);
    for (size_t at = 0; at + sizeof kMarker <= file.size(); at += 64)
        std::memcpy(file.data() + at, kMarker, sizeof kMarker - 1);
    write_bytes(path, file);

    struct Case {
        uint64_t offset;
        uint32_t len;
    };
    // Whole blocks, and a slice that is rounded out to whole blocks.
    const Case cases[] = {{8192, 1024}, {0, 0x3000}, {100, 1000}};
    std::vector<uint8_t> dst(0x3000 + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
        g_leaks = 0;
        g_watching = true;
        // One past an aligned start: the read has to go through the bounce buffer.
        const int got = uncached_read(path, dst.data() + 1, c.len, c.offset);
        g_watching = false;
        ASSERT_EQ(got, int(c.len));
        ASSERT_EQ(std::memcmp(dst.data() + 1, file.data() + c.offset, c.len), 0);
        EXPECT_EQ(g_leaks, 0) << "memory that held the read went back unwiped";
    }
}
