// Stamping a command run: marker and CRC-16 into each 512-byte block, nothing
// else changed, nothing written past the run. No reader drive is set, so
// nothing is sent.
#include "device/drive_channel.h"
#include "tests/support/test_bytes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_drive_root.clear();
    // The length is taken as given, so lengths that are not whole blocks come too.
    std::vector<uint8_t> run(data, data + size);
    const int sent = send_command_blocks(run.data(), uint32_t(run.size()));
    if (sent != 0)
        std::abort();
    if (size % 512 != 0) {
        if (std::memcmp(run.data(), data, size) != 0)
            std::abort(); // a partial block is refused untouched
        return 0;
    }
    for (size_t at = 0; at < size; at += 512) {
        const uint8_t *b = run.data() + at;
        if (b[0] != 0x5A || std::memcmp(b + 1, data + at + 1, 509) != 0)
            std::abort();
        const uint16_t crc = crc16_bitwise(b, 510);
        if (b[510] != (crc >> 8) || b[511] != (crc & 0xFF))
            std::abort();
    }
    return 0;
}
