#pragma once

#include <QString>

#include <functional>

class QWidget;

// The window asks for files through this one function so that another
// chooser (a test's, for instance) can stand in for the Qt dialogs.
enum class FileDialogMode { Open, Save };

using FileDialogFunction =
    std::function<QString(FileDialogMode mode, QWidget *parent, const QString &caption,
                          const QString &dir, const QString &filter)>;

// Runs the current chooser; an empty result means the user cancelled.
QString choose_file_name(FileDialogMode mode, QWidget *parent, const QString &caption,
                         const QString &dir, const QString &filter);

// Replaces the chooser; an empty function brings back the Qt dialogs.
void set_file_dialog_function(FileDialogFunction fn);
