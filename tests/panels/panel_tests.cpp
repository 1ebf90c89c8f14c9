/*
 * Tests the Settings box with the WonderSwan panel chosen by set_dumper(10): its labels, the four
 * combo lists and their defaults, and the ws_panel_* free functions that read and set the
 * selection. set_dumper(10) fills panel_functions with those functions, while an unknown id
 * empties the labels, lists and pointers. Setters select only entries their tables hold, and
 * switching combo2 between SRAM and EEP refills combo4. Rebuilding must restore the defaults and
 * leave combo2 linked to set_cb3 once, without dropping other listeners. The getters are also read
 * from a worker thread.
 */
#include "ui/settings.h"
#include "ui/ws_panel.h"

#include "tests/panels/test_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Collects a combo box's entries in display order.
QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// combo4's SRAM list; the tests read 64 Kbit as 8192 bytes and 4096 Kbit as 524288.
const QStringList kSramSizes = {"64 Kbit", "256 Kbit", "1024 Kbit", "2048 Kbit", "4096 Kbit"};
// combo4's EEP list; the tests read 1 Kbit as 128 bytes, 8 Kbit as 1024 and 16 Kbit as 2048.
const QStringList kEepSizes = {"1 Kbit", "8 Kbit", "16 Kbit"};

class WsPanel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        app();
        box = std::make_unique<Settings>();
        // 10 selects the WonderSwan panel, so each test starts from its defaults.
        box->set_dumper(10);
    }
    std::unique_ptr<Settings> box;
};

TEST_F(WsPanel, BuildsItsListsWithTheirDefaults)
{
    EXPECT_EQ(box->label1->text(), "SYS TYPE:");
    EXPECT_EQ(box->label2->text(), "RAM TYPE:");
    EXPECT_EQ(box->label3->text(), "ROM SIZE:");
    EXPECT_EQ(box->label4->text(), "RAM SIZE:");
    EXPECT_EQ(items(box->combo1), QStringList{"WS/WSC"});
    EXPECT_EQ(items(box->combo2), (QStringList{"SRAM", "EEP"}));
    EXPECT_EQ(items(box->combo3),
              (QStringList{"1 Mbit", "2 Mbit", "4 Mbit", "8 Mbit", "16 Mbit", "24 Mbit", "32 Mbit",
                           "48 Mbit", "64 Mbit", "128 Mbit"}));
    EXPECT_EQ(items(box->combo4), kSramSizes);
    EXPECT_EQ(box->check1->text(), "Verify the data after writing.");
    EXPECT_FALSE(box->check1->isHidden());
    EXPECT_FALSE(box->check1->isChecked());
    EXPECT_TRUE(box->check2->isHidden());

    // Defaults in bytes: the first ROM entry, 1 Mbit, is 131072; type 1 is SRAM; 64 Kbit is 8192.
    EXPECT_EQ(ws_panel_get_rom_size(), 131072);
    EXPECT_EQ(ws_panel_get_save_type(), 1);
    EXPECT_EQ(ws_panel_get_save_size(), 8192);
    EXPECT_EQ(ws_panel_get_verify(), 0);
    box->check1->setChecked(true);
    EXPECT_EQ(ws_panel_get_verify(), 1);

    // The two null slots mean the panel gives no map type and leaves reserved unset.
    const PanelFunctions &f = box->panel_functions;
    EXPECT_EQ(f.get_rom_size, &ws_panel_get_rom_size);
    EXPECT_EQ(f.get_map_type, nullptr);
    EXPECT_EQ(f.get_save_type, &ws_panel_get_save_type);
    EXPECT_EQ(f.get_save_size, &ws_panel_get_save_size);
    EXPECT_EQ(f.get_verify, &ws_panel_get_verify);
    EXPECT_EQ(f.set_rom_size, &ws_panel_set_rom_size);
    EXPECT_EQ(f.reserved, nullptr);
    EXPECT_EQ(f.set_type, &ws_panel_set_save_type);
    EXPECT_EQ(f.set_save_size, &ws_panel_set_save_size);
    EXPECT_EQ(f.type_changed, &ws_panel_save_type_changed);
}

