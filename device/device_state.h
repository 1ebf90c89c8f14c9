#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unbuffered_file.h"
#include "platform/volumes.h"

// The reader's identity block, 1024 bytes at offset 8192 of "Z-DRIVER.DMP".
struct DeviceInfoBlock {
    static constexpr uint32_t kOffset = 8192;
    static constexpr size_t kSize = 1024;
    static constexpr size_t kRecordOffset = 256; // "BOOT" when a boot-area record follows
    static constexpr size_t kKeyOffset = 512;    // device key inside the record
    static constexpr size_t kBuildOffset = 1016; // build number as decimal text
    static constexpr size_t kBuildLength = 8;

    std::array<uint8_t, kSize> bytes{};

    // Byte 0 is an upper-case letter.
    bool valid() const;
    // The name begins with "BOOT": the reader runs its boot loader.
    bool boot_name() const;
    // Bytes 256..259 are "BOOT".
    bool has_boot_record() const;
    // Leading white space, optional sign, digits; only bytes 1016..1023.
    int32_t build() const;
};

inline constexpr size_t kDeviceTextUnits = 64;
inline constexpr size_t kDeviceTextMaxChars = 61;
inline constexpr size_t kDeviceKeySize = 8;

// Device state, filled by open_device on the thread that opens the reader.
extern uint8_t g_hid_link;  // 1: opened over HID; 0: over its drive or not found
extern uint8_t g_boot_mode; // 1: the reader runs its boot loader
extern char16_t g_device_name[kDeviceTextUnits];
extern char16_t g_volume_label[kDeviceTextUnits];
extern int32_t g_device_build;
// Handed out by the reader at run time. Secret: never log, print or store it.
extern uint8_t g_device_key[kDeviceKeySize];

// Finds the reader (HID first, twice, then the removable drives) and fills
// the device state. False when no reader was found.
bool open_device();

// The drive search's acceptance rule: the volume at root holds "Z-DRIVER.DMP"
// whose identity block reads whole (1024 bytes at 8192) and is valid, on the
// device of root itself. The first form leaves the block read in block; both
// give that device in *device when the drive is accepted.
bool drive_holds_reader(const std::string &root, DeviceInfoBlock &block,
                        OnDevice *device = nullptr);
bool drive_holds_reader(const std::string &root, OnDevice *device = nullptr);

// The first removable volume, in list order, that holds a reader (its block
// left in block, its device in *device); none when no volume does. Sets nothing.
std::optional<RemovableVolume> find_reader_volume(DeviceInfoBlock &block,
                                                  OnDevice *device = nullptr);
std::optional<RemovableVolume> find_reader_volume(OnDevice *device = nullptr);

// Walks the removable volumes for one whose "Z-DRIVER.DMP" carries a valid
// identity block; sets g_drive_root only when one is accepted.
bool find_device_drive();

// Widens 8-bit text (up to its NUL or max_len bytes) into a 64-unit buffer,
// at most 61 characters, terminated.
void widen_device_text(char16_t (&dst)[kDeviceTextUnits], const uint8_t *src, size_t max_len);
