#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cartridge_model.h"

// A WonderSwan cartridge in the stand-in reader: bank ports 0xC1 (SRAM) and 0xC2 (ROM),
// a mask ROM or a flash chip in the top banks of the bus, SRAM and EEPROM.
//
// The ROM (or flash) of n 64 KiB banks answers bank numbers 256 - n .. 255 in the ROM
// window 0x20000..0x2FFFF; the segment 0xF0000..0xFFFFF shows bank 255, so the header
// sits in the bus's last bytes. The chip address is the 24-bit bus address (bank and
// window offset) modulo the chip's size: a flash larger than 16 MiB shows its lower 16 MiB.
// Every member is read and written with the reader's lock held (ReaderModel::hold()).
class WsCartridge : public CartridgeModel
{
  public:
    struct Write {
        bool port; // an I/O port write (command 0x09), else a bus write (0x07)
        uint32_t address;
        uint16_t value;
        bool operator==(const Write &o) const
        {
            return port == o.port && address == o.address && value == o.value;
        }
    };

    // Settings.
    bool present = true;      // false: the bus reads 0xFF, commands do nothing
    std::vector<uint8_t> rom; // mask ROM or flash contents, whole 64 KiB banks
    bool flash = false;       // rom is a flash chip
    std::array<uint8_t, 4> flash_id = {0x01, 0x00, 0x7E, 0x22};
    bool cfi_odd_lane = false; // the query letters on the odd bytes
    bool cfi_answers = true;   // false: the chip ignores the query
    int erase_busy_reads = 3;  // memory reads an erase stays busy; a busy chip
                               // ignores command cycles and programs
    // Erase sectors of the flash from chip address 0, region by region; a sector erase
    // erases the sector holding its address. Empty: sectors of sector_size throughout.
    struct EraseRegion {
        uint32_t sectors;
        uint32_t size; // bytes
    };
    std::vector<EraseRegion> regions;
    uint32_t sector_size = 0x20000;
    // The erase-block regions the CFI answer lists, when not the real ones (an empty
    // list: none). A size of 128 goes out as the size code 0.
    std::optional<std::vector<EraseRegion>> cfi_regions;
    bool erase_without_effect = false;
    bool chip_erase_without_effect = false; // sector erases still work
    // Chip address ranges [from, to) that every erase leaves as they are: a worn chip.
    struct Range {
        uint32_t from, to;
    };
    std::vector<Range> erase_stuck;
    // Ranges that the first erase reaching them leaves as they are; it drops them from
    // the list, so the next one clears them.
    std::vector<Range> erase_late;
    bool program_without_effect = false;
    std::vector<uint8_t> sram;
    std::vector<uint8_t> eeprom;

    // Records.
    std::vector<Write> writes; // every port and bus write, in order
    int starts = 0;            // start commands received
    int chip_erases = 0;
    std::vector<uint32_t> sector_erases;     // chip address of each erased sector
    std::vector<uint32_t> program_addresses; // bus address of every program block
    uint8_t rom_bank = 0;                    // port 0xC2
    uint8_t sram_bank = 0;                   // port 0xC1

    // A mask ROM image of the given size whose header carries these codes.
    static std::vector<uint8_t> make_rom(size_t size, uint8_t rom_code, uint8_t save_code,
                                         uint16_t checksum, uint32_t seed = 1);
    // Bytes of pseudo-random data.
    static std::vector<uint8_t> pattern(size_t size, uint32_t seed);

    // The cipher the reader's firmware expects: the first 8 data bytes of each program
    // block, under the reader's key, unless its name selects plain data.
    bool enciphered() const;

    // CartridgeModel.
    void command(const uint8_t *block, std::vector<uint8_t> &answer) override;
    void read_memory(uint32_t addr, uint8_t *dst, size_t n) override;

  private:
    enum class Mode { Read, Id, Cfi };

    uint8_t bus_byte(uint32_t addr) const;
    long rom_index(uint32_t addr) const; // -1 outside the ROM
    std::vector<EraseRegion> layout() const;
    uint8_t cfi_byte(unsigned offset) const; // the answer's bytes past the query letters
    void bus_write(uint32_t addr, uint16_t value);
    void program_block(const uint8_t *block);
    void start_erase(uint32_t from, size_t length);

    Mode mode_ = Mode::Read;
    int cycle_ = 0; // position in an unlock / erase sequence
    int busy_reads_ = 0;
};
