/*
 * This is the main window. It lists the dumpers from a table, shows a log console and a progress
 * bar, and offers one button per operation. Each operation button copies the selected table
 * entry's functions and the settings panel's values into one of five long-lived worker thread
 * objects, then starts that thread. Workers report back only through signals wired to this
 * window's slots. A final print_error call restores the idle state and completes any close that
 * was put off while a run was busy.
 */
#include "ui/main_tab.h"

#include "cartridge/dumper.h"
#include "device/device_state.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/read_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"
#include "ui/console.h"
#include "ui/file_dialogs.h"
#include "ui/settings.h"
#include "ui/tab_about.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace
{

// The device texts are fixed buffers; stop at the terminator or the buffer's end.
QString device_text(const char16_t (&text)[kDeviceTextUnits])
{
    // If no terminator is found, std::find returns the array end and the whole buffer is taken.
    // For example, u"AB\0..." gives a length of 2.
    const char16_t *end = std::find(std::begin(text), std::end(text), u'\0');
    return QString::fromUtf16(text, int(end - text));
}

// These string-based SIGNAL/SLOT connections are checked only at run time, so a changed signature
// fails with a warning rather than a build error. Cancel is connected to all five workers, not
// only the running one.
template <typename Thread> void wire(MainTab *window, QPushButton *cancel, Thread *thread)
{
    QObject::connect(thread, SIGNAL(set_progress(int, int)), window, SLOT(setProgress(int, int)));
    QObject::connect(thread, SIGNAL(error(int)), window, SLOT(print_error(int)));
    QObject::connect(thread, SIGNAL(msg(QString)), window, SLOT(msg(QString)));
    QObject::connect(thread, SIGNAL(ok(QString)), window, SLOT(ok(QString)));
    QObject::connect(thread, SIGNAL(err(QString)), window, SLOT(err(QString)));
    QObject::connect(cancel, SIGNAL(clicked()), thread, SLOT(canceled()));
}

// The list is never narrower than its widest entry: a screen with little room in logical
// pixels (a high scale factor) opens the window at its minimum size, where the list would
// otherwise shrink below its entry and cut it under a horizontal scroll bar. An entry wider
// than the usual maximum lifts the maximum with it.
void fit_list_to_entries(QListWidget *list)
{
    // Example: a column hint of 80 with spacing 0 and a 1-pixel frame gives 80 + 2*(0+1) = 82.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * (list->spacing() + list->frameWidth()));
}

} // namespace

// Uses the global dumper table and the real device opener. The other constructor takes both as
// parameters, so a different table or opener can be supplied.
MainTab::MainTab(QWidget *parent) : MainTab(g_dumpers, g_dumper_count, open_device, parent) {}

// The table is held by pointer and not copied, so it must outlive the window.
MainTab::MainTab(const DumperEntry *dumpers_, int dumper_count_, OpenDeviceFunction open_device_fn,
                 QWidget *parent)
    : QWidget(parent), dumpers(dumpers_), dumper_count(dumper_count_), open_reader(open_device_fn)
{
    build();
}

