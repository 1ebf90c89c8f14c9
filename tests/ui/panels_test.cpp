// The N64 and SFC/SNES option panels as the option box builds them, and the
// switches between panels.
#include "ui/n64_panel.h"
#include "ui/settings.h"
#include "ui/sfc_panel.h"
#include "ui/ws_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// System ids handed to set_dumper; 10 matches the WonderSwan entry's system_id.
constexpr int kWs = 10;
constexpr int kNes = 14;
constexpr int kSfc = 15;
constexpr int kN64 = 16;

// Every entry text of the combo box, in list order.
QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The four row captions, top to bottom.
QStringList captions(const Settings &s)
{
    return {s.label1->text(), s.label2->text(), s.label3->text(), s.label4->text()};
}

// s stays bound to the first box, so a test that replaces box must use box directly, as the last
// test does.
class PanelTest : public ::testing::Test
{
  protected:
    std::unique_ptr<Settings> box = std::make_unique<Settings>();
    // s is set up after box, in declaration order, so it always has an object to bind to.
    Settings &s = *box;
};

// ---- N64 ----

TEST_F(PanelTest, N64Defaults)
{
    s.set_dumper(kN64);
    EXPECT_EQ(captions(s), QStringList({"SYS TYPE:", "RAM TYPE:", "ROM SIZE:", "RAM SIZE:"}));
    EXPECT_EQ(items(s.combo1), QStringList({"N64"}));
    EXPECT_EQ(items(s.combo2), QStringList({"SRAM", "EEP", "FLASH RAM"}));
    EXPECT_EQ(items(s.combo3), QStringList({"2 Mbit", "32 Mbit", "64 Mbit", "96 Mbit", "128 Mbit",
                                            "160 Mbit", "256 Mbit", "320 Mbit", "512 Mbit"}));
    EXPECT_EQ(items(s.combo4), QStringList({"256 Kbit", "512 Kbit", "1 Mbit", "2 Mbit", "4 Mbit"}));
    EXPECT_EQ(s.combo4->currentText(), "256 Kbit");
    EXPECT_EQ(s.check1->text(), "Verify the data after writing.");
    EXPECT_FALSE(s.check1->isHidden());
    EXPECT_FALSE(s.check1->isChecked());
    EXPECT_TRUE(s.check2->isHidden());

    const PanelFunctions &p = s.panel_functions;
    // 262144 bytes is the default 2 Mbit (2097152 / 8).
    EXPECT_EQ(p.get_rom_size(), 262144);
    // With SRAM, index 0, selected, the save type reads as 1.
    EXPECT_EQ(p.get_save_type(), 1);
    // 32768 bytes is 256 Kbit (262144 / 8).
    EXPECT_EQ(p.get_save_size(), 32768);
    EXPECT_EQ(p.get_verify(), 0);
    // The N64 panel leaves the map-type and reserved slots empty.
    EXPECT_EQ(p.get_map_type, nullptr);
    EXPECT_EQ(p.reserved, nullptr);
    s.check1->setChecked(true);
    EXPECT_EQ(p.get_verify(), 1);
}

TEST_F(PanelTest, N64SaveTypeChoiceRefillsTheSizes)
{
    s.set_dumper(kN64);
    // Choosing a save type replaces the size list and selects its first entry.
    s.combo2->setCurrentIndex(1); // EEP
    EXPECT_EQ(items(s.combo4), QStringList({"4 Kbit", "16 Kbit"}));
    EXPECT_EQ(s.combo4->currentText(), "4 Kbit");
    // 4 Kbit is 512 bytes.
    EXPECT_EQ(n64_panel_get_save_size(), 512);
    s.combo2->setCurrentIndex(2); // FLASH RAM
    EXPECT_EQ(items(s.combo4), QStringList({"1 Mbit"}));
    // 1 Mbit is 131072 bytes.
    EXPECT_EQ(n64_panel_get_save_size(), 131072);
    s.combo2->setCurrentIndex(0); // SRAM again
    // Back on SRAM the list of five sizes returns, with 256 Kbit selected again.
    EXPECT_EQ(s.combo4->count(), 5);
    EXPECT_EQ(s.combo4->currentText(), "256 Kbit");
}

