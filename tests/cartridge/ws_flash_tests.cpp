#include "tests/cartridge/ws_fixture.h"

#include "cartridge/ws_access.h"
#include "cartridge/ws_flash.h"

#include <cstring>

namespace
{

class WsFlash : public WsFixture
{
  protected:
    // Makes the cartridge a flash chip of the given size, fully erased (0xFF).
    void insert_flash(size_t size)
    {
        auto lock = reader->model().hold();
        cart->flash = true;
        cart->rom.assign(size, 0xFF);
    }
    // Copies n chip bytes from offset from, under the model's lock.
    std::vector<uint8_t> flash_bytes(size_t from, size_t n)
    {
        auto lock = reader->model().hold();
        return std::vector<uint8_t>(cart->rom.begin() + from, cart->rom.begin() + from + n);
    }
    // The identify sequence: reset, unlock, read-ID, reset twice, CFI query (0x98) at 0xF00AA, and
    // a final reset.
    const std::vector<WsCartridge::Write> identify_writes = {
        bus(0xF0000, 0xF0), bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55), bus(0xF0AAA, 0x90),
        bus(0xF0000, 0xF0), bus(0xF0000, 0xF0), bus(0xF00AA, 0x98), bus(0xF0000, 0xF0)};
};

// The letters Q, R, Y sit at bytes 0x20, 0x22 and 0x24 for the even lane (one byte later for the
// odd lane), with the size exponent at 0x4E or 0x4F. Exponents 19 to 28 are accepted; 22 gives 4
// MiB, and anything else gives 0.
TEST(WsCfi, SizeFromEitherByteLane)
{
    const struct {
        const char *name;
        bool even, odd;
        uint8_t even_exp, odd_exp;
        uint32_t size;
    } cases[] = {
        {"even lane, 2^22", true, false, 0x16, 0, 0x400000},
        {"even lane, 2^18 too small", true, false, 0x12, 0, 0},
        {"even lane, 2^29 too large", true, false, 0x1D, 0, 0},
        {"even lane, 2^19", true, false, 19, 0, 0x80000},
        {"even lane, 2^28", true, false, 28, 0, 0x10000000},
        {"odd lane, 2^23", false, true, 0, 0x17, 0x800000},
        {"both lanes: the even one counts", true, true, 0x16, 0x18, 0x400000},
        {"no letters", false, false, 0x16, 0x16, 0},
    };
    for (const auto &c : cases) {
        uint8_t b[1024] = {};
        if (c.even) {
            b[0x20] = 'Q', b[0x22] = 'R', b[0x24] = 'Y';
            b[0x4E] = c.even_exp;
        }
        if (c.odd) {
            b[0x21] = 'Q', b[0x23] = 'R', b[0x25] = 'Y';
            b[0x4F] = c.odd_exp;
        }
        // Without letters both exponents are still set, to show they are ignored.
        if (!c.even && !c.odd)
            b[0x4E] = b[0x4F] = c.even_exp;
        EXPECT_EQ(cfi_flash_size(b), c.size) << c.name;
    }
}

