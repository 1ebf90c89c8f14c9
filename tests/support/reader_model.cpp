/*
 * Simulates a card reader for tests as one lock-guarded model with two faces, files and HID
 * reports. Writes to the command file are cut into 512-byte blocks that run_block checks and
 * carries out at once. A block either acts on a simulated microcontroller flash or is forwarded to
 * an attached CartridgeModel, and its result lands in an answer buffer that answer-file reads
 * return ahead of the identity block. HID reports reach the same key, flash and restart record and
 * queue 64-byte answers for hid_read. Fault switches and an access hook make chosen accesses fail,
 * and blocks, runs, restarts and requests are recorded for inspection.
 */
#include "tests/support/reader_model.h"
#include "tests/support/test_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zlib.h>

ReaderView::~ReaderView() = default;
CartridgeModel::~CartridgeModel() = default;

namespace
{

// Key every new model starts with; set_device_key replaces it.
const std::array<uint8_t, 8> kTestKey = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0xD4, 0x68, 0x1B};

} // namespace

// Lays out the 1024-byte identity block, zero-filled first so unused bytes read as 0. The name
// takes at most 255 bytes from offset 0, which leaves byte 255 zero as a terminator for
// device_name. The record name at 256 and the eight key bytes at 512 appear only for a boot
// record, and up to 8 bytes of build text fill offsets 1016..1023.
std::array<uint8_t, 1024> ReaderIdentity::block(const std::array<uint8_t, 8> &key) const
{
    std::array<uint8_t, 1024> b{};
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 255));
    if (boot_record) {
        std::memcpy(b.data() + 256, record_name.data(), std::min<size_t>(record_name.size(), 255));
        std::memcpy(b.data() + 512, key.data(), key.size());
    }
    std::memcpy(b.data() + 1016, build.data(), std::min<size_t>(build.size(), 8));
    return b;
}

ReaderIdentity ReaderIdentity::normal()
{
    return ReaderIdentity{};
}

ReaderIdentity ReaderIdentity::plain_cipher()
{
    ReaderIdentity id;
    id.name = "WSC_PCB02_FW400";
    return id;
}

ReaderIdentity ReaderIdentity::boot_loader()
{
    ReaderIdentity id;
    id.name = "BOOTLOADER_WS_V2";
    id.boot_record = true;
    id.record_name = "BOOTAREA";
    return id;
}

ReaderIdentity ReaderIdentity::rejected()
{
    ReaderIdentity id;
    id.name = "wsc_pcb02_fw300";
    return id;
}

// The answer buffer holds kAnswerFileSize - 1024 = 8192 zero bytes, and the identity block
// supplies the file's last 1024; the flash starts fully erased at 0xFF.
ReaderModel::ReaderModel()
    : key_(kTestKey), answer_(kAnswerFileSize - 1024, 0), mcu_(kMcuSize, 0xFF)
{
    identity_block_ = identity_.block(key_);
}

ReaderModel::~ReaderModel()
{
    // Detaches the cartridge so it keeps no pointer back to a destroyed model.
    if (cartridge_)
        cartridge_->attach(nullptr);
}

// A recursive mutex, since locked methods call others that lock again: read_file calls file_size,
// hid_write calls device_name, and mcu_crc calls mcu_flash.
std::unique_lock<std::recursive_mutex> ReaderModel::hold() const
{
    return std::unique_lock<std::recursive_mutex>(lock_);
}

void ReaderModel::set_identity(const ReaderIdentity &identity)
{
    auto l = hold();
    identity_ = identity;
    // Marks the block as derived from identity_, so a later set_device_key rebuilds it with the
    // new key.
    raw_identity_ = false;
    identity_block_ = identity_.block(key_);
}

void ReaderModel::set_identity_block(const std::array<uint8_t, 1024> &raw)
{
    auto l = hold();
    identity_block_ = raw;
    // A raw block is kept as given: set_device_key no longer rewrites it.
    raw_identity_ = true;
}

void ReaderModel::set_answer_file_size(size_t size)
{
    auto l = hold();
    // Only the reported size and read limit change, not the content layout, so offsets past 9216
    // read as zero.
    answer_size_ = size;
}

