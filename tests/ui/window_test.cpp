// The main window over stand-in operations: start-up state, slots, Info lines,
// dialogs, and the held close and back-to-back runs.
#include "cartridge/dumper.h"
#include "cartridge/ws_info.h"
#include "device/device_state.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/read_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"
#include "tests/ui/log_lines.h"
#include "tests/ui/qt_app.h"
#include "tests/ui/window_states.h"
#include "ui/console.h"
#include "ui/file_dialogs.h"
#include "ui/main_tab.h"
#include "ui/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// ---- stand-in operations (plain functions, so their state is global) ----

std::atomic<int> g_info_calls{0};
std::atomic<int> g_dump_inits{0};
std::atomic<int> g_read_calls{0};
std::atomic<int> g_read_delay_ms{0};
std::atomic<int> g_update_inits{0};
std::atomic<int> g_opens{0};

void stub_info()
{
    ++g_info_calls;
    // The one cartridge line that the Info cases expect after the device lines.
    log_msg(QStringLiteral("cartridge says hello"));
}

int stub_dump_init()
{
    ++g_dump_inits;
    return 1024;
}

// Fills each chunk with offset >> 10, so offset 2048 gives bytes of 2. Counting calls shows how
// far a cancelled run got.
int stub_dump_read(int offset, uint8_t *dst, int length)
{
    ++g_read_calls;
    std::memset(dst, offset >> 10, size_t(length));
    if (g_read_delay_ms > 0)
        QThread::msleep(unsigned(g_read_delay_ms.load()));
    return 1;
}

int stub_update_init()
{
    ++g_update_inits;
    return 0; // nothing to install: the run ends at once with success
}

int stub_update_op(int, int, int)
{
    return 1;
}

// The defaults are the reader of the "full reader" Info case.
struct DeviceReply {
    bool found = true;
    std::u16string name = u"WSC_PCB02_FW300";
    std::u16string label = u"PALVICORE";
    int build = 1203;
};
DeviceReply g_reply;

// Clears the whole buffer first, so shorter text is followed by zeros, then copies at most
// kDeviceTextMaxChars units.
void put_text(char16_t (&dst)[kDeviceTextUnits], const std::u16string &text)
{
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, text.data(), std::min(text.size(), kDeviceTextMaxChars) * sizeof(char16_t));
}

bool stub_open()
{
    ++g_opens;
    // Cleared before the found check, so a failed open leaves build 0.
    g_device_build = 0;
    if (!g_reply.found)
        return false;
    put_text(g_device_name, g_reply.name);
    put_text(g_volume_label, g_reply.label);
    g_device_build = g_reply.build;
    // Case-sensitive: "BOOTLOADER_V2" counts as a boot loader, "boot_x" does not.
    g_boot_mode = g_reply.name.compare(0, 4, u"BOOT") == 0;
    return true;
}

DumperEntry stub_entry()
{
    // Value-initialised, so every field not set below is zero or null.
    DumperEntry e{};
    // 10 picks the WonderSwan panel, the same id as kWs in the panel tests.
    e.system_id = 10;
    std::strcpy(e.icon, ":/images/wsc.png");
    std::strcpy(e.name, "WS");
    std::strcpy(e.tooltip, "WSC");
    e.info = stub_info;
    e.dump_init = stub_dump_init;
    e.dump_read = stub_dump_read;
    // The filters and captions the dialog test expects come from these strings.
    e.rom_filter = "WS/WSC Rom (*.ws *.wsc);;All Rom (*.*)";
    e.save_filter = "WS/WSC sram save (*.sav);;WS/WSC eep save (*.eep);;All files (*.*)";
    e.update_init = stub_update_init;
    e.update_op = stub_update_op;
    return e;
}

struct DialogCall {
    FileDialogMode mode;
    QString caption, dir, filter;
};

// Answers every file dialog with a fixed name and records the request.
class ScriptedDialogs
{
  public:
    // The hook captures this, so the object must stay where it is for as long as the hook is
    // installed.
    explicit ScriptedDialogs(QString answer) : answer_(std::move(answer))
    {
        set_file_dialog_function([this](FileDialogMode mode, QWidget *, const QString &caption,
                                        const QString &dir, const QString &filter) {
            calls.push_back({mode, caption, dir, filter});
            return answer_;
        });
    }
    // Removes the hook, so later tests get the normal dialogs back.
    ~ScriptedDialogs() { set_file_dialog_function(nullptr); }
    std::vector<DialogCall> calls;