// Region count at word 0x2C, then four words per region from 0x2D: sector count minus one (low,
// high), then size in 256-byte units (low, high). A matching total is not enough: the 2 KiB,
// 128-byte and 96 KiB rows each add up to 4 MiB and are still refused.
TEST(WsCfi, SectorMapTrustsOnlyAListThatMakesUpTheChip)
{
    // Query words as the answer carries them: word q at byte 2q of the lane. The chip
    // size the answer gives is 4 MiB unless a row says otherwise.
    struct Listed {
        uint16_t sectors;
        uint16_t units; // sector size in 256-byte units, 0 = 128 bytes
    };
    using Regions = std::vector<FlashSectorMap::Region>;
    const struct {
        const char *name;
        int lane; // -1: no query letters
        std::vector<Listed> listed;
        int count; // the region count given, -1: as listed
        Regions regions;
        uint32_t step;
        uint8_t size_exponent = 22;
    } cases[] = {
        {"64 KiB sectors", 0, {{64, 0x100}}, -1, {{64, 0x10000}}, 0x10000},
        {"128 KiB sectors, odd lane", 1, {{32, 0x200}}, -1, {{32, 0x20000}}, 0x10000},
        {"512 sectors of 128 KiB, 64 MiB", 0, {{512, 0x200}}, -1, {{512, 0x20000}}, 0x10000, 26},
        {"8 KiB boot sectors below 64 KiB ones",
         0,
         {{8, 0x20}, {63, 0x100}},
         -1,
         {{8, 0x2000}, {63, 0x10000}},
         0x10000},
        {"short of the chip", 0, {{63, 0x100}}, -1, {}, 0x10000},
        {"past the chip", 0, {{65, 0x100}}, -1, {}, 0x10000},
        {"2 KiB sectors", 0, {{32, 0x08}, {63, 0x100}}, -1, {}, 0x10000},
        {"size code 0, 128 bytes", 0, {{512, 0}, {63, 0x100}}, -1, {}, 0x10000},
        {"96 KiB sectors", 0, {{1, 0x180}, {1, 0x80}, {62, 0x100}}, -1, {}, 0x10000},
        {"a count past the answer", 0, {{64, 0x100}}, 117, {}, 0x10000},
        {"no region", 0, {}, -1, {}, 0x10000},
        {"no query letters", -1, {{64, 0x100}}, -1, {}, 0x10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t b[1024] = {};
        // With no letters, the other fields still go on the even lane, so only the missing letters
        // cause the refusal.
        const int lane = c.lane < 0 ? 0 : c.lane;
        if (c.lane >= 0)
            b[0x20 + lane] = 'Q', b[0x22 + lane] = 'R', b[0x24 + lane] = 'Y';
        b[2 * 0x27 + lane] = c.size_exponent;
        b[2 * 0x2C + lane] = uint8_t(c.count < 0 ? int(c.listed.size()) : c.count);
        for (size_t i = 0; i < c.listed.size(); ++i) {
            const int q = 0x2D + 4 * int(i);
            // Stored as count minus one, low byte first; for example, 64 sectors become 0x3F,
            // 0x00.
            b[2 * q + lane] = uint8_t(c.listed[i].sectors - 1);
            b[2 * (q + 1) + lane] = uint8_t((c.listed[i].sectors - 1) >> 8);
            b[2 * (q + 2) + lane] = uint8_t(c.listed[i].units);
            b[2 * (q + 3) + lane] = uint8_t(c.listed[i].units >> 8);
        }
        const FlashSectorMap map = cfi_sector_map(b);
        ASSERT_EQ(map.regions.size(), c.regions.size());
        for (size_t i = 0; i < c.regions.size(); ++i) {
            EXPECT_EQ(map.regions[i].sectors, c.regions[i].sectors) << i;
            EXPECT_EQ(map.regions[i].size, c.regions[i].size) << i;
        }
        // The fallback step is checked only when the map is refused.
        if (c.regions.empty()) {
            EXPECT_EQ(map.step, c.step);
        }
    }
}

TEST(WsCfi, SectorOfAChipAddressComesFromItsRegion)
{
    // Eight 8 KiB sectors up to 0x10000, then 63 of 64 KiB up to 0x400000.
    const FlashSectorMap boot{{{8, 0x2000}, {63, 0x10000}}, 0x10000};
    const FlashSectorMap untrusted{{}, 0x1000};
    const struct {
        const FlashSectorMap &map;
        uint32_t address, start, size;
    } cases[] = {
        {boot, 0, 0, 0x2000},
        {boot, 0x3FFF, 0x2000, 0x2000},
        {boot, 0x10000, 0x10000, 0x10000},
        {boot, 0x3FFFFF, 0x3F0000, 0x10000},
        {untrusted, 0x12345, 0x12000, 0x1000},
        {FlashSectorMap{}, 0x12345, 0x10000, 0x10000},
    };
    for (const auto &c : cases) {
        const FlashSector s = flash_sector_at(c.map, c.address);
        EXPECT_EQ(s.start, c.start) << std::hex << c.address;
        EXPECT_EQ(s.size, c.size) << std::hex << c.address;
    }
}

// Identify returns the CFI size, or 0 when there is no CFI answer or the part is a mask ROM (which
// reads all 0xFF). It always logs the ID line and a CFI line, and installs ws_flash_writer.
TEST_F(WsFlash, IdentifySendsTheQueriesAndLogsBothAnswers)
{
    const struct {
        const char *name;
        bool flash, odd_lane, cfi;
        uint32_t size;
        LogLine id_line;
    } cases[] = {
        {"4 MiB flash, even lane", true, false, true, 0x400000, white("Flash ID: 01 00 7E 22")},
        {"4 MiB flash, odd lane", true, true, true, 0x400000, white("Flash ID: 01 00 7E 22")},
        {"flash without CFI", true, false, false, 0, white("Flash ID: 01 00 7E 22")},
        {"mask ROM", false, false, true, 0, white("Flash ID: FF FF FF FF")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = reader->model().hold();
            cart->flash = c.flash;
            cart->rom.assign(0x400000, 0xFF);
            cart->cfi_odd_lane = c.odd_lane;
            cart->cfi_answers = c.cfi;
        }
        console->clear();
        // ws_flash_init returns 65536, the request size the program loops below also use.
        ASSERT_EQ(ws_flash_init(), 65536);
        // Cartridge records are cleared after init so only the identify cycles are compared.
        clear_cart_records();
        EXPECT_EQ(ws_flash_op(0, nullptr, 0), int(c.size));
        EXPECT_EQ(cart_writes(), identify_writes);
        ASSERT_EQ(lines().size(), 2u);
        EXPECT_EQ(lines()[0], c.id_line);
        EXPECT_TRUE(lines()[1].text.startsWith("CFI: ")) << lines()[1];
        EXPECT_EQ(g_flash_writer, &ws_flash_writer);
    }
}

TEST_F(WsFlash, ProgrammedImageArrivesIntactWithEitherCipher)
{
    const struct {
        const char *name;
        ReaderIdentity identity;
        uint8_t cipher;
    } cases[] = {{"enciphering firmware", ReaderIdentity::normal(), 1},
                 {"plain firmware", ReaderIdentity::plain_cipher(), 0}};
    const size_t image_size = 0x100000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader->model().set_identity(c.identity);
        insert_flash(0x400000);
        ASSERT_EQ(ws_flash_init(), 65536);
        EXPECT_EQ(g_flash_cipher, c.cipher);
        ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
        // A chip erase for a 1 MiB image sets the bank base to 0x100 − 16 banks = 0xF0, so the
        // image occupies the top banks of the bus.
        ASSERT_EQ(ws_flash_op(0, nullptr, int(image_size)), 1); // chip erase
        EXPECT_EQ(g_rom_bank_base, 0xF0);
        std::vector<uint8_t> probe(1024, 0);
        // Polls until the first byte reads erased, for at most ten reads.
        for (int polls = 0; polls < 10 && probe[0] != 0xFF; ++polls)
            ASSERT_EQ(ws_dump_read(0, probe.data(), 1024), 1);
        ASSERT_EQ(probe[0], 0xFF);

        const std::vector<uint8_t> image = WsCartridge::pattern(image_size, 11);
        // A copy kept to show that programming does not alter the caller's buffer, even when
        // enciphering.
        const std::vector<uint8_t> source = image;
        reader->model().clear_records();
        for (size_t off = 0; off < image_size; off += 65536)
            ASSERT_EQ(ws_flash_op(int(off), image.data() + off, 65536), 1) << off;
        EXPECT_EQ(image, source);
        // The image fills the top of the flash, as a ROM of its size would.
        EXPECT_EQ(flash_bytes(0x300000, image_size), image);

        // On the wire only the first 8 data bytes of a block differ, and only when
        // enciphering.
        const auto blocks = ws_blocks();
        ASSERT_FALSE(blocks.empty());
        const auto &first = blocks[1]; // blocks[0] selects the bank
        ASSERT_EQ(first[2], 0x0A);
        // Data starts at byte 9, so bytes 17 onward are image bytes 8 to 499, which go unchanged
        // with both ciphers.
        EXPECT_EQ(std::memcmp(&first[9], image.data(), 8) != 0, c.cipher == 1);
        EXPECT_EQ(0, std::memcmp(&first[17], image.data() + 8, 492));

        // Reading back through the ROM window gives the image.
        std::vector<uint8_t> back(65536);
        // ROM window offset 0x20000 reads back image bytes from 0x20000.
        ASSERT_EQ(ws_dump_read(0x20000, back.data(), 65536), 1);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin() + 0x20000));
    }
}

