#pragma once

// Values the cartridge driver handed to the option panel.
struct PanelRecord {
    int rom_size = -1;
    int save_type = -1;
    int save_size = -1;
};
extern PanelRecord g_panel_record;
