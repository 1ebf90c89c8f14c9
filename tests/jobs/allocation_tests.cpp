// Runs whose buffers cannot be had end with a line and error(0), not a crash.
// Checked in a child process whose address space is capped.

#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/read_thread.h"
#include "jobs/sram_thread.h"
#include "tests/jobs/fake_entry.h"
#include "tests/jobs/recorder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

constexpr int kHuge = 1 << 30;

long vm_size_kib()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        long value = 0;
        if (key == "VmSize:" && in >> value)
            return value;
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

bool ends_with(const QStringList &lines, const QString &line, const char *what)
{
    const QStringList want{line, "progress 1/1", "error 0"};
    if (lines.size() >= 3 && lines.mid(lines.size() - 3) == want)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(lines.join(" | ")));
    return false;
}

bool same(const QStringList &lines, const QStringList &want, const char *what)
{
    if (lines == want)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(lines.join(" | ")));
    return false;
}

void run_capped()
{
    Recorder rec;
    Recorder::ensure_app();
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            std::exit(2);
        f.write("abcd");
    }
    DumpThread dump;
    ReadThread read;
    FlashThread flash;
    SRAMThread sram;

    const long cap_kib = vm_size_kib() + 256 * 1024;
    const rlimit cap{rlim_t(cap_kib) * 1024, rlim_t(cap_kib) * 1024};
    if (cap_kib <= 256 * 1024 || setrlimit(RLIMIT_AS, &cap) != 0)
        std::exit(3);

    bool ok = true;
    reset_fake(4);
    dump.file_name = read.file_name = path;
    dump.size = read.size = kHuge;
    dump.init = read.init = fake_init;
    dump.read = read.read = fake_read;
    // The dump names its file before it asks for memory, the save read after.
    ok &= same(
        rec.run(dump),
        {"ok Start dump rom to file:" + path, "err client init error.", "progress 1/1", "error 0"},
        "dump");
    ok &= same(rec.run(read), {"err client init error.", "progress 1/1", "error 0"}, "save read");

    // The image buffer is what a run can write, at most 16 MiB, in whole chunks.
    reset_fake(kHuge);
    g_fake.flash_size = kHuge;
    flash.file_name = path;
    flash.verify = 1;
    flash.init = fake_init;
    flash.read = fake_read;
    flash.op = fake_flash_op;
    ok &= ends_with(rec.run(flash), "err System error.", "flash image");

    // A flash of 256 MiB (the largest a CFI answer gives) holding a small file: the image
    // buffer is what the bus reaches, 16 MiB, far below the cap; one of the flash's size
    // would not fit under it.
    reset_fake(0x10000);
    g_fake.flash_size = 1 << 28;
    flash.verify = 0;
    const QStringList large = rec.run(flash);
    ok &= same(large.mid(large.size() - 2), {"progress 1/1", "error 1"}, "image of a large flash");

    reset_fake(4);
    sram.file_name = path;
    sram.size = kHuge;
    sram.verify = 1;
    sram.init = fake_init;
    sram.read = fake_read;
    sram.write = fake_write;
    ok &= ends_with(rec.run(sram), "err System error.", "save buffer");

    reset_fake(kHuge); // the verify buffer is one chunk
    sram.size = 4;
    const QStringList lines = rec.run(sram);
    ok &= ends_with(lines, "err System error.", "verify buffer");
    ok &= lines.contains("msg Write finished.");

    std::fprintf(stderr, ok ? "all failed cleanly\n" : "unexpected run\n");
    std::exit(ok ? 0 : 1);
}

TEST(JobAllocation, ShortMemoryFailsEachRunWithALine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_capped(), ::testing::ExitedWithCode(0), "all failed cleanly");
}

} // namespace
