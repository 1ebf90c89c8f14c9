#pragma once

#include "ui/settings.h"

#include <memory>

// NES option panel: mapper script, RAM, PRG and CHR sizes and two check boxes.
// It only shows options; nothing reads them yet.
struct MapperEntry {
    int index;
    int number;
    char name[16];
};

extern std::unique_ptr<MapperEntry[]> g_mapper_table;
extern int g_mapper_count;

extern const OptionEntry g_nes_ram_sizes[4];
extern const OptionEntry g_nes_prg_sizes[8];
extern const OptionEntry g_nes_chr_sizes[9];

void nes_panel_setup();
