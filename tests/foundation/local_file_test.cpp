/*
 * Tests read_local_file and write_local_file in a fresh scratch folder for each test. Reads must
 * return the count of bytes copied from an offset and touch nothing past it. Writes must replace a
 * file whole, follow a link, keep mode bits, leave no temporary behind and keep the old file when
 * they fail. Each test makes its files with write_bytes, calls the functions through QString paths
 * from qpath, and checks the result with file_bytes and the folder's names. The last test also
 * points the drive channel at a deep folder and puts its globals back by hand.
 */
#include "device/drive_channel.h"
#include "scratch_dir.h"

#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

class LocalFileTest : public ::testing::Test
{
  protected:
    // Only checks that the scratch folder was made; unlike DriveFixture, this fixture leaves the
    // drive root alone.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    QString qpath(const std::string &name) const { return QString::fromStdString(dir_.file(name)); }
    // Nothing but the expected names in the folder: no temporary left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // Sorted after listing, so the comparisons do not depend on the order the directory yields
        // entries in.
        for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    ScratchDir dir_;
};

} // namespace

TEST_F(LocalFileTest, ReadStopsAtLengthOrEndOfFile)
{
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3);
    write_bytes(dir_.file("save.sav"), data);

    struct Case {
        uint32_t len, offset;
        int result;
    };
    // Each case expects min(len, 600 - offset), or 0 once the offset reaches the end: {100, 550,
    // 50} gives 600 - 550 = 50, while {100, 600, 0} and {10, 9999, 0} give 0.
    const Case cases[] = {{1000, 0, 600}, {600, 0, 600}, {100, 0, 100}, {100, 550, 50},
                          {100, 600, 0},  {10, 9999, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " offset " << c.offset);
        // Eight guard bytes of 0xEE lie past len. Every byte from the result on must still be
        // 0xEE, so a short read must neither pad the rest nor write past the length.
        std::vector<uint8_t> dst(c.len + 8, 0xEE);
        ASSERT_EQ(read_local_file(qpath("save.sav"), dst.data(), c.len, c.offset), c.result);
        for (int i = 0; i < c.result; ++i)
            ASSERT_EQ(dst[i], data[c.offset + i]);
        for (size_t i = size_t(c.result); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xEE);
    }

    uint8_t buf[16];
    // A missing file, a null buffer and an empty path each give 0.
    EXPECT_EQ(read_local_file(qpath("missing.sav"), buf, sizeof buf, 0), 0);
    EXPECT_EQ(read_local_file(qpath("save.sav"), nullptr, 16, 0), 0);
    EXPECT_EQ(read_local_file(QString(), buf, sizeof buf, 0), 0);
}

TEST_F(LocalFileTest, WriteReplacesTheFileWhole)
{
    write_bytes(dir_.file("rom.ws"), std::vector<uint8_t>(5000, 0x11));
    std::vector<uint8_t> data(3000, 0x22);
    // The old file is 5000 bytes and the new data 3000, so the equality check below proves that no
    // old tail is left.
    EXPECT_EQ(write_local_file(qpath("rom.ws"), data.data(), uint32_t(data.size())), 3000);
    EXPECT_EQ(file_bytes(dir_.file("rom.ws")), data);

    // Length 0 gives an empty file and a result of 0.
    EXPECT_EQ(write_local_file(qpath("empty.sav"), data.data(), 0), 0);
    ASSERT_TRUE(std::filesystem::exists(dir_.file("empty.sav")));
    EXPECT_EQ(std::filesystem::file_size(dir_.file("empty.sav")), 0u);

    // Only the two written names, so neither write left a temporary file.
    EXPECT_EQ(names(), (std::vector<std::string>{"empty.sav", "rom.ws"}));
}

