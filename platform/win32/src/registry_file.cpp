#include "registry_file.h"

#include "kernel.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace owin32::reg {
namespace {

constexpr mode_t kHiveMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kLockSuffix = ".lock";
constexpr int kMaxBadCopies = 100;  // registry.reg.bad, registry.reg.1.bad ... registry.reg.99.bad
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
constexpr long long kFileTimeUnitsPerSecond = 10000000LL;  // 100 ns units
constexpr long kNanosecondsPerSecond = 1000000000L;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error of close (a delayed write error).
    int close()
    {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and its missing parents; 0 or an errno value.
int ensureFolder(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return errno;
        if (end == std::string::npos)
            return 0;
    }
}

bool readAll(int fd, std::string& out)
{
    char buffer[65536];
    while (true) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, static_cast<size_t>(got));
    }
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool later(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Moves the file to a free name ending in .bad without replacing anything.
bool moveAside(const std::string& path, std::string& badPath)
{
    for (int i = 0; i < kMaxBadCopies; ++i) {
        badPath = i == 0 ? path + ".bad" : path + "." + std::to_string(i) + ".bad";
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, badPath.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // The file system cannot rename without replacing: link, then unlink.
        if (link(path.c_str(), badPath.c_str()) == 0)
            return unlink(path.c_str()) == 0;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

// The exclusive flock on <hive>.lock, held while the hive is read, changed
// and replaced, so that writers in several processes take turns.
class HiveFile::Lock {
public:
    explicit Lock(const std::string& hivePath)
    {
        fd_ = open((hivePath + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kHiveMode);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~Lock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // lets the lock go
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool isHeld() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

bool HiveFile::Stamp::operator==(const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
        modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
        changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::string HiveFile::configuredPath()
{
    const char* hive = getenv("ORVANE_REGISTRY");
    if (hive && *hive)
        return hive;
    std::string config;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (xdg && xdg[0] == '/') {
        config = xdg;
    } else if (home && *home) {
        config = std::string(home) + "/.config";
    } else {
        passwd entry;
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
            return {};
        config = std::string(found->pw_dir) + "/.config";
    }
    return config + "/orvane/registry.reg";
}

void HiveFile::usePath(const std::string& path)
{
    if (path == path_)
        return;
    path_ = path;
    hive_.clear();
    state_ = State::Unknown;
    stamp_ = {};
}

LONG HiveFile::refresh()
{
    std::string path = configuredPath();
    if (path.empty())
        return ERROR_REGISTRY_IO_FAILED;
    usePath(path);
    return load(false, false);
}

LONG HiveFile::load(bool force, bool lockHeld)
{
    // O_NONBLOCK: a FIFO at the hive path must not hang the caller.
    FileDescriptor fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            return static_cast<LONG>(errorFromErrno(errno));
        if (state_ != State::Missing) {
            hive_.clear();
            state_ = State::Missing;
            stamp_ = {};
        }
        return ERROR_SUCCESS;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return static_cast<LONG>(errorFromErrno(errno));
    if (!S_ISREG(st.st_mode))
        return ERROR_REGISTRY_IO_FAILED;  // never parse, replace or move aside a device or folder
    Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (stamp == stamp_ && (state_ == State::CorruptKept || (state_ == State::Loaded && !force)))
        return ERROR_SUCCESS;

    std::string text;
    if (!readAll(fd.get(), text))
        return static_cast<LONG>(errorFromErrno(errno));
    hive_.clear();
    ParseError error;
    if (parseHive(text, hive_, error)) {
        state_ = State::Loaded;
        stamp_ = stamp;
        return ERROR_SUCCESS;
    }
    hive_.clear();
    state_ = State::Unknown;
    if (!lockHeld) {
        // A writer may have replaced the file meanwhile: look again under
        // the lock before deciding that it is corrupt.
        Lock lock(path_);
        if (lock.isHeld())
            return load(true, true);
    }
    return keepAside(stamp, error);
}

LONG HiveFile::keepAside(const Stamp& stamp, const ParseError& error)
{
    std::string where = error.line ? "line " + std::to_string(error.line) + ": " : std::string();
    std::string badPath;
    if (moveAside(path_, badPath)) {
        fprintf(stderr,
                "orvane: registry hive %s is corrupt (%s%s); kept aside as %s, starting with an empty registry\n",
                path_.c_str(), where.c_str(), error.reason.c_str(), badPath.c_str());
        state_ = State::Missing;
        stamp_ = {};
    } else {
        fprintf(stderr,
                "orvane: registry hive %s is corrupt (%s%s) and could not be kept aside (%s); the registry is empty "
                "and refuses changes until the file is repaired or removed\n",
                path_.c_str(), where.c_str(), error.reason.c_str(), strerror(errno));
        state_ = State::CorruptKept;
        stamp_ = stamp;
    }
    return ERROR_SUCCESS;
}

LONG HiveFile::update(const Change& change)
{
    std::string path = configuredPath();
    if (path.empty())
        return ERROR_REGISTRY_IO_FAILED;
    usePath(path);
    if (int err = ensureFolder(folderOf(path_)))
        return static_cast<LONG>(errorFromErrno(err));
    Lock lock(path_);
    if (!lock.isHeld())
        return static_cast<LONG>(errorFromErrno(lock.error()));
    // Always read under the lock: the last writer may be another process.
    if (LONG result = load(true, true); result != ERROR_SUCCESS)
        return result;
    if (state_ == State::CorruptKept)
        return ERROR_REGISTRY_CORRUPT;
    bool changed = false;
    LONG result = change(hive_, &changed);
    if (!changed)
        return result;
    hive_.addStandardKeys();  // a cleared root gets them back
    if (result == ERROR_SUCCESS)
        result = save();
    if (result != ERROR_SUCCESS)
        state_ = State::Unknown;  // the tree differs from the file: read it again next time
    return result;
}

LONG HiveFile::save()
{
    std::string tempPath = path_ + ".XXXXXX";
    FileDescriptor fd(mkostemp(tempPath.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return static_cast<LONG>(errorFromErrno(errno));
    auto fail = [&](int err) {
        unlink(tempPath.c_str());
        return static_cast<LONG>(errorFromErrno(err));
    };
    mode_t mode = kHiveMode;
    struct stat old;
    if (state_ == State::Loaded && stat(path_.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    if (fchmod(fd.get(), mode) != 0)
        return fail(errno);
    if (!writeAll(fd.get(), formatHive(hive_)))
        return fail(errno ? errno : EIO);
    // Readers compare inode, size and times. An inode freed by an earlier
    // rename may come back with the same size within one clock tick, so each
    // new hive gets a modification time later than the one it replaces.
    timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    clock_gettime(CLOCK_REALTIME, &times[1]);
    if (state_ == State::Loaded && !later(times[1], stamp_.modified)) {
        times[1] = stamp_.modified;
        if (++times[1].tv_nsec == kNanosecondsPerSecond) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
    }
    futimens(fd.get(), times);
    if (fsync(fd.get()) != 0)
        return fail(errno);
    if (fd.close() != 0)
        return fail(errno);
    if (rename(tempPath.c_str(), path_.c_str()) != 0)
        return fail(errno);
    FileDescriptor folder(open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        fsync(folder.get());  // makes the rename itself durable

    struct stat st;
    if (stat(path_.c_str(), &st) != 0)
        return static_cast<LONG>(errorFromErrno(errno));
    stamp_ = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    state_ = State::Loaded;
    return ERROR_SUCCESS;
}

FILETIME HiveFile::lastWriteTime() const
{
    FILETIME time{0, 0};
    if (state_ != State::Loaded)
        return time;
    long long units =
        (static_cast<long long>(stamp_.modified.tv_sec) + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond +
        stamp_.modified.tv_nsec / 100;
    time.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32);
    return time;
}

}  // namespace owin32::reg
