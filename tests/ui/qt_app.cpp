// One QApplication for the whole test program, made before the first test runs.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

class QtApplicationEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        static char name[] = "palvi_ui_tests";
#ifdef PALVI_TEST_STYLE
        // As if the user had named another style on the command line.
        static char option[] = "-style";
        static char style[] = PALVI_TEST_STYLE;
        static int argc = 3;
        static char *argv[] = {name, option, style, nullptr};
#else
        static int argc = 1;
        static char *argv[] = {name, nullptr};
#endif
        // Qt's file dialog keeps its last folder in the user's settings: the
        // tests that open it keep theirs in a folder of their own.
        config_ = std::make_unique<QTemporaryDir>();
        if (config_->isValid())
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_->path()));
        app_ = std::make_unique<QApplication>(argc, argv);
        // Tests close windows; that must not end anything.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        app_.reset();
        config_.reset();
    }

  private:
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<QApplication> app_;
};

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
