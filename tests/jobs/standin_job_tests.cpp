// Each operation end to end: the worker thread, the WonderSwan driver and the
// stand-in reader on its FUSE drive.

#include "cartridge/dumper.h"
#include "cartridge/ws_flash.h"
#include "cartridge/ws_update.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/read_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"
#include "tests/cartridge/ws_fixture.h"
#include "tests/jobs/recorder.h"
#include "ui/ws_panel.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

const DumperEntry &ws()
{
    return g_dumpers[0];
}

// A name whose terminator is the last unit before an unreadable page: a read
// past its end faults.
class GuardedName
{
  public:
    explicit GuardedName(const std::u16string &text) : page_(size_t(sysconf(_SC_PAGESIZE)))
    {
        const size_t bytes = (text.size() + 1) * sizeof(char16_t);
        void *p =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || bytes > page_)
            return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0)
            return;
        name_ = reinterpret_cast<char16_t *>(base_ + page_ - bytes);
        std::copy(text.begin(), text.end(), name_);
        name_[text.size()] = u'\0';
    }
    ~GuardedName()
    {
        if (base_)
            munmap(base_, 2 * page_);
    }
    GuardedName(const GuardedName &) = delete;
    GuardedName &operator=(const GuardedName &) = delete;
    const char16_t *c_str() const { return name_; }

  private:
    size_t page_;
    uint8_t *base_ = nullptr;
    char16_t *name_ = nullptr;
};

class JobsOnReader : public WsFixture
{
  protected:
    void SetUp() override
    {
        WsFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(dir.isValid());
        previous_delay = set_delay_function([this](int) { ++delays; });
    }
    void TearDown() override
    {
        if (previous_delay)
            set_delay_function(previous_delay);
        else
            set_delay_function({});
        g_update_image = nullptr;
        g_update_image_size = 0;
        g_update_crc_table = nullptr;
        g_update_boot_name = nullptr;
        WsFixture::TearDown();
    }

    void choose_save_type(int type) { settings->combo2->setCurrentIndex(type == 2 ? 1 : 0); }

    static QByteArray bytes(const std::vector<uint8_t> &v, size_t from = 0, size_t n = SIZE_MAX)
    {
        n = std::min(n, v.size() - from);
        return QByteArray(reinterpret_cast<const char *>(v.data() + from), int(n));
    }
    static QByteArray read_file(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write_file(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Runs the WonderSwan flash operation on the file flash_file() holding image.
    QStringList run_flash(const std::vector<uint8_t> &image, int verify)
    {
        FlashThread t;
        t.file_name = flash_file();
        write_file(t.file_name, bytes(image));
        t.verify = verify;
        t.init = ws().flash_init;
        t.read = ws().dump_read;
        t.op = ws().flash_op;
        t.prove = ws().flash_prove;
        return rec.run(t);
    }
    QString flash_file() const { return dir.filePath("new.wsc"); }

    QTemporaryDir dir;
    Recorder rec;
    std::atomic<int> delays{0};
    WaitFunction previous_delay;
};

TEST_F(JobsOnReader, DumpSavesTheRomWithTheExactCrcLine)
{
    ws_panel_set_rom_size(0x100000);
    const std::vector<uint8_t> rom = [&] {
        auto lock = reader->model().hold();
        return cart->rom;
    }();
    DumpThread t;
    t.file_name = dir.filePath("game.ws");
    t.size = 0x100000;
    t.init = ws().dump_init;
    t.read = ws().dump_read;

    const auto crc = static_cast<uint32_t>(crc32(0L, rom.data(), uInt(rom.size())));
    QStringList expected{"ok Start dump rom to file:" + t.file_name, "progress 0/1"};
    for (int k = 1; k <= 16; ++k)
        expected << QString("progress %1/1048576").arg(k * 65536);
    expected << "msg Dump finished."
             << QString("msg Save file 1048576 Bytes(CRC32:0x%1)")
                    .arg(QString::number(crc, 16).toUpper())
             << "progress 1/1"
             << "error 1";
    EXPECT_EQ(rec.run(t), expected);
    EXPECT_EQ(read_file(t.file_name), bytes(rom));
}

TEST_F(JobsOnReader, ReaderVanishingMidDumpFailsAndWritesNoFile)
{
    ws_panel_set_rom_size(0x100000);
    DumpThread t;
    t.file_name = dir.filePath("game.ws");
    t.size = 0x100000;
    t.init = ws().dump_init;
    t.read = ws().dump_read;
    std::atomic<int> dump_reads{0};
    reader->model().set_access_hook([&](const ReaderAccess &a) {
        if (a.file == ReaderFile::Dump && a.kind == ReaderAccess::Read && ++dump_reads > 5)
            return EIO; // unplugged: nothing more comes back
        return 0;
    });
    const QStringList lines = rec.run(t);
    reader->model().set_access_hook(nullptr);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("err Read error : "))
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"progress 1/1", "error 0"}));
    EXPECT_FALSE(lines.join("\n").contains("Save file"));
    EXPECT_FALSE(QFile::exists(t.file_name));
}

TEST_F(JobsOnReader, CancelMidDumpLeavesTheOldFile)
{
    ws_panel_set_rom_size(0x100000);
    DumpThread t;
    t.file_name = dir.filePath("game.ws");
    write_file(t.file_name, "keep me");
    t.size = 0x100000;
    t.init = ws().dump_init;
    t.read = ws().dump_read;
    std::atomic<int> dump_reads{0};
    reader->model().set_access_hook([&](const ReaderAccess &a) {
        if (a.file == ReaderFile::Dump && a.kind == ReaderAccess::Read && ++dump_reads == 3)
            t.canceled();
        return 0;
    });
    const QStringList lines = rec.run(t);
    reader->model().set_access_hook(nullptr);
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"progress 1/1", "error 0"}));
    EXPECT_FALSE(lines.join("\n").contains("err "));
    EXPECT_FALSE(lines.join("\n").contains("Dump finished."));
    EXPECT_EQ(read_file(t.file_name), QByteArray("keep me"));
}

