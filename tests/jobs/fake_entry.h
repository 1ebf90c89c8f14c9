#pragma once

// Dumper-entry operations over a small in-memory cartridge, with switches for
// failures, mismatches and a cancel press at a chosen call.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct FakeCart {
    int chunk = 4;                    // what the init functions return
    std::vector<uint8_t> memory;      // ROM (dump/flash) or save memory
    int flash_size = 0;               // identify result
    int read_fail_at = -1;            // read returns 0 at this offset
    int corrupt_at = -1;              // read flips a byte at this offset (each hit)
    std::vector<int> corrupt_offsets; // more offsets to flip
    int write_fail_at = -1;           // write / program returns 0 at this offset
    int erase_fail_at = -1;           // block erase returns 0 at this offset
    int prove_fail_at = -1;           // prove returns 0 at this offset
    int erase_busy_reads = 0;         // probe reads that show 0x00 after a chip erase
    bool erase_never_done = false;    // the chip erase never shows 0xFF
    bool probe_fails = false;         // erase probe reads fail short, after 0xFF bytes
    int busy_left = 0;
    // Cancel press: called as the n-th data call (read, write or program) returns.
    int cancel_at_call = -1;
    std::function<void()> cancel;
    int data_calls = 0;
    int delays = 0;    // delay_ms calls seen
    QStringList calls; // "init", "read 0 4", "write ...", "erase 0 12", ...
};

extern FakeCart g_fake;

void reset_fake(int chunk = 4);

int fake_init();
int fake_init_zero();
int fake_read(int offset, uint8_t *dst, int len);
int fake_write(int offset, const uint8_t *src, int len);
int fake_flash_op(int offset, const uint8_t *src, int len);
int fake_prove(int offset);

// Connects a thread's cancel slot to the fake's cancel press.
template <class T> void cancel_through(T &thread)
{
    g_fake.cancel = [&thread]() { thread.canceled(); };
}
