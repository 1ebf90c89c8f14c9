#pragma once
// The option group box and the function slots through which the current panel is read.

#include <QGroupBox>
#include <QMetaObject>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

struct PanelFunctions {
    int (*get_rom_size)() = nullptr;
    int (*get_map_type)() = nullptr;
    int (*get_save_type)() = nullptr;
    int (*get_save_size)() = nullptr;
    int (*get_verify)() = nullptr;
    void (*set_rom_size)(int) = nullptr;
    void (*reserved)(int) = nullptr; // slot 6 stays empty
    void (*set_type)(int) = nullptr;
    void (*set_save_size)(int) = nullptr;
    void (*type_changed)(int) = nullptr; // index of combo2, -1 when it was emptied
};

struct OptionEntry {
    int32_t index;
    int32_t value;
    char name[16];
};

struct LongOptionEntry {
    int32_t index;
    int32_t value;
    char name[32];
};

// A panel's own copy of the box's widgets.
struct PanelWidgets {
    QLabel *label1 = nullptr;
    QLabel *label2 = nullptr;
    QLabel *label3 = nullptr;
    QLabel *label4 = nullptr;
    QComboBox *combo1 = nullptr;
    QComboBox *combo2 = nullptr;
    QComboBox *combo3 = nullptr;
    QComboBox *combo4 = nullptr;
    QCheckBox *check1 = nullptr;
};

struct NesPanelWidgets : PanelWidgets {
    QCheckBox *check2 = nullptr;
};

extern PanelWidgets g_ws_widgets;
extern PanelWidgets g_n64_widgets;
extern PanelWidgets g_sfc_widgets;
extern NesPanelWidgets g_nes_widgets;

class Settings : public QGroupBox
{
    Q_OBJECT
  public:
    explicit Settings(QWidget *parent = nullptr);
    ~Settings() override;

    // Rebuilds the box as the option panel of the given system id.
    void set_dumper(int system_id);

    QComboBox *combo1;
    QComboBox *combo2;
    QComboBox *combo3;
    QComboBox *combo4;
    QCheckBox *check1;
    QCheckBox *check2;
    QLabel *label1;
    QLabel *label2;
    QLabel *label3;
    QLabel *label4;
    QVBoxLayout *label_column1;
    QVBoxLayout *combo_column1;
    QVBoxLayout *label_column2;
    QVBoxLayout *combo_column2;
    QHBoxLayout *option_row;
    QHBoxLayout *check_row;
    QVBoxLayout *box_layout;
    PanelFunctions panel_functions;

  public slots:
    void set_cb3(int index);

  private:
    // Hands the nine widgets to a panel, hides check2, fills the slots, connects combo2 to
    // set_cb3 when the panel has a type list, and runs the panel's builder.
    void attach_panel(PanelWidgets &copy, const PanelFunctions &functions, bool type_list,
                      void (*setup)());

    QMetaObject::Connection type_connection;
};
