// What the cartridge driver asks of the window, without a window: the log
// writers keep nothing and the panel keeps the last values it was given.
#include "tests/fuzz/fuzz_ui_stubs.h"

#include "ui/console.h"
#include "ui/ws_panel.h"

PanelRecord g_panel_record;

void log_err(const QString &) {}
void log_msg(const QString &) {}
void log_ok(const QString &) {}

int ws_panel_get_rom_size()
{
    return g_panel_record.rom_size > 0 ? g_panel_record.rom_size : 0x20000;
}
int ws_panel_get_save_type()
{
    return g_panel_record.save_type;
}
void ws_panel_set_rom_size(int bytes)
{
    g_panel_record.rom_size = bytes;
}
void ws_panel_set_save_type(int type)
{
    g_panel_record.save_type = type;
}
void ws_panel_set_save_size(int bytes)
{
    g_panel_record.save_size = bytes;
}
