// Flash-writing run over a fake flash cartridge.

#include "jobs/flash_thread.h"
#include "platform/delay.h"
#include "tests/jobs/fake_entry.h"
#include "tests/jobs/odd_sources.h"
#include "tests/jobs/recorder.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr int kChunk = 0x10000;

class FlashJob : public ::testing::Test
{
  public:
    void SetUp() override
    {
        reset_fake(kChunk);
        set_flash(0x40000);
        ASSERT_TRUE(dir.isValid());
        t.file_name = dir.filePath("game.wsc");
        t.verify = 1;
        t.init = fake_init;
        t.read = fake_read;
        t.op = fake_flash_op;
    }

    static void set_flash(int size)
    {
        g_fake.flash_size = size;
        g_fake.memory.assign(static_cast<size_t>(size), 0x00); // old contents, not erased
    }

    std::vector<uint8_t> write_rom(int size)
    {
        std::vector<uint8_t> rom(static_cast<size_t>(size));
        for (size_t i = 0; i < rom.size(); ++i)
            rom[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        QFile f(t.file_name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(rom.data()), size);
        return rom;
    }

    QStringList head(int flash, int count) const
    {
        return {"ok Check flash cartridge...",
                QString("msg Find %1 bytes flash cartridge.").arg(flash),
                "ok Start flash rom to cartridge from file:" + t.file_name,
                "msg Read rom file...",
                QString("msg Read rom (%1 Bytes)success.").arg(count),
                "ok Erase flash cartridge..."};
    }

    QTemporaryDir dir;
    FlashThread t;
    Recorder rec;
};

// Chip path with a last chunk shorter than a chunk: the erase wait polls,
// every chunk is programmed whole, the bytes after the file stay erased.
TEST_F(FlashJob, ChipEraseWaitProgramAndVerify)
{
    const auto rom = write_rom(0x18000);
    g_fake.erase_busy_reads = 2;
    const QStringList expected =
        QStringList(head(0x40000, 0x18000))
        << "msg Erase cartridge need about 4s" << progress_lines({{0, 1}, {1, 4}, {2, 4}})
        << "msg Erase finish."
        << "msg Flash rom data to cartridge..."
        << progress_lines({{0, 1}, {0x10000, 0x18000}, {0x18000, 0x18000}}) << "msg Flash finished."
        << "ok Check writen...." << progress_lines({{0, 1}, {0x10000, 0x18000}, {0x18000, 0x18000}})
        << "msg Check success."
        << "progress 1/1"
        << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(g_fake.delays, 3);
    EXPECT_EQ(g_fake.calls,
              (QStringList{"init", "identify", "erase 0 98304", "read 0 1024", "read 0 1024",
                           "read 0 1024", "program 0 65536", "program 65536 65536", "read 0 65536",
                           "read 65536 65536"}));
    std::vector<uint8_t> want(rom);
    want.resize(0x20000, 0xFF);
    want.resize(0x40000, 0xFF);
    EXPECT_TRUE(g_fake.memory == want);
}

// After the chip erase's wait each block of the image is proven in turn, with the block
// path's progress; the first that cannot be ends the run before anything is programmed,
// and a wait that fails proves nothing, even when its last read shows 0xFF.
TEST_F(FlashJob, ChipEraseProvesEachBlockAfterItsWait)
{
    const QString estimate = "msg Erase cartridge need about 4s";
    const QStringList wait{estimate, "progress 0/1", "progress 1/4"};
    const QStringList failed{"err Erase error.", "progress 1/1", "error 0"};
    const QStringList calls{"init", "identify", "erase 0 196608", "read 0 1024"};
    const QString probe = "read 0 1024";
    const struct {
        const char *name;
        int fail_at;
        int busy_reads;    // probe reads before 0xFF shows
        QStringList lines; // from the estimate to the line after the erase or the last
        QStringList calls;
    } cases[] = {
        {"every block proven", -1, 1,
         wait + QStringList{"progress 1/2", "progress 2/2", "msg Erase finish.",
                            "msg Flash rom data to cartridge..."},
         calls + QStringList{probe, "prove 0", "prove 131072", "program 0 65536",
                             "program 65536 65536", "program 131072 65536"}},
        {"the second block not", 0x20000, 1, wait + QStringList{"progress 1/2"} + failed,
         calls + QStringList{probe, "prove 0", "prove 131072"}},
        {"the first block not", 0, 1, wait + failed, calls + QStringList{probe, "prove 0"}},
        {"0xFF only after the time-out", -1, 4,
         wait + QStringList{"progress 2/4", "progress 3/4", "progress 4/4",
                            "err Erase flash cartridge error.", "progress 1/1", "error 0"},
         calls + QStringList{probe, probe, probe, probe}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_rom(0x30000);
        t.verify = 0;
        t.prove = fake_prove;
        g_fake.erase_busy_reads = c.busy_reads;
        g_fake.prove_fail_at = c.fail_at;
        const QStringList lines = rec.run(t);
        EXPECT_EQ(lines.mid(int(lines.indexOf(estimate)), c.lines.size()), c.lines)
            << lines.join("\n").toStdString();
        EXPECT_EQ(g_fake.calls, c.calls) << g_fake.calls.join(", ").toStdString();
    }
}

TEST_F(FlashJob, ChipEraseThatNeverEndsFailsAfterOneReadPerSecondPlusOne)
{
    write_rom(0x10000);
    g_fake.erase_never_done = true;
    const QStringList expected = QStringList(head(0x40000, 0x10000))
                                 << "msg Erase cartridge need about 4s"
                                 << progress_lines({{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 4}})
                                 << "err Erase flash cartridge error."
                                 << "progress 1/1"
                                 << "error 0";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(g_fake.calls.count("read 0 1024"), 5);
    EXPECT_EQ(g_fake.delays, 5);
}

TEST_F(FlashJob, BlockPathErasesEachBlockWithoutWaiting)
{
    set_flash(0x2000000);
    write_rom(0x100000);
    t.verify = 0;
    QStringList erase_progress;
    QStringList erase_calls;
    for (int i = 0; i < 8; ++i) {
        erase_progress << QString("progress %1/8").arg(i + 1);
        erase_calls << QString("erase %1 1048576").arg(i * 0x20000);
    }
    const QStringList lines = rec.run(t);
    const QStringList expected = QStringList(head(0x2000000, 0x100000))
                                 << "msg Erase cartridge need about 16s" << erase_progress
                                 << "msg Erase finish.";
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_fake.calls.mid(2, 8), erase_calls);
    EXPECT_EQ(g_fake.delays, 0);
}

// Block by block only on a flash over 16 MiB that the file fills at most half.
// The erase path follows what is written: a file cut at the 16 MiB the bus reaches fills
// half of a 32 MiB flash at most; a flash over 16 MiB that it fills more than half (not a
// size the WonderSwan entry reports) is still erased whole.
TEST_F(FlashJob, EraseByBlocksOnlyForAHalfFullLargeFlash)
{
    struct Case {
        int flash;
        int file;
        int written;
        bool blocks;
    };
    const Case cases[] = {
        {0x2000000, 0x1000000, 0x1000000, true},
        {0x2000000, 0x1000000 + 1024, 0x1000000, true},
        {0x2000000, 0x1400000, 0x1000000, true},
        {0x1000000, 0x100000, 0x100000, false},
        {0x1800000, 0xC00000, 0xC00000, true},
        {0x1800000, 0xC00000 + 1024, 0xC00000 + 1024, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("flash %1, file %2").arg(c.flash).arg(c.file).toStdString());
        SetUp();
        set_flash(c.flash);
        write_rom(c.file);
        t.verify = 0;
        const QStringList lines = rec.run(t);
        EXPECT_EQ(lines.last(), "error 1");
        const QString first = QString("erase 0 %1").arg(c.written);
        ASSERT_EQ(g_fake.calls.value(2), first);
        EXPECT_EQ(g_fake.calls.value(3),
                  c.blocks ? QString("erase 131072 %1").arg(c.written) : QString("read 0 1024"));
        EXPECT_EQ(g_fake.delays, c.blocks ? 0 : 1);
    }
}

// Under 64 KiB the estimate is 0 s; all blocks erased is still a success.
TEST_F(FlashJob, BlockPathWithASmallFileSucceeds)
{
    set_flash(0x2000000);
    const auto rom = write_rom(1000);
    const QStringList lines = rec.run(t);
    const QStringList expected = QStringList(head(0x2000000, 1000))
                                 << "msg Erase cartridge need about 0s"
                                 << "progress 1/1"
                                 << "msg Erase finish."
                                 << "msg Flash rom data to cartridge..."
                                 << progress_lines({{0, 1}, {1000, 1000}}) << "msg Flash finished."
                                 << "ok Check writen...." << progress_lines({{0, 1}, {1000, 1000}})
                                 << "msg Check success."
                                 << "progress 1/1"
                                 << "error 1";
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), g_fake.memory.begin()));
    EXPECT_EQ(g_fake.memory[1000], 0xFF);
}

