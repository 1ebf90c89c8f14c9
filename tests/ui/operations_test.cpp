// Every operation from the window's buttons, through the real dumper table,
// driver and threads, against the stand-in reader on its FUSE drive. The file
// dialogs are answered by the test.
#include "jobs/dump_thread.h"
#include "jobs/sram_thread.h"
#include "platform/delay.h"
#include "tests/support/fake_hid.h"
#include "tests/support/reader_standin.h"
#include "tests/support/ws_cartridge.h"
#include "tests/ui/log_lines.h"
#include "tests/ui/qt_app.h"
#include "ui/console.h"
#include "ui/file_dialogs.h"
#include "ui/main_tab.h"
#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

namespace
{

// Copies v[from, from + n) into a QByteArray; n is clipped to what is left, so the default takes
// everything to the end. For example, a 0x100000-byte vector with from 0xC0000 gives 0x40000
// bytes. from must not exceed v.size().
QByteArray bytes(const std::vector<uint8_t> &v, size_t from = 0, size_t n = SIZE_MAX)
{
    n = std::min(n, v.size() - from);
    return QByteArray(reinterpret_cast<const char *>(v.data() + from), int(n));
}

// A file that cannot be opened reads as an empty array, so a missing file never equals non-empty
// expected content.
QByteArray read_file(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper; the calling test keeps running, with the
// failure recorded.
void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes(data)), qint64(data.size()));
}

// Counts lines whose text matches exactly, whatever their colour.
int count(const std::vector<LogLine> &lines, const QString &text)
{
    int n = 0;
    for (const LogLine &l : lines)
        n += l.text == text;
    return n;
}

// True as soon as any line is red, the colour every failure line in these tests uses.
bool has_red(const std::vector<LogLine> &lines)
{
    for (const LogLine &l : lines)
        if (l.colour == kRed)
            return true;
    return false;
}

class WindowOnReader : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // After a skip TearDown still runs with reader null, which is why TearDown restores the
        // wait functions only when reader was set.
        if (!ReaderStandIn::available())
            GTEST_SKIP() << "FUSE stand-in unusable here: " << ReaderStandIn::unavailable_reason();
        hid = std::make_unique<ScopedHidBackend>(empty_hid_backend());
        reader = std::make_unique<ReaderStandIn>();
        cart = std::make_shared<WsCartridge>();
        cart->rom = WsCartridge::make_rom(0x20000, 0, 0x01, 0x1234); // 1 Mbit, 64 Kbit SRAM
        // 0x80000 bytes is 512 KiB, the 4096 Kbit size, so the largest save the panel offers fits.
        cart->sram = WsCartridge::pattern(0x80000, 7);
        cart->eeprom.assign(0x800, 0);
        // The model shares this pointer, so a test that edits cart under hold() changes what the
        // reader serves.
        reader->model().set_cartridge(cart);
        // The erase and boot waits need not take real time here.
        previous_delay = set_delay_function([](int) {});
        previous_sleep = set_sleep_function([](int) {});
        // The window is built last, once the reader exists and the waits are no-ops.
        window = std::make_unique<MainTab>();
    }

    void TearDown() override
    {
        // Going first means no worker thread can still call the dialog or wait functions while
        // they are put back, or use the reader after it is gone.
        window.reset(); // waits for a run still going
        set_file_dialog_function(nullptr);
        if (reader) {
            set_delay_function(previous_delay);
            set_sleep_function(previous_sleep);
        }
        reader.reset();
        hid.reset();
    }

    // Answers the next dialogs with this file (empty: the user cancels).
    void answer_dialogs(const std::string &path)
    {
        // The name is captured by value, so the hook does not depend on the caller's string.
        const QString name = QString::fromStdString(path);
        set_file_dialog_function([name](FileDialogMode, QWidget *, const QString &, const QString &,
                                        const QString &) { return name; });
    }

    // Presses a button and waits for the operation to end.
    std::vector<LogLine> run(QPushButton *button)
    {
        // Cleared first, so the returned lines belong to this press alone.
        window->console->clear();
        button->click();
        // EXPECT rather than ASSERT, so a timeout still returns the lines for the caller's
        // describe().
        EXPECT_TRUE(wait_until([&] { return !window->busy(); }, 60000));
        return text_lines(window->console);
    }

    std::vector<uint8_t> cart_sram()
    {
        // The copy is taken under the model's lock, so a worker writing SRAM cannot change it
        // halfway.
        auto lock = reader->model().hold();
        return cart->sram;
    }

    std::unique_ptr<ScopedHidBackend> hid;
    std::unique_ptr<ReaderStandIn> reader;
    std::shared_ptr<WsCartridge> cart;
    std::unique_ptr<MainTab> window;
    // Holds the files that the dialogs are answered with.
    TempDir dir;
    // Saved in SetUp and restored in TearDown, so later tests get the real waits back.
    WaitFunction previous_delay, previous_sleep;
};