// Save read into a file, then a different file written back with verification,
// for both save memories.
TEST_F(JobsOnReader, SaveReadAndWriteWithVerify)
{
    struct Case {
        const char *name;
        int type;
        int size;
        int chunk;
    };
    for (const Case c : {Case{"SRAM 32 KiB", 1, 32768, 2048}, Case{"EEPROM 1 KiB", 2, 1024, 128}}) {
        SCOPED_TRACE(c.name);
        choose_save_type(c.type);
        const auto old_save = WsCartridge::pattern(size_t(c.size), 11);
        {
            auto lock = reader->model().hold();
            auto &mem = c.type == 2 ? cart->eeprom : cart->sram;
            std::copy(old_save.begin(), old_save.end(), mem.begin());
        }
        ReadThread r;
        r.file_name = dir.filePath(QString("%1.sav").arg(c.type));
        r.size = c.size;
        r.init = ws().save_init;
        r.read = ws().save_read;
        const QStringList read_lines = rec.run(r);
        EXPECT_EQ(read_lines.size(), 2 + c.size / c.chunk + 4)
            << read_lines.join("\n").toStdString();
        EXPECT_EQ(read_lines.last(), "error 1");
        EXPECT_EQ(read_file(r.file_name), bytes(old_save));

        const auto new_save = WsCartridge::pattern(size_t(c.size), 12);
        write_file(r.file_name, bytes(new_save));
        SRAMThread w;
        w.file_name = r.file_name;
        w.size = c.size;
        w.verify = 1;
        w.init = ws().save_init;
        w.read = ws().save_read;
        w.write = ws().save_write;
        const QStringList lines = rec.run(w);
        EXPECT_TRUE(lines.contains("msg Write finished."));
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"msg Check success.", "progress 1/1", "error 1"}));
        auto lock = reader->model().hold();
        const auto &mem = c.type == 2 ? cart->eeprom : cart->sram;
        EXPECT_EQ(bytes(mem, 0, size_t(c.size)), bytes(new_save));
    }
}

TEST_F(JobsOnReader, SaveWriteVerifyCatchesAMemoryThatKeepsNothing)
{
    choose_save_type(1);
    {
        auto lock = reader->model().hold();
        cart->sram.clear(); // no SRAM behind the window: reads come back 0xFF
    }
    SRAMThread w;
    w.file_name = dir.filePath("x.sav");
    write_file(w.file_name, bytes(WsCartridge::pattern(8192, 5)));
    w.size = 8192;
    w.verify = 1;
    w.init = ws().save_init;
    w.read = ws().save_read;
    w.write = ws().save_write;
    const QStringList lines = rec.run(w);
    EXPECT_EQ(lines.filter("err Check error : ").size(), 4);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"err Check failure.", "progress 1/1", "error 0"}));
}

// Chip erase with its wait, whole-chunk programming of a file that ends inside
// a chunk, and verification through the ROM read.
TEST_F(JobsOnReader, FlashChipEraseWaitProgramAndVerify)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom.assign(0x100000, 0x00);
        cart->erase_busy_reads = 3;
    }
    const auto image = WsCartridge::pattern(1000000, 3);
    const QStringList lines = run_flash(image, 1);
    const QStringList expected_head{"ok Check flash cartridge...",
                                    "msg Find 1048576 bytes flash cartridge.",
                                    "ok Start flash rom to cartridge from file:" + flash_file(),
                                    "msg Read rom file...",
                                    "msg Read rom (1000000 Bytes)success.",
                                    "ok Erase flash cartridge...",
                                    "msg Erase cartridge need about 16s",
                                    "progress 0/1"};
    EXPECT_EQ(lines.mid(0, expected_head.size()), expected_head) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("msg Erase finish."));
    EXPECT_TRUE(lines.contains("progress 1000000/1000000"));
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"msg Check success.", "progress 1/1", "error 1"}));
    EXPECT_GE(delays.load(), 1);
    auto lock = reader->model().hold();
    EXPECT_EQ(cart->chip_erases, 1);
    EXPECT_EQ(bytes(cart->rom, 0, image.size()), bytes(image));
    EXPECT_EQ(bytes(cart->rom, image.size()), QByteArray(int(0x100000 - image.size()), '\xFF'));
}

TEST_F(JobsOnReader, FlashEraseThatNeverTakesFailsAfterTheWait)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom.assign(0x80000, 0x00);
        cart->erase_without_effect = true;
    }
    const QStringList lines = run_flash(WsCartridge::pattern(0x80000, 4), 1);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"err Erase flash cartridge error.", "progress 1/1", "error 0"}))
        << lines.join("\n").toStdString();
    EXPECT_EQ(delays.load(), 8 + 1);
    auto lock = reader->model().hold();
    EXPECT_TRUE(cart->program_addresses.empty());
}

