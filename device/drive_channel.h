#pragma once

#include "platform/unbuffered_file.h"

#include <QString>
#include <array>
#include <cstdint>
#include <string>

// Mount point (UTF-8) of the accepted reader volume. Empty while no reader
// drive has been accepted: then every drive-channel call returns 0 and
// touches no file.
extern std::string g_drive_root;
// The device that volume was found on. The reader's files are opened only
// there and never created: a drive unmounted mid-run leaves its folder behind,
// and a command written into that folder would reach no reader.
extern OnDevice g_drive_device;

// Names the reader's drive; both empty: none.
void set_drive_root(const std::string &root, OnDevice device);

inline constexpr const char *kCmdFileName = "CMD.CMD";
inline constexpr const char *kAnswerFileName = "Z-DRIVER.DMP";
inline constexpr const char *kDumpFileName = "DUMP.ROM";

inline constexpr uint32_t kCommandBlockSize = 512;
inline constexpr uint8_t kCommandMarker = 0x5A;
inline constexpr uint8_t kGroupReader = 0xF0;
inline constexpr uint8_t kGroupWonderSwan = 0x0A;

// One command block: [0] marker, [1] group, [2] code, [3..509] parameters
// (little-endian), [510..511] CRC-16/XMODEM of [0..509], high byte first.
// Builders fill bytes 1..509; send_command_blocks stamps the marker and CRC.
using CommandBlock = std::array<uint8_t, kCommandBlockSize>;

// Answers shorter than this are fetched as one read of this size.
inline constexpr uint32_t kShortReadSize = 1024;

// g_drive_root joined with a file name; empty when no reader drive is accepted.
std::string drive_file_path(const char *name);

// Stamps marker and CRC into every 512-byte block of buf (in place) and writes
// the whole run over "CMD.CMD", synced to the device. Returns the bytes
// written; 0 when len is not a multiple of 512, no reader drive is accepted, or
// its "CMD.CMD" is gone (drive unmounted or unplugged).
int send_command_blocks(uint8_t *buf, uint32_t len);
int send_command(uint8_t *buf, uint32_t len);

// Uncached reads of "Z-DRIVER.DMP" / "DUMP.ROM". len >= 1024: one read into
// dst, returns the bytes delivered; past them dst is whatever uncached_read
// left there (untouched, or changed by a failed or short direct read).
// len < 1024: 1024 bytes are read at offset into a zeroed buffer whose first
// len bytes are copied to dst whatever the read did; returns len when anything
// was delivered, else 0. A short read that delivered nothing thus leaves zeros
// in dst, or what a failed direct read put into that buffer before failing.
int read_answer(uint32_t offset, void *dst, uint32_t len);
int read_dump(uint32_t offset, void *dst, uint32_t len);

// Uncached read of len bytes at offset; 0 for a null buffer or a file that
// cannot be opened (or is not on the device given). dst past the count
// returned: as uncached_read leaves it.
int read_file_unbuffered(const std::string &path, void *buf, uint32_t len, uint32_t offset,
                         OnDevice device = std::nullopt);

// User files. read_local_file reads up to len bytes (fewer at the end of the
// file); 0 for anything but a regular file (a link to one is followed).
// write_local_file replaces the file only when every byte was written; returns
// len on success, 0 otherwise (the old file is left intact).
int read_local_file(const QString &path, void *buf, uint32_t len, uint32_t offset);
int write_local_file(const QString &path, const void *buf, uint32_t len);
