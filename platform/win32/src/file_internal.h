// What the file functions of libowin32 share: the mapping of errno values to
// Win32 errors, the per-process share modes, file information and times.
// Internal to the library.
#pragma once

#include "win32/file.h"

#include "kernel.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace owin32::files {

// ---------------------------------------------------------------- errors and results

DWORD fileError(int err);
std::string parentOf(std::string path);
bool isDirectory(const std::string& path);
// A missing file in an existing folder is "file not found"; a missing
// folder on the way is "path not found", as Windows callers tell them apart.
DWORD pathError(int err, const char* path);

template <class T>
T fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

inline BOOL fail(DWORD error) { return fail<BOOL>(error, FALSE); }

inline BOOL succeed()
{
    SetLastError(NO_ERROR);
    return TRUE;
}

// Copies a text out the way the Win32 text getters do: its length on
// success, the size needed with the terminator when the buffer is short.
DWORD copyText(const std::string& text, DWORD bufferLength, LPSTR buffer);

// Writes all of data; returns 0 or the errno that stopped it.
int writeAll(int fd, const char* data, size_t length, size_t& written);

// rename that never replaces; 0 or an errno.
int renameNoReplace(const char* from, const char* to);

// Lexical: "." and ".." are resolved without looking at the disk, like Windows.
std::string absolutePath(const std::string& path);

// ---------------------------------------------------------------- times

FILETIME fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// ---------------------------------------------------------------- file info

struct FileInfo {
    DWORD attributes = 0;
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    uint64_t size = 0;
};

std::string_view baseName(std::string_view path);
// Follows symbolic links; a dangling link describes itself. Sets errno.
bool queryInfo(int dirFd, const char* path, std::string_view name, FileInfo& info);

// ---------------------------------------------------------------- share modes

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;  // NOLINT(modernize-use-nullptr): a false alarm on <=>
};

// One open's place in the share table of this process, given back when it goes.
class ShareClaim {
public:
    ShareClaim() = default;
    ShareClaim(FileId file, uint64_t id) : file_(file), id_(id) {}
    ShareClaim(ShareClaim&& other) noexcept;
    ShareClaim& operator=(ShareClaim&&) = delete;
    ~ShareClaim();
    bool held() const { return id_ != 0; }

private:
    FileId file_{};
    uint64_t id_ = 0;
};

// An unheld claim when the open conflicts with one already made.
ShareClaim claimShare(const struct stat& st, bool reads, bool writes, DWORD share);

}  // namespace owin32::files
