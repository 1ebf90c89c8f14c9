/*
 * Checks for the window's two control states: idle, with every action button and the system list
 * enabled and Cancel disabled, and busy, the exact reverse.
 */
#pragma once
// The two arrangements of the window's controls.

#include "ui/main_tab.h"

#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

inline void expect_idle(const MainTab &w)
{
    for (QPushButton *b : w.buttons())
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(w.system_list->isEnabled());
    EXPECT_FALSE(w.cancel_button->isEnabled());
}

inline void expect_busy(const MainTab &w)
{
    for (QPushButton *b : w.buttons())
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(w.system_list->isEnabled());
    EXPECT_TRUE(w.cancel_button->isEnabled());
}
