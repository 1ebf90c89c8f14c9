/*
 * Wraps hidapi as the default HidBackend. Enumeration lists each device path once, sorted by path,
 * and open hands back a HidrawDevice that closes its handle when destroyed. hid_init runs once per
 * process, on first use by either call, and its result gates both. hid_backend returns a test
 * override when one is installed, and otherwise the one static hidapi backend; both lookups happen
 * under a mutex.
 */
#include "platform/hid_backend.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

HidDevice::~HidDevice() = default;
HidBackend::~HidBackend() = default;

namespace
{

class HidrawDevice : public HidDevice
{
  public:
    explicit HidrawDevice(hid_device *dev) : dev_(dev) {}
    ~HidrawDevice() override { hid_close(dev_); }

    int write(const uint8_t *report, size_t len) override
    {
        // errno is cleared first, so a failure that hidapi reports without setting errno gets EIO
        // rather than an older, unrelated error.
        errno = 0;
        int n = hid_write(dev_, report, len);
        keep_errno(n);
        return n;
    }

    int read(uint8_t *data, size_t len, int timeout_ms) override
    {
        errno = 0;
        int n = hid_read_timeout(dev_, data, len, timeout_ms);
        keep_errno(n);
        return n;
    }

  private:
    // hidapi may overwrite errno while it records its own message.
    static void keep_errno(int result)
    {
        if (result < 0 && errno == 0)
            errno = EIO;
    }

    hid_device *dev_;
};

class HidrawBackend : public HidBackend
{
  public:
    std::vector<HidInterfaceInfo> enumerate() override
    {
        std::vector<HidInterfaceInfo> list;
        if (!init())
            return list;
        hid_device_info *all = hid_enumerate(0, 0);
        std::set<std::string> seen;
        for (hid_device_info *d = all; d; d = d->next) {
            if (!d->path)
                continue;
            // hidraw lists one entry per top-level collection; the first one
            // stands for the interface.
            if (!seen.insert(d->path).second)
                continue;
            list.push_back({d->path, d->vendor_id, d->product_id, d->usage_page, d->usage});
        }
        hid_free_enumeration(all);
        // Sorting by path gives the stable order the interface promises, whatever order hidapi
        // lists in.
        std::stable_sort(
            list.begin(), list.end(),
            [](const HidInterfaceInfo &a, const HidInterfaceInfo &b) { return a.path < b.path; });
        return list;
    }

    std::unique_ptr<HidDevice> open(const std::string &path) override
    {
        if (!init())
            return nullptr;
        hid_device *dev = hid_open_path(path.c_str());
        if (!dev)
            return nullptr;
        return std::make_unique<HidrawDevice>(dev);
    }

  private:
    static bool init()
    {
        static std::once_flag once;
        static bool ok = false;
        // A failed hid_init is not retried: every later enumerate returns an empty list and every
        // open returns null.
        std::call_once(once, [] { ok = hid_init() == 0; });
        return ok;
    }
};

std::mutex g_backend_lock;
std::shared_ptr<HidBackend> g_backend_override;

} // namespace

HidBackend &hid_backend()
{
    static HidrawBackend system_backend;
    std::lock_guard<std::mutex> l(g_backend_lock);
    if (g_backend_override)
        return *g_backend_override;
    return system_backend;
}

std::shared_ptr<HidBackend> set_hid_backend(std::shared_ptr<HidBackend> backend)
{
    std::lock_guard<std::mutex> l(g_backend_lock);
    // The swap leaves the previous override in backend, which is then returned to the caller.
    std::swap(g_backend_override, backend);
    return backend;
}