TEST_F(WindowOnReader, InfoShowsTheReaderAndTheCartridgeAndSetsThePanel)
{
    {
        // Edits go under the model's lock because the reader side reads the same cartridge.
        auto lock = reader->model().hold();
        cart->rom = WsCartridge::make_rom(0x80000, 2, 0x10, 0x1234); // 4 Mbit, 1 Kbit EEPROM
    }
    // 524288 bytes is 4 Mbit and 128 bytes is 1 Kbit, which are the sizes the panel must show
    // afterwards.
    const std::vector<LogLine> expected = {
        {"--Device information--", kGreen},
        {"Driver label: PALVICORE", kWhite},
        {"Device: WSC_PCB02_FW300", kWhite},
        {"Build: 1203", kWhite},
        {"--WS/WSC Cartridge information--", kGreen},
        {"SYS type: WonderSwan Color", kWhite},
        {"ROM size: 524288", kWhite},
        {"RAM type: EEP", kWhite},
        {"RAM size: 128", kWhite},
    };
    EXPECT_EQ(run(window->info_button), expected) << describe(text_lines(window->console));
    // Info also copies what the cartridge reported into the option panel.
    Settings *s = window->settings;
    EXPECT_EQ(s->combo3->currentText(), "4 Mbit");
    EXPECT_EQ(s->combo2->currentText(), "EEP");
    EXPECT_EQ(s->combo4->currentText(), "1 Kbit");
}

TEST_F(WindowOnReader, InfoOnABootLoaderSaysOnlyThat)
{
    const ReaderIdentity boot = ReaderIdentity::boot_loader();
    // With the boot-loader identity Info prints one red line and no cartridge section.
    reader->model().set_identity(boot);
    const std::vector<LogLine> expected = {
        {QString("Device in BOOT mode: ") + QString::fromStdString(boot.name), kRed}};
    EXPECT_EQ(run(window->info_button), expected) << describe(text_lines(window->console));
}

TEST_F(WindowOnReader, InfoWithoutAReader)
{
    // An empty volume list for this scope, so the driver finds no reader.
    ScopedVolumes none({});
    const std::vector<LogLine> lines = run(window->info_button);
    EXPECT_EQ(lines, (std::vector<LogLine>{{"Open device error.", kRed}})) << describe(lines);
    // ... followed by the driver's one empty line.
    const auto all = log_lines(window->console);
    // log_lines keeps the empty line that text_lines leaves out, hence two entries here against
    // one above.
    ASSERT_EQ(all.size(), 2u) << describe(all);
    EXPECT_TRUE(all[1].text.isEmpty());
}

TEST_F(WindowOnReader, DumpSavesTheRom)
{
    const std::string target = dir.file("game.ws");
    answer_dialogs(target);
    const auto lines = run(window->dump_button);
    EXPECT_EQ(lines.back(), (LogLine{">Success!", kGreen})) << describe(lines);
    EXPECT_FALSE(has_red(lines)) << describe(lines);
    EXPECT_EQ(read_file(target), bytes(cart->rom));
    // The end of a run puts the bar back to 0 of 1.
    EXPECT_EQ(window->progress_bar->maximum(), 1);
    EXPECT_EQ(window->progress_bar->value(), 0);
    EXPECT_TRUE(window->dump_button->isEnabled());
}