// After the chip erase's wait the image's range is read back, and what does not read
// erased is erased again by sector before anything is programmed. The wait alone looks at
// ROM offset 0 only, which here reads 0xFF before the erase begins (an old image's erased
// padding). Verify is off, so only the erase can tell.
TEST_F(JobsOnReader, FlashChipEraseIsReadBackBeforeProgramming)
{
    using Ranges = std::vector<WsCartridge::Range>;
    // A 1 MiB image on a 4 MiB chip: bank base 240, ROM offset 0 at chip address 0x300000.
    constexpr uint32_t image_at = 0x300000;
    const struct {
        const char *name;
        bool chip_erase_does_nothing;
        bool no_erase_does_anything;
        Ranges stuck, late;
        bool programmed;
        size_t sector_erases; // of 128 KiB
    } cases[] = {
        {"a chip erase that does nothing", true, false, {}, {}, true, 8},
        {"no erase that does anything", false, true, {}, {}, false, 1},
        {"a chip erase that leaves a sector's last 4 KiB",
         false,
         false,
         {},
         {{image_at + 0x1F000, image_at + 0x20000}},
         true,
         1},
        {"a cell that no erase clears", false, false, {{0x3ABCDE, 0x3ABCDF}}, {}, false, 1},
        {"a cell that gives way at a second erase",
         false,
         false,
         {},
         {{0x3ABCDE, 0x3ABCDF}},
         true,
         1},
    };
    const auto image = WsCartridge::pattern(0x100000, 12);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = reader->model().hold();
            cart->flash = true;
            cart->rom = WsCartridge::pattern(0x400000, 13);
            cart->rom[image_at] = 0xFF;
            cart->rom[0x3ABCDE] = 0x00;
            cart->chip_erase_without_effect = c.chip_erase_does_nothing;
            cart->erase_without_effect = c.no_erase_does_anything;
            cart->erase_stuck = c.stuck;
            cart->erase_late = c.late;
            cart->sector_erases.clear();
            cart->program_addresses.clear();
        }
        const QStringList lines = run_flash(image, 0);
        auto lock = reader->model().hold();
        EXPECT_EQ(cart->sector_erases.size(), c.sector_erases);
        if (c.programmed) {
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{"msg Flash finished.", "progress 1/1", "error 1"}))
                << lines.join("\n").toStdString();
            EXPECT_EQ(bytes(cart->rom, image_at, image.size()), bytes(image));
        } else {
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{"err Erase error.", "progress 1/1", "error 0"}))
                << lines.join("\n").toStdString();
            EXPECT_FALSE(lines.contains("msg Erase finish."));
            EXPECT_TRUE(cart->program_addresses.empty());
        }
    }
}

// A chip that erases as it should costs one read of the image's whole banks beside the
// wait's reads of the first KiB, and nothing else: no sector erase, the same lines.
TEST_F(JobsOnReader, FlashChipEraseOfASoundChipCostsOneReadOfTheImage)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom = WsCartridge::pattern(0x400000, 14);
        cart->erase_busy_reads = 3;
    }
    reader->model().clear_records();
    const auto image = WsCartridge::pattern(1000000, 15);
    const QStringList lines = run_flash(image, 0);
    QStringList expected{"ok Erase flash cartridge...", "msg Erase cartridge need about 64s"};
    expected << progress_lines({{0, 1}, {1, 64}, {2, 64}, {3, 64}});
    for (int k = 1; k <= 8; ++k)
        expected << QString("progress %1/8").arg(k);
    expected << "msg Erase finish."
             << "msg Flash rom data to cartridge...";
    const int at = int(lines.indexOf(expected[0]));
    ASSERT_GE(at, 0) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.mid(at, expected.size()), expected) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(delays.load(), 4);
    // Verify off: past the identify's two answers, only the erase reads. Its wait reads
    // the first KiB four times; then the 16 banks the image is programmed into.
    EXPECT_EQ(reader->model().dump_bytes_read(), 2 * 1024 + 4 * 1024 + 0x100000u);
    auto lock = reader->model().hold();
    EXPECT_TRUE(cart->sector_erases.empty());
    EXPECT_EQ(cart->chip_erases, 1);
    EXPECT_EQ(bytes(cart->rom, 0x300000, image.size()), bytes(image));
}

