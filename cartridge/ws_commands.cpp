#include "cartridge/ws_commands.h"

#include "crypto/blowfish.h"
#include "device/device_state.h"
#include "device/drive_channel.h"
#include "platform/little_endian.h"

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

// Where a split command carries its fields: the EEPROM commands hold theirs
// one byte later than the memory commands, and their data from byte 16.
struct PieceLayout {
    uint8_t code;
    int largest;
    size_t address_at;
    size_t length_at;
    size_t data_at; // writes only
};

constexpr PieceLayout MEM_READ{CMD_MEM_READ, WS_MEM_READ_PIECE, 3, 7, 0};
constexpr PieceLayout MEM_WRITE{CMD_MEM_WRITE, WS_MEM_WRITE_PIECE, 3, 7, 9};
constexpr PieceLayout EEP_READ{CMD_EEP_READ, WS_EEP_PIECE, 4, 8, 0};
constexpr PieceLayout EEP_WRITE{CMD_EEP_WRITE, WS_EEP_PIECE, 4, 8, 16};

// One block per piece of at most the command's largest: a write (src) carries
// the piece's bytes, a read (dst) takes its answer before the next block goes.
bool send_pieces(const PieceLayout &layout, uint32_t address, const uint8_t *src, uint8_t *dst,
                 int length)
{
    bool ok = true;
    for (int done = 0; done < length;) {
        const int piece = std::min(layout.largest, length - done);
        CommandBlock b = new_block(layout.code);
        put_le32(&b[layout.address_at], address);
        put_le16(&b[layout.length_at], uint32_t(piece));
        if (src)
            std::memcpy(&b[layout.data_at], src + done, size_t(piece));
        if (!send(b) || (dst && read_answer(0, dst + done, uint32_t(piece)) < piece))
            ok = false;
        address += uint32_t(piece);
        done += piece;
    }
    return ok;
}

// Firmware that takes flash data plain announces itself with this name prefix.
constexpr char PLAIN_FLASH_FIRMWARE[] = "WSC_PCB02_FW4";

} // namespace

bool ws_open()
{
    if (!open_device())
        return false;
    if (!g_hid_link)
        return true;
    // Over HID the cartridge commands still go to the reader's drive: a root
    // accepted earlier may since have become another volume.
    OnDevice device;
    if (drive_holds_reader(g_drive_root, &device)) {
        set_drive_root(g_drive_root, device); // the folder may hold another mount by now
        return true;
    }
    const std::optional<RemovableVolume> drive = find_reader_volume(&device);
    if (drive)
        set_drive_root(drive->mount_point, device);
    return drive.has_value();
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
    return send_pieces(MEM_READ, address, nullptr, dst, length);
}

bool ws_mem_write(uint32_t address, const uint8_t *src, int length)
{
    return send_pieces(MEM_WRITE, address, src, nullptr, length);
}

bool ws_bus_write(uint32_t address, uint16_t value)
{
    CommandBlock b = new_block(CMD_BUS_WRITE);
    put_le32(&b[3], address);
    put_le16(&b[7], 2);
    put_le16(&b[9], value);
    return send(b);
}

bool ws_port_write(uint32_t port, uint8_t value)
{
    CommandBlock b = new_block(CMD_PORT_WRITE);
    put_le32(&b[3], port);
    put_le16(&b[7], 2);
    b[9] = value;
    return send(b);
}

bool ws_eep_read(uint32_t address, uint8_t *dst, int length)
{
    return send_pieces(EEP_READ, address, nullptr, dst, length);
}

bool ws_eep_write(uint32_t address, const uint8_t *src, int length)
{
    return send_pieces(EEP_WRITE, address, src, nullptr, length);
}
