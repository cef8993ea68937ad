/*
 * Builds an image under a hidden temporary name and gives it the target's name only as the last
 * step. Create opens the descriptor, Write fills it, and Commit runs Close before renaming.
 * Failures on that path pass through Fail, which keeps the message and errno for the caller.
 */
#include "image_file.h"

#include "burn_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace oburn {

TempImageFile::~TempImageFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_path.empty())
        ::unlink(m_path.c_str());
}

bool TempImageFile::Fail(const std::string& what, int error)
{
    m_errno = error;
    m_error = what;
    return false;
}

bool TempImageFile::Create(const std::string& target)
{
    m_target = target;
    const std::filesystem::path path(target);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    // For /music/a.iso this is /music/.a.iso.XXXXXX, and mkostemp overwrites the X's in place.
    // Sharing the target's folder matters because rename cannot cross file systems.
    std::string name = folder + "/." + path.filename().string() + ".XXXXXX";
    m_fd = mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        return Fail("Cannot create a file in " + folder + ": " + ErrnoText(errno), errno);
    m_path = name;
    // The image gets the permissions a new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    // mkostemp creates the file as 0600; with a mask of 022 this widens it to 0644.
    fchmod(m_fd, 0666 & ~mask);
    return true;
}

bool TempImageFile::Write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail(WriteFailureText(m_target, errno), errno);
        }
        // A zero return sets no errno, so ENOSPC is reported here instead of looping forever.
        if (written == 0)
            return Fail(WriteFailureText(m_target, ENOSPC), ENOSPC);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool TempImageFile::Close()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    // Cleared first so that the destructor cannot close the same descriptor again.
    m_fd = -1;
    // EINVAL means the file does not support syncing, which is not a lost write.
    if (fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        return Fail(WriteFailureText(m_target, error), error);
    }
    if (::close(fd) != 0)
        return Fail(WriteFailureText(m_target, errno), errno);
    return true;
}

bool TempImageFile::Commit()
{
    if (!Close())
        return false;
    // An existing target is replaced in one step. On failure m_committed stays false, so the
    // destructor removes the temporary file.
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0)
        return Fail("Cannot store the image as " + m_target + ": " + ErrnoText(errno), errno);
    m_committed = true;
    return true;
}

int64_t FreeBytesBeside(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes open to ordinary users: 1000 blocks of 4096 give
    // 4096000.
    return static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
}

std::string WriteFailureText(const std::string& path, int error)
{
    // A file size limit or an exhausted quota is also worded as a full disk.
    if (error == ENOSPC || error == EFBIG || error == EDQUOT)
        return "The disk is full: the image " + path + " could not be written (" + ErrnoText(error) + ").";
    return "Cannot write the image " + path + ": " + ErrnoText(error);
}

}  // namespace oburn
