#include "ui/ws_panel.h"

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

template <size_t N> int value_at(const OptionEntry (&table)[N], int index)
{
    return (index >= 0 && index < int(N)) ? table[index].value : 0;
}

template <size_t N> int position_of(const OptionEntry (&table)[N], int value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].value == value)
            return int(i);
    return -1;
}

template <size_t N> void fill(QComboBox *combo, const OptionEntry (&table)[N])
{
    for (size_t i = 0; i < N; ++i)
        combo->insertItem(int(i), QIcon(), QString(table[i].name), QVariant());
}

// Copies of the two selections that worker threads read; the GUI thread refreshes them on
// every change of the current item.
std::atomic<int> g_rom_size_now{g_ws_rom_sizes[0].value};
std::atomic<int> g_save_type_now{g_ws_save_types[0].value};
QMetaObject::Connection g_rom_size_link;
QMetaObject::Connection g_save_type_link;

bool built()
{
    return g_ws_widgets.combo2 && g_ws_widgets.combo3 && g_ws_widgets.combo4 && g_ws_widgets.check1;
}

void track_selections()
{
    QObject::disconnect(g_rom_size_link);
    QObject::disconnect(g_save_type_link);
    QComboBox *rom = g_ws_widgets.combo3;
    QComboBox *type = g_ws_widgets.combo2;
    g_rom_size_link =
        QObject::connect(rom, QOverload<int>::of(&QComboBox::currentIndexChanged), rom,
                         [](int index) { g_rom_size_now = value_at(g_ws_rom_sizes, index); });
    g_save_type_link =
        QObject::connect(type, QOverload<int>::of(&QComboBox::currentIndexChanged), type,
                         [](int index) { g_save_type_now = value_at(g_ws_save_types, index); });
    g_rom_size_now = value_at(g_ws_rom_sizes, rom->currentIndex());
    g_save_type_now = value_at(g_ws_save_types, type->currentIndex());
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
    fill(w.combo2, g_ws_save_types);
    fill(w.combo3, g_ws_rom_sizes);

    const int sram = position_of(g_ws_save_types, SAVE_SRAM);
    if (sram >= 0)
        w.combo2->setCurrentIndex(sram);
    for (const OptionEntry &e : g_ws_save_types)
        if (e.value == SAVE_SRAM)
            ws_panel_save_type_changed(e.index);
}

void ws_panel_save_type_changed(int index)
{
    if (!built())
        return;
    QComboBox *sizes = g_ws_widgets.combo4;
    sizes->clear();
    switch (value_at(g_ws_save_types, index)) {
    case SAVE_SRAM:
        fill(sizes, g_ws_sram_sizes);
        break;
    case SAVE_EEPROM:
        fill(sizes, g_ws_eeprom_sizes);
        break;
    default:
        break;
    }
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
    if (!built())
        return 0;
    const int index = g_ws_widgets.combo4->currentIndex();
    switch (ws_panel_get_save_type()) {
    case SAVE_SRAM:
        return value_at(g_ws_sram_sizes, index);
    case SAVE_EEPROM:
        return value_at(g_ws_eeprom_sizes, index);
    default:
        return 0;
    }
}

int ws_panel_get_verify()
{
    return (built() && g_ws_widgets.check1->isChecked()) ? 1 : 0;
}

void ws_panel_set_rom_size(int bytes)
{
    const int pos = position_of(g_ws_rom_sizes, bytes);
    if (built() && pos >= 0)
        g_ws_widgets.combo3->setCurrentIndex(pos);
}

void ws_panel_set_save_type(int type)
{
    const int pos = position_of(g_ws_save_types, type);
    if (built() && pos >= 0)
        g_ws_widgets.combo2->setCurrentIndex(pos);
}

void ws_panel_set_save_size(int bytes)
{
    if (!built())
        return;
    int pos = -1;
    switch (ws_panel_get_save_type()) {
    case SAVE_SRAM:
        pos = position_of(g_ws_sram_sizes, bytes);
        break;
    case SAVE_EEPROM:
        pos = position_of(g_ws_eeprom_sizes, bytes);
        break;
    default:
        break;
    }
    if (pos >= 0)
        g_ws_widgets.combo4->setCurrentIndex(pos);
}