TEST_F(WsFlash, ShortLastPieceArrivesIntactWithEitherCipher)
{
    for (const ReaderIdentity &id : {ReaderIdentity::normal(), ReaderIdentity::plain_cipher()}) {
        SCOPED_TRACE(id.name);
        reader->model().set_identity(id);
        insert_flash(0x400000);
        ASSERT_EQ(ws_flash_init(), 65536);
        // With the base set directly to 0xC0, bank 0xC0 is bus address 0xC00000, which is 0 modulo
        // the 4 MiB chip, so offset 0 lands at chip offset 0.
        g_rom_bank_base = 0xC0;
        const std::vector<uint8_t> data = WsCartridge::pattern(505, 4); // 500 + 5 bytes
        ASSERT_EQ(ws_flash_op(0, data.data(), int(data.size())), 1);
        EXPECT_EQ(flash_bytes(0, 505), data);
        // The bytes right after the 505 programmed ones stay erased, so the short piece wrote
        // nothing extra.
        EXPECT_EQ(flash_bytes(505, 8), std::vector<uint8_t>(8, 0xFF));
    }
}

TEST_F(WsFlash, OneProgramRequestIsOneWriteOfAllItsBlocks)
{
    insert_flash(0x400000);
    ASSERT_EQ(ws_flash_init(), 65536);
    g_rom_bank_base = 0xC0;
    const std::vector<uint8_t> data = WsCartridge::pattern(65536, 2);
    reader->model().clear_records();
    clear_cart_records();
    // Offset 0x30000 with base 0xC0 selects bank 0xC3 through a single port write.
    ASSERT_EQ(ws_flash_op(0x30000, data.data(), 65536), 1);
    EXPECT_EQ(cart_writes(), std::vector<WsCartridge::Write>{port(0xC0002, 0xC3)});
    const auto writes = reader->model().cmd_writes();
    // The bank, then the program run. (A write is recorded when the file is released,
    // which FUSE reports after close() returns, so an earlier one may still arrive.)
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2].size(), 512u);
    // 65536 = 131 × 500 + 36, so 132 program blocks go out as one write of 132 × 512 = 67584
    // bytes.
    EXPECT_EQ(writes.back().size(), 67584u);
    const auto blocks = ws_blocks();
    // 133 blocks: the bank selection followed by the 132 program blocks.
    ASSERT_EQ(blocks.size(), 133u);
    for (size_t i = 1; i < blocks.size(); ++i) {
        // Program addresses start at bus 0x20000, the ROM window, and step by 500.
        EXPECT_EQ(le32_at(blocks[i], 3), 0x20000 + 500 * (i - 1));
        EXPECT_EQ(le16_at(blocks[i], 7), i == 132 ? 36u : 500u);
    }
}

