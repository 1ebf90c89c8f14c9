#pragma once
// Flash cartridges of the WonderSwan entry: identify, erase, program.

#include <cstdint>

using FlashWriter = int (*)(uint32_t address, const uint8_t *src, int length);

extern FlashWriter g_flash_writer;
// Size found by the last identify; decides how an erase at offset 0 is carried out.
extern uint32_t g_flash_size;

int ws_flash_init();
// length 0: identify (flash size, 0 = none); null source: erase; else program.
int ws_flash_op(int offset, const uint8_t *src, int length);
int ws_flash_writer(uint32_t address, const uint8_t *src, int length);
// One write carrying every block of the request; false when it could not be sent.
bool ws_flash_program(uint32_t address, const uint8_t *src, int length);
void ws_flash_chip_erase();
// 1 once the sector at the bus address reads erased, 0 when it never does.
int ws_flash_sector_erase(uint32_t address);
// Flash size in bytes from a 1 KiB CFI answer, 0 when not recognised.
uint32_t cfi_flash_size(const uint8_t *answer);
// Smallest erase-block size in bytes a 1 KiB CFI answer gives, 0 when it gives none.
uint32_t cfi_erase_block_size(const uint8_t *answer);

// Sector-erase polling: reads made and the pause between them.
constexpr int WS_SECTOR_ERASE_READS = 52;
constexpr int WS_SECTOR_ERASE_PAUSE_MS = 100;