void ReaderModel::set_device_key(const std::array<uint8_t, 8> &key)
{
    auto l = hold();
    key_ = key;
    if (!raw_identity_)
        identity_block_ = identity_.block(key_);
}

void ReaderModel::set_cartridge(std::shared_ptr<CartridgeModel> cartridge)
{
    auto l = hold();
    if (cartridge_)
        cartridge_->attach(nullptr);
    cartridge_ = std::move(cartridge);
    if (cartridge_)
        cartridge_->attach(this);
}

std::shared_ptr<CartridgeModel> ReaderModel::cartridge() const
{
    auto l = hold();
    return cartridge_;
}

void ReaderModel::set_answer(const std::vector<uint8_t> &bytes)
{
    auto l = hold();
    // Copies at most the 8192-byte buffer; extra input bytes are dropped, and buffer bytes past a
    // shorter input keep their old values.
    std::copy_n(bytes.begin(), std::min(bytes.size(), answer_.size()), answer_.begin());
}

void ReaderModel::set_faults(const ReaderFaults &faults)
{
    auto l = hold();
    faults_ = faults;
    // Resets every counter so the new switches count from now; a cut left open under the old
    // switches is dropped too.
    commands_since_fault_ = 0;
    reads_since_fault_ = 0;
    block_count_ = 0;
    cmd_bytes_taken_ = 0;
    dump_cut_open_ = false;
}

ReaderFaults ReaderModel::faults() const
{
    auto l = hold();
    return faults_;
}

void ReaderModel::set_access_hook(AccessHook hook)
{
    auto l = hold();
    hook_ = std::move(hook);
}

std::array<uint8_t, 8> ReaderModel::device_key() const
{
    auto l = hold();
    return key_;
}

std::string ReaderModel::device_name() const
{
    auto l = hold();
    // Reads the name back out of the block itself, so a raw block from set_identity_block is
    // honoured; strnlen stops at the block end when no zero byte appears.
    const auto *p = reinterpret_cast<const char *>(identity_block_.data());
    return std::string(p, strnlen(p, identity_block_.size()));
}

std::vector<std::vector<uint8_t>> ReaderModel::cmd_writes() const
{
    auto l = hold();
    std::vector<std::vector<uint8_t>> writes;
    for (const auto &w : cmd_writes_)
        writes.push_back(w->data);
    return writes;
}

std::vector<ReaderModel::BlockRecord> ReaderModel::blocks() const
{
    auto l = hold();
    return blocks_;
}

size_t ReaderModel::bad_blocks() const
{
    auto l = hold();
    return size_t(std::count_if(blocks_.begin(), blocks_.end(),
                                [](const BlockRecord &r) { return !r.valid; }));
}

std::vector<uint8_t> ReaderModel::restarts() const
{
    auto l = hold();
    return restarts_;
}

std::vector<std::array<uint8_t, 64>> ReaderModel::hid_requests() const
{
    auto l = hold();
    return hid_requests_;
}

size_t ReaderModel::reads_served() const
{
    auto l = hold();
    return reads_served_;
}

size_t ReaderModel::dump_bytes_read() const
{
    auto l = hold();
    return dump_bytes_read_;
}

std::vector<bool> ReaderModel::answer_syncs() const
{
    auto l = hold();
    return answer_syncs_;
}

void ReaderModel::clear_records()
{
    auto l = hold();
    // Clears records only; fault switches, counters, flash, key and open sessions stay as they
    // are.
    cmd_writes_.clear();
    runs_before_answer_ = 0;
    answer_syncs_.clear();
    blocks_.clear();
    restarts_.clear();
    hid_requests_.clear();
    hid_answers_.clear();
    reads_served_ = 0;
    dump_bytes_read_ = 0;
}

std::vector<uint8_t> ReaderModel::mcu_flash(uint32_t address, size_t len) const
{
    auto l = hold();
    std::vector<uint8_t> out(len, 0xFF);
    for (size_t i = 0; i < len; ++i) {
        // Widened to 64 bits so address + i cannot wrap past 0xFFFFFFFF back into the flash range;
        // bytes outside the flash read as erased 0xFF.
        uint64_t a = uint64_t(address) + i;
        if (a >= kMcuBase && a < kMcuBase + kMcuSize)
            out[i] = mcu_[a - kMcuBase];
    }
    return out;
}

