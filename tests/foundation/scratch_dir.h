/*
 * Scratch folders and byte helpers for the foundation tests. ScratchDir makes a uniquely named
 * folder under FOUNDATION_SCRATCH_DIR with mkdtemp and deletes it, with all it holds, when
 * destroyed. Its path stays empty when creation fails, which fixtures check in SetUp. DriveFixture
 * saves the drive channel's root and device, writes an empty CMD.CMD, and points the channel at
 * the folder; TearDown sets the saved pair back.
 */
#pragma once

#include "device/drive_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A fresh folder under the build tree, removed again afterwards.
class ScratchDir
{
  public:
    ScratchDir()
    {
        std::filesystem::create_directories(FOUNDATION_SCRATCH_DIR);
        // mkdtemp overwrites the six X's in place, so the template is copied into a writable,
        // NUL-terminated buffer.
        std::string tmpl = std::string(FOUNDATION_SCRATCH_DIR) + "/t-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    // A copy would give two owners that both remove the same folder.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &data)
{
    // Truncates any existing file; nothing checks whether the open or the write succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder standing in for the reader's mounted volume, with its
// command file (the reader's drive always holds one).
class DriveFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty()) << "cannot create a scratch folder";
        // Saved before set_drive_root replaces them, so that TearDown can restore them.
        saved_root_ = g_drive_root;
        saved_device_ = g_drive_device;
        write_bytes(dir_.file("CMD.CMD"), {});
        set_drive_root(dir_.path(), device_of(dir_.path()));
    }
    void TearDown() override { set_drive_root(saved_root_, saved_device_); }

    ScratchDir dir_;
    std::string saved_root_;
    OnDevice saved_device_;
};