void MainTab::build()
{
    setWindowIcon(QIcon(QStringLiteral(":/images/dump.png")));

    system_list = new QListWidget();
    auto *list_layout = new QHBoxLayout();
    // The maximum is set before fit_list_to_entries, so the fitting can raise it.
    system_list->setMaximumWidth(96);
    system_list->setIconSize(QSize(36, 36));
    for (int i = 0; i < dumper_count; ++i) {
        const DumperEntry &e = dumpers[i];
        auto *item = new QListWidgetItem(QIcon(QString::fromLatin1(e.icon)),
                                         QString::fromLatin1(e.name), system_list);
        item->setToolTip(QString::fromLatin1(e.tooltip));
    }
    fit_list_to_entries(system_list);
    connect(system_list, SIGNAL(currentRowChanged(int)), this, SLOT(set_new_dumper(int)));
    list_layout->addWidget(system_list);

    settings = new Settings(this);

    console = new Console(this);
    console->setMinimumWidth(400);
    console->setReadOnly(true);
    // The application palette is copied and only its base is made black, so the console's coloured
    // lines show on a dark background.
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Base, QBrush(QColor(0, 0, 0, 255)));
    console->setPalette(palette);
    console->setFont(QFont(QStringLiteral("Courier"), 9));

    progress_bar = new QProgressBar(this);
    cancel_button = new QPushButton(tr("Cancel"), this);

    init_group = new QGroupBox(tr("Init"));
    info_button = new QPushButton(tr("Info"), this);
    init_layout = new QVBoxLayout();
    init_layout->addWidget(info_button);
    init_group->setLayout(init_layout);

    rom_group = new QGroupBox(tr("ROM"));
    dump_button = new QPushButton(tr("Dump"), this);
    flash_button = new QPushButton(tr("Flash"), this);
    rom_layout = new QVBoxLayout();
    rom_layout->addWidget(dump_button);
    rom_layout->addWidget(flash_button);
    rom_group->setLayout(rom_layout);

    save_group = new QGroupBox(tr("SAVE"));
    read_button = new QPushButton(tr("Read"), this);
    write_button = new QPushButton(tr("Write"), this);
    save_layout = new QVBoxLayout();
    save_layout->addWidget(read_button);
    save_layout->addWidget(write_button);
    save_group->setLayout(save_layout);

    misc_group = new QGroupBox(tr("MISC"));
    update_button = new QPushButton(tr("Update"), this);
    about_button = new QPushButton(tr("About"), this);
    misc_layout = new QVBoxLayout();
    misc_layout->addWidget(update_button);
    misc_layout->addWidget(about_button);
    misc_group->setLayout(misc_layout);

    group_column = new QVBoxLayout();
    group_column->addWidget(init_group);
    group_column->addWidget(rom_group);
    group_column->addWidget(save_group);
    group_column->addWidget(misc_group);

    settings_row = new QHBoxLayout();
    console_row = new QHBoxLayout();
    progress_row = new QHBoxLayout();
    window_layout = new QHBoxLayout();
    settings_row->addWidget(settings);
    console_row->addWidget(console);
    progress_row->addWidget(progress_bar);
    progress_row->addWidget(cancel_button);

    centre_column = new QVBoxLayout();
    centre_column->addLayout(settings_row);
    centre_column->addLayout(console_row);
    centre_column->addLayout(progress_row);

    window_layout->addLayout(list_layout);
    window_layout->addLayout(centre_column);
    window_layout->addLayout(group_column);
    setLayout(window_layout);

    // A range of 0..1 at value 0 shows an empty bar. print_error returns the bar to this same idle
    // state after each run.
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);

    for (QPushButton *b : buttons())
        b->setEnabled(true);
    system_list->setEnabled(true);
    cancel_button->setEnabled(false);

    connect(info_button, SIGNAL(clicked(bool)), this, SLOT(push_info()));
    connect(dump_button, SIGNAL(clicked(bool)), this, SLOT(push_read_rom()));
    connect(flash_button, SIGNAL(clicked(bool)), this, SLOT(push_flash_rom()));
    connect(read_button, SIGNAL(clicked(bool)), this, SLOT(push_read_sram()));
    connect(write_button, SIGNAL(clicked(bool)), this, SLOT(push_write_sram()));
    connect(update_button, SIGNAL(clicked(bool)), this, SLOT(push_update()));
    connect(about_button, SIGNAL(clicked(bool)), this, SLOT(push_about()));

    // The thread objects have no parent and outlive the window.
    dump_thread = new DumpThread();
    wire(this, cancel_button, dump_thread);
    read_thread = new ReadThread();
    wire(this, cancel_button, read_thread);
    flash_thread = new FlashThread();
    wire(this, cancel_button, flash_thread);
    sram_thread = new SRAMThread();
    wire(this, cancel_button, sram_thread);
    update_thread = new UpdateThread();
    wire(this, cancel_button, update_thread);

    // Publishing the console lets log_err, log_msg and log_ok reach it from any thread. The
    // Console destructor clears the pointer again.
    g_console = console;
    // These defaults stand if selecting row 0 below emits no change.
    current_info = nullptr;
    current_row = 0;

    // Row 0 is selected last, because the currentRowChanged it fires runs set_new_dumper, which
    // uses the settings panel and the console.
    system_list->setCurrentRow(0);
}

