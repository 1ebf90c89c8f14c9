#pragma once
// The WonderSwan option panel: save type, ROM size, save size, verify.

#include "ui/settings.h"

extern const OptionEntry g_ws_save_types[2];
extern const OptionEntry g_ws_rom_sizes[10];
extern const OptionEntry g_ws_sram_sizes[5];
extern const OptionEntry g_ws_eeprom_sizes[3];

// The slot functions; the panel's PanelFunctions hold them.
extern const PanelFunctions g_ws_panel_functions;

void ws_panel_setup();
void ws_panel_save_type_changed(int index);

// Safe on any thread: they read copies the GUI thread keeps current, never a widget.
int ws_panel_get_rom_size();
int ws_panel_get_save_type();

// GUI thread only.
int ws_panel_get_save_size();
int ws_panel_get_verify();
void ws_panel_set_rom_size(int bytes);
void ws_panel_set_save_type(int type);
void ws_panel_set_save_size(int bytes);
