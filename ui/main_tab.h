#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QCloseEvent;
class QGroupBox;
class QHBoxLayout;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QVBoxLayout;

class Console;
class Settings;
class DumpThread;
class ReadThread;
class FlashThread;
class SRAMThread;
class UpdateThread;
struct DumperEntry;

// Opens the reader and fills the device state; false when no reader was found.
using OpenDeviceFunction = bool (*)();

// The program's one window: system list, option box, log, progress and the
// seven operation buttons. Each long operation runs on its own thread object.
class MainTab : public QWidget
{
    Q_OBJECT

  public:
    // The program's own dumper table and reader.
    explicit MainTab(QWidget *parent = nullptr);
    // Another table and another way to open the reader (used by tests).
    MainTab(const DumperEntry *dumpers, int dumper_count, OpenDeviceFunction open_device_fn,
            QWidget *parent = nullptr);
    ~MainTab() override;

    QListWidget *system_list;
    Settings *settings;
    Console *console;
    QProgressBar *progress_bar;
    QPushButton *cancel_button;
    QGroupBox *init_group;
    QGroupBox *rom_group;
    QGroupBox *save_group;
    QGroupBox *misc_group;
    QPushButton *info_button;
    QPushButton *dump_button;
    QPushButton *flash_button;
    QPushButton *read_button;
    QPushButton *write_button;
    QPushButton *update_button;
    QPushButton *about_button;
    QVBoxLayout *init_layout;
    QVBoxLayout *rom_layout;
    QVBoxLayout *save_layout;
    QVBoxLayout *misc_layout;
    QVBoxLayout *group_column;
    QHBoxLayout *settings_row;
    QHBoxLayout *console_row;
    QHBoxLayout *progress_row;
    QVBoxLayout *centre_column;
    QHBoxLayout *window_layout;
    DumpThread *dump_thread;
    ReadThread *read_thread;
    FlashThread *flash_thread;
    SRAMThread *sram_thread;
    UpdateThread *update_thread;
    void (*current_info)();
    int current_row;

    // The seven operation buttons in their fixed order (Info .. About).
    std::array<QPushButton *, 7> buttons() const;
    // True while an operation's thread has been started and its outcome not yet shown.
    bool busy() const { return running != nullptr; }

  public slots:
    void set_new_dumper(int item);
    void push_info();
    void push_read_rom();
    void push_flash_rom();
    void push_read_sram();
    void push_write_sram();
    void push_update();
    void push_about();
    void msg(QString);
    void ok(QString);
    void err(QString);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool stan);
    void print_error(int err);

  protected:
    // A close while an operation runs is held: the run is cancelled and the
    // window closes once the run has reported its end.
    void closeEvent(QCloseEvent *event) override;

  private:
    void build();
    void cancel_all();
    void wait_all();
    const DumperEntry &entry() const;
    QString ask_file(bool save, const QString &caption, const char *filter);
    void start(QThread *thread);

    const DumperEntry *dumpers;
    int dumper_count;
    OpenDeviceFunction open_reader;
    QThread *running = nullptr;
    bool close_pending = false;
};
