#include <filesystem>

#include "device/hid_channel.h"
#include "tests/device/device_fixture.h"
#include "tests/support/test_bytes.h"

namespace
{

// Builds a block carrying the normal reader's name, with text placed at byte 1016, where the build
// field starts. len lets a case give text without its terminator, such as eight digits that fill
// the field.
std::array<uint8_t, 1024> block_with_build(const char *text, size_t len)
{
    std::array<uint8_t, 1024> b{};
    std::memcpy(b.data(), "WSC_PCB02_FW300", 15);
    std::memcpy(b.data() + 1016, text, len);
    return b;
}

ReaderStandIn::Options unlisted()
{
    ReaderStandIn::Options o;
    o.install_volumes = false;
    return o;
}

} // namespace

// Build number: only bytes 1016..1023, white space, sign, digits.
TEST(DeviceInfoBlockTest, BuildText)
{
    // Leading spaces, tabs and newlines are skipped, and one sign may come first. Digits stop at
    // the first other byte, so " 42ab" gives 42. Text with no digit right after the sign, such as
    // "- 5", gives 0, and so does empty text.
    struct Case {
        const char *text;
        size_t len;
        int32_t build;
    } cases[] = {
        {" 42ab", 5, 42},
        {"abc", 3, 0},
        {"", 0, 0},
        {"-5", 2, -5},
        {"+17", 3, 17},
        {"\t\n 9", 4, 9},
        {"99999999", 8, 99999999},
        {"   1234", 7, 1234},
        {"- 5", 3, 0},
    };
    for (const Case &c : cases) {
        DeviceInfoBlock b;
        b.bytes = block_with_build(c.text, c.len);
        EXPECT_EQ(b.build(), c.build) << '"' << c.text << '"';
    }
}

// Only 'A' to 'Z' pass. '@' and '[' lie just outside that range, and 0xC1 checks that a high byte
// is not taken for a letter.
TEST(DeviceInfoBlockTest, AcceptsOnlyAnUpperCaseFirstLetter)
{
    const struct {
        uint8_t first;
        bool valid;
    } cases[] = {{'A', true},  {'M', true}, {'Z', true},  {'a', false}, {'z', false},
                 {'5', false}, {0, false},  {'@', false}, {'[', false}, {0xC1, false}};
    for (const auto &c : cases) {
        DeviceInfoBlock b;
        b.bytes[0] = c.first;
        EXPECT_EQ(b.valid(), c.valid) << int(c.first);
    }
}

TEST(DeviceInfoBlockTest, WidenedTextIsCutTo61Characters)
{
    // The 80 bytes carry no terminator, yet the output compares as exactly 61 characters, so the
    // copy is both cut and terminated.
    uint8_t text[80];
    std::memset(text, 'Q', sizeof text);
    char16_t out[kDeviceTextUnits];
    // The '#' fill would show any unit the widen left unset.
    std::fill(std::begin(out), std::end(out), u'#');
    widen_device_text(out, text, sizeof text);
    EXPECT_EQ(std::u16string(out), std::u16string(61, u'Q'));
    // The zero byte ends the text after two characters.
    const uint8_t high[] = {'N', 0xE9, 0};
    widen_device_text(out, high, sizeof high);
    EXPECT_EQ(std::u16string(out), u"N\u00e9"); // each byte widened as it stands
}

using OpenDriveTest = DeviceTest;

TEST_F(OpenDriveTest, KeyExchangeSendsTheBlockBackAndTakesTheAnswer)
{
    SKIP_WITHOUT_FUSE();
    ReaderStandIn reader;
    ASSERT_TRUE(open_device());

    EXPECT_EQ(g_hid_link, 0);
    EXPECT_EQ(g_boot_mode, 0);
    EXPECT_EQ(g_drive_root, reader.mount_point());
    EXPECT_EQ(device_text(g_device_name), u"WSC_PCB02_FW300");
    EXPECT_EQ(device_text(g_volume_label), u"PALVICORE");
    EXPECT_EQ(g_device_build, 1203);
    EXPECT_EQ(current_key(), reader.model().device_key());

    // There is exactly one command write of 512 bytes. It holds three fixed bytes, then bytes
    // 3..509 of the identity block echoed back, then a CRC-16 of the first 510 bytes, high byte
    // first.
    auto writes = reader.model().cmd_writes();
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 512u);
    const auto identity = ReaderIdentity::normal().block(reader.model().device_key());
    EXPECT_EQ(writes[0][0], 0x5A);
    EXPECT_EQ(writes[0][1], 0xF0);
    EXPECT_EQ(writes[0][2], 0x04);
    EXPECT_TRUE(std::equal(identity.begin() + 3, identity.begin() + 510, writes[0].begin() + 3));
    const uint16_t crc = crc16_bitwise(writes[0].data(), 510);
    EXPECT_EQ(writes[0][510], crc >> 8);
    EXPECT_EQ(writes[0][511], crc & 0xFF);
    EXPECT_EQ(reader.model().bad_blocks(), 0u);
    // The command was on the device before its answer was read.
    EXPECT_EQ(reader.model().answer_syncs(), std::vector<bool>{true});
}

