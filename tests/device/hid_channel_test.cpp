/*
 * Tests the HID channel. hid_open_devices picks up to a maximum number of interfaces by vendor,
 * product, usage page and usage, and hid_write_report and hid_read_report move reports to and from
 * an opened interface by index. The fixture's fake backend lists a decoy interface ahead of the
 * reader and answers from a ReaderModel, whose recorded requests show which interface got each
 * report. The tests cover matching, closing with max zero, length and index limits, short reads,
 * error printing, and that the drain before each request never waits.
 */
#include "device/hid_channel.h"
#include "device/reader_commands.h"
#include "tests/device/device_fixture.h"

#include <functional>
#include <vector>

namespace
{

// A reader with the decoy listed first, for the matching rules.
class HidChannelTest : public DeviceTest
{
  protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        model = std::make_shared<ReaderModel>();
        FakeHidBackend::Options o;
        o.decoy_first = true;
        fake = std::make_shared<FakeHidBackend>(model, o);
        use_hid(fake);
    }

    // Opens at most one interface with the reader's ids, any usage page and any usage.
    int open_reader() { return hid_open_devices(1, 0x0483, 0x5750, -1, -1); }

    std::shared_ptr<ReaderModel> model;
    std::shared_ptr<FakeHidBackend> fake;
};

} // namespace

TEST_F(HidChannelTest, MatchingByIdsAndUsage)
{
    // The fields are max count, vendor, product, usage page, usage, and the expected open count.
    // In the table, page 0xFF00 with usage 1 matches the reader, and page 0x0001 or usage 6 match
    // nothing. All-zero ids open one interface, all -1 with max 2 opens both the decoy and the
    // reader, and a max of 0 or below opens none.
    struct Case {
        int max, vid, pid, page, usage, opened;
    } cases[] = {
        {1, 0x0483, 0x5750, -1, -1, 1},
        {1, 0x0483, 0x5750, 0xFF00, 1, 1},
        {1, 0x0483, 0x5750, 0x0001, -1, 0},
        {1, 0x0483, 0x5750, -1, 6, 0},
        {1, 0x0483, 0x1234, -1, -1, 0},
        {1, 0, 0, 0, 0, 1},
        {2, -1, -1, -1, -1, 2},
        {0, 0x0483, 0x5750, -1, -1, 0},
        {-3, 0x0483, 0x5750, -1, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hid_open_devices(c.max, c.vid, c.pid, c.page, c.usage), c.opened)
            << c.max << " " << c.vid << " " << c.pid << " " << c.page << " " << c.usage;

    // With any ids and max 1 only the first listed interface (the decoy) is opened.
    ASSERT_EQ(hid_open_devices(1, -1, -1, -1, -1), 1);
    // Report 0x11 sent to index 0 reaches the decoy. Its count becomes one and the model records
    // no request.
    uint8_t req[64] = {0x11};
    EXPECT_EQ(hid_write_report(0, req, 64, 100), 64);
    EXPECT_EQ(fake->decoy_reports(), 1);
    EXPECT_TRUE(model->hid_requests().empty());
}

TEST_F(HidChannelTest, OpeningWithMaxZeroClosesTheList)
{
    ASSERT_EQ(open_reader(), 1);
    uint8_t buf[64] = {};
    EXPECT_EQ(hid_write_report(0, buf, 64, 100), 64);
    EXPECT_EQ(hid_open_devices(0, 0x0483, 0x5750, -1, -1), 0);
    // After the reopen with max 0, index 0 no longer exists, so both directions return -1.
    EXPECT_EQ(hid_write_report(0, buf, 64, 100), -1);
    EXPECT_EQ(hid_read_report(0, buf, 64, 100), -1);
}

TEST_F(HidChannelTest, LengthAndIndexRules)
{
    ASSERT_EQ(open_reader(), 1);
    // The buffer holds 600 bytes so the 515-byte case fits.
    std::vector<uint8_t> buf(600, 0);
    // Lengths 0 to 515 are accepted; 516 and negative lengths fail. With one interface open,
    // negative indexes act like index 0, while indexes 1 and 5 fail.
    struct Case {
        int index, len, written;
    } cases[] = {
        {0, 64, 64},  {0, 515, 515}, {0, 516, -1}, {0, -1, -1}, {0, 0, 0},
        {-1, 64, 64}, {-7, 64, 64},  {1, 64, -1},  {5, 64, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hid_write_report(c.index, buf.data(), c.len, 100), c.written)
            << "write index " << c.index << " len " << c.len;
        // Nothing is queued for these requests (report id 0 asks nothing).
        const int read_ok = c.written < 0 ? -1 : 0;
        // A read that finds no answer returns 0. A read with the same bad index or length returns
        // -1.
        EXPECT_EQ(hid_read_report(c.index, buf.data(), c.len, 100), read_ok)
            << "read index " << c.index << " len " << c.len;
    }
}

TEST_F(HidChannelTest, ReadCopiesAtMostLenBytesOfTheAnswer)
{
    ASSERT_EQ(open_reader(), 1);
    // Request 0x10 makes the model answer with its device key.
    uint8_t req[64] = {0x10};
    ASSERT_EQ(hid_write_report(0, req, 64, 100), 64);
    uint8_t ans[64];
    // The 0xEE fill shows that a 4-byte read leaves ans[4] untouched.
    std::memset(ans, 0xEE, sizeof ans);
    EXPECT_EQ(hid_read_report(0, ans, 4, 100), 4);
    const auto key = model->device_key();
    EXPECT_TRUE(std::equal(key.begin(), key.begin() + 4, ans));
    EXPECT_EQ(ans[4], 0xEE);

    // A fresh request comes before the full read, so that read has an answer of its own.
    ASSERT_EQ(hid_write_report(0, req, 64, 100), 64);
    EXPECT_EQ(hid_read_report(0, ans, 64, 100), 64);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), ans));
}

