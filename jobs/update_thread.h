/*
 * Holds the firmware update's size-reporting init and its step operation.
 */
#pragma once

#include "cartridge/dumper.h"
#include "jobs/job_thread.h"

class UpdateThread : public JobThread
{
    Q_OBJECT
  public:
    InitFunc init = nullptr;
    UpdateOpFunc op = nullptr;

  protected:
    void run() override;
};
