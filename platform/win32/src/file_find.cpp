/*
 * Runs wildcard folder searches behind a handle. FindFirstFile reads the whole folder at once,
 * keeps the matching names, sorts them, looks up their details and stores the result in a
 * FindSearch. FindNextFile only steps through that stored list, so later changes in the folder do
 * not show up. FindClose drops the handle.
 */
#include "file_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace owin32::files {
namespace {

// A fixed list with a cursor. Only next_ changes after construction, and the mutex guards it, so
// threads sharing a handle each get a different entry.
class FindSearch : public KernelObject {
public:
    explicit FindSearch(std::vector<WIN32_FIND_DATA> entries) : entries_(std::move(entries)) {}

    bool next(WIN32_FIND_DATA& data)
    {
        std::lock_guard lock(mutex_);
        if (next_ >= entries_.size())
            return false;
        data = entries_[next_++];
        return true;
    }

private:
    std::mutex mutex_;
    const std::vector<WIN32_FIND_DATA> entries_;
    size_t next_ = 0;
};

// '*' matches any run, '?' one character; ASCII letters match either case.
bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    auto skipChar = [&](size_t i) {
        ++i;
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            ++i;  // the rest of a UTF-8 sequence
        return i;
    };
    // Matches greedily and remembers only the latest '*'. On a mismatch that star takes one more
    // character and matching resumes after it. With "*ab" and "aab", 'b' fails against the second
    // 'a', so starN moves to 1 and "ab" then fits.
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = skipChar(n);
        } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = starN = skipChar(starN);
        } else {
            return false;
        }
    }
    // Stars left over may match nothing, so "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "name.*" also finds "name", as on Windows.
bool findMatch(std::string_view pattern, std::string_view name)
{
    if (wildcardMatch(pattern, name))
        return true;
    // "*.*" is cut to "*" here, which is why it also finds names without a dot.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        wildcardMatch(pattern.substr(0, pattern.size() - 2), name);
}

// Sorts like an NTFS listing: "." and ".." first, then by name ignoring ASCII case.
bool findOrder(const std::string& a, const std::string& b)
{
    auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    auto upper = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') ? u - 'a' + 'A' : u;
    };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return upper(a[i]) < upper(b[i]);
    }
    // Names equal but for case fall back to byte order, so "A" precedes "a" and the order stays
    // strict, as std::sort requires.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void fillFindData(const FileInfo& info, const std::string& name, WIN32_FIND_DATA& data)
{
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = info.attributes;
    data.ftCreationTime = info.creation;
    data.ftLastAccessTime = info.lastAccess;
    data.ftLastWriteTime = info.lastWrite;
    // A size of 0x100000005 is stored as high 1, low 5.
    data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
    std::snprintf(data.cFileName, sizeof data.cFileName, "%s", name.c_str());
}

bool isRootFolder(int dirFd)
{
    struct stat folder, root;
    return ::fstat(dirFd, &folder) == 0 && ::stat("/", &root) == 0 && folder.st_dev == root.st_dev &&
        folder.st_ino == root.st_ino;
}

}  // namespace
}  // namespace owin32::files

using namespace owin32;
using namespace owin32::files;

extern "C" {

HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findFileData)
{
    if (fileName == nullptr || findFileData == nullptr)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string_view path(fileName);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
    std::string_view pattern = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (pattern.empty())
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : fileError(errno),
                    INVALID_HANDLE_VALUE);
    const bool atRoot = isRootFolder(::dirfd(dir));
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (atRoot && (name == "." || name == ".."))
            continue;
        if (findMatch(pattern, name))
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end(), findOrder);
    std::vector<WIN32_FIND_DATA> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        FileInfo info;
        // queryInfo is given the folder's descriptor, so closedir has to wait until this loop is
        // done.
        if (!queryInfo(::dirfd(dir), name.c_str(), name, info))
            continue;  // removed while we looked
        entries.emplace_back();
        fillFindData(info, name, entries.back());
    }
    ::closedir(dir);
    // This can be empty even though names matched, if queryInfo failed for all of them.
    if (entries.empty())
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    auto search = std::make_shared<FindSearch>(std::move(entries));
    // The list is not empty here, so this call cannot fail. It also moves the cursor, so
    // FindNextFile starts at the second entry.
    search->next(*findFileData);
    HANDLE handle = insertHandle(std::move(search));
    SetLastError(NO_ERROR);
    return handle;
}

BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findFileData)
{
    auto search = lookupHandleAs<FindSearch>(findFile);
    if (!search)
        return fail(ERROR_INVALID_HANDLE);
    if (findFileData == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (!search->next(*findFileData))
        return fail(ERROR_NO_MORE_FILES);
    return succeed();
}

BOOL FindClose(HANDLE findFile)
{
    // The typed lookup comes first so that a handle of another kind, such as a File, is refused
    // rather than removed.
    if (!lookupHandleAs<FindSearch>(findFile) || !removeHandle(findFile))
        return fail(ERROR_INVALID_HANDLE);
    return succeed();
}

}  // extern "C"
