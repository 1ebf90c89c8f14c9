/*
 * Dumps the ROM to file_name through the shared image read, announcing the start before
 * allocating.
 */
#include "jobs/dump_thread.h"

#include "jobs/image_read_run.h"

void DumpThread::run()
{
    const job::ImageReadRules rules{tr("Start dump rom to file:"), tr("Dump finished."),
                                    tr("Error rom size."), true};
    job::run_image_read(*this, rules);
}
