#pragma once
// The log view and the writers that put coloured lines into it.

#include <QString>
#include <QTextEdit>
#include <atomic>

class Console : public QTextEdit
{
  public:
    explicit Console(QWidget *parent = nullptr);
    ~Console() override;

    // One line each, red / green / white. The text is shown as written, never as markup.
    void err(const QString &text);
    void ok(const QString &text);
    void msg(const QString &text);
    // The white rule that closes an operation.
    void separator();

    enum class Kind { Err, Ok, Msg };
    // Appends an already escaped line of the given kind.
    void append_line(Kind kind, const QString &html);
};

// The one log view; set by the main window, cleared by the view's destructor.
extern std::atomic<Console *> g_console;

// Callable on any thread. A line written off the GUI thread is queued to the view in order
// with that thread's signals, and dropped once the view is gone.
void log_err(const QString &text);
void log_msg(const QString &text);
void log_ok(const QString &text);
