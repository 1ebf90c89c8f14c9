// How much the client adds to what the reader costs anyway.
//
// Each operation runs through its worker thread, the WonderSwan driver and the
// drive channel against the FUSE stand-in reader (memory served from RAM).
// Its floor is the same sequence of system calls -- every command write with
// its sync, every uncached read at the same offset and length, and the final
// file write -- replayed by a bare loop against the same mount. The two
// alternate several times, each going first in every other round; the medians
// and their ratio are printed.
//
//   palvi_bench [rounds]        (default 7)

#include "cartridge/dumper.h"
#include "jobs/crc32.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/job_support.h"
#include "jobs/sram_thread.h"
#include "platform/delay.h"
#include "tests/support/fake_hid.h"
#include "tests/support/reader_standin.h"
#include "tests/support/ws_cartridge.h"
#include "ui/file_dialogs.h"
#include "ui/main_tab.h"
#include "ui/settings.h"
#include "ui/ws_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr uint32_t kRomBytes = 16u << 20;
constexpr uint32_t kFlashBytes = 4u << 20;
constexpr uint32_t kSaveBytes = 512u << 10;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One step of the reader traffic an operation caused.
struct Step {
    bool command;               // a write of "CMD.CMD"; else a read
    ReaderFile file;            // file read
    std::vector<uint8_t> bytes; // what the command write carried
    uint64_t offset = 0;
    size_t size = 0;
};

// Records the file accesses the stand-in sees and turns them into steps: one
// step per open, a read step covering the reads made through that open.
class Recording
{
  public:
    explicit Recording(ReaderModel &model) : model_(model)
    {
        model_.clear_records();
        model_.set_access_hook([this](const ReaderAccess &a) {
            log_.push_back(a);
            return 0;
        });
    }

    std::vector<Step> finish()
    {
        model_.set_access_hook(nullptr);
        const auto writes = model_.cmd_writes();
        size_t next_write = 0;
        std::vector<Step> steps;
        long open_read = -1;
        for (const ReaderAccess &a : log_) {
            if (a.kind == ReaderAccess::Open) {
                Step s;
                s.command = a.file == ReaderFile::Cmd;
                s.file = a.file;
                if (s.command)
                    s.bytes = writes.at(next_write++);
                steps.push_back(std::move(s));
                open_read = steps.back().command ? -1 : long(steps.size() - 1);
            } else if (a.kind == ReaderAccess::Read && open_read >= 0 &&
                       steps[size_t(open_read)].file == a.file) {
                Step &s = steps[size_t(open_read)];
                if (s.size == 0)
                    s.offset = a.offset;
                s.size += a.size;
            }
        }
        return steps;
    }

  private:
    ReaderModel &model_;
    std::vector<ReaderAccess> log_;
};

bool g_direct_ok = true;
volatile uint32_t g_sink; // keeps the floor's CRC from being optimised away

// Work a client must do beyond its system calls, added to the floor one piece
// at a time to see where a gap comes from.
struct Extras {
    bool image = false; // the reads land in a fresh aligned image buffer
    bool crc = false;   // crc32_update over each chunk read into the image
};

