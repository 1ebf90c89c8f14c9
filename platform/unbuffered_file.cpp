#include "platform/unbuffered_file.h"

#include "platform/secure_wipe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// O_DIRECT wants buffer, offset and length aligned to the logical block size;
// 4096 covers every block size we meet.
constexpr uint64_t kAlign = kUncachedBufferAlign;

// The bounce buffer of a direct read. It held what the reader sent (the
// identity block with its key material among it), so it is wiped before it
// goes back to the allocator.
class BounceBuffer
{
  public:
    explicit BounceBuffer(uint64_t size)
    {
        void *p = nullptr;
        if (size != 0 && posix_memalign(&p, kAlign, size) == 0) {
            p_ = static_cast<uint8_t *>(p);
            size_ = size;
        }
    }
    ~BounceBuffer()
    {
        if (!p_)
            return;
        secure_wipe(p_, size_);
        std::free(p_);
    }
    BounceBuffer(const BounceBuffer &) = delete;
    BounceBuffer &operator=(const BounceBuffer &) = delete;
    uint8_t *get() const { return p_; }

  private:
    uint8_t *p_ = nullptr;
    uint64_t size_ = 0;
};

class Fd
{
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close went well.
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

int open_retry(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens an existing regular file, on the device given if any; -1 otherwise
// (ENOENT for a file that is not the one looked for). The file is looked at
// before it is opened, so a pipe is never waited on and a file on another
// device is never truncated; it is then opened through that look, so it cannot
// be swapped in between.
int open_existing(const char *path, int flags, OnDevice device)
{
    Fd at(open_retry(path, O_PATH));
    if (!at.valid())
        return -1;
    // Type and device never change under an open file: the kernel's copy will
    // do, without a round trip to a FUSE or network server.
    struct statx st;
    const bool regular =
        ::statx(at.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &st) == 0 &&
        (st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode);
    if (!regular || (device && makedev(st.stx_dev_major, st.stx_dev_minor) != *device)) {
        errno = ENOENT; // never EINVAL: that means no O_DIRECT here
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(at.get());
    return open_retry(self.c_str(), flags);
}

// Reads until want bytes, end of file or an error. Returns the bytes read, or
// -1 when the very first read fails (errno kept).
int64_t pread_all(int fd, uint8_t *dst, uint64_t want, uint64_t offset)
{
    uint64_t got = 0;
    while (got < want) {
        ssize_t r = ::pread(fd, dst + got, want - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && got == 0)
            return -1;
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(got);
}

bool write_all(int fd, const uint8_t *src, uint64_t len, uint64_t *written)
{
    *written = 0;
    while (*written < len) {
        ssize_t r = ::write(fd, src + *written, len - *written);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        *written += static_cast<uint64_t>(r);
    }
    return true;
}

// EINVAL means the file does not support syncing; anything written has gone
// through already.
bool sync_data(int fd)
{
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

// One O_DIRECT read through an aligned buffer; copies the part of
// [offset, offset + len) that was delivered. Returns the bytes copied, -1 on a
// refused read (errno kept).
int64_t bounced_read(int fd, uint8_t *dst, uint64_t len, uint64_t offset, bool round_out)
{
    uint64_t start = offset, span = len;
    if (round_out) {
        start = offset & ~(kAlign - 1);
        span = ((offset + len + kAlign - 1) & ~(kAlign - 1)) - start;
    }
    BounceBuffer buf((span + kAlign - 1) & ~(kAlign - 1));
    if (!buf.get()) {
        errno = ENOMEM;
        return -1;
    }
    int64_t got = pread_all(fd, buf.get(), span, start);
    if (got < 0)
        return -1;
    uint64_t skip = offset - start;
    if (static_cast<uint64_t>(got) <= skip)
        return 0;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(got) - skip, len);
    std::memcpy(dst, buf.get() + skip, n);
    return static_cast<int64_t>(n);
}

// The size of an open file as the kernel holds it, without a fresh round trip
// to a FUSE or network server; 0 when it cannot be had.
uint64_t known_size(int fd)
{
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &st) != 0 ||
        !(st.stx_mask & STATX_SIZE))
        return 0;
    return st.stx_size;
}

std::string temp_name_beside(const std::string &path)
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return dir + ".palvicore-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rng()) + ".part";
}

} // namespace

