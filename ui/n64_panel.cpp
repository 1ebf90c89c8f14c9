/*
 * Builds the N64 option panel on the shared Settings widgets and serves its slot functions. Setup
 * fills the type and ROM lists. The save type chosen in combo2 then decides which size table fills
 * combo4, through n64_panel_save_type_changed, which Settings reaches via set_cb3. Getters and
 * setters map between list positions and table values, so combo4 must be read and set with the
 * table of the current save type.
 */
#include "ui/n64_panel.h"

#include "ui/option_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QVariant>

const OptionEntry g_n64_save_types[3] = {{0, 1, "SRAM"}, {1, 2, "EEP"}, {2, 3, "FLASH RAM"}};

const OptionEntry g_n64_rom_sizes[9] = {
    {0, 262144, "2 Mbit"},     {1, 4194304, "32 Mbit"},   {2, 8388608, "64 Mbit"},
    {3, 12582912, "96 Mbit"},  {4, 16777216, "128 Mbit"}, {5, 20971520, "160 Mbit"},
    {6, 33554432, "256 Mbit"}, {7, 41943040, "320 Mbit"}, {8, 67108864, "512 Mbit"},
};

// The SRAM table numbers its entries from 2; nothing reads these numbers.
const OptionEntry g_n64_sram_sizes[5] = {
    {2, 32768, "256 Kbit"}, {3, 65536, "512 Kbit"}, {4, 131072, "1 Mbit"},
    {5, 262144, "2 Mbit"},  {6, 524288, "4 Mbit"},
};

const OptionEntry g_n64_eeprom_sizes[2] = {{0, 512, "4 Kbit"}, {1, 2048, "16 Kbit"}};

const OptionEntry g_n64_flashram_sizes[1] = {{0, 131072, "1 Mbit"}};

const PanelFunctions g_n64_panel_functions = {
    n64_panel_get_rom_size,
    nullptr,
    n64_panel_get_save_type,
    n64_panel_get_save_size,
    n64_panel_get_verify,
    n64_panel_set_rom_size,
    nullptr,
    n64_panel_set_save_type,
    n64_panel_set_save_size,
    n64_panel_save_type_changed,
};

namespace
{

// Maps a save-type value to its size table: 1 gives the SRAM sizes and 3 the FLASH RAM size. Any
// other value, such as kNoOption, gives an empty table, so a list filled from it stays empty and a
// read of it yields kNoOption.
OptionTable<OptionEntry> sizes_for_type(int type)
{
    switch (type) {
    case 1:
        return options(g_n64_sram_sizes);
    case 2:
        return options(g_n64_eeprom_sizes);
    case 3:
        return options(g_n64_flashram_sizes);
    default:
        return {};
    }
}

} // namespace

void n64_panel_setup()
{
    const PanelWidgets &w = g_n64_widgets;
    w.check1->setText(QStringLiteral("Verify the data after writing."));
    w.check1->setHidden(false);
    w.check1->setChecked(false);
    w.label1->setText(QStringLiteral("SYS TYPE:"));
    w.label2->setText(QStringLiteral("RAM TYPE:"));
    w.label3->setText(QStringLiteral("ROM SIZE:"));
    w.label4->setText(QStringLiteral("RAM SIZE:"));
    w.combo1->insertItem(0, QIcon(), QStringLiteral("N64"), QVariant());
    fill(w.combo2, options(g_n64_save_types));
    fill(w.combo3, options(g_n64_rom_sizes));
    // setCurrentIndex raises no signal when the position is already current, so the loop fills
    // combo4 directly. It finds the entry holding 1 (SRAM), at index 0, which yields the SRAM
    // sizes.
    select_value(w.combo2, options(g_n64_save_types), 1);
    for (const OptionEntry &e : g_n64_save_types)
        if (e.value == 1)
            n64_panel_save_type_changed(e.index);
}

void n64_panel_save_type_changed(int index)
{
    QComboBox *sizes = g_n64_widgets.combo4;
    // combo4 is null before the panel is first attached and after the box's destructor has reset
    // the copy.
    if (!sizes)
        return;
    sizes->clear();
    fill(sizes, sizes_for_type(options(g_n64_save_types).value_at(index)));
}

int n64_panel_get_rom_size()
{
    return current_value(g_n64_widgets.combo3, options(g_n64_rom_sizes));
}

int n64_panel_get_save_type()
{
    return current_value(g_n64_widgets.combo2, options(g_n64_save_types));
}

int n64_panel_get_save_size()
{
    // For example, save type EEP (2) with combo4 at item 1 gives 2048.
    return current_value(g_n64_widgets.combo4, sizes_for_type(n64_panel_get_save_type()));
}

int n64_panel_get_verify()
{
    return ticked(g_n64_widgets.check1);
}

void n64_panel_set_rom_size(int bytes)
{
    select_value(g_n64_widgets.combo3, options(g_n64_rom_sizes), bytes);
}

void n64_panel_set_save_type(int type)
{
    select_value(g_n64_widgets.combo2, options(g_n64_save_types), type);
}

void n64_panel_set_save_size(int bytes)
{
    select_value(g_n64_widgets.combo4, sizes_for_type(n64_panel_get_save_type()), bytes);
}