// The floor: the recorded steps as bare system calls, then the user file (when
// there is one) written beside its place, synced and renamed in.
double replay(const ReaderStandIn &reader, const std::vector<Step> &steps,
              const std::string &out_path, const std::vector<uint8_t> &out_bytes,
              Extras extras = {})
{
    size_t biggest = 4096;
    for (const Step &s : steps)
        biggest = std::max(biggest, s.size);
    void *raw = nullptr;
    if (posix_memalign(&raw, 4096, (biggest + 4095) / 4096 * 4096) != 0)
        std::abort();
    std::unique_ptr<void, decltype(&std::free)> buf(raw, &std::free);
    const std::string paths[] = {reader.path("CMD.CMD"), reader.path("Z-DRIVER.DMP"),
                                 reader.path("DUMP.ROM")};

    const auto t0 = Clock::now();
    // The client's kind of buffer, every page first touched by the read that
    // fills it.
    job::ReadBuffer image;
    size_t filled = 0;
    uint32_t crc = 0; // summed chunk by chunk, as the client does
    if (extras.image && !image.allocate(out_bytes.size()))
        std::abort();
    for (const Step &s : steps) {
        if (s.command) {
            // The client opens the command file only where it is.
            int fd = ::open(paths[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::write(fd, s.bytes.data(), s.bytes.size()) < 0)
                std::perror("replay write");
            ::fdatasync(fd);
            ::close(fd);
        } else {
            const std::string &path = paths[s.file == ReaderFile::Answer ? 1 : 2];
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (g_direct_ok ? O_DIRECT : 0));
            if (fd < 0)
                continue;
            void *dst = buf.get();
            const bool into_image = extras.image && s.file == ReaderFile::Dump &&
                                    s.size >= 0x10000 && filled + s.size <= out_bytes.size();
            if (into_image) {
                dst = image.data() + filled;
                filled += s.size;
            }
            if (s.size && ::pread(fd, dst, s.size, off_t(s.offset)) < 0)
                std::perror("replay read");
            ::close(fd);
            if (into_image && extras.crc)
                crc = crc32_update(crc, dst, uint32_t(s.size));
        }
    }
    const void *file = extras.image ? image.data() : out_bytes.data();
    const size_t file_size = out_bytes.size();
    g_sink = g_sink + crc;
    if (!out_path.empty()) {
        const std::string temp = out_path + ".floor";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (::write(fd, file, file_size) < 0)
                std::perror("replay file");
            ::fdatasync(fd);
            ::close(fd);
            ::rename(temp.c_str(), out_path.c_str());
        }
    }
    return ms_since(t0);
}

// Starts a worker and waits until it finished and its signals were handled.
template <class T> double run_thread(T &t, int &result)
{
    result = -1;
    QEventLoop loop;
    auto l1 = QObject::connect(&t, &T::error, &loop, [&result](int n) { result = n; });
    auto l2 = QObject::connect(&t, &QThread::finished, &loop, &QEventLoop::quit);
    auto l3 = QObject::connect(&t, &T::err, &loop, [](QString line) {
        std::fprintf(stderr, "  worker: %s\n", qPrintable(line));
    });
    const auto t0 = Clock::now();
    t.start();
    loop.exec();
    t.wait();
    QCoreApplication::processEvents();
    const double ms = ms_since(t0);
    QObject::disconnect(l1);
    QObject::disconnect(l2);
    QObject::disconnect(l3);
    return ms;
}

struct Row {
    const char *name;
    double client_ms;
    double floor_ms;
    double image_ms; // floor + image buffer
    double crc_ms;   // floor + image buffer + CRC-32
    double paired;   // median of each round's client / floor
    int steps;
};

// prepare() runs untimed before every run, so each starts from the same
// cartridge state.
template <class T, class Prepare>
Row measure(const char *name, T &thread, ReaderStandIn &reader, int rounds,
            const std::string &out_path, const std::vector<uint8_t> &out_bytes, Prepare prepare)
{
    int result = 0;
    std::vector<Step> steps;
    prepare();
    {
        Recording rec(reader.model());
        run_thread(thread, result);
        steps = rec.finish();
    }
    if (std::getenv("PALVI_BENCH_TRACE"))
        std::fprintf(stderr, "%s recorded %zu steps, result %d\n", name, steps.size(), result);
    if (result != 1) {
        std::fprintf(stderr, "%s: the client run failed; nothing to compare\n", name);
        std::exit(1);
    }
    reader.model().clear_records();
    std::vector<double> client, floor, image, crc;
    const bool file = !out_path.empty();
    auto run_client = [&] {
        prepare();
        client.push_back(run_thread(thread, result));
        if (std::getenv("PALVI_BENCH_TRACE"))
            std::fprintf(stderr, "%s client %.1f ms result %d\n", name, client.back(), result);
        if (result != 1) {
            std::fprintf(stderr, "%s: a client run failed\n", name);
            std::exit(1);
        }
    };
    auto run_floor = [&] {
        prepare();
        reader.model().clear_records();
        floor.push_back(replay(reader, steps, out_path, out_bytes));
        if (std::getenv("PALVI_BENCH_TRACE"))
            std::fprintf(stderr, "%s floor %.1f ms\n", name, floor.back());
    };
    for (int r = 0; r < rounds; ++r) {
        // Every other round the floor goes first, so that neither side always
        // follows the same work.
        if (r % 2 == 0) {
            run_client();
            run_floor();
        } else {
            run_floor();
            run_client();
        }
        if (file) {
            prepare();
            reader.model().clear_records();
            image.push_back(replay(reader, steps, out_path, out_bytes, {true, false}));
            prepare();
            reader.model().clear_records();
            crc.push_back(replay(reader, steps, out_path, out_bytes, {true, true}));
        }
        reader.model().clear_records();
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < client.size(); ++i)
        ratios.push_back(client[i] / floor[i]);
    return {name,
            median(client),
            median(floor),
            file ? median(image) : 0,
            file ? median(crc) : 0,
            median(ratios),
            int(steps.size())};
}

