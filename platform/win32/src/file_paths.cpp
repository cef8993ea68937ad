/*
 * Answers questions about paths: the current directory, the temporary folder, temporary file names
 * and full path names. Texts are built as strings and handed out through copyText, which reports
 * either the length or the size needed. absolutePath works on the text alone and asks the system
 * only for the current directory when the path is relative. GetTempFileName is the one function
 * here that creates a file, and it does so only when the caller leaves the number to it.
 */
#include "file_internal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace owin32::files {
namespace {

constexpr int kTempNameAttempts = 100;

std::string currentDirectory()
{
    // With a null buffer and size 0 the C library allocates as much as the path needs, so there is
    // no length limit here, but the result has to be freed. An empty string tells the caller that
    // getcwd failed.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return {};
    std::string result(cwd);
    std::free(cwd);
    return result;
}

UINT randomTempNumber()
{
    UINT value = 0;
    // Zero is drawn again because it is the failure value of this function and of GetTempFileName.
    while (value == 0) {
        if (::getrandom(&value, sizeof value, 0) != sizeof value)
            return 0;
    }
    return value;
}

}  // namespace

std::string absolutePath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/')
        full = currentDirectory() + "/" + full;
    // The parts are views into full, so full must stay unchanged until the result is built. In
    // "/home/u", the path "../x/./y/" becomes "/home/u/../x/./y/"; ".." drops "u", "." is skipped,
    // and the result is "/home/x/y/".
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // ".." at the root has nothing to drop and is ignored, so "/../a" gives "/a".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (std::string_view part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty() || (!path.empty() && path.back() == '/'))
        result += '/';
    return result;
}

}  // namespace owin32::files

using namespace owin32::files;

extern "C" {

DWORD GetTempPath(DWORD bufferLength, LPSTR buffer)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also guarantees that path.back() below has a
    // character to look at.
    std::string path = (tmp && *tmp) ? tmp : "/tmp";
    if (path.back() != '/')
        path += '/';
    SetLastError(NO_ERROR);
    return copyText(path, bufferLength, buffer);
}

UINT GetTempFileName(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName)
{
    if (pathName == nullptr || tempFileName == nullptr)
        return fail<UINT>(ERROR_INVALID_PARAMETER, 0);
    std::string folder(pathName);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string prefix = prefixString ? std::string(prefixString).substr(0, 3) : std::string();

    // The number is written in upper-case hex, padded with zeros: prefix "abc", number 0x1F and 4
    // digits give "abc001F.tmp".
    auto nameFor = [&](UINT number, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", digits, number);
        return folder + prefix + text + ".tmp";
    };
    // A number given by the caller only forms a name; no file is created or looked for. The low 16
    // bits are used, so 0x12345 appears as "2345", while the return value is the number as given.
    if (unique != 0) {
        std::string name = nameFor(unique & 0xFFFFu, 4);
        // The caller's buffer is taken to hold MAX_PATH characters, and the terminator needs one
        // of them.
        if (name.size() >= MAX_PATH)
            return fail<UINT>(ERROR_BUFFER_OVERFLOW, 0);
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        SetLastError(NO_ERROR);
        return unique;
    }
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        UINT number = randomTempNumber();
        if (number == 0)
            return fail<UINT>(ERROR_CANNOT_MAKE, 0);
        std::string name = nameFor(number, 8);
        if (name.size() >= MAX_PATH)
            return fail<UINT>(ERROR_BUFFER_OVERFLOW, 0);
        // Creating the file exclusively is what makes the name unique. The empty file stays behind
        // to reserve it, and EEXIST leads to another number.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(tempFileName, name.c_str(), name.size() + 1);
            SetLastError(NO_ERROR);
            return number;
        }
        if (errno != EEXIST)
            return fail<UINT>(errno == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(errno), 0);
    }
    return fail<UINT>(ERROR_FILE_EXISTS, 0);
}

DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer)
{
    std::string cwd = currentDirectory();
    if (cwd.empty())
        return fail<DWORD>(fileError(errno), 0);
    SetLastError(NO_ERROR);
    return copyText(cwd, bufferLength, buffer);
}

BOOL SetCurrentDirectory(LPCSTR pathName)
{
    if (pathName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (::chdir(pathName) != 0)
        return fail(errno == ENOTDIR ? ERROR_DIRECTORY : pathError(errno, pathName));
    return succeed();
}

DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart)
{
    if (fileName == nullptr || *fileName == '\0')
        return fail<DWORD>(ERROR_INVALID_NAME, 0);
    std::string full = absolutePath(fileName);
    DWORD result = copyText(full, bufferLength, buffer);
    // When the buffer is too short, copyText returns a size that includes the terminator and so
    // differs from the length. filePart is then left untouched, since it would point into text
    // that was not delivered.
    if (result == full.size() && filePart) {
        size_t slash = full.rfind('/');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    SetLastError(NO_ERROR);
    return result;
}

}  // extern "C"
