#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a cartridge model may ask of the reader it sits in.
class ReaderView
{
  public:
    virtual ~ReaderView();
    // The key the reader hands out (a test value, never a real one).
    virtual std::array<uint8_t, 8> device_key() const = 0;
    // The name in the reader's identity block (decides plain or enciphered
    // flash data).
    virtual std::string device_name() const = 0;
};

// A cartridge in the stand-in reader. Called on the stand-in's file-system
// thread with the reader's lock held; ReaderModel::hold() takes the same lock
// for tests that inspect the model from another thread.
struct CartridgeModel {
    virtual ~CartridgeModel();
    // One valid block of group 0x0A (512 bytes, marker and CRC checked).
    // Whatever is put into answer is laid at offset 0 of "Z-DRIVER.DMP";
    // leave it empty to keep the previous answer.
    virtual void command(const uint8_t *block, std::vector<uint8_t> &answer) = 0;
    // "DUMP.ROM": n bytes from bus address addr (addr + n <= 1 MiB).
    virtual void read_memory(uint32_t addr, uint8_t *dst, size_t n) = 0;
    // Called when the model is put into a reader, and with nullptr when it is
    // taken out.
    virtual void attach(const ReaderView *reader) { reader_ = reader; }

  protected:
    const ReaderView *reader_ = nullptr;
};