  private:
    QString answer_;
};

// Compares 64x64 renderings; a null icon is never a match.
bool same_image(const QIcon &a, const QIcon &b)
{
    return !a.isNull() && a.pixmap(64, 64).toImage() == b.pixmap(64, 64).toImage();
}

// Button texts in layout order; items that are not push buttons are skipped.
QStringList button_texts(QLayout *layout)
{
    QStringList texts;
    for (int i = 0; i < layout->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(layout->itemAt(i)->widget()))
            texts << b->text();
    return texts;
}

// ---- start-up ----

TEST(MainWindowStartup, StateRightAfterConstruction)
{
    MainTab w; // the program's own table; nothing opens the reader here

    ASSERT_EQ(w.system_list->count(), 1);
    EXPECT_EQ(w.system_list->currentRow(), 0);
    EXPECT_EQ(w.system_list->item(0)->text(), "WS");
    EXPECT_EQ(w.system_list->item(0)->toolTip(), "WSC");
    EXPECT_TRUE(same_image(w.system_list->item(0)->icon(), QIcon(":/images/wsc.png")));
    EXPECT_TRUE(same_image(w.windowIcon(), QIcon(":/images/wsc.png")));
    // Guards the check above: a different image must not compare equal.
    EXPECT_FALSE(same_image(w.windowIcon(), QIcon(":/images/dump.png")));
    // 96 is the list's usual width, as in the scale test.
    EXPECT_EQ(w.system_list->maximumWidth(), 96);
    EXPECT_EQ(w.system_list->iconSize(), QSize(36, 36));

    const auto lines = log_lines(w.console);
    ASSERT_EQ(lines.size(), 1u) << describe(lines);
    EXPECT_EQ(lines[0], (LogLine{"Changed to WS", kGreen}));
    // The global console pointer is this window's console while the window exists.
    EXPECT_EQ(g_console.load(), w.console);
    EXPECT_TRUE(w.console->isReadOnly());
    EXPECT_EQ(w.console->minimumWidth(), 400);
    // Black in every colour group: an inactive window must not show white on white.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QBrush base = w.console->palette().brush(g, QPalette::Base);
        EXPECT_EQ(base.color().name(QColor::HexArgb).toStdString(), "#ff000000") << g;
        EXPECT_EQ(base.style(), Qt::SolidPattern) << g;
    }
    EXPECT_EQ(w.console->font().family(), "Courier");
    EXPECT_EQ(w.console->font().pointSize(), 9);

    EXPECT_EQ(w.progress_bar->minimum(), 0);
    EXPECT_EQ(w.progress_bar->maximum(), 1);
    EXPECT_EQ(w.progress_bar->value(), 0);
    expect_idle(w);
    EXPECT_EQ(w.cancel_button->text(), "Cancel");

    EXPECT_EQ(w.init_group->title(), "Init");
    EXPECT_EQ(w.rom_group->title(), "ROM");
    EXPECT_EQ(w.save_group->title(), "SAVE");
    EXPECT_EQ(w.misc_group->title(), "MISC");
    EXPECT_EQ(button_texts(w.init_layout), QStringList({"Info"}));
    EXPECT_EQ(button_texts(w.rom_layout), QStringList({"Dump", "Flash"}));
    EXPECT_EQ(button_texts(w.save_layout), QStringList({"Read", "Write"}));
    EXPECT_EQ(button_texts(w.misc_layout), QStringList({"Update", "About"}));
    // The layout tree, left to right and top to bottom.
    EXPECT_EQ(w.layout(), w.window_layout);
    ASSERT_EQ(w.window_layout->count(), 3);
    QLayout *list_layout = w.window_layout->itemAt(0)->layout();
    ASSERT_NE(list_layout, nullptr);
    ASSERT_EQ(list_layout->count(), 1);
    EXPECT_EQ(list_layout->itemAt(0)->widget(), w.system_list);
    EXPECT_EQ(w.window_layout->itemAt(1)->layout(), w.centre_column);
    EXPECT_EQ(w.window_layout->itemAt(2)->layout(), w.group_column);
    ASSERT_EQ(w.centre_column->count(), 3);
    EXPECT_EQ(w.centre_column->itemAt(0)->layout(), w.settings_row);
    EXPECT_EQ(w.centre_column->itemAt(1)->layout(), w.console_row);
    EXPECT_EQ(w.centre_column->itemAt(2)->layout(), w.progress_row);
    ASSERT_EQ(w.settings_row->count(), 1);
    EXPECT_EQ(w.settings_row->itemAt(0)->widget(), w.settings);
    ASSERT_EQ(w.console_row->count(), 1);
    EXPECT_EQ(w.console_row->itemAt(0)->widget(), w.console);
    ASSERT_EQ(w.progress_row->count(), 2);
    EXPECT_EQ(w.progress_row->itemAt(0)->widget(), w.progress_bar);
    EXPECT_EQ(w.progress_row->itemAt(1)->widget(), w.cancel_button);
    ASSERT_EQ(w.group_column->count(), 4);
    const QGroupBox *groups[] = {w.init_group, w.rom_group, w.save_group, w.misc_group};
    const QLayout *group_layouts[] = {w.init_layout, w.rom_layout, w.save_layout, w.misc_layout};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.group_column->itemAt(i)->widget(), groups[i]) << i;
        EXPECT_EQ(groups[i]->layout(), group_layouts[i]) << i;
    }
    const std::array<QPushButton *, 7> in_order = {w.info_button, w.dump_button,  w.flash_button,
                                                   w.read_button, w.write_button, w.update_button,
                                                   w.about_button};
    // buttons() lists the seven action buttons in this order; Cancel is not one of them.
    EXPECT_EQ(w.buttons(), in_order);

    // The WonderSwan panel with its defaults.
    Settings *s = w.settings;
    EXPECT_EQ(s->label1->text(), "SYS TYPE:");
    EXPECT_EQ(s->label2->text(), "RAM TYPE:");
    EXPECT_EQ(s->label3->text(), "ROM SIZE:");
    EXPECT_EQ(s->label4->text(), "RAM SIZE:");
    EXPECT_EQ(s->combo1->currentText(), "WS/WSC");
    EXPECT_EQ(s->combo2->currentText(), "SRAM");
    EXPECT_EQ(s->combo3->currentText(), "1 Mbit");
    EXPECT_EQ(s->combo4->currentText(), "64 Kbit");
    EXPECT_EQ(s->check1->text(), "Verify the data after writing.");
    EXPECT_FALSE(s->check1->isChecked());
    EXPECT_TRUE(s->check2->isHidden());
    // 131072 bytes is the 1 Mbit shown above.
    EXPECT_EQ(s->panel_functions.get_rom_size(), 131072);

    EXPECT_EQ(w.current_info, &ws_info);
    EXPECT_EQ(w.current_row, 0);
    EXPECT_TRUE(w.windowTitle().isEmpty()); // the application name shows instead
}

