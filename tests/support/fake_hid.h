#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/hid_backend.h"
#include "tests/support/reader_model.h"

// A HID backend without hardware: lists the stand-in reader as interface
// 0483:5750 and routes its reports to the ReaderModel's HID face.
class FakeHidBackend : public HidBackend
{
  public:
    struct Options {
        bool present = true;            // the reader is listed at all
        int appears_on_enumeration = 1; // listed from this enumeration on (1 = first)
        bool silent = false;            // the reader takes reports but never answers
        bool decoy_first = false;       // another, non-matching interface listed before it
        bool wait_timeout = false;      // a read with nothing to give waits its time-out
        int late_answers = 0; // the answers to this many requests come after their read timed out
        // Unasked reports, this many in all, each read before any answer (a
        // large count stands for a reader that never stops sending).
        long chatter = 0;
        uint16_t usage_page = 0xFF00;
        uint16_t usage = 0x0001;
    };

    explicit FakeHidBackend(std::shared_ptr<ReaderModel> reader);
    FakeHidBackend(std::shared_ptr<ReaderModel> reader, Options options);

    std::vector<HidInterfaceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string &path) override;

    void set_options(const Options &options);
    Options options() const;
    int enumerations() const { return enumerations_; }
    int opens() const { return opens_; }
    // Reads of the reader's device, answered or not.
    long reads() const { return reads_; }
    // Reads with a time-out made while no written request awaited its answer:
    // a drain's reads, which take only the reports already waiting (should
    // stay 0; each request reads its answer right after its write).
    long drain_reads_that_wait() const { return drain_reads_that_wait_; }
    // Reports written to the decoy (should stay 0).
    int decoy_reports() const { return decoy_reports_; }

    static constexpr const char *kReaderPath = "/dev/hidraw-fake-reader";
    static constexpr const char *kDecoyPath = "/dev/hidraw-fake-decoy";

  private:
    friend class FakeHidDevice;
    std::shared_ptr<ReaderModel> reader_;
    mutable std::mutex lock_;
    Options options_;
    std::atomic<int> enumerations_{0};
    std::atomic<int> opens_{0};
    std::atomic<int> decoy_reports_{0};
    std::atomic<long> reads_{0};
    std::atomic<long> drain_reads_that_wait_{0};
    std::atomic<bool> answer_awaited_{false}; // a request was written, its answer not read yet
    long chatter_given_ = 0;
    int late_given_ = 0;          // requests whose answer came late so far
    bool answer_pending_ = false; // the next read times out; the answer stays queued
};

// Installs a backend for its lifetime (and closes the devices the channel
// holds when it goes, so no fake device outlives its backend).
class ScopedHidBackend
{
  public:
    explicit ScopedHidBackend(std::shared_ptr<HidBackend> backend);
    ~ScopedHidBackend();
    ScopedHidBackend(const ScopedHidBackend &) = delete;
    ScopedHidBackend &operator=(const ScopedHidBackend &) = delete;

  private:
    std::shared_ptr<HidBackend> previous_;
};

// A backend that lists nothing: no HID reader present.
std::shared_ptr<HidBackend> empty_hid_backend();
