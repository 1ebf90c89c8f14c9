#include "cartridge/ws_update.h"

#include "cartridge/ws_commands.h"
#include "device/device_state.h"
#include "device/reader_commands.h"

#include <algorithm>
#include <array>
#include <cstring>

// No firmware image ships with this build.
const uint8_t *g_update_image = nullptr;
uint32_t g_update_image_size = 0;
const uint32_t *g_update_crc_table = nullptr;
const char16_t *g_update_boot_name = nullptr;

namespace
{

constexpr uint32_t kFirmwareBase = 0x08004000;
constexpr uint32_t kPage = 1024;
constexpr size_t kBootNameUnits = 13;

int check_boot_loader()
{
    // The device alone: a reader that has just restarted into its boot loader
    // may not have mounted its drive yet. Over HID this sends nothing to the
    // drive; over the drive, a reader still in its normal firmware gets the key
    // request written to its command file.
    if (!open_device())
        return 0;
    if (g_boot_mode == 0 || g_update_boot_name == nullptr)
        return 0;
    // Unit by unit up to and including the expected name's end: the same
    // short name matches, and neither name is read past its end.
    for (size_t i = 0; i < kBootNameUnits; ++i) {
        if (g_device_name[i] != g_update_boot_name[i])
            return 0;
        if (g_update_boot_name[i] == 0)
            break;
    }
    return 1;
}

int erase_page(uint32_t offset)
{
    const uint32_t address = kFirmwareBase + offset;
    mcu_erase_page(address);
    return mcu_block_crc(address) == kErasedPageCrc ? 1 : 0;
}

int write_page(uint32_t offset)
{
    if (g_update_image == nullptr || g_update_crc_table == nullptr || offset >= g_update_image_size)
        return 0;
    // Mask a copy: the image may be read-only and must stay as it is. A short
    // last KiB goes out padded with erased bytes.
    std::array<uint8_t, kPage> page;
    page.fill(0xFF);
    const uint32_t have = std::min(kPage, g_update_image_size - offset);
    std::memcpy(page.data(), g_update_image + offset, have);
    for (uint32_t i = 0; i < kPage; ++i)
        page[i] ^= g_device_key[i % kDeviceKeySize];

    const uint32_t address = kFirmwareBase + offset;
    mcu_write(address, page.data(), kPage);
    if (mcu_block_crc(address) == g_update_crc_table[offset / kPage])
        return 1;
    // A half-written firmware must not start: wipe its first page.
    mcu_erase_page(kFirmwareBase);
    return 0;
}

} // namespace

int ws_update_init()
{
    ws_open();
    return 0;
}

int ws_update_op(int offset, int /*unused*/, int kind)
{
    switch (kind) {
    case 0:
        return check_boot_loader();
    case 1:
        return erase_page(static_cast<uint32_t>(offset));
    case 2:
        reboot_device(0);
        return 1;
    default:
        return offset < 0 ? 0 : write_page(static_cast<uint32_t>(offset));
    }
}
