/*
 * Tests the CRC-32 routines against zlib and fixed values, then the wait functions from
 * platform/delay. The CRC test runs every path the processor can run (table and carry-less
 * multiply) over the same inputs, then checks that crc32_calc agrees and that crc32_update can be
 * chained. The delay tests check that delay_ms really waits without using the processor, and that
 * both waits can be swapped for a recorder and put back through the previous function that each
 * setter returns.
 */
#include "jobs/crc32.h"
#include "platform/delay.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace
{

uint32_t zlib_crc(const std::vector<uint8_t> &v)
{
    // zlib's crc32 started from 0 gives the plain CRC of the bytes, so an empty vector gives 0.
    return static_cast<uint32_t>(crc32(0L, v.data(), static_cast<uInt>(v.size())));
}

// Every way of computing that this processor runs, each against zlib.
TEST(Crc32, MatchesZlibAndKnownValuesOnEveryPath)
{
    // A fixed seed gives the same megabyte of input on every run.
    std::mt19937 gen(7);
    std::vector<uint8_t> random(1 << 20);
    for (auto &b : random)
        b = static_cast<uint8_t>(gen());
    const std::string check = "123456789";
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"one byte", {0x00}},
        {"check string", std::vector<uint8_t>(check.begin(), check.end())},
        {"erased KiB", std::vector<uint8_t>(1024, 0xFF)},
        {"odd length", std::vector<uint8_t>(random.begin(), random.begin() + 777)},
        {"1 MiB random", random},
    };
    const struct {
        const char *name;
        Crc32Path path;
    } paths[] = {{"table", Crc32Path::Table}, {"carry-less multiply", Crc32Path::Clmul}};
    int ran = 0;
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        // A path this processor cannot run is reported and skipped rather than failed; the check
        // after the loop still needs at least one path to have run.
        if (!crc32_path_available(path.path)) {
            std::printf("[ SKIPPED  ] the %s path: this processor cannot run it\n", path.name);
            continue;
        }
        ++ran;
        auto crc = [&path](const void *p, uint32_t n) { return crc32_calc_with(path.path, p, n); };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(crc(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
                      zlib_crc(c.bytes));
        }
        // 0xCBF43926 is the standard CRC-32 check value for "123456789".
        EXPECT_EQ(crc(check.data(), 9), 0xCBF43926u);
        EXPECT_EQ(crc(cases[2].bytes.data(), 1024), 0xB83AFFF4u);
        // A zero length must give 0 whatever the pointer, null included.
        EXPECT_EQ(crc(random.data(), 0), 0u);
        EXPECT_EQ(crc(nullptr, 0), 0u);
        // Every split between the wide steps (8 bytes, 16-byte lanes, 64-byte
        // folds) and the byte tail, from an unaligned start.
        for (uint32_t n = 1; n <= 300; ++n) {
            // Starting 3 bytes in keeps the data unaligned, and lengths 1 to 300 cover every
            // remainder after the wide steps.
            std::vector<uint8_t> slice(random.begin() + 3, random.begin() + 3 + n);
            EXPECT_EQ(crc(random.data() + 3, n), zlib_crc(slice)) << "length " << n;
        }
    }
    EXPECT_GE(ran, 1);
    // crc32_calc itself takes one of them.
    const uint32_t whole =
        zlib_crc(std::vector<uint8_t>(random.begin() + 5, random.begin() + 100005));
    EXPECT_EQ(crc32_calc(random.data() + 5, 100000), whole);
    // Carried on piece by piece, at splits inside and between the wide steps.
    for (uint32_t first : {0u, 1u, 63u, 64u, 65536u, 99999u, 100000u}) {
        // Split 0 makes the head an empty update and split 100000 makes the tail empty; both must
        // still give the whole CRC.
        const uint32_t head = crc32_update(0, random.data() + 5, first);
        EXPECT_EQ(crc32_update(head, random.data() + 5 + first, 100000 - first), whole)
            << "split at " << first;
    }
}

// Counts only this thread's processor time, so a sleeping wait adds almost nothing; for example, 1
// s plus 500000000 ns gives 1500.0 ms.
double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(Delay, WaitsAtLeastTheTimeWithoutSpinning)
{
    // The test then expects a real 60 ms wait, so an empty function leaves delay_ms its own
    // waiting.
    set_delay_function({});
    QElapsedTimer timer;
    const double cpu_before = thread_cpu_ms();
    timer.start();
    delay_ms(60);
    const qint64 waited = timer.elapsed();
    const double cpu = thread_cpu_ms() - cpu_before;
    EXPECT_GE(waited, 60);
    // Under 30 ms of processor time across at least 60 ms of waiting shows the wait slept rather
    // than spun.
    EXPECT_LT(cpu, 30.0) << "the wait kept a processor busy";

    timer.restart();
    delay_ms(0);
    delay_ms(-5);
    // Zero and negative times must return at once.
    EXPECT_LT(timer.elapsed(), 20);
}

TEST(Delay, BothWaitsCanBeReplacedAndRestored)
{
    set_delay_function({});
    set_sleep_function({});
    std::vector<int> seen;
    // Each setter returns the function it replaces, which is kept so that it can be put back
    // later.
    WaitFunction old_delay = set_delay_function([&](int ms) { seen.push_back(ms); });
    WaitFunction old_sleep = set_sleep_function([&](int ms) { seen.push_back(-ms); });
    QElapsedTimer timer;
    timer.start();
    delay_ms(100000);
    sleep_ms(100000);
    // The recorders ran instead of waiting, so 100 s each passes in well under a second.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(seen, (std::vector<int>{100000, -100000}));

    set_delay_function(old_delay);
    set_sleep_function(old_sleep);
    timer.restart();
    delay_ms(20);
    sleep_ms(20);
    EXPECT_GE(timer.elapsed(), 40);
    // After the restore, the recorders get no more calls.
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