TEST_F(OpenDriveTest, BootRecordGivesTheKeyWithoutACommand)
{
    SKIP_WITHOUT_FUSE();
    ReaderStandIn reader;
    // The boot-loader identity carries a boot record, which hands over this key directly, so no
    // command is written.
    reader.model().set_device_key({1, 2, 3, 4, 5, 6, 7, 8});
    reader.model().set_identity(ReaderIdentity::boot_loader());
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_boot_mode, 1);
    EXPECT_EQ(device_text(g_device_name), u"BOOTLOADER_WS_V2");
    EXPECT_EQ(current_key(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(reader.model().cmd_writes().empty());
}

TEST_F(OpenDriveTest, BootNameWithoutRecordStillFetchesTheKey)
{
    SKIP_WITHOUT_FUSE();
    ReaderStandIn reader;
    ReaderIdentity id = ReaderIdentity::boot_loader();
    // Without the record, the boot name alone still sets boot mode, but the key comes from the
    // usual single-command exchange.
    id.boot_record = false;
    reader.model().set_identity(id);
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_boot_mode, 1);
    EXPECT_EQ(reader.model().cmd_writes().size(), 1u);
    EXPECT_EQ(current_key(), reader.model().device_key());
}

// A drive that takes no command or gives no answer cannot hand out its key:
// the open fails with a zero key instead of going on with a wrong one.
TEST_F(OpenDriveTest, KeyExchangeFailureFailsTheOpen)
{
    SKIP_WITHOUT_FUSE();
    ReaderFaults unreadable, unwritable;
    unreadable.answer_unreadable = true;
    unwritable.cmd_uncreatable = true;
    for (const ReaderFaults &f : {unreadable, unwritable}) {
        ReaderStandIn reader;
        reader.model().set_faults(f);
        // These globals are made to look like an earlier open. The failed exchange must zero the
        // key yet keep the root and the name.
        const std::string earlier_root = "/media/earlier-reader";
        g_drive_root = earlier_root;
        widen_device_text(g_device_name, reinterpret_cast<const uint8_t *>("OLDNAME"), 8);
        std::memset(g_device_key, 0xAA, sizeof g_device_key);

        EXPECT_FALSE(open_device());
        EXPECT_EQ(current_key(), (std::array<uint8_t, 8>{}));
        EXPECT_EQ(g_drive_root, earlier_root);
        EXPECT_EQ(device_text(g_device_name), u"OLDNAME");
        EXPECT_EQ(g_boot_mode, 0);
        EXPECT_EQ(g_device_build, 0);
    }
}

// The walk skips what is not a reader and takes the first valid drive.
TEST_F(OpenDriveTest, FirstValidVolumeWinsAndRejectedOnesAreSkipped)
{
    SKIP_WITHOUT_FUSE();
    TempDir plain;
    // The volumes are listed in this order: a plain directory, a rejected identity, a name
    // starting with a digit, an answer file resized to 9215 bytes, the first valid reader under
    // label READER1, and a second valid one with the plain_cipher identity.
    ReaderStandIn lower(unlisted()), short_file(unlisted()), first(unlisted()), second(unlisted());
    lower.model().set_identity(ReaderIdentity::rejected());
    short_file.model().set_answer_file_size(9215);
    auto digit = ReaderIdentity::normal();
    digit.name = "7WSC";
    ReaderStandIn digit_reader(unlisted());
    digit_reader.model().set_identity(digit);
    second.model().set_identity(ReaderIdentity::plain_cipher());

    ScopedVolumes volumes({{plain.path(), u"DATA"},
                           lower.volume(),
                           digit_reader.volume(),
                           short_file.volume(),
                           {first.mount_point(), u"READER1"},
                           second.volume()});
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_drive_root, first.mount_point());
    EXPECT_EQ(device_text(g_volume_label), u"READER1");
    // Only the chosen reader gets the key command. Earlier candidates are turned down without a
    // write, and the second valid reader is never reached.
    EXPECT_EQ(first.model().cmd_writes().size(), 1u);
    for (ReaderStandIn *r : {&lower, &digit_reader, &short_file, &second})
        EXPECT_TRUE(r->model().cmd_writes().empty());
    // The plain directory stays empty, so probing a volume creates nothing on it.
    EXPECT_TRUE(std::filesystem::is_empty(plain.path()));
}

