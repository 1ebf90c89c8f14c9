/*
 * Builds the SFC/SNES option panel and serves its slot functions from three fixed tables: map type
 * in combo2, ROM size in combo3 and RAM size in combo4. No list depends on another, so setup fills
 * all three at once and the panel has no type_changed slot.
 */
#include "ui/sfc_panel.h"

#include "ui/option_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QVariant>

const LongOptionEntry g_sfc_map_types[7] = {
    {0, 1, "LOROM"},   {1, 2, "HIROM"}, {2, 3, "EXHIROM"}, {3, 4, "Derby Stallion 96"},
    {4, 5, "SPC7110"}, {5, 6, "SDD-1"}, {6, 7, "CX4"},
};

const LongOptionEntry g_sfc_rom_sizes[12] = {
    {0, 131072, "1 Mbit"},   {1, 262144, "2 Mbit"},    {2, 524288, "4 Mbit"},
    {3, 1048576, "8 Mbit"},  {4, 1572864, "12 Mbit"},  {5, 2097152, "16 Mbit"},
    {6, 2621440, "20 Mbit"}, {7, 3145728, "24 Mbit"},  {8, 4194304, "32 Mbit"},
    {9, 5242880, "40 Mbit"}, {10, 6291456, "48 Mbit"}, {11, 12582912, "96 Mbit"},
};

const LongOptionEntry g_sfc_ram_sizes[7] = {
    {0, 2048, "16 Kbit"},   {1, 4096, "32 Kbit"},   {2, 8192, "64 Kbit"},  {3, 16384, "128 Kbit"},
    {4, 32768, "256 Kbit"}, {5, 65536, "512 Kbit"}, {6, 131072, "1 Mbit"},
};

// Slots three and ten stay null: the panel reads a map type instead of a save type, and combo2
// drives no other list.
const PanelFunctions g_sfc_panel_functions = {
    sfc_panel_get_rom_size,
    sfc_panel_get_map_type,
    nullptr,
    sfc_panel_get_ram_size,
    sfc_panel_get_verify,
    sfc_panel_set_rom_size,
    nullptr,
    sfc_panel_set_map_type,
    sfc_panel_set_ram_size,
    nullptr,
};

void sfc_panel_setup()
{
    const PanelWidgets &w = g_sfc_widgets;
    w.check1->setText(QStringLiteral("Verify the data after writing."));
    w.check1->setHidden(false);
    w.check1->setChecked(false);
    w.label1->setText(QStringLiteral("SYS TYPE:"));
    w.label2->setText(QStringLiteral("MMC TYPE:"));
    w.label3->setText(QStringLiteral("ROM SIZE:"));
    w.label4->setText(QStringLiteral("RAM SIZE:"));
    w.combo1->insertItem(0, QIcon(), QStringLiteral("SFC/SNES"), QVariant());
    fill(w.combo2, options(g_sfc_map_types));
    fill(w.combo3, options(g_sfc_rom_sizes));
    fill(w.combo4, options(g_sfc_ram_sizes));
}

int sfc_panel_get_rom_size()
{
    // For example, item 4 of combo3 gives 1572864; an empty or missing list gives kNoOption.
    return current_value(g_sfc_widgets.combo3, options(g_sfc_rom_sizes));
}

int sfc_panel_get_map_type()
{
    return current_value(g_sfc_widgets.combo2, options(g_sfc_map_types));
}

int sfc_panel_get_ram_size()
{
    return current_value(g_sfc_widgets.combo4, options(g_sfc_ram_sizes));
}

int sfc_panel_get_verify()
{
    return ticked(g_sfc_widgets.check1);
}

void sfc_panel_set_rom_size(int bytes)
{
    select_value(g_sfc_widgets.combo3, options(g_sfc_rom_sizes), bytes);
}

void sfc_panel_set_map_type(int type)
{
    // Takes a map value from 1 to 7, not a position; any other value leaves the selection
    // unchanged.
    select_value(g_sfc_widgets.combo2, options(g_sfc_map_types), type);
}

void sfc_panel_set_ram_size(int bytes)
{
    select_value(g_sfc_widgets.combo4, options(g_sfc_ram_sizes), bytes);
}
