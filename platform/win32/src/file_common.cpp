/*
 * Helpers shared by the file calls. They turn errno values into ERROR_* codes, take paths apart,
 * hand text to caller buffers and push whole blocks through write. For ENOENT, pathError goes on
 * to parentOf and isDirectory to find which part is missing.
 */
#include "file_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace owin32::files {

DWORD fileError(int err)
{
    switch (err) {
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    default: return errorFromErrno(err);
    }
}

std::string parentOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD pathError(int err, const char* path)
{
    if (err != ENOENT)
        return fileError(err);
    // For "/a/b", a missing "/a" gives ERROR_PATH_NOT_FOUND; if only "b" is missing,
    // ERROR_FILE_NOT_FOUND.
    if (path == nullptr || *path == '\0' || !isDirectory(parentOf(path)))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

DWORD copyText(const std::string& text, DWORD bufferLength, LPSTR buffer)
{
    // Only the failure result counts the terminator: "abc" returns 4 for a 3-byte buffer, left
    // untouched, and 3 for a 4-byte one.
    if (buffer == nullptr || bufferLength <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

int writeAll(int fd, const char* data, size_t length, size_t& written)
{
    written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        written += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace owin32::files