void ReaderModel::set_mcu_flash(uint32_t address, const std::vector<uint8_t> &bytes)
{
    auto l = hold();
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Stores bytes directly, without the clear-only rule of mcu_program, so any content can be
        // preset; bytes outside the flash are ignored.
        uint64_t a = uint64_t(address) + i;
        if (a >= kMcuBase && a < kMcuBase + kMcuSize)
            mcu_[a - kMcuBase] = bytes[i];
    }
}

int ReaderModel::check_access(const ReaderAccess &access)
{
    // A vanished reader fails before the hook is consulted, so the hook never sees those accesses.
    if (faults_.vanished)
        return -EIO;
    if (hook_) {
        int err = hook_(access);
        if (err != 0)
            return -std::abs(err);
    }
    return 0;
}

int ReaderModel::lookup(ReaderFile file)
{
    auto l = hold();
    return check_access({ReaderAccess::Lookup, file, 0, 0});
}

uint64_t ReaderModel::file_size(ReaderFile file) const
{
    auto l = hold();
    switch (file) {
    case ReaderFile::Cmd:
        // Sized by the latest run, which each fresh write open replaces with an empty one.
        return latest_ ? latest_->data.size() : 0;
    case ReaderFile::Answer:
        return answer_size_;
    case ReaderFile::Dump:
        return kDumpSize;
    }
    return 0;
}

int ReaderModel::open_file(ReaderFile file, bool for_write, uint64_t *session)
{
    auto l = hold();
    if (int err = check_access({ReaderAccess::Open, file, 0, 0}))
        return err;
    // Read-only opens of any file need no session and leave *session untouched.
    if (!for_write)
        return 0;
    if (file != ReaderFile::Cmd)
        return -EACCES;
    if (faults_.cmd_uncreatable)
        return -EACCES;
    // Each opening for writing starts a new run in "CMD.CMD".
    const uint64_t id = next_session_++;
    // The run is registered three ways: as the file's current content, under its id for write_cmd
    // and release_cmd, and in cmd_writes_ for the records. Ids start at 1, so 0 stays free to mean
    // the latest run.
    latest_ = std::make_shared<CmdSession>();
    open_sessions_[id] = latest_;
    cmd_writes_.push_back(latest_);
    if (session)
        *session = id;
    return 0;
}

std::shared_ptr<ReaderModel::CmdSession> ReaderModel::session_of(uint64_t id)
{
    // Id 0 picks the latest run, as fs_truncate passes when no handle comes with the call; a
    // released or unknown id gives null.
    if (id == 0)
        return latest_;
    auto it = open_sessions_.find(id);
    return it == open_sessions_.end() ? nullptr : it->second;
}

