#pragma once
// The list helpers every option panel uses: fill a list from its table, read the value of the
// current item, select an item by value.

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QVariant>

#include <cstddef>

// A value for "no item": a list with no current item, or no list at all (no panel built, or
// its box gone). The window passes the same value for an option a panel does not offer.
constexpr int kNoOption = -1;

// A panel's table of OptionEntry or LongOptionEntry records.
template <class Entry> struct OptionTable {
    const Entry *entries = nullptr;
    int count = 0;

    int value_at(int index) const
    {
        return index >= 0 && index < count ? entries[index].value : kNoOption;
    }
    int position_of(int value) const
    {
        for (int i = 0; i < count; ++i)
            if (entries[i].value == value)
                return i;
        return -1;
    }
};

template <class Entry, size_t N> OptionTable<Entry> options(const Entry (&entries)[N])
{
    return {entries, int(N)};
}

// Item i shows entry i.
template <class Entry> void fill(QComboBox *combo, OptionTable<Entry> table)
{
    for (int i = 0; i < table.count; ++i)
        combo->insertItem(i, QIcon(), QString::fromLatin1(table.entries[i].name), QVariant());
}

template <class Entry> int current_value(const QComboBox *combo, OptionTable<Entry> table)
{
    return combo ? table.value_at(combo->currentIndex()) : kNoOption;
}

// The first entry holding the value becomes current; no match changes nothing.
template <class Entry> void select_value(QComboBox *combo, OptionTable<Entry> table, int value)
{
    const int pos = table.position_of(value);
    if (combo && pos >= 0)
        combo->setCurrentIndex(pos);
}

inline int ticked(const QCheckBox *box)
{
    return box && box->isChecked() ? 1 : 0;
}
