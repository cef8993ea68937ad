/*
 * Moves, copies and deletes files with Win32 results. A move is first tried as a rename, and when
 * the kernel reports two different file systems it may fall back to moveAcross, which copies and
 * then unlinks the source. CopyFile writes straight into the target and holds share claims for
 * both files until it returns, so it respects the share modes of other opens in this process. Both
 * copying routes use copyData for the bytes and then copyMetadata, in that order, because later
 * writes would change the modification time again.
 */
#include "file_internal.h"

#include "win32/atomic_file.h"
#include "win32/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace owin32::files {
namespace {

constexpr size_t kCopyBufferSize = 128 * 1024;

// Copies the open file in to out; 0 or an errno.
int copyData(int in, int out)
{
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that arrives before any data was read is no failure, so the read is
            // repeated.
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        size_t written;
        if (int err = writeAll(out, buffer.data(), static_cast<size_t>(n), written))
            return err;
    }
}

// Gives the copy the source's permission bits and times.
void copyMetadata(const struct stat& source, int out)
{
    ::fchmod(out, source.st_mode & 07777);
    // futimens expects the access time first and the modification time second.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
}

// Moves a regular file to another file system: the copy is complete and on
// disk before it takes the target name, and the source goes only after that.
BOOL moveAcross(const char* from, const char* to, const struct stat& source, bool replace)
{
    UniqueFd in(::open(from, O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(pathError(errno, from));
    AtomicFile out(to, 0600);
    if (int err = out.open())
        return fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(err));
    int err = copyData(in.get(), out.fd());
    if (err == 0) {
        // Mode and times are set before the commit, so the file already carries them when it
        // appears under the target name.
        copyMetadata(source, out.fd());
        err = out.commit(replace);
    }
    if (err != 0)
        return fail(err == EEXIST ? ERROR_ALREADY_EXISTS : fileError(err));
    if (::unlink(from) != 0) {
        // Rather one intact source than two copies and a reported failure.
        err = errno;
        ::unlink(to);
        return fail(fileError(err));
    }
    return succeed();
}

}  // namespace
}  // namespace owin32::files

using namespace owin32;
using namespace owin32::files;

extern "C" {

BOOL MoveFile(LPCSTR existingFileName, LPCSTR newFileName)
{
    return MoveFileEx(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileEx(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    const DWORD known = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (existingFileName == nullptr || newFileName == nullptr || (flags & ~known))
        return fail(ERROR_INVALID_PARAMETER);
    struct stat source;
    // lstat describes a symbolic link itself, which matches rename: the link is moved, not the
    // file it points to.
    if (::lstat(existingFileName, &source) != 0)
        return fail(pathError(errno, existingFileName));
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;

    int err;
    if (replace) {
        struct stat target;
        // stat follows links here, so a link that leads to a folder is refused like the folder. A
        // missing target makes stat fail and lets the rename go ahead.
        if (::stat(newFileName, &target) == 0 && S_ISDIR(target.st_mode))
            return fail(ERROR_ACCESS_DENIED);  // a folder is never replaced
        err = ::rename(existingFileName, newFileName) == 0 ? 0 : errno;
    } else {
        err = renameNoReplace(existingFileName, newFileName);
    }
    if (err == 0)
        return succeed();
    if (err == EXDEV) {
        // Only regular files can be moved by copying. Folders, symbolic links and devices get the
        // error even when the caller allows a copy.
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(source.st_mode))
            return fail(ERROR_NOT_SAME_DEVICE);
        return moveAcross(existingFileName, newFileName, source, replace);
    }
    if (err == EEXIST || err == ENOTEMPTY)
        return fail(ERROR_ALREADY_EXISTS);
    // rename reports ENOENT for a missing source as well as for a missing target folder. If the
    // source can still be found, the target side must be at fault.
    if (err == ENOENT && ::lstat(existingFileName, &source) == 0)
        return fail(ERROR_PATH_NOT_FOUND);  // the target's folder is missing
    return fail(pathError(err, existingFileName));
}

BOOL CopyFile(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists)
{
    if (existingFileName == nullptr || newFileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    UniqueFd in(::open(existingFileName, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(pathError(errno, existingFileName));
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return fail(fileError(errno));
    if (S_ISDIR(source.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    // The copy refuses only where an open of ours denies reading or writing.
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // This claim reads and shares everything, so it can conflict only with an open that withholds
    // FILE_SHARE_READ.
    ShareClaim readClaim = claimShare(source, true, false, shareAll);
    if (!readClaim.held())
        return fail(ERROR_SHARING_VIOLATION);

    // O_EXCL makes one call both create the file and detect an existing one, leaving no gap
    // between check and creation. Mode 0600 keeps other users out of a new file until copyMetadata
    // applies the source's mode.
    UniqueFd out(::open(newFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        if (errno != EEXIST)
            return fail(pathError(errno, newFileName));
        if (failIfExists)
            return fail(ERROR_FILE_EXISTS);
        // There is deliberately no O_TRUNC: the old content must survive until the same-file check
        // and the write claim have passed.
        out = UniqueFd(::open(newFileName, O_WRONLY | O_CLOEXEC));
        if (out.get() < 0)
            return fail(pathError(errno, newFileName));
    }
    struct stat target;
    if (::fstat(out.get(), &target) != 0)
        return fail(fileError(errno));
    // Device and inode also match when the two paths differ but lead to one file through a hard or
    // symbolic link. The write claim would not catch this, because both claims share everything.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return fail(ERROR_SHARING_VIOLATION);  // copying a file onto itself would empty it
    ShareClaim writeClaim = claimShare(target, false, true, shareAll);
    if (!writeClaim.held())
        return fail(ERROR_SHARING_VIOLATION);

    // An existing target may be longer than the source, so it is emptied first; otherwise its old
    // tail would remain.
    int err = ::ftruncate(out.get(), 0) == 0 ? copyData(in.get(), out.get()) : errno;
    if (err != 0) {
        ::unlink(newFileName);  // no half copy under the target name
        return fail(err == EIO ? ERROR_WRITE_FAULT : fileError(err));
    }
    copyMetadata(source, out.get());
    return succeed();
}

BOOL DeleteFile(LPCSTR fileName)
{
    if (fileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // unlink removes the name itself, so for a symbolic link the target file stays.
    if (::unlink(fileName) != 0)
        return fail(pathError(errno, fileName));
    return succeed();
}

}  // extern "C"