TEST(MainWindowStartup, ResourceImagesAre256SquarePaletteImages)
{
    const char *names[] = {"md",  "wsc", "gg",  "n64", "pce", "gb",   "fc",
                           "sfc", "msx", "sms", "nes", "gba", "dump", "ngp"};
    for (const char *n : names) {
        const QString path = QStringLiteral(":/images/%1.png").arg(n);
        const QImage img(path);
        ASSERT_FALSE(img.isNull()) << n;
        EXPECT_EQ(img.size(), QSize(256, 256)) << n;
        EXPECT_EQ(img.format(), QImage::Format_Indexed8) << n;
        // The depth as stored: the file's header, not what Qt makes of it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << n;
        // Bytes 12-15 of a PNG are the first chunk's type; for IHDR, byte 24 holds the bit depth
        // and byte 25 the colour type, where 3 means indexed.
        const QByteArray head = file.read(26);
        ASSERT_EQ(head.size(), 26) << n;
        EXPECT_EQ(head.mid(12, 4), "IHDR") << n;
        EXPECT_EQ(int(uint8_t(head[24])), std::string(n) == "msx" ? 4 : 8) << n; // bits per index
        EXPECT_EQ(int(uint8_t(head[25])), 3) << n;                               // palette colour
    }
}

TEST(MainWindowStartup, CancelSetsTheFlagOfEveryThreadObject)
{
    MainTab w;
    // Enabled by hand, since an idle window disables Cancel and a click would do nothing.
    w.cancel_button->setEnabled(true);
    w.cancel_button->click();
    EXPECT_EQ(w.dump_thread->cancel_flag.load(), 1);
    EXPECT_EQ(w.read_thread->cancel_flag.load(), 1);
    EXPECT_EQ(w.flash_thread->cancel_flag.load(), 1);
    EXPECT_EQ(w.sram_thread->cancel_flag.load(), 1);
    EXPECT_EQ(w.update_thread->cancel_flag.load(), 1);
}

// ---- slots over a stand-in table ----

class WindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_reply = DeviceReply{};
        g_info_calls = g_dump_inits = g_read_calls = g_update_inits = g_opens = 0;
        g_read_delay_ms = 0;
        table[0] = stub_entry();
    }
    // Built on first use, so a test can edit table before the window reads it.
    MainTab &window()
    {
        if (!w)
            w = std::make_unique<MainTab>(table, 1, stub_open);
        return *w;
    }
    std::vector<LogLine> lines() { return text_lines(window().console); }

    // Declared before w, so it is destroyed after the window that points into it.
    DumperEntry table[1];
    std::unique_ptr<MainTab> w;
};

TEST_F(WindowTest, RowsOutsideTheTableChangeNothing)
{
    MainTab &m = window();
    m.msg("kept");
    // -1, 1 and 7 all fall outside a one-entry table.
    for (int row : {-1, 1, 7}) {
        m.set_new_dumper(row);
        EXPECT_EQ(m.current_row, 0);
        // No "Changed to" line follows, so the console still ends with the kept line.
        EXPECT_EQ(lines().back(), (LogLine{"kept", kWhite}));
    }
}

TEST_F(WindowTest, PrintErrorClosesTheOperation)
{
    struct Case {
        int code;
        std::vector<LogLine> expected;
    };
    // 0 gives a red failure line, 1 a green success line, and 2 no line at all.
    const Case cases[] = {
        {0, {{">Operation failure.", kRed}}},
        {1, {{">Success!", kGreen}}},
        {2, {}},
    };
    for (const Case &c : cases) {
        MainTab &m = window();
        m.console->clear();
        // Set busy first, so that the return to idle is really observed.
        m.setEnabledButtons(false);
        m.setProgress(3, 10);
        EXPECT_EQ(m.progress_bar->value(), 3);
        EXPECT_EQ(m.progress_bar->maximum(), 10);
        m.print_error(c.code);
        EXPECT_EQ(lines(), c.expected) << c.code;
        // Each code still ends with a horizontal rule under the run.
        EXPECT_TRUE(m.console->toHtml().contains("<hr")) << c.code;
        EXPECT_EQ(m.progress_bar->maximum(), 1);
        EXPECT_EQ(m.progress_bar->value(), 0);
        expect_idle(m);
    }
}

TEST_F(WindowTest, EnabledButtonsSwitchBothWays)
{
    MainTab &m = window();
    m.setEnabledButtons(false);
    expect_busy(m);
    // Only the action controls are disabled while busy.
    EXPECT_TRUE(m.settings->isEnabled()); // the options stay usable
    m.setEnabledButtons(true);
    expect_idle(m);
}

TEST_F(WindowTest, InfoLines)
{
    struct Case {
        const char *what;
        DeviceReply reply;
        bool with_info;
        std::vector<LogLine> expected;
    };
    // The no-reader case still calls the cartridge info, after the red line. A boot loader stops
    // before it. The device name and label are shown as plain text, with any markup left as typed.
    const Case cases[] = {
        {"full reader",
         {true, u"WSC_PCB02_FW300", u"PALVICORE", 1203},
         true,
         {{"--Device information--", kGreen},
          {"Driver label: PALVICORE", kWhite},
          {"Device: WSC_PCB02_FW300", kWhite},
          {"Build: 1203", kWhite},
          {"cartridge says hello", kWhite}}},
        {"no label, build 0",
         {true, u"WSC_PCB02_FW300", u"", 0},
         true,
         {{"--Device information--", kGreen},
          {"Device: WSC_PCB02_FW300", kWhite},
          {"cartridge says hello", kWhite}}},
        {"boot loader",
         {true, u"BOOTLOADER_V2", u"PALVICORE", 7},
         true,
         {{"Device in BOOT mode: BOOTLOADER_V2", kRed}}},
        {"lower-case boot is no boot loader",
         {true, u"boot_x", u"", 0},
         true,
         {{"--Device information--", kGreen},
          {"Device: boot_x", kWhite},
          {"cartridge says hello", kWhite}}},
        {"no reader",
         {false, u"", u"", 0},
         true,
         {{"Open device error.", kRed}, {"cartridge says hello", kWhite}}},
        {"markup in outside text stays text",
         {true, u"<b>X</b>&<hr>", u"<i>L</i>", 1},
         true,
         {{"--Device information--", kGreen},
          {"Driver label: <i>L</i>", kWhite},
          {"Device: <b>X</b>&<hr>", kWhite},
          {"Build: 1", kWhite},
          {"cartridge says hello", kWhite}}},
        {"no info function",
         {true, u"WSC_PCB02_FW300", u"", 0},
         false,
         {{"--Device information--", kGreen},
          {"Device: WSC_PCB02_FW300", kWhite},
          {"Not support.", kRed}}},
    };
    for (const Case &c : cases) {
        g_reply = c.reply;
        g_info_calls = 0;
        table[0].info = c.with_info ? stub_info : nullptr;
        // Rebuilt for each case, so the new reply and table entry are used from a fresh start.
        w.reset();
        MainTab &m = window();
        m.console->clear();
        m.info_button->click();
        EXPECT_EQ(lines(), c.expected) << c.what << "\n" << describe(lines());
        // The same test stub_open applies, so a boot reader expects no info call.
        const bool boot = c.reply.found && c.reply.name.compare(0, 4, u"BOOT") == 0;
        EXPECT_EQ(g_info_calls.load(), c.with_info && !boot ? 1 : 0) << c.what;
        expect_idle(m);
    }
}