int ReaderModel::read_file(ReaderFile file, uint8_t *dst, size_t len, uint64_t offset)
{
    auto l = hold();
    if (int err = check_access({ReaderAccess::Read, file, offset, len}))
        return err;
    const uint64_t size = file_size(file);
    if (offset >= size)
        return 0;
    // Clamped to the file size: a 4096-byte read at offset 8192 of the 9216-byte answer file
    // delivers 1024 bytes.
    len = size_t(std::min<uint64_t>(len, size - offset));
    // Only the answer area fails; the identity block from offset 8192 on stays readable.
    if (file == ReaderFile::Answer && faults_.answer_unreadable && offset < answer_.size())
        return -EIO;
    auto &failing = faults_.failing_dump_reads;
    // Example: after = 2 and count = 1 let two dump reads through, fail the third, and serve every
    // later one.
    if (file == ReaderFile::Dump && failing.count > 0) {
        if (failing.after > 0) {
            --failing.after;
        } else {
            --failing.count;
            return -EIO;
        }
    }
    auto &cut = faults_.cut_dump_read;
    // Checked before the cut itself, so the read following a cut fails exactly once and clears the
    // flag.
    if (file == ReaderFile::Dump && dump_cut_open_) {
        dump_cut_open_ = false;
        return -EIO;
    }
    // The post-decrement leaves after at -1 once it fires, which switches the cut off. With after
    // = 0, the very next dump read is the one clamped to cut.bytes.
    if (file == ReaderFile::Dump && cut.after >= 0 && cut.after-- == 0) {
        len = std::min(len, cut.bytes);
        dump_cut_open_ = true;
    }
    // With vanish_after_reads = 3, three reads are served and the fourth fails and vanishes the
    // reader; reads that failed above do not count.
    if (faults_.vanish_after_reads >= 0 && reads_since_fault_ >= faults_.vanish_after_reads) {
        faults_.vanished = true;
        return -EIO;
    }
    ++reads_since_fault_;
    ++reads_served_;
    // Looks only at runs written since the previous answer read: each such read adds one entry
    // telling whether all those runs were synced first.
    if (file == ReaderFile::Answer && runs_before_answer_ < cmd_writes_.size()) {
        answer_syncs_.push_back(
            std::all_of(cmd_writes_.begin() + long(runs_before_answer_), cmd_writes_.end(),
                        [](const std::shared_ptr<CmdSession> &s) { return s->synced; }));
        runs_before_answer_ = cmd_writes_.size();
    }
    switch (file) {
    case ReaderFile::Cmd:
        // latest_ is non-null here, because with no run the size is 0 and the read returned above.
        std::memcpy(dst, latest_->data.data() + offset, len);
        break;
    case ReaderFile::Answer:
        // Offsets below 8192 come from the answer buffer and the next 1024 from the identity
        // block, so offset 8200 gives identity byte 8. Anything further, reachable after
        // set_answer_file_size, reads as 0.
        for (size_t i = 0; i < len; ++i) {
            uint64_t o = offset + i;
            if (o < answer_.size())
                dst[i] = answer_[o];
            else if (o - answer_.size() < identity_block_.size())
                dst[i] = identity_block_[o - answer_.size()];
            else
                dst[i] = 0;
        }
        break;
    case ReaderFile::Dump:
        dump_bytes_read_ += len;
        // The offset is below the 1 MiB dump size, so the cast keeps it; with no cartridge the
        // dump reads as erased 0xFF.
        if (cartridge_)
            cartridge_->read_memory(uint32_t(offset), dst, len);
        else
            std::memset(dst, 0xFF, len);
        break;
    }
    return int(len);
}

int ReaderModel::write_cmd(uint64_t session, const uint8_t *src, size_t len, uint64_t offset)
{
    auto l = hold();
    if (int err = check_access({ReaderAccess::Write, ReaderFile::Cmd, offset, len}))
        return err;
    auto s = session_of(session);
    if (!s)
        return -EBADF;
    // Example: cmd_space = 1000 takes a 512-byte write whole, cuts a following 600-byte write to
    // 488 and returns 488, then refuses further writes. The room is shared by all runs until
    // set_faults resets it.
    if (faults_.cmd_space >= 0) {
        // A full volume: what fits is taken, the rest refused.
        const long room = faults_.cmd_space - cmd_bytes_taken_;
        if (room <= 0)
            return -ENOSPC;
        len = std::min(len, size_t(room));
        cmd_bytes_taken_ += long(len);
    }
    // Writes past the end grow the run, zero-filling any gap.
    if (offset + len > s->data.size())
        s->data.resize(offset + len);
    std::memcpy(s->data.data() + offset, src, len);
    // The reader carries out every whole block as soon as it has arrived.
    while (s->executed + 512 <= s->data.size()) {
        // Once a block makes the reader vanish the loop stops; the written data stays stored, but
        // its later blocks are not run.
        if (faults_.vanished)
            return -EIO;
        run_block(s->data.data() + s->executed);
        s->executed += 512;
    }
    return int(len);
}

int ReaderModel::truncate_cmd(uint64_t session, uint64_t size)
{
    auto l = hold();
    if (int err = check_access({ReaderAccess::Truncate, ReaderFile::Cmd, size, 0}))
        return err;
    if (faults_.cmd_uncreatable)
        return -EACCES;
    auto s = session_of(session);
    if (!s) {
        // Without a run, only a truncation to 0 succeeds, and it changes nothing.
        if (size != 0)
            return -EINVAL;
        return 0;
    }
    s->data.resize(size);
    // Rewinds execution to the last whole block within the new size, so data written again is
    // carried out again: truncating a run that executed 1024 bytes to 700 leaves executed at 512.
    s->executed = std::min<size_t>(s->executed, size - size % 512);
    return 0;
}

