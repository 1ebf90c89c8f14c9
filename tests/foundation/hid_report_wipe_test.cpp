// What the reader sent over HID must not outlive a report read on the stack.
// The read runs on a thread whose stack this test owns; once that thread has
// ended, no piece of the report may be left anywhere on it.

#include "device/hid_channel.h"
#include "platform/hid_backend.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace
{

// Stands for key material: 64 bytes that nothing else on the thread holds.
const uint8_t kMarker[kHidReportSize + 1] =
    "key 3C 91 5E 07 A2 D4 68 1B / reader report marker / 5F 50 43 42";
constexpr size_t kPiece = 16;

struct DeviceScript {
    int reports = 0;   // reads that deliver the marker before the device goes quiet
    bool fail = false; // a read that delivers the marker, then reports an error
};
DeviceScript g_script;

class MarkerDevice : public HidDevice
{
  public:
    int write(const uint8_t *, size_t len) override { return int(len); }
    int read(uint8_t *data, size_t len, int) override
    {
        if (g_script.reports == 0)
            return 0;
        --g_script.reports;
        std::memcpy(data, kMarker, std::min(len, size_t(kHidReportSize)));
        if (g_script.fail) {
            errno = EIO;
            return -1;
        }
        return int(len);
    }
};

class MarkerBackend : public HidBackend
{
  public:
    std::vector<HidInterfaceInfo> enumerate() override
    {
        return {{"/dev/hidraw-marker", kReaderVendorId, kReaderProductId, 0xFF00, 1}};
    }
    std::unique_ptr<HidDevice> open(const std::string &) override
    {
        return std::make_unique<MarkerDevice>();
    }
};

// Mapped memory for a thread's stack, unmapped when done.
class StackMemory
{
  public:
    static constexpr size_t kSize = 256 * 1024;
    StackMemory()
    {
        void *p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        p_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    ~StackMemory()
    {
        if (p_)
            munmap(p_, kSize);
    }
    StackMemory(const StackMemory &) = delete;
    StackMemory &operator=(const StackMemory &) = delete;
    uint8_t *get() const { return p_; }

    // Whether any kPiece-byte slice of the marker lies in the memory.
    bool holds_marker() const
    {
        for (size_t at = 0; at + kPiece <= kHidReportSize; at += kPiece) {
            if (memmem(p_, kSize, kMarker + at, kPiece) != nullptr)
                return true;
        }
        return false;
    }

  private:
    uint8_t *p_ = nullptr;
};

const std::function<void()> *g_body = nullptr;

void *thread_main(void *)
{
    // The read's frames lie this far below the thread's own start and exit
    // code, which therefore cannot overwrite what they leave behind.
    volatile uint8_t pad[16384];
    pad[0] = 1;
    (*g_body)();
    pad[1] = pad[0];
    return nullptr;
}

// Runs body on a thread whose stack is stack, and waits for it to end.
bool run_on(const StackMemory &stack, const std::function<void()> &body)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    g_body = &body;
    pthread_t thread;
    bool ran = pthread_attr_setstack(&attr, stack.get(), StackMemory::kSize) == 0 &&
               pthread_create(&thread, &attr, thread_main, nullptr) == 0 &&
               pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ran;
}

// One read of the scripted device on a thread of its own, its output dropped
// (the failed read prints its error).
bool run_read(const StackMemory &stack, const DeviceScript &script,
              const std::function<void()> &body)
{
    g_script = script;
    testing::internal::CaptureStdout();
    const bool ran = run_on(stack, body);
    testing::internal::GetCapturedStdout();
    return ran;
}

} // namespace

TEST(HidReport, IsWipedOnEveryPathOfARead)
{
    std::shared_ptr<HidBackend> previous = set_hid_backend(std::make_shared<MarkerBackend>());
    ASSERT_EQ(hid_open_devices(1, kReaderVendorId, kReaderProductId, -1, -1), 1);
    uint8_t answer[kHidReportSize]; // off the watched stack

    const struct {
        const char *name;
        DeviceScript script;
        std::function<void()> body;
    } cases[] = {
        {"answer read", {1, false}, [&] { hid_read_report(0, answer, kHidReportSize, 100); }},
        {"failed read", {1, true}, [&] { hid_read_report(0, answer, kHidReportSize, 100); }},
        {"drain of waiting reports", {3, false}, [] { hid_drop_waiting_reports(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each path runs once unwatched first, so that what only a first call
        // does is over: the dynamic linker, binding a symbol on its first
        // call, saves the caller's registers (the report's bytes among them)
        // on the stack. Linking with -z now would bind this executable's
        // symbols only, not those that Qt, libstdc++ or libasan call.
        StackMemory first, stack;
        ASSERT_NE(first.get(), nullptr);
        ASSERT_NE(stack.get(), nullptr);
        ASSERT_TRUE(run_read(first, c.script, c.body));
        ASSERT_TRUE(run_read(stack, c.script, c.body));
        EXPECT_EQ(g_script.reports, 0) << "the device was not read";
        EXPECT_FALSE(stack.holds_marker()) << "the report was left on the stack unwiped";
    }

    hid_open_devices(0, 0, 0, 0, 0);
    set_hid_backend(previous);
}
