#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// What every worker thread shows the window: its log lines, its progress, the
// run's result, and a cancel flag the window's button sets. Each worker keeps
// its own Q_OBJECT so that its texts are translated under its own name.
class JobThread : public QThread
{
    Q_OBJECT
  public:
    std::atomic<int> cancel_flag{0};

  signals:
    void msg(QString msg);
    void ok(QString msg);
    void err(QString msg);
    void set_progress(int ile, int max);
    void error(int err);

  public slots:
    void canceled() { cancel_flag = 1; }
};

namespace job
{

// The last two signals of every run: a full bar, then the result.
inline void close_run(JobThread &t, int result)
{
    emit t.set_progress(1, 1);
    emit t.error(result);
}

inline void fail_run(JobThread &t, const QString &line)
{
    emit t.err(line);
    close_run(t, 0);
}

} // namespace job
