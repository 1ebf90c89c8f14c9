#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// File helpers for the reader's drive and the user's files. Paths are UTF-8.
// Each call opens and closes its own descriptor, and takes regular files only:
// a pipe or a device would block the open or the read with nothing to stop it.

// The device (st_dev) a file lives on. The reader's files count only on the
// device of the volume the reader was found on: once that drive is unmounted,
// its folder may stay behind, bare or holding files of another session.
using OnDevice = std::optional<dev_t>;

// The device of what path names (a mount folder: the mounted volume's); none
// when it cannot be reached.
OnDevice device_of(const std::string &path);

// Reads len bytes at offset bypassing the page cache. A destination aligned to
// kUncachedDirectAlign is read into directly with O_DIRECT; any other, or a
// read the device refuses as it stands, goes through an aligned bounce buffer
// (rounded out to whole blocks where needed); where the file system refuses
// O_DIRECT, a plain read after dropping the cached pages. Returns the count of
// bytes delivered from the start of dst (0 when none were), or -1 when the
// file cannot be opened (or is not on the device given). Only that count is
// data: past it, dst is untouched when the file could not be opened or the
// read went through the bounce buffer, but a read straight into dst (direct or
// plain) that fails or falls short may have changed any byte there.
int uncached_read(const std::string &path, void *dst, uint32_t len, uint64_t offset,
                  OnDevice device = std::nullopt);

// The least address alignment at which uncached_read tries the destination
// itself; a buffer aligned to kUncachedBufferAlign suits every device.
inline constexpr uintptr_t kUncachedDirectAlign = 512;
inline constexpr uint64_t kUncachedBufferAlign = 4096;

// The fallback of uncached_read on its own: drop cached pages, then pread.
int dropped_cache_read(const std::string &path, void *dst, uint32_t len, uint64_t offset,
                       OnDevice device = std::nullopt);

// Ordinary read of up to len bytes at offset (fewer at end of file); -1 when
// the file cannot be opened or is not a regular file.
int buffered_read(const std::string &path, void *dst, uint32_t len, uint64_t offset);

// Replaces the contents of the existing file path on device with buf, then
// fdatasync and close so the data has reached the device on return. Never
// creates the file. Returns the bytes written, -1 when there is no such file
// on that device (nothing is then changed).
int synced_overwrite(const std::string &path, const void *buf, uint32_t len, dev_t device);

// Writes buf to a temporary file beside path and renames it over path only
// when every byte was written and synced. On failure the temporary file is
// removed, path is untouched and false is returned.
bool atomic_write(const std::string &path, const void *buf, uint32_t len);