TEST_F(WindowOnReader, ReadSavesTheSram)
{
    const std::string target = dir.file("game.sav");
    answer_dialogs(target);
    const auto lines = run(window->read_button);
    EXPECT_EQ(lines.back(), (LogLine{">Success!", kGreen})) << describe(lines);
    // 8192 bytes is the panel's default 64 Kbit (65536 / 8), so only that prefix of the larger
    // SRAM is read.
    EXPECT_EQ(read_file(target), bytes(cart_sram(), 0, 8192));
}

TEST_F(WindowOnReader, WriteWithVerifyPutsTheSaveIntoTheCartridge)
{
    const std::string source = dir.file("new.sav");
    const auto save = WsCartridge::pattern(8192, 99);
    write_file(source, save);
    // check1 is the Verify option, so the write is read back and compared once.
    window->settings->check1->setChecked(true);
    answer_dialogs(source);
    const auto lines = run(window->write_button);
    EXPECT_EQ(count(lines, "Check success."), 1) << describe(lines);
    EXPECT_EQ(lines.back(), (LogLine{">Success!", kGreen})) << describe(lines);
    EXPECT_EQ(bytes(cart_sram(), 0, 8192), bytes(save));
}

TEST_F(WindowOnReader, FlashWithVerifyProgramsTheCartridge)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        // A 1 MiB flash chip, all zero, so any byte the flash run leaves unwritten shows up.
        cart->rom.assign(0x100000, 0x00);
    }
    const std::string source = dir.file("new.wsc");
    const auto image = WsCartridge::pattern(0x40000, 5);
    write_file(source, image);
    window->settings->check1->setChecked(true);
    answer_dialogs(source);
    const auto lines = run(window->flash_button);
    EXPECT_EQ(count(lines, "Check success."), 1) << describe(lines);
    EXPECT_EQ(lines.back(), (LogLine{">Success!", kGreen})) << describe(lines);
    // A smaller image sits at the top of the chip, where the bus looks for it.
    auto lock = reader->model().hold();
    // For the 0x40000-byte image in a 0x100000-byte chip that is offset 0xC0000.
    EXPECT_EQ(bytes(cart->rom, cart->rom.size() - image.size()), bytes(image));
}

// The window hands the flash run the entry's read-back of a chip erase: with Verify off, a
// chip erase that does nothing while ROM offset 0 reads 0xFF still ends with the image.
TEST_F(WindowOnReader, FlashReadsAChipEraseBackBeforeProgramming)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom.assign(0x100000, 0x00);
        cart->rom[0xC0000] = 0xFF; // where ROM offset 0 of a 256 KiB image lies
        // The model's chip erase then changes nothing, so only the read-back of offset 0xC0000
        // (0xFF) can let the run go on.
        cart->chip_erase_without_effect = true;
    }
    const std::string source = dir.file("new.wsc");
    const auto image = WsCartridge::pattern(0x40000, 6);
    write_file(source, image);
    // Verify off, so no compare step can cover for the erase.
    window->settings->check1->setChecked(false);
    answer_dialogs(source);
    const auto lines = run(window->flash_button);
    EXPECT_EQ(lines.back(), (LogLine{">Success!", kGreen})) << describe(lines);
    auto lock = reader->model().hold();
    // 0x100000 - 0x40000 = 0xC0000, the top of the chip.
    EXPECT_EQ(bytes(cart->rom, 0xC0000), bytes(image));
}

TEST_F(WindowOnReader, UpdateHasNothingToInstall)
{
    const auto lines = run(window->update_button);
    // With nothing to install the run still ends with a success line.
    EXPECT_EQ(lines, (std::vector<LogLine>{{"No firmware to update or not need update.", kWhite},
                                           {">Success!", kGreen}}))
        << describe(lines);
}

