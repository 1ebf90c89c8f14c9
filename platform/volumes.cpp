/*
 * Finds mounted volumes that may be the reader's drive by reading mountinfo text line by line,
 * keeping only whole-file-system mounts of real block devices that sysfs shows as removable or
 * attached over USB. Escaped mount points are decoded, the list is sorted by mount point and cut
 * to one entry per device, and each survivor gets its label by matching device numbers against the
 * by-label folder. All paths and the device lookup come from VolumeScanInputs, so the scan can run
 * on prepared text and folders. A replacement source, guarded by a mutex, can stand in for the
 * system list.
 */
#include "platform/volumes.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{

// Guards g_source; removable_volumes copies it under this lock, and set_volume_source swaps it.
std::mutex g_source_lock;
VolumeSource g_source;

// Returns the first line without its newline, or an empty string when the file cannot be opened,
// so a missing sysfs attribute never reads as "1".
std::string read_first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A block device counts when it (or, for a partition, its disk) is marked
// removable, or when it hangs off a USB bus.
bool is_removable_device(const std::string &sysfs_root, unsigned maj, unsigned min)
{
    // sysfs keeps one symlink per device number (for example 8:1) under dev/block; resolving it
    // gives the device's own folder, whose path runs through its bus chain, so "/usb" anywhere in
    // it means a USB-attached device.
    const std::string link =
        sysfs_root + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    char *resolved = realpath(link.c_str(), nullptr);
    if (!resolved)
        return false;
    const std::string dir = resolved;
    std::free(resolved);
    if (dir.find("/usb") != std::string::npos)
        return true;
    // Partitions carry a partition attribute but no removable flag of their own, so the flag is
    // read from the parent disk's folder.
    const std::string disk = file_exists(dir + "/partition") ? dir + "/.." : dir;
    return read_first_line(disk + "/removable") == "1";
}

std::optional<std::u16string> label_of_device(const VolumeScanInputs &inputs, dev_t dev)
{
    const std::string &base = inputs.by_label_dir;
    // An unreadable label folder gives an empty optional (labels unknown); a readable folder with
    // no matching entry gives an empty label.
    DIR *d = opendir(base.c_str());
    if (!d)
        return std::nullopt;
    // The system lists labels: a volume missing from the list has none.
    std::u16string label;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // Entries are links to device nodes, and device_of follows them, so the match is by device
        // number rather than by name.
        if (inputs.device_of(base + "/" + e->d_name) == dev) {
            label = label_from_utf8(unescape_udev_label(e->d_name));
            break;
        }
    }
    closedir(d);
    return label;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string unescape_mountinfo(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit is limited to 0-3 so the value fits a byte: "\040" gives 0*64 + 4*8 + 0
        // = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string unescape_udev_label(const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // "\x2f" gives 2*16 + 15 = 47, a slash.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
            out += char(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::u16string label_from_utf8(const std::string &utf8)
{
    const QString s = QString::fromUtf8(utf8.data(), int(utf8.size()));
    // QString holds UTF-16, so its units copy straight into char16_t; fromUtf8 has already turned
    // invalid UTF-8 into replacement characters.
    std::u16string out(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
    if (out.size() > kMaxLabelChars) {
        out.resize(kMaxLabelChars);
        // A cut at 61 units that ends on a high surrogate would keep half a pair, so that unit is
        // dropped too, leaving 60.
        if (QChar::isHighSurrogate(out.back()))
            out.pop_back();
    }
    return out;
}

std::optional<dev_t> block_device_number(const std::string &path)
{
    struct stat st;
    // Only block special files count, and st_rdev is the device the node stands for, not the one
    // holding the node.
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

std::vector<RemovableVolume> system_removable_volumes()
{
    // The whole text is read at once; an unreadable file gives empty text and so no volumes.
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    VolumeScanInputs inputs;
    inputs.mountinfo = text.str();
    return scan_removable_volumes(inputs);
}

std::vector<RemovableVolume> scan_removable_volumes(const VolumeScanInputs &inputs)
{
    struct Entry {
        std::string mount_point;
        dev_t dev;
    };
    std::vector<Entry> entries;
    std::istringstream in(inputs.mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin, root, mount_point;
        // Lines with fewer than five fields are skipped.
        if (!(fields >> id >> parent >> majmin >> root >> mount_point))
            continue;
        if (root != "/") // bind mount of a sub-folder
            continue;
        unsigned maj = 0, min = 0;
        // Major 0 belongs to virtual file systems with no block device, so those mounts are
        // dropped.
        if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2 || maj == 0)
            continue;
        if (!is_removable_device(inputs.sysfs_root, maj, min))
            continue;
        entries.push_back({unescape_mountinfo(mount_point), makedev(maj, min)});
    }
    // Sorting before deduplication keeps, for a device mounted in several places, the mount point
    // that sorts first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.mount_point < b.mount_point; });
    std::vector<RemovableVolume> volumes;
    std::set<dev_t> seen;
    for (const Entry &e : entries) {
        if (!seen.insert(e.dev).second)
            continue;
        volumes.push_back({e.mount_point, label_of_device(inputs, e.dev)});
    }
    return volumes;
}

std::vector<RemovableVolume> removable_volumes()
{
    VolumeSource source;
    {
        std::lock_guard<std::mutex> l(g_source_lock);
        // The source is copied, then called outside the lock, so a source may itself call
        // set_volume_source without deadlocking on this non-recursive mutex.
        source = g_source;
    }
    return source ? source() : system_removable_volumes();
}

VolumeSource set_volume_source(VolumeSource source)
{
    std::lock_guard<std::mutex> l(g_source_lock);
    // After the swap the parameter holds the previous source, which is what is returned.
    std::swap(g_source, source);
    return source;
}
