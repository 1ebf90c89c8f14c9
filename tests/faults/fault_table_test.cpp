// Every operation of the window against each fault the reader or the user's
// files can throw at it. Per cell: the run ends with a red line and
// ">Operation failure." (a cancel or a close: with no line of the run's own),
// never with ">Success!"; no user file is half written or touched; and the
// same window then carries out a clean run of the same operation.
#include "cartridge/dumper.h"
#include "jobs/dump_thread.h"
#include "platform/delay.h"
#include "tests/support/fake_hid.h"
#include "tests/support/reader_standin.h"
#include "tests/support/ws_cartridge.h"
#include "tests/ui/qt_app.h"
#include "ui/console.h"
#include "ui/file_dialogs.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/ws_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <vector>

// Readable QStrings in failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace
{

QApplication &app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fault_table_tests";
    static char *argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// ---- the table ----

enum class Op { Info, Dump, Read, Write, WriteVerify, Flash, FlashVerify };
enum class Fault {
    VanishMidRun,     // the reader is unplugged in the middle of the run
    VanishOnRead,     // ... at a read rather than at a command
    CmdUnwritable,    // "CMD.CMD" cannot be opened for writing
    AnswerUnreadable, // "Z-DRIVER.DMP" cannot be read at all
    AnswersLost,      // only its answer area cannot be read (the identity block can)
    CorruptBlock,     // one command block arrives with a broken checksum
    MissingDir,       // the chosen file lies in a folder that does not exist
    FullFs,           // the chosen file lies on a full file system
    ShortSave,        // the save file is one byte short
    EmptyRom,         // the ROM file is empty
    CancelMidRun,     // Cancel pressed in the middle of the run
    CloseMidRun,      // the window closed in the middle of the run
};

enum class Expect {
    Fail,      // red line(s), then ">Operation failure."
    Cancelled, // ">Operation failure." and no red line of the run's own
    // The reader drops a broken block without a word and its answers carry no
    // status, so a run that reads nothing back cannot notice: it must only end
    // and leave the window working.
    Unnoticeable,
};
// Info is no worker run: it never writes ">Operation failure.". When its second
// opening of the reader fails it writes only an empty line, so for Info a
// failure means no cartridge information is shown.

struct Cell {
    Op op;
    Fault fault;
    Expect expect;
};

const char *op_name(Op op);
const char *fault_name(Fault f);

void PrintTo(const Cell &c, std::ostream *os)
{
    *os << op_name(c.op) << " x " << fault_name(c.fault);
}

const char *op_name(Op op)
{
    switch (op) {
    case Op::Info:
        return "Info";
    case Op::Dump:
        return "Dump";
    case Op::Read:
        return "Read";
    case Op::Write:
        return "Write";
    case Op::WriteVerify:
        return "WriteVerify";
    case Op::Flash:
        return "Flash";
    case Op::FlashVerify:
        return "FlashVerify";
    }
    return "?";
}

const char *fault_name(Fault f)
{
    switch (f) {
    case Fault::VanishMidRun:
        return "ReaderVanishes";
    case Fault::VanishOnRead:
        return "ReaderVanishesOnRead";
    case Fault::CmdUnwritable:
        return "CmdUnwritable";
    case Fault::AnswerUnreadable:
        return "AnswerUnreadable";
    case Fault::AnswersLost:
        return "AnswersLost";
    case Fault::CorruptBlock:
        return "CorruptBlock";
    case Fault::MissingDir:
        return "MissingDir";
    case Fault::FullFs:
        return "FullFileSystem";
    case Fault::ShortSave:
        return "ShortSaveFile";
    case Fault::EmptyRom:
        return "EmptyRomFile";
    case Fault::CancelMidRun:
        return "Cancel";
    case Fault::CloseMidRun:
        return "WindowClosed";
    }
    return "?";
}

bool is_thread_op(Op op)
{
    return op != Op::Info;
}
bool reads_to_file(Op op)
{
    return op == Op::Dump || op == Op::Read;
}
bool writes_save(Op op)
{
    return op == Op::Write || op == Op::WriteVerify;
}
bool flashes(Op op)
{
    return op == Op::Flash || op == Op::FlashVerify;
}
bool verifies(Op op)
{
    return op == Op::WriteVerify || op == Op::FlashVerify;
}

std::vector<Cell> table()
{
    const Op ops[] = {Op::Info,        Op::Dump,  Op::Read,       Op::Write,
                      Op::WriteVerify, Op::Flash, Op::FlashVerify};
    std::vector<Cell> cells;
    for (Op op : ops) {
        cells.push_back({op, Fault::VanishMidRun, Expect::Fail});
        cells.push_back({op, Fault::VanishOnRead, Expect::Fail});
        cells.push_back({op, Fault::CmdUnwritable, Expect::Fail});
        cells.push_back({op, Fault::AnswerUnreadable, Expect::Fail});
        // Without the key the reader hands out, nothing can be sent safely:
        // the opening itself fails.
        cells.push_back({op, Fault::AnswersLost, Expect::Fail});
        cells.push_back(
            {op, Fault::CorruptBlock, verifies(op) ? Expect::Fail : Expect::Unnoticeable});
        if (is_thread_op(op)) {
            cells.push_back({op, Fault::MissingDir, Expect::Fail});
            cells.push_back({op, Fault::CancelMidRun, Expect::Cancelled});
            cells.push_back({op, Fault::CloseMidRun, Expect::Cancelled});
        }
        if (reads_to_file(op))
            cells.push_back({op, Fault::FullFs, Expect::Fail});
        if (writes_save(op))
            cells.push_back({op, Fault::ShortSave, Expect::Fail});
        if (flashes(op))
            cells.push_back({op, Fault::EmptyRom, Expect::Fail});
    }
    return cells;
}

// ---- what the window shows ----

struct Line {
    QString text;
    QString colour;
};

std::vector<Line> text_lines(const QTextEdit *view)
{
    std::vector<Line> out;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text().trimmed();
        if (text.isEmpty())
            continue;
        QString colour;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid() && !it.fragment().text().trimmed().isEmpty()) {
                colour = it.fragment().charFormat().foreground().color().name();
                break;
            }
        }
        out.push_back({text, colour});
    }
    return out;
}

