#pragma once

// Sources a run may be given that are not regular files, for the runs that
// read one (flash, save write).

#include "tests/jobs/fake_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct OddSource {
    const char *name;
    QString path;
    bool regular; // a link to a regular file: read as the file itself
};

// In dir: a named pipe with no writer, a folder, a character device and a
// symbolic link to target (a regular file).
inline std::vector<OddSource> odd_sources(const QDir &dir, const QString &target)
{
    const QString pipe = dir.filePath("pipe.bin");
    ::mkfifo(QFile::encodeName(pipe).constData(), 0600);
    const QString folder = dir.filePath("folder.bin");
    dir.mkdir("folder.bin");
    const QString link = dir.filePath("link.bin");
    QFile::link(target, link);
    return {{"a named pipe without a writer", pipe, false},
            {"a folder", folder, false},
            {"a character device", "/dev/zero", false},
            {"a symbolic link to a regular file", link, true}};
}

// Watches a run that reads a pipe: if the run still holds the pipe open after
// a grace period (it waits for a writer that never comes), the pipe is given
// an empty writer so that the run can end, and stuck() is true.
class PipeWatch
{
  public:
    explicit PipeWatch(const QString &pipe)
        : path_(QFile::encodeName(pipe).toStdString()), thread_([this] { watch(); })
    {
    }
    ~PipeWatch() { stuck(); }
    PipeWatch(const PipeWatch &) = delete;
    PipeWatch &operator=(const PipeWatch &) = delete;

    // Ends the watch; whether the run had to be freed.
    bool stuck()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return stuck_;
    }

  private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; }))
            return;
        // Opens only while a reader has the pipe open, or waits in its open.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            stuck_ = true;
            ::close(fd);
        }
    }

    std::string path_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool stuck_ = false;
    std::thread thread_;
};

// Runs a job on each odd source made beside file (run sets the fake cartridge up afresh,
// names the source and returns the run's lines). No run waits on the pipe; the link runs
// through and leaves content in the fake cartridge; every other source ends the run with
// failure_line before any call named in untouched.
inline void expect_only_regular_sources(const QString &file, const std::vector<uint8_t> &content,
                                        const QString &failure_line, const QStringList &untouched,
                                        const std::function<QStringList(const QString &)> &run)
{
    for (const OddSource &source : odd_sources(QFileInfo(file).dir(), file)) {
        SCOPED_TRACE(source.name);
        PipeWatch watch(source.path);
        const QStringList lines = run(source.path);
        EXPECT_FALSE(watch.stuck()) << "the run waited for a writer of the pipe";
        ASSERT_GE(lines.size(), 3);
        if (source.regular) {
            EXPECT_EQ(lines.last(), "error 1");
            EXPECT_TRUE(std::equal(content.begin(), content.end(), g_fake.memory.begin()));
            continue;
        }
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{failure_line, "progress 1/1", "error 0"}))
            << lines.join("\n").toStdString();
        for (const QString &call : untouched)
            EXPECT_TRUE(g_fake.calls.filter(call).isEmpty())
                << g_fake.calls.join(", ").toStdString();
    }
}
