/*
 * Carries commands to the reader and its answers back through files on the reader's mounted
 * volume, and also does plain reads and writes of user files. set_drive_root names the volume and
 * its device. drive_file_path joins that root with a file name and stays empty until both are set,
 * so every drive call returns 0 before then. send_command_blocks stamps the 512-byte blocks and
 * overwrites "CMD.CMD", while read_answer and read_dump fetch "Z-DRIVER.DMP" and "DUMP.ROM"
 * through read_drive_file.
 */
#include "device/drive_channel.h"

#include "crypto/crc16.h"
#include "platform/unbuffered_file.h"

#include <QFile>
#include <climits>
#include <cstring>

std::string g_drive_root;
OnDevice g_drive_device;

namespace
{

std::string local_path(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The short-read rule: below 1024 bytes, fetch 1024 at the offset into a
// zeroed buffer and copy its head, delivered or not.
int read_drive_file(const char *name, uint32_t offset, void *dst, uint32_t len)
{
    if (!dst)
        return 0;
    std::string path = drive_file_path(name);
    if (len >= kShortReadSize)
        return path.empty() ? 0 : read_file_unbuffered(path, dst, len, offset, g_drive_device);

    uint8_t local[kShortReadSize] = {};
    int got = path.empty() ? 0 : uncached_read(path, local, kShortReadSize, offset, g_drive_device);
    std::memcpy(dst, local, len);
    // A 4-byte request returns 4 whenever the 1024-byte read delivered anything at all, even fewer
    // than 4 bytes.
    return got > 0 ? static_cast<int>(len) : 0;
}

} // namespace

void set_drive_root(const std::string &root, OnDevice device)
{
    // Root and device are kept as a pair: a missing device clears the root, and an empty root
    // clears the device, so drive_file_path needs both.
    g_drive_root = device ? root : std::string();
    g_drive_device = root.empty() ? std::nullopt : device;
}

std::string drive_file_path(const char *name)
{
    if (g_drive_root.empty() || !g_drive_device || !name)
        return {};
    std::string path = g_drive_root;
    // The root is known to be non-empty here, and a root already ending in '/' gets no second
    // separator.
    if (path.back() != '/')
        path += '/';
    return path + name;
}

int send_command_blocks(uint8_t *buf, uint32_t len)
{
    // A partial block would be stamped past the end of the caller's buffer.
    if (len % kCommandBlockSize != 0 || (!buf && len))
        return 0;
    for (uint32_t i = 0; i < len; i += kCommandBlockSize) {
        uint8_t *block = buf + i;
        block[0] = kCommandMarker;
        // The CRC covers bytes 0..509 after the marker is written, so the marker has to go in
        // first.
        uint16_t crc = crc16_xmodem(block, kCommandBlockSize - 2);
        block[510] = static_cast<uint8_t>(crc >> 8);
        block[511] = static_cast<uint8_t>(crc & 0xFF);
    }
    std::string path = drive_file_path(kCmdFileName);
    if (path.empty())
        return 0;
    // A non-empty path means g_drive_device is set, so the dereference relies on the check inside
    // drive_file_path.
    int written = synced_overwrite(path, buf, len, *g_drive_device);
    return written > 0 ? written : 0;
}

int send_command(uint8_t *buf, uint32_t len)
{
    return send_command_blocks(buf, len);
}

int read_answer(uint32_t offset, void *dst, uint32_t len)
{
    return read_drive_file(kAnswerFileName, offset, dst, len);
}

int read_dump(uint32_t offset, void *dst, uint32_t len)
{
    return read_drive_file(kDumpFileName, offset, dst, len);
}

int read_file_unbuffered(const std::string &path, void *buf, uint32_t len, uint32_t offset,
                         OnDevice device)
{
    if (!buf || path.empty())
        return 0;
    int got = uncached_read(path, buf, len, offset, device);
    return got > 0 ? got : 0;
}

int read_local_file(const QString &path, void *buf, uint32_t len, uint32_t offset)
{
    if (!buf || path.isEmpty())
        return 0;
    int got = buffered_read(local_path(path), buf, len, offset);
    return got > 0 ? got : 0;
}

int write_local_file(const QString &path, const void *buf, uint32_t len)
{
    if (path.isEmpty() || (!buf && len) || len > INT_MAX)
        return 0;
    return atomic_write(local_path(path), buf, len) ? static_cast<int>(len) : 0;
}
