#pragma once

#include "cartridge/dumper.h"

#include <QString>
#include <QThread>

#include <atomic>

class DumpThread : public QThread
{
    Q_OBJECT
  public:
    std::atomic<int> cancel_flag{0};
    QString file_name;
    int size = 0;
    InitFunc init = nullptr;
    ReadFunc read = nullptr;

  signals:
    void msg(QString msg);
    void ok(QString msg);
    void err(QString msg);
    void set_progress(int ile, int max);
    void error(int err);

  public slots:
    void canceled();

  protected:
    void run() override;
};
