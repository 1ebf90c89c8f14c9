#pragma once

#include <cstdint>

#include "platform/print_error.h"

inline constexpr int kReaderVendorId = 0x0483;
inline constexpr int kReaderProductId = 0x5750;
inline constexpr int kHidReportSize = 64;
inline constexpr int kHidTimeoutMs = 100;
// Report buffer: report id in byte 0, data behind it.
inline constexpr int kHidBufferSize = 516;

// Closes every device opened by the previous call, then opens up to max HID
// interfaces matching the ids (a value below 1 matches any). Returns how
// many were opened; they are addressed by index 0, 1, ... in that order.
int hid_open_devices(int max, int vendor_id, int product_id, int usage_page, int usage);

// One input report from device index (0 or below: the first). Returns the
// bytes copied to dst, 0 on time-out, -1 on error (len + 1 over 516, missing
// index, transfer failure).
int hid_read_report(int index, uint8_t *dst, int len, int timeout_ms);

// One output report (report id 0, then len bytes of src). Returns the bytes
// written without the id, 0 on time-out, -1 on error. hidraw writes cannot be
// interrupted from user space, so the kernel's own limit applies, not timeout_ms.
int hid_write_report(int index, const uint8_t *src, int len, int timeout_ms);

// The most reports one drain drops: the kernel queues at most 64 per open
// hidraw device, and a reader that keeps sending must not hold a request
// (and, for Info, the window) for good.
inline constexpr int kHidDrainMaxReports = 64;

// Reads and drops the reports already waiting on device index (zero time-out
// reads until none is left, at most kHidDrainMaxReports).
void hid_drop_waiting_reports(int index);

// One 64-byte request to device 0 and, when answer is given, its answer
// (cleared first, so silence reads as zeros). Before a request that awaits an
// answer, reports still waiting are dropped: a late answer to an earlier
// request is never taken for this one.
void hid_request(const uint8_t *request, uint8_t *answer);
