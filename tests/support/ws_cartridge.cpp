/*
 * Simulates a WonderSwan cartridge answering the reader's command blocks. `command` dispatches on
 * byte 2 of each block: memory reads go through `bus_byte`, SRAM and EEPROM writes land directly,
 * port writes switch banks, bus writes drive a flash command state machine in `bus_write`, and
 * program blocks go to `program_block`. `bus_byte` maps a bus address to SRAM or, through
 * `rom_index`, to a chip byte, which a flash answers according to `mode_` (data, ID or CFI). An
 * erase sets `busy_reads_`, which only `read_memory` counts down, once per call. While it is above
 * zero, flash reads return 0 and writes and programs are ignored.
 */
#include "tests/support/ws_cartridge.h"
#include "tests/support/test_bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nettle/blowfish.h>

namespace
{

constexpr uint32_t SRAM_WINDOW = 0x10000;
constexpr uint32_t ROM_WINDOW = 0x20000;
constexpr uint32_t TOP_SEGMENT = 0xF0000;
constexpr uint32_t WINDOW_SIZE = 0x10000;
// One bank is 64 KiB, and the 24-bit bus holds 256 of them (16 MiB).
constexpr long BANK = 0x10000;
constexpr long BUS_SIZE = 256 * BANK;

// The reader's Blowfish reads each half of a block little-endian; the library reads
// them big-endian, so the halves are turned around on the way in and out.
void decipher_block(const std::array<uint8_t, 8> &key, uint8_t *block)
{
    // The key schedule costs far more than a block: keep the last one.
    thread_local std::array<uint8_t, 8> scheduled{};
    // One schedule per thread, so tests running on different threads never share a context.
    thread_local blowfish_ctx ctx;
    thread_local bool ready = false;
    if (!ready || scheduled != key) {
        blowfish_set_key(&ctx, key.size(), key.data());
        scheduled = key;
        ready = true;
    }
    // Each 4-byte half is reversed: index 0 takes byte 3, 1 takes 2, 3 takes 0, 4 takes 7, and so
    // on.
    uint8_t swapped[8];
    for (int i = 0; i < 8; ++i)
        swapped[i] = block[(i & ~3) + 3 - (i & 3)];
    uint8_t plain[8];
    blowfish_decrypt(&ctx, 8, plain, swapped);
    for (int i = 0; i < 8; ++i)
        block[i] = plain[(i & ~3) + 3 - (i & 3)];
}

// Rounds down, so 0x400000 gives 22 and 0x500000 also gives 22; 0 and 1 both give 0.
unsigned log2_floor(size_t v)
{
    unsigned e = 0;
    while (v > 1) {
        v >>= 1;
        ++e;
    }
    return e;
}

} // namespace

std::vector<uint8_t> WsCartridge::pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    // The seed is scrambled before the xorshift steps, so neighbouring seeds give unrelated
    // streams; each byte takes bits 7 to 14 of the state.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 7);
    }
    return v;
}

std::vector<uint8_t> WsCartridge::make_rom(size_t size, uint8_t rom_code, uint8_t save_code,
                                           uint16_t checksum, uint32_t seed)
{
    // The header fields sit in the image's last bytes; size must be at least 6. A checksum of
    // 0x1234 is stored as 0x34 then 0x12.
    std::vector<uint8_t> v = pattern(size, seed);
    v[size - 6] = rom_code;
    v[size - 5] = save_code;
    v[size - 2] = uint8_t(checksum);
    v[size - 1] = uint8_t(checksum >> 8);
    return v;
}

bool WsCartridge::enciphered() const
{
    static const std::string plain_prefix = "WSC_PCB02_FW4";
    // With no reader attached, blocks are treated as enciphered.
    if (!reader_)
        return true;
    return reader_->device_name().compare(0, plain_prefix.size(), plain_prefix) != 0;
}

