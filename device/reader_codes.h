#pragma once

#include <cstdint>

// What the reader itself understands: the codes of its command group 0xF0 on
// the drive, and the ids in byte 0 of the HID reports it answers.

inline constexpr uint8_t kReaderCmdKey = 0x04;           // hand the identity block back: key answer
inline constexpr uint8_t kReaderCmdRestart = 0x07;       // restart, first of two writes
inline constexpr uint8_t kReaderCmdRestartCommit = 0xFF; // restart, second write
inline constexpr uint8_t kReaderCmdMcuErase = 0xE0;
inline constexpr uint8_t kReaderCmdMcuCrc = 0xE2;
inline constexpr uint8_t kReaderCmdMcuWrite = 0xE4;

inline constexpr uint8_t kReportKey = 0x10;
inline constexpr uint8_t kReportName = 0x11;
inline constexpr uint8_t kReportRestart = 0x14;
inline constexpr uint8_t kReportMcuCrc = 0x16;
inline constexpr uint8_t kReportMcuErase = 0x17;
inline constexpr uint8_t kReportMcuWrite = 0x19;

// Bytes 4..7 of the restart report when the boot loader is wanted.
inline constexpr uint8_t kBootLoaderMark[4] = {0x54, 0x4F, 0x4F, 0x42};
