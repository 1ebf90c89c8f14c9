#include "cartridge/ws_flash.h"

#include "cartridge/dumper.h"
#include "cartridge/ws_access.h"
#include "cartridge/ws_commands.h"
#include "cartridge/ws_info.h"
#include "crypto/blowfish.h"
#include "device/drive_channel.h"
#include "platform/delay.h"
#include "platform/little_endian.h"
#include "ui/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

FlashWriter g_flash_writer = nullptr;
uint32_t g_flash_size = 0;

namespace
{

constexpr uint32_t FLASH_SEGMENT = 0xF0000;
constexpr uint32_t FLASH_ADDR_AAA = 0xF0AAA;
constexpr uint32_t FLASH_ADDR_555 = 0xF0555;
constexpr uint32_t FLASH_ADDR_CFI = 0xF00AA;

constexpr int PROGRAM_PIECE = 500;
constexpr int PROGRAM_DATA_AT = 9;
constexpr int CIPHER_BYTES = 8;
constexpr uint8_t CMD_FLASH_PROGRAM = 0x0A;

constexpr uint32_t SMALLEST_SECTOR = 0x1000; // of a NOR flash: what an erase is proven by

// Erase sectors found by the last identify.
FlashSectorMap g_sector_map;

bool reset()
{
    return ws_bus_write(FLASH_SEGMENT, 0xF0);
}

bool unlock()
{
    const bool a = ws_bus_write(FLASH_ADDR_AAA, 0xAA);
    const bool b = ws_bus_write(FLASH_ADDR_555, 0x55);
    return a && b;
}

// Reads the flash answer of the last query into g_cart_buf; an unreadable answer reads
// as no flash at all rather than as the previous one.
bool read_answer_block()
{
    std::memset(g_cart_buf, 0xFF, sizeof(g_cart_buf));
    return ws_direct_read(FLASH_SEGMENT, g_cart_buf, sizeof(g_cart_buf)) == int(sizeof(g_cart_buf));
}

QString four_bytes(const char *format)
{
    return QString::asprintf(format, g_cart_buf[0], g_cart_buf[1], g_cart_buf[2], g_cart_buf[3]);
}

uint32_t identify()
{
    reset();
    unlock();
    ws_bus_write(FLASH_ADDR_AAA, 0x90);
    read_answer_block();
    reset();
    log_msg(four_bytes("Flash ID: %.2X %.2X %.2X %.2X"));

    g_flash_writer = ws_flash_writer;

    reset();
    ws_bus_write(FLASH_ADDR_CFI, 0x98);
    const bool answered = read_answer_block();
    reset();
    log_msg(four_bytes("CFI: %.2X %.2X %.2X %.2X"));

    g_flash_size = answered ? cfi_flash_size(g_cart_buf) : 0;
    g_sector_map = answered ? cfi_sector_map(g_cart_buf) : FlashSectorMap{};
    return g_flash_size;
}

// Selects the bank of a ROM bus address unless the port holds it already; its window
// address, or none when the port write fails.
std::optional<uint32_t> select_bank(uint32_t bus, int &bank)
{
    const WsRomWindow window = ws_rom_window(bus);
    if (window.bank != bank && !ws_port_write(WS_PORT_ROM_BANK, window.bank))
        return std::nullopt;
    bank = window.bank;
    return window.address;
}

bool erase_sector_at(uint32_t bus, int &bank)
{
    const auto address = select_bank(bus, bank);
    return address && ws_flash_sector_erase(*address);
}

bool all_erased(const uint8_t *p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

// True only when every byte of the range, within one bank, was delivered and reads erased.
bool reads_erased(uint32_t bus, uint8_t *buf, uint32_t n, int &bank)
{
    const auto address = select_bank(bus, bank);
    return address && ws_direct_read(*address, buf, int(n)) == int(n) && all_erased(buf, n);
}

// The sector list only sets the pace: a list in the wrong order, or one that cannot be
// trusted, leaves sectors unerased. So the block is read back, bank by bank, and every
// 4 KiB piece that does not read erased is erased again and read again.
bool prove_erased(uint32_t from, uint32_t end, int &bank)
{
    std::vector<uint8_t> buf;
    try {
        buf.resize(WS_BANK_BYTES);
    } catch (const std::bad_alloc &) {
        return false;
    }
    struct Piece {
        uint32_t at, len;
    };
    std::vector<Piece> dirty;
    for (uint32_t at = from; at < end;) {
        const uint32_t n = std::min(end, (at / WS_BANK_BYTES + 1) * WS_BANK_BYTES) - at;
        const auto address = select_bank(at, bank);
        // A failed or short read never counts as erased, whatever it left in the buffer.
        const bool delivered = address && ws_direct_read(*address, buf.data(), int(n)) == int(n);
        for (uint32_t piece = 0; piece < n; piece += SMALLEST_SECTOR) {
            const uint32_t len = std::min(SMALLEST_SECTOR, n - piece);
            if (!delivered || !all_erased(buf.data() + piece, len))
                dirty.push_back({at + piece, len});
        }
        at += n;
    }
    bool erased_again = false;
    for (const Piece &p : dirty) {
        // An erase of an earlier piece may have taken this one with it.
        if (erased_again && reads_erased(p.at, buf.data(), p.len, bank))
            continue;
        if (!erase_sector_at(p.at, bank) || !reads_erased(p.at, buf.data(), p.len, bank))
            return false;
        erased_again = true;
    }
    return true;
}

// The bus range [from, end) of the 128 KiB block at a ROM offset. The chip sees a ROM bus
// address modulo its size (a chip over 16 MiB is reached in its lower 16 MiB); nothing
// lies past the last bank.
struct BusRange {
    uint32_t from, end;
};
std::optional<BusRange> block_range(int offset)
{
    const auto first = ws_rom_bus_address(offset);
    if (!first)
        return std::nullopt;
    return BusRange{*first, std::min(*first + uint32_t(FLASH_ERASE_BLOCK), WS_ROM_BUS_BYTES)};
}

// Erases each sector holding part of the 128 KiB block at a ROM offset once, through the
// ROM bank window, then proves the block erased: the caller programs it without waiting.
int erase_block(int offset)
{
    const auto range = block_range(offset);
    if (!range)
        return 0;
    int bank = -1; // the port keeps its bank between the sectors of one bank
    for (uint32_t at = range->from; at < range->end;) {
        const uint32_t chip = g_flash_size ? at % g_flash_size : at;
        const FlashSector sector = flash_sector_at(g_sector_map, chip);
        if (!erase_sector_at(at, bank))
            return 0;
        at += sector.start + sector.size - chip;
    }
    return prove_erased(range->from, range->end, bank) ? 1 : 0;
}

} // namespace

int ws_flash_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    g_flash_writer = ws_flash_writer;
    g_flash_size = 0;
    g_sector_map = FlashSectorMap{};
    return WS_BANK_BYTES;
}