long status_kib(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Child process: the program's window over the parent's mount, idle, then one
// 16 MiB dump through the Dump button. Prints "idle_kib peak_kib result".
int rss_child(const std::string &mount, const std::string &out)
{
    ScopedHidBackend hid(empty_hid_backend());
    ScopedVolumes volumes({RemovableVolume{mount, std::u16string(u"PALVICORE")}});
    set_file_dialog_function([out](FileDialogMode, QWidget *, const QString &, const QString &,
                                   const QString &) { return QString::fromStdString(out); });
    int result = -1;
    {
        MainTab window;
        window.show();
        ws_panel_set_rom_size(int(kRomBytes));
        QObject::connect(window.dump_thread, &DumpThread::error, [&result](int n) { result = n; });
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        reset_peak();
        const long idle = status_kib("VmRSS:");
        window.dump_button->click();
        QElapsedTimer timer;
        timer.start();
        while (window.busy() && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        const long peak = status_kib("VmHWM:");
        if (std::getenv("PALVI_BENCH_TRACE"))
            std::fprintf(stderr, "child: dump took %lld ms, result %d\n", timer.elapsed(), result);
        std::printf("%ld %ld %d\n", idle, peak, result);
    }
    set_file_dialog_function(nullptr);
    return 0;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool probe_direct(const ReaderStandIn &reader)
{
    int fd = ::open(reader.path("DUMP.ROM").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

const char *verdict(bool ok)
{
    return ok ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return rss_child(argv[2], argv[3]);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!ReaderStandIn::available()) {
        std::fprintf(stderr, "%s\n", ReaderStandIn::unavailable_reason().c_str());
        return 1;
    }

    ScopedHidBackend hid(empty_hid_backend());
    ReaderStandIn reader;
    g_direct_ok = probe_direct(reader);
    TempDir out;
    Settings settings;
    settings.set_dumper(10);
    // The erase wait polls once a second on a real reader; here the stand-in's
    // erase ends after a few reads, which both sides make alike.
    set_delay_function([](int) {});
    set_sleep_function([](int) {});
    const DumperEntry &ws = g_dumpers[0];

    std::vector<Row> rows;

    // ROM dump.
    auto cart = std::make_shared<WsCartridge>();
    cart->rom = WsCartridge::make_rom(kRomBytes, 9, 0x01, 0x1234, 7);
    cart->sram.assign(kSaveBytes, 0);
    cart->eeprom.assign(0x800, 0);
    reader.model().set_cartridge(cart);
    ws_panel_set_rom_size(int(kRomBytes));
    {
        DumpThread t;
        t.file_name = QString::fromStdString(out.file("dump.ws"));
        t.size = int(kRomBytes);
        t.init = ws.dump_init;
        t.read = ws.dump_read;
        std::vector<uint8_t> rom;
        {
            auto lock = reader.model().hold();
            rom = cart->rom;
        }
        rows.push_back(
            measure("ROM dump 16 MiB", t, reader, rounds, out.file("floor.ws"), rom, [] {}));
    }

    // Peak memory of the program dumping 16 MiB, in a process of its own.
    long idle_kib = -1, peak_kib = -1;
    int child_result = -1;
    if (!std::getenv("PALVI_BENCH_NO_RSS")) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--rss-child", QString::fromStdString(reader.mount_point()),
                     QString::fromStdString(out.file("rss.ws"))});
        child.waitForFinished(180000);
        const QByteArray text = child.readAllStandardOutput();
        std::sscanf(text.constData(), "%ld %ld %d", &idle_kib, &peak_kib, &child_result);
    }

    // Flash write of 4 MiB with verification.
    {
        auto fresh_flash = [&reader] {
            auto flash = std::make_shared<WsCartridge>();
            flash->flash = true;
            flash->rom.assign(kFlashBytes, 0xFF);
            flash->sram.assign(kSaveBytes, 0);
            flash->eeprom.assign(0x800, 0);
            reader.model().set_cartridge(flash);
        };
        const auto image = WsCartridge::pattern(kFlashBytes, 5);
        write_file(out.file("flash.ws"), image);
        FlashThread t;
        t.file_name = QString::fromStdString(out.file("flash.ws"));
        t.verify = 1;
        t.init = ws.flash_init;
        t.read = ws.dump_read;
        t.op = ws.flash_op;
        t.prove = ws.flash_prove;
        rows.push_back(
            measure("Flash 4 MiB + verify", t, reader, rounds, std::string(), {}, fresh_flash));
    }

    // SRAM save write of 512 KiB with verification.
    {
        reader.model().set_cartridge(cart);
        ws_panel_set_save_type(1);
        const auto save = WsCartridge::pattern(kSaveBytes, 6);
        write_file(out.file("save.sav"), save);
        SRAMThread t;
        t.file_name = QString::fromStdString(out.file("save.sav"));
        t.size = int(kSaveBytes);
        t.verify = 1;
        t.init = ws.save_init;
        t.read = ws.save_read;
        t.write = ws.save_write;
        rows.push_back(
            measure("Save 512 KiB + verify", t, reader, rounds, std::string(), {}, [] {}));
    }

    // CRC-32 over 16 MiB.
    const auto data = WsCartridge::pattern(kRomBytes, 3);
    std::vector<double> ours, zlibs;
    uint32_t a = 0, b = 0;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
        auto t0 = Clock::now();
        a = crc32_calc(data.data(), kRomBytes);
        ours.push_back(ms_since(t0));
        t0 = Clock::now();
        b = uint32_t(crc32(0L, data.data(), uInt(kRomBytes)));
        zlibs.push_back(ms_since(t0));
    }
    const double mib = double(kRomBytes) / (1 << 20);
    const double ours_mibs = mib / (median(ours) / 1000), zlib_mibs = mib / (median(zlibs) / 1000);

    std::printf("Rounds: %d (medians)%s\n\n", rounds,
                g_direct_ok ? "" : "  [O_DIRECT refused by the mount: floor reads are plain]");
    std::printf("%-24s %10s %10s %8s %8s %8s %7s\n", "operation", "client ms", "floor ms", "ratio",
                "paired", "target", "calls");
    for (const Row &r : rows) {
        const double ratio = r.client_ms / r.floor_ms;
        std::printf("%-24s %10.1f %10.1f %8.3f %8.3f %8s %7d\n", r.name, r.client_ms, r.floor_ms,
                    ratio, r.paired, verdict(r.paired <= 1.05), r.steps);
    }
    std::printf("(ratio: of the medians; paired: median of each round's ratio, steadier on a busy "
                "machine)\n");
    std::printf("\nWhere the dump's gap goes (floor plus the client's own work):\n");
    std::printf("  floor %.1f ms; + fresh 16 MiB image, reads landing in it %.1f ms;"
                " + CRC-32 chunk by chunk %.1f ms; client %.1f ms\n",
                rows[0].floor_ms, rows[0].image_ms, rows[0].crc_ms, rows[0].client_ms);
    std::printf("\n%-24s %10.0f MiB/s\n%-24s %10.0f MiB/s\n%-24s %10.3f %8s\n", "crc32_calc",
                ours_mibs, "zlib crc32", zlib_mibs, "ratio (>= 1.0)", ours_mibs / zlib_mibs,
                verdict(ours_mibs >= zlib_mibs));
    if (a != b)
        std::printf("crc32_calc and zlib disagree: %08X %08X\n", a, b);

    const double limit_kib = double(idle_kib) + 1.25 * kRomBytes / 1024;
    std::printf("\nPeak memory of a 16 MiB dump (ROM %u KiB):\n", kRomBytes / 1024);
    std::printf("  idle %ld KiB, peak %ld KiB, peak - idle %ld KiB, limit %.0f KiB  %s%s\n",
                idle_kib, peak_kib, peak_kib - idle_kib, limit_kib,
                verdict(idle_kib > 0 && peak_kib <= limit_kib),
                child_result == 1 ? "" : "  (the dump did not succeed)");
    return 0;
}