std::string describe(const std::vector<Line> &lines)
{
    std::string s;
    for (const Line &l : lines)
        s += "  [" + l.colour.toStdString() + "] " + l.text.toStdString() + "\n";
    return s;
}

const QString kRed = "#ff0000";

// Every entry of a folder (hidden ones too) with a file's content.
std::map<QString, QByteArray> snapshot(const QString &dir)
{
    std::map<QString, QByteArray> files;
    const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                 QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        if (fi.isDir()) {
            files[fi.fileName()] = "<folder>";
            continue;
        }
        QFile f(fi.absoluteFilePath());
        files[fi.fileName()] =
            f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

void put_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray as_bytes(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

constexpr int kRomBytes = 0x40000;   // 4 chunks of 64 KiB
constexpr int kSaveBytes = 0x8000;   // 16 SRAM chunks of 2 KiB
constexpr int kFlashBytes = 0x80000; // the smallest flash the CFI size allows
constexpr int kImageBytes = 0x40000; // ROM file written into it

class FaultTable : public ::testing::TestWithParam<Cell>
{
  protected:
    void SetUp() override
    {
        if (!ReaderStandIn::available())
            GTEST_SKIP() << ReaderStandIn::unavailable_reason();
        app();
        const Cell c = GetParam();
        hid = std::make_unique<ScopedHidBackend>(empty_hid_backend());
        reader = std::make_unique<ReaderStandIn>();
        cart = std::make_shared<WsCartridge>();
        if (flashes(c.op)) {
            cart->flash = true;
            cart->rom.assign(kFlashBytes, 0xFF);
        } else {
            // ROM code 1: 256 KiB; save code 2: 32 KiB SRAM.
            cart->rom = WsCartridge::make_rom(kRomBytes, 0x01, 0x02, 0x4321, 9);
        }
        cart->sram = WsCartridge::pattern(0x80000, 4);
        cart->eeprom.assign(0x800, 0);
        reader->model().set_cartridge(cart);
        // The flash erase wait polls once a second; the stand-in's erase is
        // over after a few reads anyway.
        previous_delay = set_delay_function([](int) {});
        previous_sleep = set_sleep_function([](int) {});
        set_file_dialog_function([this](FileDialogMode, QWidget *, const QString &, const QString &,
                                        const QString &) { return answer; });

        window = std::make_unique<MainTab>();
        window->show();
        ws_panel_set_rom_size(kRomBytes);
        ws_panel_set_save_type(1);
        ws_panel_set_save_size(kSaveBytes);
        window->settings->check1->setChecked(verifies(c.op));

        root = QString::fromStdString(dir.path());
        save_source = WsCartridge::pattern(kSaveBytes, 21);
        image_source = WsCartridge::pattern(kImageBytes, 22);
        put_file(root + "/save.sav", as_bytes(save_source));
        put_file(root + "/image.ws", as_bytes(image_source));
    }

    void TearDown() override
    {
        if (window) {
            window->cancel_button->click();
            wait_until([&] { return !window->busy(); }, 10000);
            window.reset();
        }
        set_file_dialog_function(nullptr);
        if (previous_delay || previous_sleep) {
            set_delay_function(previous_delay);
            set_sleep_function(previous_sleep);
        }
        if (reader) {
            reader->model().set_access_hook(nullptr);
            reader->model().set_faults(ReaderFaults{});
        }
        if (!full_fs.isEmpty())
            ::umount2(full_fs.toLocal8Bit().constData(), MNT_DETACH);
        reader.reset();
        hid.reset();
    }

    // The file the dialog hands over for the operation, in the normal case.
    QString user_file(Op op) const
    {
        if (writes_save(op))
            return root + "/save.sav";
        if (flashes(op))
            return root + "/image.ws";
        return root + (op == Op::Dump ? "/game.ws" : "/game.sav");
    }

    QPushButton *button(Op op) const
    {
        switch (op) {
        case Op::Info:
            return window->info_button;
        case Op::Dump:
            return window->dump_button;
        case Op::Read:
            return window->read_button;
        case Op::Write:
        case Op::WriteVerify:
            return window->write_button;
        case Op::Flash:
        case Op::FlashVerify:
            return window->flash_button;
        }
        return nullptr;
    }

    // Presses the operation's button and waits until the window is idle again;
    // returns the lines the run left in the log.
    std::vector<Line> run(Op op)
    {
        window->console->clear();
        button(op)->click();
        EXPECT_TRUE(wait_until([&] { return !window->busy(); }, 30000)) << "the run never ended";
        // A held close completes once the run has ended.
        wait_until([&] { return !close_requested || !window->isVisible(); }, 5000);
        QCoreApplication::processEvents();
        return text_lines(window->console);
    }

    static bool has(const std::vector<Line> &lines, const QString &text)
    {
        for (const Line &l : lines)
            if (l.text == text)
                return true;
        return false;
    }

    static bool succeeded(Op op, const std::vector<Line> &lines)
    {
        if (op == Op::Info)
            return has(lines, "--WS/WSC Cartridge information--") && !has_red(lines);
        return !lines.empty() && lines.back().text == ">Success!";
    }

    static bool has_red(const std::vector<Line> &lines)
    {
        for (const Line &l : lines)
            if (l.colour == kRed)
                return true;
        return false;
    }

    // Blocks that a clean run of the operation sends (and reads it makes).
    size_t clean_run_blocks(Op op, size_t *reads = nullptr)
    {
        reader->model().clear_records();
        answer = user_file(op);
        if (reads_to_file(op))
            answer = root + "/baseline.bin";
        const auto lines = run(op);
        EXPECT_TRUE(succeeded(op, lines)) << "clean run before the fault:\n" << describe(lines);
        QFile::remove(root + "/baseline.bin");
        if (reads)
            *reads = reader->model().reads_served();
        return reader->model().blocks().size();
    }

    // Calls action on the GUI thread from inside the stand-in, once the given
    // number of command blocks has arrived, and holds the reader until it ran.
    void act_at_block(size_t block, std::function<void()> action)
    {
        auto seen = std::make_shared<size_t>(0);
        auto fired = std::make_shared<bool>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        QObject *context = window.get();
        reader->model().set_access_hook([=](const ReaderAccess &a) {
            if (a.file != ReaderFile::Cmd || a.kind != ReaderAccess::Write || *fired)
                return 0;
            *seen += (a.size + 511) / 512;
            if (*seen < block)
                return 0;
            *fired = true;
            QMetaObject::invokeMethod(
                context, [action, done] { action(), *done = true; }, Qt::QueuedConnection);
            QElapsedTimer t;
            t.start();
            while (!*done && t.elapsed() < 10000)
                QThread::msleep(1);
            return 0;
        });
    }

    TempDir dir;
    QString root;
    QString answer;
    QString full_fs;
    bool close_requested = false;
    std::vector<uint8_t> save_source, image_source;
    std::unique_ptr<ScopedHidBackend> hid;
    std::unique_ptr<ReaderStandIn> reader;
    std::shared_ptr<WsCartridge> cart;
    std::unique_ptr<MainTab> window;
    WaitFunction previous_delay, previous_sleep;
};

TEST_P(FaultTable, FailsCleanlyAndTheNextRunWorks)
{
    const Cell c = GetParam();
    size_t reads = 0;
    const size_t blocks = clean_run_blocks(c.op, &reads);
    ASSERT_GT(blocks, 1u);

    // The user's files as they stand before the faulty run.
    if (reads_to_file(c.op))
        put_file(user_file(c.op), "keep me");
    answer = user_file(c.op);
    QString watched = root;

    ReaderFaults faults;
    switch (c.fault) {
    case Fault::VanishMidRun:
        faults.vanish_after_commands = long(blocks / 2);
        break;
    case Fault::VanishOnRead:
        faults.vanish_after_reads = long(reads / 2);
        break;
    case Fault::CmdUnwritable:
        faults.cmd_uncreatable = true;
        break;
    case Fault::AnswerUnreadable:
        reader->model().set_access_hook([](const ReaderAccess &a) {
            return a.file == ReaderFile::Answer && a.kind == ReaderAccess::Read ? EIO : 0;
        });
        break;
    case Fault::AnswersLost:
        faults.answer_unreadable = true;
        break;
    case Fault::CorruptBlock:
        faults.corrupt_block = long(blocks / 2);
        break;
    case Fault::MissingDir:
        answer = root + "/no-such-folder/" + QFileInfo(user_file(c.op)).fileName();
        break;
    case Fault::FullFs: {
        full_fs = root + "/full";
        ASSERT_TRUE(QDir().mkpath(full_fs));
        if (::mount("tmpfs", full_fs.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,mode=0700") != 0) {
            const std::string why = std::strerror(errno);
            full_fs.clear();
            GTEST_SKIP() << "cannot mount a small tmpfs to fill up here (" << why << ")";
        }
        answer = full_fs + "/" + QFileInfo(user_file(c.op)).fileName();
        put_file(answer, "keep me");
        // Leave less room than the smallest image the run writes.
        put_file(full_fs + "/filler", QByteArray(48 * 1024, 'f'));
        watched = full_fs;
        break;
    }
    case Fault::ShortSave:
        put_file(user_file(c.op), as_bytes(save_source).left(kSaveBytes - 1));
        break;
    case Fault::EmptyRom:
        put_file(user_file(c.op), QByteArray());
        break;
    case Fault::CancelMidRun:
        act_at_block(blocks / 2, [this] { window->cancel_button->click(); });
        break;
    case Fault::CloseMidRun:
        close_requested = true;
        act_at_block(blocks / 2, [this] { window->close(); });
        break;
    }
    // What the cartridge holds differs from the file, so a write that never
    // arrived shows in the read-back.
    if (writes_save(c.op)) {
        auto lock = reader->model().hold();
        cart->sram = WsCartridge::pattern(cart->sram.size(), 99);
    }
    reader->model().set_faults(faults);

    const auto before = snapshot(watched);
    const auto lines = run(c.op);
    const std::string log = describe(lines);

    // How the run ended.
    switch (c.expect) {
    case Expect::Fail:
        EXPECT_FALSE(has(lines, ">Success!")) << log;
        if (c.op == Op::Info) {
            EXPECT_FALSE(has(lines, "--WS/WSC Cartridge information--")) << log;
        } else {
            ASSERT_GE(lines.size(), 2u) << log;
            EXPECT_EQ(lines.back().text, ">Operation failure.") << log;
            EXPECT_EQ(lines.back().colour, kRed) << log;
            EXPECT_EQ(lines[lines.size() - 2].colour, kRed) << "no line tells why:\n" << log;
        }
        break;
    case Expect::Cancelled: {
        EXPECT_FALSE(has(lines, ">Success!")) << log;
        ASSERT_FALSE(lines.empty()) << log;
        EXPECT_EQ(lines.back().text, ">Operation failure.") << log;
        int red = 0;
        for (const Line &l : lines)
            red += l.colour == kRed;
        EXPECT_EQ(red, 1) << "a cancel writes no line of its own:\n" << log;
        // Stopped inside its first loop, not after it.
        for (const Line &l : lines)
            EXPECT_FALSE(l.text.endsWith("finished.")) << log;
        break;
    }
    case Expect::Unnoticeable:
        break;
    }

    // The user's files: nothing half written, nothing touched.
    if (c.expect == Expect::Fail || c.expect == Expect::Cancelled) {
        const auto after = snapshot(watched);
        EXPECT_EQ(after.size(), before.size()) << "files appeared or went:\n" << log;
        for (const auto &f : before) {
            auto it = after.find(f.first);
            ASSERT_NE(it, after.end()) << f.first.toStdString() << " is gone";
            EXPECT_TRUE(it->second == f.second) << f.first.toStdString() << " was changed";
        }
    }

    // The window is idle and carries out the next run.
    for (QPushButton *b : window->buttons())
        EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(window->cancel_button->isEnabled());
    if (c.fault == Fault::CloseMidRun) {
        EXPECT_FALSE(window->isVisible()) << "the held close did not complete";
        window->show();
    }
    close_requested = false;
    reader->model().set_access_hook(nullptr);
    reader->model().set_faults(ReaderFaults{});
    if (c.fault == Fault::ShortSave)
        put_file(user_file(c.op), as_bytes(save_source));
    if (c.fault == Fault::EmptyRom)
        put_file(user_file(c.op), as_bytes(image_source));
    if (flashes(c.op)) {
        // An erase the fault cut off runs on in the chip until it is done; the
        // stand-in's erase ends after a few reads of the memory.
        int busy_reads = 0;
        {
            auto lock = reader->model().hold();
            busy_reads = cart->erase_busy_reads;
        }
        QFile memory(QString::fromStdString(reader->path("DUMP.ROM")));
        for (int i = 0; i <= busy_reads; ++i) {
            if (memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                memory.read(1024);
                memory.close();
            }
        }
    }
    answer = user_file(c.op);
    const auto again = run(c.op);
    EXPECT_TRUE(succeeded(c.op, again)) << "the next run:\n" << describe(again);
    if (reads_to_file(c.op)) {
        QFile f(answer);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray got = f.readAll();
        auto lock = reader->model().hold();
        const auto &expected = c.op == Op::Dump ? cart->rom : cart->sram;
        EXPECT_TRUE(got == as_bytes(expected).left(c.op == Op::Dump ? kRomBytes : kSaveBytes));
    }
    if (writes_save(c.op)) {
        auto lock = reader->model().hold();
        EXPECT_TRUE(as_bytes(cart->sram).left(kSaveBytes) == as_bytes(save_source));
    }
    if (flashes(c.op)) {
        auto lock = reader->model().hold();
        EXPECT_TRUE(as_bytes(cart->rom).right(kImageBytes) == as_bytes(image_source) ||
                    as_bytes(cart->rom).left(kImageBytes) == as_bytes(image_source))
            << "the flash does not hold the image";
    }
}

std::string cell_name(const ::testing::TestParamInfo<Cell> &info)
{
    return std::string(op_name(info.param.op)) + "_" + fault_name(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTable, ::testing::ValuesIn(table()), cell_name);

} // namespace
