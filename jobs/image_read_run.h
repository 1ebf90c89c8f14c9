#pragma once

// The run shared by DumpThread and ReadThread: read the whole image chunk by
// chunk, then write it to the user's file in one go.

#include "device/drive_channel.h"
#include "jobs/crc32.h"
#include "jobs/job_support.h"
#include "jobs/job_thread.h"

#include <QString>

#include <algorithm>
#include <cstdint>

namespace job
{

// What tells the ROM dump and the save read apart.
struct ImageReadRules {
    QString start;           // start line, followed by the file name
    QString finished;        // after the last chunk
    QString bad_size;        // size of 0 or below, refused before the reader is touched
    bool start_before_alloc; // the start line comes before the buffer is had
};

template <class Thread> void run_image_read(Thread &t, const ImageReadRules &rules)
{
    t.cancel_flag = 0;
    auto fail = [&t](const QString &line) { fail_run(t, line); };

    if (!t.init || !t.read)
        return fail(Thread::tr("Not support now."));
    const int size = t.size;
    // Nothing to read would replace the user's file by an empty one.
    if (size <= 0)
        return fail(rules.bad_size);

    const int chunk = t.init();
    if (chunk <= 0)
        return fail(Thread::tr("Device init error."));

    // Whole chunks, so the last request stays inside the buffer whatever the
    // size. Not cleared: a chunk whose read fails ends the run, so every byte
    // that reaches the CRC and the file has been read.
    ReadBuffer image;
    if (rules.start_before_alloc)
        emit t.ok(rules.start + t.file_name);
    if (!image.allocate(whole_chunks(size, chunk)))
        return fail(Thread::tr("client init error."));
    if (!rules.start_before_alloc)
        emit t.ok(rules.start + t.file_name);

    emit t.set_progress(0, 1);
    uint32_t crc = 0;
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int got = t.read(static_cast<int>(offset), image.data() + offset, chunk);
        emit t.set_progress(progress_after(static_cast<int>(offset), chunk, size), size);
        if (t.cancel_flag)
            return close_run(t, 0);
        if (got == 0)
            return fail(Thread::tr("Read error : ") + QString::number(offset));
        // The CRC of the image, summed while the chunk just read is still in
        // the cache: a second pass over the whole image would fetch it again.
        crc = crc32_update(crc, image.data() + offset,
                           static_cast<uint32_t>(std::min<int64_t>(chunk, size - offset)));
    }
    emit t.msg(rules.finished);

    const int written = write_local_file(t.file_name, image.data(), static_cast<uint32_t>(size));
    if (written <= 0 || written != size)
        return fail(Thread::tr("Can not write file :") + t.file_name);
    emit t.msg(Thread::tr("Save file %1 Bytes(CRC32:0x%2)")
                   .arg(written)
                   .arg(QString::number(crc, 16).toUpper()));
    close_run(t, 1);
}

} // namespace job
