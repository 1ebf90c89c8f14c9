#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "tests/support/reader_model.h"

// Sets the removable-volume list for its lifetime, then restores the old one.
class ScopedVolumes
{
  public:
    explicit ScopedVolumes(std::vector<RemovableVolume> volumes);
    ~ScopedVolumes();
    ScopedVolumes(const ScopedVolumes &) = delete;
    ScopedVolumes &operator=(const ScopedVolumes &) = delete;

  private:
    VolumeSource previous_;
};

// The stand-in reader's drive: a FUSE mount in a fresh temporary folder,
// served on a background thread, presenting "CMD.CMD", "Z-DRIVER.DMP" and
// "DUMP.ROM" of a ReaderModel. Unmounts and removes the folder when destroyed.
//
//   if (!ReaderStandIn::available()) GTEST_SKIP() << ReaderStandIn::unavailable_reason();
//   ReaderStandIn reader;               // also installs itself as the only volume
//   reader.model().set_identity(ReaderIdentity::boot_loader());
class ReaderStandIn
{
  public:
    struct Options {
        bool install_volumes = true; // make this mount the only removable volume
        std::u16string label = u"PALVICORE";
        std::shared_ptr<ReaderModel> model; // a fresh one when null
        // An existing folder to mount on, left in place afterwards; a fresh
        // temporary one when empty.
        std::string mount_at;
    };

    ReaderStandIn();
    explicit ReaderStandIn(Options options);
    ~ReaderStandIn();
    ReaderStandIn(const ReaderStandIn &) = delete;
    ReaderStandIn &operator=(const ReaderStandIn &) = delete;

    // Whether a FUSE mount works here (checked once by mounting a trial one).
    static bool available();
    static std::string unavailable_reason();

    const std::string &mount_point() const { return mount_point_; }
    std::string path(const char *file_name) const; // mount point + "/" + name
    ReaderModel &model() { return *model_; }
    std::shared_ptr<ReaderModel> model_ptr() const { return model_; }
    RemovableVolume volume() const; // this mount as a volume entry

    // Takes the drive away as a lazy unmount does: the folder stays, bare,
    // while files already open keep reaching the reader. Safe to call from the
    // model's access hook. False when this system does not allow it.
    bool unmount_lazily();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<ReaderModel> model_;
    std::string mount_point_;
    bool own_folder_ = true;
    std::u16string label_;
    std::unique_ptr<ScopedVolumes> volumes_;
};

// A unique temporary folder, removed with its contents when destroyed.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