// wait_all runs even when nothing is busy. This joins a thread that has sent its last signal but
// has not yet returned from run().
MainTab::~MainTab()
{
    // Never leave a worker running against a window that is going away: it may
    // still be writing a user file or reading the option panel.
    if (busy())
        cancel_all();
    wait_all();
}

// cancel_button is left out, because setEnabledButtons always gives it the opposite state.
std::array<QPushButton *, 7> MainTab::buttons() const
{
    return {info_button,  dump_button,   flash_button, read_button,
            write_button, update_button, about_button};
}

const DumperEntry &MainTab::entry() const
{
    // current_row is changed only by set_new_dumper, after its range check.
    return dumpers[current_row];
}

// canceled() is called directly on every thread object from the GUI thread, whichever one is
// running.
void MainTab::cancel_all()
{
    dump_thread->canceled();
    read_thread->canceled();
    flash_thread->canceled();
    sram_thread->canceled();
    update_thread->canceled();
}

void MainTab::wait_all()
{
    // wait() returns at once for a thread that is not running, so all five can be waited on in
    // turn.
    dump_thread->wait();
    read_thread->wait();
    flash_thread->wait();
    sram_thread->wait();
    update_thread->wait();
}

QString MainTab::ask_file(bool save, const QString &caption, const char *filter)
{
    // A null filter becomes an empty string, which lets the dialog show every file. The dialog
    // starts in the working directory, and an empty result means cancelled.
    const QString filter_text = filter ? QString::fromLatin1(filter) : QString();
    return choose_file_name(save ? FileDialogMode::Save : FileDialogMode::Open, this, caption,
                            QStringLiteral("."), filter_text);
}

void MainTab::start(QThread *thread)
{
    // running is stored so that print_error can wait for this thread when a close is pending.
    running = thread;
    thread->start(QThread::NormalPriority);
}

void MainTab::set_new_dumper(int item)
{
    // currentRowChanged sends -1 when there is no current row, and that is ignored here.
    if (item < 0 || item >= dumper_count)
        return;
    const DumperEntry &e = dumpers[item];
    settings->set_dumper(e.system_id);
    setWindowIcon(QIcon(QString::fromLatin1(e.icon)));
    // current_info may be null, and push_info then reports "Not support."
    current_info = e.info;
    current_row = item;
    console->clear();
    ok(QStringLiteral("Changed to ") + QString::fromLatin1(e.name));
}

void MainTab::push_info()
{
    // A failed open is reported but does not stop current_info from running below. Only a
    // BOOT-mode name returns early. For example, "BOOTLOADER" starts with "BOOT", so the entry's
    // info function is skipped.
    if (!open_reader()) {
        err(QStringLiteral("Open device error.\n"));
    } else {
        const QString name = device_text(g_device_name);
        if (name.startsWith(QLatin1String("BOOT"))) {
            err(QStringLiteral("Device in BOOT mode: ") + name);
            return;
        }
        ok(QStringLiteral("--Device information--"));
        const QString label = device_text(g_volume_label);
        if (!label.isEmpty())
            msg(QStringLiteral("Driver label: ") + label);
        if (!name.isEmpty())
            msg(QStringLiteral("Device: ") + name);
        // A build number of 0 is not printed.
        if (g_device_build != 0)
            msg(QString::asprintf("Build: %d", int(g_device_build)));
    }
    if (current_info)
        current_info();
    else
        err(QStringLiteral("Not support."));
}

// Each starting slot first waits for the previous run of its thread object to
// return: its closing signals can arrive before run() has quite ended, and a
// start on a still-running thread would silently do nothing.

void MainTab::push_read_rom()
{
    const DumperEntry &e = entry();
    // The file is chosen before waiting or disabling anything, so cancelling the dialog leaves the
    // window unchanged.
    const QString name = ask_file(true, tr("Read ROM to..."), e.rom_filter);
    if (name.isEmpty())
        return;
    dump_thread->wait();
    setEnabledButtons(false);
    const PanelFunctions &p = settings->panel_functions;
    dump_thread->file_name = name;
    // -1 is passed when the panel offers no ROM size getter.
    dump_thread->size = p.get_rom_size ? p.get_rom_size() : -1;
    dump_thread->init = e.dump_init;
    dump_thread->read = e.dump_read;
    start(dump_thread);
}

