/*
 * Serves Win32 file attribute queries and folder creation and removal through Linux calls. A query
 * goes from GetFileAttributes through GetFileAttributesEx to queryInfo, whose statx result
 * infoFromStatx turns into Win32 attributes, times and size. Failures travel back in errno until
 * the outer function turns them into a Win32 last error, so nothing may disturb errno in between.
 */
#include "file_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace owin32::files {
namespace {

FILETIME fileTimeOf(const struct statx_timestamp& t) { return fileTimeFromUnix(t.tv_sec, t.tv_nsec); }

FileInfo infoFromStatx(const struct statx& stx, std::string_view name)
{
    FileInfo info;
    // Read-only means that no write bit is set for anyone, so 0444 counts and 0464 does not.
    // Folders never get the flag, whatever their mode.
    if (S_ISDIR(stx.stx_mode))
        info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if ((stx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        info.attributes |= FILE_ATTRIBUTE_READONLY;
    // A leading dot hides the entry, as in ".profile". The names "." and ".." are exempt, since
    // they stand for folders and not for hidden entries.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        info.attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (info.attributes == 0)
        info.attributes = FILE_ATTRIBUTE_NORMAL;
    info.lastWrite = fileTimeOf(stx.stx_mtime);
    info.lastAccess = fileTimeOf(stx.stx_atime);
    // Not every file system records a birth time. The returned mask tells whether it was filled
    // in, and the last write time stands in otherwise.
    info.creation = (stx.stx_mask & STATX_BTIME) ? fileTimeOf(stx.stx_btime) : info.lastWrite;
    info.size = S_ISDIR(stx.stx_mode) ? 0 : stx.stx_size;
    return info;
}

}  // namespace

std::string_view baseName(std::string_view path)
{
    // "/a/b//" is trimmed to "/a/b" and yields "b". The size check keeps a lone "/" from
    // vanishing; its name comes out empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool queryInfo(int dirFd, const char* path, std::string_view name, FileInfo& info)
{
    struct statx stx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(dirFd, path, AT_STATX_SYNC_AS_STAT, mask, &stx) != 0) {
        int err = errno;
        // ENOENT may come from a link whose target is gone, so the link itself is tried next. If
        // that fails too, the first error is restored for the caller.
        if (err != ENOENT || ::statx(dirFd, path, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
            errno = err;
            return false;
        }
    }
    info = infoFromStatx(stx, name);
    return true;
}

}  // namespace owin32::files

using namespace owin32::files;

extern "C" {

BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*security*/)
{
    if (pathName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (::mkdir(pathName, 0777) != 0)
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(errno));
    return succeed();
}

BOOL RemoveDirectory(LPCSTR pathName)
{
    if (pathName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (::rmdir(pathName) == 0)
        return succeed();
    int err = errno;
    struct stat st;
    // rmdir gives ENOTDIR both for a file at the path and for a file used as a folder on the way.
    // lstat succeeds only in the first case.
    if (err == ENOTDIR && ::lstat(pathName, &st) == 0 && !S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    if (err == ENOTEMPTY || err == EEXIST)
        return fail(ERROR_DIR_NOT_EMPTY);
    return fail(pathError(err, pathName));
}

DWORD GetFileAttributes(LPCSTR fileName)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesEx(fileName, GetFileExInfoStandard, &data))
        return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

BOOL GetFileAttributesEx(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation)
{
    if (fileName == nullptr || fileInformation == nullptr || infoLevel != GetFileExInfoStandard)
        return fail(ERROR_INVALID_PARAMETER);
    FileInfo info;
    if (!queryInfo(AT_FDCWD, fileName, baseName(fileName), info))
        return fail(pathError(errno, fileName));
    auto* data = static_cast<LPWIN32_FILE_ATTRIBUTE_DATA>(fileInformation);
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = info.creation;
    data->ftLastAccessTime = info.lastAccess;
    data->ftLastWriteTime = info.lastWrite;
    // A size of 5 GiB, 0x140000000, splits into high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
    return succeed();
}

}  // extern "C"
