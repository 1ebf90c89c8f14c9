/*
 * Decodes the cartridge header held in the last KiB of the bus, reports the ROM and save sizes to
 * the log and the option panel, and runs the Info operation. ws_info opens and starts the reader
 * before ws_cart_info reads the header, and g_cart_buf keeps the header bytes afterwards.
 */
#include "cartridge/ws_info.h"

#include "cartridge/ws_commands.h"
#include "platform/little_endian.h"
#include "ui/console.h"
#include "ui/ws_panel.h"

#include <cstring>

uint8_t g_cart_buf[1024];

namespace
{

constexpr uint32_t HEADER_BLOCK = 0xFFC00;
constexpr int ROM_CODE_AT = 1018;
constexpr int SAVE_CODE_AT = 1019;
constexpr int CHECKSUM_AT = 1022;

// Above this a save is SRAM, up to it EEPROM.
constexpr int EEPROM_MAX_BYTES = 0x800;

} // namespace

int ws_header_rom_bytes(uint8_t code)
{
    static const int sizes[] = {0x20000,  0x40000,  0x80000,  0x100000, 0x200000,
                                0x300000, 0x400000, 0x600000, 0x800000, 0x1000000};
    // The code indexes the table directly: code 3 gives 0x100000, and any code from 10 upward
    // gives 0.
    return code < sizeof(sizes) / sizeof(sizes[0]) ? sizes[code] : 0;
}

int ws_header_save_bytes(uint8_t code)
{
    switch (code) {
    case 0x01:
        return 0x2000;
    case 0x02:
        return 0x8000;
    case 0x03:
        return 0x20000;
    case 0x04:
        return 0x40000;
    case 0x05:
        return 0x80000;
    case 0x10:
        return 0x80;
    case 0x20:
        return 0x800;
    case 0x50:
        return 0x400;
    default:
        return 0;
    }
}

int ws_cart_info()
{
    // An unreadable memory file must not leave an older header to be decoded.
    std::memset(g_cart_buf, 0xFF, sizeof(g_cart_buf));
    ws_direct_read(HEADER_BLOCK, g_cart_buf, sizeof(g_cart_buf));

    // The checksum is the little-endian word at bytes 1022 and 1023; a few known values override
    // the save code or set two ports before decoding goes on.
    const uint16_t checksum = get_le16(g_cart_buf + CHECKSUM_AT);
    uint8_t save_code = g_cart_buf[SAVE_CODE_AT];
    switch (checksum) {
    case 0x8EED:
    case 0xE600:
    case 0xEE90:
        save_code = 0x02; // carts whose header misstates their 32 KiB SRAM
        break;
    case 0xEAFD:
        ws_port_write(0xC000C, 3);
        ws_port_write(0xC000D, 0);
        break;
    default:
        break;
    }

    // After an unreadable file the prefilled 0xFF size code lies past the table, so this returns 0
    // and nothing is logged.
    const int rom_bytes = ws_header_rom_bytes(g_cart_buf[ROM_CODE_AT]);
    if (rom_bytes == 0)
        return 0;
    ws_panel_set_rom_size(rom_bytes);
    const int save_bytes = ws_header_save_bytes(save_code);

    log_ok("--WS/WSC Cartridge information--");
    log_msg(QString::asprintf("SYS type: %s", "WonderSwan Color"));
    log_msg(QString::asprintf("ROM size: %d", rom_bytes));
    if (save_bytes != 0) {
        // Code 0x20 gives 0x800 bytes and still counts as EEPROM; code 0x01 gives 0x2000 and
        // counts as SRAM.
        if (save_bytes > EEPROM_MAX_BYTES) {
            ws_panel_set_save_type(1);
            log_msg("RAM type: SRAM");
        } else {
            ws_panel_set_save_type(2);
            log_msg("RAM type: EEP");
        }
        ws_panel_set_save_size(save_bytes);
        log_msg(QString::asprintf("RAM size: %d", save_bytes));
    }
    return 1;
}

void ws_info()
{
    if (!ws_open()) {
        log_msg("");
        return;
    }
    ws_start();
    if (!ws_cart_info())
        log_err("Black cartridge or no cartridge.");
}