TEST_F(WsFlash, ProgramFailuresAreReported)
{
    insert_flash(0x400000);
    ASSERT_EQ(ws_flash_init(), 65536);
    const std::vector<uint8_t> data(65536, 0x00);

    // Past the 16 MiB the bus reaches.
    g_rom_bank_base = 0;
    clear_cart_records();
    EXPECT_EQ(ws_flash_op(0x1000000, data.data(), 65536), 0);
    EXPECT_TRUE(cart_writes().empty());
    g_rom_bank_base = 0xF0;
    EXPECT_EQ(ws_flash_op(0x100000, data.data(), 65536), 0);
    // Across a bank, into the next bus window.
    EXPECT_EQ(ws_flash_op(0x10400, data.data(), 65536), 0);
    EXPECT_TRUE(cart_writes().empty());
    {
        auto lock = reader->model().hold();
        EXPECT_TRUE(cart->program_addresses.empty());
    }

    ReaderFaults faults;
    faults.cmd_uncreatable = true;
    reader->model().set_faults(faults);
    // With the command file uncreatable, both the operation and a direct program fail.
    EXPECT_EQ(ws_flash_op(0, data.data(), 65536), 0);
    EXPECT_FALSE(ws_flash_program(0x20000, data.data(), 65536));
}

TEST_F(WsFlash, ChipEraseReturnsAtOnceAndTheCallerWaits)
{
    insert_flash(0x400000);
    {
        auto lock = reader->model().hold();
        std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
        cart->erase_busy_reads = 2;
    }
    ASSERT_EQ(ws_flash_init(), 65536);
    ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
    clear_cart_records();
    const size_t reads = reader->model().reads_served();
    // Chip erase of a 3 MiB image sends its cycles and reads nothing back; the base becomes 0x100
    // − 0x30 = 0xD0.
    EXPECT_EQ(ws_flash_op(0, nullptr, 0x300000), 1);
    EXPECT_EQ(reader->model().reads_served(), reads);
    EXPECT_EQ(g_rom_bank_base, 0xD0);
    // Reset, unlock, erase setup (0x80), unlock again, then chip erase (0x10).
    const std::vector<WsCartridge::Write> chip = {
        bus(0xF0000, 0xF0), bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55), bus(0xF0AAA, 0x80),
        bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55), bus(0xF0AAA, 0x10)};
    EXPECT_EQ(cart_writes(), chip);

    // A busy chip ignores programs and command cycles (here a read-ID query).
    const std::vector<uint8_t> early(1024, 0x00);
    // The program request is accepted, but the final all-0xFF read shows the busy chip dropped it.
    ASSERT_EQ(ws_flash_op(0, early.data(), 1024), 1);
    for (const auto &w : {bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55), bus(0xF0AAA, 0x90)})
        ASSERT_TRUE(ws_bus_write(w.address, w.value));

    // Busy for two reads, then erased.
    std::vector<uint8_t> probe(1024);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ws_dump_read(0, probe.data(), 1024), 1);
        EXPECT_NE(probe[0], 0xFF);
    }
    // After the two busy reads the chip reads erased, including the first KiB the early program
    // targeted.
    ASSERT_EQ(ws_dump_read(0, probe.data(), 1024), 1);
    EXPECT_EQ(probe, std::vector<uint8_t>(1024, 0xFF));
}

