#pragma once

// Firmware update steps of the WonderSwan entry: the reader's microcontroller
// flash is rewritten one KiB page at a time through its boot loader.

#include <cstdint>

// Opens the reader and returns the size of the firmware image to install;
// no image ships with this build, so it returns 0 (nothing to update).
int ws_update_init();

// One update step; the second argument is unused (always 0).
// kind 0: is the reader in its boot loader with the expected name (1/0); it
// opens the device alone (a reader found over HID needs no drive): over HID
// it sends nothing to the drive, but over the drive a reader still in its
// normal firmware gets the key request written to its command file;
// kind 1: erase the page at the firmware offset, 1 when it reads blank;
// kind 2: restart the reader into its normal firmware;
// any other kind (0x400): write the KiB at the offset, 1 when its CRC-32
// matches the expected one.
int ws_update_op(int offset, int unused, int kind);

// Update inputs. Null in this build; tests point them at an image of their own.
// g_update_image must hold the image size rounded up to whole KiB or less
// (a short last KiB is padded with 0xFF on its way out).
extern const uint8_t *g_update_image;
extern uint32_t g_update_image_size;
extern const uint32_t *g_update_crc_table;
// Terminated; compared with the reader's name up to 13 units, and a shorter
// name up to and including its end (so the same short name matches).
extern const char16_t *g_update_boot_name;
