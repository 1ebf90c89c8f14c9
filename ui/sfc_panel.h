#pragma once

#include "ui/settings.h"

// SFC/SNES option panel: memory map type, ROM size, RAM size and the verify box.
extern const LongOptionEntry g_sfc_map_types[7];
extern const LongOptionEntry g_sfc_rom_sizes[12];
extern const LongOptionEntry g_sfc_ram_sizes[7];

// The slot functions that Settings::set_dumper installs for this panel.
extern const PanelFunctions g_sfc_panel_functions;

void sfc_panel_setup();
int sfc_panel_get_rom_size();
int sfc_panel_get_map_type();
int sfc_panel_get_ram_size();
int sfc_panel_get_verify();
void sfc_panel_set_rom_size(int bytes);
void sfc_panel_set_map_type(int type);
void sfc_panel_set_ram_size(int bytes);