int ws_flash_op(int offset, const uint8_t *src, int length)
{
    if (length == 0)
        return int(identify());

    if (src == nullptr) {
        g_rom_bank_base = ws_bank_base_for(uint32_t(length));
        // A large flash holding a small image is erased block by block, block 0 included:
        // a chip erase there would run on unawaited.
        if (offset == 0 && !flash_erase_by_blocks(g_flash_size, uint32_t(length))) {
            ws_flash_chip_erase();
            return 1;
        }
        return erase_block(offset);
    }

    const auto at = ws_rom_request_window(offset, length);
    if (!at || !g_flash_writer || !ws_port_write(WS_PORT_ROM_BANK, at->bank))
        return 0;
    return g_flash_writer(at->address, src, length);
}

// A chip erase's wait looks at ROM offset 0 only: the rest of the image's place is proven
// here, by the rule a block erase ends with.
int ws_flash_prove(int offset)
{
    const auto range = block_range(offset);
    int bank = -1;
    return range && prove_erased(range->from, range->end, bank) ? 1 : 0;
}

int ws_flash_writer(uint32_t address, const uint8_t *src, int length)
{
    return ws_flash_program(address, src, length) ? 1 : 0;
}

bool ws_flash_program(uint32_t address, const uint8_t *src, int length)
{
    if (length <= 0 || src == nullptr)
        return false;
    const size_t room = size_t(length / PROGRAM_PIECE + 1) * kCommandBlockSize;
    std::vector<uint8_t> run;
    try {
        run.reserve(room);
    } catch (const std::bad_alloc &) {
        return false;
    }

    CommandBlock work{};
    work[1] = kGroupWonderSwan;
    work[2] = CMD_FLASH_PROGRAM;
    for (int done = 0; done < length;) {
        const int piece = std::min(PROGRAM_PIECE, length - done);
        put_le32(&work[3], address);
        put_le16(&work[7], uint32_t(piece));
        std::memcpy(&work[PROGRAM_DATA_AT], src + done, size_t(piece));
        if (g_flash_cipher == 1)
            bf_encrypt_ecb(&work[PROGRAM_DATA_AT], CIPHER_BYTES);
        run.insert(run.end(), work.begin(), work.end());
        if (g_flash_cipher == 1)
            bf_decrypt_ecb(&work[PROGRAM_DATA_AT], CIPHER_BYTES);
        address += uint32_t(piece);
        done += piece;
    }
    return send_command(run.data(), uint32_t(run.size())) == int(run.size());
}