void ReaderModel::release_cmd(uint64_t session)
{
    auto l = hold();
    auto it = open_sessions_.find(session);
    if (it == open_sessions_.end())
        return;
    const CmdSession &s = *it->second;
    // The tail after the last executed block goes into a zeroed record, so it shows among the
    // blocks.
    if (s.data.size() % 512 != 0) {
        // A run that does not end on a block boundary: its tail is a broken block.
        BlockRecord r{};
        std::copy(s.data.begin() + s.executed, s.data.end(), r.bytes.begin());
        r.valid = false;
        blocks_.push_back(r);
    }
    // Only the id is dropped: the run stays in cmd_writes_ and, if it is the latest, remains the
    // file's content.
    open_sessions_.erase(it);
}

void ReaderModel::sync_cmd(uint64_t session)
{
    auto l = hold();
    auto it = open_sessions_.find(session);
    // Unknown ids, such as 0 from a read-only handle, are ignored.
    if (it != open_sessions_.end())
        it->second->synced = true;
}

void ReaderModel::run_block(const uint8_t *data)
{
    BlockRecord r;
    std::copy_n(data, 512, r.bytes.begin());
    // The flip happens before the check, so the chosen block fails its CRC and is recorded but
    // never carried out; block_count_ counts every arrival, valid or not.
    if (faults_.corrupt_block >= 0 && block_count_ == faults_.corrupt_block)
        r.bytes[100] ^= 0x40;
    ++block_count_;
    const uint16_t crc = crc16_bitwise(r.bytes.data(), 510);
    // A valid block starts with marker 0x5A and ends with crc16_bitwise of its first 510 bytes,
    // high byte at 510 and low byte at 511.
    r.valid = r.bytes[0] == 0x5A && r.bytes[510] == (crc >> 8) && r.bytes[511] == (crc & 0xFF);
    blocks_.push_back(r);
    if (!r.valid)
        return;
    // Byte 1 selects the target: 0xF0 the reader itself, or 0x0A the attached cartridge, whose
    // answer overwrites the start of the answer buffer. Other values are recorded without effect.
    if (r.bytes[1] == 0xF0) {
        reader_command(r.bytes.data());
    } else if (r.bytes[1] == 0x0A && cartridge_) {
        std::vector<uint8_t> answer;
        cartridge_->command(r.bytes.data(), answer);
        std::copy_n(answer.begin(), std::min(answer.size(), answer_.size()), answer_.begin());
    }
    // Only carried-out blocks count toward vanish_after_commands, and the block that reaches the
    // count still takes effect.
    ++commands_since_fault_;
    if (faults_.vanish_after_commands >= 0 &&
        commands_since_fault_ >= faults_.vanish_after_commands)
        faults_.vanished = true;
}

void ReaderModel::reader_command(const uint8_t *b)
{
    // Byte 2 is the subcommand, and bytes 3..6 hold a little-endian flash address where one is
    // used.
    switch (b[2]) {
    case 0x04: // hand out the key
        // The key lands in the first eight answer bytes, to be read back through the answer file.
        std::copy(key_.begin(), key_.end(), answer_.begin());
        break;
    case 0x07: // restart, first half: nothing visible yet
        break;
    case 0xFF:
        // The second half of a restart records the mode byte found at byte 3.
        restarts_.push_back(b[3]);
        break;
    case 0xE0: { // erase a page
        // Rounded down to its 1 KiB page, e.g. 0x08000555 to 0x08000400; a page not wholly inside
        // the flash is left alone.
        uint32_t a = le32(b + 3) & ~0x3FFu;
        if (a >= kMcuBase && a + 1024 <= kMcuBase + kMcuSize)
            std::fill_n(mcu_.begin() + (a - kMcuBase), 1024, 0xFF);
        break;
    }
    case 0xE2: { // CRC-32 of a KiB
        uint32_t crc = mcu_crc(le32(b + 3));
        for (int i = 0; i < 4; ++i)
            answer_[i] = uint8_t(crc >> (8 * i));
        break;
    }
    case 0xE4: { // write
        // The length comes from bytes 7..8, little-endian, and the data from byte 12; lengths
        // outside 1..256 are ignored.
        size_t len = size_t(b[7]) | size_t(b[8]) << 8;
        if (len >= 1 && len <= 256)
            mcu_program(le32(b + 3), b + 12, len);
        break;
    }
    default:
        break;
    }
}