// A small image on a flash over 16 MiB: erased block by block, no wait. Each sector of
// the erased blocks is erased once, by the size of the region it lies in; where the CFI
// list of regions cannot be trusted, the block is erased 64 KiB by 64 KiB. Each block is
// read back, and what does not read erased is erased again 4 KiB by 4 KiB: a list that
// is wrong costs erases, never data. The bus reaches the lower 16 MiB of the chip, so the
// image ends at 16 MiB.
TEST_F(JobsOnReader, FlashBlockEraseOnALargeFlash)
{
    using Regions = std::vector<WsCartridge::EraseRegion>;
    const Regions top_boot = {{511, 0x10000}, {8, 0x2000}};
    const Regions bottom_boot = {{8, 0x2000}, {511, 0x10000}};
    const Regions two_dies = {{255, 0x10000}, {8, 0x2000}, {255, 0x10000}, {8, 0x2000}};
    // Top-boot dies that list their boot sectors first, as many such chips do.
    const Regions top_boot_dies = {{127, 0x20000}, {8, 0x4000}, {127, 0x20000}, {8, 0x4000}};
    const Regions boot_listed_first = {{8, 0x4000}, {127, 0x20000}, {8, 0x4000}, {127, 0x20000}};
    // 64 KiB steps over the two blocks; the first of the eight boot sectors is erased by
    // the last step, the other seven by a second pass.
    const size_t by_64k = 4 + 7;
    const struct {
        const char *name;
        Regions chip;
        std::optional<Regions> listed; // what the CFI answer lists, when not the chip's
        int image;
        int verify;
        size_t erases;
        size_t chip_size = 0x2000000;
    } cases[] = {
        {"128 KiB sectors, verified", {{256, 0x20000}}, {}, 0x100000, 1, 8},
        {"128 KiB sectors", {{256, 0x20000}}, {}, 0x100000, 0, 8},
        {"64 KiB sectors", {{512, 0x10000}}, {}, 0x100000, 0, 16},
        // A region of over 256 sectors, read whole: a trusted list.
        {"64 MiB of 128 KiB sectors", {{512, 0x20000}}, {}, 0x100000, 0, 8, 0x4000000},
        {"top boot", top_boot, {}, 0x100000, 0, 16},
        // A 16 MiB image reaches chip address 0 and the boot sectors there.
        {"bottom boot", bottom_boot, {}, 0x1000000, 0, 8 + 1 + 127 * 2},
        // The first die's boot sectors lie in the image's top block.
        {"two top-boot dies", two_dies, {}, 0x40000, 0, 2 + 1 + 8},
        {"listed regions short of the chip", two_dies, Regions{{127, 0x20000}}, 0x40000, 0, by_64k},
        {"listed 2 KiB sectors", two_dies, Regions{{1024, 0x800}, {240, 0x20000}}, 0x40000, 0,
         by_64k},
        {"listed size code 0", two_dies, Regions{{2048, 128}, {254, 0x20000}}, 0x40000, 0, by_64k},
        {"listed 96 KiB sectors", two_dies, Regions{{1, 0x18000}, {1, 0x8000}, {255, 0x20000}},
         0x40000, 0, by_64k},
        // The list adds up, so it is trusted: the boot block gets one erase by the list,
        // then one for each of the seven boot sectors that still hold data.
        {"boot sectors listed first", top_boot_dies, boot_listed_first, 0x100000, 0, 7 + 1 + 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = reader->model().hold();
            cart->flash = true;
            cart->rom.assign(c.chip_size, 0x00);
            cart->regions = c.chip;
            cart->cfi_regions = c.listed;
            cart->sector_erases.clear();
        }
        delays = 0;
        const auto image = WsCartridge::pattern(size_t(c.image), 8);
        const QStringList lines = run_flash(image, c.verify);
        const QString estimate = QString("msg Erase cartridge need about %1s").arg(c.image >> 16);
        QStringList erase_part{estimate};
        const int blocks = c.image / 0x20000;
        for (int k = 1; k <= blocks; ++k)
            erase_part << QString("progress %1/%2").arg(k).arg(blocks);
        erase_part << "msg Erase finish.";
        const int at = int(lines.indexOf(estimate));
        ASSERT_GE(at, 0) << lines.join("\n").toStdString();
        EXPECT_EQ(lines.mid(at, erase_part.size()), erase_part);
        const QString last = c.verify ? "msg Check success." : "msg Flash finished.";
        EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{last, "progress 1/1", "error 1"}));
        EXPECT_EQ(delays.load(), 0);
        auto lock = reader->model().hold();
        EXPECT_EQ(cart->chip_erases, 0);
        EXPECT_EQ(cart->sector_erases.size(), c.erases);
        // The chip holds the image and, around it, its old bytes.
        const size_t image_at = 0x1000000 - image.size();
        EXPECT_EQ(bytes(cart->rom, image_at, image.size()), bytes(image));
        EXPECT_EQ(bytes(cart->rom, 0, image_at), QByteArray(int(image_at), '\0'));
        EXPECT_EQ(bytes(cart->rom, 0x1000000), QByteArray(int(c.chip_size - 0x1000000), '\0'));
    }
}

// The bus reaches 16 MiB of a larger flash: a longer file is cut there, said aloud before
// the erase, and its first 16 MiB are written through the block erase. Before the cut a
// 24 MiB file went through the chip erase and programmed past the bus's last bank.
TEST_F(JobsOnReader, FlashCutsAFileWhereTheBusEnds)
{
    constexpr int bus = 0x1000000;
    constexpr int chip = 0x2000000;
    const struct {
        int file;
        int verify;
        bool cut;
    } cases[] = {
        {bus, 0, false},
        {bus + 0x10000, 1, true},
        {0x1800000, 0, true},
        {0x2800000, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        {
            auto lock = reader->model().hold();
            cart->flash = true;
            cart->rom.assign(chip, 0x00);
            cart->regions = {{256, 0x20000}};
            cart->erase_busy_reads = 0;
            cart->chip_erases = 0;
            cart->sector_erases.clear();
        }
        delays = 0;
        const auto image = WsCartridge::pattern(size_t(c.file), 11);
        const QStringList lines = run_flash(image, c.verify);
        const QString dump = lines.join("\n");
        const int read = int(lines.indexOf("msg Read rom (16777216 Bytes)success."));
        EXPECT_GE(read, 0) << dump.toStdString();
        if (read < 0)
            continue;
        const QStringList between =
            lines.mid(read + 1, lines.indexOf("ok Erase flash cartridge...") - read - 1);
        const QString line = QString("err Rom file is %1 Bytes, the cartridge bus reaches "
                                     "16777216 Bytes: only the first 16777216 Bytes are written.")
                                 .arg(c.file);
        EXPECT_EQ(between, c.cut ? QStringList{line} : QStringList{}) << dump.toStdString();
        // The block path: its estimate, a progress step per 128 KiB block, no wait.
        const int estimate = int(lines.indexOf("msg Erase cartridge need about 256s"));
        ASSERT_GE(estimate, 0) << dump.toStdString();
        EXPECT_EQ(lines.mid(estimate + 1, 2), (QStringList{"progress 1/128", "progress 2/128"}));
        EXPECT_TRUE(lines.contains("progress 128/128"));
        const QString last = c.verify ? "msg Check success." : "msg Flash finished.";
        EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{last, "progress 1/1", "error 1"}))
            << dump.toStdString();
        EXPECT_EQ(delays.load(), 0);
        auto lock = reader->model().hold();
        EXPECT_EQ(cart->chip_erases, 0);
        EXPECT_EQ(cart->sector_erases.size(), 128u);
        EXPECT_TRUE(bytes(cart->rom, 0, bus) == bytes(image, 0, bus));
        EXPECT_TRUE(bytes(cart->rom, bus) == QByteArray(chip - bus, '\0'));
    }
}

