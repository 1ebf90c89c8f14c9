#pragma once

#include "cartridge/dumper.h"
#include "jobs/job_thread.h"

#include <QString>

class FlashThread : public JobThread
{
    Q_OBJECT
  public:
    QString file_name;
    int verify = 0;
    InitFunc init = nullptr;
    ReadFunc read = nullptr;
    WriteFunc op = nullptr;
    ProveFunc prove = nullptr; // null: a chip erase is taken on its wait alone

  protected:
    void run() override;
};
