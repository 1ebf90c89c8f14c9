#include "jobs/read_thread.h"

#include "jobs/image_read_run.h"

void ReadThread::run()
{
    // A size of 0 runs through and fails at the write: there is nothing to save.
    const job::ImageReadTexts texts{tr("Start read save to file:"), tr("Read finished."),
                                    tr("Error save size."), false, false};
    job::run_image_read(*this, texts);
}
