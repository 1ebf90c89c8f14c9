// Firmware-update run over a fake update operation.

#include "device/device_state.h"
#include "jobs/update_thread.h"
#include "platform/delay.h"
#include "tests/jobs/fake_entry.h"
#include "tests/jobs/recorder.h"

#include <gtest/gtest.h>

namespace
{

// Scripted fake update operation: the size init reports, the boot-check result (kind 0), the page
// offsets whose erase or write fails, and a log of every call in order.
struct FakeUpdate {
    int size = 3000;
    int boot_ok = 1;
    int erase_fail_at = -1;
    int write_fail_at = -1;
    QStringList calls;
};
// Global because update_init and update_op are plain function pointers with no context; SetUp
// resets it before each test.
FakeUpdate g_update;

int update_init()
{
    g_update.calls << "init";
    return g_update.size;
}

// kind 0 checks the boot loader, 1 erases the page at offset, 2 comes last with its result
// ignored, and any other kind writes; the runs here write with 1024. Returning 0 for the matching
// offset makes that step fail.
int update_op(int offset, int second, int kind)
{
    g_update.calls << QString("op %1 %2 %3").arg(offset).arg(second).arg(kind);
    switch (kind) {
    case 0:
        return g_update.boot_ok;
    case 1:
        return offset == g_update.erase_fail_at ? 0 : 1;
    case 2:
        return 0; // not looked at
    default:
        return offset == g_update.write_fail_at ? 0 : 1;
    }
}

class UpdateJob : public ::testing::Test
{
  protected:
    // g_boot_mode = 1 starts each run already in the boot loader, skipping the reboot wait; tests
    // that need the wait set it to 0.
    void SetUp() override
    {
        reset_fake();
        g_update = FakeUpdate{};
        g_boot_mode = 1;
        t.init = update_init;
        t.op = update_op;
    }
    // g_boot_mode is global, so it is reset to 0 to keep the state from leaking into other suites.
    void TearDown() override { g_boot_mode = 0; }

    UpdateThread t;
    Recorder rec;
};

TEST_F(UpdateJob, NothingToUpdateIsASuccess)
{
    g_update.size = 0;
    EXPECT_EQ(rec.run(t), (QStringList{"msg No firmware to update or not need update.",
                                       "progress 1/1", "error 1"}));
    EXPECT_EQ(g_update.calls, QStringList{"init"});
}

TEST_F(UpdateJob, MissingOperationIsNotSupported)
{
    t.op = nullptr;
    EXPECT_EQ(rec.run(t), (QStringList{"err Not support now.", "progress 1/1", "error 0"}));
    EXPECT_TRUE(g_update.calls.isEmpty());
}

TEST_F(UpdateJob, InBootLoaderErasesAllThenWritesAllThenRestarts)
{
    const QStringList expected = three_page_update_lines();
    EXPECT_EQ(rec.run(t), expected);
    // Size 3000 in 1024-byte pages gives three pages, 0, 1024 and 2048: all three are erased, then
    // all three written, then the kind-2 call ends the run.
    EXPECT_EQ(g_update.calls,
              (QStringList{"init", "op 0 0 1", "op 1024 0 1", "op 2048 0 1", "op 0 0 1024",
                           "op 1024 0 1024", "op 2048 0 1024", "op 0 0 2"}));
    EXPECT_EQ(g_fake.delays, 0);
}

TEST_F(UpdateJob, NormalFirmwareWaitsTenSecondsThenChecksTheBootLoader)
{
    g_boot_mode = 0;
    const QStringList lines = rec.run(t);
    QStringList expected{"ok Start update firmware.", "progress 0/1",
                         "msg Reboot device to bootloader mode..."};
    // The reboot wait shows odd steps of 20, one per delay: k = 0 gives 1/20 and k = 9 gives
    // 19/20, matching the ten delays counted below.
    for (int k = 0; k < 10; ++k)
        expected << QString("progress %1/20").arg(2 * k + 1);
    expected << "progress 1/1"
             << "msg Successfully entered boot mode."
             << "ok Erasing...";
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_fake.delays, 10);
    // The first operation after init is the boot-loader check, kind 0.
    EXPECT_EQ(g_update.calls.mid(0, 2), (QStringList{"init", "op 0 0 0"}));
}

TEST_F(UpdateJob, FailedStepsEndWithTwoRedLines)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
        QStringList tail;
        QString last_call;
    };
    const std::vector<Case> cases = {
        {"boot loader not confirmed",
         [] {
             g_boot_mode = 0;
             g_update.boot_ok = 0;
         },
         {"progress 1/1", "err Failed to enter boot mode."},
         "op 0 0 0"},
        {"page 2 not blank",
         [] {
             // 8192 bytes is eight 1024-byte pages, and erase fails at 2048, the third page;
             // last_call pins the failing call.
             g_update.size = 8192;
             g_update.erase_fail_at = 2048;
         },
         {"msg Erase 1", "progress 1/8", "err Erase failed."},
         "op 2048 0 1"},
        {"CRC mismatch at 5120",
         [] {
             g_update.size = 8192;
             // 5120 is the sixth 1024-byte page; the tail holds the lines emitted just before that
             // write fails.
             g_update.write_fail_at = 5120;
         },
         {"msg Update 4", "progress 4/8", "err Update failed."},
         "op 5120 0 1024"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again by hand so each case starts with a fresh fake and boot mode 1,
        // since the fixture runs it only once per test.
        SetUp();
        c.setup();
        const QStringList lines = rec.run(t);
        const QStringList want = QStringList(c.tail) << "err Please try again."
                                                     << "progress 1/1"
                                                     << "error 0";
        // Only the trailing lines are compared, since what comes earlier differs from case to
        // case.
        EXPECT_EQ(lines.mid(lines.size() - want.size()), want);
        EXPECT_EQ(g_update.calls.last(), c.last_call);
    }
}

TEST_F(UpdateJob, CancelHasNoEffect)
{
    g_boot_mode = 0;
    // Each delay of the reboot wait calls canceled(), yet the run still reaches the kind-2 call
    // and succeeds.
    set_delay_function([this](int) { t.canceled(); });
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_update.calls.last(), "op 0 0 2");
}

} // namespace
