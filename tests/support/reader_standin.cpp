/*
 * Serves a ReaderModel as a FUSE file system holding three files, so tests can drive the reader
 * through ordinary file calls. ReaderStandIn mounts it, on a fresh temporary folder unless one is
 * given, and answers requests on its own thread until the destructor stops that loop through a
 * pipe. Each callback maps its path to a ReaderFile and forwards to the model that fuse_new
 * received as private data. ScopedVolumes swaps in a fixed volume list, a one-time probe decides
 * whether FUSE works here, and TempDir provides a scratch folder.
 */
#include "tests/support/reader_standin.h"

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

ReaderModel &model_of_context()
{
    // The model pointer handed to fuse_new, which fs_init passes on as the file system's private
    // data.
    return *static_cast<ReaderModel *>(fuse_get_context()->private_data);
}

bool file_of_path(const char *path, ReaderFile &file)
{
    // Only these three exact root paths exist; anything else, including names differing only in
    // letter case, is ENOENT.
    if (std::strcmp(path, "/CMD.CMD") == 0)
        file = ReaderFile::Cmd;
    else if (std::strcmp(path, "/Z-DRIVER.DMP") == 0)
        file = ReaderFile::Answer;
    else if (std::strcmp(path, "/DUMP.ROM") == 0)
        file = ReaderFile::Dump;
    else
        return false;
    return true;
}

void *fs_init(fuse_conn_info *, fuse_config *cfg)
{
    // Nothing may be cached: the reader rewrites its files behind the kernel.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    // Returning the private data keeps it reachable from every later callback through
    // fuse_get_context.
    return fuse_get_context()->private_data;
}

int fs_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    ReaderFile file;
    if (!file_of_path(path, file))
        return -ENOENT;
    // Goes through lookup so the fault switches and the access hook can fail a stat; the size is
    // read fresh on each call, which the zero timeouts rely on.
    auto &m = model_of_context();
    if (int err = m.lookup(file))
        return err;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = off_t(m.file_size(file));
    return 0;
}

int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
               fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    // The listing is fixed and bypasses the model, so it still shows the files after the reader
    // vanished.
    for (const char *name : {".", "..", "CMD.CMD", "Z-DRIVER.DMP", "DUMP.ROM"})
        fill(buf, name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int fs_open(const char *path, fuse_file_info *fi)
{
    ReaderFile file;
    if (!file_of_path(path, file))
        return -ENOENT;
    // Any open that is not read-only, including read-write, counts as a write and needs a session.
    const bool for_write = (fi->flags & O_ACCMODE) != O_RDONLY;
    uint64_t session = 0;
    if (int err = model_of_context().open_file(file, for_write, &session))
        return err;
    // Read-only opens leave fh at 0; write opens store the session id used by write, truncate,
    // fsync and release.
    fi->fh = session;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int fs_create(const char *, mode_t, fuse_file_info *)
{
    return -EACCES; // the reader's drive holds its three files and nothing else
}

int fs_read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    ReaderFile file;
    if (!file_of_path(path, file))
        return -ENOENT;
    return model_of_context().read_file(file, reinterpret_cast<uint8_t *>(buf), size,
                                        uint64_t(offset));
}

int fs_write(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    ReaderFile file;
    if (!file_of_path(path, file))
        return -ENOENT;
    if (file != ReaderFile::Cmd)
        return -EACCES;
    return model_of_context().write_cmd(fi->fh, reinterpret_cast<const uint8_t *>(buf), size,
                                        uint64_t(offset));
}

int fs_truncate(const char *path, off_t size, fuse_file_info *fi)
{
    ReaderFile file;
    if (!file_of_path(path, file))
        return -ENOENT;
    if (file != ReaderFile::Cmd)
        return -EACCES;
    // A truncate by path comes without a handle, and 0 then selects the latest run.
    return model_of_context().truncate_cmd(fi ? fi->fh : 0, uint64_t(size));
}

int fs_release(const char *path, fuse_file_info *fi)
{
    ReaderFile file;
    // Only write handles carry a session, so read handles are never released into the model.
    if (file_of_path(path, file) && file == ReaderFile::Cmd && (fi->flags & O_ACCMODE) != O_RDONLY)
        model_of_context().release_cmd(fi->fh);
    return 0;
}

int fs_fsync(const char *path, int, fuse_file_info *fi)
{
    // Writes are carried out before they return; the model only notes the sync
    // of a command run (fsync is not told the open flags: a handle reading
    // "CMD.CMD" carries no run, which the model ignores).
    ReaderFile file;
    if (fi && file_of_path(path, file) && file == ReaderFile::Cmd)
        model_of_context().sync_cmd(fi->fh);
    return 0;
}

int fs_flush(const char *, fuse_file_info *)
{
    return 0;
}

fuse_operations make_ops()
{
    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.truncate = fs_truncate;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.flush = fs_flush;
    return ops;
}

std::string make_temp_dir(const char *prefix)
{
    const char *base = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, else /tmp; mkdtemp replaces the six X characters
    // with a unique suffix and creates the folder.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return templ;
}

} // namespace