OnDevice device_of(const std::string &path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

int uncached_read(const std::string &path, void *dst, uint32_t len, uint64_t offset,
                  OnDevice device)
{
    if (!dst || len > INT_MAX)
        return 0;
    int fd = open_existing(path.c_str(), O_RDONLY | O_DIRECT, device);
    if (fd < 0) {
        if (errno == EINVAL)
            return dropped_cache_read(path, dst, len, offset, device);
        return -1;
    }
    Fd file(fd);
    if (len == 0)
        return 0;
    auto *out = static_cast<uint8_t *>(dst);
    // An aligned destination takes the data straight from the device. Not for
    // a read that runs past the end of the file: a direct read moves whole
    // blocks and may overwrite the destination beyond the bytes it reports.
    // Where the device wants more alignment (offset, length or address), the
    // read is refused before any byte moves and goes through the bounce buffer.
    const bool direct = reinterpret_cast<uintptr_t>(out) % kUncachedDirectAlign == 0 &&
                        offset + len <= known_size(file.get());
    int64_t got = direct ? pread_all(file.get(), out, len, offset) : -1;
    if (!direct || (got < 0 && errno == EINVAL))
        got = bounced_read(file.get(), out, len, offset, false);
    if (got < 0 && errno == EINVAL)
        got = bounced_read(file.get(), out, len, offset, true);
    // Some file systems take O_DIRECT at open but refuse every direct read.
    if (got < 0 && errno == EINVAL) {
        file.close();
        return dropped_cache_read(path, dst, len, offset, device);
    }
    return got < 0 ? 0 : static_cast<int>(got);
}

int dropped_cache_read(const std::string &path, void *dst, uint32_t len, uint64_t offset,
                       OnDevice device)
{
    if (!dst || len > INT_MAX)
        return 0;
    Fd file(open_existing(path.c_str(), O_RDONLY, device));
    if (!file.valid())
        return -1;
    // Clean cached pages go, so the read below has to fetch from the device.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
    int64_t got = pread_all(file.get(), static_cast<uint8_t *>(dst), len, offset);
    return got < 0 ? 0 : static_cast<int>(got);
}

int buffered_read(const std::string &path, void *dst, uint32_t len, uint64_t offset)
{
    if (!dst || len > INT_MAX)
        return 0;
    Fd file(open_existing(path.c_str(), O_RDONLY, std::nullopt));
    if (!file.valid())
        return -1;
    int64_t got = pread_all(file.get(), static_cast<uint8_t *>(dst), len, offset);
    return got < 0 ? 0 : static_cast<int>(got);
}

int synced_overwrite(const std::string &path, const void *buf, uint32_t len, dev_t device)
{
    if ((!buf && len) || len > INT_MAX)
        return 0;
    Fd file(open_existing(path.c_str(), O_WRONLY | O_TRUNC, device));
    if (!file.valid())
        return -1;
    uint64_t written = 0;
    write_all(file.get(), static_cast<const uint8_t *>(buf), len, &written);
    // Not on the device yet means not sent.
    if (!sync_data(file.get()) || !file.close())
        return 0;
    return static_cast<int>(written);
}

bool atomic_write(const std::string &path, const void *buf, uint32_t len)
{
    if (path.empty() || (!buf && len))
        return false;

    // Write through a symbolic link to the file it names, as a plain open would.
    std::string target = path;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false;
    struct stat lst;
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real)
            return false;
        target = real.get();
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temp_name_beside(target);
        fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    Fd file(fd);
    if (exists)
        ::fchmod(file.get(), st.st_mode & 07777);
    uint64_t written = 0;
    bool ok = write_all(file.get(), static_cast<const uint8_t *>(buf), len, &written) &&
              sync_data(file.get());
    ok = file.close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
