/*
 * Implements Win32 file, folder, search, path and file-time calls on top of POSIX and Linux calls.
 * CreateFile and FindFirstFile wrap their state in kernel objects behind handles; later calls look
 * the object up by its type and work on it. Opens that read or write also hold an entry in one
 * process-wide share table, and that entry lives as long as the file object. Errno values are
 * translated to Win32 codes, and fail and succeed set the last error together with the result, so
 * errno must be read before another system call can change it.
 */
#include "win32/file.h"

#include "kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace owin32 {
namespace {

// Equals kDaysFrom1601To1970 times 86400: 134774 * 86400 = 11644473600. The two constants must
// stay in step, or the conversions from Unix times and from calendar dates would disagree.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksPerSecond = 10000000;  // FILETIME ticks are 100 ns
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr size_t kCopyBufferSize = 128 * 1024;
// Bounds the loop in CreateFile that switches between creating a file and opening an existing one.
constexpr int kCreateRetries = 8;
constexpr int kTempNameAttempts = 100;
constexpr DWORD kBytesPerSector = 512;

// ---------------------------------------------------------------- errors

DWORD fileError(int err)
{
    // These cases need a code of their own for file calls; everything else goes through the shared
    // errorFromErrno table. ENOTDIR means that a part of the path used as a folder is something
    // else, hence the path error.
    switch (err) {
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    default: return errorFromErrno(err);
    }
}

// Works on the text alone. "/a/b/" gives "/a", "/x" and "/" give "/", and a bare "name" gives ".".
// Trailing slashes go first, or "/a/b/" would count as its own parent.
std::string parentOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links, so a link to a folder counts as a folder. Any failure of stat counts as
// no.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing file in an existing folder is "file not found"; a missing
// folder on the way is "path not found", as Windows callers tell them apart.
DWORD pathError(int err, const char* path)
{
    if (err != ENOENT)
        return fileError(err);
    // The null test must come first, since parentOf builds a string from the pointer. This check
    // calls stat and so overwrites errno; callers pass the old value in as err.
    if (path == nullptr || *path == '\0' || !isDirectory(parentOf(path)))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Lets a failing call set the last error and return its own failure value in one statement, such
// as INVALID_HANDLE_VALUE or 0. The overload below covers the common BOOL case.
template <class T>
T fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

BOOL fail(DWORD error) { return fail<BOOL>(error, FALSE); }

// Clears the last error as well, so a code left by an earlier call is not taken for this one's.
BOOL succeed()
{
    SetLastError(NO_ERROR);
    return TRUE;
}

// Copies a text out the way the Win32 text getters do: its length on
// success, the size needed with the terminator when the buffer is short.
DWORD copyText(const std::string& text, DWORD bufferLength, LPSTR buffer)
{
    // The two results cannot be confused: "/tmp/" has 5 characters, so a buffer of 6 gets the text
    // and 5 is returned, while a buffer of 5 stays untouched and 6 is returned.
    if (buffer == nullptr || bufferLength <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// ---------------------------------------------------------------- times

FILETIME fileTimeFromTicks(uint64_t ticks)
{
    // FILETIME holds one 64-bit count in two 32-bit halves. ticksOf is the exact inverse.
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

uint64_t ticksOf(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Unix second 0 becomes 116444736000000000 ticks. Nanoseconds are cut to whole 100 ns ticks, so
// 150 ns adds 1. Times before 1601 cannot be expressed and become 0.
FILETIME fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds)
{
    int64_t since1601 = seconds + kSecondsFrom1601To1970;
    if (since1601 < 0)
        return fileTimeFromTicks(0);
    return fileTimeFromTicks(static_cast<uint64_t>(since1601) * kTicksPerSecond + nanoseconds / 100);
}

FILETIME fileTimeOf(const struct statx_timestamp& t) { return fileTimeFromUnix(t.tv_sec, t.tv_nsec); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end. For 1970-01-01 this gives year 1969.
    year -= month <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The shift by 399
    // makes the division round down for negative years too.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since March 1. The term (153 * m + 2) / 5 yields the days before month m, with March as
    // 0. January is m = 10, so January 1 gives 1532 / 5 = 306.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For that date era 4 gives 584388
    // and the day of the era is 135080, which add up to 719468, so the result is 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Reverses daysFromCivil step by step. Day 0 becomes era 4 with day 135080, then year 369 of the
// era and day 306 from March, which comes out as 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out the leap days before dividing by 365. Without them the last days of
    // long cycles would slip into the next year.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so one year is given back here.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

// The month must be 1 to 12, since it indexes the table directly. Century years are leap only when
// divisible by 400: February has 28 days in 1900 and 29 in 2000.
unsigned daysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// ---------------------------------------------------------------- file info

struct FileInfo {
    DWORD attributes = 0;
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    uint64_t size = 0;
};

// Returns a view into the caller's text, so that text must outlive it. "/a/b/" gives "b", while
// "/" gives an empty view.
std::string_view baseName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name is passed separately because statx does not know it, yet the hidden attribute depends
// on it.
FileInfo infoFromStatx(const struct statx& stx, std::string_view name)
{
    FileInfo info;
    // Read-only means that no write bit is set for owner, group or others; it does not say whether
    // this process may write. Folders are not marked read-only, whatever their bits.
    if (S_ISDIR(stx.stx_mode))
        info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if ((stx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        info.attributes |= FILE_ATTRIBUTE_READONLY;
    // The length test keeps "." visible and the comparison does so for "..". A name such as
    // ".config" becomes hidden.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        info.attributes |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL is valid only on its own, so it is set when no other attribute was found.
    if (info.attributes == 0)
        info.attributes = FILE_ATTRIBUTE_NORMAL;
    info.lastWrite = fileTimeOf(stx.stx_mtime);
    info.lastAccess = fileTimeOf(stx.stx_atime);
    // Not every file system records a birth time. The mask tells whether statx filled it in;
    // otherwise the last write time stands in.
    info.creation = (stx.stx_mask & STATX_BTIME) ? fileTimeOf(stx.stx_btime) : info.lastWrite;
    info.size = S_ISDIR(stx.stx_mode) ? 0 : stx.stx_size;
    return info;
}

// Follows symbolic links; a dangling link describes itself. Sets errno.
bool queryInfo(int dirFd, const char* path, std::string_view name, FileInfo& info)
{
    struct statx stx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(dirFd, path, AT_STATX_SYNC_AS_STAT, mask, &stx) != 0) {
        int err = errno;
        // Only ENOENT can mean a dangling link, so only then is the link itself queried. The first
        // error is put back because the second statx may have changed errno, and callers translate
        // errno.
        if (err != ENOENT || ::statx(dirFd, path, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
            errno = err;
            return false;
        }
    }
    info = infoFromStatx(stx, name);
    return true;
}

// ---------------------------------------------------------------- share modes

// The opens of one file by this process, with what each grants the others.
struct FileId {
    // Device and inode together identify a file whatever path led to it, so hard links and
    // different spellings share one entry. The defaulted comparison provides the map order and
    // also the equality used by File's destructor.
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

// The id tells apart opens of the same file with equal modes, so a release removes just its own
// record.
struct OpenRecord {
    uint64_t id;
    bool reads;
    bool writes;
    DWORD share;
};

// Records in memory which opens this process holds on each file, and refuses a new one that
// clashes. Both operations run under the mutex, so checking and adding are one step and two
// threads cannot both win a conflicting claim.
class ShareTable {
public:
    static ShareTable& instance()
    {
        static ShareTable* table = new ShareTable;  // outlives static destructors
        return *table;
    }

    // 0 when the open conflicts with one already made.
    uint64_t claim(FileId file, bool reads, bool writes, DWORD share)
    {
        // The lock must cover the check and the insertion together.
        std::lock_guard lock(mutex_);
        auto it = opens_.find(file);
        if (it != opens_.end()) {
            for (const OpenRecord& other : it->second) {
                // Compatibility is tested both ways: the new open's access against what earlier
                // opens share, and their access against what the new one shares. If the first open
                // reads and shares only reading, a second open that writes is refused even if it
                // shares everything itself.
                bool conflict = (reads && !(other.share & FILE_SHARE_READ)) ||
                    (writes && !(other.share & FILE_SHARE_WRITE)) || (other.reads && !(share & FILE_SHARE_READ)) ||
                    (other.writes && !(share & FILE_SHARE_WRITE));
                if (conflict)
                    return 0;
            }
        }
        // Ids start at 1, which leaves 0 free to mean refusal.
        uint64_t id = ++lastId_;
        opens_[file].push_back({id, reads, writes, share});
        return id;
    }

    void release(FileId file, uint64_t id)
    {
        std::lock_guard lock(mutex_);
        auto it = opens_.find(file);
        if (it == opens_.end())
            return;
        std::erase_if(it->second, [id](const OpenRecord& r) { return r.id == id; });
        // Files without opens leave the map, so it does not grow with each file ever opened. This
        // also means that an inode number used again later starts with no old records.
        if (it->second.empty())
            opens_.erase(it);
    }

private:
    std::mutex mutex_;
    std::map<FileId, std::vector<OpenRecord>> opens_;
    uint64_t lastId_ = 0;
};

// One open's place in the share table, given back when it goes.
class ShareClaim {
public:
    // A default claim holds nothing and releases nothing. It serves opens that neither read nor
    // write.
    ShareClaim() = default;
    ShareClaim(FileId file, uint64_t id) : file_(file), id_(id) {}
    // Setting the source's id to 0 passes on the duty to release. Otherwise both destructors would
    // release the same id, the first while the file is still open.
    ShareClaim(ShareClaim&& other) noexcept : file_(other.file_), id_(std::exchange(other.id_, 0)) {}
    // Assigning over a held claim would need a release first; forbidding it keeps one claim for
    // the whole life of its owner.
    ShareClaim& operator=(ShareClaim&&) = delete;
    ~ShareClaim()
    {
        if (id_ != 0)
            ShareTable::instance().release(file_, id_);
    }
    bool held() const { return id_ != 0; }

private:
    FileId file_{};
    uint64_t id_ = 0;
};

// Takes the identity from a stat of the opened descriptor, not from the path, so the claim covers
// the file really opened. Callers must test held(), since a refusal also returns a claim object.
ShareClaim claimShare(const struct stat& st, bool reads, bool writes, DWORD share)
{
    FileId file{st.st_dev, st.st_ino};
    return ShareClaim(file, ShareTable::instance().claim(file, reads, writes, share));
}

// ---------------------------------------------------------------- objects

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // The old descriptor is closed before the new one is taken over. Without the self test,
        // reset would close the very descriptor that is to be kept.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// An open file behind a handle. Access rights are fixed at opening and checked by each read or
// write call, because the descriptor itself can allow more: CREATE_ALWAYS without write access
// still opens it writable to truncate.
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
        // Runs before the members are destroyed, so the descriptor is still open and the inode
        // number cannot have passed to a new file. Comparing device and inode therefore proves
        // that the path still names this file. An empty path means no deletion was asked for.
        if (!deleteOnClose_.empty() && ::stat(deleteOnClose_.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == id_)
            ::unlink(deleteOnClose_.c_str());
    }

    int fd() const { return fd_.get(); }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }
    bool isRegular() const { return isRegular_; }

private:
    // Members are destroyed in reverse order, so the share claim is given up just before the
    // descriptor closes.
    UniqueFd fd_;
    ShareClaim claim_;
    const bool canRead_;
    const bool canWrite_;
    const bool isRegular_;
    const std::string deleteOnClose_;
    const FileId id_;
};

// Holds the complete, sorted result of a search, taken when the search began. Files added or
// removed later do not change what it returns.
class FindSearch : public KernelObject {
public:
    explicit FindSearch(std::vector<WIN32_FIND_DATA> entries) : entries_(std::move(entries)) {}

    bool next(WIN32_FIND_DATA& data)
    {
        // Guards the position, so threads sharing one handle each get a different entry.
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

// Sets the last error itself, so callers simply return their failure value. The shared pointer
// keeps the object and its descriptor alive for the whole call, even if another thread closes the
// handle meanwhile.
std::shared_ptr<File> fileOf(HANDLE handle)
{
    auto file = lookupHandleAs<File>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Writes all of data; returns 0 or the errno that stopped it.
int writeAll(int fd, const char* data, size_t length, size_t& written)
{
    // Kept up to date after each partial write, so the caller can report how much got out even
    // when an error follows.
    written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that takes nothing without an error would otherwise loop forever, so it counts
        // as an I/O error.
        if (n == 0)
            return EIO;
        written += static_cast<size_t>(n);
    }
    return 0;
}

// Moves the file position; 0 or an ERROR_* code, the position untouched on error.
DWORD seekFile(const File& file, int64_t distance, DWORD moveMethod, bool fitsIn32Bits, int64_t& newPosition)
{
    // Computes the absolute target first and moves only at the end with SEEK_SET. That allows
    // every check to run before the position changes.
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        // Asking for the current position fails on pipes with ESPIPE, which becomes
        // ERROR_SEEK_ON_DEVICE below.
        base = ::lseek(file.fd(), 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat st;
        base = ::fstat(file.fd(), &st) == 0 ? st.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        return ERROR_INVALID_PARAMETER;
    }
    if (base < 0)
        return fileError(errno);
    // newPosition is written even when a later check fails, so callers may use it only after
    // NO_ERROR. Positions beyond the end of the file are allowed.
    if (__builtin_add_overflow(base, distance, &newPosition))
        return ERROR_INVALID_PARAMETER;
    if (newPosition < 0)
        return ERROR_NEGATIVE_SEEK;
    // A caller that gave no place for the high half could not receive such a position.
    if (fitsIn32Bits && newPosition > static_cast<int64_t>(UINT32_MAX))
        return ERROR_INVALID_PARAMETER;
    if (::lseek(file.fd(), newPosition, SEEK_SET) < 0)
        return fileError(errno);
    return NO_ERROR;
}

// ---------------------------------------------------------------- moving and copying

// rename that never replaces; 0 or an errno.
int renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    // Only these errors mean that the kernel or file system lacks the no-replace flag. Others,
    // such as EEXIST or EXDEV, are real answers and go back to the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system cannot refuse the replace itself: a hard link can.
    struct stat st;
    if (::lstat(from, &st) != 0)
        return errno;
    // Folders cannot be hard-linked, so they go straight to the last resort below.
    if (!S_ISDIR(st.st_mode)) {
        // link fails with EEXIST if the target exists, so checking and taking the name are one
        // step. For a moment the file has both names; if the old one cannot be removed, the new
        // one is taken back so that the move fails as a whole.
        if (::link(from, to) == 0) {
            if (::unlink(from) == 0)
                return 0;
            err = errno;
            ::unlink(to);
            return err;
        }
        err = errno;
        // These errors say that a link cannot be made here, not that the target is taken, so the
        // plain rename is still worth trying.
        if (err != EPERM && err != EOPNOTSUPP && err != EMLINK)
            return err;
    }
    // No hard links either: look, then rename (a narrow race remains).
    if (::lstat(to, &st) == 0)
        return EEXIST;
    // Only ENOENT shows that the name is free. With another error, such as a denied search,
    // nothing is known and nothing is renamed.
    if (errno != ENOENT)
        return errno;
    return ::rename(from, to) == 0 ? 0 : errno;
}

// Copies the open file in to out; 0 or an errno.
int copyData(int in, int out)
{
    // On the heap, since 128 KiB is a lot for a thread's stack.
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Reading 0 bytes is the end of the file, and thus the only way to success.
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
    // Access time first, then modification time, the order futimens expects. This has to come
    // after the data is written, since writing would set a new modification time.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
}

// Creates a new private file beside target under an unpredictable name.
UniqueFd createTempBeside(const std::string& target, std::string& name)
{
    // The same folder means the same file system, so the later rename onto the target cannot fail
    // with EXDEV.
    std::string folder = parentOf(target);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random) {
            errno = EIO;
            return UniqueFd();
        }
        // The text needs 24 bytes: 7 for "/.move-", 16 hex digits and the terminator.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "/.move-%016llx", static_cast<unsigned long long>(random));
        name = folder + suffix;
        // O_EXCL makes sure the file is new, and mode 0600 keeps others from reading the copy
        // before copyMetadata sets the final bits.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Only a name already taken is worth another attempt. Any other error goes back at once as
        // an empty descriptor, with errno still set for the caller.
        if (fd >= 0 || errno != EEXIST)
            return UniqueFd(fd);
    }
    errno = EEXIST;
    return UniqueFd();
}

// Moves a regular file to another file system: the copy is complete and on
// disk before it takes the target name, and the source goes only after that.
BOOL moveAcross(const char* from, const char* to, const struct stat& source, bool replace)
{
    UniqueFd in(::open(from, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(pathError(errno, from));
    std::string tempName;
    UniqueFd out = createTempBeside(to, tempName);
    // ENOENT can only come from the target's folder here, because the file itself is being
    // created.
    if (out.get() < 0)
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(errno));
    int err = copyData(in.get(), out.get());
    if (err == 0) {
        copyMetadata(source, out.get());
        // Data must reach the disk before the rename. Otherwise a crash could leave the target
        // name on an incomplete file with the source already gone.
        if (::fsync(out.get()) != 0)
            err = errno;
    }
    // The rename swaps the finished copy in as one step, so nobody sees half a file under the
    // target name. Without replace, the no-replace helper reports EEXIST if the name was taken
    // while copying.
    if (err == 0)
        err = replace ? (::rename(tempName.c_str(), to) == 0 ? 0 : errno) : renameNoReplace(tempName.c_str(), to);
    if (err != 0) {
        ::unlink(tempName.c_str());
        return fail(err == EEXIST ? ERROR_ALREADY_EXISTS : fileError(err));
    }
    if (::unlink(from) != 0) {
        // Rather one intact source than two copies and a reported failure.
        err = errno;
        ::unlink(to);
        return fail(fileError(err));
    }
    return succeed();
}

// ---------------------------------------------------------------- searching

// '*' matches any run, '?' one character; ASCII letters match either case.
bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    // Folds only ASCII, independent of the locale. Bytes of UTF-8 sequences are compared as they
    // are.
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    auto skipChar = [&](size_t i) {
        ++i;
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            ++i;  // the rest of a UTF-8 sequence
        return i;
    };
    // Matches greedily with one fallback point: starP is the last '*' seen and starN the place in
    // name where its run now ends. Only the last star needs retrying, so no recursion is used and
    // the cost stays within pattern length times name length.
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
            // On a mismatch the last star takes in one more character and matching resumes after
            // it. For "*.txt" and "a.b.txt", the first dot matches but 't' against 'b' does not,
            // so the star grows until it covers "a.b". Moving by whole characters keeps '?' from
            // starting inside a UTF-8 sequence.
            p = starP + 1;
            n = starN = skipChar(starN);
        } else {
            return false;
        }
    }
    // The name is used up. Stars left over may match nothing; anything else left in the pattern
    // means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "name.*" also finds "name", as on Windows.
bool findMatch(std::string_view pattern, std::string_view name)
{
    if (wildcardMatch(pattern, name))
        return true;
    // Drops the ".*" and tries again, so "read*.*" also finds "readme". It runs only if the full
    // pattern failed.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        wildcardMatch(pattern.substr(0, pattern.size() - 2), name);
}

// Sorts like an NTFS listing: "." and ".." first, then by name ignoring ASCII case.
bool findOrder(const std::string& a, const std::string& b)
{
    auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    // Folding goes to upper case on purpose: '_' lies between the upper and lower case letters, so
    // it sorts after all letters here. The unsigned value puts bytes from 0x80 on after ASCII.
    auto upper = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') ? u - 'a' + 'A' : u;
    };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return upper(a[i]) < upper(b[i]);
    }
    // With equal beginnings the shorter name comes first. Names that differ only in case fall back
    // to byte order, so "A" precedes "a" and the order does not depend on how the folder was read.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void fillFindData(const FileInfo& info, const std::string& name, WIN32_FIND_DATA& data)
{
    // Clears the fields not set below, so no stale memory reaches the caller.
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = info.attributes;
    data.ftCreationTime = info.creation;
    data.ftLastAccessTime = info.lastAccess;
    data.ftLastWriteTime = info.lastWrite;
    // The size is split into halves: 5 GiB, 0x140000000, gives high 1 and low 0x40000000.
    data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
    // snprintf cuts a name that does not fit but still ends it with a terminator.
    std::snprintf(data.cFileName, sizeof data.cFileName, "%s", name.c_str());
}

// Compares device and inode rather than text, so the root is recognised under any spelling or
// through a link.
bool isRootFolder(int dirFd)
{
    struct stat folder, root;
    return ::fstat(dirFd, &folder) == 0 && ::stat("/", &root) == 0 && folder.st_dev == root.st_dev &&
        folder.st_ino == root.st_ino;
}

// ---------------------------------------------------------------- paths

std::string currentDirectory()
{
    // With a null buffer getcwd allocates one of the right size, which must be freed here. On
    // failure the result is empty and errno holds the reason.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return {};
    std::string result(cwd);
    std::free(cwd);
    return result;
}

// Lexical: "." and ".." are resolved without looking at the disk, like Windows.
std::string absolutePath(const std::string& path)
{
    // The views collected in parts point into full, so it must not change after the split begins.
    std::string full = path;
    if (full.empty() || full[0] != '/')
        full = currentDirectory() + "/" + full;
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // ".." at the root has nothing to remove and is dropped: "/../a" becomes "/a".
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
    // Keeps a trailing slash the caller wrote, so "/a/b/../c/" gives "/a/c/". When no parts remain
    // the result is a single "/", never an empty text or two slashes.
    if (result.empty() || (!path.empty() && path.back() == '/'))
        result += '/';
    return result;
}

UINT randomTempNumber()
{
    UINT value = 0;
    // 0 is drawn again because it is the failure value here, and GetTempFileName also returns 0
    // for failure.
    while (value == 0) {
        if (::getrandom(&value, sizeof value, 0) != sizeof value)
            return 0;
    }
    return value;
}

}  // namespace
}  // namespace owin32

using namespace owin32;

extern "C" {

HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES /*security*/,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    if (fileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Overlapped access is refused at opening, and ReadFile and WriteFile refuse an overlapped
    // structure too, so all transfers are synchronous.
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED)
        return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    // The range test relies on the five dispositions being consecutive values, from CREATE_NEW as
    // 1 to TRUNCATE_EXISTING as 5.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    const bool reads = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool writesData = desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    // Append access without the right to write data maps to O_APPEND, which puts each write at the
    // end wherever the position is. Once writing data is allowed too, the caller chooses the
    // position.
    const bool appendOnly = !writesData && (desiredAccess & FILE_APPEND_DATA);
    const bool writes = writesData || appendOnly;
    if (creationDisposition == TRUNCATE_EXISTING && !writes)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    const bool creates =
        creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    const bool truncates = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    // The descriptor must be writable to truncate, even for a handle that may not write.
    const bool openWritable = writes || truncates;
    // Reading with CREATE_ALWAYS, for example, opens O_RDWR although canWrite will be false; the
    // File object then refuses the writes.
    int mode = reads && openWritable ? O_RDWR : openWritable ? O_WRONLY : O_RDONLY;
    int extra =
        O_CLOEXEC | (appendOnly ? O_APPEND : 0) | ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0);
    // With no access asked for, O_PATH opens an existing file without needing read permission on
    // it. Such a descriptor still answers fstat, which is enough for queries.
    int existingFlags = (!reads && !openWritable) ? (O_PATH | O_CLOEXEC) : (mode | extra);
    // These bits apply only to a file created here, and the umask reduces them further.
    mode_t createMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    UniqueFd fd;
    bool created = false;
    int err = 0;
    // Creating with O_EXCL and opening without O_CREAT are separate attempts, because one combined
    // open could not tell whether the file was new. The count also ends the case of a dangling
    // link, where creating reports EEXIST and opening reports ENOENT each time.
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
        // ENOENT is retried only for dispositions that may create. For OPEN_EXISTING and
        // TRUNCATE_EXISTING a missing file is the final answer.
        if (!(creates && err == ENOENT))  // gone between the two opens: try again
            break;
    }
    if (fd.get() < 0)
        return fail(pathError(err, fileName), INVALID_HANDLE_VALUE);

