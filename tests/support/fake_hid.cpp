#include "tests/support/fake_hid.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "device/hid_channel.h"

class FakeHidDevice : public HidDevice
{
  public:
    // backend_ is a raw pointer, so no device may outlive its backend; ScopedHidBackend's
    // destructor closes the channel's devices first.
    FakeHidDevice(FakeHidBackend *backend, std::shared_ptr<ReaderModel> reader, bool decoy)
        : backend_(backend), reader_(std::move(reader)), decoy_(decoy)
    {
    }

    int write(const uint8_t *report, size_t len) override
    {
        if (len < 1) {
            errno = EINVAL;
            return -1;
        }
        // The decoy swallows reports and only counts them, so tests can prove nothing went to a
        // non-matching interface.
        if (decoy_) {
            ++backend_->decoy_reports_;
            return int(len);
        }
        // Set before forwarding, so the read after a failed write is still counted as awaited.
        backend_->answer_awaited_ = true; // failed or not, the request's read comes next
        // Byte 0 is the report ID and is not passed on; a negative result is a negated errno.
        int n = reader_->hid_write(report + 1, len - 1);
        if (n < 0) {
            errno = -n;
            return -1;
        }
        const FakeHidBackend::Options o = backend_->options();
        // A silent reader's answer is read and thrown away here, so the next read finds nothing.
        if (o.silent) {
            uint8_t drop[64];
            reader_->hid_read(drop, sizeof drop);
        }
        std::lock_guard<std::mutex> l(backend_->lock_);
        // The first late_answers requests mark their answer pending: the next read returns 0 as if
        // timed out, and the answer stays queued for the read after.
        if (backend_->late_given_ < o.late_answers) {
            ++backend_->late_given_;
            backend_->answer_pending_ = true;
        }
        return int(len);
    }

    int read(uint8_t *data, size_t len, int timeout_ms) override
    {
        bool late = false;
        if (!decoy_) {
            ++backend_->reads_;
            // exchange clears the flag, so only the first read after a write counts as awaited;
            // any later read with a time-out counts as a waiting drain read.
            if (!backend_->answer_awaited_.exchange(false) && timeout_ms > 0)
                ++backend_->drain_reads_that_wait_;
            std::lock_guard<std::mutex> l(backend_->lock_);
            // Chatter is served before any answer and fills the whole buffer with kChatterByte,
            // leaving the reader's queue untouched.
            if (backend_->chatter_given_ < backend_->options_.chatter) {
                ++backend_->chatter_given_;
                std::memset(data, kChatterByte, len);
                return int(len);
            }
            late = backend_->answer_pending_;
            backend_->answer_pending_ = false;
        }
        int n = decoy_ || late ? 0 : reader_->hid_read(data, len);
        if (n < 0) {
            errno = -n;
            return -1;
        }
        // An empty read returns at once unless wait_timeout makes it sleep the full time-out, for
        // tests that depend on waiting.
        if (n == 0 && backend_->options().wait_timeout && timeout_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return n;
    }

  private:
    static constexpr uint8_t kChatterByte = 0xC5;
    FakeHidBackend *backend_;
    std::shared_ptr<ReaderModel> reader_;
    bool decoy_;
};

FakeHidBackend::FakeHidBackend(std::shared_ptr<ReaderModel> reader)
    : FakeHidBackend(std::move(reader), Options{})
{
}

FakeHidBackend::FakeHidBackend(std::shared_ptr<ReaderModel> reader, Options options)
    : reader_(std::move(reader)), options_(options)
{
}

void FakeHidBackend::set_options(const Options &options)
{
    std::lock_guard<std::mutex> l(lock_);
    options_ = options;
}

FakeHidBackend::Options FakeHidBackend::options() const
{
    std::lock_guard<std::mutex> l(lock_);
    return options_;
}

std::vector<HidInterfaceInfo> FakeHidBackend::enumerate()
{
    // The count includes this call, so appears_on_enumeration = 3 lists the reader from the third
    // enumeration on.
    const int n = ++enumerations_;
    const Options o = options();
    std::vector<HidInterfaceInfo> list;
    if (o.decoy_first)
        list.push_back({kDecoyPath, 0x046D, 0xC52B, 0x0001, 0x0006});
    if (reader_ && o.present && n >= o.appears_on_enumeration)
        list.push_back({kReaderPath, 0x0483, 0x5750, o.usage_page, o.usage});
    return list;
}

std::unique_ptr<HidDevice> FakeHidBackend::open(const std::string &path)
{
    ++opens_;
    if (path == kDecoyPath)
        return std::make_unique<FakeHidDevice>(this, reader_, true);
    if (path == kReaderPath && reader_)
        return std::make_unique<FakeHidDevice>(this, reader_, false);
    errno = ENOENT;
    return nullptr;
}

namespace
{
class EmptyHidBackend : public HidBackend
{
  public:
    std::vector<HidInterfaceInfo> enumerate() override { return {}; }
    std::unique_ptr<HidDevice> open(const std::string &) override
    {
        errno = ENOENT;
        return nullptr;
    }
};
} // namespace

std::shared_ptr<HidBackend> empty_hid_backend()
{
    return std::make_shared<EmptyHidBackend>();
}

ScopedHidBackend::ScopedHidBackend(std::shared_ptr<HidBackend> backend)
    : previous_(set_hid_backend(std::move(backend)))
{
}

ScopedHidBackend::~ScopedHidBackend()
{
    // Closes the channel's devices before the previous backend returns, since open fake devices
    // point at this backend.
    hid_open_devices(0, 0, 0, 0, 0); // close what the channel holds
    set_hid_backend(previous_);
}
