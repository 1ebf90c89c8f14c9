/*
 * Builds the WS/WSC option panel. As on the N64 panel, the save type in combo2 picks the size
 * table for combo4. Here, though, the ROM size and save type are also mirrored into atomics, which
 * signal links on the lists keep current, and the two getters read those copies instead of the
 * widgets. Setup runs track_selections first, so the links exist before the lists are filled.
 */
#include "ui/ws_panel.h"

#include "ui/option_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QVariant>
#include <atomic>

const OptionEntry g_ws_save_types[2] = {
    {0, 1, "SRAM"},
    {1, 2, "EEP"},
};

const OptionEntry g_ws_rom_sizes[10] = {
    {0, 131072, "1 Mbit"},     {1, 262144, "2 Mbit"},   {2, 524288, "4 Mbit"},
    {3, 1048576, "8 Mbit"},    {4, 2097152, "16 Mbit"}, {5, 3145728, "24 Mbit"},
    {6, 4194304, "32 Mbit"},   {7, 6291456, "48 Mbit"}, {8, 8388608, "64 Mbit"},
    {9, 16777216, "128 Mbit"},
};

const OptionEntry g_ws_sram_sizes[5] = {
    {0, 8192, "64 Kbit"},     {1, 32768, "256 Kbit"},   {2, 131072, "1024 Kbit"},
    {3, 262144, "2048 Kbit"}, {4, 524288, "4096 Kbit"},
};

const OptionEntry g_ws_eeprom_sizes[3] = {
    {0, 128, "1 Kbit"},
    {1, 1024, "8 Kbit"},
    {2, 2048, "16 Kbit"},
};

const PanelFunctions g_ws_panel_functions = {
    ws_panel_get_rom_size,
    nullptr,
    ws_panel_get_save_type,
    ws_panel_get_save_size,
    ws_panel_get_verify,
    ws_panel_set_rom_size,
    nullptr,
    ws_panel_set_save_type,
    ws_panel_set_save_size,
    ws_panel_save_type_changed,
};

namespace
{

constexpr int SAVE_SRAM = 1;
constexpr int SAVE_EEPROM = 2;

// SAVE_SRAM gives the SRAM sizes and SAVE_EEPROM the EEPROM sizes; anything else, including
// kNoOption, gives an empty table.
OptionTable<OptionEntry> sizes_for_type(int type)
{
    switch (type) {
    case SAVE_SRAM:
        return options(g_ws_sram_sizes);
    case SAVE_EEPROM:
        return options(g_ws_eeprom_sizes);
    default:
        return {};
    }
}

// Copies of the two selections that worker threads read; the GUI thread refreshes them on
// every change of the current item.
std::atomic<int> g_rom_size_now{g_ws_rom_sizes[0].value};
std::atomic<int> g_save_type_now{g_ws_save_types[0].value};
// Kept so that the next setup can drop the old links; without this, each setup would add another
// pair.
QMetaObject::Connection g_rom_size_link;
QMetaObject::Connection g_save_type_link;

void track_selections()
{
    QObject::disconnect(g_rom_size_link);
    QObject::disconnect(g_save_type_link);
    QComboBox *rom = g_ws_widgets.combo3;
    QComboBox *type = g_ws_widgets.combo2;
    // Each list is its own link's context object, so a link also ends when its list is destroyed.
    g_rom_size_link = QObject::connect(
        rom, QOverload<int>::of(&QComboBox::currentIndexChanged), rom,
        [](int index) { g_rom_size_now = options(g_ws_rom_sizes).value_at(index); });
    g_save_type_link = QObject::connect(
        type, QOverload<int>::of(&QComboBox::currentIndexChanged), type,
        [](int index) { g_save_type_now = options(g_ws_save_types).value_at(index); });
    // Seeds the copies from the lists as they stand; an empty list gives kNoOption until an item
    // becomes current.
    g_rom_size_now = current_value(rom, options(g_ws_rom_sizes));
    g_save_type_now = current_value(type, options(g_ws_save_types));
}

} // namespace

void ws_panel_setup()
{
    const PanelWidgets &w = g_ws_widgets;
    track_selections();

    w.check1->setText(QStringLiteral("Verify the data after writing."));
    w.check1->setHidden(false);
    w.check1->setChecked(false);
    w.label1->setText(QStringLiteral("SYS TYPE:"));
    w.label2->setText(QStringLiteral("RAM TYPE:"));
    w.label3->setText(QStringLiteral("ROM SIZE:"));
    w.label4->setText(QStringLiteral("RAM SIZE:"));
    w.combo1->insertItem(0, QIcon(), QStringLiteral("WS/WSC"), QVariant());
    fill(w.combo2, options(g_ws_save_types));
    fill(w.combo3, options(g_ws_rom_sizes));

    // Selecting the entry that is already current raises no signal, so the loop fills combo4
    // itself through the entry holding SAVE_SRAM, at position 0.
    select_value(w.combo2, options(g_ws_save_types), SAVE_SRAM);
    for (const OptionEntry &e : g_ws_save_types)
        if (e.value == SAVE_SRAM)
            ws_panel_save_type_changed(e.index);
}

void ws_panel_save_type_changed(int index)
{
    QComboBox *sizes = g_ws_widgets.combo4;
    // combo4 is null before the panel is first attached and after the box's destructor has reset
    // the copy.
    if (!sizes)
        return;
    sizes->clear();
    fill(sizes, sizes_for_type(options(g_ws_save_types).value_at(index)));
}

int ws_panel_get_rom_size()
{
    return g_rom_size_now.load();
}

int ws_panel_get_save_type()
{
    return g_save_type_now.load();
}

int ws_panel_get_save_size()
{
    // The size table follows the mirrored save type, while the position comes from combo4 itself.
    // For example, EEP with item 2 gives 2048.
    return current_value(g_ws_widgets.combo4, sizes_for_type(ws_panel_get_save_type()));
}

int ws_panel_get_verify()
{
    return ticked(g_ws_widgets.check1);
}

void ws_panel_set_rom_size(int bytes)
{
    select_value(g_ws_widgets.combo3, options(g_ws_rom_sizes), bytes);
}

void ws_panel_set_save_type(int type)
{
    select_value(g_ws_widgets.combo2, options(g_ws_save_types), type);
}

void ws_panel_set_save_size(int bytes)
{
    select_value(g_ws_widgets.combo4, sizes_for_type(ws_panel_get_save_type()), bytes);
}