TEST_F(OpenDriveTest, NoReaderFailsAndWritesNothing)
{
    SKIP_WITHOUT_FUSE();
    TempDir plain;
    ReaderStandIn lower(unlisted());
    lower.model().set_identity(ReaderIdentity::rejected());
    ScopedVolumes volumes({{plain.path(), u"DATA"}, lower.volume()});

    // State of an earlier open: kept, apart from the flags and the build.
    const std::string earlier_root = "/media/earlier-reader";
    g_drive_root = earlier_root;
    g_hid_link = 1;
    g_boot_mode = 1;
    g_device_build = 77;
    widen_device_text(g_device_name, reinterpret_cast<const uint8_t *>("OLDNAME"), 8);
    std::memset(g_device_key, 0x5C, sizeof g_device_key);

    EXPECT_FALSE(open_device());
    EXPECT_EQ(g_hid_link, 0);
    EXPECT_EQ(g_boot_mode, 0);
    EXPECT_EQ(g_device_build, 0);
    EXPECT_EQ(device_text(g_device_name), u"OLDNAME");
    // A failed key exchange zeroes the key, but finding no reader at all keeps the earlier key.
    EXPECT_EQ(current_key(),
              (std::array<uint8_t, 8>{0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}));
    EXPECT_EQ(g_drive_root, earlier_root); // never a rejected candidate
    EXPECT_TRUE(std::filesystem::is_empty(plain.path()));
    EXPECT_TRUE(lower.model().cmd_writes().empty());
}

TEST_F(OpenDriveTest, LabelIsCutClearedOrKeptWhenUnknown)
{
    SKIP_WITHOUT_FUSE();
    ReaderStandIn reader(unlisted());
    {
        // A 70-character label is cut to 61.
        ScopedVolumes v({{reader.mount_point(), std::u16string(70, u'L')}});
        ASSERT_TRUE(open_device());
        EXPECT_EQ(device_text(g_volume_label), std::u16string(61, u'L'));
    }
    {
        // nullopt is an unknown label, and the one from the previous open stays.
        ScopedVolumes v({{reader.mount_point(), std::nullopt}});
        ASSERT_TRUE(open_device());
        EXPECT_EQ(device_text(g_volume_label), std::u16string(61, u'L'));
    }
    // Known to have no label: the earlier one goes.
    ScopedVolumes v({{reader.mount_point(), u""}});
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_text(g_volume_label), u"");
}

using OpenHidTest = DeviceTest;

TEST_F(OpenHidTest, BootNameOverHid)
{
    auto model = std::make_shared<ReaderModel>();
    ReaderIdentity id;
    id.name = "BOOTLDR-2A";
    model->set_identity(id);
    use_hid(std::make_shared<FakeHidBackend>(model));
    g_device_build = 5;
    // This name puts the open in boot mode, and a HID open resets the build to 0 even though it
    // was 5.
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_EQ(g_boot_mode, 1);
    EXPECT_EQ(g_device_build, 0);
    EXPECT_EQ(device_text(g_device_name), u"BOOTLDR-2A");
    EXPECT_EQ(current_key(), model->device_key());

    // Exactly two 64-byte requests are sent: the name (0x11), then the key (0x10), each zero after
    // its first byte.
    auto requests = model->hid_requests();
    ASSERT_EQ(requests.size(), 2u);
    std::array<uint8_t, 64> name_req{}, key_req{};
    name_req[0] = 0x11;
    key_req[0] = 0x10;
    EXPECT_EQ(requests[0], name_req);
    EXPECT_EQ(requests[1], key_req);
}

TEST_F(OpenHidTest, SixtyFourLetterNameIsCutTo61)
{
    auto model = std::make_shared<ReaderModel>();
    ReaderIdentity id;
    // A 64-character name is cut to the 61-unit limit.
    id.name = std::string(64, 'W');
    model->set_identity(id);
    use_hid(std::make_shared<FakeHidBackend>(model));
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_text(g_device_name), std::u16string(61, u'W'));
}

TEST_F(OpenHidTest, ReaderFoundOnTheSecondEnumeration)
{
    auto model = std::make_shared<ReaderModel>();
    FakeHidBackend::Options o;
    // The reader appears only on the second enumeration, with the decoy listed first. The open
    // enumerates again, and the decoy never receives a report.
    o.appears_on_enumeration = 2;
    o.decoy_first = true;
    auto fake = std::make_shared<FakeHidBackend>(model, o);
    use_hid(fake);
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_EQ(fake->enumerations(), 2);
    EXPECT_EQ(fake->decoy_reports(), 0);
    EXPECT_EQ(device_text(g_device_name), u"WSC_PCB02_FW300");
}

