/*
 * Builds the NES option panel: fixed texts and size lists, plus one mapper-list item for each
 * script file found in the mapper folder beside the executable. Each file also gets a MapperEntry
 * in g_mapper_table, whose position matches its combo1 item. Settings installs no slot functions
 * for this panel, so its lists are only shown.
 */
#include "ui/nes_panel.h"

#include "ui/option_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstring>

std::unique_ptr<MapperEntry[]> g_mapper_table;
int g_mapper_count = 0;

const OptionEntry g_nes_ram_sizes[4] = {
    {0, 0, "NONE"}, {1, 8192, "8 KB"}, {2, 16384, "16 KB"}, {3, 32768, "32 KB"}};

const OptionEntry g_nes_prg_sizes[8] = {
    {0, 16384, "16 KB"},   {1, 32768, "32 KB"},   {2, 65536, "64 KB"},     {3, 131072, "128 KB"},
    {4, 262144, "256 KB"}, {5, 524288, "512 KB"}, {6, 1048576, "1024 KB"}, {7, 2097152, "2048 KB"},
};

const OptionEntry g_nes_chr_sizes[9] = {
    {0, 0, "NONE/CHR-RAM"}, {1, 8192, "8 KB"},     {2, 16384, "16 KB"},
    {3, 32768, "32 KB"},    {4, 65536, "64 KB"},   {5, 131072, "128 KB"},
    {6, 262144, "256 KB"},  {7, 524288, "512 KB"}, {8, 1048576, "1024 KB"},
};

namespace
{

// The decimal number a script name starts with: blanks skipped, one sign,
// then digits; 0 without a digit. Seven characters cannot overflow.
int leading_number(const QString &text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + (text[i++].unicode() - '0');
    return negative ? -value : value;
}

} // namespace

void nes_panel_setup()
{
    const NesPanelWidgets &w = g_nes_widgets;
    w.check1->setText(QStringLiteral("Verify the data after writing."));
    w.check1->setHidden(false);
    w.check1->setChecked(false);
    w.check2->setText(QStringLiteral("Synchronize phi2 dump."));
    w.check2->setHidden(false);
    w.check2->setChecked(false);
    w.label1->setText(QStringLiteral("MMC TYPE:"));
    w.label2->setText(QStringLiteral("RAM SIZE:"));
    w.label3->setText(QStringLiteral("PRG SIZE:"));
    w.label4->setText(QStringLiteral("CHR SIZE:"));

    // A new setup drops the previous table first, so repeated builds never stack entries.
    g_mapper_table.reset();
    g_mapper_count = 0;

    // Only the script names are shown; the scripts themselves are never opened.
    const QStringList filter{QStringLiteral("*.nut")};
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/mapper/"));
    dir.setNameFilters(filter);
    dir.setSorting(QDir::Name);
    // The NoFilter and NoSort arguments leave the directory's own filters and name sorting in
    // force, so the items appear in file-name order.
    const QFileInfoList scripts = dir.entryInfoList(filter, QDir::NoFilter, QDir::NoSort);

    g_mapper_count = scripts.size();
    // With no scripts the table has zero entries and combo1 stays empty.
    g_mapper_table.reset(new MapperEntry[size_t(g_mapper_count)]);
    for (int i = 0; i < g_mapper_count; ++i) {
        // Only the first seven characters are kept. For example, a file named 004_mmc.nut gives
        // the text 004_mmc and the number 4.
        const QString text = scripts[i].fileName().mid(0, 7);
        MapperEntry &rec = g_mapper_table[size_t(i)];
        rec.index = i;
        rec.number = leading_number(text);
        // Zeroing first and copying at most 15 bytes keeps name terminated; seven characters make
        // at most seven Latin-1 bytes.
        std::memset(rec.name, 0, sizeof rec.name);
        const QByteArray bytes = text.toLatin1();
        std::memcpy(rec.name, bytes.constData(), std::min<size_t>(size_t(bytes.size()), 15));
        w.combo1->insertItem(i, QIcon(), text, QVariant());
    }

    fill(w.combo2, options(g_nes_ram_sizes));
    fill(w.combo3, options(g_nes_prg_sizes));
    fill(w.combo4, options(g_nes_chr_sizes));
}
