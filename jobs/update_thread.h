#pragma once

#include "cartridge/dumper.h"

#include <QString>
#include <QThread>

#include <atomic>

class UpdateThread : public QThread
{
    Q_OBJECT
  public:
    std::atomic<int> cancel_flag{0};
    InitFunc init = nullptr;
    UpdateOpFunc op = nullptr;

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
