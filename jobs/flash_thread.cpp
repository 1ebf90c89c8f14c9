#include "jobs/flash_thread.h"

#include "device/drive_channel.h"
#include "jobs/job_support.h"
#include "jobs/verify_pass.h"
#include "platform/delay.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace
{

constexpr int kProbeSize = 1024;

} // namespace

void FlashThread::run()
{
    cancel_flag = 0;
    auto fail = [this](const QString &line) { job::fail_run(*this, line); };

    // read is needed by the erase wait and the verify pass; check it before
    // anything is erased.
    if (!init || !op || !read)
        return fail(tr("Not support now."));

    const int chunk = init();
    if (chunk <= 0)
        return fail(tr("Device init error."));

    emit ok(tr("Check flash cartridge..."));
    const int flash_size = op(0, nullptr, 0);
    if (flash_size <= 0)
        return fail(tr("Check flash cartridge error."));
    emit msg(tr("Find %1 bytes flash cartridge.").arg(flash_size));

    // What the run can write: the flash, up to where the cartridge bus ends.
    const int writable = static_cast<int>(flash_writable_bytes(static_cast<uint32_t>(flash_size)));

    // Erased-flash bytes beyond the file, so a short last chunk programs 0xFF;
    // whole chunks, so the last request stays inside the buffer.
    const size_t image_size = job::whole_chunks(writable, chunk);
    job::ReadBuffer image;
    if (!image.allocate(image_size))
        return fail(tr("System error."));
    std::fill(image.data(), image.data() + image_size, 0xFF);

    emit ok(tr("Start flash rom to cartridge from file:") + file_name);
    emit msg(tr("Read rom file..."));
    int count = read_local_file(file_name, image.data(), static_cast<uint32_t>(writable), 0);
    if (count > writable)
        count = writable;
    if (count <= 0)
        return fail(tr("Read rom file failure..."));
    emit msg(tr("Read rom (%1 Bytes)success.").arg(count));
    // Cut on purpose (an oversized dump holds mirrors of its ROM), but said aloud: the
    // end of any other ROM, where its header lies, is not written.
    const qint64 file_size = QFileInfo(file_name).size();
    if (file_size > writable)
        emit err((writable == flash_size
                      ? tr("Rom file is %1 Bytes, the flash %2 Bytes: only the first %2 Bytes "
                           "are written.")
                      : tr("Rom file is %1 Bytes, the cartridge bus reaches %2 Bytes: only the "
                           "first %2 Bytes are written."))
                     .arg(file_size)
                     .arg(writable));

    emit ok(tr("Erase flash cartridge..."));
    const auto ucount = static_cast<uint32_t>(count);
    const auto usize = static_cast<uint32_t>(flash_size);
    // Each block of the image in turn, with its progress; false at the first that fails.
    auto each_block = [&](auto &&step) {
        const int blocks = static_cast<int>((ucount + FLASH_ERASE_BLOCK - 1) / FLASH_ERASE_BLOCK);
        for (int64_t offset = 0; offset < count; offset += FLASH_ERASE_BLOCK) {
            if (step(static_cast<int>(offset)) == 0)
                return false;
            emit set_progress(static_cast<int>(offset / FLASH_ERASE_BLOCK) + 1, blocks);
        }
        return true;
    };
    if (flash_erase_by_blocks(usize, ucount)) {
        // Block by block; each call returns once its block is erased.
        emit msg(tr("Erase cartridge need about ") + QString::number(count / 65536) + "s");
        if (!each_block([&](int offset) { return op(offset, nullptr, count); }))
            return fail(tr("Erase error."));
    } else {
        // Whole chip: the call returns at once; wait until ROM offset 0 reads
        // erased, polling once a second for at most one second per 64 KiB.
        op(0, nullptr, count);
        const int total = static_cast<int>(usize >> 16);
        int seconds = total;
        emit msg(tr("Erase cartridge need about ") + QString::number(total) + "s");
        emit set_progress(0, 1);

        std::array<uint8_t, kProbeSize> probe{};
        auto erased = [&]() {
            delay_ms(1000);
            probe.fill(0); // a read that delivers nothing must not look erased
            return read(0, probe.data(), kProbeSize) != 0 && probe[0] == 0xFF;
        };
        int polls = 0;
        while (!erased()) {
            if (seconds == 0)
                return fail(tr("Erase flash cartridge error."));
            ++polls;
            --seconds;
            emit set_progress(polls, total);
        }
        if (seconds == 0)
            return fail(tr("Erase flash cartridge error."));
        // That byte may have read 0xFF before the erase: prove the image's whole range.
        if (prove && !each_block(prove))
            return fail(tr("Erase error."));
    }

    emit msg(tr("Erase finish."));
    emit msg(tr("Flash rom data to cartridge..."));
    emit set_progress(0, 1);
    for (int64_t offset = 0; offset < count; offset += chunk) {
        const int at = static_cast<int>(offset);
        const int result = op(at, image.data() + offset, chunk);
        emit set_progress(job::progress_after(at, chunk, count), count);
        if (cancel_flag)
            return job::close_run(*this, 0);
        if (result == 0)
            return fail(tr("Flash error : ") + QString::number(at));
    }
    emit msg(tr("Flash finished."));

    // The buffer runs on to whole chunks of erased bytes, so whole chunks compare.
    job::verify_and_close(*this, image.data(), count, chunk, job::LastChunk::Whole);
}
