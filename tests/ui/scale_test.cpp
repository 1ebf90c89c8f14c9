// The system list at the scale that CTest sets in QT_SCALE_FACTOR (the same cases run at
// 1 and at 2): every entry shows whole, with no horizontal scroll bar, however narrow the
// window gets, and the list keeps its usual width where the window has room.
#include "cartridge/dumper.h"
#include "device/device_state.h"
#include "ui/main_tab.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// The list's width on a screen with room for the whole window.
constexpr int kUsualWidth = 96;

double requested_scale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? scale : 1.0;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Every entry lies inside the visible part of the list, with room for its icon and text.
void expect_entries_whole(const QListWidget *list, const std::string &where)
{
    SCOPED_TRACE(where + ", list " + std::to_string(list->width()) + " wide");
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0); // nothing to scroll to, either
    const QRect visible = list->viewport()->rect();
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        const QRect rect = list->visualItemRect(item);
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_TRUE(visible.contains(rect))
            << "entry " << rect.width() << " wide in a view " << visible.width() << " wide";
        EXPECT_GE(rect.width(), list->sizeHintForIndex(list->model()->index(i, 0)).width());
        EXPECT_GE(rect.width(), list->iconSize().width() + metrics.horizontalAdvance(item->text()));
    }
}

struct ListCase {
    const char *what;
    std::vector<const char *> names; // empty: the program's own table; else its entry renamed
    bool wider_than_usual;           // its widest entry needs more than the usual width
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.what;
}

class SystemListScale : public ::testing::TestWithParam<ListCase>
{
  protected:
    void SetUp() override
    {
        // The same test at another scale would prove nothing.
        ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), requested_scale());
        for (const char *name : GetParam().names) {
            DumperEntry e = g_dumpers[0];
            std::strcpy(e.name, name);
            table.push_back(e);
        }
        if (table.empty())
            table.assign(g_dumpers, g_dumpers + g_dumper_count);
    }
    std::vector<DumperEntry> table;
};

TEST_P(SystemListScale, EntriesShowWholeAtEveryWindowSize)
{
    MainTab w(table.data(), int(table.size()), open_device);
    QListWidget *list = w.system_list;
    w.show();
    settle();
    // Qt opens a window at most two thirds of its screen, but never below its minimum size:
    // the offscreen screen is too small for this window at any scale, and at scale 2 a
    // 1600x1000 screen is too (800x500 logical pixels).
    expect_entries_whole(list, "as shown");

    w.resize(w.minimumSizeHint());
    settle();
    expect_entries_whole(list, "at the window's minimum size");

    w.resize(w.sizeHint());
    settle();
    expect_entries_whole(list, "at the window's natural size");
    if (GetParam().wider_than_usual)
        EXPECT_GT(list->width(), kUsualWidth);
    else
        EXPECT_EQ(list->width(), kUsualWidth);

    // However wide the window grows, the list keeps that width.
    const int natural = list->width();
    w.resize(w.sizeHint() + QSize(300, 0));
    settle();
    EXPECT_EQ(list->width(), natural);
}

const ListCase kCases[] = {
    {"ProgramTable", {}, false},
    {"LongName", {"WS", "WSCrystal"}, true},
};

INSTANTIATE_TEST_SUITE_P(Tables, SystemListScale, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase> &info) {
                             return std::string(info.param.what);
                         });

} // namespace