    struct stat st;
    // Queries the descriptor, so type and identity belong to the file that was opened even if the
    // name has changed hands since.
    if (::fstat(fd.get(), &st) != 0)
        return fail(fileError(errno), INVALID_HANDLE_VALUE);
    // Linux lets a folder be opened for reading, so the refusal has to be made here. Callers that
    // want a folder handle must pass the backup flag.
    if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
        return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // An open for neither reading nor writing (attributes, size) is never refused.
    ShareClaim claim = reads || writes ? claimShare(st, reads, writes, shareMode) : ShareClaim();
    // An empty claim is expected when no access was asked for, so only opens that read or write
    // treat it as a refusal.
    if ((reads || writes) && !claim.held())
        return fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    // Truncate only once the share check passed, so a refused open changes nothing.
    if (!created && truncates && ::ftruncate(fd.get(), 0) != 0)
        return fail(fileError(errno), INVALID_HANDLE_VALUE);

    // Made absolute now, since the current directory may be different by the time the handle is
    // closed.
    std::string deletePath;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
        deletePath = absolutePath(fileName);
    // Descriptor and claim move into the object together, so closing the handle later gives back
    // both.
    auto file = std::make_shared<File>(std::move(fd), std::move(claim), reads, writes, S_ISREG(st.st_mode),
                                       std::move(deletePath), FileId{st.st_dev, st.st_ino});
    HANDLE handle = insertHandle(std::move(file));
    // The call succeeds in either case; the last error tells the caller whether the file was there
    // before. It is set last so that no earlier step can overwrite it.
    bool foundExisting = !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(foundExisting ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    // Cleared before any check, so a failed call never leaves an old count behind.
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
    // A regular file is read until the count is met or read returns 0, since one read may deliver
    // less. The end of the file is a success with a smaller count, possibly 0.
    while (total < bytesToRead) {
        ssize_t n = ::read(file->fd(), out + total, bytesToRead - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes that arrived before the error are reported, because the file position has
            // already moved past them.
            if (bytesRead)
                *bytesRead = total;
            return fail(errno == EIO ? ERROR_READ_FAULT : fileError(errno));
        }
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
    // Starts at 0 and is filled by writeAll, so the count below is right for a full write and for
    // one that stopped halfway.
    size_t written = 0;
    int err = writeAll(file->fd(), static_cast<const char*>(buffer), bytesToWrite, written);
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
    // With a high part, both halves form one signed 64-bit distance: high -1 and low -10 give -10.
    // Going through uint32_t keeps the low half's sign bit from spreading into the high half.
    // Without a high part, the low value alone is signed.
    int64_t distance = distanceToMoveHigh
        ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                               static_cast<uint32_t>(distanceToMove))
        : static_cast<int64_t>(distanceToMove);
    int64_t position = 0;
    if (DWORD error = seekFile(*file, distance, moveMethod, distanceToMoveHigh == nullptr, position))
        return fail(error, INVALID_SET_FILE_POINTER);
    // Stored only on success; a failed move leaves the caller's high part as it was.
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
    // The 32-bit limit is off here, since the result has room for all 64 bits.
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
    // The current position becomes the new size. ftruncate cuts the file or extends it with zero
    // bytes and leaves the position where it is.
    off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd(), position) != 0)
        return fail(fileError(errno));
    return succeed();
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh)
{
    // GetFileSizeEx does the checks and clears the last error on success. A caller can thus tell a
    // low half of 0xFFFFFFFF from INVALID_FILE_SIZE.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return INVALID_FILE_SIZE;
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
    // Asks the system each time instead of keeping a size, so growth through other handles or
    // processes is seen.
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
    // Flushing counts as a write operation, so a read-only handle is refused.
    if (!file->canWrite())
        return fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd()) != 0 && errno != EINVAL)  // EINVAL: a device with nothing to flush
        return fail(fileError(errno));
    return succeed();
}