TEST_F(HidChannelTest, TransferErrorsArePrintedAndGiveMinusOne)
{
    ASSERT_EQ(open_reader(), 1);
    ReaderFaults f;
    // A vanished reader makes both directions fail. Each failure prints errno 5 and its text on
    // stdout and returns -1.
    f.vanished = true;
    model->set_faults(f);
    uint8_t buf[64] = {0x11};
    testing::internal::CaptureStdout();
    EXPECT_EQ(hid_write_report(0, buf, 64, 100), -1);
    EXPECT_EQ(hid_read_report(0, buf, 64, 100), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "err 5: Input/output error\nerr 5: Input/output error\n");
}

// The drain before each request takes only the reports already waiting. A
// drain read that waited the request's time-out would add 100 ms to every
// request: two per open, some twenty per KiB page of an update.
TEST_F(HidChannelTest, DrainBeforeARequestNeverWaits)
{
    constexpr uint32_t kPage = 0x08004000;
    const std::vector<uint8_t> page(1024, 0x5A);
    const struct {
        const char *name;
        std::function<void()> run;
    } operations[] = {
        {"open", [] { ASSERT_TRUE(open_device()); }},
        {"one page of an update",
         [&] {
             mcu_erase_page(kPage);
             mcu_write(kPage, page.data(), uint32_t(page.size()));
             mcu_block_crc(kPage);
         }},
    };
    // chatter is how many stale reports wait before requests, and late_answers is how many answers
    // arrive only after their read gave up. The value 1000 makes every answer in these operations
    // late.
    const struct {
        const char *name;
        long chatter;
        int late_answers;
    } waiting[] = {{"nothing waiting", 0, 0},
                   {"stale reports waiting", 3, 0},
                   {"each answer late, waiting for the next request", 0, 1000}};
    for (const auto &w : waiting) {
        SCOPED_TRACE(w.name);
        // A fresh model and fake for each waiting case, so the counts start from zero and the
        // options apply from the open onward.
        model = std::make_shared<ReaderModel>();
        FakeHidBackend::Options o;
        o.chatter = w.chatter;
        o.late_answers = w.late_answers;
        fake = std::make_shared<FakeHidBackend>(model, o);
        use_hid(fake);
        for (const auto &op : operations) {
            SCOPED_TRACE(op.name);
            op.run();
            // Must stay zero after each operation, whatever was waiting.
            EXPECT_EQ(fake->drain_reads_that_wait(), 0);
        }
        // The open went over HID, so the update page also ran on that link.
        ASSERT_EQ(g_hid_link, 1);
        // Each request drained (one read at least) before its answer's read.
        EXPECT_GE(fake->reads(), 2 * long(model->hid_requests().size()));
    }
}
