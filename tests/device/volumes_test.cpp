#include <gtest/gtest.h>

#include <algorithm>

#include "platform/volumes.h"

TEST(VolumesTest, EscapedNames)
{
    EXPECT_EQ(unescape_mountinfo("/media/user/MY\\040STICK"), "/media/user/MY STICK");
    EXPECT_EQ(unescape_mountinfo("/a\\011b\\134c"), "/a\tb\\c");
    EXPECT_EQ(unescape_mountinfo("/trailing\\04"), "/trailing\\04");
    EXPECT_EQ(unescape_udev_label("PALVI\\x20CORE"), "PALVI CORE");
    EXPECT_EQ(unescape_udev_label("A\\x2fB\\xZZ"), "A/B\\xZZ");
}

TEST(VolumesTest, LabelsAreCutTo61UnitsWithoutSplittingAPair)
{
    EXPECT_EQ(label_from_utf8("R\xC3\xA9"
                              "CORD"),
              u"R\u00e9CORD");
    EXPECT_EQ(label_from_utf8(std::string(70, 'x')), std::u16string(61, u'x'));
    // A character outside the BMP straddling the limit is dropped whole.
    std::string s(60, 'y');
    s += "\xF0\x9F\x98\x80";
    EXPECT_EQ(label_from_utf8(s), std::u16string(60, u'y'));
}

TEST(VolumesTest, SourceCanBeReplacedAndRestored)
{
    VolumeSource before = set_volume_source([] {
        return std::vector<RemovableVolume>{{"/media/a", u"A"}, {"/media/b", std::nullopt}};
    });
    auto list = removable_volumes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].mount_point, "/media/b");
    EXPECT_FALSE(list[1].label);
    set_volume_source(before);

    // The system list: whatever this machine has, sorted and one per mount.
    auto system = system_removable_volumes();
    EXPECT_TRUE(std::is_sorted(system.begin(), system.end(),
                               [](const RemovableVolume &a, const RemovableVolume &b) {
                                   return a.mount_point < b.mount_point;
                               }));
}
