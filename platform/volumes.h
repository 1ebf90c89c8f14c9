#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A mounted volume that may be the reader's drive.
struct RemovableVolume {
    std::string mount_point; // UTF-8, no trailing slash (except "/")
    // Volume label as UTF-16, at most kMaxLabelChars units; empty when the
    // volume has none, an empty optional when the system cannot tell labels.
    std::optional<std::u16string> label;
};

inline constexpr size_t kMaxLabelChars = 61;

// Mounted volumes whose block device is removable or attached over USB, one
// per device, sorted by mount point. Uses the installed source when there is one.
std::vector<RemovableVolume> removable_volumes();

// The system's own list (mountinfo + sysfs), regardless of any override.
std::vector<RemovableVolume> system_removable_volumes();

// Device number of the block device that path names; none for anything else.
std::optional<dev_t> block_device_number(const std::string &path);

// What the volume scan reads; the defaults are the running system's.
struct VolumeScanInputs {
    std::string mountinfo; // text in the format of /proc/self/mountinfo
    std::string sysfs_root = "/sys";
    std::string by_label_dir = "/dev/disk/by-label";
    std::function<std::optional<dev_t>(const std::string &)> device_of = block_device_number;
};

// The scan behind system_removable_volumes, on the given inputs.
std::vector<RemovableVolume> scan_removable_volumes(const VolumeScanInputs &inputs);

using VolumeSource = std::function<std::vector<RemovableVolume>()>;

// Replaces the volume list (an empty function restores the system's).
// Returns the previous source.
VolumeSource set_volume_source(VolumeSource source);

// Helpers exposed for tests.
// Decodes the \ooo octal escapes of a mountinfo field.
std::string unescape_mountinfo(const std::string &field);
// Decodes the \xNN escapes udev puts into /dev/disk/by-label names.
std::string unescape_udev_label(const std::string &name);
// UTF-8 label cut to at most kMaxLabelChars UTF-16 units (never half a pair).
std::u16string label_from_utf8(const std::string &utf8);
