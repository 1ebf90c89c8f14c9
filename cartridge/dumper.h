#pragma once
// The table of cartridge systems and the operation contract every driver follows.

#include <cstdint>

// Operation shapes. Offsets and lengths count bytes; results are byte counts or flags.
using InfoFunc = void (*)();
using InitFunc = int (*)();                                            // chunk size, 0 = failed
using ReadFunc = int (*)(int offset, uint8_t *dst, int length);        // nonzero = read
using WriteFunc = int (*)(int offset, const uint8_t *src, int length); // nonzero = done
using UpdateOpFunc = int (*)(int offset, int unused, int kind);
// After a chip erase's wait: nonzero once the image's block at the offset reads erased
// (erasing again what does not), 0 when it cannot be proven.
using ProveFunc = int (*)(int offset);

struct DumperEntry {
    int32_t system_id; // option panel kind: 10 WS, 14 NES, 15 SFC/SNES, 16 N64
    char icon[20];
    char name[10];
    char tooltip[10];
    InfoFunc info;
    InitFunc dump_init;
    ReadFunc dump_read;
    const char *rom_filter;
    InitFunc save_init;
    ReadFunc save_read;
    WriteFunc save_write;
    const char *save_filter;
    InitFunc flash_init;
    WriteFunc flash_op; // length 0: identify; null source: erase; else program
    InitFunc update_init;
    UpdateOpFunc update_op;
    ProveFunc flash_prove; // called per FLASH_ERASE_BLOCK offset below the image size
};

// How a flash run erases, shared by the run and the drivers: a flash over 16 MiB that the
// image fills at most half is erased block by block (op at each FLASH_ERASE_BLOCK offset,
// 0 included, each call returning once its block is erased); any other as a whole chip.
constexpr int FLASH_ERASE_BLOCK = 0x20000;
bool flash_erase_by_blocks(uint32_t flash_size, uint32_t image_size);

// The cartridge bus reaches 16 MiB: of a larger flash a run writes only that much, and the
// rest of a longer file is cut, as it is past a smaller flash's size.
constexpr uint32_t FLASH_BUS_BYTES = 0x1000000;
uint32_t flash_writable_bytes(uint32_t flash_size);

constexpr int g_dumper_count = 1;
extern DumperEntry g_dumpers[g_dumper_count];

// File-dialog filters of every system, ready for entries to come.
extern const char *g_ws_rom_filter;
extern const char *g_ws_save_filter;
extern const char *g_n64_rom_filter;
extern const char *g_n64_save_filter;
extern const char *g_nes_rom_filter;
extern const char *g_nes_save_filter;
extern const char *g_sfc_rom_filter;
extern const char *g_sfc_save_filter;

// Copies the WonderSwan filter pointers into its entry; runs during static initialisation.
void init_dumper_filters();
