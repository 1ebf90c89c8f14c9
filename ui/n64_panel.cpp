#include "ui/n64_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QVariant>

#include <cstddef>
#include <iterator>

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

struct SizeTable {
    const OptionEntry *entries;
    int count;
};

template <size_t N> SizeTable table(const OptionEntry (&entries)[N])
{
    return {entries, int(N)};
}

SizeTable sizes_for_type(int type)
{
    switch (type) {
    case 1:
        return table(g_n64_sram_sizes);
    case 2:
        return table(g_n64_eeprom_sizes);
    case 3:
        return table(g_n64_flashram_sizes);
    default:
        return {nullptr, 0};
    }
}

void fill(QComboBox *combo, SizeTable t)
{
    for (int i = 0; i < t.count; ++i)
        combo->insertItem(i, QIcon(), QString::fromLatin1(t.entries[i].name), QVariant());
}

// Value of the entry at the list's current item; -1 when there is none.
int value_at(QComboBox *combo, SizeTable t)
{
    const int i = combo->currentIndex();
    return i >= 0 && i < t.count ? t.entries[i].value : -1;
}

void select_value(QComboBox *combo, SizeTable t, int value)
{
    for (int i = 0; i < t.count; ++i) {
        if (t.entries[i].value == value) {
            combo->setCurrentIndex(i);
            return;
        }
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
    fill(w.combo2, table(g_n64_save_types));
    fill(w.combo3, table(g_n64_rom_sizes));
    select_value(w.combo2, table(g_n64_save_types), 1);
    for (const OptionEntry &e : g_n64_save_types)
        if (e.value == 1)
            n64_panel_save_type_changed(e.index);
}

void n64_panel_save_type_changed(int index)
{
    QComboBox *sizes = g_n64_widgets.combo4;
    sizes->clear();
    if (index < 0 || index >= int(std::size(g_n64_save_types)))
        return;
    fill(sizes, sizes_for_type(g_n64_save_types[index].value));
}

int n64_panel_get_rom_size()
{
    return value_at(g_n64_widgets.combo3, table(g_n64_rom_sizes));
}

int n64_panel_get_save_type()
{
    return value_at(g_n64_widgets.combo2, table(g_n64_save_types));
}

int n64_panel_get_save_size()
{
    return value_at(g_n64_widgets.combo4, sizes_for_type(n64_panel_get_save_type()));
}

int n64_panel_get_verify()
{
    return g_n64_widgets.check1->isChecked() ? 1 : 0;
}

void n64_panel_set_rom_size(int bytes)
{
    select_value(g_n64_widgets.combo3, table(g_n64_rom_sizes), bytes);
}

void n64_panel_set_save_type(int type)
{
    select_value(g_n64_widgets.combo2, table(g_n64_save_types), type);
}

void n64_panel_set_save_size(int bytes)
{
    select_value(g_n64_widgets.combo4, sizes_for_type(n64_panel_get_save_type()), bytes);
}