// For a 1 MiB ROM (16 banks), banks 240..255 are filled. With rom_bank 0xF0, address 0x20010 gives
// bus 0xF00010, which is index 0x10; address 0xFFFFF0 in the top segment gives index 0xFFFF0.
// Banks below 240 come out negative and return -1.
long WsCartridge::rom_index(uint32_t addr) const
{
    long bus = -1; // 24-bit: bank and window offset
    if (addr >= ROM_WINDOW && addr < ROM_WINDOW + WINDOW_SIZE)
        bus = long(rom_bank) * BANK + long(addr - ROM_WINDOW);
    else if (addr >= TOP_SEGMENT && addr < TOP_SEGMENT + WINDOW_SIZE)
        bus = 255 * BANK + long(addr - TOP_SEGMENT);
    if (bus < 0)
        return -1;
    // The chip fills the top banks it can; on them its address is bus mod size.
    const long size = long(rom.size());
    // For a chip over 16 MiB, the subtraction is zero, so the index equals the bus address and
    // only the lower 16 MiB are reachable.
    const long idx = bus - (BUS_SIZE - std::min(size, BUS_SIZE));
    return (idx >= 0 && idx < size) ? idx : -1;
}

std::vector<WsCartridge::EraseRegion> WsCartridge::layout() const
{
    if (!regions.empty())
        return regions;
    // A 4 MiB chip with the default 0x20000 sector size gives one region of 32 sectors; any
    // remainder past the last whole sector is left out.
    return {{uint32_t(rom.size() / sector_size), sector_size}};
}

// With 32 sectors of 0x20000, words 0x2D..0x30 read 31, 0, 0x00 and 0x02, because the size in
// units is 0x200.
uint8_t WsCartridge::cfi_byte(unsigned o) const
{
    // Query word q sits at byte 2q of the lane: the device size as a power of two at
    // 0x27, the region count at 0x2C, then per region its sectors - 1 and its size in
    // 256-byte units (0 = 128 bytes), two words each, low byte first.
    const unsigned q = o / 2;
    if (q == 0x27)
        return uint8_t(log2_floor(rom.size()));
    // A present but empty override reports zero regions, even though erases still use the real
    // layout.
    const auto list = cfi_regions ? *cfi_regions : layout();
    if (q == 0x2C)
        return uint8_t(list.size());
    // Words other than 0x27 and 0x2C, and words past the last region's four, read as 0.
    if (q < 0x2D || q >= 0x2D + 4 * list.size())
        return 0x00;
    const EraseRegion &r = list[(q - 0x2D) / 4];
    const uint32_t units = r.size == 128 ? 0 : r.size / 256;
    const uint32_t fields[] = {(r.sectors - 1) & 0xFF, (r.sectors - 1) >> 8, units & 0xFF,
                               units >> 8};
    return uint8_t(fields[(q - 0x2D) % 4]);
}

// The checks run in a fixed order: an absent cartridge reads 0xFF, the SRAM window is checked
// before the ROM, and a mask ROM ignores the mode.
uint8_t WsCartridge::bus_byte(uint32_t addr) const
{
    if (!present)
        return 0xFF;
    if (addr >= SRAM_WINDOW && addr < SRAM_WINDOW + WINDOW_SIZE) {
        const size_t i = size_t(sram_bank) * BANK + (addr - SRAM_WINDOW);
        return i < sram.size() ? sram[i] : 0xFF;
    }
    const long idx = rom_index(addr);
    if (idx < 0)
        return 0xFF;
    if (!flash)
        return rom[size_t(idx)];
    if (busy_reads_ > 0)
        return 0x00; // status, not data, while an erase runs
    switch (mode_) {
    case Mode::Id:
        // Only the first four bytes of each 256-byte page give the ID.
        return (addr & 0xFF) < 4 ? flash_id[addr & 3] : 0x00;
    case Mode::Cfi: {
        // The QRY letters sit at query words 0x10..0x12, which are bytes 0x20, 0x22 and 0x24 plus
        // the lane. The other lane reads 0, and subtracting the lane lets both layouts index the
        // same words.
        const unsigned o = addr & 0xFF;
        const unsigned lane = cfi_odd_lane ? 1 : 0;
        if (o % 2 != lane)
            return 0x00;
        if (o == 0x20 + lane)
            return 'Q';
        if (o == 0x22 + lane)
            return 'R';
        if (o == 0x24 + lane)
            return 'Y';
        return cfi_byte(o - lane);
    }
    case Mode::Read:
    default:
        return rom[size_t(idx)];
    }
}

