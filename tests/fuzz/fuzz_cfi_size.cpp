// The flash size and the erase-block size from the 1 KiB answer to the CFI query.
#include "cartridge/ws_flash.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t answer[1024] = {};
    std::memcpy(answer, data, size < sizeof answer ? size : sizeof answer);
    const bool even = answer[0x20] == 'Q' && answer[0x22] == 'R' && answer[0x24] == 'Y';
    const bool odd = answer[0x21] == 'Q' && answer[0x23] == 'R' && answer[0x25] == 'Y';
    // From 128 bytes to 0xFFFF units of 256, and only behind the query letters.
    const uint32_t sector = cfi_erase_block_size(answer);
    if (sector != 0 && (sector < 128 || sector > 0xFFFF * 256u || (!even && !odd)))
        std::abort();
    const uint32_t bytes = cfi_flash_size(answer);
    if (bytes == 0)
        return 0;
    // A power of two from 512 KiB to 256 MiB, and only behind the query letters.
    if ((bytes & (bytes - 1)) != 0 || bytes < 0x80000 || bytes > 0x10000000)
        std::abort();
    if (!even && !odd)
        std::abort();
    if (bytes != (1u << (even ? answer[0x4E] : answer[0x4F])))
        std::abort();
    return 0;
}
