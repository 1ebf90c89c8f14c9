/*
 * Tests how removable volumes are found. The tests cover unescaping of mountinfo octal escapes and
 * udev \x escapes, cutting labels to 61 UTF-16 units, swapping the volume source, and
 * scan_removable_volumes over a small sysfs tree and by-label folder built in a TempDir.
 * VolumeScanTest builds the tree once per test. inputs() bundles a mountinfo text, the tree root,
 * a listed or missing label folder, and a path-to-device lookup into VolumeScanInputs. describe
 * flattens each result into one string, so order, mount point and label state are compared at
 * once.
 */
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/sysmacros.h>

#include "platform/volumes.h"
#include "tests/support/reader_standin.h"

TEST(VolumesTest, EscapedNames)
{
    // Mountinfo escapes are a backslash and three octal digits: \040 is a space, \011 a tab, and
    // \134 a backslash. A cut-off escape with only two digits stays as written.
    EXPECT_EQ(unescape_mountinfo("/media/user/MY\\040STICK"), "/media/user/MY STICK");
    EXPECT_EQ(unescape_mountinfo("/a\\011b\\134c"), "/a\tb\\c");
    EXPECT_EQ(unescape_mountinfo("/trailing\\04"), "/trailing\\04");
    // Udev labels use \x and two hex digits: \x20 is a space and \x2f a slash, while \xZZ, which
    // is not hex, is kept literally.
    EXPECT_EQ(unescape_udev_label("PALVI\\x20CORE"), "PALVI CORE");
    EXPECT_EQ(unescape_udev_label("A\\x2fB\\xZZ"), "A/B\\xZZ");
}

TEST(VolumesTest, LabelsAreCutTo61UnitsWithoutSplittingAPair)
{
    // The two UTF-8 bytes of é become one UTF-16 unit, and 70 ASCII characters are cut to 61.
    EXPECT_EQ(label_from_utf8("R\xC3\xA9"
                              "CORD"),
              u"R\u00e9CORD");
    EXPECT_EQ(label_from_utf8(std::string(70, 'x')), std::u16string(61, u'x'));
    // A character outside the BMP straddling the limit is dropped whole.
    std::string s(60, 'y');
    s += "\xF0\x9F\x98\x80";
    // 60 units plus the surrogate pair would be 62, one over the limit, so the pair goes and 60
    // remain.
    EXPECT_EQ(label_from_utf8(s), std::u16string(60, u'y'));
}

TEST(VolumesTest, SourceCanBeReplacedAndRestored)
{
    // set_volume_source returns the source it replaces, which is put back below so later calls see
    // the system list again.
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

namespace
{

// A made-up sysfs tree with one block device of each kind, and the device
// numbers that a by-label folder's entries lead to.
class VolumeScanTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // Five devices are built. sda1 is a partition of a fixed ATA disk, and sdb1 a partition of
        // a USB disk not marked removable. sdc1 is a partition of a removable ATA disk, sdd a
        // removable disk without partitions, and nbd0 a virtual device with major 0.
        const std::string pci = "devices/pci0000:00/";
        const std::string usb =
            pci + "0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
        const std::string ata = pci + "0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/";
        disk(ata + "sda", "0");
        partition(ata + "sda/sda1", "8:1"); // fixed disk
        disk(usb + "sdb", "0");
        partition(usb + "sdb/sdb1", "8:17"); // on USB, not marked removable
        disk(ata + "sdc", "1");
        partition(ata + "sdc/sdc1", "8:33"); // removable disk, off USB
        disk(ata + "sdd", "1");
        link(ata + "sdd", "8:48"); // removable disk without partitions
        disk("devices/virtual/block/nbd0", "1");
        link("devices/virtual/block/nbd0", "0:45"); // no real device behind it

        labels_ = dir_.file("by-label");
        std::filesystem::create_directory(labels_);
        // PALVI CORE leads to sdc1 (8:33) and SYSTEM to the fixed sda1, while NOT-A-DEVICE leads
        // to no device number.
        label_entry("PALVI\\x20CORE", makedev(8, 33));
        label_entry("SYSTEM", makedev(8, 1));
        label_entry("NOT-A-DEVICE", std::nullopt);
    }

    VolumeScanInputs inputs(const std::string &mountinfo, bool labels_listed) const
    {
        VolumeScanInputs in;
        in.mountinfo = mountinfo;
        in.sysfs_root = dir_.file("sys");
        // With the folder missing, every label comes out unknown and is shown as (?).
        in.by_label_dir = labels_listed ? labels_ : dir_.file("no-such-folder");
        // The lookup captures a copy of the path map, so the returned inputs do not depend on the
        // fixture's member.
        in.device_of = [devices = devices_](const std::string &path) -> std::optional<dev_t> {
            auto it = devices.find(path);
            return it == devices.end() ? std::nullopt : it->second;
        };
        return in;
    }

  private:
    void put(const std::string &path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Each attribute is written with a trailing newline, as sysfs files carry one.
        std::ofstream(path) << text << "\n";
    }
    void disk(const std::string &dir, const char *removable)
    {
        put(dir_.file("sys/" + dir + "/removable"), removable);
    }
    void partition(const std::string &dir, const std::string &majmin)
    {
        put(dir_.file("sys/" + dir + "/partition"), "1");
        link(dir, majmin);
    }
    void link(const std::string &dir, const std::string &majmin)
    {
        std::filesystem::create_directories(dir_.file("sys/dev/block"));
        // The link sits at sys/dev/block/MAJ:MIN, and "../../" climbs back to sys before entering
        // the device folder.
        std::filesystem::create_symlink("../../" + dir, dir_.file("sys/dev/block/" + majmin));
    }
    void label_entry(const std::string &name, std::optional<dev_t> dev)
    {
        const std::string path = labels_ + "/" + name;
        put(path, "");
        devices_[path] = dev;
    }

    TempDir dir_;
    std::string labels_;
    std::map<std::string, std::optional<dev_t>> devices_;
};

