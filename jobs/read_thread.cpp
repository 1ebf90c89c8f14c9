#include "jobs/read_thread.h"

#include "jobs/image_read_run.h"

void ReadThread::run()
{
    // A size of 0 runs through and fails at the write: there is nothing to save.
    static const job::ImageReadTexts texts{"Start read save to file:", "Read finished.",
                                           "Error save size.", false, false};
    job::run_image_read(*this, texts);
}
