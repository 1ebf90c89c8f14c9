// Save-writing run over a fake save memory.

#include "jobs/sram_thread.h"
#include "tests/jobs/fake_entry.h"
#include "tests/jobs/odd_sources.h"
#include "tests/jobs/recorder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Each test starts from 32 KiB of zeroed fake memory, 2048-byte chunks, verify on and all three
// entry functions set. Tests that run several cases call SetUp again to get the same state.
class SramJob : public ::testing::Test
{
  public:
    void SetUp() override
    {
        reset_fake(2048);
        // Zeroed memory makes the written pattern, which never has two zero bytes in a row, show
        // wherever a write landed.
        g_fake.memory.assign(32768, 0x00);
        ASSERT_TRUE(dir.isValid());
        t.file_name = dir.filePath("game.sav");
        t.size = 32768;
        t.verify = 1;
        t.init = fake_init;
        t.read = fake_read;
        t.write = fake_write;
    }

    // Byte i is i*13+1 cut to 8 bits (1, 14, 27, …), so a chunk written to the wrong offset shows
    // up. EXPECT is used instead of ASSERT because gtest's ASSERT needs a void function.
    std::vector<uint8_t> write_save(int size)
    {
        std::vector<uint8_t> save(static_cast<size_t>(size));
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 13 + 1);
        QFile f(t.file_name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(save.data()), size);
        return save;
    }

    // Builds "progress 0/1" and then each chunk end capped at the size. For size 5000 and chunk
    // 2048, ends 2048, 4096 and 6144 give 2048/5000, 4096/5000 and 5000/5000, and the loop stops
    // before 8192.
    static QStringList loop_progress(int size, int chunk)
    {
        QStringList out{"progress 0/1"};
        for (int end = chunk; end < size + chunk; end += chunk)
            out << QString("progress %1/%2").arg(std::min(end, size)).arg(size);
        return out;
    }

    QTemporaryDir dir;
    SRAMThread t;
    Recorder rec;
};

// The write loop and the verify loop emit the same progress sequence: 16 chunks each, the last
// written at 30720.
TEST_F(SramJob, WritesEveryChunkThenVerifies)
{
    const auto save = write_save(32768);
    const QStringList expected =
        QStringList{"ok Start write save to cartridge from file:" + t.file_name,
                    "msg Read save file...", "msg Read save success...",
                    "msg Write save data to cartridge..."}
        << loop_progress(32768, 2048) << "msg Write finished."
        << "ok Check writen...." << loop_progress(32768, 2048) << "msg Check success."
        << "progress 1/1"
        << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(g_fake.calls.filter("write").size(), 16);
    EXPECT_EQ(g_fake.calls.filter("read").size(), 16);
    EXPECT_EQ(g_fake.calls.filter("write").last(), "write 30720 2048");
    EXPECT_TRUE(g_fake.memory == save);
}

// A single 128-byte chunk, and with verify off there is no read and no check text.
TEST_F(SramJob, EepromChunkAndNoVerify)
{
    reset_fake(128);
    t.size = 128;
    t.verify = 0;
    write_save(128);
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.mid(lines.size() - 6),
              (QStringList{"msg Write save data to cartridge...", "progress 0/1",
                           "progress 128/128", "msg Write finished.", "progress 1/1", "error 1"}));
    EXPECT_EQ(g_fake.calls, (QStringList{"init", "write 0 128"}));
}

// A 40000-byte file into a 32768-byte save: only its first 32768 bytes reach the memory.
TEST_F(SramJob, LongerFileUsesItsFirstBytes)
{
    const auto save = write_save(40000);
    EXPECT_EQ(rec.run(t).last(), "error 1");
    EXPECT_TRUE(std::equal(g_fake.memory.begin(), g_fake.memory.end(), save.begin()));
}

