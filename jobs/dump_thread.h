/*
 * Holds what a ROM dump needs: target file, byte count, and the reader's init and read.
 */
#pragma once

#include "cartridge/dumper.h"
#include "jobs/job_thread.h"

#include <QString>

class DumpThread : public JobThread
{
    Q_OBJECT
  public:
    QString file_name;
    int size = 0;
    InitFunc init = nullptr;
    ReadFunc read = nullptr;

  protected:
    void run() override;
};
