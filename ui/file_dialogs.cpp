/*
 * Sends every file request through one replaceable chooser, kept in a function-local static that
 * starts as the Qt open or save dialog chosen by mode. An empty replacement restores that default,
 * so the chooser is never empty when called.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace
{

QString qt_file_dialog(FileDialogMode mode, QWidget *parent, const QString &caption,
                       const QString &dir, const QString &filter)
{
    if (mode == FileDialogMode::Save)
        return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr);
}

FileDialogFunction &current_chooser()
{
    static FileDialogFunction chooser = qt_file_dialog;
    return chooser;
}

} // namespace

QString choose_file_name(FileDialogMode mode, QWidget *parent, const QString &caption,
                         const QString &dir, const QString &filter)
{
    return current_chooser()(mode, parent, caption, dir, filter);
}

void set_file_dialog_function(FileDialogFunction fn)
{
    current_chooser() = fn ? std::move(fn) : FileDialogFunction(qt_file_dialog);
}