// One sector erase for each sector the 128 KiB block touches, of the size the CFI answer
// gives, else of 64 KiB; nothing past the bus's last bank.
TEST_F(WsFlash, BlockEraseErasesEachSectorOfTheBlock)
{
    // Each sector erase through its bank, then the block read back bank by bank.
    const auto erases = [](std::initializer_list<uint8_t> banks,
                           std::initializer_list<uint8_t> read_back) {
        std::vector<WsCartridge::Write> out;
        for (uint8_t bank : banks)
            for (const auto &w :
                 {port(0xC0002, bank), bus(0xF0AAA, 0xF0), bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55),
                  bus(0xF0AAA, 0x80), bus(0xF0AAA, 0xAA), bus(0xF0555, 0x55), bus(0x20000, 0x30)})
                out.push_back(w);
        for (uint8_t bank : read_back)
            out.push_back(port(0xC0002, bank));
        return out;
    };
    const struct {
        const char *name;
        uint32_t sector;
        bool in_cfi;
        int image, offset;
        std::vector<WsCartridge::Write> writes;
        size_t sector_erases;
    } cases[] = {
        {"128 KiB sectors", 0x20000, true, 0x100000, 0x20000, erases({0xF2}, {0xF3}), 1},
        {"64 KiB sectors", 0x10000, true, 0x100000, 0x20000, erases({0xF2, 0xF3}, {0xF2, 0xF3}), 2},
        {"64 KiB sectors, none in the CFI answer", 0x10000, false, 0x100000, 0x20000,
         erases({0xF2, 0xF3}, {0xF2, 0xF3}), 2},
        {"128 KiB sectors, none in the CFI answer", 0x20000, false, 0x100000, 0x20000,
         erases({0xF2, 0xF3}, {0xF2, 0xF3}), 2},
        {"128 KiB sectors, block across two", 0x20000, true, 0x110000, 0x20000,
         erases({0xF1, 0xF2}, {0xF1, 0xF2}), 2},
        {"64 KiB sectors, block past the last bank", 0x10000, true, 0x110000, 0x100000,
         erases({0xFF}, {}), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        insert_flash(0x400000);
        {
            auto lock = reader->model().hold();
            std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
            // Three busy reads before each sector reads erased.
            cart->erase_busy_reads = 3;
            cart->sector_size = c.sector;
            cart->cfi_regions.reset();
            if (!c.in_cfi)
                cart->cfi_regions.emplace();
        }
        ASSERT_EQ(ws_flash_init(), 65536);
        ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
        clear_cart_records();
        sleeps.clear();
        EXPECT_EQ(ws_flash_op(c.offset, nullptr, c.image), 1);
        EXPECT_EQ(cart_writes(), c.writes);
        // Each sector ends as soon as its first KiB reads erased.
        EXPECT_EQ(sleeps, std::vector<int>(3 * c.sector_erases, 100));
        // The block is erased; the sectors around it keep their bytes.
        const size_t from = 0x400000 - size_t(c.image) + size_t(c.offset);
        const size_t to = std::min<size_t>(from + 0x20000, 0x400000);
        EXPECT_EQ(flash_bytes(from, to - from), std::vector<uint8_t>(to - from, 0xFF));
        // The sector-aligned bounds around the block; 16 bytes just outside each must keep their
        // 0x00.
        const size_t below = from - from % c.sector;
        const size_t above = (to + c.sector - 1) / c.sector * c.sector;
        EXPECT_EQ(flash_bytes(below - 16, 16), std::vector<uint8_t>(16, 0x00));
        if (above < 0x400000) {
            EXPECT_EQ(flash_bytes(above, 16), std::vector<uint8_t>(16, 0x00));
        }
    }
}