TEST_F(PanelTest, N64Setters)
{
    // One setter scenario: the type chosen first, then the calls made (0 skips a call), then the
    // three texts expected.
    struct Case {
        const char *what;
        int type_before; // combo2 index chosen first
        int set_type;    // 0: skip
        int set_size;    // 0: skip
        int set_rom;     // 0: skip
        const char *type_after, *size_after, *rom_after;
    };
    // Type codes start at 1 (2 is EEP, 3 is FLASH RAM), and a size is matched in bytes against the
    // current list. For example, 2048 bytes is 16 Kbit under EEP but is no SRAM size, so 256 Kbit
    // stays. 1048576 bytes is 8 Mbit, which the ROM list lacks, while 67108864 is 512 Mbit.
    const Case cases[] = {
        {"type 3 while FLASH RAM keeps the size", 2, 3, 0, 0, "FLASH RAM", "1 Mbit", "2 Mbit"},
        {"type 2 while SRAM switches to EEP sizes", 0, 2, 0, 0, "EEP", "4 Kbit", "2 Mbit"},
        {"2048 is no SRAM size", 0, 0, 2048, 0, "SRAM", "256 Kbit", "2 Mbit"},
        {"2048 under EEP", 1, 0, 2048, 0, "EEP", "16 Kbit", "2 Mbit"},
        {"131072 under SRAM", 0, 0, 131072, 0, "SRAM", "1 Mbit", "2 Mbit"},
        {"131072 under FLASH RAM", 2, 0, 131072, 0, "FLASH RAM", "1 Mbit", "2 Mbit"},
        {"type then size", 0, 2, 2048, 0, "EEP", "16 Kbit", "2 Mbit"},
        {"unknown ROM size", 0, 0, 0, 1048576, "SRAM", "256 Kbit", "2 Mbit"},
        {"512 Mbit", 0, 0, 0, 67108864, "SRAM", "256 Kbit", "512 Mbit"},
        {"unknown type code", 1, 7, 0, 0, "EEP", "4 Kbit", "2 Mbit"},
    };
    for (const Case &c : cases) {
        // Rebuilding the panel first, so no case inherits the previous case's choices.
        s.set_dumper(kN64);
        s.combo2->setCurrentIndex(c.type_before);
        const PanelFunctions &p = s.panel_functions;
        if (c.set_type)
            p.set_type(c.set_type);
        if (c.set_size)
            p.set_save_size(c.set_size);
        if (c.set_rom)
            p.set_rom_size(c.set_rom);
        EXPECT_EQ(s.combo2->currentText(), c.type_after) << c.what;
        EXPECT_EQ(s.combo4->currentText(), c.size_after) << c.what;
        EXPECT_EQ(s.combo3->currentText(), c.rom_after) << c.what;
    }
}

TEST_F(PanelTest, N64TypeChangeOutsideTheTableLeavesTheSizesEmpty)
{
    s.set_dumper(kN64);
    // -1 and 3 both fall outside the three save types, so no size list is filled.
    n64_panel_save_type_changed(-1);
    EXPECT_EQ(s.combo4->count(), 0);
    // With no current item the size getter gives -1.
    EXPECT_EQ(n64_panel_get_save_size(), -1); // no current item
    n64_panel_save_type_changed(3);
    EXPECT_EQ(s.combo4->count(), 0);
}

// Rebuilding the panel must not connect the type-change handler a second time; two connections
// would refill the sizes twice.
TEST_F(PanelTest, N64RebuiltTwiceHasOneTypeLink)
{
    s.set_dumper(kN64);
    s.combo2->setCurrentIndex(1);
    s.set_dumper(kN64); // back to the defaults
    EXPECT_EQ(s.combo2->currentText(), "SRAM");
    EXPECT_EQ(s.combo4->currentText(), "256 Kbit");
    int refills = 0;
    // A refill ends on index 0, so each refill counts once here.
    QObject::connect(s.combo4, qOverload<int>(&QComboBox::currentIndexChanged), [&](int i) {
        if (i == 0)
            ++refills;
    });
    s.combo2->setCurrentIndex(1);
    // Exactly one refill, so the second rebuild left a single connection.
    EXPECT_EQ(refills, 1);
}