// The busy count drops once per call, whatever n is, and only after the bytes are read. With
// erase_busy_reads at 3, the next three calls read status zeros and the fourth reads data.
void WsCartridge::read_memory(uint32_t addr, uint8_t *dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = bus_byte(addr + uint32_t(i));
    if (busy_reads_ > 0)
        --busy_reads_;
}

void WsCartridge::start_erase(uint32_t from, size_t length)
{
    // The busy count is set even when contents are left alone.
    if (!erase_without_effect) {
        // Stuck ranges always survive an erase. Late ranges survive only if this erase overlaps
        // them, and they are removed from `erase_late` so the next erase clears them.
        std::vector<Range> keep = erase_stuck;
        // This is an overlap test on half-open ranges: an erase of [0x20000, 0x40000) reaches
        // [0x3FFF0, 0x40010) but not a range starting at 0x40000.
        const auto reached = [&](const Range &r) { return r.from < from + length && r.to > from; };
        std::copy_if(erase_late.begin(), erase_late.end(), std::back_inserter(keep), reached);
        erase_late.erase(std::remove_if(erase_late.begin(), erase_late.end(), reached),
                         erase_late.end());
        // Copies are taken before the fill and written back after it, with every bound clamped to
        // the chip size.
        std::vector<std::vector<uint8_t>> kept;
        for (const Range &r : keep)
            kept.emplace_back(rom.begin() + std::min<size_t>(r.from, rom.size()),
                              rom.begin() + std::min<size_t>(r.to, rom.size()));
        std::fill_n(rom.begin() + from, std::min(length, rom.size() - from), 0xFF);
        for (size_t k = 0; k < kept.size(); ++k)
            std::copy(kept[k].begin(), kept[k].end(),
                      rom.begin() + std::min<size_t>(keep[k].from, rom.size()));
    }
    busy_reads_ = erase_busy_reads;
}

// The unlock sequence is AA at 0xF0AAA, then 55 at 0xF0555, then 90 (ID mode) or 80. The 80 path
// continues with AA, 55, and finally 10 at 0xF0AAA (chip erase) or 30 at a sector address. Any
// write that does not fit the sequence falls through and restarts it at cycle 0. A busy chip
// ignores even the F0 reset.
void WsCartridge::bus_write(uint32_t addr, uint16_t value)
{
    if (!flash || busy_reads_ > 0)
        return;
    if (value == 0xF0) { // reset from any state
        mode_ = Mode::Read;
        cycle_ = 0;
        return;
    }
    const bool at_aaa = addr == 0xF0AAA;
    const bool at_555 = addr == 0xF0555;
    switch (cycle_) {
    case 0:
    case 3:
        if (value == 0xAA && at_aaa) {
            ++cycle_;
            return;
        }
        // CFI entry is accepted only at the start of a sequence and leaves the cycle at 0; with
        // `cfi_answers` off, the write is swallowed.
        if (cycle_ == 0 && value == 0x98 && addr == 0xF00AA) {
            if (cfi_answers)
                mode_ = Mode::Cfi;
            return;
        }
        break;
    case 1:
    case 4:
        if (value == 0x55 && at_555) {
            ++cycle_;
            return;
        }
        break;
    case 2:
        if (value == 0x90 && at_aaa) {
            mode_ = Mode::Id;
            cycle_ = 0;
            return;
        }
        if (value == 0x80 && at_aaa) {
            cycle_ = 3;
            return;
        }
        break;
    case 5:
        if (value == 0x10 && at_aaa) {
            ++chip_erases;
            start_erase(0, chip_erase_without_effect ? 0 : rom.size());
        } else if (value == 0x30) {
            // The regions are walked from chip address 0. With regions {8, 0x2000} then {63,
            // 0x10000}, index 0x5123 falls in the first region and erases 0x2000 bytes from
            // 0x4000. An index of -1 or one past the layout matches no region, so nothing is
            // erased.
            const long idx = rom_index(addr);
            uint32_t start = 0;
            for (const EraseRegion &r : layout()) {
                const uint32_t end = start + r.sectors * r.size;
                if (idx >= long(start) && idx < long(end)) {
                    start += (uint32_t(idx) - start) / r.size * r.size;
                    sector_erases.push_back(start);
                    start_erase(start, r.size);
                    break;
                }
                start = end;
            }
        }
        break;
    default:
        break;
    }
    // Reached after a completed erase or an unmatched write, so the next command starts a fresh
    // sequence.
    cycle_ = 0;
}