// "mount point [label]" or "mount point (?)" when the label is unknown, "; " between.
std::string describe(const std::vector<RemovableVolume> &list)
{
    std::string out;
    for (const RemovableVolume &v : list) {
        if (!out.empty())
            out += "; ";
        out += v.mount_point;
        out += v.label ? " [" + QString::fromStdU16String(*v.label).toStdString() + "]" : " (?)";
    }
    return out;
}

// Mountinfo lines from "MAJ:MIN root mount-point" triples.
std::string mounts(std::initializer_list<const char *> triples)
{
    std::string out;
    // The fields are id, parent id, MAJ:MIN, root, mount point, options, the - separator, file
    // system type, source and super options. Ids count up from 36.
    int id = 36;
    for (const char *t : triples)
        out += std::to_string(id++) + " 28 " + t + " rw,relatime - vfat /dev/x rw\n";
    return out;
}

} // namespace

TEST_F(VolumeScanTest, CandidatesFromMountinfoAndSysfs)
{
    struct Case {
        const char *what;
        std::string mountinfo;
        bool labels_listed;
        const char *expected;
    };
    // Removable partitions and disks count, and so does sdb1, which is on USB but not marked
    // removable. Fixed disks, major 0, numbers without a sysfs link, and mounts whose root is not
    // / are dropped. Of several mounts of one device, the smallest mount point is kept, so
    // /media/b wins over /media/z. Unparsable lines are skipped. With the folder listed, a device
    // without an entry gets an empty label rather than an unknown one.
    const Case cases[] = {
        {"partition of a removable disk", mounts({"8:33 / /media/sdc1"}), false, "/media/sdc1 (?)"},
        {"whole removable disk", mounts({"8:48 / /media/card"}), false, "/media/card (?)"},
        {"USB disk not marked removable", mounts({"8:17 / /media/usb"}), false, "/media/usb (?)"},
        {"fixed disk", mounts({"8:1 / /"}), false, ""},
        {"device with major 0", mounts({"0:45 / /media/virtual"}), false, ""},
        {"device unknown to sysfs", mounts({"8:99 / /media/gone"}), false, ""},
        {"bind mount of a folder", mounts({"8:17 /photos /srv/photos"}), false, ""},
        {"bind mount sorting before the volume's own mount",
         mounts({"8:33 / /media/sdc1", "8:33 /sub /media/a-bind"}), false, "/media/sdc1 (?)"},
        {"one entry per device, the first mount point",
         mounts({"8:33 / /media/z", "8:33 / /media/b"}), false, "/media/b (?)"},
        {"sorted by mount point",
         mounts({"8:48 / /media/c", "8:17 / /media/a", "8:33 / /media/b", "8:1 / /"}), false,
         "/media/a (?); /media/b (?); /media/c (?)"},
        {"escaped mount point", mounts({"8:33 / /media/MY\\040STICK"}), false,
         "/media/MY STICK (?)"},
        {"lines that cannot be read",
         "garbage\n36 28 8:33\n" + mounts({"x:y / /media/x", "8:48 / /media/card"}), false,
         "/media/card (?)"},
        {"labels from the by-label folder", mounts({"8:33 / /media/sdc1", "8:48 / /media/card"}),
         true, "/media/card []; /media/sdc1 [PALVI CORE]"},
    };
    for (const Case &c : cases) {
        // Fresh inputs are built per case, so each case scans only its own mountinfo text.
        const auto got = scan_removable_volumes(inputs(c.mountinfo, c.labels_listed));
        EXPECT_EQ(describe(got), c.expected) << c.what;
    }
}
