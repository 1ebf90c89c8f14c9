/*
 * Builds a dialog with one group box holding four stacked labels: title, notice, support link and
 * description. Every widget has the dialog or the box as its parent, so Qt deletes them with the
 * dialog and the destructor needs no body.
 */
#include "ui/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

TabAbout::TabAbout(QWidget *parent) : QDialog(parent)
{
    dialog_layout = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    group_box = new QGroupBox(QString(), this);
    group_layout = new QVBoxLayout(group_box);

    title_label = new QLabel(tr("Palvicore Client 2021\n"), group_box);
    group_layout->addWidget(title_label);

    notice_label = new QLabel(QStringLiteral("Copyright 2019-2021, all rights reserved by\n"
                                             "Quorvane development"),
                              group_box);
    group_layout->addWidget(notice_label);

    link_label = new QLabel(tr("Support BBS : <a href=\"https://forum.example.org/\">"
                               "https://forum.example.org/</a>"),
                            group_box);
    // Lets a click on the anchor open the address through the desktop's default handler.
    link_label->setOpenExternalLinks(true);
    group_layout->addWidget(link_label);

    description_label =
        new QLabel(tr("This program and device, called set, enables to:\n"
                      "- make game backups from owned cartridges and play them on PC,\n"
                      "- transfer game saves between cartridge and PC,\n"
                      "- test written by yourself games directly on console \n"
                      "  (rewritable cartridge required).\n"),
                   group_box);
    group_layout->addWidget(description_label);

    dialog_layout->addWidget(group_box);
}

TabAbout::~TabAbout() = default;
