/*
 * Writes a save file to the cartridge. It reads exactly size bytes from file_name and sends them
 * in chunks of the size init returns. It then hands the same buffer to the shared verify pass,
 * which reads back only when verify is set. Every exit goes through fail_run or close_run, so the
 * window always gets a final progress and a result.
 */
#include "jobs/sram_thread.h"

#include "device/drive_channel.h"
#include "jobs/job_support.h"
#include "jobs/verify_pass.h"

#include <algorithm>
#include <vector>

void SRAMThread::run()
{
    cancel_flag = 0;
    auto fail = [this](const QString &line) { job::fail_run(*this, line); };

    // read is required only when verify is set, since only the verify pass calls it.
    if (!init || !write || (verify && !read))
        return fail(tr("Not support now."));
    // Nothing to write (or no size at all): refused before the reader is touched.
    if (size <= 0)
        return fail(tr("Error save size."));

    const int chunk = init();
    if (chunk <= 0)
        return fail(tr("Device init error."));

    std::vector<uint8_t> save;
    if (!job::allocate(save, static_cast<size_t>(size)))
        return fail(tr("System error."));

    emit ok(tr("Start write save to cartridge from file:") + file_name);
    emit msg(tr("Read save file..."));
    const int got = read_local_file(file_name, save.data(), static_cast<uint32_t>(size), 0);
    // A shorter or unreadable file is refused rather than padded.
    if (got != size)
        return fail(tr("Read save file failure..."));
    emit msg(tr("Read save success..."));

    emit msg(tr("Write save data to cartridge..."));
    emit set_progress(0, 1);
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int at = static_cast<int>(offset);
        // The last request ends at the save size, never past it.
        const int len = std::min<int64_t>(chunk, size - offset);
        const int result = write(at, save.data() + offset, len);
        emit set_progress(at + len, size);
        if (cancel_flag)
            return job::close_run(*this, 0);
        if (result == 0)
            return fail(tr("Write error : ") + QString::number(at));
    }
    emit msg(tr("Write finished."));

    job::verify_and_close(*this, save.data(), size, chunk, job::LastChunk::ToTotal);
}