// On a chip under 16 MiB the bus address is taken modulo the chip's size: the top block of
// a 4 MiB top-boot chip holds one 64 KiB sector and the eight 8 KiB boot sectors. The bank
// port is written once for each bank, by the erase and again by the read back.
TEST_F(WsFlash, BlockEraseFindsTheSectorsByTheChipAddress)
{
    insert_flash(0x400000);
    {
        auto lock = reader->model().hold();
        std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
        // A top-boot layout: 63 sectors of 64 KiB, then eight 8 KiB boot sectors from 0x3F0000.
        cart->regions = {{63, 0x10000}, {8, 0x2000}};
        cart->erase_busy_reads = 0;
    }
    ASSERT_EQ(ws_flash_init(), 65536);
    ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
    clear_cart_records();
    // Base 0xF0 plus 0xE0000 is bank 0xFE, and bus 0xFE0000 modulo 4 MiB is chip offset 0x3E0000,
    // the last 64 KiB sector before the boot sectors.
    EXPECT_EQ(ws_flash_op(0xE0000, nullptr, 0x100000), 1);
    std::vector<uint32_t> sectors{0x3E0000};
    for (uint32_t boot = 0x3F0000; boot < 0x400000; boot += 0x2000)
        sectors.push_back(boot);
    std::vector<WsCartridge::Write> ports;
    for (const auto &w : cart_writes())
        if (w.port)
            ports.push_back(w);
    EXPECT_EQ(ports, (std::vector<WsCartridge::Write>{port(0xC0002, 0xFE), port(0xC0002, 0xFF),
                                                      port(0xC0002, 0xFE), port(0xC0002, 0xFF)}));
    {
        auto lock = reader->model().hold();
        EXPECT_EQ(cart->sector_erases, sectors);
    }
    EXPECT_EQ(flash_bytes(0x3E0000, 0x20000), std::vector<uint8_t>(0x20000, 0xFF));
    // The byte range below the block keeps its 0x00.
    EXPECT_EQ(flash_bytes(0x3DFFF0, 16), std::vector<uint8_t>(16, 0x00));
}