TEST_F(SramJob, FailuresEndTheRunWithTheirLine)
{
    struct Case {
        const char *name;
        std::function<void(SramJob &)> setup;
        QString line;
        // It is set only for rows whose failure comes after at least one write.
        bool writes; // whether any write reached the cartridge
    };
    const std::vector<Case> cases = {
        {"no write function", [](SramJob &f) { f.t.write = nullptr; }, "err Not support now.",
         false},
        {"verify without read", [](SramJob &f) { f.t.read = nullptr; }, "err Not support now.",
         false},
        {"size 0", [](SramJob &f) { f.t.size = 0; }, "err Error save size.", false},
        {"size -1", [](SramJob &f) { f.t.size = -1; }, "err Error save size.", false},
        {"init fails", [](SramJob &f) { f.t.init = fake_init_zero; }, "err Device init error.",
         false},
        {"file one byte short", [](SramJob &f) { f.write_save(32767); },
         "err Read save file failure...", false},
        {"missing file", [](SramJob &f) { f.t.file_name = f.dir.filePath("none.sav"); },
         "err Read save file failure...", false},
        {"write error", [](SramJob &) { g_fake.write_fail_at = 4096; }, "err Write error : 4096",
         true},
        {"verify read error", [](SramJob &) { g_fake.read_fail_at = 2048; },
         "err Read error : 2048", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // TEST_F's own SetUp ran only once, so each row resets the fake and the thread members
        // here.
        SetUp();
        write_save(32768);
        // The row setup runs after the full file is written, so "file one byte short" replaces it
        // with 32767 bytes.
        c.setup(*this);
        const QStringList lines = rec.run(t);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{c.line, "progress 1/1", "error 0"}));
        EXPECT_EQ(!g_fake.calls.filter("write").isEmpty(), c.writes);
        if (c.name == std::string("write error")) {
            // The writes at 0 and 2048 succeed and the one at 4096 fails, which is three writes.
            // The run ends before any verify read.
            EXPECT_EQ(g_fake.calls.filter("write").size(), 3);
            EXPECT_TRUE(g_fake.calls.filter("read").isEmpty());
        }
        // An invalid size is refused before init, so the fake logs nothing at all.
        if (c.name == std::string("size 0") || c.name == std::string("size -1")) {
            EXPECT_TRUE(g_fake.calls.isEmpty());
        }
    }
}

// A source that is not a regular file is refused at once, before anything is written: a
// pipe would hold the run (and the window) until something writes to it, and a device
// would be read as a save. A link to a regular file is read as the file.
TEST_F(SramJob, SourceThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto save = write_save(32768);
    expect_only_regular_sources(t.file_name, save, "err Read save file failure...", {"write"},
                                [this](const QString &path) {
                                    SetUp();
                                    t.file_name = path;
                                    return rec.run(t);
                                });
}

TEST_F(SramJob, EveryDifferingChunkIsReported)
{
    write_save(32768);
    // The two corrupted chunks are each reported, and verify goes on to 32768 before the summary
    // "Check failure."
    g_fake.corrupt_offsets = {0, 2048};
    const QStringList lines = rec.run(t);
    const QStringList tail = lines.mid(lines.size() - 4);
    EXPECT_EQ(tail, (QStringList{"progress 32768/32768", "err Check failure.", "progress 1/1",
                                 "error 0"}));
    EXPECT_EQ(lines.filter("Check error").size(), 2);
    // Each line follows the progress of its own chunk.
    EXPECT_EQ(lines.lastIndexOf("progress 2048/32768") + 1, lines.indexOf("err Check error : 0"));
    EXPECT_EQ(lines.lastIndexOf("progress 4096/32768") + 1,
              lines.indexOf("err Check error : 2048"));
}

// Cancel in the write loop stops before the write result is looked at; in the
// verify loop after the chunk's compare.
TEST_F(SramJob, CancelInEitherLoop)
{
    write_save(32768);
    g_fake.cancel_at_call = 2;
    // The write at 2048 would fail, but the cancel comes first, so no "Write error" line appears
    // and the run stops after that chunk's progress.
    g_fake.write_fail_at = 2048;
    cancel_through(t);
    QStringList lines = rec.run(t);
    EXPECT_EQ(
        lines.mid(lines.size() - 4),
        (QStringList{"progress 2048/32768", "progress 4096/32768", "progress 1/1", "error 0"}));

    SetUp();
    write_save(32768);
    g_fake.cancel_at_call = 16 + 3;
    // Here the cancel falls in the verify loop. The chunk at 4096 is still compared and reported,
    // but no "Check failure" follows.
    g_fake.corrupt_at = 4096;
    cancel_through(t);
    lines = rec.run(t);
    EXPECT_EQ(
        lines.mid(lines.size() - 4),
        (QStringList{"progress 6144/32768", "err Check error : 4096", "progress 1/1", "error 0"}));
    EXPECT_FALSE(lines.join("|").contains("Check failure"));
}

// A save size that is not whole chunks never writes past the save size.
TEST_F(SramJob, PartialLastChunkEndsAtTheSaveSize)
{
    // 5000 bytes: writes of 2048, 2048 and 904 (5000 − 4096).
    t.size = 5000;
    // With the memory cleared, the test expects its size to end at 5000, which shows how far the
    // writes reached.
    g_fake.memory.clear();
    write_save(5000);
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_fake.calls.filter("write"),
              (QStringList{"write 0 2048", "write 2048 2048", "write 4096 904"}));
    EXPECT_EQ(g_fake.memory.size(), 5000u);
    EXPECT_TRUE(lines.contains("progress 5000/5000"));
    EXPECT_FALSE(lines.contains("progress 6144/5000"));
}

} // namespace