// A probe read that fails while a sector erase is awaited never passes for erased: the
// block's erase fails, and the run with it, before anything is programmed.
TEST_F(JobsOnReader, FlashBlockEraseFailsWhenItsProbeReadsFail)
{
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom.assign(0x2000000, 0x00);
        cart->regions = {{255, 0x10000}, {8, 0x2000}, {255, 0x10000}, {8, 0x2000}};
        cart->erase_busy_reads = 0;
    }
    // Two reads identify the chip, one finds the block's 64 KiB sector erased and one its
    // first boot sector; then every read of the second boot sector's wait fails.
    ReaderFaults faults;
    faults.failing_dump_reads = {4, WS_SECTOR_ERASE_READS};
    reader->model().set_faults(faults);
    const QStringList lines = run_flash(WsCartridge::pattern(0x20000, 9), 0);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"err Erase error.", "progress 1/1", "error 0"}))
        << lines.join("\n").toStdString();
    EXPECT_EQ(reader->model().faults().failing_dump_reads.count, 0);
    auto lock = reader->model().hold();
    EXPECT_EQ(cart->sector_erases, (std::vector<uint32_t>{0xFE0000, 0xFF0000, 0xFF2000}));
    EXPECT_TRUE(cart->program_addresses.empty());
}

// A block that does not read back erased is never programmed: not when an erase leaves
// part of a sector as it was, not when the leftover looks erased but for its last byte,
// and not when the read of the leftover fails. Verify is off, so only the erase can tell.
TEST_F(JobsOnReader, FlashBlockEraseReadsEachBlockBack)
{
    const struct {
        const char *name;
        WsCartridge::Range stuck;
        WsCartridge::Range padding; // bytes that read erased before the run
        ReaderFaults::DumpReadFailure failing;
        ReaderFaults::DumpReadCut cut = {};
    } cases[] = {
        {"an erase that leaves a sector's last 4 KiB", {0xFFF000, 0x1000000}, {0, 0}, {}},
        {"a sector erased but for its last byte, whose erase does nothing",
         {0xFE0000, 0x1000000},
         {0xFE0000, 0xFFFFFF},
         {}},
        // Two reads identify the chip and one sees the first block's sector erased; the
        // read of that block's second bank fails, after the first read back as erased.
        {"a failed read of a bank left as it was", {0xFD0000, 0xFE0000}, {0, 0}, {4, 1}},
        // The same bank read cut off after its erased first half: its second half would
        // be judged by what the first bank left in the buffer.
        {"a bank read cut short", {0xFD8000, 0xFE0000}, {0, 0}, {}, {4, 0x8000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = reader->model().hold();
            cart->flash = true;
            cart->rom.assign(0x2000000, 0x00);
            std::fill(cart->rom.begin() + c.padding.from, cart->rom.begin() + c.padding.to, 0xFF);
            cart->regions = {{256, 0x20000}};
            cart->erase_busy_reads = 0;
            cart->erase_stuck = {c.stuck};
            cart->program_addresses.clear();
        }
        ReaderFaults faults;
        faults.failing_dump_reads = c.failing;
        faults.cut_dump_read = c.cut;
        reader->model().set_faults(faults);
        const QStringList lines = run_flash(WsCartridge::pattern(0x40000, 10), 0);
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"err Erase error.", "progress 1/1", "error 0"}))
            << lines.join("\n").toStdString();
        EXPECT_FALSE(lines.contains("msg Erase finish."));
        EXPECT_EQ(reader->model().faults().failing_dump_reads.count, 0);
        EXPECT_EQ(reader->model().faults().cut_dump_read.after, -1);
        auto lock = reader->model().hold();
        EXPECT_TRUE(cart->program_addresses.empty());
    }
}

// A chip of 4 KiB sectors whose CFI list cannot be trusted: the 64 KiB steps erase one
// sector in sixteen, the read-back finds the rest, and each is erased once, 4 KiB by
// 4 KiB. A failed read never passes a piece for erased: not the skip test of a later
// piece (the buffer holds the piece just proven erased), not the read after a piece's
// second erase (it holds the first 4 KiB of the block's last bank, erased).
TEST_F(JobsOnReader, FlashBlockEraseOnA4KiBSectorChip)
{
    // Two reads identify the chip, one probes each of the first block's two 64 KiB
    // steps and one reads each of its banks back; then the first piece left (0xFC1000)
    // is erased, probed and read, and the next is read before its erase.
    const struct {
        const char *name;
        std::vector<WsCartridge::Range> stuck;
        ReaderFaults::DumpReadFailure failing;
        bool flashed;
    } cases[] = {
        {"sound", {}, {}, true},
        {"a failed read of a later piece", {}, {8, 1}, true},
        {"a failed read of a piece whose erase leaves its upper half",
         {{0xFC1800, 0xFC2000}},
         {7, 1},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = reader->model().hold();
            cart->flash = true;
            cart->rom.assign(0x2000000, 0x00);
            cart->regions = {{0x2000, 0x1000}};
            cart->cfi_regions = std::vector<WsCartridge::EraseRegion>{};
            cart->erase_busy_reads = 0;
            cart->erase_stuck = c.stuck;
            cart->sector_erases.clear();
            cart->program_addresses.clear();
        }
        ReaderFaults faults;
        faults.failing_dump_reads = c.failing;
        reader->model().set_faults(faults);
        const auto image = WsCartridge::pattern(0x40000, 12);
        const QStringList lines = run_flash(image, 0);
        const QStringList end = c.flashed
                                    ? QStringList{"msg Flash finished.", "progress 1/1", "error 1"}
                                    : QStringList{"err Erase error.", "progress 1/1", "error 0"};
        EXPECT_EQ(lines.mid(lines.size() - 3), end) << lines.join("\n").toStdString();
        EXPECT_EQ(reader->model().faults().failing_dump_reads.count, 0);
        auto lock = reader->model().hold();
        if (c.flashed) {
            EXPECT_EQ(cart->sector_erases.size(), image.size() / 0x1000);
            EXPECT_EQ(bytes(cart->rom, 0x1000000 - image.size(), image.size()), bytes(image));
        } else {
            EXPECT_TRUE(cart->program_addresses.empty());
        }
    }
}

