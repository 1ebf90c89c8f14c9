/*
 * Reads the save into file_name through the shared image read, announcing the start after
 * allocating.
 */
#include "jobs/read_thread.h"

#include "jobs/image_read_run.h"

void ReadThread::run()
{
    const job::ImageReadRules rules{tr("Start read save to file:"), tr("Read finished."),
                                    tr("Error save size."), false};
    job::run_image_read(*this, rules);
}