TEST_F(WsPanel, SwitchingTheSaveTypeRefillsTheSizes)
{
    // Index 1 is EEP: combo4 gets the EEP list with its first entry selected, type 2, and 1 Kbit
    // reads as 128 bytes.
    box->combo2->setCurrentIndex(1);
    EXPECT_EQ(items(box->combo4), kEepSizes);
    EXPECT_EQ(box->combo4->currentIndex(), 0);
    EXPECT_EQ(ws_panel_get_save_type(), 2);
    EXPECT_EQ(ws_panel_get_save_size(), 128);

    box->combo2->setCurrentIndex(0);
    EXPECT_EQ(items(box->combo4), kSramSizes);
    EXPECT_EQ(ws_panel_get_save_size(), 8192);

    // -1 and 2 match neither save type, so combo4 is left empty either way.
    ws_panel_save_type_changed(-1);
    EXPECT_EQ(box->combo4->count(), 0);
    EXPECT_EQ(ws_panel_get_save_size(), -1); // no current item
    ws_panel_save_type_changed(2);
    EXPECT_EQ(box->combo4->count(), 0);
}

TEST_F(WsPanel, SettersSelectOnlyWhatTheirTablesHold)
{
    // Each case rebuilds the panel, runs its setter calls, then checks all three getters and the
    // shown size. A value missing from a table leaves the default, e.g. 65536 for ROM keeps
    // 131072.
    const struct {
        const char *name;
        std::function<void()> set;
        int rom, type, save;
        QString save_item;
    } cases[] = {
        {"ROM size no entry holds", [] { ws_panel_set_rom_size(65536); }, 131072, 1, 8192,
         "64 Kbit"},
        {"ROM size 128 Mbit", [] { ws_panel_set_rom_size(16777216); }, 16777216, 1, 8192,
         "64 Kbit"},
        {"save type 3", [] { ws_panel_set_save_type(3); }, 131072, 1, 8192, "64 Kbit"},
        {"1024 is no SRAM size", [] { ws_panel_set_save_size(1024); }, 131072, 1, 8192, "64 Kbit"},
        {"SRAM 4096 Kbit", [] { ws_panel_set_save_size(524288); }, 131072, 1, 524288, "4096 Kbit"},
        {"EEP, 8 Kbit",
         [] {
             // Switching to EEP first makes 1024 a valid size (8 Kbit), though the same value is
             // refused under SRAM.
             ws_panel_set_save_type(2);
             ws_panel_set_save_size(1024);
         },
         131072, 2, 1024, "8 Kbit"},
        {"EEP, 16 Kbit",
         [] {
             ws_panel_set_save_type(2);
             ws_panel_set_save_size(2048);
         },
         131072, 2, 2048, "16 Kbit"},
        {"EEP already current keeps the size",
         [] {
             ws_panel_set_save_type(2);
             ws_panel_set_save_size(2048);
             // Setting the type that is already current does not refill combo4, so 16 Kbit stays
             // selected.
             ws_panel_set_save_type(2);
         },
         131072, 2, 2048, "16 Kbit"},
        {"back to SRAM from EEP",
         [] {
             ws_panel_set_save_type(2);
             ws_panel_set_save_size(2048);
             // Going back to SRAM refills combo4 and selects its first entry, 64 Kbit.
             ws_panel_set_save_type(1);
         },
         131072, 1, 8192, "64 Kbit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the defaults so each case is independent of the one before.
        box->set_dumper(10);
        c.set();
        EXPECT_EQ(ws_panel_get_rom_size(), c.rom);
        EXPECT_EQ(ws_panel_get_save_type(), c.type);
        EXPECT_EQ(ws_panel_get_save_size(), c.save);
        EXPECT_EQ(box->combo4->currentText(), c.save_item);
    }
}

TEST_F(WsPanel, WorkerThreadGettersSeeTheCurrentSelection)
{
    // Index 6 is 32 Mbit, read back as 4194304 bytes; combo2 index 1 is EEP, type 2.
    box->combo3->setCurrentIndex(6);
    box->combo2->setCurrentIndex(1);
    int rom = 0, type = 0;
    // The getters run on a plain std::thread while the GUI thread waits in join, and must return
    // the selection made just before.
    std::thread worker([&] {
        rom = ws_panel_get_rom_size();
        type = ws_panel_get_save_type();
    });
    worker.join();
    EXPECT_EQ(rom, 4194304);
    EXPECT_EQ(type, 2);
}

TEST_F(WsPanel, RebuildingRestoresDefaultsAndKeepsOneLinkToTheBox)
{
    int foreign = 0;
    // A listener outside the box, which rebuilding must leave connected.
    QObject::connect(box->combo2, QOverload<int>::of(&QComboBox::currentIndexChanged),
                     [&](int) { ++foreign; });
    box->combo3->setCurrentIndex(9);
    box->combo2->setCurrentIndex(1);
    box->check1->setChecked(true);

    int type_changes = 0;
    // Static so the capture-less lambda, which has to convert to a plain function pointer, can
    // reach the counter.
    static int *counter = nullptr;
    counter = &type_changes;
    box->set_dumper(10);
    // set_cb3 forwards combo2 changes to panel_functions.type_changed. Replacing that slot means
    // one change counted once shows a single connection survived two set_dumper calls.
    box->panel_functions.type_changed = [](int i) {
        ++*counter;
        ws_panel_save_type_changed(i);
    };
    foreign = 0;
    // The rebuild reset combo2 to 0, so setting 1 again really emits currentIndexChanged.
    box->combo2->setCurrentIndex(1);
    EXPECT_EQ(type_changes, 1); // set_cb3 is connected once
    EXPECT_EQ(foreign, 1);      // and other listeners keep theirs
    // A second rebuild after changes must put every default back.
    box->set_dumper(10);

    EXPECT_EQ(ws_panel_get_rom_size(), 131072);
    EXPECT_EQ(ws_panel_get_save_type(), 1);
    EXPECT_EQ(ws_panel_get_save_size(), 8192);
    EXPECT_EQ(ws_panel_get_verify(), 0);
    EXPECT_EQ(items(box->combo2), (QStringList{"SRAM", "EEP"}));
}

TEST(SettingsBox, UnknownSystemLeavesAnEmptyBox)
{
    app();
    Settings box;
    box.check2->setHidden(true);
    box.set_dumper(10);
    int resets = 0;
    static int *counter = nullptr;
    counter = &resets;
    box.panel_functions.type_changed = [](int i) {
        if (i == -1)
            ++*counter;
        ws_panel_save_type_changed(i);
    };
    // 99 is no known system. Clearing combo2 emits index -1 once, and that still reaches the
    // WonderSwan handler installed above.
    box.set_dumper(99);
    EXPECT_EQ(resets, 1); // the WonderSwan panel heard combo2 emptied, once
    for (QLabel *l : {box.label1, box.label2, box.label3, box.label4})
        EXPECT_EQ(l->text(), "XXX XXXX:");
    for (QComboBox *c : {box.combo1, box.combo2, box.combo3, box.combo4})
        EXPECT_EQ(c->count(), 0);
    EXPECT_EQ(box.check1->text(), "Verify.");
    EXPECT_EQ(box.check2->text(), "Verify.");
    EXPECT_FALSE(box.check2->isHidden());
    const PanelFunctions &f = box.panel_functions;
    EXPECT_TRUE(!f.get_rom_size && !f.get_map_type && !f.get_save_type && !f.get_save_size &&
                !f.get_verify && !f.set_rom_size && !f.reserved && !f.set_type &&
                !f.set_save_size && !f.type_changed);
    // With type_changed null, set_cb3 must return without calling anything.
    box.set_cb3(0); // no slot: nothing happens
}

TEST(SettingsBox, ConstructionTextsBeforeAnyPanel)
{
    app();
    Settings box;
    EXPECT_EQ(box.title(), "Settings");
    // Before any panel is chosen, the box shows its construction texts, which differ from the
    // WonderSwan labels.
    EXPECT_EQ(box.label2->text(), "MMC TYPE:");
    EXPECT_EQ(box.check1->text(), "Verify 1");
    EXPECT_EQ(box.check2->text(), "Verify 2");
    EXPECT_STREQ(box.metaObject()->className(), "Settings");
    EXPECT_EQ(box.panel_functions.get_rom_size, nullptr);
}

} // namespace
