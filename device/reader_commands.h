#pragma once

#include <cstdint>

// Commands addressed to the reader itself. Each reads g_hid_link to choose
// between the HID report and the drive command block.

// Restart into the normal firmware (mode 0) or the boot loader (any other).
// HID: 1. Drive: bytes written by the second block (512, or 0).
int reboot_device(uint8_t mode);

// Erase the 1 KiB page of the reader's MCU flash at address.
// HID: 1. Drive: bytes written (512 or 0).
int mcu_erase_page(uint32_t address);

// CRC-32 the reader reports for the 1 KiB block at address; 0 without answer.
uint32_t mcu_block_crc(uint32_t address);

// Write len bytes of src into the MCU flash from address. HID: 1 (56-byte
// pieces). Drive: the bytes written, 512 per started 256 bytes (0 when
// nothing could be written or len is 0).
int mcu_write(uint32_t address, const uint8_t *src, uint32_t len);

inline constexpr uint32_t kErasedPageCrc = 0xB83AFFF4;
