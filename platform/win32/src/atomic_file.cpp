#include "win32/atomic_file.h"

#include "file_internal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace owin32 {
namespace files {

// rename that never replaces; 0 or an errno.
int renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system cannot refuse the replace itself: a hard link can.
    struct stat st;
    if (::lstat(from, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from, to) == 0) {
            if (::unlink(from) == 0)
                return 0;
            err = errno;
            ::unlink(to);
            return err;
        }
        err = errno;
        if (err != EPERM && err != EOPNOTSUPP && err != EMLINK)
            return err;
    }
    // No hard links either: look, then rename (a narrow race remains).
    if (::lstat(to, &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace files

namespace {

constexpr int kTempNameAttempts = 100;
constexpr size_t kNameKept = 64;  // of the target's name, in the temp file's

}  // namespace

AtomicFile::AtomicFile(std::string path, mode_t newFileMode) : path_(std::move(path)), newFileMode_(newFileMode) {}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon()
{
    fd_.reset();
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

int AtomicFile::open()
{
    abandon();
    struct stat old;
    const bool replaces = ::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const std::string folder = files::parentOf(path_);
    const std::string prefix =
        (folder == "/" ? folder : folder + "/") + "." + std::string(files::baseName(path_).substr(0, kNameKept));
    for (int attempt = 0; attempt < kTempNameAttempts && !fd_; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            return EIO;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(random));
        // A private file while it fills when it will take an older file's
        // bits; else the new file's own mode (the umask applies).
        const std::string name = prefix + suffix;
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, replaces ? 0600 : newFileMode_);
        if (fd >= 0) {
            fd_.reset(fd);
            tempPath_ = name;
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    if (!fd_)
        return EEXIST;
    if (replaces)
        ::fchmod(fd_.get(), old.st_mode & 07777);  // a file system without modes keeps 0600
    return 0;
}

int AtomicFile::write(std::string_view data)
{
    if (!fd_)
        return EBADF;
    size_t written = 0;
    return files::writeAll(fd_.get(), data.data(), data.size(), written);
}

int AtomicFile::commit(bool replace)
{
    if (!fd_)
        return EBADF;
    int err = ::fsync(fd_.get()) == 0 ? 0 : errno;
    if (err == 0)
        err = fd_.close();
    if (err == 0)
        err = replace ? (::rename(tempPath_.c_str(), path_.c_str()) == 0 ? 0 : errno)
                      : files::renameNoReplace(tempPath_.c_str(), path_.c_str());
    if (err != 0) {
        abandon();
        return err;
    }
    tempPath_.clear();
    UniqueFd folder(::open(files::parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());  // makes the rename itself last
    return 0;
}

int saveFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode)
{
    AtomicFile file(path, newFileMode);
    if (int err = file.open())
        return err;
    if (int err = file.write(data))
        return err;
    return file.commit();
}

}  // namespace owin32
