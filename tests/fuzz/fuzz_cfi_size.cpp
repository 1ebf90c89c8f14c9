// The flash size and the erase-sector map from the 1 KiB answer to the CFI query.
#include "cartridge/ws_flash.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t answer[1024] = {};
    std::memcpy(answer, data, size < sizeof answer ? size : sizeof answer);
    const bool even = answer[0x20] == 'Q' && answer[0x22] == 'R' && answer[0x24] == 'Y';
    const bool odd = answer[0x21] == 'Q' && answer[0x23] == 'R' && answer[0x25] == 'Y';
    const uint32_t bytes = cfi_flash_size(answer);

    // A trusted list lies behind the query letters and makes up the chip in sectors of a
    // power of two from 4 KiB; without one the step is 64 KiB.
    const FlashSectorMap map = cfi_sector_map(answer);
    if (!map.regions.empty()) {
        uint64_t total = 0;
        for (const auto &r : map.regions) {
            if (r.size < 0x1000 || (r.size & (r.size - 1)) != 0 || r.sectors == 0 ||
                r.sectors > 0x10000)
                std::abort();
            total += uint64_t(r.sectors) * r.size;
        }
        if ((!even && !odd) || total != bytes)
            std::abort();
    } else if (map.step != 0x10000) {
        std::abort();
    }
    // Every chip address lies in the sector found for it.
    const uint32_t top = bytes ? bytes - 1 : 0xFFFFFF;
    for (uint32_t a : {0u, top / 3, top / 2 + 1, top}) {
        const FlashSector s = flash_sector_at(map, a);
        if (s.size == 0 || a < s.start || a - s.start >= s.size)
            std::abort();
    }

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