TEST_F(WindowOnReader, CancelDuringADumpStopsItWithoutAFile)
{
    {
        auto lock = reader->model().hold();
        // A 2 MiB ROM, long enough to cancel in the middle.
        cart->rom = WsCartridge::make_rom(0x200000, 4, 0x01, 0x1234);
    }
    // 16 Mbit is 2 MiB; in 32 chunks that is 64 KiB per read.
    window->settings->combo3->setCurrentIndex(4); // 16 Mbit: 32 chunks
    std::atomic<int> reads{0};
    // Each Dump read is counted and slowed by 10 ms, so the cancel lands mid-run.
    reader->model().set_access_hook([&](const ReaderAccess &a) {
        if (a.file == ReaderFile::Dump && a.kind == ReaderAccess::Read) {
            ++reads;
            QThread::msleep(10);
        }
        return 0;
    });
    const std::string target = dir.file("game.ws");
    answer_dialogs(target);
    window->console->clear();
    window->dump_button->click();
    // At least one chunk has been read before Cancel, so the run is really under way.
    ASSERT_TRUE(wait_until([&] { return window->progress_bar->value() > 0; }));
    window->cancel_button->click();
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    const auto lines = text_lines(window->console);
    EXPECT_EQ(lines.back(), (LogLine{">Operation failure.", kRed})) << describe(lines);
    // The cancelled dump must not leave a partial file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
    EXPECT_LT(reads.load(), 32); // stopped well before the end of the ROM
    EXPECT_TRUE(window->dump_button->isEnabled());
}

TEST_F(WindowOnReader, ACancelledDialogStartsNothing)
{
    // An empty answer means the user cancelled.
    answer_dialogs("");
    window->console->clear();
    for (QPushButton *b :
         {window->dump_button, window->flash_button, window->read_button, window->write_button}) {
        b->click();
        // Each click returns at once with the window idle, because the run stops before any thread
        // starts.
        EXPECT_FALSE(window->busy());
        EXPECT_TRUE(b->isEnabled());
    }
    EXPECT_TRUE(window->console->toPlainText().isEmpty());
    EXPECT_TRUE(reader->model().blocks().empty()); // the reader heard nothing
}

TEST_F(WindowOnReader, ASecondDumpRightAfterTheFirstRuns)
{
    const std::string target = dir.file("game.ws");
    answer_dialogs(target);
    int starts = 0;
    // The second press comes in the very event that ends the first run.
    QObject::connect(
        window->dump_thread, &DumpThread::error, window.get(),
        [&] {
            // Queued, so this runs in the GUI thread on the error signal that closes the first
            // run, and the second click arrives while that ending is still being handled.
            if (++starts == 1)
                window->dump_button->click();
        },
        Qt::QueuedConnection);
    window->console->clear();
    window->dump_button->click();
    // starts reaching 2 means both runs emitted their closing signal.
    ASSERT_TRUE(wait_until([&] { return starts == 2 && !window->busy(); }));
    const auto lines = text_lines(window->console);
    // Two success lines, so the second press was neither dropped nor merged with the first.
    EXPECT_EQ(count(lines, ">Success!"), 2) << describe(lines);
    EXPECT_EQ(read_file(target), bytes(cart->rom));
}

TEST_F(WindowOnReader, ClosingDuringASaveWriteWaitsForTheCancelledRun)
{
    // 4096 Kbit is 512 KiB, which in 256 chunks is 2 KiB per chunk.
    window->settings->combo4->setCurrentIndex(4); // 4096 Kbit: 256 chunks
    const std::string source = dir.file("big.sav");
    write_file(source, WsCartridge::pattern(0x80000, 3));
    std::atomic<int> writes{0};
    // Each Cmd write is counted and slowed by 2 ms, so the write is still running when close()
    // comes.
    reader->model().set_access_hook([&](const ReaderAccess &a) {
        if (a.file == ReaderFile::Cmd && a.kind == ReaderAccess::Write) {
            ++writes;
            QThread::msleep(2);
        }
        return 0;
    });
    answer_dialogs(source);
    // Shown, so that close() and isVisible() mean something.
    window->show();
    window->write_button->click();
    ASSERT_TRUE(wait_until([&] { return window->progress_bar->value() > 0; }));

    // The close is refused while the run goes on; the run is cancelled and the window hides itself
    // once it ends.
    EXPECT_FALSE(window->close()); // held while the write runs
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }));
    EXPECT_TRUE(window->sram_thread->isFinished());
    const auto lines = text_lines(window->console);
    EXPECT_EQ(lines.back(), (LogLine{">Operation failure.", kRed})) << describe(lines);
    // The bar is back to its reset value of 0 once the cancelled run ends.
    EXPECT_LT(window->progress_bar->value(), 1);
}

} // namespace
