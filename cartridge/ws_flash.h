#pragma once
// Flash cartridges of the WonderSwan entry: identify, erase, program.

#include <cstdint>
#include <vector>

using FlashWriter = int (*)(uint32_t address, const uint8_t *src, int length);

extern FlashWriter g_flash_writer;
// Size found by the last identify; decides how an erase at offset 0 is carried out,
// and where on the chip a block erase lands (the bus address modulo this size).
extern uint32_t g_flash_size;

int ws_flash_init();
// length 0: identify (flash size, 0 = none); null source: erase; else program.
int ws_flash_op(int offset, const uint8_t *src, int length);
// After a chip erase: 1 once the block at the ROM offset, placed by that erase, reads
// erased, its pieces that did not erased again by sector; 0 when it cannot be.
int ws_flash_prove(int offset);
int ws_flash_writer(uint32_t address, const uint8_t *src, int length);
// One write carrying every block of the request; false when it could not be sent.
bool ws_flash_program(uint32_t address, const uint8_t *src, int length);
void ws_flash_chip_erase();
// 1 once the sector at the bus address reads erased, 0 when it never does.
int ws_flash_sector_erase(uint32_t address);
// Flash size in bytes from a 1 KiB CFI answer, 0 when not recognised.
uint32_t cfi_flash_size(const uint8_t *answer);

// The erase sectors of a flash chip, from chip address 0: the regions of its CFI answer
// when they can be trusted, else sectors of a fixed step.
struct FlashSectorMap {
    struct Region {
        uint32_t sectors;
        uint32_t size; // bytes
    };
    std::vector<Region> regions; // empty: step throughout
    uint32_t step = 0x10000;     // where no region is listed
};
// The map a 1 KiB CFI answer gives. Its regions are trusted when they add up to the flash
// size of the same answer in sectors of a power of two from 4 KiB; a list that does not,
// or none, gives 64 KiB steps. The map only sets the pace of a block erase: each erased
// block is read back, and what is left unerased is erased again by 4 KiB.
FlashSectorMap cfi_sector_map(const uint8_t *answer);
// The sector holding a chip address: its first address and size.
struct FlashSector {
    uint32_t start;
    uint32_t size;
};
FlashSector flash_sector_at(const FlashSectorMap &map, uint32_t chip_address);

// Sector-erase polling: reads made and the pause between them.
constexpr int WS_SECTOR_ERASE_READS = 52;
constexpr int WS_SECTOR_ERASE_PAUSE_MS = 100;