ScopedVolumes::ScopedVolumes(std::vector<RemovableVolume> volumes)
    : previous_(set_volume_source([volumes]() { return volumes; }))
{
}

ScopedVolumes::~ScopedVolumes()
{
    set_volume_source(previous_);
}

struct ReaderStandIn::Impl {
    fuse *f = nullptr;
    std::thread loop;
    // Set only once mount, pipe and thread all succeeded; the destructor tears down only then.
    bool mounted = false;
    // Set by unmount_lazily once the mount is detached, so the destructor then skips fuse_unmount.
    std::atomic<bool> detached{false};
    // Wake pipe: serve polls end 0, and the destructor writes to end 1.
    int wake[2] = {-1, -1};

    // fuse_loop only looks at its exit flag between requests, and a request
    // that it takes after the flag is set is never answered. Polling a pipe
    // beside the device lets the destructor stop the loop between requests.
    void serve()
    {
        fuse_session *se = fuse_get_session(f);
        fuse_buf buf{};
        pollfd fds[2] = {{fuse_session_fd(se), POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            // A signal interrupting poll only restarts it; any other poll error ends the loop.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // The wake byte takes priority over a pending request, which is then never received
            // and so never left half handled.
            if (fds[1].revents)
                break;
            if (!fds[0].revents)
                continue;
            // Retries on interruption; 0 or any other error means the session is over, for example
            // after an unmount.
            int res = fuse_session_receive_buf(se, &buf);
            if (res == -EINTR || res == -EAGAIN)
                continue;
            if (res <= 0)
                break;
            fuse_session_process_buf(se, &buf);
        }
        // The receive buffer is reused across requests and freed once here.
        free(buf.mem);
    }
};

ReaderStandIn::ReaderStandIn() : ReaderStandIn(Options{}) {}

ReaderStandIn::ReaderStandIn(Options options)
    : impl_(std::make_unique<Impl>()), model_(options.model), label_(options.label)
{
    if (!model_)
        model_ = std::make_shared<ReaderModel>();
    // The folder is removed, on failure and in the destructor, only when this object created it.
    own_folder_ = options.mount_at.empty();
    mount_point_ = own_folder_ ? make_temp_dir("palvi-reader-") : options.mount_at;
    const auto drop_folder = [this] {
        if (own_folder_)
            rmdir(mount_point_.c_str());
    };

    // One static table serves every instance; each instance's model reaches the callbacks through
    // the private data.
    static const fuse_operations ops = make_ops();
    char arg0[] = "palvi-standin";
    char arg1[] = "-o";
    // auto_unmount: the mount goes with this process even when it dies
    // without reaching the destructor. With a subtype, libfuse asks fusermount3
    // to be quiet, so its watcher says nothing when the destructor has
    // unmounted first.
    char arg2[] = "fsname=palvi-standin,subtype=palvi-standin,auto_unmount";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    impl_->f = fuse_new(&args, &ops, sizeof ops, model_.get());
    fuse_opt_free_args(&args);
    if (!impl_->f) {
        drop_folder();
        throw std::runtime_error("fuse_new failed");
    }
    // Each failure path undoes the earlier steps in reverse before throwing, so no mount or folder
    // is left behind.
    if (fuse_mount(impl_->f, mount_point_.c_str()) != 0) {
        fuse_destroy(impl_->f);
        drop_folder();
        throw std::runtime_error("cannot mount a FUSE file system on " + mount_point_);
    }
    if (pipe2(impl_->wake, O_CLOEXEC) != 0) {
        fuse_unmount(impl_->f);
        fuse_destroy(impl_->f);
        drop_folder();
        throw std::runtime_error("pipe2 failed");
    }
    impl_->mounted = true;
    // The thread holds the raw Impl pointer, which stays valid because the destructor joins the
    // thread before impl_ is destroyed.
    Impl *impl = impl_.get();
    impl_->loop = std::thread([impl]() { impl->serve(); });

    // Installed only after the loop runs, so the listed volume already answers requests.
    if (options.install_volumes)
        volumes_ = std::make_unique<ScopedVolumes>(std::vector<RemovableVolume>{volume()});
}

ReaderStandIn::~ReaderStandIn()
{
    // Volumes go first, so the mount is no longer offered while it is being taken down.
    volumes_.reset();
    if (impl_->mounted) {
        const char stop = 1;
        // Retries interrupted writes; a single byte is enough to wake serve.
        while (::write(impl_->wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        // Joining before unmount and destroy ensures no callback is still using the session.
        impl_->loop.join();
        // Closing the device ends any request still waiting; the lazy unmount
        // then never blocks on a file a failed test left open.
        if (!impl_->detached)
            fuse_unmount(impl_->f);
        fuse_destroy(impl_->f);
        if (own_folder_)
            rmdir(mount_point_.c_str());
        ::close(impl_->wake[0]);
        ::close(impl_->wake[1]);
    }
}

std::string ReaderStandIn::path(const char *file_name) const
{
    return mount_point_ + "/" + file_name;
}

RemovableVolume ReaderStandIn::volume() const
{
    return RemovableVolume{mount_point_, label_};
}

bool ReaderStandIn::unmount_lazily()
{
    if (impl_->detached)
        return true;
    // umount2 with MNT_DETACH needs privilege; when it fails, the fusermount3 helper detaches
    // lazily instead.
    bool done = ::umount2(mount_point_.c_str(), MNT_DETACH) == 0;
    if (!done) {
        // Not root: the mount's owner may still take it away through fusermount3.
        const pid_t pid = ::fork();
        // The child only executes the helper, and exit status 127 marks that it could not be
        // started.
        if (pid == 0) {
            ::execlp("fusermount3", "fusermount3", "-q", "-u", "-z", mount_point_.c_str(),
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // Counts as done only if the helper exited normally with status 0.
        done = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    // A failure leaves detached false, so a later call tries again and the destructor still
    // unmounts.
    impl_->detached = done;
    return done;
}

namespace
{
std::once_flag g_probe_once;
bool g_fuse_ok = false;
std::string g_fuse_reason;

void probe_fuse()
{
    // Opening the device first gives a specific reason when FUSE is missing or not permitted.
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        g_fuse_reason = "FUSE is not usable here: /dev/fuse cannot be opened (" +
                        std::string(std::strerror(errno)) + ")";
        return;
    }
    ::close(fd);
    try {
        ReaderStandIn::Options o;
        o.install_volumes = false;
        // A trial mount without volumes; stat must see the answer file at its full 9216 bytes to
        // show that requests are actually served.
        ReaderStandIn trial(o);
        struct stat st;
        if (stat(trial.path("Z-DRIVER.DMP").c_str(), &st) != 0 ||
            st.st_size != off_t(ReaderModel::kAnswerFileSize)) {
            g_fuse_reason = "FUSE is not usable here: a trial mount does not answer";
            return;
        }
        g_fuse_ok = true;
    } catch (const std::exception &e) {
        // An exception from the trial's constructor becomes the reason instead of propagating.
        g_fuse_reason = std::string("FUSE is not usable here: ") + e.what();
    }
}
} // namespace

bool ReaderStandIn::available()
{
    // The probe runs once per process, and later calls reuse its result.
    std::call_once(g_probe_once, probe_fuse);
    return g_fuse_ok;
}

std::string ReaderStandIn::unavailable_reason()
{
    // Makes sure the probe ran; the reason stays empty when FUSE works.
    available();
    return g_fuse_reason;
}

TempDir::TempDir() : path_(make_temp_dir("palvi-test-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    // Removes the tree recursively, with errors captured in ec rather than thrown from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}