void MainTab::push_flash_rom()
{
    const DumperEntry &e = entry();
    const QString name = ask_file(false, tr("Flash ROM from..."), e.rom_filter);
    if (name.isEmpty())
        return;
    flash_thread->wait();
    setEnabledButtons(false);
    const PanelFunctions &p = settings->panel_functions;
    flash_thread->file_name = name;
    flash_thread->verify = p.get_verify ? p.get_verify() : -1;
    flash_thread->init = e.flash_init;
    // Flashing reuses the entry's dump read function alongside flash_op and flash_prove.
    flash_thread->read = e.dump_read;
    flash_thread->op = e.flash_op;
    flash_thread->prove = e.flash_prove;
    start(flash_thread);
}

void MainTab::push_read_sram()
{
    const DumperEntry &e = entry();
    const QString name = ask_file(true, tr("Read SAVE to..."), e.save_filter);
    if (name.isEmpty())
        return;
    read_thread->wait();
    setEnabledButtons(false);
    const PanelFunctions &p = settings->panel_functions;
    read_thread->file_name = name;
    read_thread->size = p.get_save_size ? p.get_save_size() : -1;
    read_thread->init = e.save_init;
    read_thread->read = e.save_read;
    start(read_thread);
}

void MainTab::push_write_sram()
{
    const DumperEntry &e = entry();
    const QString name = ask_file(false, tr("Write SAVE from..."), e.save_filter);
    if (name.isEmpty())
        return;
    sram_thread->wait();
    setEnabledButtons(false);
    const PanelFunctions &p = settings->panel_functions;
    sram_thread->file_name = name;
    sram_thread->size = p.get_save_size ? p.get_save_size() : -1;
    sram_thread->verify = p.get_verify ? p.get_verify() : -1;
    sram_thread->init = e.save_init;
    sram_thread->read = e.save_read;
    sram_thread->write = e.save_write;
    start(sram_thread);
}

void MainTab::push_update()
{
    // An update asks for no file and takes nothing from the settings panel.
    const DumperEntry &e = entry();
    update_thread->wait();
    setEnabledButtons(false);
    update_thread->init = e.update_init;
    update_thread->op = e.update_op;
    start(update_thread);
}

void MainTab::push_about()
{
    // The about dialog lives on the stack, and exec() blocks here until it is closed.
    TabAbout about(this);
    about.exec();
}

void MainTab::msg(QString text)
{
    console->msg(text);
}

void MainTab::ok(QString text)
{
    console->ok(text);
}

void MainTab::err(QString text)
{
    console->err(text);
}

// ile is the current count and max is the upper bound. For example, (50, 200) shows a quarter-full
// bar.
void MainTab::setProgress(int ile, int max)
{
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(max);
    progress_bar->setValue(ile);
}

void MainTab::setEnabledButtons(bool stan)
{
    for (QPushButton *b : buttons())
        b->setEnabled(stan);
    system_list->setEnabled(stan);
    cancel_button->setEnabled(!stan);
}

void MainTab::print_error(int err)
{
    // 0 means failure and 1 means success. Any other code prints no verdict, only the separator.
    if (err == 0)
        console->err(tr(">Operation failure."));
    else if (err == 1)
        console->ok(tr(">Success!"));
    console->separator();
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);
    setEnabledButtons(true);

    // running is cleared before close() so that the closeEvent run again by close() no longer sees
    // this run.
    QThread *finished = running;
    running = nullptr;
    if (close_pending) {
        // The run has sent its last signal; let it return before the window goes.
        if (finished)
            finished->wait();
        close();
    }
}

void MainTab::closeEvent(QCloseEvent *event)
{
    // A busy close is refused for now: close_pending is set and every worker is cancelled. The
    // worker's final error signal later reaches print_error, which calls close() again.
    if (busy()) {
        close_pending = true;
        cancel_all();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
