#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/cartridge_model.h"

// What the stand-in writes into its identity block.
struct ReaderIdentity {
    std::string name = "WSC_PCB02_FW300";
    std::string build = " 1203"; // text at bytes 1016..1023 (cut to 8)
    bool boot_record = false;    // "BOOT" at 256 and the key at 512
    std::string record_name = "BOOTAREA";

    std::array<uint8_t, 1024> block(const std::array<uint8_t, 8> &key) const;

    static ReaderIdentity normal();       // ordinary firmware, key by 0xF0 0x04
    static ReaderIdentity plain_cipher(); // firmware that takes flash data plain
    static ReaderIdentity boot_loader();  // "BOOT..." name with the record and key
    static ReaderIdentity rejected();     // first byte not an upper-case letter
};

// Fault switches. Counters count from the moment they are set.
struct ReaderFaults {
    bool vanished = false;           // every access fails with EIO (both faces)
    bool cmd_uncreatable = false;    // "CMD.CMD" cannot be opened for writing
    long cmd_space = -1;             // writes of "CMD.CMD" take this many bytes, then ENOSPC
    bool answer_unreadable = false;  // reads of the answer area (offset < 8192) fail
    long vanish_after_commands = -1; // vanish once this many blocks were carried out
    long vanish_after_reads = -1;    // vanish once this many reads were served
    long corrupt_block = -1;         // flip a byte of the n-th block (0-based) on arrival
    // Reads of "DUMP.ROM" that fail with EIO: count of them, once after more were served.
    struct DumpReadFailure {
        long after = 0;
        long count = 0;
    } failing_dump_reads;
    // A read of "DUMP.ROM" cut off part way, as by a link that drops: once `after` more
    // were served, one read delivers only its first `bytes` bytes and the next one (which
    // would fetch the rest) fails with EIO. Off while after < 0; -1 again once it is cut.
    struct DumpReadCut {
        long after = -1;
        size_t bytes = 0;
    } cut_dump_read;
};

enum class ReaderFile { Cmd, Answer, Dump };

// One access through the file face, handed to the access hook.
struct ReaderAccess {
    enum Kind { Lookup, Open, Read, Write, Truncate } kind;
    ReaderFile file;
    uint64_t offset = 0;
    size_t size = 0;
};

// The stand-in reader: one model with two faces, files (through the FUSE
// mount) and HID reports (through the fake backend).
class ReaderModel : public ReaderView
{
  public:
    static constexpr size_t kAnswerFileSize = 9216;
    static constexpr size_t kDumpSize = 1024 * 1024;
    static constexpr uint32_t kMcuBase = 0x08000000;
    static constexpr size_t kMcuSize = 256 * 1024;

    struct BlockRecord {
        std::array<uint8_t, 512> bytes;
        bool valid; // marker and CRC right: carried out
    };

    ReaderModel();
    ~ReaderModel() override;

    std::unique_lock<std::recursive_mutex> hold() const;

    // Configuration.
    void set_identity(const ReaderIdentity &identity);
    void set_identity_block(const std::array<uint8_t, 1024> &raw);
    void set_answer_file_size(size_t size);
    void set_device_key(const std::array<uint8_t, 8> &key);
    void set_cartridge(std::shared_ptr<CartridgeModel> cartridge);
    std::shared_ptr<CartridgeModel> cartridge() const;
    void set_answer(const std::vector<uint8_t> &bytes); // lay bytes at offset 0

    void set_faults(const ReaderFaults &faults);
    ReaderFaults faults() const;
    // Called before each file access; a nonzero errno fails it.
    using AccessHook = std::function<int(const ReaderAccess &)>;
    void set_access_hook(AccessHook hook);

    // ReaderView.
    std::array<uint8_t, 8> device_key() const override;
    std::string device_name() const override;

    // Records.
    std::vector<std::vector<uint8_t>>
    cmd_writes() const;                      // content of each "CMD.CMD" write, in order
    std::vector<BlockRecord> blocks() const; // every block that arrived, in order
    size_t bad_blocks() const;
    std::vector<uint8_t> restarts() const; // mode byte of every restart
    std::vector<std::array<uint8_t, 64>> hid_requests() const;
    size_t reads_served() const;
    size_t dump_bytes_read() const; // bytes delivered from "DUMP.ROM"
    // One entry per read of the answer file that followed new command runs:
    // whether every one of those runs had been synced before the read.
    std::vector<bool> answer_syncs() const;
    void clear_records();

    // Microcontroller flash (erased = 0xFF, writes can only clear bits).
    std::vector<uint8_t> mcu_flash(uint32_t address, size_t len) const;
    void set_mcu_flash(uint32_t address, const std::vector<uint8_t> &bytes);

    // File face, used by the FUSE glue. Results: bytes, 0, or -errno.
    int lookup(ReaderFile file);
    uint64_t file_size(ReaderFile file) const;
    // Opening "CMD.CMD" for writing starts a write session; *session names it
    // for write_cmd and release_cmd (the kernel may release a handle late).
    int open_file(ReaderFile file, bool for_write, uint64_t *session = nullptr);
    int read_file(ReaderFile file, uint8_t *dst, size_t len, uint64_t offset);
    int write_cmd(uint64_t session, const uint8_t *src, size_t len, uint64_t offset);
    int truncate_cmd(uint64_t session, uint64_t size); // session 0: the latest
    void release_cmd(uint64_t session);
    void sync_cmd(uint64_t session);

    // HID face, used by the fake backend. hid_write takes 64 data bytes
    // (after the report id) and queues the answer, if any; hid_read pops it.
    // Both return -EIO once the reader vanished; hid_read 0 when none is queued.
    int hid_write(const uint8_t *data, size_t len);
    int hid_read(uint8_t *data, size_t len);

  private:
    int check_access(const ReaderAccess &access);
    void run_block(const uint8_t *block);
    void reader_command(const uint8_t *block);
    void mcu_program(uint32_t address, const uint8_t *src, size_t len);
    uint32_t mcu_crc(uint32_t address) const;

    mutable std::recursive_mutex lock_;
    ReaderIdentity identity_;
    std::array<uint8_t, 1024> identity_block_{};
    bool raw_identity_ = false;
    std::array<uint8_t, 8> key_;
    std::vector<uint8_t> answer_;
    size_t answer_size_ = kAnswerFileSize;
    std::shared_ptr<CartridgeModel> cartridge_;
    ReaderFaults faults_;
    AccessHook hook_;
    long commands_since_fault_ = 0;
    long reads_since_fault_ = 0;
    long block_count_ = 0;
    long cmd_bytes_taken_ = 0;
    bool dump_cut_open_ = false; // a cut read's rest is still to fail
    size_t reads_served_ = 0;
    size_t dump_bytes_read_ = 0;

    struct CmdSession {
        std::vector<uint8_t> data;
        size_t executed = 0;
        bool synced = false;
    };
    std::shared_ptr<CmdSession> session_of(uint64_t id);

    std::map<uint64_t, std::shared_ptr<CmdSession>> open_sessions_;
    std::shared_ptr<CmdSession> latest_; // what "CMD.CMD" holds now
    uint64_t next_session_ = 1;
    std::vector<std::shared_ptr<CmdSession>> cmd_writes_;
    size_t runs_before_answer_ = 0; // cmd_writes_ already looked at by an answer read
    std::vector<bool> answer_syncs_;
    std::vector<BlockRecord> blocks_;
    std::vector<uint8_t> restarts_;
    std::vector<std::array<uint8_t, 64>> hid_requests_;
    std::deque<std::array<uint8_t, 64>> hid_answers_;
    std::vector<uint8_t> mcu_;
};
