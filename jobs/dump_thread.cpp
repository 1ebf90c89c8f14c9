#include "jobs/dump_thread.h"

#include "jobs/image_read_run.h"

void DumpThread::run()
{
    static const job::ImageReadRules rules{"Start dump rom to file:", "Dump finished.",
                                           "Error rom size.", true};
    job::run_image_read(*this, rules);
}
