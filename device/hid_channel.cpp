#include "device/hid_channel.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hid_backend.h"
#include "platform/secure_wipe.h"

namespace
{

struct HidDeviceNode {
    std::unique_ptr<HidDevice> handle;
    int open = 0;
};

// The devices opened by the last hid_open_devices, in the order found.
// Not guarded: opening never overlaps a transfer (one operation at a time).
std::vector<HidDeviceNode> g_hid_devices;
std::mutex g_hid_read_lock;
std::mutex g_hid_write_lock;

bool matches(int wanted, uint16_t actual)
{
    return wanted < 1 || wanted == actual;
}

HidDevice *device_at(int index)
{
    if (index < 0)
        index = 0;
    if (size_t(index) >= g_hid_devices.size())
        return nullptr;
    HidDeviceNode &node = g_hid_devices[size_t(index)];
    return node.open ? node.handle.get() : nullptr;
}

// A negative length is refused too (taken as unsigned, -1 + 1 would wrap to 0).
bool length_refused(int len)
{
    return len < 0 || len + 1 > kHidBufferSize;
}

// The device for a transfer of len bytes, or none when either is refused.
HidDevice *transfer_device(int index, int len)
{
    return length_refused(len) ? nullptr : device_at(index);
}

} // namespace

int hid_open_devices(int max, int vendor_id, int product_id, int usage_page, int usage)
{
    g_hid_devices.clear();
    if (max < 1)
        return 0;
    HidBackend &backend = hid_backend();
    int count = 0;
    for (const HidInterfaceInfo &info : backend.enumerate()) {
        if (!matches(vendor_id, info.vendor_id) || !matches(product_id, info.product_id) ||
            !matches(usage_page, info.usage_page) || !matches(usage, info.usage))
            continue;
        std::unique_ptr<HidDevice> dev = backend.open(info.path);
        if (!dev)
            continue;
        g_hid_devices.push_back({std::move(dev), 1});
        if (++count >= max)
            break;
    }
    return count;
}

int hid_read_report(int index, uint8_t *dst, int len, int timeout_ms)
{
    HidDevice *dev = transfer_device(index, len);
    if (!dev)
        return -1;
    // The report may carry the device key: wiped on the way out.
    WipedBuffer<kHidBufferSize> report;
    std::lock_guard<std::mutex> l(g_hid_read_lock);
    // hidraw hands over the data without the report id of an unnumbered report.
    const int n = dev->read(report.data() + 1, size_t(len), timeout_ms);
    const int copied = n <= 0 ? 0 : n < len ? n : len;
    if (copied > 0)
        std::memcpy(dst, report.data() + 1, size_t(copied));
    if (n < 0) {
        print_last_error();
        return -1;
    }
    return copied;
}

int hid_write_report(int index, const uint8_t *src, int len, int timeout_ms)
{
    (void)timeout_ms; // a hidraw write cannot be cut short from user space
    HidDevice *dev = transfer_device(index, len);
    if (!dev)
        return -1;
    uint8_t report[kHidBufferSize] = {};
    std::lock_guard<std::mutex> l(g_hid_write_lock);
    report[0] = 0;
    std::memcpy(report + 1, src, size_t(len));
    const int n = dev->write(report, size_t(len) + 1);
    if (n < 0) {
        print_last_error();
        return -1;
    }
    if (n == 0)
        return -1;
    return n - 1;
}

void hid_drop_waiting_reports(int index)
{
    WipedBuffer<kHidReportSize> stale;
    for (int i = 0; i < kHidDrainMaxReports; ++i) {
        if (hid_read_report(index, stale.data(), kHidReportSize, 0) <= 0)
            break;
    }
}

void hid_request(const uint8_t *request, uint8_t *answer)
{
    if (answer)
        hid_drop_waiting_reports(0);
    hid_write_report(0, request, kHidReportSize, kHidTimeoutMs);
    if (answer) {
        std::memset(answer, 0, kHidReportSize);
        hid_read_report(0, answer, kHidReportSize, kHidTimeoutMs);
    }
}