// The reader's drive unmounted in the middle of a run, its folder left behind (a mount
// point of its own, or one an automounter could not remove). Nothing the run sends may
// land in that folder, nor in files an earlier session left there: the run fails at the
// step the drive went away, and the cartridge holds what reached it. Verify is off, so a
// write that went nowhere could only show as a success.
TEST_F(JobsOnReader, DriveGoneMidRunEndsInFailureAndLeavesTheFolderAlone)
{
    enum Op { SaveWrite, Flash, Dump, SaveRead };
    const struct {
        const char *name;
        Op op;
        std::vector<const char *> stale; // files found in the bare folder
    } cases[] = {
        {"save write", SaveWrite, {}},
        {"save write, a stale CMD.CMD", SaveWrite, {"CMD.CMD"}},
        {"flash", Flash, {}},
        {"flash, a stale CMD.CMD", Flash, {"CMD.CMD"}},
        {"dump", Dump, {}},
        {"dump, stale copies of the three files", Dump, {"CMD.CMD", "Z-DRIVER.DMP", "DUMP.ROM"}},
        {"save read", SaveRead, {}},
        {"save read, stale copies of the three files",
         SaveRead,
         {"CMD.CMD", "Z-DRIVER.DMP", "DUMP.ROM"}},
    };
    constexpr int save_size = 0x80000;
    constexpr int image_size = 0x200000;
    constexpr uint32_t image_at = 0x200000; // a 2 MiB image on a 4 MiB chip
    const auto old_save = WsCartridge::pattern(save_size, 31);
    const auto new_save = WsCartridge::pattern(save_size, 32);
    const auto image = WsCartridge::pattern(image_size, 33);
    const auto stale_bytes = [](const char *name) {
        return QByteArray(std::strcmp(name, "DUMP.ROM") == 0       ? 0x100000
                          : std::strcmp(name, "Z-DRIVER.DMP") == 0 ? 9216
                                                                   : 700,
                          '\x5A');
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh drive for each row: the last one was taken away.
        reader.reset();
        reader = std::make_unique<ReaderStandIn>();
        reader->model().set_cartridge(cart);
        clear_cart_records();
        {
            auto lock = reader->model().hold();
            std::copy(old_save.begin(), old_save.end(), cart->sram.begin());
            cart->flash = c.op == Flash;
            cart->rom = c.op == Flash ? WsCartridge::pattern(0x400000, 34)
                                      : WsCartridge::make_rom(0x100000, 3, 0x01, 0x1234);
        }
        choose_save_type(1);
        ws_panel_set_rom_size(0x100000);
        const QString folder = QString::fromStdString(reader->mount_point());

        // Away a quarter of the way through the run's data.
        std::atomic<int> dump_reads{0}, answer_reads{0};
        bool gone = false, detached = true;
        reader->model().set_access_hook([&](const ReaderAccess &a) {
            if (gone)
                return 0;
            const bool read = a.kind == ReaderAccess::Read;
            bool due = false;
            switch (c.op) {
            case SaveWrite: // the chunk at 128 KiB has selected its bank
                due = std::find(cart->writes.begin(), cart->writes.end(), port(0xC0001, 2)) !=
                      cart->writes.end();
                break;
            case Flash: // 8 of the image's 32 chunks programmed, 132 blocks each
                due = cart->program_addresses.size() >= 8 * 132;
                break;
            case Dump:
                due = read && a.file == ReaderFile::Dump && ++dump_reads > 4;
                break;
            case SaveRead:
                due = read && a.file == ReaderFile::Answer && ++answer_reads > 64;
                break;
            }
            if (!due)
                return 0;
            gone = true;
            detached = reader->unmount_lazily();
            for (const char *name : c.stale) {
                QFile f(folder + "/" + name);
                if (f.open(QIODevice::WriteOnly))
                    f.write(stale_bytes(name));
            }
            return 0; // what is under way when the drive goes still arrives
        });

        QStringList lines;
        QString target;
        int chunk = 0x10000;
        QString error_line = "err Read error : ";
        switch (c.op) {
        case SaveWrite: {
            SRAMThread t;
            t.file_name = target = dir.filePath("game.sav");
            write_file(t.file_name, bytes(new_save));
            t.size = save_size;
            t.init = ws().save_init;
            t.read = ws().save_read;
            t.write = ws().save_write;
            lines = rec.run(t);
            chunk = 2048;
            error_line = "err Write error : ";
            break;
        }
        case Flash:
            target = flash_file();
            lines = run_flash(image, 0);
            error_line = "err Flash error : ";
            break;
        case Dump: {
            DumpThread t;
            t.file_name = target = dir.filePath("game.ws");
            t.size = 0x100000;
            t.init = ws().dump_init;
            t.read = ws().dump_read;
            lines = rec.run(t);
            break;
        }
        case SaveRead: {
            ReadThread t;
            t.file_name = target = dir.filePath("game.sav");
            QFile::remove(target);
            t.size = save_size;
            t.init = ws().save_init;
            t.read = ws().save_read;
            lines = rec.run(t);
            chunk = 2048;
            break;
        }
        }
        reader->model().set_access_hook(nullptr);
        if (!detached)
            GTEST_SKIP() << "this system does not allow the stand-in drive to be unmounted";
        ASSERT_TRUE(gone) << lines.join("\n").toStdString();

        // The run fails at the step where the drive went away.
        const QString all = lines.join("\n");
        ASSERT_GE(lines.size(), 3) << all.toStdString();
        EXPECT_EQ(lines.mid(lines.size() - 2).join(" | ").toStdString(), "progress 1/1 | error 0")
            << all.toStdString();
        const QString failed = lines[lines.size() - 3];
        EXPECT_TRUE(failed.startsWith(error_line)) << all.toStdString();
        const int at = failed.mid(error_line.size()).toInt();
        EXPECT_GT(at, 0);

        // Nothing new in the folder; what an earlier session left there is as it was.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                        QDir::Hidden | QDir::System);
        QStringList stale;
        for (const char *name : c.stale)
            stale << name;
        stale.sort();
        EXPECT_EQ(left.join(" ").toStdString(), stale.join(" ").toStdString()) << all.toStdString();
        for (const QString &name : left) {
            if (stale.contains(name)) {
                EXPECT_EQ(read_file(folder + "/" + name), stale_bytes(qPrintable(name)))
                    << name.toStdString();
            }
            QFile::remove(folder + "/" + name); // the folder goes with the stand-in
        }

        auto lock = reader->model().hold();
        switch (c.op) {
        case SaveWrite:
            // The save as far as it got, the old one past the chunk that failed.
            EXPECT_EQ(bytes(cart->sram, 0, size_t(at)), bytes(new_save, 0, size_t(at)));
            EXPECT_EQ(bytes(cart->sram, size_t(at + chunk), save_size),
                      bytes(old_save, size_t(at + chunk)));
            break;
        case Flash:
            EXPECT_EQ(bytes(cart->rom, image_at, size_t(at)), bytes(image, 0, size_t(at)));
            EXPECT_EQ(bytes(cart->rom, image_at + uint32_t(at + chunk), image_size - at - chunk),
                      QByteArray(image_size - at - chunk, '\xFF'));
            break;
        case Dump:
        case SaveRead:
            EXPECT_FALSE(QFile::exists(target));
            break;
        }
    }
}

