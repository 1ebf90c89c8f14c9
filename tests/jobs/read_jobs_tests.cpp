// ROM dump and save read runs over a fake dumper entry.

#include "jobs/crc32.h"
#include "jobs/dump_thread.h"
#include "jobs/read_thread.h"
#include "tests/jobs/fake_entry.h"
#include "tests/jobs/recorder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

namespace
{

class ReadJobs : public ::testing::Test
{
  protected:
    // Each test starts with 16 bytes of fake memory; the expected calls below show reads of 4
    // bytes after reset_fake(4).
    void SetUp() override
    {
        reset_fake(4);
        g_fake.memory.resize(16);
        // The bytes run 0x10, 0x11, … 0x1F, so a chunk read from or saved to the wrong offset
        // changes both the file and the CRC line.
        std::iota(g_fake.memory.begin(), g_fake.memory.end(), uint8_t{0x10});
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("out.ws");
    }

    QByteArray file_bytes() const
    {
        QFile f(target);
        // A file that cannot be opened reads back as an empty array, so a missing file fails the
        // comparison instead of the helper.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes a marker file so a test can check that a refused, failed or cancelled run leaves the
    // earlier file at the target untouched.
    void put_old_file()
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }

    // A template because DumpThread, ReadThread and the other thread types used here each take
    // file_name, size, init and read the same way; it points them at the fake entry.
    template <class T> void fill(T &t, int size)
    {
        t.file_name = target;
        t.size = size;
        t.init = fake_init;
        t.read = fake_read;
    }

    // The expected success line holds the CRC32 of the first n bytes in uppercase hex with no zero
    // padding, since QString::number adds none.
    static QString crc_line(const std::vector<uint8_t> &bytes, int n)
    {
        const uint32_t crc = crc32_calc(bytes.data(), static_cast<uint32_t>(n));
        return QString("msg Save file %1 Bytes(CRC32:0x%2)")
            .arg(n)
            .arg(QString::number(crc, 16).toUpper());
    }

    QTemporaryDir dir;
    QString target;
    Recorder rec;
};

// 16 bytes in 4-byte chunks: reads at 0, 4, 8 and 12, a "progress 0/1" start and then each chunk's
// end offset over 16. Success ends with "progress 1/1" and "error 1".
TEST_F(ReadJobs, DumpReadsEveryChunkAndSavesTheImageWithItsCrc)
{
    DumpThread t;
    fill(t, 16);
    const QStringList expected = QStringList{"ok Start dump rom to file:" + target}
                                 << progress_lines({{0, 1}, {4, 16}, {8, 16}, {12, 16}, {16, 16}})
                                 << "msg Dump finished." << crc_line(g_fake.memory, 16)
                                 << "progress 1/1"
                                 << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    // A single init comes before the reads, and the reads go in ascending order with the whole
    // chunk length.
    EXPECT_EQ(g_fake.calls, (QStringList{"init", "read 0 4", "read 4 4", "read 8 4", "read 12 4"}));
    EXPECT_EQ(file_bytes(), QByteArray(reinterpret_cast<const char *>(g_fake.memory.data()), 16));
}

// The whole log of a 1 Mbit dump in 64 KiB chunks, every line written out.
TEST_F(ReadJobs, OneMbitDumpLogsLiteralLines)
{
    // 128 KiB in 64 KiB chunks gives two reads, with progress at 65536 and at 131072.
    reset_fake(65536);
    g_fake.memory.assign(131072, 0x0D);
    DumpThread t;
    fill(t, 131072);
    const QStringList expected{"ok Start dump rom to file:" + target,
                               "progress 0/1",
                               "progress 65536/131072",
                               "progress 131072/131072",
                               "msg Dump finished.",
                               "msg Save file 131072 Bytes(CRC32:0x138BA92)",
                               "progress 1/1",
                               "error 1"};
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(g_fake.calls, (QStringList{"init", "read 0 65536", "read 65536 65536"}));
}

// Only the start and finish texts differ from the dump. 8 bytes give two 4-byte chunks.
TEST_F(ReadJobs, SaveReadUsesItsOwnTexts)
{
    ReadThread t;
    fill(t, 8);
    const QStringList expected = QStringList{"ok Start read save to file:" + target}
                                 << progress_lines({{0, 1}, {4, 8}, {8, 8}}) << "msg Read finished."
                                 << crc_line(g_fake.memory, 8) << "progress 1/1"
                                 << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(file_bytes().size(), 8);
}

// Runs that must stop before the reader is touched, for both threads.
TEST_F(ReadJobs, RefusedRunsTouchNothing)
{
    // dump picks the thread that runs. no_init and no_read clear the entry pointers on both
    // threads.
    struct Case {
        const char *name;
        bool dump;
        bool no_init, no_read;
        int size;
        QString line;
    };
    const Case cases[] = {
        {"dump without init", true, true, false, 16, "err Not support now."},
        {"dump without read", true, false, true, 16, "err Not support now."},
        {"dump size 0", true, false, false, 0, "err Error rom size."},
        {"dump size -1", true, false, false, -1, "err Error rom size."},
        {"save read without read", false, false, true, 8, "err Not support now."},
        {"save read size 0", false, false, false, 0, "err Error save size."},
        {"save read size -1", false, false, false, -1, "err Error save size."},
    };
    // The fake and the old file are reset for each row, so one row's calls or output cannot leak
    // into the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_fake(4);
        put_old_file();
        DumpThread d;
        ReadThread r;
        fill(d, c.size);
        fill(r, c.size);
        if (c.no_init)
            d.init = r.init = nullptr;
        if (c.no_read)
            d.read = r.read = nullptr;
        const QStringList lines = c.dump ? rec.run(d) : rec.run(r);
        // A refused run emits its err line, then "progress 1/1" and "error 0". Zero marks failure,
        // where success ends with "error 1".
        EXPECT_EQ(lines, (QStringList{c.line, "progress 1/1", "error 0"}));
        // An empty call log shows the check came before init, not only before the reads.
        EXPECT_TRUE(g_fake.calls.isEmpty());
        EXPECT_EQ(file_bytes(), QByteArray("old contents"));
    }
}

