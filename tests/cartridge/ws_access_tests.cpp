/*
 * Drives the WonderSwan ROM and save handlers against the fixture's simulated reader and
 * cartridge, then compares the data that comes back and the bank-port writes and command blocks
 * that were recorded. The ROM tests cover bank-base arithmetic, bank selection over each listed
 * ROM size, and refusal of reads that fail or cross a bank edge. The save tests round-trip both
 * save types in chunks and inject reader faults. Most tests call ws_dump_init or ws_save_init
 * first, because that call sets the chunk size the later reads and writes rely on.
 */
#include "tests/cartridge/ws_fixture.h"

#include "cartridge/ws_access.h"
#include "ui/ws_panel.h"

#include <QComboBox>

namespace
{

class WsAccess : public WsFixture
{
  protected:
    // Copies n ROM bytes while holding the model's lock, the same one the tests take when they
    // replace cart->rom.
    std::vector<uint8_t> rom_bytes(size_t from, size_t n)
    {
        auto lock = reader->model().hold();
        return std::vector<uint8_t>(cart->rom.begin() + from, cart->rom.begin() + from + n);
    }
    // Type 2 picks combo index 1, the entry the EEPROM test uses; any other type picks index 0.
    void choose_save_type(int type) { settings->combo2->setCurrentIndex(type == 2 ? 1 : 0); }
};

TEST(WsBanks, BankBaseRoundsAPartialBankUp)
{
    // Banks are 0x10000 bytes and sit at the top of the 256-bank bus, so the base is 256 minus the
    // bank count, rounded up: 0x300000 is 48 banks, base 208 (0xD0); 0x10001 needs 2 banks, base
    // 254; 0x1000000 fills all 256, base 0.
    const struct {
        uint32_t size;
        uint8_t base;
    } cases[] = {{0x20000, 254}, {0x400000, 192}, {0x1000000, 0}, {0x300000, 0xD0}, {0x10000, 255},
                 {0x10001, 254}, {0x30001, 252},  {0x2000000, 0}, {0xFFFF, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(ws_bank_base_for(c.size), c.base) << std::hex << c.size;
}

TEST_F(WsAccess, EveryRomSizeMapsItsBanksToTheTopOfTheBus)
{
    for (const OptionEntry &size : g_ws_rom_sizes) {
        SCOPED_TRACE(size.name);
        {
            auto lock = reader->model().hold();
            cart->rom = WsCartridge::pattern(size_t(size.value), uint32_t(size.value));
        }
        ws_panel_set_rom_size(size.value);
        // 65536 is the chunk size, one whole bank per read.
        ASSERT_EQ(ws_dump_init(), 65536);
        const int banks = size.value / 65536;
        EXPECT_EQ(g_rom_bank_base, uint8_t(256 - banks));
        clear_cart_records();

        std::vector<uint8_t> got(65536);
        // Reads the first bank and the last one, which is bank 255 for every size.
        for (int offset : {0, size.value - 65536}) {
            ASSERT_EQ(ws_dump_read(offset, got.data(), 65536), 1);
            EXPECT_EQ(got, rom_bytes(size_t(offset), 65536));
        }
        std::vector<uint8_t> head(1024);
        ASSERT_EQ(ws_dump_read(0, head.data(), 1024), 1);
        EXPECT_EQ(head, rom_bytes(0, 1024));
        // The port is written only when the bank changes: base for offset 0, 0xFF for the last
        // bank, then base again for the 1 KiB head read.
        const std::vector<WsCartridge::Write> expected = {port(0xC0002, uint16_t(256 - banks)),
                                                          port(0xC0002, 0xFF),
                                                          port(0xC0002, uint16_t(256 - banks))};
        EXPECT_EQ(cart_writes(), expected);
    }
}

TEST_F(WsAccess, RomReadFailsWhenTheReaderCannotDeliver)
{
    ws_panel_set_rom_size(0x100000);
    ASSERT_EQ(ws_dump_init(), 65536);
    std::vector<uint8_t> got(65536);
    // The hook fails every read of the dump file with EIO, so both a full chunk and a partial one
    // report 0.
    reader->model().set_access_hook([](const ReaderAccess &a) {
        return a.file == ReaderFile::Dump && a.kind == ReaderAccess::Read ? EIO : 0;
    });
    EXPECT_EQ(ws_dump_read(0, got.data(), 65536), 0);
    EXPECT_EQ(ws_dump_read(0, got.data(), 1024), 0);

    // Beyond the 256 banks the bus reaches nothing is read, nothing selected.
    reader->model().set_access_hook(nullptr);
    // With base 0 the 256 banks cover 0 to 0xFFFFFF, so 0x1000000 would be bank 256.
    g_rom_bank_base = 0;
    clear_cart_records();
    EXPECT_EQ(ws_dump_read(0x1000000, got.data(), 65536), 0);
    EXPECT_TRUE(cart_writes().empty());

    // A request that would run out of its bank into the next bus window.
    EXPECT_EQ(ws_dump_read(0xFC00, got.data(), 2048), 0);
    EXPECT_EQ(ws_dump_read(0x10001, got.data(), 65536), 0);
    EXPECT_TRUE(cart_writes().empty());
    EXPECT_EQ(ws_dump_read(0xFC00, got.data(), 1024), 1);
}

TEST_F(WsAccess, SramRoundTripSelectsEachBankOnceAtItsFirstChunk)
{
    // 0x20000 bytes are two banks, that is 64 chunks of 2048; combo index 0 gives the 2048-byte
    // chunk.
    const int size = 0x20000;
    settings->combo2->setCurrentIndex(0);
    ASSERT_EQ(ws_save_init(), 2048);
    const std::vector<uint8_t> data = WsCartridge::pattern(size, 3);
    clear_cart_records();
    for (int off = 0; off < size; off += 2048)
        ASSERT_EQ(ws_save_write(off, data.data() + off, 2048), 1) << off;
    {
        auto lock = reader->model().hold();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), cart->sram.begin()));
    }
    // Just two bank writes, bank 0 at offset 0 and bank 1 at 0x10000, each at the first chunk of
    // its bank.
    const std::vector<WsCartridge::Write> banks = {port(0xC0001, 0), port(0xC0001, 1)};
    EXPECT_EQ(cart_writes(), banks);