class UpdateOnReader : public JobsOnReader
{
  protected:
    static int test_init()
    {
        ws_update_init(); // opens the reader, as the real entry does
        return int(g_update_image_size);
    }

    // Builds a 3000-byte image and the CRC table of its pages as the reader
    // will hold them (padded with 0xFF, masked with the key).
    void make_image(size_t size)
    {
        image = WsCartridge::pattern(size, 21);
        const auto key = reader->model().device_key();
        const size_t pages = (size + 1023) / 1024;
        masked.assign(pages * 1024, 0xFF);
        std::copy(image.begin(), image.end(), masked.begin());
        for (size_t i = 0; i < masked.size(); ++i)
            masked[i] ^= key[i % 8];
        table.clear();
        for (size_t p = 0; p < pages; ++p)
            table.push_back(uint32_t(crc32(0L, masked.data() + p * 1024, 1024)));
        const std::string name = ReaderIdentity::boot_loader().name;
        boot_name.assign(name.begin(), name.end());
        boot_name.resize(16, u'\0');
        g_update_image = image.data();
        g_update_image_size = uint32_t(size);
        g_update_crc_table = table.data();
        g_update_boot_name = boot_name.c_str();
        t.init = test_init;
        t.op = ws().update_op;
    }

    std::vector<uint8_t> image, masked;
    std::vector<uint32_t> table;
    std::u16string boot_name;
    UpdateThread t;
};

TEST_F(UpdateOnReader, ThisBuildHasNothingToUpdate)
{
    t.init = ws().update_init;
    t.op = ws().update_op;
    EXPECT_EQ(rec.run(t), (QStringList{"msg No firmware to update or not need update.",
                                       "progress 1/1", "error 1"}));
    EXPECT_TRUE(reader->model().restarts().empty());
}

TEST_F(UpdateOnReader, InstallsAMaskedImageIntoTheReaderFlash)
{
    reader->model().set_identity(ReaderIdentity::boot_loader());
    make_image(3000);
    const auto image_before = image;
    const QStringList lines = rec.run(t);
    const QStringList expected = three_page_update_lines();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(reader->model().mcu_flash(0x08004000, 3072), masked);
    EXPECT_EQ(image, image_before); // masked on a copy
    EXPECT_EQ(reader->model().restarts(), std::vector<uint8_t>{0});
    EXPECT_EQ(delays.load(), 0);
}

TEST_F(UpdateOnReader, ZeroPageGoesOutAsTheKeyRepeated)
{
    reader->model().set_identity(ReaderIdentity::boot_loader());
    make_image(1024);
    std::fill(image.begin(), image.end(), 0);
    const auto key = reader->model().device_key();
    for (size_t i = 0; i < 1024; ++i)
        masked[i] = key[i % 8];
    table[0] = uint32_t(crc32(0L, masked.data(), 1024));
    EXPECT_EQ(rec.run(t).last(), "error 1");
    EXPECT_EQ(reader->model().mcu_flash(0x08004000, 1024), masked);
    EXPECT_EQ(image, std::vector<uint8_t>(1024, 0));
}

