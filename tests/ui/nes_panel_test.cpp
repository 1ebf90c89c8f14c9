// The NES option panel and its listing of the mapper scripts beside the program.
// This program runs from a folder of its own, since it creates "mapper/" there.
#include "ui/nes_panel.h"
#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr int kNes = 14;

QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The script folder beside the executable, removed again when the test ends.
class MapperFolder
{
  public:
    MapperFolder() : path_(QCoreApplication::applicationDirPath() + "/mapper")
    {
        QDir(path_).removeRecursively();
    }
    ~MapperFolder() { QDir(path_).removeRecursively(); }
    void add_file(const QString &name)
    {
        QDir().mkpath(path_);
        QFile f(path_ + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void add_folder(const QString &name) { QDir().mkpath(path_ + "/" + name); }

  private:
    QString path_;
};

struct Record {
    int index, number;
    std::string name;
    bool operator==(const Record &o) const
    {
        return index == o.index && number == o.number && name == o.name;
    }
};

std::vector<Record> table()
{
    std::vector<Record> out;
    for (int i = 0; i < g_mapper_count; ++i)
        out.push_back({g_mapper_table[i].index, g_mapper_table[i].number, g_mapper_table[i].name});
    return out;
}

// One test case, since the cases would share the one folder beside the program.
TEST(NesPanel, BuildsWithAndWithoutScripts)
{
    MapperFolder folder; // makes sure there is none yet
    Settings s;
    s.set_dumper(kNes);
    EXPECT_EQ(s.combo1->count(), 0);
    EXPECT_EQ(g_mapper_count, 0);
    EXPECT_EQ(items(s.combo2), QStringList({"NONE", "8 KB", "16 KB", "32 KB"}));
    EXPECT_EQ(items(s.combo3), QStringList({"16 KB", "32 KB", "64 KB", "128 KB", "256 KB", "512 KB",
                                            "1024 KB", "2048 KB"}));
    EXPECT_EQ(items(s.combo4), QStringList({"NONE/CHR-RAM", "8 KB", "16 KB", "32 KB", "64 KB",
                                            "128 KB", "256 KB", "512 KB", "1024 KB"}));
    EXPECT_EQ(s.combo2->currentText(), "NONE");
    EXPECT_EQ(s.combo3->currentText(), "16 KB");
    EXPECT_EQ(s.combo4->currentText(), "NONE/CHR-RAM");
    EXPECT_EQ(s.label1->text(), "MMC TYPE:");
    EXPECT_EQ(s.label2->text(), "RAM SIZE:");
    EXPECT_EQ(s.label3->text(), "PRG SIZE:");
    EXPECT_EQ(s.label4->text(), "CHR SIZE:");
    EXPECT_EQ(s.check1->text(), "Verify the data after writing.");
    EXPECT_EQ(s.check2->text(), "Synchronize phi2 dump.");
    EXPECT_FALSE(s.check1->isHidden());
    EXPECT_FALSE(s.check2->isHidden());
    EXPECT_FALSE(s.check2->isChecked());
    // It offers nothing to the operations.
    EXPECT_EQ(s.panel_functions.get_rom_size, nullptr);
    EXPECT_EQ(s.panel_functions.get_save_size, nullptr);
    EXPECT_EQ(s.panel_functions.get_verify, nullptr);

    for (const char *n : {"9_y.nut", "004_MMC3.nut", "004_MMC3_long.nut", "10_x.nut", "-12_neg.nut",
                          "abc.nut", "a.nut", "zed.nut", "Zed.NUT", "notes.txt", ".hidden.nut"})
        folder.add_file(n);
    folder.add_folder("dir.nut");

    s.check2->setChecked(true);
    s.set_dumper(kNes);

    EXPECT_EQ(items(s.combo1), QStringList({"-12_neg", "004_MMC", "004_MMC", "10_x.nu", "9_y.nut",
                                            "Zed.NUT", "a.nut", "abc.nut", "dir.nut", "zed.nut"}));
    EXPECT_EQ(s.combo1->currentIndex(), 0);
    const std::vector<Record> expected = {
        {0, -12, "-12_neg"}, {1, 4, "004_MMC"}, {2, 4, "004_MMC"}, {3, 10, "10_x.nu"},
        {4, 9, "9_y.nut"},   {5, 0, "Zed.NUT"}, {6, 0, "a.nut"},   {7, 0, "abc.nut"},
        {8, 0, "dir.nut"},   {9, 0, "zed.nut"},
    };
    EXPECT_EQ(table(), expected);
    EXPECT_FALSE(s.check2->isChecked());

    // A new build lists the folder afresh and replaces the table.
    folder.add_file("100_new.nut");
    s.set_dumper(15);
    EXPECT_EQ(g_mapper_count, 10); // kept while another panel shows
    s.set_dumper(kNes);
    EXPECT_EQ(s.combo1->count(), 11);
    EXPECT_EQ(g_mapper_count, 11);
    EXPECT_EQ(s.combo1->itemText(1), "004_MMC");
    EXPECT_EQ(s.combo1->itemText(3), "100_new"); // "100" sorts before "10_"
    EXPECT_EQ(table()[3], (Record{3, 100, "100_new"}));
}

} // namespace
