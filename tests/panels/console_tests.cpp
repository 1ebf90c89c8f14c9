/*
 * Tests the Console log view. The err, ok and msg writers and the free log_err, log_ok and log_msg
 * functions each add one block whose first fragment is red, green or white. Text is inserted
 * literally, never parsed as HTML, and separator adds a rule. lines() reads the document back as
 * colour and text pairs. Each fixture registers its view in the atomic g_console, which the log_*
 * calls reach. Lines sent from other threads appear only once the GUI thread processes events, and
 * deleting the registered view resets g_console to null.
 */
#include "tests/panels/emitter.h"
#include "ui/console.h"

#include "tests/panels/test_app.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <thread>

namespace
{

struct Line {
    QString colour;
    QString text;
    bool operator==(const Line &o) const { return colour == o.colour && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Line &l)
{
    return os << l.colour.toStdString() << " \"" << l.text.toStdString() << "\"";
}

// Colour comes from the first fragment of each block only, and an empty block keeps an empty
// colour. name() gives lower-case #rrggbb, matching the expected strings.
std::vector<Line> lines(const QTextEdit &view)
{
    std::vector<Line> out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        Line l{QString(), b.text()};
        if (b.begin() != b.end())
            l.colour = b.begin().fragment().charFormat().foreground().color().name();
        out.push_back(l);
    }
    return out;
}

class ConsoleTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The application object must exist before any widget is built.
        app();
        view = new Console;
        g_console = view;
    }
    void TearDown() override
    {
        delete view;
        // Console's destructor clears g_console when it is the registered view, so checking here
        // covers every test.
        EXPECT_EQ(g_console.load(), nullptr);
    }
    Console *view = nullptr;
};

TEST_F(ConsoleTest, EachWriterAddsOneLineOfItsColour)
{
    view->err("failed");
    view->ok("step");
    view->msg("detail");
    log_err("driver failed");
    log_ok("driver step");
    log_msg("driver detail");
    const std::vector<Line> expected = {{"#ff0000", "failed"},      {"#00ff00", "step"},
                                        {"#ffffff", "detail"},      {"#ff0000", "driver failed"},
                                        {"#00ff00", "driver step"}, {"#ffffff", "driver detail"}};
    EXPECT_EQ(lines(*view), expected);
    EXPECT_TRUE(view->toHtml().contains("color:#00ff00;"));
}

TEST_F(ConsoleTest, OutsideTextIsShownAsWrittenNeverAsMarkup)
{
    // Each string holds tags or an ampersand that would change if read as HTML, so the shown line
    // must equal the input exactly.
    const QString texts[] = {"<b>bold</b>", "<hr><br>", "a & b <i>", "Label <img src=x>"};
    for (const QString &t : texts) {
        view->clear();
        view->msg(t);
        log_err(t);
        EXPECT_EQ(lines(*view), (std::vector<Line>{{"#ffffff", t}, {"#ff0000", t}}));
        EXPECT_FALSE(view->toHtml().contains("<hr"));
    }
}

TEST_F(ConsoleTest, SeparatorDrawsARule)
{
    view->ok(">Success!");
    view->separator();
    EXPECT_TRUE(view->toHtml().contains("<hr"));
    EXPECT_EQ(lines(*view)[0], (Line{"#00ff00", ">Success!"}));
}

TEST_F(ConsoleTest, LineBreakInsideATextIsABlank)
{
    // The trailing newline does not start a third block; trimmed() drops the blank it leaves in
    // the first.
    view->err("Open device error.\n");
    view->msg("next");
    const auto l = lines(*view);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].text.trimmed(), "Open device error.");
    EXPECT_EQ(l[1].text, "next");
}

TEST_F(ConsoleTest, FirstLineAfterClearingStandsAtTheTop)
{
    view->msg("old");
    view->clear();
    view->ok("Changed to WS");
    EXPECT_EQ(lines(*view), (std::vector<Line>{{"#00ff00", "Changed to WS"}}));
}

TEST_F(ConsoleTest, WritingScrollsToTheEndAndDropsTheSelection)
{
    // The view is shown small so 100 lines overflow and the scroll bar gets a range.
    view->resize(400, 120);
    view->show();
    for (int i = 0; i < 100; ++i)
        view->msg(QString("line %1").arg(i));
    view->verticalScrollBar()->setValue(0);
    QTextCursor c(view->document());
    c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    ASSERT_TRUE(view->textCursor().hasSelection());
    view->msg("newest");
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_TRUE(view->textCursor().atEnd());
    // A value above 0 shows the view moved back down after being scrolled to the top.
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
}

TEST_F(ConsoleTest, WorkerLinesKeepTheirOrderAmongTheThreadsSignals)
{
    Emitter emitter;
    QObject::connect(&emitter, &Emitter::msg, view, [this](const QString &t) { view->msg(t); });
    // The signal crosses threads as a queued call, and log_msg from the worker is queued too, so
    // all four lines wait in the GUI event queue in the order they were sent.
    std::thread worker([&] {
        emit emitter.msg("Check flash cartridge...");
        log_msg("Flash ID: 01 00 7E 22");
        log_msg("CFI: 00 00 00 00");
        emit emitter.msg("Find 4194304 bytes flash cartridge.");
    });
    worker.join();
    EXPECT_TRUE(lines(*view).size() <= 1); // nothing appended off the GUI thread
    // Delivers the queued signal and log lines in the order they were posted.
    QCoreApplication::processEvents();
    const std::vector<Line> expected = {{"#ffffff", "Check flash cartridge..."},
                                        {"#ffffff", "Flash ID: 01 00 7E 22"},
                                        {"#ffffff", "CFI: 00 00 00 00"},
                                        {"#ffffff", "Find 4194304 bytes flash cartridge."}};
    EXPECT_EQ(lines(*view), expected);
}

TEST_F(ConsoleTest, LinesForAViewThatIsGoneAreDropped)
{
    // This line is queued while the view still exists; after the delete, processing events must
    // not touch the freed view.
    std::thread worker([] { log_msg("late line"); });
    worker.join();
    delete view;
    view = nullptr;
    EXPECT_EQ(g_console.load(), nullptr);
    QCoreApplication::processEvents();
    // With g_console null, log calls on and off the GUI thread must neither crash nor write
    // anywhere.
    log_msg("after the view");
    std::thread([] { log_err("after the view, off the GUI thread"); }).join();
    QCoreApplication::processEvents();
}

TEST(ConsoleLifetime, DestroyingAnotherViewLeavesTheGlobalAlone)
{
    app();
    Console current;
    g_console = &current;
    // A Console that was never registered is destroyed, and g_console must keep pointing at the
    // current one.
    delete new Console;
    EXPECT_EQ(g_console.load(), &current);
}

} // namespace