BOOL MoveFile(LPCSTR existingFileName, LPCSTR newFileName)
{
    // Never replaces an existing target, but may fall back to copying when the target is on
    // another file system.
    return MoveFileEx(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileEx(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    const DWORD known = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    // Unknown flags are refused rather than ignored, so a caller learns that what it asked for
    // would not happen.
    if (existingFileName == nullptr || newFileName == nullptr || (flags & ~known))
        return fail(ERROR_INVALID_PARAMETER);
    struct stat source;
    // lstat looks at the link itself, because rename moves a link and not the file it points to.
    // The result also supplies the mode and times if a copy is needed.
    if (::lstat(existingFileName, &source) != 0)
        return fail(pathError(errno, existingFileName));
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;

    int err;
    if (replace) {
        struct stat target;
        // stat follows links, so a link to a folder is protected as well. A failure here is fine:
        // usually the target just does not exist yet, and rename reports real trouble.
        if (::stat(newFileName, &target) == 0 && S_ISDIR(target.st_mode))
            return fail(ERROR_ACCESS_DENIED);  // a folder is never replaced
        err = ::rename(existingFileName, newFileName) == 0 ? 0 : errno;
    } else {
        err = renameNoReplace(existingFileName, newFileName);
    }
    if (err == 0)
        return succeed();
    // rename cannot cross file systems. Only regular files are copied instead; folders and links
    // report ERROR_NOT_SAME_DEVICE.
    if (err == EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(source.st_mode))
            return fail(ERROR_NOT_SAME_DEVICE);
        return moveAcross(existingFileName, newFileName, source, replace);
    }
    if (err == EEXIST || err == ENOTEMPTY)
        return fail(ERROR_ALREADY_EXISTS);
    // rename gives ENOENT for a missing source as well as a missing target folder. If the source
    // is still there, the target side must be at fault.
    if (err == ENOENT && ::lstat(existingFileName, &source) == 0)
        return fail(ERROR_PATH_NOT_FOUND);  // the target's folder is missing
    return fail(pathError(err, existingFileName));
}

BOOL CopyFile(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists)
{
    if (existingFileName == nullptr || newFileName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // Opening follows links, so the contents are copied and not the link.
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
    // Because this claim shares everything, it can clash only with an open that does not share
    // reading. It is released when the function returns.
    ShareClaim readClaim = claimShare(source, true, false, shareAll);
    if (!readClaim.held())
        return fail(ERROR_SHARING_VIOLATION);

    // Tries to create first, so that failIfExists is decided in one step with the creation. Mode
    // 0600 keeps a new copy private until copyMetadata runs.
    UniqueFd out(::open(newFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        if (errno != EEXIST)
            return fail(pathError(errno, newFileName));
        if (failIfExists)
            return fail(ERROR_FILE_EXISTS);
        // Opened without O_TRUNC: the old contents must survive until the identity and share
        // checks below have passed.
        out = UniqueFd(::open(newFileName, O_WRONLY | O_CLOEXEC));
        if (out.get() < 0)
            return fail(pathError(errno, newFileName));
    }
    struct stat target;
    if (::fstat(out.get(), &target) != 0)
        return fail(fileError(errno));
    // The device and inode comparison also catches hard links and symbolic links to the source,
    // which a comparison of names would miss.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return fail(ERROR_SHARING_VIOLATION);  // copying a file onto itself would empty it
    ShareClaim writeClaim = claimShare(target, false, true, shareAll);
    if (!writeClaim.held())
        return fail(ERROR_SHARING_VIOLATION);

    // Emptying first matters when the old target is longer than the source, since its tail would
    // otherwise remain after the copy.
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
    // Removes the name at once. Descriptors still open keep the data until the last one is closed,
    // as POSIX defines for unlink.
    if (::unlink(fileName) != 0)
        return fail(pathError(errno, fileName));
    return succeed();
}

BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*security*/)
{
    if (pathName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // The folder itself is being created, so ENOENT can only mean that its parent is missing.
    // pathError is not needed to tell the two apart.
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
    // Saved because the lstat below may overwrite errno.
    int err = errno;
    struct stat st;
    // ENOTDIR arises when the path names a file or when an earlier part of it is one. If lstat
    // finds the object, it was the last part, and the more exact code is used.
    if (err == ENOTDIR && ::lstat(pathName, &st) == 0 && !S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    // POSIX allows either errno for a folder that still has entries.
    if (err == ENOTEMPTY || err == EEXIST)
        return fail(ERROR_DIR_NOT_EMPTY);
    return fail(pathError(err, pathName));
}

DWORD GetFileAttributes(LPCSTR fileName)
{
    // Left unset here, as it is read only after the call below succeeded. The last error from that
    // call stays in place for the caller.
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
    // The hidden attribute is judged by the last part of the path as the caller wrote it, not by
    // the name of a link's target.
    if (!queryInfo(AT_FDCWD, fileName, baseName(fileName), info))
        return fail(pathError(errno, fileName));
    auto* data = static_cast<LPWIN32_FILE_ATTRIBUTE_DATA>(fileInformation);
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = info.creation;
    data->ftLastAccessTime = info.lastAccess;
    data->ftLastWriteTime = info.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
    return succeed();
}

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
    // A drive's root has no "." and ".." entries on Windows, so they are left out for "/" only.
    const bool atRoot = isRootFolder(::dirfd(dir));
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (atRoot && (name == "." || name == ".."))
            continue;
        if (findMatch(pattern, name))
            names.emplace_back(name);
    }
    // readdir returns names in no fixed order, so they are sorted before the metadata is fetched.
    std::sort(names.begin(), names.end(), findOrder);
    std::vector<WIN32_FIND_DATA> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        FileInfo info;
        // Looks names up relative to the open folder, so a change of the current directory or a
        // rename of the folder does no harm. The folder must therefore stay open until this loop
        // is done.
        if (!queryInfo(::dirfd(dir), name.c_str(), name, info))
            continue;  // removed while we looked
        entries.emplace_back();
        fillFindData(info, name, entries.back());
    }
    ::closedir(dir);
    // Tested after the metadata pass, since files that vanished may have emptied the list. A
    // handle thus always stands for at least one entry.
    if (entries.empty())
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    auto search = std::make_shared<FindSearch>(std::move(entries));
    // Hands out the first entry now, so FindNextFile continues with the second.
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
    // Running out of entries is reported as a failure with ERROR_NO_MORE_FILES, which is how
    // callers recognise the normal end.
    if (!search->next(*findFileData))
        return fail(ERROR_NO_MORE_FILES);
    return succeed();
}

BOOL FindClose(HANDLE findFile)
{
    // The type is checked first, so a handle of another kind, such as an open file, is refused and
    // not removed from the table.
    if (!lookupHandleAs<FindSearch>(findFile) || !removeHandle(findFile))
        return fail(ERROR_INVALID_HANDLE);
    return succeed();
}

DWORD GetTempPath(DWORD bufferLength, LPSTR buffer)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The path is therefore never empty, which back() below
    // needs, and the result always ends in '/'.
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
    // An empty folder stays empty, giving a name relative to the current directory. Adding a slash
    // would turn it into the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string prefix = prefixString ? std::string(prefixString).substr(0, 3) : std::string();

    // Hex digits are padded with zeros to the given width: 0x2A with 4 digits gives "002A". At
    // most 8 digits are produced, so the buffer is large enough.
    auto nameFor = [&](UINT number, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", digits, number);
        return folder + prefix + text + ".tmp";
    };
    // With a number from the caller, only the name is built; no file is created or checked for.
    // The name uses the low 16 bits, so 0x1002A also gives "002A", yet the full number is
    // returned.
    if (unique != 0) {
        std::string name = nameFor(unique & 0xFFFFu, 4);
        // The result must fit into MAX_PATH bytes with its terminator, the size the caller's
        // buffer has to have.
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
        // Creating the file with O_EXCL reserves the name, so two callers cannot be given the same
        // one. It stays behind empty after the close, for the caller to use and delete.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(tempFileName, name.c_str(), name.size() + 1);
            SetLastError(NO_ERROR);
            return number;
        }
        // Only a taken name leads to another attempt; a missing or unwritable folder would fail
        // the same way each time.
        if (errno != EEXIST)
            return fail<UINT>(errno == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(errno), 0);
    }
    return fail<UINT>(ERROR_FILE_EXISTS, 0);
}

DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer)
{
    std::string cwd = currentDirectory();
    // errno still comes from getcwd here. A short buffer is not an error: copyText then returns
    // the size needed.
    if (cwd.empty())
        return fail<DWORD>(fileError(errno), 0);
    SetLastError(NO_ERROR);
    return copyText(cwd, bufferLength, buffer);
}

BOOL SetCurrentDirectory(LPCSTR pathName)
{
    if (pathName == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // ENOTDIR gets its own code here, because the path exists but cannot become the current
    // directory.
    if (::chdir(pathName) != 0)
        return fail(errno == ENOTDIR ? ERROR_DIRECTORY : pathError(errno, pathName));
    return succeed();
}

DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart)
{
    if (fileName == nullptr || *fileName == '\0')
        return fail<DWORD>(ERROR_INVALID_NAME, 0);
    // Purely textual, so the file need not exist and links are not followed.
    std::string full = absolutePath(fileName);
    DWORD result = copyText(full, bufferLength, buffer);
    // copyText returns the plain length only if it wrote the text, so filePart is set only when it
    // can point into a filled buffer.
    if (result == full.size() && filePart) {
        // For "/a/b" the last slash is at 2, so filePart points to offset 3, the "b". A result
        // ending in '/' names a folder and gives null.
        size_t slash = full.rfind('/');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    SetLastError(NO_ERROR);
    return result;
}

BOOL GetDiskFreeSpaceEx(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                        PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    const char* path = directoryName && *directoryName ? directoryName : ".";
    struct statvfs fs;
    if (::statvfs(path, &fs) != 0)
        return fail(pathError(errno, path));
    // f_bavail is what ordinary users may still take, while f_bfree further down includes blocks
    // reserved for privileged users. Both count units of f_frsize bytes.
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(fs.f_bavail) * fs.f_frsize;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(fs.f_bfree) * fs.f_frsize;
    return succeed();
}

BOOL GetDiskFreeSpace(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                      LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    const char* path = rootPathName && *rootPathName ? rootPathName : ".";
    struct statvfs fs;
    if (::statvfs(path, &fs) != 0)
        return fail(pathError(errno, path));
    // At least one sector, so clusterBytes cannot be 0 and the division below is valid. A fragment
    // of 4096 bytes gives 8.
    const DWORD sectors = std::max<DWORD>(1, static_cast<DWORD>(fs.f_frsize / kBytesPerSector));
    const ULONGLONG clusterBytes = static_cast<ULONGLONG>(sectors) * kBytesPerSector;
    // Rescales to the cluster size reported and caps at 32 bits. With 4096-byte clusters the cap
    // is reached at 16 TiB; a larger disk shows the maximum instead of a wrapped small number.
    auto clusters = [&](ULONGLONG blocks) {
        ULONGLONG count = blocks * fs.f_frsize / clusterBytes;
        return static_cast<DWORD>(std::min<ULONGLONG>(count, 0xFFFFFFFFu));
    };
    if (sectorsPerCluster)
        *sectorsPerCluster = sectors;
    if (bytesPerSector)
        *bytesPerSector = kBytesPerSector;
    if (numberOfFreeClusters)
        *numberOfFreeClusters = clusters(fs.f_bavail);
    if (totalNumberOfClusters)
        *totalNumberOfClusters = clusters(fs.f_blocks);
    return succeed();
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    return GetDiskFreeSpaceEx(directoryName, freeBytesAvailableToCaller, totalNumberOfBytes, totalNumberOfFreeBytes);
}

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    return GetDiskFreeSpace(rootPathName, sectorsPerCluster, bytesPerSector, numberOfFreeClusters,
                            totalNumberOfClusters);
}

LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2)
{
    // Both pointers are read without a check, so they must not be null. The halves are joined
    // first, since comparing them needs the high part to decide before the low one.
    uint64_t a = ticksOf(*fileTime1), b = ticksOf(*fileTime2);
    return a < b ? -1 : a > b ? 1 : 0;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = ticksOf(*fileTime);
    // Values with the top bit set are refused. The largest one accepted falls in the year 30828,
    // so the year still fits into a WORD.
    if (ticks > static_cast<uint64_t>(INT64_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    // Whole milliseconds are all SYSTEMTIME can hold, so the finer ticks are cut off.
    const uint64_t milliseconds = ticks / kTicksPerMillisecond;
    const uint64_t msPerDay = 86400000;
    const int64_t days = static_cast<int64_t>(milliseconds / msPerDay);
    uint64_t inDay = milliseconds % msPerDay;
    int64_t year;
    unsigned month, day;
    civilFromDays(days - kDaysFrom1601To1970, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // Sunday is 0, so day 0, a Monday, has to give 1.
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    systemTime->wHour = static_cast<WORD>(inDay / 3600000);
    // Minutes since midnight, reduced to the current hour: 5400000 ms is 90 minutes, which gives
    // hour 1 and minute 30.
    systemTime->wMinute = static_cast<WORD>(inDay / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(inDay % 1000);
    return succeed();
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *systemTime;
    // The month has to be tested before daysInMonth uses it as an index, and && guarantees that
    // order. 30827 is the last year that lies wholly inside the range FileTimeToSystemTime
    // accepts. wDayOfWeek is not looked at.
    const bool valid = t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
        t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
        t.wMilliseconds < 1000;
    if (!valid)
        return fail(ERROR_INVALID_PARAMETER);
    // For 1970-01-01 daysFromCivil gives 0, so days is 134774 and midnight becomes second
    // 11644473600, the same offset fileTimeFromUnix adds.
    const int64_t days = daysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysFrom1601To1970;
    const int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    *fileTime = fileTimeFromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond +
                                  static_cast<uint64_t>(t.wMilliseconds) * kTicksPerMillisecond);
    return succeed();
}

}  // extern "C"
