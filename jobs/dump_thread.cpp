#include "jobs/dump_thread.h"

#include "jobs/image_read_run.h"

void DumpThread::run()
{
    static const job::ImageReadTexts texts{"Start dump rom to file:", "Dump finished.",
                                           "Error rom size.", true, true};
    job::run_image_read(*this, texts);
}
