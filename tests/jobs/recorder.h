#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

// Logs every signal of one worker run, in arrival order, on the test thread:
// "ok <text>", "msg <text>", "err <text>", "progress <ile>/<max>", "error <n>".
class Recorder : public QObject
{
  public:
    QStringList lines;

    static void ensure_app()
    {
        static int argc = 1;
        static char name[] = "jobs_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // Starts the thread, waits until it finished and every queued signal
    // arrived, and returns the run's lines.
    template <class T> QStringList run(T &thread)
    {
        ensure_app();
        lines.clear();
        QList<QMetaObject::Connection> links;
        links << connect(&thread, &T::ok, this, [this](QString s) { lines << "ok " + s; });
        links << connect(&thread, &T::msg, this, [this](QString s) { lines << "msg " + s; });
        links << connect(&thread, &T::err, this, [this](QString s) { lines << "err " + s; });
        links << connect(&thread, &T::set_progress, this, [this](int ile, int max) {
            lines << QString("progress %1/%2").arg(ile).arg(max);
        });
        links << connect(&thread, &T::error, this,
                         [this](int n) { lines << QString("error %1").arg(n); });
        QEventLoop loop;
        links << connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        thread.wait();
        QCoreApplication::processEvents();
        for (const auto &link : links)
            disconnect(link);
        return lines;
    }
};

// Progress lines of a chunk loop: "progress 0/1" then each end offset.
inline QStringList progress_lines(std::initializer_list<std::pair<int, int>> steps)
{
    QStringList out;
    for (const auto &s : steps)
        out << QString("progress %1/%2").arg(s.first).arg(s.second);
    return out;
}

// Every line of a successful update of a three-page image in boot-loader mode.
inline QStringList three_page_update_lines()
{
    return {"ok Start update firmware.",
            "ok Erasing...",
            "progress 0/1",
            "msg Erase 0",
            "progress 0/2",
            "msg Erase 1",
            "progress 1/2",
            "msg Erase 2",
            "progress 2/2",
            "progress 1/1",
            "msg Successfully erased.",
            "ok Updating...",
            "progress 0/1",
            "msg Update 0",
            "progress 0/2",
            "msg Update 1",
            "progress 1/2",
            "msg Update 2",
            "progress 2/2",
            "progress 1/1",
            "msg Successfully updated.",
            "progress 1/1",
            "error 1"};
}