TEST_F(UpdateOnReader, ReaderInNormalFirmwareIsNotTouched)
{
    make_image(3000);
    const QStringList lines = rec.run(t);
    EXPECT_EQ(lines.mid(lines.size() - 5),
              (QStringList{"progress 1/1", "err Failed to enter boot mode.",
                           "err Please try again.", "progress 1/1", "error 0"}));
    EXPECT_EQ(delays.load(), 10);
    EXPECT_EQ(reader->model().mcu_flash(0x08004000, 3072), std::vector<uint8_t>(3072, 0xFF));
}

// The boot-loader check compares the first 13 units of the name, as they are,
// and only while the reader runs its boot loader. A shorter expected name is
// compared up to and including its end: the same short name matches, and
// nothing is read past the end of either name.
TEST_F(UpdateOnReader, BootLoaderCheckComparesTheFirstThirteenUnits)
{
    ReaderIdentity short_boot = ReaderIdentity::boot_loader();
    short_boot.name = "BOOT";
    struct Case {
        const char *name;
        ReaderIdentity identity;
        std::u16string expected;
        int result;
    };
    const Case cases[] = {
        {"same name", ReaderIdentity::boot_loader(), u"BOOTLOADER_WS_V2", 1},
        {"differs after unit 13", ReaderIdentity::boot_loader(), u"BOOTLOADER_WS-XY", 1},
        {"differs in unit 13", ReaderIdentity::boot_loader(), u"BOOTLOADER_WX_V2", 0},
        {"other case", ReaderIdentity::boot_loader(), u"bootloader_ws_v2", 0},
        {"same name, normal firmware", ReaderIdentity::normal(), u"WSC_PCB02_FW300", 0},
        {"same short name", short_boot, u"BOOT", 1},
        {"other short name", short_boot, u"BOOS", 0},
        {"expected name ends where the reader's goes on", ReaderIdentity::boot_loader(), u"BOOT",
         0},
        {"reader's name ends where the expected goes on", short_boot, u"BOOTLOADER_WS_V2", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader->model().set_identity(c.identity);
        std::fill(std::begin(g_device_name), std::end(g_device_name), u'\0');
        const GuardedName expected(c.expected);
        ASSERT_NE(expected.c_str(), nullptr);
        g_update_boot_name = expected.c_str();
        EXPECT_EQ(ws_update_op(0, 0, 0), c.result);
        g_update_boot_name = nullptr;
    }
}

// Over HID the boot-loader check needs no drive: a reader that has just
// restarted into its boot loader may not have mounted it yet.
TEST_F(UpdateOnReader, OverHidTheBootLoaderIsFoundWithoutItsDrive)
{
    ScopedVolumes none({});
    hid.reset();
    hid = std::make_unique<ScopedHidBackend>(std::make_shared<FakeHidBackend>(reader->model_ptr()));
    make_image(3000);
    // The reader runs its normal firmware at the start and its boot loader
    // by the end of the wait.
    set_delay_function([this](int) {
        if (++delays == 10)
            reader->model().set_identity(ReaderIdentity::boot_loader());
    });
    const QStringList lines = rec.run(t);
    EXPECT_TRUE(lines.contains("msg Successfully entered boot mode."))
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_EQ(reader->model().mcu_flash(0x08004000, 3072), masked);
    EXPECT_EQ(reader->model().restarts(), std::vector<uint8_t>{0});
    EXPECT_TRUE(reader->model().cmd_writes().empty()); // nothing went through the drive
}

// Over the drive the boot-loader check opens the reader as every open does: a
// reader still in its normal firmware is asked for its key through its command
// file (and that is all it gets); one in its boot loader hands the key out in
// its identity block and gets nothing written.
TEST_F(UpdateOnReader, OverTheDriveTheCheckAsksOnlyANormalFirmwareForItsKey)
{
    make_image(1024);
    const struct {
        const char *name;
        ReaderIdentity identity;
        int result;
        size_t writes;
    } cases[] = {{"normal firmware", ReaderIdentity::normal(), 0, 1},
                 {"boot loader", ReaderIdentity::boot_loader(), 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader->model().set_identity(c.identity);
        reader->model().clear_records();
        EXPECT_EQ(ws_update_op(0, 0, 0), c.result);
        EXPECT_EQ(g_hid_link, 0);
        const auto writes = reader->model().cmd_writes();
        ASSERT_EQ(writes.size(), c.writes);
        if (c.writes) {
            ASSERT_EQ(writes[0].size(), 512u);
            EXPECT_EQ(writes[0][1], 0xF0); // a reader command: hand out the key
            EXPECT_EQ(writes[0][2], 0x04);
        }
        std::array<uint8_t, 8> key;
        std::memcpy(key.data(), g_device_key, key.size());
        EXPECT_EQ(key, reader->model().device_key());
        EXPECT_TRUE(reader->model().restarts().empty());
        EXPECT_EQ(reader->model().mcu_flash(0x08004000, 1024), std::vector<uint8_t>(1024, 0xFF));
    }
}

TEST_F(UpdateOnReader, CrcMismatchWipesTheFirstPage)
{
    reader->model().set_identity(ReaderIdentity::boot_loader());
    make_image(6000);
    table[2] ^= 1;
    const QStringList lines = rec.run(t);
    EXPECT_EQ(
        lines.mid(lines.size() - 4),
        (QStringList{"err Update failed.", "err Please try again.", "progress 1/1", "error 0"}));
    EXPECT_TRUE(lines.contains("msg Update 1"));
    EXPECT_FALSE(lines.contains("msg Update 2"));
    EXPECT_EQ(reader->model().mcu_flash(0x08004000, 1024), std::vector<uint8_t>(1024, 0xFF));
    EXPECT_EQ(reader->model().mcu_flash(0x08004400, 1024),
              std::vector<uint8_t>(masked.begin() + 1024, masked.begin() + 2048));
    EXPECT_TRUE(reader->model().restarts().empty());
}

} // namespace
