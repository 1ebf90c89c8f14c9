#pragma once

#include <QApplication>

// One application object for the whole test program, never destroyed: Qt's own globals
// may already be gone when static destructors run.
inline QApplication &app()
{
    static QApplication *instance = [] {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "panel_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}
