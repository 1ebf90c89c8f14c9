#pragma once
// A WonderSwan cartridge in the stand-in reader, the option panel and the log view, for
// driving the cartridge driver end to end.

#include "cartridge/ws_commands.h"
#include "device/device_state.h"
#include "platform/delay.h"
#include "tests/support/fake_hid.h"
#include "tests/support/reader_standin.h"
#include "tests/support/test_bytes.h"
#include "tests/support/ws_cartridge.h"
#include "ui/console.h"
#include "ui/settings.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Created once, on first call, on the offscreen platform unless the environment already names one.
// argc and argv are static because QApplication requires them to stay valid for its whole life.
inline QApplication &test_app()
{
    // Never destroyed: Qt's own globals may be gone when static destructors run.
    static QApplication *instance = [] {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "cartridge_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

struct LogLine {
    // Holds QColor::name() of the first fragment, so colours are lowercase "#rrggbb".
    QString colour; // "#ff0000", "#00ff00", "#ffffff"; empty for an empty line
    QString text;
    bool operator==(const LogLine &o) const { return colour == o.colour && text == o.text; }
};

// Lets gtest print a LogLine in failure messages.
inline std::ostream &operator<<(std::ostream &os, const LogLine &l)
{
    return os << l.colour.toStdString() << " \"" << l.text.toStdString() << "\"";
}

inline LogLine red(const char *t)
{
    return {"#ff0000", t};
}
inline LogLine green(const char *t)
{
    return {"#00ff00", t};
}
inline LogLine white(const char *t)
{
    return {"#ffffff", t};
}

// The lines of a log view, with the colour of each line's text.
inline std::vector<LogLine> log_lines(const QTextEdit &view)
{
    std::vector<LogLine> out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        LogLine line;
        line.text = b.text();
        // Only the first fragment's colour is taken; a block without fragments keeps an empty
        // colour.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            line.colour = it.fragment().charFormat().foreground().color().name();
            break;
        }
        out.push_back(line);
    }
    // A fresh document still has one empty block, which is reported as no lines.
    if (out.size() == 1 && out[0].text.isEmpty() && out[0].colour.isEmpty())
        out.clear(); // an empty document
    return out;
}

class WsFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!ReaderStandIn::available())
            GTEST_SKIP() << ReaderStandIn::unavailable_reason();
        test_app();
        hid = std::make_unique<ScopedHidBackend>(empty_hid_backend());
        reader = std::make_unique<ReaderStandIn>();
        cart = std::make_shared<WsCartridge>();
        cart->rom = WsCartridge::make_rom(0x100000, 3, 0x01, 0x1234);
        cart->sram.assign(0x80000, 0);
        cart->eeprom.assign(0x800, 0);
        reader->model().set_cartridge(cart);
        settings = std::make_unique<Settings>();
        settings->set_dumper(10);
        console = std::make_unique<Console>();
        g_console = console.get();
        // Each requested pause, in milliseconds, is appended to sleeps so tests can check the
        // waits without delay.
        previous_sleep = set_sleep_function([this](int ms) { sleeps.push_back(ms); });
    }

    void TearDown() override
    {
        set_sleep_function(previous_sleep);
        console.reset();
        settings.reset();
        reader.reset();
        hid.reset();
    }

    // Opens the reader as the driver does and forgets what the opening sent.
    void open()
    {
        ASSERT_TRUE(ws_open());
        reader->model().clear_records();
    }

    // Blocks of the cartridge group that reached the reader.
    std::vector<std::array<uint8_t, 512>> ws_blocks()
    {
        std::vector<std::array<uint8_t, 512>> out;
        for (const auto &b : reader->model().blocks()) {
            // Every block the reader received must be valid; only those with group byte 0x0A are
            // returned.
            EXPECT_TRUE(b.valid);
            if (b.bytes[1] == 0x0A)
                out.push_back(b.bytes);
        }
        return out;
    }

    std::vector<WsCartridge::Write> cart_writes()
    {
        auto lock = reader->model().hold();
        return cart->writes;
    }

    void clear_cart_records()
    {
        auto lock = reader->model().hold();
        cart->writes.clear();
        cart->program_addresses.clear();
        cart->sector_erases.clear();
        cart->chip_erases = 0;
    }

    std::vector<LogLine> lines() { return log_lines(*console); }

    std::unique_ptr<ScopedHidBackend> hid;
    std::unique_ptr<ReaderStandIn> reader;
    std::shared_ptr<WsCartridge> cart;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Console> console;
    std::vector<int> sleeps;
    WaitFunction previous_sleep;
};

// A recorded cartridge write whose first field is true for a port write and false for a bus write.
inline WsCartridge::Write port(uint32_t p, uint16_t v)
{
    return {true, p, v};
}
inline WsCartridge::Write bus(uint32_t a, uint16_t v)
{
    return {false, a, v};
}

// Reads a little-endian field at byte offset i of a block; le16_at also returns uint32_t.
inline uint32_t le32_at(const std::array<uint8_t, 512> &b, int i)
{
    return le32(b.data() + i);
}
inline uint32_t le16_at(const std::array<uint8_t, 512> &b, int i)
{
    return le16(b.data() + i);
}
