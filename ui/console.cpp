#include "ui/console.h"

#include <QMetaObject>
#include <QTextCursor>
#include <QThread>
#include <mutex>

std::atomic<Console *> g_console{nullptr};

namespace
{

// Held while a worker thread posts to the view, so the view cannot be destroyed between
// reading g_console and posting; the GUI thread takes it only to clear the pointer.
std::mutex g_console_lock;

QString opening_tag(Console::Kind kind)
{
    switch (kind) {
    case Console::Kind::Err:
        return QStringLiteral("<span style=\"color:#ff0000;\">");
    case Console::Kind::Ok:
        return QStringLiteral("<span style=\"color:#00ff00;\">");
    case Console::Kind::Msg:
    default:
        return QStringLiteral("<span style=\"color:#ffffff;\">");
    }
}

void write_line(Console::Kind kind, const QString &text)
{
    const QString html = text.toHtmlEscaped();
    std::unique_lock<std::mutex> lock(g_console_lock);
    Console *console = g_console.load();
    if (!console)
        return;
    if (console->thread() == QThread::currentThread()) {
        lock.unlock();
        console->append_line(kind, html);
        return;
    }
    // Queued on the view: it travels the GUI thread's queue behind the signals this
    // thread emitted before, and Qt drops it if the view goes first.
    QMetaObject::invokeMethod(
        console, [console, kind, html] { console->append_line(kind, html); }, Qt::QueuedConnection);
}

} // namespace

Console::Console(QWidget *parent) : QTextEdit(parent) {}

Console::~Console()
{
    std::lock_guard<std::mutex> lock(g_console_lock);
    Console *self = this;
    g_console.compare_exchange_strong(self, nullptr);
}

void Console::append_line(Kind kind, const QString &html)
{
    append(opening_tag(kind) + html + QStringLiteral("</span></p>"));
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}

void Console::err(const QString &text)
{
    append_line(Kind::Err, text.toHtmlEscaped());
}

void Console::ok(const QString &text)
{
    append_line(Kind::Ok, text.toHtmlEscaped());
}

void Console::msg(const QString &text)
{
    append_line(Kind::Msg, text.toHtmlEscaped());
}

void Console::separator()
{
    append_line(Kind::Msg, QStringLiteral("<hr><br>"));
}

void log_err(const QString &text)
{
    write_line(Console::Kind::Err, text);
}

void log_msg(const QString &text)
{
    write_line(Console::Kind::Msg, text);
}

void log_ok(const QString &text)
{
    write_line(Console::Kind::Ok, text);
}
