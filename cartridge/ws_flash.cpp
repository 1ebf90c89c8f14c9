#include "cartridge/ws_flash.h"

#include "cartridge/ws_access.h"
#include "cartridge/ws_commands.h"
#include "cartridge/ws_info.h"
#include "crypto/blowfish.h"
#include "device/drive_channel.h"
#include "platform/delay.h"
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

constexpr uint32_t BLOCK_PATH_MIN_FLASH = 0x1000000; // larger flashes are erased by blocks
constexpr int BANK_BYTES = 0x10000;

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
    return g_flash_size;
}

// Erases the block at a ROM offset through the ROM bank window.
int erase_block(int offset)
{
    const int bank = ws_rom_bank(offset);
    if (bank < 0 || !ws_port_write(WS_PORT_ROM_BANK, uint8_t(bank)))
        return 0;
    return ws_flash_sector_erase(WS_ROM_WINDOW + uint32_t(offset % BANK_BYTES));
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
        const bool by_blocks =
            g_flash_size > BLOCK_PATH_MIN_FLASH && 2 * uint64_t(uint32_t(length)) <= g_flash_size;
        if (offset == 0 && !by_blocks) {
            ws_flash_chip_erase();
            return 1;
        }
        return erase_block(offset);
    }

    const int bank = ws_rom_bank(offset);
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
        work[3] = uint8_t(address);
        work[4] = uint8_t(address >> 8);
        work[5] = uint8_t(address >> 16);
        work[6] = uint8_t(address >> 24);
        work[7] = uint8_t(piece);
        work[8] = uint8_t(piece >> 8);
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

uint32_t cfi_flash_size(const uint8_t *b)
{
    unsigned e = 0;
    if (b[0x21] == 'Q' && b[0x23] == 'R' && b[0x25] == 'Y')
        e = b[0x4F];
    if (b[0x20] == 'Q' && b[0x22] == 'R' && b[0x24] == 'Y')
        e = b[0x4E];
    return (e >= 19 && e <= 28) ? (1u << e) : 0;
}
