// The about dialog as the About button shows it.
#include "tests/ui/window_states.h"
#include "ui/main_tab.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

TEST(AboutDialog, ShowsItsFourLinesAndClosesOnReject)
{
    MainTab w;
    // The dialog is shown twice, to check that it opens again after being closed.
    for (int showing = 0; showing < 2; ++showing) {
        QStringList texts;
        bool external_links = false;
        QString title, group_title = "unset";
        // `click` blocks in the modal dialog's event loop, so this zero-delay timer runs inside
        // that loop. It inspects the open dialog and rejects it, which lets `click` return.
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            title = dlg->windowTitle();
            // One frame holding the four lines, top to bottom.
            auto *frame = dlg->findChild<QGroupBox *>();
            ASSERT_NE(frame, nullptr);
            ASSERT_NE(dlg->layout(), nullptr);
            // The layout's only item must be the group box itself.
            ASSERT_EQ(dlg->layout()->count(), 1);
            EXPECT_EQ(dlg->layout()->itemAt(0)->widget(), frame);
            group_title = frame->title();
            QLayout *lines = frame->layout();
            ASSERT_NE(lines, nullptr);
            for (int i = 0; i < lines->count(); ++i) {
                auto *l = qobject_cast<QLabel *>(lines->itemAt(i)->widget());
                ASSERT_NE(l, nullptr);
                texts << l->text();
                external_links |= l->openExternalLinks();
            }
            // With no buttons, rejecting (as Escape does) is the only way to close it.
            EXPECT_TRUE(dlg->findChildren<QPushButton *>().isEmpty());
            dlg->reject();
        });
        w.about_button->click(); // returns once the dialog is closed
        EXPECT_EQ(title, "About");
        ASSERT_EQ(texts.size(), 4);
        EXPECT_EQ(texts[0], "Palvicore Client 2021\n");
        const QStringList notice = texts[1].split('\n');
        ASSERT_EQ(notice.size(), 2) << texts[1].toStdString(); // the years, then the maker
        EXPECT_EQ(notice[1], "Quorvane development");
        EXPECT_EQ(texts[2], "Support BBS : <a href=\"https://forum.example.org/\">"
                            "https://forum.example.org/</a>");
        const QString description =
            "This program and device, called set, enables to:\n"
            "- make game backups from owned cartridges and play them on PC,\n"
            "- transfer game saves between cartridge and PC,\n"
            "- test written by yourself games directly on console \n"
            "  (rewritable cartridge required).\n";
        // The exact length catches any change to the spacing, such as the space before the fourth
        // line break.
        EXPECT_EQ(description.size(), 249);
        EXPECT_EQ(texts[3], description);
        // The frame carries no title of its own.
        EXPECT_TRUE(group_title.isEmpty());
        EXPECT_TRUE(external_links);
        expect_idle(w);
    }
}

} // namespace
