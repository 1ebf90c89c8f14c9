#include "jobs/read_thread.h"

#include "jobs/image_read_run.h"

void ReadThread::run()
{
    static const job::ImageReadRules rules{"Start read save to file:", "Read finished.",
                                           "Error save size.", false};
    job::run_image_read(*this, rules);
}
