#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QVBoxLayout;

// The about dialog: title, maker's notice, forum link and a short description.
class TabAbout : public QDialog
{
    Q_OBJECT

  public:
    explicit TabAbout(QWidget *parent = nullptr);
    ~TabAbout() override;

  private:
    QVBoxLayout *dialog_layout;
    QGroupBox *group_box;
    QLabel *title_label;
    QLabel *notice_label;
    QLabel *description_label;
    QLabel *link_label;
    QVBoxLayout *group_layout;
};
