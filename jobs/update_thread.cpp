/*
 * Updates the reader's firmware through op, whose third argument picks the kind of step. When
 * g_boot_mode is 0, it first waits ten seconds and checks that boot mode was entered. It then
 * erases every 1 KiB page of the size that init reports, writes each page, and finally restarts
 * the reader. The loops keep that order: no page is written until all are erased, and the restart
 * comes only after the last write.
 */
#include "jobs/update_thread.h"

#include "device/device_state.h"
#include "platform/delay.h"

namespace
{

constexpr int kPage = 1024;

// update_op kinds
constexpr int kCheckBoot = 0;
constexpr int kErase = 1;
constexpr int kRestart = 2;
constexpr int kWrite = 0x400;

} // namespace

// Not cancellable: stopping half way would leave the reader without firmware.
void UpdateThread::run()
{
    cancel_flag = 0;
    auto close = [this](int result) { job::close_run(*this, result); };
    auto fail = [this](const QString &line) {
        emit err(line);
        job::fail_run(*this, tr("Please try again."));
    };

    if (!init || !op) {
        emit err(tr("Not support now."));
        return close(0);
    }

    // A size of 0 or below counts as nothing to update and closes with success.
    const int size = init();
    if (size <= 0) {
        emit msg(tr("No firmware to update or not need update."));
        return close(1);
    }
    // The progress total is in whole pages, yet a size that is not a multiple of 1024 still has
    // its last partial page erased and written. For example, 2500 bytes gives 2 blocks but offsets
    // 0, 1024 and 2048.
    const int blocks = size / kPage;

    emit ok(tr("Start update firmware."));
    if (g_boot_mode == 0) {
        emit set_progress(0, 1);
        emit msg(tr("Reboot device to bootloader mode..."));
        for (int k = 0; k < 10; ++k) {
            delay_ms(1000);
            emit set_progress(2 * k + 1, 20);
        }
        emit set_progress(1, 1);
        if (op(0, 0, kCheckBoot) == 0)
            return fail(tr("Failed to enter boot mode."));
        emit msg(tr("Successfully entered boot mode."));
    }

    // Every page is erased before the first one is written.
    emit ok(tr("Erasing..."));
    emit set_progress(0, 1);
    for (int64_t offset = 0; offset < size; offset += kPage) {
        if (op(static_cast<int>(offset), 0, kErase) == 0)
            return fail(tr("Erase failed."));
        emit msg(tr("Erase ") + QString::number(offset / kPage));
        emit set_progress(static_cast<int>(offset / kPage), blocks);
    }
    emit set_progress(1, 1);
    emit msg(tr("Successfully erased."));

    emit ok(tr("Updating..."));
    emit set_progress(0, 1);
    for (int64_t offset = 0; offset < size; offset += kPage) {
        if (op(static_cast<int>(offset), 0, kWrite) == 0)
            return fail(tr("Update failed."));
        emit msg(tr("Update ") + QString::number(offset / kPage));
        emit set_progress(static_cast<int>(offset / kPage), blocks);
    }
    emit set_progress(1, 1);
    emit msg(tr("Successfully updated."));
    op(0, 0, kRestart);
    close(1);
}