TEST_F(WsFlash, SectorEraseThatNeverCompletesFailsAfterItsLastPoll)
{
    insert_flash(0x400000);
    {
        auto lock = reader->model().hold();
        std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
        cart->erase_without_effect = true;
    }
    ASSERT_EQ(ws_flash_init(), 65536);
    ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
    sleeps.clear();
    const size_t reads = reader->model().reads_served();
    // The erase never takes effect, so the block erase fails after its poll reads run out.
    EXPECT_EQ(ws_flash_op(0x40000, nullptr, 0x100000), 0);
    // One pause between each pair of polls, hence one fewer pause than reads.
    EXPECT_EQ(sleeps, std::vector<int>(WS_SECTOR_ERASE_READS - 1, WS_SECTOR_ERASE_PAUSE_MS));
    EXPECT_GE(reader->model().reads_served() - reads, size_t(WS_SECTOR_ERASE_READS));
}

TEST_F(WsFlash, LargeFlashErasesBlockZeroLikeTheOthers)
{
    insert_flash(0x2000000); // 32 MiB: the block path for an image of up to 16 MiB
    {
        auto lock = reader->model().hold();
        std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
        cart->erase_busy_reads = 1;
    }
    ASSERT_EQ(ws_flash_init(), 65536);
    // Identify reports the whole 32 MiB.
    ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x2000000);
    clear_cart_records();
    const int image = 0x100000;
    for (int off = 0; off < image; off += 0x20000)
        ASSERT_EQ(ws_flash_op(off, nullptr, image), 1) << off;
    {
        auto lock = reader->model().hold();
        EXPECT_EQ(cart->chip_erases, 0);
        EXPECT_EQ(cart->sector_erases.size(), 8u);
        ASSERT_FALSE(cart->sector_erases.empty());
        // The first sector erased is at 0x1000000 − 0x100000 = 0xF00000, at the start of the
        // image.
        EXPECT_EQ(cart->sector_erases[0], 0x1000000u - image);
    }
    // The bus reaches the lower 16 MiB of the chip; the image ends where they end.
    EXPECT_EQ(flash_bytes(0x1000000 - image, image), std::vector<uint8_t>(image, 0xFF));
    EXPECT_EQ(flash_bytes(0x1000000 - image - 16, 16), std::vector<uint8_t>(16, 0x00));
    // The chip above the 16 MiB the bus reaches is left untouched.
    EXPECT_EQ(flash_bytes(0x1000000, 16), std::vector<uint8_t>(16, 0x00));
}

// After a chip erase each block of the image is read back as far as the bus reaches: an
// image of three banks ends at the bus end, inside its second block, and a block past the
// bus cannot be proven.
TEST_F(WsFlash, ProveReadsABlockOfTheImageUpToTheBusEnd)
{
    insert_flash(0x400000);
    {
        auto lock = reader->model().hold();
        std::fill(cart->rom.begin(), cart->rom.end(), 0x00);
        cart->erase_busy_reads = 0;
    }
    ASSERT_EQ(ws_flash_init(), 65536);
    ASSERT_EQ(ws_flash_op(0, nullptr, 0), 0x400000);
    // 0x30000 is three banks, so the base is 0x100 − 3 = 0xFD.
    ASSERT_EQ(ws_flash_op(0, nullptr, 0x30000), 1); // chip erase; bank base 0xFD
    const struct {
        int offset;
        int result;
        size_t read;
    } cases[] = {{0, 1, 0x20000}, {0x20000, 1, 0x10000}, {0x40000, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        reader->model().clear_records();
        EXPECT_EQ(ws_flash_prove(c.offset), c.result);
        EXPECT_EQ(reader->model().dump_bytes_read(), c.read);
    }
    auto lock = reader->model().hold();
    // Proving reads only and erases no sector.
    EXPECT_TRUE(cart->sector_erases.empty());
}

TEST_F(WsFlash, InitFailsWithoutAReader)
{
    // With no volume listed, the reader is not found and init returns 0.
    ScopedVolumes none({});
    EXPECT_EQ(ws_flash_init(), 0);
}

} // namespace
