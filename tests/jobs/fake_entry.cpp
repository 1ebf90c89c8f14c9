/*
 * Implements the fake dumper-entry operations over the shared g_fake cartridge. Call reset_fake
 * before each run so that the switches and counters start clean. Every operation logs itself to
 * g_fake.calls. Reads, writes and programs also count as data calls, and the call whose count
 * equals cancel_at_call fires the cancel press.
 */
#include "tests/jobs/fake_entry.h"

#include "platform/delay.h"

#include <algorithm>
#include <cstring>

FakeCart g_fake;

void reset_fake(int chunk)
{
    g_fake = FakeCart{};
    g_fake.chunk = chunk;
    // Delays are only counted, never waited, so the erase-wait polls run at once.
    set_delay_function([](int) { ++g_fake.delays; });
}

namespace
{

void after_data_call()
{
    ++g_fake.data_calls;
    // The cancel fires at most once per reset, and only when a callback is set.
    if (g_fake.data_calls == g_fake.cancel_at_call && g_fake.cancel)
        g_fake.cancel();
}

} // namespace

int fake_init()
{
    g_fake.calls << "init";
    return g_fake.chunk;
}

int fake_init_zero()
{
    g_fake.calls << "init";
    return 0;
}

int fake_read(int offset, uint8_t *dst, int len)
{
    g_fake.calls << QString("read %1 %2").arg(offset).arg(len);
    // Only the 1024-byte probe at offset 0 is treated as an erase poll; with probe_fails it fills
    // 0xFF but still reports failure.
    if (len == 1024 && offset == 0 && g_fake.probe_fails) {
        std::memset(dst, 0xFF, static_cast<size_t>(len));
        return 0;
    }
    if (len == 1024 && offset == 0 && (g_fake.erase_never_done || g_fake.busy_left > 0)) {
        // A chip erase in progress reads as status bits, not 0xFF.
        if (g_fake.busy_left > 0)
            --g_fake.busy_left;
        std::memset(dst, 0x00, static_cast<size_t>(len));
        return 1;
    }
    // A failed read still counts as a data call, so it can trigger the cancel.
    if (offset == g_fake.read_fail_at) {
        after_data_call();
        return 0;
    }
    for (int i = 0; i < len; ++i) {
        const size_t at = static_cast<size_t>(offset) + static_cast<size_t>(i);
        // Bytes past the end of memory read as erased 0xFF.
        dst[i] = at < g_fake.memory.size() ? g_fake.memory[at] : 0xFF;
    }
    const bool corrupt =
        offset == g_fake.corrupt_at ||
        std::count(g_fake.corrupt_offsets.begin(), g_fake.corrupt_offsets.end(), offset) > 0;
    // Flips the low bit of the chunk's last byte, so a verify compare sees one byte differ.
    if (corrupt && len > 0)
        dst[len - 1] ^= 0x01;
    after_data_call();
    return 1;
}

int fake_write(int offset, const uint8_t *src, int len)
{
    g_fake.calls << QString("write %1 %2").arg(offset).arg(len);
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(len);
    if (g_fake.memory.size() < end)
        g_fake.memory.resize(end, 0xEE);
    std::memcpy(g_fake.memory.data() + offset, src, static_cast<size_t>(len));
    after_data_call();
    // The bytes are stored even when the call then reports failure.
    return offset == g_fake.write_fail_at ? 0 : 1;
}

int fake_flash_op(int offset, const uint8_t *src, int len)
{
    // The three operations are told apart by their arguments: length 0 asks for the size
    // (identify), a null source erases, and anything else programs.
    if (len == 0) {
        g_fake.calls << "identify";
        return g_fake.flash_size;
    }
    if (src == nullptr) {
        g_fake.calls << QString("erase %1 %2").arg(offset).arg(len);
        if (offset == g_fake.erase_fail_at)
            return 0;
        // An erase at offset 0 clears all of memory whatever its length and starts the busy
        // countdown; any other offset clears 0x20000 bytes, cut at the end of memory.
        if (offset == 0) {
            std::fill(g_fake.memory.begin(), g_fake.memory.end(), 0xFF);
            g_fake.busy_left = g_fake.erase_busy_reads;
        } else {
            const size_t end =
                std::min(g_fake.memory.size(), static_cast<size_t>(offset) + 0x20000);
            std::fill(g_fake.memory.begin() + offset, g_fake.memory.begin() + end, 0xFF);
        }
        return 1;
    }
    g_fake.calls << QString("program %1 %2").arg(offset).arg(len);
    for (int i = 0; i < len; ++i) {
        const size_t at = static_cast<size_t>(offset) + static_cast<size_t>(i);
        if (at < g_fake.memory.size())
            g_fake.memory[at] &= src[i];
    }
    after_data_call();
    return offset == g_fake.write_fail_at ? 0 : 1;
}

int fake_prove(int offset)
{
    g_fake.calls << QString("prove %1").arg(offset);
    return offset == g_fake.prove_fail_at ? 0 : 1;
}