TEST_F(WindowTest, FileDialogsAskWithTheirCaptionsAndFiltersAndACancelLeavesNoTrace)
{
    const QString rom = "WS/WSC Rom (*.ws *.wsc);;All Rom (*.*)";
    const QString save = "WS/WSC sram save (*.sav);;WS/WSC eep save (*.eep);;All files (*.*)";
    struct Case {
        QPushButton *MainTab::*button;
        FileDialogMode mode;
        QString caption, filter;
    };
    const Case cases[] = {
        {&MainTab::dump_button, FileDialogMode::Save, "Read ROM to...", rom},
        {&MainTab::flash_button, FileDialogMode::Open, "Flash ROM from...", rom},
        {&MainTab::read_button, FileDialogMode::Save, "Read SAVE to...", save},
        {&MainTab::write_button, FileDialogMode::Open, "Write SAVE from...", save},
    };
    // "." is the process's current folder; make it one no other default could be.
    QTemporaryDir start_dir;
    ASSERT_TRUE(start_dir.isValid());
    const QString previous_dir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(start_dir.path()));
    // Restores the previous folder on every way out, including an ASSERT's early return.
    struct Restore {
        QString dir;
        ~Restore() { QDir::setCurrent(dir); }
    } restore{previous_dir};
    MainTab &m = window();
    const QString before = m.console->toHtml();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        {
            ScriptedDialogs dialogs{QString()}; // the user cancels
            (m.*c.button)->click();
            ASSERT_EQ(dialogs.calls.size(), 1u);
            EXPECT_EQ(dialogs.calls[0].mode, c.mode);
            EXPECT_EQ(dialogs.calls[0].caption, c.caption);
            // The start folder is passed as ".", which the Qt dialog below resolves to start_dir.
            EXPECT_EQ(dialogs.calls[0].dir, ".");
            EXPECT_EQ(dialogs.calls[0].filter, c.filter);
            expect_idle(m);
            EXPECT_FALSE(m.busy());
        }
        // The same request through Qt's own dialog, cancelled as the user would.
        bool seen = false;
        // A zero timer fires inside the modal dialog's own event loop, when the dialog is the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            seen = true;
            EXPECT_EQ(dlg->acceptMode(), c.mode == FileDialogMode::Save ? QFileDialog::AcceptSave
                                                                        : QFileDialog::AcceptOpen);
            EXPECT_EQ(dlg->fileMode(), c.mode == FileDialogMode::Save ? QFileDialog::AnyFile
                                                                      : QFileDialog::ExistingFile);
            EXPECT_EQ(dlg->windowTitle(), c.caption);
            EXPECT_EQ(dlg->nameFilters().join(";;"), c.filter);
            EXPECT_EQ(dlg->directory().absolutePath().toStdString(),
                      start_dir.path().toStdString());
            dlg->reject();
        });
        (m.*c.button)->click(); // returns once the dialog is closed
        EXPECT_TRUE(seen);
        expect_idle(m);
    }
    // The cancelled dialogs added nothing to the console.
    EXPECT_EQ(m.console->toHtml(), before);
    // No cancelled dialog reached the dump's init call.
    EXPECT_EQ(g_dump_inits.load(), 0);
}

