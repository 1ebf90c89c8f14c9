#include "cartridge/ws_commands.h"

#include "crypto/blowfish.h"
#include "device/device_state.h"
#include "device/drive_channel.h"

#include <algorithm>
#include <cstring>

uint8_t g_flash_cipher = 1;

namespace
{

enum : uint8_t {
    CMD_START = 0x01,
    CMD_MEM_READ = 0x04,
    CMD_MEM_WRITE = 0x06,
    CMD_BUS_WRITE = 0x07,
    CMD_PORT_WRITE = 0x09,
    CMD_EEP_READ = 0x0F,
    CMD_EEP_WRITE = 0x10,
};

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

CommandBlock new_block(uint8_t code)
{
    CommandBlock b{};
    b[1] = kGroupWonderSwan;
    b[2] = code;
    return b;
}

bool send(CommandBlock &b)
{
    return send_command(b.data(), uint32_t(b.size())) == int(b.size());
}

// Firmware that takes flash data plain announces itself with this name prefix.
constexpr char PLAIN_FLASH_FIRMWARE[] = "WSC_PCB02_FW4";

} // namespace

bool ws_open()
{
    if (!open_device())
        return false;
    // Over HID only the reader commands exist; without a known drive the cartridge
    // commands would go nowhere.
    return !(g_hid_link && g_drive_root.empty());
}

void ws_start()
{
    CommandBlock b = new_block(CMD_START);
    send(b);

    constexpr size_t n = sizeof(PLAIN_FLASH_FIRMWARE) - 1;
    bool plain = true;
    for (size_t i = 0; i < n; ++i) {
        if (g_device_name[i] != char16_t(uint8_t(PLAIN_FLASH_FIRMWARE[i]))) {
            plain = false;
            break;
        }
    }
    if (plain) {
        g_flash_cipher = 0;
    } else {
        g_flash_cipher = 1;
        bf_set_device_key(g_device_key);
    }
}

int ws_direct_read(uint32_t address, uint8_t *dst, int length)
{
    if (length <= 0)
        return 0;
    return read_dump(address, dst, uint32_t(length));
}

bool ws_mem_read(uint32_t address, uint8_t *dst, int length)
{
    bool ok = true;
    for (int done = 0; done < length;) {
        const int piece = std::min(WS_MEM_READ_PIECE, length - done);
        CommandBlock b = new_block(CMD_MEM_READ);
        put32(&b[3], address);
        put16(&b[7], uint32_t(piece));
        if (!send(b) || read_answer(0, dst + done, uint32_t(piece)) < piece)
            ok = false;
        address += uint32_t(piece);
        done += piece;
    }
    return ok;
}

bool ws_mem_write(uint32_t address, const uint8_t *src, int length)
{
    bool ok = true;
    for (int done = 0; done < length;) {
        const int piece = std::min(WS_MEM_WRITE_PIECE, length - done);
        CommandBlock b = new_block(CMD_MEM_WRITE);
        put32(&b[3], address);
        put16(&b[7], uint32_t(piece));
        std::memcpy(&b[9], src + done, size_t(piece));
        if (!send(b))
            ok = false;
        address += uint32_t(piece);
        done += piece;
    }
    return ok;
}

bool ws_bus_write(uint32_t address, uint16_t value)
{
    CommandBlock b = new_block(CMD_BUS_WRITE);
    put32(&b[3], address);
    put16(&b[7], 2);
    put16(&b[9], value);
    return send(b);
}

bool ws_port_write(uint32_t port, uint8_t value)
{
    CommandBlock b = new_block(CMD_PORT_WRITE);
    put32(&b[3], port);
    put16(&b[7], 2);
    b[9] = value;
    return send(b);
}

bool ws_eep_read(uint32_t address, uint8_t *dst, int length)
{
    bool ok = true;
    for (int done = 0; done < length;) {
        const int piece = std::min(WS_EEP_PIECE, length - done);
        CommandBlock b = new_block(CMD_EEP_READ);
        put32(&b[4], address);
        put16(&b[8], uint32_t(piece));
        if (!send(b) || read_answer(0, dst + done, uint32_t(piece)) < piece)
            ok = false;
        address += uint32_t(piece);
        done += piece;
    }
    return ok;
}

bool ws_eep_write(uint32_t address, const uint8_t *src, int length)
{
    bool ok = true;
    for (int done = 0; done < length;) {
        const int piece = std::min(WS_EEP_PIECE, length - done);
        CommandBlock b = new_block(CMD_EEP_WRITE);
        put32(&b[4], address);
        put16(&b[8], uint32_t(piece));
        std::memcpy(&b[16], src + done, size_t(piece));
        if (!send(b))
            ok = false;
        address += uint32_t(piece);
        done += piece;
    }
    return ok;
}
