#pragma once

// The check after a write, shared by FlashThread and SRAMThread: read back
// what was written chunk by chunk and compare it, then close the run.

#include "jobs/job_support.h"
#include "jobs/job_thread.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace job
{

// How much of the last chunk is read back and compared.
enum class LastChunk {
    Whole,   // the written buffer runs on to whole chunks
    ToTotal, // the request ends at total, never past it
};

// Closes the run: 1 when no check was asked for or every chunk matched.
template <class Thread>
void verify_and_close(Thread &t, const uint8_t *written, int total, int chunk, LastChunk last)
{
    bool failed = false;
    if (t.verify) {
        emit t.ok(Thread::tr("Check writen...."));
        ReadBuffer back;
        if (!back.allocate(static_cast<size_t>(chunk)))
            return fail_run(t, Thread::tr("System error."));
        emit t.set_progress(0, 1);
        for (int64_t offset = 0; offset < total; offset += chunk) {
            const int at = static_cast<int>(offset);
            const int len = last == LastChunk::Whole
                                ? chunk
                                : static_cast<int>(std::min<int64_t>(chunk, total - offset));
            // A read that fails part way must not leave the last chunk's bytes.
            std::fill(back.data(), back.data() + chunk, 0);
            const int got = t.read(at, back.data(), len);
            emit t.set_progress(progress_after(at, chunk, total), total);
            if (got == 0)
                return fail_run(t, Thread::tr("Read error : ") + QString::number(at));
            if (std::memcmp(back.data(), written + offset, static_cast<size_t>(len)) != 0) {
                failed = true;
                emit t.err(Thread::tr("Check error : ") + QString::number(at));
            }
            if (t.cancel_flag)
                return close_run(t, 0);
        }
        if (failed)
            emit t.err(Thread::tr("Check failure."));
        else
            emit t.msg(Thread::tr("Check success."));
    }
    close_run(t, failed ? 0 : 1);
}

} // namespace job