// ---- SFC/SNES ----

TEST_F(PanelTest, SfcDefaults)
{
    s.set_dumper(kSfc);
    EXPECT_EQ(captions(s), QStringList({"SYS TYPE:", "MMC TYPE:", "ROM SIZE:", "RAM SIZE:"}));
    EXPECT_EQ(items(s.combo1), QStringList({"SFC/SNES"}));
    EXPECT_EQ(items(s.combo2), QStringList({"LOROM", "HIROM", "EXHIROM", "Derby Stallion 96",
                                            "SPC7110", "SDD-1", "CX4"}));
    EXPECT_EQ(items(s.combo3),
              QStringList({"1 Mbit", "2 Mbit", "4 Mbit", "8 Mbit", "12 Mbit", "16 Mbit", "20 Mbit",
                           "24 Mbit", "32 Mbit", "40 Mbit", "48 Mbit", "96 Mbit"}));
    EXPECT_EQ(items(s.combo4), QStringList({"16 Kbit", "32 Kbit", "64 Kbit", "128 Kbit", "256 Kbit",
                                            "512 Kbit", "1 Mbit"}));
    EXPECT_TRUE(s.check2->isHidden());
    EXPECT_FALSE(s.check1->isHidden());

    const PanelFunctions &p = s.panel_functions;
    // LOROM, index 0, reads as map type 1.
    EXPECT_EQ(p.get_map_type(), 1);
    // 131072 bytes is 1 Mbit and 2048 bytes is 16 Kbit.
    EXPECT_EQ(p.get_rom_size(), 131072);
    EXPECT_EQ(p.get_save_size(), 2048);
    EXPECT_EQ(p.get_verify(), 0);
    EXPECT_EQ(p.get_save_type, nullptr);
    EXPECT_EQ(p.reserved, nullptr);
    // The SFC panel leaves the save-type, reserved and type-change slots empty.
    EXPECT_EQ(p.type_changed, nullptr);
}

TEST_F(PanelTest, SfcMapTypeChoosesNoOtherList)
{
    s.set_dumper(kSfc);
    // Index 4 is 12 Mbit and index 6 is 1 Mbit, both off the defaults, so any refill would show.
    s.combo3->setCurrentIndex(4);
    s.combo4->setCurrentIndex(6);
    for (int i = 1; i < s.combo2->count(); ++i) {
        s.combo2->setCurrentIndex(i);
        EXPECT_EQ(s.combo3->currentText(), "12 Mbit");
        EXPECT_EQ(s.combo4->currentText(), "1 Mbit");
        EXPECT_EQ(s.combo4->count(), 7);
    }
}

TEST_F(PanelTest, SfcSetters)
{
    struct Case {
        void (*set)(int);
        int value;
        // Member pointer to the combo box this case reads back.
        QComboBox *Settings::*list;
        const char *expected;
    };
    // Sizes are in bytes: 1572864 is 12 Mbit and 12582912 is 96 Mbit. 8388608 (64 Mbit) is not
    // listed and ends on the first entry. RAM size 0 gives 16 Kbit and 131072 gives 1 Mbit. Map
    // code 4 selects the fourth entry; codes 0 and 8 end on LOROM, the default each case starts
    // from.
    const Case cases[] = {
        {sfc_panel_set_rom_size, 8388608, &Settings::combo3, "1 Mbit"},
        {sfc_panel_set_rom_size, 12582912, &Settings::combo3, "96 Mbit"},
        {sfc_panel_set_rom_size, 1572864, &Settings::combo3, "12 Mbit"},
        {sfc_panel_set_ram_size, 0, &Settings::combo4, "16 Kbit"},
        {sfc_panel_set_ram_size, 131072, &Settings::combo4, "1 Mbit"},
        {sfc_panel_set_map_type, 0, &Settings::combo2, "LOROM"},
        {sfc_panel_set_map_type, 8, &Settings::combo2, "LOROM"},
        {sfc_panel_set_map_type, 4, &Settings::combo2, "Derby Stallion 96"},
    };
    for (const Case &c : cases) {
        s.set_dumper(kSfc);
        // c.set is a plain function, so it reaches the panel without going through the box.
        c.set(c.value);
        EXPECT_EQ((s.*c.list)->currentText(), c.expected) << c.value;
    }
    // The slots the box hands out are these same free functions.
    EXPECT_EQ(s.panel_functions.set_rom_size, &sfc_panel_set_rom_size);
    EXPECT_EQ(s.panel_functions.set_type, &sfc_panel_set_map_type);
    EXPECT_EQ(s.panel_functions.set_save_size, &sfc_panel_set_ram_size);
}