    clear_cart_records();
    reader->model().clear_records();
    std::vector<uint8_t> back(size);
    for (int off = 0; off < size; off += 2048)
        ASSERT_EQ(ws_save_read(off, back.data() + off, 2048), 1) << off;
    EXPECT_EQ(back, data);
    EXPECT_EQ(cart_writes(), banks);
    // Every block whose byte 2 is 0x04 must carry at byte 3 a little-endian value between 0x10000
    // and 0x1FFFF.
    for (const auto &b : ws_blocks()) {
        if (b[2] == 0x04) {
            EXPECT_EQ(le32_at(b, 3) & 0xFFFF0000u, 0x10000u);
        }
    }
}

TEST_F(WsAccess, EepromRoundTripIsOneCommandPerChunk)
{
    settings->combo2->setCurrentIndex(1);
    ASSERT_EQ(ws_save_init(), 128);
    const std::vector<uint8_t> data = WsCartridge::pattern(2048, 5);
    reader->model().clear_records();
    for (int off = 0; off < 2048; off += 128)
        ASSERT_EQ(ws_save_write(off, data.data() + off, 128), 1);
    auto blocks = ws_blocks();
    // 2048 / 128 gives 16 chunks, one block each; block i carries offset 128 * i at byte 4 and
    // length 128 at byte 8.
    ASSERT_EQ(blocks.size(), 16u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i][2], 0x10);
        EXPECT_EQ(le32_at(blocks[i], 4), 128 * i);
        EXPECT_EQ(le16_at(blocks[i], 8), 128u);
    }
    {
        auto lock = reader->model().hold();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), cart->eeprom.begin()));
    }
    reader->model().clear_records();
    std::vector<uint8_t> back(2048);
    for (int off = 0; off < 2048; off += 128)
        ASSERT_EQ(ws_save_read(off, back.data() + off, 128), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ws_blocks().size(), 16u);
    EXPECT_TRUE(cart_writes().empty()); // no bank port for EEPROM
}

TEST_F(WsAccess, SaveFailuresAreReported)
{
    // With both save hooks cleared, reads and writes report 0 and send no block.
    g_save_reader = nullptr;
    g_save_writer = nullptr;
    std::vector<uint8_t> buf(2048);
    reader->model().clear_records();
    EXPECT_EQ(ws_save_write(0, buf.data(), 2048), 0);
    EXPECT_EQ(ws_save_read(0, buf.data(), 2048), 0);
    EXPECT_TRUE(ws_blocks().empty());

    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        // Faults are cleared before ws_save_init, so the init succeeds and only the calls after it
        // meet the fault.
        ReaderFaults none;
        reader->model().set_faults(none);
        choose_save_type(type);
        const int chunk = ws_save_init();
        ASSERT_GT(chunk, 0);
        ReaderFaults faults;
        faults.cmd_uncreatable = true;
        reader->model().set_faults(faults);
        EXPECT_EQ(ws_save_write(0, buf.data(), chunk), 0);
        // The second chunk fails as well, so the failure does not depend on offset 0.
        EXPECT_EQ(ws_save_write(chunk, buf.data(), chunk), 0);
        faults = ReaderFaults{};
        faults.answer_unreadable = true;
        reader->model().set_faults(faults);
        EXPECT_EQ(ws_save_read(chunk, buf.data(), chunk), 0);
    }
}

TEST_F(WsAccess, InitFailsWithoutAReader)
{
    // With an empty volume list there is no reader drive, so both inits return 0.
    ScopedVolumes none({});
    EXPECT_EQ(ws_dump_init(), 0);
    EXPECT_EQ(ws_save_init(), 0);
}

} // namespace
