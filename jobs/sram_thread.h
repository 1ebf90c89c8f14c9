/*
 * Holds a save write's source file, byte count, verify switch and reader operations.
 */
#pragma once

#include "cartridge/dumper.h"
#include "jobs/job_thread.h"

#include <QString>

class SRAMThread : public JobThread
{
    Q_OBJECT
  public:
    QString file_name;
    int size = 0;
    int verify = 0;
    InitFunc init = nullptr;
    ReadFunc read = nullptr;
    WriteFunc write = nullptr;

  protected:
    void run() override;
};