// ---- switching ----

TEST_F(PanelTest, SwitchingPanelsResetsTheBox)
{
    s.set_dumper(kWs);
    s.set_dumper(kN64);
    EXPECT_EQ(s.combo1->currentText(), "N64");
    EXPECT_EQ(s.combo4->count(), 5); // nothing of the WonderSwan sizes left
    s.set_dumper(kSfc);
    EXPECT_EQ(s.combo4->count(), 7);
    s.combo2->setCurrentIndex(2); // no stale N64 link refills the sizes
    EXPECT_EQ(s.combo4->count(), 7);
    s.set_dumper(kNes);
    // The NES panel shows check2; the N64 panel hides it again.
    EXPECT_FALSE(s.check2->isHidden());
    s.set_dumper(kN64);
    EXPECT_TRUE(s.check2->isHidden());

    // An id with no panel gives placeholder captions, empty lists, plain "Verify." boxes and empty
    // function slots.
    s.set_dumper(99);
    EXPECT_EQ(captions(s), QStringList({"XXX XXXX:", "XXX XXXX:", "XXX XXXX:", "XXX XXXX:"}));
    EXPECT_EQ(s.combo1->count() + s.combo2->count() + s.combo3->count() + s.combo4->count(), 0);
    EXPECT_EQ(s.check1->text(), "Verify.");
    EXPECT_EQ(s.check2->text(), "Verify.");
    EXPECT_FALSE(s.check2->isHidden());
    EXPECT_EQ(s.panel_functions.get_rom_size, nullptr);
    EXPECT_EQ(s.panel_functions.type_changed, nullptr);
}

// ---- after the box ----

TEST_F(PanelTest, PanelFunctionsAfterTheBoxIsGoneTouchNoWidget)
{
    // The values each getter should give after its box is destroyed.
    struct Case {
        int system;
        int rom, save_type, save_size, map_type; // what the getters give once the box is gone
    };
    // Without lists every getter has no current item. The two WonderSwan getters that
    // worker threads call keep the last selection: they never read a widget.
    const Case cases[] = {
        {kWs, 16777216, 2, -1, 0},
        {kN64, -1, -1, -1, 0},
        {kSfc, -1, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        // A fresh box for each system, since the previous one is destroyed at the end of each
        // pass.
        box = std::make_unique<Settings>();
        box->set_dumper(c.system);
        // A copy, so the function pointers outlive the box they came from.
        const PanelFunctions p = box->panel_functions;
        if (p.set_rom_size)
            p.set_rom_size(16777216);
        if (p.set_type)
            p.set_type(2);
        box->check1->setChecked(true);
        // From here on the panel functions run with no widgets behind them.
        box.reset();

        EXPECT_EQ(p.get_rom_size(), c.rom);
        if (p.get_save_type) {
            EXPECT_EQ(p.get_save_type(), c.save_type);
        }
        if (p.get_map_type) {
            EXPECT_EQ(p.get_map_type(), c.map_type);
        }
        EXPECT_EQ(p.get_save_size(), c.save_size);
        // Verify reads 0 once the box is gone, although check1 was ticked.
        EXPECT_EQ(p.get_verify(), 0);
        // The setters, and type_changed where present, are called after the box is gone and must
        // not touch a destroyed widget.
        p.set_rom_size(131072);
        p.set_type(1);
        p.set_save_size(8192);
        if (p.type_changed) {
            p.type_changed(0);
            p.type_changed(-1);
        }
    }
}

} // namespace