TEST_F(OpenHidTest, SilentReaderOpensWithEmptyNameAndZeroKey)
{
    auto model = std::make_shared<ReaderModel>();
    FakeHidBackend::Options o;
    // A silent reader never answers, yet the open still succeeds over HID, and the old name and
    // key are cleared rather than kept.
    o.silent = true;
    use_hid(std::make_shared<FakeHidBackend>(model, o));
    widen_device_text(g_device_name, reinterpret_cast<const uint8_t *>("OLD"), 4);
    std::memset(g_device_key, 0x77, sizeof g_device_key);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(open_device());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // a time-out prints nothing
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_EQ(g_boot_mode, 0);
    EXPECT_EQ(device_text(g_device_name), u"");
    EXPECT_EQ(current_key(), (std::array<uint8_t, 8>{}));
}

// An answer that comes after its read timed out is dropped before the next
// request: the name's bytes never become the key.
TEST_F(OpenHidTest, LateAnswerIsNeverTakenForTheNextOne)
{
    // late is how many answers arrive after their read gave up. With 1, only the name is missed
    // and the key request gets its own answer. With 2, both are missed and the key ends at zero.
    const struct {
        int late;
        bool key_answered;
    } cases[] = {{1, true}, {2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.late);
        auto model = std::make_shared<ReaderModel>();
        FakeHidBackend::Options o;
        o.late_answers = c.late;
        use_hid(std::make_shared<FakeHidBackend>(model, o));
        std::memset(g_device_key, 0x77, sizeof g_device_key);
        ASSERT_TRUE(open_device());
        EXPECT_EQ(device_text(g_device_name), u"");
        const std::array<uint8_t, 8> key =
            c.key_answered ? model->device_key() : std::array<uint8_t, 8>{};
        EXPECT_EQ(current_key(), key);
    }
}

// Reports waiting before a request are dropped, but a reader that keeps
// sending holds the open (and the window, for Info) no longer than the bound
// of each drain: the fake stops after its count, so an unbounded drain shows
// as the whole count read, not as a hang.
TEST_F(OpenHidTest, WaitingReportsAreDroppedUpToABound)
{
    // 100000 waiting reports model a reader that never stops. The read count must stay within
    // kHidDrainMaxReports plus one per request.
    constexpr long kEndless = 100000;
    const struct {
        const char *name;
        long waiting;
        bool answers_taken;
    } cases[] = {{"a few stale reports", 3, true},
                 {"a reader that keeps sending", kEndless, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<ReaderModel>();
        FakeHidBackend::Options o;
        o.chatter = c.waiting;
        auto fake = std::make_shared<FakeHidBackend>(model, o);
        use_hid(fake);
        ASSERT_TRUE(open_device());
        EXPECT_EQ(g_hid_link, 1);
        // Two requests, each a drain and one answer read.
        EXPECT_LE(fake->reads(), 2 * (kHidDrainMaxReports + 1));
        // With endless chatter the answers sit behind stale reports, so only the read bound is
        // checked.
        if (c.answers_taken) {
            EXPECT_EQ(device_text(g_device_name), u"WSC_PCB02_FW300");
            EXPECT_EQ(current_key(), model->device_key());
        }
    }
}

TEST_F(OpenHidTest, DriveLabelAndRootSurviveALaterHidOpen)
{
    SKIP_WITHOUT_FUSE();
    ReaderStandIn reader;
    ASSERT_TRUE(open_device());
    ASSERT_EQ(device_text(g_volume_label), u"PALVICORE");

    // The drive open above set the root and label. This HID open replaces the name and the link
    // but leaves the drive's label and root, and sends nothing to the drive.
    auto model = std::make_shared<ReaderModel>();
    model->set_identity(ReaderIdentity::plain_cipher());
    use_hid(std::make_shared<FakeHidBackend>(model));
    ASSERT_TRUE(open_device());
    EXPECT_EQ(g_hid_link, 1);
    EXPECT_EQ(device_text(g_device_name), u"WSC_PCB02_FW400");
    EXPECT_EQ(device_text(g_volume_label), u"PALVICORE");
    EXPECT_EQ(g_drive_root, reader.mount_point());
    EXPECT_EQ(reader.model().cmd_writes().size(), 1u); // the HID open sent nothing to the drive
}
