#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "device/device_state.h"
#include "device/drive_channel.h"
#include "tests/support/fake_hid.h"
#include "tests/support/reader_standin.h"

// Reads a zero-terminated UTF-16 buffer, such as g_device_name, into a string for comparison.
inline std::u16string device_text(const char16_t *p)
{
    return std::u16string(p);
}

// Copies the eight key bytes so tests can compare them as one array.
inline std::array<uint8_t, 8> current_key()
{
    std::array<uint8_t, 8> k;
    std::memcpy(k.data(), g_device_key, 8);
    return k;
}

// Every test starts from a process without a reader: no HID device, no drive,
// zeroed device state.
class DeviceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_drive_root.clear();
        g_hid_link = 0;
        g_boot_mode = 0;
        g_device_build = 0;
        std::memset(g_device_name, 0, sizeof g_device_name);
        std::memset(g_volume_label, 0, sizeof g_volume_label);
        std::memset(g_device_key, 0, sizeof g_device_key);
        hid_ = std::make_unique<ScopedHidBackend>(empty_hid_backend());
    }
    void TearDown() override
    {
        hid_.reset();
        g_drive_root.clear();
    }

    // Replaces the HID backend (the previous one is restored at the end).
    void use_hid(std::shared_ptr<HidBackend> backend)
    {
        // The old scope is destroyed before the new one is created, so two backends are never in
        // scope at once.
        hid_.reset();
        hid_ = std::make_unique<ScopedHidBackend>(std::move(backend));
    }

    static bool fuse_missing() { return !ReaderStandIn::available(); }

  private:
    std::unique_ptr<ScopedHidBackend> hid_;
};

// The do/while(0) wrapper makes the macro act as one statement, even after an if. GTEST_SKIP
// returns from the enclosing function, so the macro must be used in the test body itself.
#define SKIP_WITHOUT_FUSE()                                                                        \
    do {                                                                                           \
        if (DeviceTest::fuse_missing())                                                            \
            GTEST_SKIP() << ReaderStandIn::unavailable_reason();                                   \
    } while (0)