// A save reached through a link stays a link, and the file it names keeps
// its permission bits.
TEST_F(LocalFileTest, WriteGoesThroughALinkAndKeepsTheModeBits)
{
    namespace fs = std::filesystem;
    fs::create_directory(dir_.file("saves"));
    write_bytes(dir_.file("saves/game.sav"), std::vector<uint8_t>(100, 0x11));
    fs::permissions(dir_.file("saves/game.sav"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("saves/game.sav", dir_.file("game.sav"));

    // With umask 022, a file made afresh with default mode would come out 0644, not the 0600 of
    // the link's target. The mask is restored right after the call, before the checks.
    const mode_t saved_mask = ::umask(022);
    const std::vector<uint8_t> data(300, 0x22);
    const int result = write_local_file(qpath("game.sav"), data.data(), uint32_t(data.size()));
    ::umask(saved_mask);

    EXPECT_EQ(result, 300);
    EXPECT_TRUE(fs::is_symlink(dir_.file("game.sav")));
    EXPECT_EQ(file_bytes(dir_.file("saves/game.sav")), data);
    EXPECT_EQ(int(fs::status(dir_.file("saves/game.sav")).permissions() & fs::perms::all), 0600);
    EXPECT_EQ(names(), (std::vector<std::string>{"game.sav", "saves"}));
}

TEST_F(LocalFileTest, FailedWriteLeavesNothingHalfWritten)
{
    std::vector<uint8_t> data(64 * 1024, 0x5A);
    // Gives 0, and none of the missing folders gets created.
    EXPECT_EQ(write_local_file(qpath("no/such/folder/rom.ws"), data.data(), 4096), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("no")));

    std::filesystem::create_directory(dir_.file("folder.ws"));
    // A folder where the file should be gives 0 and stays a folder.
    EXPECT_EQ(write_local_file(qpath("folder.ws"), data.data(), 4096), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("folder.ws")));

    // Null data gives 0 and creates no file.
    EXPECT_EQ(write_local_file(qpath("rom.ws"), nullptr, 4096), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("rom.ws")));

    // A write that runs out of room part-way (file size limit): the old file stays.
    const std::vector<uint8_t> old(1000, 0x77);
    write_bytes(dir_.file("rom.ws"), old);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that passing the 8192-byte limit with 64 KiB of data fails the write
    // with an error instead of killing the process. The limit and the handler are both restored
    // before the checks.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved;
    lim.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int result = write_local_file(qpath("rom.ws"), data.data(), uint32_t(data.size()));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, 0);
    // The 1000-byte old file is unchanged, and names below shows that the partial write left no
    // temporary.
    EXPECT_EQ(file_bytes(dir_.file("rom.ws")), old);
    EXPECT_EQ(names(), (std::vector<std::string>{"folder.ws", "rom.ws"}));
}

// Paths go through whole: well past 260 units, with non-ASCII names.
TEST_F(LocalFileTest, LongUnicodePathsAreNotCut)
{
    std::string deep = dir_.path();
    for (int i = 0; i < 3; ++i) {
        // Each level adds 120 letters, a dash and "été" (each é two bytes in UTF-8), so the three
        // levels alone pass 360 characters.
        deep += "/" + std::string(120, char('a' + i)) + "-\xC3\xA9t\xC3\xA9";
        std::filesystem::create_directory(deep);
    }
    const std::string file = deep + "/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 save.sav";
    const QString qfile = QString::fromUtf8(file.c_str());
    // Counted in UTF-16 units of the QString, which is what the functions receive.
    ASSERT_GT(qfile.size(), 400);

    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    ASSERT_EQ(write_local_file(qfile, data.data(), uint32_t(data.size())), 2048);
    EXPECT_EQ(file_bytes(file), data);
    std::vector<uint8_t> back(2048);
    EXPECT_EQ(read_local_file(qfile, back.data(), 2048, 0), 2048);
    EXPECT_EQ(back, data);

    // The drive channel takes a deep mount point as well.
    const std::string saved = g_drive_root;
    const OnDevice saved_device = g_drive_device;
    set_drive_root(deep, device_of(deep));
    write_bytes(deep + "/Z-DRIVER.DMP", data);
    std::vector<uint8_t> answer(8, 0);
    int got = read_answer(0, answer.data(), 8);
    g_drive_root = saved;
    g_drive_device = saved_device;
    EXPECT_EQ(got, 8);
    EXPECT_EQ(answer, std::vector<uint8_t>(data.begin(), data.begin() + 8));
}