void ws_flash_chip_erase()
{
    reset();
    unlock();
    ws_bus_write(FLASH_ADDR_AAA, 0x80);
    unlock();
    ws_bus_write(FLASH_ADDR_AAA, 0x10);
}

int ws_flash_sector_erase(uint32_t address)
{
    bool sent = ws_bus_write(FLASH_ADDR_AAA, 0xF0);
    sent = unlock() && sent;
    sent = ws_bus_write(FLASH_ADDR_AAA, 0x80) && sent;
    sent = unlock() && sent;
    sent = ws_bus_write(address, 0x30) && sent;
    if (!sent)
        return 0;

    const uint32_t probe = address & 0xFFC00;
    std::array<uint8_t, 1024> buf;
    for (int read = 0; read < WS_SECTOR_ERASE_READS; ++read) {
        if (read > 0)
            sleep_ms(WS_SECTOR_ERASE_PAUSE_MS);
        buf.fill(0);
        // Only a whole KiB delivered and erased counts; the zeros are a second guard.
        const bool delivered =
            ws_direct_read(probe, buf.data(), int(buf.size())) == int(buf.size());
        if (delivered && all_erased(buf.data(), buf.size()))
            return 1;
    }
    return 0;
}

namespace
{
// The byte lane of a CFI answer that carries the query letters: 0 (this one wins when both
// do), 1, or -1 for none.
int cfi_lane(const uint8_t *b)
{
    const auto qry = [b](int lane) {
        return b[0x20 + lane] == 'Q' && b[0x22 + lane] == 'R' && b[0x24 + lane] == 'Y';
    };
    return qry(0) ? 0 : qry(1) ? 1 : -1;
}
} // namespace

uint32_t cfi_flash_size(const uint8_t *b)
{
    const int lane = cfi_lane(b);
    const unsigned e = lane < 0 ? 0 : b[0x4E + lane];
    return (e >= 19 && e <= 28) ? (1u << e) : 0;
}

FlashSectorMap cfi_sector_map(const uint8_t *b)
{
    FlashSectorMap map; // no list, or one not to be trusted: 64 KiB steps
    const int lane = cfi_lane(b);
    if (lane < 0)
        return map;
    // Query word q sits at byte 2q of the lane: the region count at word 0x2C, then four
    // words per region: its sectors - 1, then its sector size in 256-byte units (0 = 128
    // bytes), low byte first.
    const auto word = [b, lane](int q) { return uint32_t(b[2 * q + lane]); };
    const uint32_t count = word(0x2C);
    if (count == 0)
        return map;
    constexpr uint32_t max_regions = (512 - 0x2D) / 4; // what the 1 KiB answer holds
    if (count > max_regions)
        return map;
    std::vector<FlashSectorMap::Region> regions;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int q = 0x2D + 4 * int(i);
        const uint32_t sectors = (word(q) | word(q + 1) << 8) + 1;
        const uint32_t units = word(q + 2) | word(q + 3) << 8;
        const uint32_t size = units ? units * 256 : 128;
        if (size < SMALLEST_SECTOR || (size & (size - 1)) != 0)
            return map;
        regions.push_back({sectors, size});
        total += uint64_t(sectors) * size;
    }
    if (total != cfi_flash_size(b))
        return map;
    map.regions = std::move(regions);
    return map;
}

FlashSector flash_sector_at(const FlashSectorMap &map, uint32_t chip_address)
{
    uint64_t start = 0;
    for (const auto &r : map.regions) {
        const uint64_t end = start + uint64_t(r.sectors) * r.size;
        if (chip_address < end) {
            const uint64_t at = start + (chip_address - start) / r.size * r.size;
            return {uint32_t(at), r.size};
        }
        start = end;
    }
    // Past the regions there is no list to go by.
    const uint32_t step = map.regions.empty() ? map.step : SMALLEST_SECTOR;
    return {chip_address / step * step, step};
}