// An init that returns zero ends the run after the single init call.
TEST_F(ReadJobs, InitFailureStopsBeforeAnyRead)
{
    DumpThread t;
    fill(t, 16);
    t.init = fake_init_zero;
    EXPECT_EQ(rec.run(t), (QStringList{"err Device init error.", "progress 1/1", "error 0"}));
    EXPECT_EQ(g_fake.calls, QStringList{"init"});
    // No old file is put here, so its absence shows the run created none.
    EXPECT_FALSE(QFile::exists(target));
}

// A size that is not whole chunks: whole-chunk reads into a big enough
// buffer, the file and CRC cover the size, progress stops at the size.
TEST_F(ReadJobs, PartialLastChunkStaysInsideTheSize)
{
    // 10 bytes in 4-byte chunks: progress reaches 4, 8 and then 10, not 12. Only 10 bytes are
    // saved and put into the CRC.
    DumpThread t;
    fill(t, 10);
    const QStringList expected = QStringList{"ok Start dump rom to file:" + target}
                                 << progress_lines({{0, 1}, {4, 10}, {8, 10}, {10, 10}})
                                 << "msg Dump finished." << crc_line(g_fake.memory, 10)
                                 << "progress 1/1"
                                 << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(file_bytes(), QByteArray(reinterpret_cast<const char *>(g_fake.memory.data()), 10));
}

// read_fail_at = 8 fails the chunk at offset 8. Its progress, 12/16, is still emitted before the
// failure line, which names offset 8.
TEST_F(ReadJobs, FailedReadFailsTheRunAndLeavesTheOldFile)
{
    for (bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump" : "save read");
        reset_fake(4);
        g_fake.memory.assign(16, 0x5A);
        g_fake.read_fail_at = 8;
        put_old_file();
        DumpThread d;
        ReadThread r;
        fill(d, 16);
        fill(r, 16);
        const QStringList lines = dump ? rec.run(d) : rec.run(r);
        // Only the last five lines are compared, because the start and early progress lines are
        // checked by the other tests.
        const QStringList tail = lines.mid(lines.size() - 5);
        EXPECT_EQ(tail, (QStringList{"progress 8/16", "progress 12/16", "err Read error : 8",
                                     "progress 1/1", "error 0"}));
        EXPECT_EQ(file_bytes(), QByteArray("old contents"));
    }
}

TEST_F(ReadJobs, CancelStopsAfterTheChunkWithoutLineOrFile)
{
    for (bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump" : "save read");
        reset_fake(4);
        g_fake.memory.assign(16, 0x5A);
        put_old_file();
        DumpThread d;
        ReadThread r;
        fill(d, 16);
        fill(r, 16);
        // The fake asks for a cancel during the run. The chunk under way finishes and reports
        // progress, then the run stops with no err line, no save and "error 0".
        g_fake.cancel_at_call = 2;
        if (dump)
            cancel_through(d);
        else
            cancel_through(r);
        const QStringList lines = dump ? rec.run(d) : rec.run(r);
        // mid(1) skips the start line, whose text differs between the two threads.
        EXPECT_EQ(lines.mid(1), (QStringList{"progress 0/1", "progress 4/16", "progress 8/16",
                                             "progress 1/1", "error 0"}));
        EXPECT_EQ(g_fake.calls.size(), 3); // init and two reads
        EXPECT_EQ(file_bytes(), QByteArray("old contents"));
    }
}

TEST_F(ReadJobs, UnwritableTargetIsAFailure)
{
    DumpThread t;
    fill(t, 16);
    // A file in a folder that does not exist cannot be opened. The run fails after reading, and no
    // "Save file" line is emitted.
    t.file_name = dir.filePath("missing-folder/out.ws");
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"err Can not write file :" + t.file_name, "progress 1/1", "error 0"}));
    EXPECT_FALSE(lines.join("\n").contains("Save file"));
}

// A cancel press while idle is forgotten; a second start uses the new members.
TEST_F(ReadJobs, RestartClearsTheFlagAndUsesNewMembers)
{
    DumpThread t;
    fill(t, 16);
    // A cancel while no run is going must not carry over: the following run still ends with "error
    // 1".
    t.canceled();
    EXPECT_EQ(rec.run(t).last(), "error 1");

    // The second run reads 8 bytes in one 8-byte chunk into a new file, which shows the thread
    // takes its members again at each start.
    reset_fake(8);
    g_fake.memory.assign(8, 0x42);
    fill(t, 8);
    t.file_name = dir.filePath("second.ws");
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.first(), "ok Start dump rom to file:" + t.file_name);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_fake.calls, (QStringList{"init", "read 0 8"}));
    QFile f(t.file_name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(8, 0x42));
}

} // namespace
