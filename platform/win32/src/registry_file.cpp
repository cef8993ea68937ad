#include "registry_file.h"

#include "file_internal.h"
#include "kernel.h"

#include "win32/atomic_file.h"
#include "win32/unique_fd.h"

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
constexpr long kNanosecondsPerSecond = 1000000000L;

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
        // Never through a link: the lock file must not make us create or
        // open a file somewhere else.
        fd_.reset(open((hivePath + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kHiveMode));
        if (!fd_) {
            error_ = errno;
            return;
        }
        while (flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                fd_.reset();
                return;
            }
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool isHeld() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }

private:
    UniqueFd fd_;  // closing it lets the lock go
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
    UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    AtomicFile file(path_, kHiveMode);
    if (int err = file.open())
        return static_cast<LONG>(errorFromErrno(err));
    // The hive holds the user's settings, protected or not: it is private
    // whatever mode an older file had.
    ::fchmod(file.fd(), kHiveMode);
    if (int err = file.write(formatHive(hive_)))
        return static_cast<LONG>(errorFromErrno(err));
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
    futimens(file.fd(), times);
    if (int err = file.commit())
        return static_cast<LONG>(errorFromErrno(err));

    struct stat st;
    if (stat(path_.c_str(), &st) != 0)
        return static_cast<LONG>(errorFromErrno(errno));
    stamp_ = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    state_ = State::Loaded;
    return ERROR_SUCCESS;
}

FILETIME HiveFile::lastWriteTime() const
{
    if (state_ != State::Loaded)
        return FILETIME{0, 0};
    return files::fileTimeFromUnix(stamp_.modified.tv_sec, static_cast<uint32_t>(stamp_.modified.tv_nsec));
}

}  // namespace owin32::reg
