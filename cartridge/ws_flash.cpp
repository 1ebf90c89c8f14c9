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

constexpr int BANK_BYTES = 0x10000;
constexpr uint32_t BUS_ROM_BYTES = 256u * BANK_BYTES; // what the 256 ROM banks reach
constexpr uint32_t DEFAULT_SECTOR = 0x10000; // when the CFI answer gives no erase-block size

// Erase-block size found by the last identify, 0 = not given.
uint32_t g_erase_sector = 0;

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
    g_erase_sector = answered ? cfi_erase_block_size(g_cart_buf) : 0;
    return g_flash_size;
}

// Erases every sector holding part of the 128 KiB block at a ROM offset, each through the
// ROM bank window: the caller programs the block without waiting. Sectors are aligned on
// the bus's bank numbers; nothing lies past the last bank.
int erase_block(int offset)
{
    const int bank = ws_rom_bank(offset);
    if (bank < 0)
        return 0;
    // The smallest size the chip gives: where the block lies among its regions is unknown.
    const uint32_t sector = g_erase_sector ? g_erase_sector : DEFAULT_SECTOR;
    const uint32_t first = uint32_t(bank) * BANK_BYTES + uint32_t(offset % BANK_BYTES);
    const uint32_t end = std::min(first + uint32_t(FLASH_ERASE_BLOCK), BUS_ROM_BYTES);
    for (uint32_t at = first; at < end; at = (at / sector + 1) * sector) {
        if (!ws_port_write(WS_PORT_ROM_BANK, uint8_t(at / BANK_BYTES)) ||
            !ws_flash_sector_erase(WS_ROM_WINDOW + at % BANK_BYTES))
            return 0;
    }
    return 1;
}

bool erased(const std::array<uint8_t, 1024> &buf)
{
    return std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

int ws_flash_init()
{
    if (!ws_open())
        return 0;
    ws_start();
    g_flash_writer = ws_flash_writer;
    g_flash_size = 0;
    g_erase_sector = 0;
    return BANK_BYTES;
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

    const int bank = ws_rom_request_bank(offset, length);
    if (bank < 0 || !g_flash_writer || !ws_port_write(WS_PORT_ROM_BANK, uint8_t(bank)))
        return 0;
    return g_flash_writer(WS_ROM_WINDOW + uint32_t(offset % BANK_BYTES), src, length);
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
        // A failed read leaves zeros, which never pass for erased.
        ws_direct_read(probe, buf.data(), int(buf.size()));
        if (erased(buf))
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

uint32_t cfi_erase_block_size(const uint8_t *b)
{
    const int lane = cfi_lane(b);
    if (lane < 0)
        return 0;
    // Query word q sits at byte 2q of the lane: the region count at word 0x2C, then four
    // words per region, the last two its block size in 256-byte units (0 = 128 bytes).
    const auto word = [b, lane](int q) { return uint32_t(b[2 * q + lane]); };
    constexpr int max_regions = (512 - 0x2D) / 4; // what the 1 KiB answer holds
    const int regions = std::min(int(word(0x2C)), max_regions);
    uint32_t smallest = 0;
    for (int i = 0; i < regions; ++i) {
        const uint32_t units = word(0x2F + 4 * i) | word(0x30 + 4 * i) << 8;
        const uint32_t size = units ? units * 256 : 128;
        if (smallest == 0 || size < smallest)
            smallest = size;
    }
    return smallest;
}
