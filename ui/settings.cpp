/*
 * Owns the shared option box and switches it between system panels. The constructor builds four
 * labels, four lists and two check boxes once. set_dumper empties them and hands them to one
 * panel, whose global widget copy and slot functions then serve reads. set_cb3 forwards combo2
 * changes to the current panel's type_changed, and the destructor empties the copies that still
 * point at this box.
 */
#include "ui/settings.h"

#include "ui/n64_panel.h"
#include "ui/nes_panel.h"
#include "ui/sfc_panel.h"
#include "ui/ws_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PanelWidgets g_ws_widgets;
PanelWidgets g_n64_widgets;
PanelWidgets g_sfc_widgets;
NesPanelWidgets g_nes_widgets;

namespace
{
constexpr int SYSTEM_WS = 10;
} // namespace

Settings::Settings(QWidget *parent) : QGroupBox(tr("Settings"), parent)
{
    label_column1 = new QVBoxLayout;
    combo_column1 = new QVBoxLayout;
    label_column2 = new QVBoxLayout;
    combo_column2 = new QVBoxLayout;
    option_row = new QHBoxLayout;
    check_row = new QHBoxLayout;
    box_layout = new QVBoxLayout;

    label1 = new QLabel(tr("SYS TYPE:"), this);
    label2 = new QLabel(tr("MMC TYPE:"), this);
    label3 = new QLabel(tr("ROM SIZE:"), this);
    label4 = new QLabel(tr("RAM SIZE:"), this);

    combo1 = new QComboBox(this);
    combo2 = new QComboBox(this);
    combo3 = new QComboBox(this);
    combo4 = new QComboBox(this);

    check1 = new QCheckBox(tr("Verify 1"), this);
    check2 = new QCheckBox(tr("Verify 2"), this);

    label_column1->addWidget(label1);
    label_column1->addWidget(label2);
    combo_column1->addWidget(combo1);
    combo_column1->addWidget(combo2);
    label_column2->addWidget(label3);
    label_column2->addWidget(label4);
    combo_column2->addWidget(combo3);
    combo_column2->addWidget(combo4);
    option_row->addLayout(label_column1);
    option_row->addLayout(combo_column1);
    option_row->addLayout(label_column2);
    option_row->addLayout(combo_column2);
    check_row->addWidget(check1);
    check_row->addWidget(check2);
    box_layout->addLayout(option_row);
    box_layout->addLayout(check_row);
    setLayout(box_layout);

    // No panel yet: every slot is null, so set_cb3 forwards nothing.
    panel_functions = PanelFunctions{};
}

Settings::~Settings()
{
    // The panels reach the widgets only through these copies; once the widgets go, the
    // panel functions must find no widgets at all, as before any panel was built.
    for (PanelWidgets *copy : {&g_ws_widgets, &g_n64_widgets, &g_sfc_widgets,
                               static_cast<PanelWidgets *>(&g_nes_widgets)}) {
        // Matching on combo1 resets only the copies handed out by this box; a copy from another
        // Settings keeps its widgets.
        if (copy->combo1 == combo1)
            *copy = PanelWidgets{};
    }
    // The reset through the base pointer left check2 alone, so it is cleared here.
    if (g_nes_widgets.check2 == check2)
        g_nes_widgets.check2 = nullptr;
}

void Settings::set_dumper(int system_id)
{
    // Clearing combo2 still reaches the previous panel's type_changed (with -1).
    QComboBox *combos[] = {combo1, combo2, combo3, combo4};
    QLabel *labels[] = {label1, label2, label3, label4};
    for (int i = 0; i < 4; ++i) {
        if (combos[i]->count() > 0)
            combos[i]->clear();
        labels[i]->setText(QStringLiteral("XXX XXXX:"));
    }
    // This is emptied only after the lists are cleared, so the clearing still reaches the old
    // panel.
    panel_functions = PanelFunctions{};
    check1->setText(QStringLiteral("Verify."));
    check2->setText(QStringLiteral("Verify."));
    // Only our own link to set_cb3; other listeners of combo2 keep theirs.
    if (type_connection)
        disconnect(type_connection);
    type_connection = QMetaObject::Connection();

    switch (system_id) {
    case SYSTEM_WS:
        attach_panel(g_ws_widgets, g_ws_panel_functions, true, ws_panel_setup);
        break;
    // Panels that no entry of the dumper table selects yet.
    case 16: // N64
        attach_panel(g_n64_widgets, g_n64_panel_functions, true, n64_panel_setup);
        break;
    case 15: // SFC/SNES: its map type chooses no other list
        attach_panel(g_sfc_widgets, g_sfc_panel_functions, false, sfc_panel_setup);
        break;
    case 14: // NES: shows options only; no slots, and it decides check2 itself
        // The NES panel gets the nine shared widgets plus check2, but no slots and no combo2 link,
        // so set_cb3 stays silent for it.
        static_cast<PanelWidgets &>(g_nes_widgets) =
            PanelWidgets{label1, label2, label3, label4, combo1, combo2, combo3, combo4, check1};
        g_nes_widgets.check2 = check2;
        nes_panel_setup();
        break;
    default:
        // An unknown id leaves every slot empty and the lists blank, with check2 shown.
        check2->setHidden(false);
        break;
    }
}

void Settings::attach_panel(PanelWidgets &copy, const PanelFunctions &functions, bool type_list,
                            void (*setup)())
{
    copy.label1 = label1;
    copy.label2 = label2;
    copy.label3 = label3;
    copy.label4 = label4;
    copy.combo1 = combo1;
    copy.combo2 = combo2;
    copy.combo3 = combo3;
    copy.combo4 = combo4;
    copy.check1 = check1;
    // Hidden before setup; the NES case never passes here and shows check2 itself.
    check2->setHidden(true);
    // The slots and the combo2 link are in place before setup runs, so item changes made by setup
    // already reach the new panel's type_changed.
    panel_functions = functions;
    if (type_list)
        type_connection =
            connect(combo2, SIGNAL(currentIndexChanged(int)), this, SLOT(set_cb3(int)));
    setup();
}

void Settings::set_cb3(int index)
{
    if (panel_functions.type_changed)
        panel_functions.type_changed(index);
}
