#pragma once

#include "ui/settings.h"

// N64 option panel: save type, ROM size, save size and the verify box.
extern const OptionEntry g_n64_save_types[3];
extern const OptionEntry g_n64_rom_sizes[9];
extern const OptionEntry g_n64_sram_sizes[5];
extern const OptionEntry g_n64_eeprom_sizes[2];
extern const OptionEntry g_n64_flashram_sizes[1];

// The slot functions that Settings::set_dumper installs for this panel.
extern const PanelFunctions g_n64_panel_functions;

void n64_panel_setup();
void n64_panel_save_type_changed(int index);
int n64_panel_get_rom_size();
int n64_panel_get_save_type();
int n64_panel_get_save_size();
int n64_panel_get_verify();
void n64_panel_set_rom_size(int bytes);
void n64_panel_set_save_type(int type);
void n64_panel_set_save_size(int bytes);
