#include "jobs/sram_thread.h"

#include "device/drive_channel.h"
#include "jobs/job_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

void SRAMThread::canceled()
{
    cancel_flag = 1;
}

void SRAMThread::run()
{
    cancel_flag = 0;
    auto close = [this](int result) {
        emit set_progress(1, 1);
        emit error(result);
    };
    auto fail = [&](const QString &line) {
        emit err(line);
        close(0);
    };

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
            return close(0);
        if (result == 0)
            return fail(tr("Write error : ") + QString::number(at));
    }
    emit msg(tr("Write finished."));

    bool failed = false;
    if (verify) {
        emit ok(tr("Check writen...."));
        std::vector<uint8_t> back;
        if (!job::allocate(back, static_cast<size_t>(chunk)))
            return fail(tr("System error."));
        emit set_progress(0, 1);
        for (int64_t offset = 0; offset < size; offset += chunk) {
            const int at = static_cast<int>(offset);
            const int len = std::min<int64_t>(chunk, size - offset);
            std::fill(back.begin(), back.end(), 0);
            const int result = read(at, back.data(), len);
            emit set_progress(at + len, size);
            if (result == 0)
                return fail(tr("Read error : ") + QString::number(at));
            if (std::memcmp(back.data(), save.data() + offset, static_cast<size_t>(len)) != 0) {
                failed = true;
                emit err(tr("Check error : ") + QString::number(at));
            }
            if (cancel_flag)
                return close(0);
        }
        if (failed)
            emit err(tr("Check failure."));
        else
            emit msg(tr("Check success."));
    }
    close(failed ? 0 : 1);
}