// Programming ANDs into the existing bytes: writing 0x0F over 0xF0 yields 0x00, so setting bits
// again needs an erase first.
void ReaderModel::mcu_program(uint32_t address, const uint8_t *src, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        uint64_t a = uint64_t(address) + i;
        if (a >= kMcuBase && a < kMcuBase + kMcuSize)
            mcu_[a - kMcuBase] &= src[i]; // flash only clears bits
    }
}

uint32_t ReaderModel::mcu_crc(uint32_t address) const
{
    // Uses zlib's CRC-32 over 1 KiB from the given address, which is not rounded to a page; bytes
    // outside the flash count as 0xFF.
    auto bytes = mcu_flash(address, 1024);
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
}

int ReaderModel::hid_write(const uint8_t *data, size_t len)
{
    auto l = hold();
    if (faults_.vanished)
        return -EIO;
    std::array<uint8_t, 64> req{};
    // Shorter reports are zero-padded and longer ones cut to 64 bytes; every report is recorded,
    // even an unknown one.
    std::copy_n(data, std::min<size_t>(len, 64), req.begin());
    hid_requests_.push_back(req);
    std::array<uint8_t, 64> ans{};
    // Over HID only the low three address bytes travel; the flash sits at kMcuBase.
    const uint32_t address =
        kMcuBase | (uint32_t(req[1]) | uint32_t(req[2]) << 8 | uint32_t(req[3]) << 16);
    switch (req[0]) {
    case 0x11: {
        auto name = device_name();
        std::copy_n(name.begin(), std::min<size_t>(name.size(), 64), ans.begin());
        break;
    }
    case 0x10:
        // The key fills the first eight answer bytes.
        std::copy(key_.begin(), key_.end(), ans.begin());
        break;
    case 0x14: // restart: no answer
        // Records 1 only when bytes 4..7 match a fixed four-byte pattern, else 0, and queues no
        // answer.
        restarts_.push_back(req[4] == 0x54 && req[5] == 0x4F && req[6] == 0x4F && req[7] == 0x42);
        return int(len);
    case 0x16: {
        uint32_t crc = mcu_crc(address);
        for (int i = 0; i < 4; ++i)
            ans[i] = uint8_t(crc >> (8 * i));
        break;
    }
    case 0x17: {
        // The base bits are ORed in, so the address never falls below kMcuBase and only the upper
        // end needs checking: low bytes 0x7FFC00 give 0x087FFC00, past the 256 KiB flash, so that
        // erase is skipped.
        uint32_t a = address & ~0x3FFu;
        if (a + 1024 <= kMcuBase + kMcuSize)
            std::fill_n(mcu_.begin() + (a - kMcuBase), 1024, 0xFF);
        ans[0] = 0x17;
        break;
    }
    case 0x19: {
        // The piece length comes from bytes 4..5, little-endian, with data from byte 6; the
        // 56-byte cap keeps it within the 64-byte report, and out-of-range lengths are skipped but
        // still acknowledged.
        size_t piece = size_t(req[4]) | size_t(req[5]) << 8;
        if (piece >= 1 && piece <= 56)
            mcu_program(address, req.data() + 6, piece);
        ans[0] = 0x19;
        break;
    }
    default:
        return int(len); // unknown report: no answer
    }
    hid_answers_.push_back(ans);
    return int(len);
}

int ReaderModel::hid_read(uint8_t *data, size_t len)
{
    auto l = hold();
    if (faults_.vanished)
        return -EIO;
    if (hid_answers_.empty())
        return 0;
    // Answers come out in the order their requests arrived; a shorter len truncates the answer,
    // and the rest is lost.
    auto ans = hid_answers_.front();
    hid_answers_.pop_front();
    size_t n = std::min<size_t>(len, ans.size());
    std::copy_n(ans.begin(), n, data);
    return int(n);
}