TEST_F(FlashJob, FailuresEndTheRunWithTheirLine)
{
    struct Case {
        const char *name;
        std::function<void(FlashJob &)> setup;
        QString last_line;
        QString not_called; // a call that must not happen
    };
    const std::vector<Case> cases = {
        {"no read function", [](FlashJob &f) { f.t.read = nullptr; }, "err Not support now.",
         "init"},
        {"no op function", [](FlashJob &f) { f.t.op = nullptr; }, "err Not support now.", "init"},
        {"init fails", [](FlashJob &f) { f.t.init = fake_init_zero; }, "err Device init error.",
         "identify"},
        {"no flash", [](FlashJob &) { g_fake.flash_size = 0; }, "err Check flash cartridge error.",
         "erase 0"},
        {"missing file", [](FlashJob &f) { f.t.file_name = f.dir.filePath("nope.wsc"); },
         "err Read rom file failure...", "erase 0"},
        {"empty file", [](FlashJob &f) { f.write_rom(0); }, "err Read rom file failure...",
         "erase 0"},
        {"program error", [](FlashJob &) { g_fake.write_fail_at = 0x10000; },
         "err Flash error : 65536", "program 131072"},
        {"block erase error",
         [](FlashJob &f) {
             set_flash(0x2000000);
             f.write_rom(0x100000);
             g_fake.erase_fail_at = 0x40000;
         },
         "err Erase error.", "erase 393216"},
        {"erase probe reads fail", [](FlashJob &) { g_fake.probe_fails = true; },
         "err Erase flash cartridge error.", "program"},
        {"verify read error", [](FlashJob &) { g_fake.read_fail_at = 0x10000; },
         "err Read error : 65536", "read 131072"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_rom(0x30000);
        c.setup(*this);
        const QStringList lines = rec.run(t);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{c.last_line, "progress 1/1", "error 0"}));
        EXPECT_TRUE(g_fake.calls.filter(c.not_called).isEmpty())
            << g_fake.calls.join(", ").toStdString();
    }
}

