/*
 * Provides file handles on top of POSIX descriptors. CreateFile opens the descriptor, settles
 * sharing and wraps both in a File; the other calls fetch that object through fileOf, check what
 * it allows and then make the system call. Reads, writes and seeks all work on the position the
 * kernel keeps for the descriptor, and SetEndOfFile takes that position as the new length. Each
 * call holds a shared_ptr while it runs, so a File outlives a handle closed in the meantime.
 */
#include "file_internal.h"

#include "win32/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace owin32::files {
namespace {

// Bounds the loop in CreateFile when another process keeps creating and removing the same name.
constexpr int kCreateRetries = 8;

// Owns the descriptor and the share claim for one open. canRead_ and canWrite_ record what the
// caller asked for, which can be less than the descriptor permits, so calls must test these flags
// and not rely on the system call to refuse. An empty deleteOnClose_ means the file stays.
class File : public KernelObject {
public:
    File(UniqueFd fd, ShareClaim claim, bool canRead, bool canWrite, bool isRegular, std::string deleteOnClose,
         FileId id)
        : fd_(std::move(fd)),
          claim_(std::move(claim)),
          canRead_(canRead),
          canWrite_(canWrite),
          isRegular_(isRegular),
          deleteOnClose_(std::move(deleteOnClose)),
          id_(id)
    {
    }

    ~File() override
    {
        // Only the file this handle opened, even if another took its name since.
        struct stat st;
        // Members are destroyed after this body, so the descriptor is still open here. That keeps
        // the inode from being reused, so equal device and inode numbers really mean the same
        // file.
        if (!deleteOnClose_.empty() && ::stat(deleteOnClose_.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == id_)
            ::unlink(deleteOnClose_.c_str());
    }

    int fd() const { return fd_.get(); }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }
    bool isRegular() const { return isRegular_; }

private:
    UniqueFd fd_;
    ShareClaim claim_;
    const bool canRead_;
    const bool canWrite_;
    const bool isRegular_;
    const std::string deleteOnClose_;
    const FileId id_;
};

std::shared_ptr<File> fileOf(HANDLE handle)
{
    auto file = lookupHandleAs<File>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Moves the file position; 0 or an ERROR_* code, the position untouched on error.
DWORD seekFile(const File& file, int64_t distance, DWORD moveMethod, bool fitsIn32Bits, int64_t& newPosition)
{
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        // On a pipe this gives -1 with ESPIPE, which fileError turns into ERROR_SEEK_ON_DEVICE.
        base = ::lseek(file.fd(), 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat st;
        base = ::fstat(file.fd(), &st) == 0 ? st.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        return ERROR_INVALID_PARAMETER;
    }
    // Both lookups above report failure as a negative base with errno still set. FILE_BEGIN leaves
    // base at 0 and never gets here with an error.
    if (base < 0)
        return fileError(errno);
    // The target is worked out and checked in full before the lseek that moves anything. From
    // position 10, a distance of -11 gives -1 and ends in ERROR_NEGATIVE_SEEK with the position
    // still 10.
    if (__builtin_add_overflow(base, distance, &newPosition))
        return ERROR_INVALID_PARAMETER;
    if (newPosition < 0)
        return ERROR_NEGATIVE_SEEK;
    // A caller that passed no high word could not be told a position above 0xFFFFFFFF, so the move
    // is refused.
    if (fitsIn32Bits && newPosition > static_cast<int64_t>(UINT32_MAX))
        return ERROR_INVALID_PARAMETER;
    if (::lseek(file.fd(), newPosition, SEEK_SET) < 0)
        return fileError(errno);
    return NO_ERROR;
}

}  // namespace
}  // namespace owin32::files

using namespace owin32;
using namespace owin32::files;

