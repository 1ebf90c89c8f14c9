#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One HID interface as the system lists it. usage_page/usage are those of the
// interface's first top-level collection.
struct HidInterfaceInfo {
    std::string path;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t usage_page = 0;
    uint16_t usage = 0;
};

// An opened HID interface. Implementations leave errno set when they fail so
// print_last_error can report it.
class HidDevice
{
  public:
    virtual ~HidDevice();
    // report[0] is the report id. Returns the bytes sent including the id, or
    // -1 on error. Blocks until the kernel has taken the report.
    virtual int write(const uint8_t *report, size_t len) = 0;
    // Reads one input report's data (no report id) into data. Returns the
    // bytes read, 0 when nothing arrived within timeout_ms, -1 on error.
    virtual int read(uint8_t *data, size_t len, int timeout_ms) = 0;
};

class HidBackend
{
  public:
    virtual ~HidBackend();
    // Every present HID interface, in a stable order.
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;
    // nullptr when the interface cannot be opened.
    virtual std::unique_ptr<HidDevice> open(const std::string &path) = 0;
};

// The backend in use: the hidraw one unless a test installed its own.
HidBackend &hid_backend();

// Installs a backend (nullptr restores the hidraw one). Returns the previous
// override. Not to be called while a transfer is under way.
std::shared_ptr<HidBackend> set_hid_backend(std::shared_ptr<HidBackend> backend);