void WsCartridge::program_block(const uint8_t *b)
{
    // The block has the address at bytes 3..6, the length at bytes 7..8 (capped at 500), and data
    // from byte 9.
    const uint32_t addr = le32(b + 3);
    const size_t len = std::min<size_t>(le16(b + 7), 500);
    // The address is recorded even when the chip is busy, is mask ROM, or ignores programs.
    program_addresses.push_back(addr);
    uint8_t data[512];
    std::memcpy(data, b + 9, 501);
    // Only the first 8 data bytes are deciphered, one block.
    if (enciphered())
        decipher_block(reader_ ? reader_->device_key() : std::array<uint8_t, 8>{}, data);
    if (!flash || program_without_effect || busy_reads_ > 0)
        return;
    for (size_t i = 0; i < len; ++i) {
        const long idx = rom_index(addr + uint32_t(i));
        if (idx >= 0)
            rom[size_t(idx)] &= data[i]; // programming only clears bits
    }
}

void WsCartridge::command(const uint8_t *b, std::vector<uint8_t> &answer)
{
    // Byte 2 is the opcode; unknown opcodes leave the answer untouched.
    switch (b[2]) {
    case 0x01:
        ++starts;
        break;
    // This read does not count down an erase's busy state; only `read_memory` does.
    case 0x04: { // memory read
        const uint32_t addr = le32(b + 3);
        answer.resize(le16(b + 7));
        for (size_t i = 0; i < answer.size(); ++i)
            answer[i] = bus_byte(addr + uint32_t(i));
        break;
    }
    case 0x06: { // memory write
        const uint32_t addr = le32(b + 3);
        const size_t len = std::min<size_t>(le16(b + 7), 500);
        // Only bytes that fall in the SRAM window are stored; data starts at byte 9.
        for (size_t i = 0; present && i < len; ++i) {
            const uint32_t a = addr + uint32_t(i);
            if (a < SRAM_WINDOW || a >= SRAM_WINDOW + WINDOW_SIZE)
                continue;
            const size_t s = size_t(sram_bank) * BANK + (a - SRAM_WINDOW);
            if (s < sram.size())
                sram[s] = b[9 + i];
        }
        break;
    }
    case 0x07:
        // The write is recorded even when the cartridge is absent; the value is taken from bytes
        // 9..10.
        writes.push_back({false, le32(b + 3), uint16_t(le16(b + 9))});
        if (present)
            bus_write(le32(b + 3), uint16_t(le16(b + 9)));
        break;
    case 0x09: {
        const uint32_t port = le32(b + 3);
        writes.push_back({true, port, b[9]});
        // Bank selection happens even with no cartridge present.
        if (port == 0xC0001)
            sram_bank = b[9];
        else if (port == 0xC0002)
            rom_bank = b[9];
        break;
    }
    case 0x0A:
        if (present)
            program_block(b);
        break;
    // The EEPROM commands carry the address at byte 4 and the length at byte 8, one byte later
    // than the memory commands.
    case 0x0F: { // EEPROM read
        const uint32_t addr = le32(b + 4);
        answer.resize(le16(b + 8));
        for (size_t i = 0; i < answer.size(); ++i) {
            const size_t e = addr + i;
            answer[i] = (present && e < eeprom.size()) ? eeprom[e] : 0xFF;
        }
        break;
    }
    case 0x10: { // EEPROM write
        const uint32_t addr = le32(b + 4);
        const size_t len = std::min<size_t>(le16(b + 8), 128);
        // Write data starts at byte 16, is capped at 128 bytes, and any part past the EEPROM's end
        // is dropped.
        for (size_t i = 0; present && i < len; ++i)
            if (addr + i < eeprom.size())
                eeprom[addr + i] = b[16 + i];
        break;
    }
    default:
        break;
    }
}