TEST_F(WindowTest, AnOptionThePanelLacksReachesTheThreadAsMinusOne)
{
    // 99 builds no panel, so every getter slot is empty.
    table[0].system_id = 99;      // a panel kind nobody builds: every slot empty
    table[0].dump_init = nullptr; // the run then stops at once with "Not support now."
    MainTab &m = window();
    ScriptedDialogs dialogs("/nonexistent/never-written.ws");
    m.dump_button->click();
    // Read straight after the click: the size the window handed the thread is already set, -1 for
    // an option the panel lacks.
    EXPECT_EQ(m.dump_thread->size, -1);
    ASSERT_TRUE(wait_until([&] { return !m.busy(); }));
    EXPECT_EQ(lines().back(), (LogLine{">Operation failure.", kRed}));
}

TEST_F(WindowTest, ARunStartedRightAfterTheLastOneEndedIsNeverDropped)
{
    MainTab &m = window();
    constexpr int kRuns = 10;
    // Start the next run in the very event that ends the last one, when the
    // worker may not quite have left its run() yet.
    QObject::connect(
        m.update_thread, &UpdateThread::error, &m,
        [&] {
            // Queued, so each new click comes from the GUI thread in the event that ends the
            // previous run. It stops after ten inits.
            if (g_update_inits.load() < kRuns)
                m.update_button->click();
        },
        Qt::QueuedConnection);
    // And hold the worker a moment after its last signal, so it is surely still
    // inside run() when that next start comes.
    QObject::connect(
        m.update_thread, &UpdateThread::error, m.update_thread, [] { QThread::msleep(20); },
        Qt::DirectConnection);
    // The direct connection runs in the worker thread and holds it 20 ms after its closing signal,
    // so each new start meets a thread that has not yet left run().
    m.update_button->click();
    ASSERT_TRUE(wait_until([&] { return g_update_inits.load() == kRuns && !m.busy(); }))
        << "runs started: " << g_update_inits.load();
    int successes = 0;
    for (const LogLine &l : lines())
        successes += l.text == ">Success!";
    // One success line for each run shows that no start was dropped.
    EXPECT_EQ(successes, kRuns);
}

TEST_F(WindowTest, UpdateStartsWithoutADialog)
{
    MainTab &m = window();
    ScriptedDialogs dialogs("unused");
    m.update_button->click();
    // Busy straight after the click, with no dialog in between.
    expect_busy(m);
    ASSERT_TRUE(wait_until([&] { return !m.busy(); }));
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(lines().back(), (LogLine{">Success!", kGreen}));
    expect_idle(m);
}

TEST_F(WindowTest, ClosingDuringARunIsHeldCancelsAndClosesAtItsEnd)
{
    // A name unique to this process, removed first so the existence check at the end means
    // something.
    const QString target = QDir::temp().filePath(
        QStringLiteral("palvi-close-%1.ws").arg(QCoreApplication::applicationPid()));
    QFile::remove(target);
    g_read_delay_ms = 5; // 128 chunks of 1 KiB: long enough to close in the middle
    MainTab &m = window();
    m.show();
    ScriptedDialogs dialogs(target);
    m.dump_button->click();
    // Two reads done, so the run is well under way when close() comes.
    ASSERT_TRUE(wait_until([&] { return g_read_calls.load() >= 2; }));

    // Refused while running; the close sets the cancel flag instead.
    EXPECT_FALSE(m.close()); // held
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(m.dump_thread->cancel_flag.load(), 1);

    // The window hides itself once the cancelled run has ended.
    ASSERT_TRUE(wait_until([&] { return !m.isVisible(); }));
    EXPECT_TRUE(m.dump_thread->isFinished());
    // Fewer than all 128 reads, so the cancel cut the run short.
    EXPECT_LT(g_read_calls.load(), 128);
    EXPECT_EQ(lines().back(), (LogLine{">Operation failure.", kRed}));
    EXPECT_FALSE(QFile::exists(target)); // a cancelled dump leaves no file
}

TEST_F(WindowTest, DestroyingTheWindowWaitsForItsRun)
{
    g_read_delay_ms = 2;
    ScriptedDialogs dialogs(QDir::temp().filePath(
        QStringLiteral("palvi-destroy-%1.ws").arg(QCoreApplication::applicationPid())));
    window().dump_button->click();
    DumpThread *thread = window().dump_thread;
    ASSERT_TRUE(wait_until([&] { return g_read_calls.load() >= 1; }));
    // Destroying the window must first wait for the worker that is still reading.
    w.reset();
    EXPECT_TRUE(thread->isFinished());
    // The global console pointer is cleared with the window, so nothing logs into a deleted
    // console.
    EXPECT_EQ(g_console.load(), nullptr);
}

} // namespace
