#pragma once
// WonderSwan command group 0x0A: bus, port, memory and EEPROM access through the reader.

#include <cstdint>

// 1 = the first 8 data bytes of each flash-program block are enciphered.
extern uint8_t g_flash_cipher;

// Bus addresses of the cartridge windows and the bank ports (port 0xCn is 0xC0000 + n).
constexpr uint32_t WS_SRAM_WINDOW = 0x10000;
constexpr uint32_t WS_ROM_WINDOW = 0x20000;
constexpr uint32_t WS_PORT_SRAM_BANK = 0xC0001;
constexpr uint32_t WS_PORT_ROM_BANK = 0xC0002;

// Largest piece one command carries.
constexpr int WS_MEM_READ_PIECE = 2048;
constexpr int WS_MEM_WRITE_PIECE = 500;
constexpr int WS_EEP_PIECE = 128;

// Opens the reader; false when none was found, or when it was reached over HID and no
// volume holds the reader's drive (the cartridge commands only exist on the drive).
// Over HID the drive root is used only while it still holds the reader's identity
// block; otherwise the volumes are searched again.
bool ws_open();
// Starts the cartridge interface and chooses whether flash data are enciphered.
void ws_start();

// Reads cartridge memory straight from the memory file; bytes delivered (0 = failed).
int ws_direct_read(uint32_t address, uint8_t *dst, int length);

// The command functions return false when a command could not be written or an answer
// could not be read; a zero length sends nothing and succeeds.
bool ws_mem_read(uint32_t address, uint8_t *dst, int length);
bool ws_mem_write(uint32_t address, const uint8_t *src, int length);
bool ws_bus_write(uint32_t address, uint16_t value);
bool ws_port_write(uint32_t port, uint8_t value);
bool ws_eep_read(uint32_t address, uint8_t *dst, int length);
bool ws_eep_write(uint32_t address, const uint8_t *src, int length);