// A source that is not a regular file is refused at once, before anything is erased: a
// pipe would hold the run (and the window) until something writes to it, and a device
// would be read as a ROM. A link to a regular file is read as the file.
TEST_F(FlashJob, SourceThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto rom = write_rom(0x30000);
    expect_only_regular_sources(t.file_name, rom, "err Read rom file failure...",
                                {"erase", "program"}, [this](const QString &path) {
                                    SetUp();
                                    t.file_name = path;
                                    return rec.run(t);
                                });
}

TEST_F(FlashJob, FileLongerThanTheFlashIsCut)
{
    set_flash(0x20000);
    const auto rom = write_rom(0x30000);
    const QStringList lines = rec.run(t);
    EXPECT_TRUE(lines.contains("msg Read rom (131072 Bytes)success."));
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_TRUE(std::equal(g_fake.memory.begin(), g_fake.memory.end(), rom.begin()));
    EXPECT_TRUE(g_fake.calls.filter("program 131072").isEmpty());
}

// A cut file is said aloud before the erase, and the run goes on; a file that fits is not.
// The cut is at the flash's size, and never past the 16 MiB the cartridge bus reaches.
TEST_F(FlashJob, OnlyAFileLongerThanTheFlashGetsTheCutLine)
{
    const QString bus_line = "err Rom file is %1 Bytes, the cartridge bus reaches 16777216 "
                             "Bytes: only the first 16777216 Bytes are written.";
    const struct {
        int flash;
        int file;
        QString line; // between the read line and the erase, empty: none
    } cases[] = {
        {0x20000, 0x30000,
         "err Rom file is 196608 Bytes, the flash 131072 Bytes: only the first "
         "131072 Bytes are written."},
        {0x20000, 0x20001,
         "err Rom file is 131073 Bytes, the flash 131072 Bytes: only the first "
         "131072 Bytes are written."},
        {0x20000, 0x20000, ""},
        {0x20000, 0x1FFFF, ""},
        {0x1000000, 0x1800000,
         "err Rom file is 25165824 Bytes, the flash 16777216 Bytes: only the first "
         "16777216 Bytes are written."},
        {0x2000000, 0x1000000, ""},
        {0x2000000, 0x1000001, bus_line.arg(0x1000001)},
        {0x2000000, 0x1800000, bus_line.arg(0x1800000)},
        {0x2000000, 0x2800000, bus_line.arg(0x2800000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("flash %1, file %2").arg(c.flash).arg(c.file).toStdString());
        reset_fake(kChunk);
        set_flash(c.flash);
        write_rom(c.file);
        const QStringList lines = rec.run(t);
        const int written = std::min({c.flash, c.file, 0x1000000});
        const int read =
            int(lines.indexOf(QString("msg Read rom (%1 Bytes)success.").arg(written)));
        EXPECT_GE(read, 0) << lines.join("\n").toStdString();
        if (read < 0)
            continue;
        QStringList between{
            lines.mid(read + 1, lines.indexOf("ok Erase flash cartridge...") - read - 1)};
        EXPECT_EQ(between, c.line.isEmpty() ? QStringList{} : QStringList{c.line});
        // The erase is told the cut size, and nothing past it is programmed.
        for (const QString &call : g_fake.calls.filter(QRegularExpression("^erase ")))
            EXPECT_TRUE(call.endsWith(QString(" %1").arg(written))) << call.toStdString();
        EXPECT_EQ(g_fake.calls.filter(QRegularExpression("^program ")).size(),
                  (written + kChunk - 1) / kChunk);
        EXPECT_EQ(lines.last(), "error 1");
    }
}

TEST_F(FlashJob, EveryDifferingChunkIsReported)
{
    write_rom(0x30000);
    g_fake.corrupt_offsets = {0, 0x20000};
    const QStringList lines = rec.run(t);
    const QStringList expected{"ok Check writen....",
                               "progress 0/1",
                               "progress 65536/196608",
                               "err Check error : 0",
                               "progress 131072/196608",
                               "progress 196608/196608",
                               "err Check error : 131072",
                               "err Check failure.",
                               "progress 1/1",
                               "error 0"};
    EXPECT_EQ(lines.mid(lines.size() - expected.size()), expected);
}

// Cancel pressed during the erase wait is seen only after the first program chunk.
TEST_F(FlashJob, CancelDuringTheEraseWaitStopsAfterTheFirstProgramChunk)
{
    write_rom(0x30000);
    g_fake.erase_busy_reads = 1;
    set_delay_function([this](int) {
        ++g_fake.delays;
        t.canceled();
    });
    const QStringList lines = rec.run(t);
    EXPECT_EQ(
        lines.mid(lines.size() - 7),
        (QStringList{"progress 1/4", "msg Erase finish.", "msg Flash rom data to cartridge...",
                     "progress 0/1", "progress 65536/196608", "progress 1/1", "error 0"}));
    EXPECT_EQ(g_fake.calls.filter("program").size(), 1);
}

TEST_F(FlashJob, CancelDuringVerifyComesAfterTheChunkCompare)
{
    write_rom(0x30000);
    g_fake.corrupt_at = 0x10000;
    g_fake.cancel_at_call = 1 + 3 + 2; // probe read, three program chunks, second verify chunk
    cancel_through(t);
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.mid(lines.size() - 6),
              (QStringList{"progress 0/1", "progress 65536/196608", "progress 131072/196608",
                           "err Check error : 65536", "progress 1/1", "error 0"}));
}

} // namespace