extern "C" {

HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES /*security*/,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    if (fileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED)
        return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    const bool reads = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool writesData = desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    // Append mode applies only when no general write right is requested as well. O_APPEND then
    // sends each write to the end of the file, wherever the position was.
    const bool appendOnly = !writesData && (desiredAccess & FILE_APPEND_DATA);
    const bool writes = writesData || appendOnly;
    if (creationDisposition == TRUNCATE_EXISTING && !writes)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    const bool creates =
        creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    const bool truncates = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    // The descriptor must be writable to truncate, even for a handle that may not write.
    const bool openWritable = writes || truncates;
    // GENERIC_READ with CREATE_ALWAYS opens O_RDWR, yet the File is built with canWrite false, so
    // WriteFile still refuses it.
    int mode = reads && openWritable ? O_RDWR : openWritable ? O_WRONLY : O_RDONLY;
    int extra =
        O_CLOEXEC | (appendOnly ? O_APPEND : 0) | ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0);
    // An open for neither reading nor writing uses O_PATH on an existing file, which needs no read
    // permission on the file itself and still allows fstat. Creating a file cannot use O_PATH, so
    // that open keeps mode and extra.
    int existingFlags = (!reads && !openWritable) ? (O_PATH | O_CLOEXEC) : (mode | extra);
    // This matters only for a file created here. Even with 0444 the descriptor from the creating
    // open stays writable, so the caller can fill a new read-only file.
    mode_t createMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    UniqueFd fd;
    bool created = false;
    int err = 0;
    // Creation and opening are separate steps because O_CREAT alone would not tell whether the
    // file was new, and created decides both the truncation and the final error code. O_EXCL
    // answers that atomically. If the name exists, the plain open follows; if it vanished in
    // between, the loop starts over.
    for (int attempt = 0; attempt < kCreateRetries && fd.get() < 0; ++attempt) {
        if (creates) {
            int opened = ::open(fileName, mode | extra | O_CREAT | O_EXCL, createMode);
            if (opened >= 0) {
                fd = UniqueFd(opened);
                created = true;
                break;
            }
            err = errno;
            if (err != EEXIST)
                break;
            if (creationDisposition == CREATE_NEW)
                return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        }
        int opened = ::open(fileName, existingFlags);
        if (opened >= 0) {
            fd = UniqueFd(opened);
            break;
        }
        err = errno;
        if (!(creates && err == ENOENT))  // gone between the two opens: try again
            break;
    }
    if (fd.get() < 0)
        return fail(pathError(err, fileName), INVALID_HANDLE_VALUE);

    struct stat st;
    // Asking the descriptor instead of the path ties the type and identity to the file actually
    // opened, even if the name now points elsewhere.
    if (::fstat(fd.get(), &st) != 0)
        return fail(fileError(errno), INVALID_HANDLE_VALUE);
    if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
        return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // An open for neither reading nor writing (attributes, size) is never refused.
    ShareClaim claim = reads || writes ? claimShare(st, reads, writes, shareMode) : ShareClaim();
    // An empty claim is normal for an open without read or write access, so held() counts only
    // when one of them was requested.
    if ((reads || writes) && !claim.held())
        return fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    // Truncate only once the share check passed, so a refused open changes nothing.
    if (!created && truncates && ::ftruncate(fd.get(), 0) != 0)
        return fail(fileError(errno), INVALID_HANDLE_VALUE);

    // The path is made absolute now because the File may be destroyed after the working directory
    // has changed.
    std::string deletePath;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
        deletePath = absolutePath(fileName);
    auto file = std::make_shared<File>(std::move(fd), std::move(claim), reads, writes, S_ISREG(st.st_mode),
                                       std::move(deletePath), FileId{st.st_dev, st.st_ino});
    HANDLE handle = insertHandle(std::move(file));
    // The handle is valid in this case too; the code only tells the caller that the file was
    // already there. OPEN_EXISTING and TRUNCATE_EXISTING report NO_ERROR, since they imply an
    // existing file.
    bool foundExisting = !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(foundExisting ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    // Cleared before any check, so a call that fails early reports 0 bytes.
    if (bytesRead)
        *bytesRead = 0;
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (overlapped)
        return fail(ERROR_NOT_SUPPORTED);
    if (!file->canRead())
        return fail(ERROR_ACCESS_DENIED);
    if (buffer == nullptr && bytesToRead > 0)
        return fail(ERROR_NOACCESS);
    char* out = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < bytesToRead) {
        ssize_t n = ::read(file->fd(), out + total, bytesToRead - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes that arrived before the error are already in the buffer, so they are counted
            // although the call fails.
            if (bytesRead)
                *bytesRead = total;
            return fail(errno == EIO ? ERROR_READ_FAULT : fileError(errno));
        }
        // Asking for 150 bytes of a 100-byte regular file reads 100, then 0, and succeeds with
        // 100. At the end of the file the call succeeds with a count of 0.
        total += static_cast<DWORD>(n);
        // A pipe or device hands out what it has; a file reads to the count or its end.
        if (n == 0 || !file->isRegular())
            break;
    }
    if (bytesRead)
        *bytesRead = total;
    return succeed();
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (overlapped)
        return fail(ERROR_NOT_SUPPORTED);
    if (!file->canWrite())
        return fail(ERROR_ACCESS_DENIED);
    if (buffer == nullptr && bytesToWrite > 0)
        return fail(ERROR_NOACCESS);
    size_t written = 0;
    int err = writeAll(file->fd(), static_cast<const char*>(buffer), bytesToWrite, written);
    // The count is stored before err is tested, so a write that stops halfway still reports how
    // much went out.
    if (bytesWritten)
        *bytesWritten = static_cast<DWORD>(written);
    if (err != 0)
        return fail(err == EIO ? ERROR_WRITE_FAULT : fileError(err));
    return succeed();
}

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod)
{
    auto file = fileOf(handle);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // The halves are joined as unsigned values, because a sign-extended low half would overwrite
    // the high one. High 0 with low -16 means 4294967280, while -16 without a high word means 16
    // bytes back.
    int64_t distance = distanceToMoveHigh
        ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                               static_cast<uint32_t>(distanceToMove))
        : static_cast<int64_t>(distanceToMove);
    int64_t position = 0;
    if (DWORD error = seekFile(*file, distance, moveMethod, distanceToMoveHigh == nullptr, position))
        return fail(error, INVALID_SET_FILE_POINTER);
    if (distanceToMoveHigh)
        *distanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    SetLastError(NO_ERROR);  // callers tell a real 0xFFFFFFFF apart by this
    return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    int64_t position = 0;
    // The full 64-bit result can be returned here, so the 32-bit limit is off. A distance of 0
    // with FILE_CURRENT just reads the position.
    if (DWORD error = seekFile(*file, distanceToMove.QuadPart, moveMethod, false, position))
        return fail(error);
    if (newFilePointer)
        newFilePointer->QuadPart = position;
    return succeed();
}

BOOL SetEndOfFile(HANDLE handle)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (!file->canWrite())
        return fail(ERROR_ACCESS_DENIED);
    off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    // A position before the end cuts the file there; one beyond it extends the file with zero
    // bytes. The position itself does not move.
    if (position < 0 || ::ftruncate(file->fd(), position) != 0)
        return fail(fileError(errno));
    return succeed();
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return INVALID_FILE_SIZE;
    // A size of 4 GiB plus 1 comes back as high 1, low 1; without fileSizeHigh the caller sees
    // only the 1.
    if (fileSizeHigh)
        *fileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (fileSize == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    // No access right is checked, so a handle opened for attributes only can be asked for its size
    // as well.
    if (::fstat(file->fd(), &st) != 0)
        return fail(fileError(errno));
    fileSize->QuadPart = st.st_size;
    return succeed();
}

BOOL FlushFileBuffers(HANDLE handle)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (!file->canWrite())
        return fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd()) != 0 && errno != EINVAL)  // EINVAL: a device with nothing to flush
        return fail(fileError(errno));
    return succeed();
}

}  // extern "C"
