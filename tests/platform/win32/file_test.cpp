/*
 * Checks the Win32 file calls of win32/file.h on a POSIX system: what they return, what they leave
 * in GetLastError and what is on disk afterwards. FileTest gives each test its own temporary
 * folder, and at() builds paths in it. Tests open files through openFile into a ScopedHandle and
 * check the outcome from outside the API with readFile, exists and stat. GetLastError holds only
 * the latest result, so it has to be read before another file call is made. The FileTime tests at
 * the end need no folder and check time conversion and ordering alone.
 */
#include "win32/file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// Owns one handle and closes it at the end of its scope. Tests use that scope to decide how long a
// share mode or a delete-on-close file stays in force.
struct ScopedHandle {
    HANDLE handle;
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ~ScopedHandle()
    {
        // CreateFile reports failure with INVALID_HANDLE_VALUE, not null. Skipping the close in
        // that case also keeps the error of the failed open, which many tests read after a
        // temporary ScopedHandle is already gone.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A copy would close the same handle a second time.
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    // Lets the object be passed straight to the file calls; it still owns the handle and closes it
    // later.
    operator HANDLE() const { return handle; }
};

// FILE_ATTRIBUTE_NORMAL is added to each open, so callers name only the extra flags they need.
HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0)
{
    return CreateFile(path.c_str(), access, share, nullptr, disposition, flags | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads from the current position, not from the start, and leaves the position where reading
// stopped. A successful read of 0 bytes means end of file. A failed read ends the loop as well, so
// an error shows only as missing text.
std::string readAll(HANDLE file)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

bool writeText(HANDLE file, const std::string& text)
{
    DWORD written = 0;
    // A write that succeeds but stores fewer bytes than asked counts as a failure too.
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// access follows symbolic links, so a link that leads nowhere counts as missing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Names a search returns, in order; empty when FindFirstFile fails.
std::vector<std::string> findNames(const std::string& pattern, DWORD* error = nullptr)
{
    std::vector<std::string> names;
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(pattern.c_str(), &data);
    // Read before any later call can replace it. Callers use it only where the search is expected
    // to find nothing.
    if (error)
        *error = GetLastError();
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFile has already filled in the first entry, so it is stored before the next one is
    // asked for.
    do
        names.emplace_back(data.cFileName);
    while (FindNextFile(search, &data));
    // FindNextFile returns false both at the end and on an error. Only this code tells them apart,
    // and it must be read before FindClose runs.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    return names;
}

// GoogleTest makes a new object for each test, so each has its own folder and names such as "f"
// can be used again.
class FileTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

}  // namespace

TEST_F(FileTest, CreationDispositionsFollowWindowsRules)
{
    struct Case {
        DWORD disposition;
        bool fileExists;
        bool succeeds;
        // Checked after success as well: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file
        // and still report ERROR_ALREADY_EXISTS.
        DWORD lastError;
        std::string contentAfter;  // "-" when no file must be there
    };
    const Case cases[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, false, true, NO_ERROR, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, NO_ERROR, ""},
        {OPEN_EXISTING, true, true, NO_ERROR, "old"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, false, true, NO_ERROR, ""},
        {TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.fileExists);
        // A new name for each row, so that a file left by an earlier row cannot change whether
        // this one exists.
        std::string path = at("file" + std::to_string(index++));
        if (c.fileExists) {
            ASSERT_TRUE(writeFile(path, "old"));
        }
        // A value that no row expects shows that a successful open really sets the last error to
        // NO_ERROR and does not just leave it alone.
        SetLastError(12345);
        ScopedHandle file(openFile(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        EXPECT_EQ(file.valid(), c.succeeds);
        EXPECT_EQ(GetLastError(), c.lastError);
        if (c.succeeds) {
            EXPECT_EQ(readAll(file), c.contentAfter);
        }
        if (c.contentAfter == "-") {
            EXPECT_FALSE(exists(path));
        } else {
            EXPECT_EQ(readFile(path), c.contentAfter);
        }
    }
}

// Windows tells a missing last name from a missing folder on the way to it, while POSIX gives
// ENOENT for both and ENOTDIR when a plain file stands in the path. Five calls run over the three
// situations, and each must give the same code for the same path.
TEST_F(FileTest, MissingFolderIsPathNotFoundAndMissingFileIsFileNotFound)
{
    ASSERT_TRUE(writeFile(at("plain"), "x"));
    const std::string missingFile = at("nothing.mp3");
    const std::string inMissingFolder = at("no-folder/nothing.mp3");
    const std::string underAFile = at("plain/nothing.mp3");

    struct Case {
        const char* what;
        std::string path;
        DWORD expected;
    };
    const Case cases[] = {
        {"missing file", missingFile, ERROR_FILE_NOT_FOUND},
        {"missing folder", inMissingFolder, ERROR_PATH_NOT_FOUND},
        {"file as folder", underAFile, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ScopedHandle(openFile(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)).valid());
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_EQ(GetFileAttributes(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_FALSE(DeleteFile(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_FALSE(MoveFile(c.path.c_str(), at("target").c_str()));
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_FALSE(CopyFile(c.path.c_str(), at("target").c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.expected);
    }

    // Creating anything in a folder that is not there.
    EXPECT_FALSE(ScopedHandle(openFile(inMissingFolder, GENERIC_WRITE, 0, CREATE_ALWAYS)).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(CreateDirectory(at("no-folder/incomplete").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The source has to exist from here on, so that the error of the move can only come from the
    // missing target folder.
    ASSERT_TRUE(writeFile(missingFile, "x"));
    EXPECT_FALSE(MoveFile(missingFile.c_str(), inMissingFolder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(exists(missingFile));
}

TEST_F(FileTest, ReadsWritesSeeksAndCutsTheEnd)
{
    ScopedHandle file(openFile(at("track.mp3"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(writeText(file, "hello world"));

    // The write left the position at 11, so it must go back to the start before reading.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    char buffer[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 5, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "hello");
    // Five back from the end of 11 bytes is position 6, where "world" begins.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "world");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));  // end of file is not an error
    EXPECT_EQ(got, 0u);

    // A seek before the start fails and leaves the position alone.
    EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // A move by 0 from the current place only reports the position: still 11 after the failed
    // seek.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 11u);
    // 7 is none of the three move methods.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Cutting the last part, as the record files do.
    EXPECT_EQ(SetFilePointer(file, 11 - 6, nullptr, FILE_BEGIN), 5u);
    // The file is cut at the current position, so the seek to 5 must come first. Of the 11 bytes,
    // the last 6 go and "hello" stays.
    ASSERT_TRUE(SetEndOfFile(file));
    // Starts at something other than 0 to show that GetFileSize really writes the high part.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 5u);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(FlushFileBuffers(file));
    EXPECT_EQ(readFile(at("track.mp3")), "hello");
}

// SetFilePointer returns the low 32 bits of a position and passes the high part through a pointer.
// INVALID_SET_FILE_POINTER has the same bits as a valid low part of 0xFFFFFFFF, so only the last
// error tells the two apart.
TEST_F(FileTest, FilePointerCarriesTheHighPart)
{
    ScopedHandle file(openFile(at("big"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(file.valid());

    // 0x1FFFFFFFF: the low part looks like the error value, the last error says it is not.
    LONG high = 1;
    // With a high part given, -1 is no step backwards but the low half of a 64-bit distance: high
    // 1 and low 0xFFFFFFFF make 0x1FFFFFFFF.
    EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(SetEndOfFile(file));  // a sparse file of 8 GiB
    DWORD sizeHigh = 0;
    // The size has the same low part as the position, so success again has to be read from
    // NO_ERROR.
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 0x1FFFFFFFFLL);

    // Without a high part the new position must fit in 32 bits.
    EXPECT_EQ(SetFilePointer(file, 0x7FFFFFFF, nullptr, FILE_BEGIN), 0x7FFFFFFFu);
    // Twice 0x7FFFFFFF is 0xFFFFFFFE, which still fits. Two more would be 0x100000000, one bit too
    // wide, so the next move is refused.
    EXPECT_EQ(SetFilePointer(file, 0x7FFFFFFF, nullptr, FILE_CURRENT), 0xFFFFFFFEu);
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LARGE_INTEGER distance, position;
    // The file is 0x1FFFFFFFF bytes long, so 0x100000000 back from its end is 0xFFFFFFFF. One more
    // step crosses the 32-bit border to 0x100000000.
    distance.QuadPart = -0x100000000LL;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 0xFFFFFFFFLL);
    distance.QuadPart = 1;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0x100000000LL);
}

TEST_F(FileTest, HandleRefusesWhatItWasNotOpenedFor)
{
    ASSERT_TRUE(writeFile(at("f"), "data"));
    char buffer[4];
    DWORD count = 0;
    {
        // Both handles share reading and writing, so neither open can fail over sharing and the
        // refusals below come from the access asked for alone.
        ScopedHandle reader(openFile(at("f"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
        EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(SetEndOfFile(reader));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ScopedHandle writer(openFile(at("f"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
        EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // TRUNCATE_EXISTING needs GENERIC_WRITE. The refusal has to come before the file is emptied,
    // which the check of its contents shows.
    EXPECT_FALSE(ScopedHandle(openFile(at("f"), GENERIC_READ, 0, TRUNCATE_EXISTING)).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(readFile(at("f")), "data");

    // A folder opens only with backup semantics.
    EXPECT_FALSE(ScopedHandle(openFile(dir.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(
        ScopedHandle(openFile(dir.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS))
            .valid());
}

// The file calls must check what kind of handle they get, not just whether it is known: the search
// handle in the list is open and valid, but belongs to FindFirstFile.
TEST_F(FileTest, BadHandlesAreRefused)
{
    WIN32_FIND_DATA data;
    ASSERT_TRUE(writeFile(at("f"), "x"));
    HANDLE search = FindFirstFile(at("f").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ScopedHandle file(openFile(at("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));

    char buffer[4];
    DWORD count = 0;
    LARGE_INTEGER size;
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, search}) {
        EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteFile(bad, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetFileSizeEx(bad, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // The same the other way round: an open file handle is no search handle, and the refused
    // FindClose must not harm it or the real search.
    EXPECT_FALSE(FindNextFile(file, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(file));
    EXPECT_TRUE(FindClose(search));
    // The first FindClose ended the search, so the handle now counts as unknown.
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Two opens go together only if each one's access is allowed by the other's share mode. A first
// open that writes and shares reading accepts a second reader, yet fails with one that shares only
// reading, because that reader does not allow the writer. Access 0 asks for neither reading nor
// writing, so it passes even beside an exclusive handle, and its own share mode of 0 does not
// stand in the way.
TEST_F(FileTest, ShareModesDecideWhetherASecondOpenSucceeds)
{
    struct Open {
        DWORD access;
        DWORD share;
    };
    struct Case {
        const char* what;
        Open first;
        Open second;
        bool secondSucceeds;
    };
    const DWORD readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const Case cases[] = {
        {"reader beside the record file", {GENERIC_WRITE, FILE_SHARE_READ}, {GENERIC_READ, readWrite}, true},
        {"second writer of the record file", {GENERIC_WRITE, FILE_SHARE_READ}, {GENERIC_WRITE, readWrite}, false},
        {"reader that denies the writer", {GENERIC_WRITE, FILE_SHARE_READ}, {GENERIC_READ, FILE_SHARE_READ}, false},
        {"two readers sharing reads", {GENERIC_READ, FILE_SHARE_READ}, {GENERIC_READ, FILE_SHARE_READ}, true},
        {"exclusive first open", {GENERIC_READ, 0}, {GENERIC_READ, readWrite}, false},
        {"query-only second open", {GENERIC_READ | GENERIC_WRITE, 0}, {0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(at("shared"), "content"));
        // Both handles close at the end of the round, so the next row starts with the file not
        // open anywhere.
        ScopedHandle first(openFile(at("shared"), c.first.access, c.first.share, OPEN_EXISTING));
        ASSERT_TRUE(first.valid());
        ScopedHandle second(openFile(at("shared"), c.second.access, c.second.share, OPEN_EXISTING));
        EXPECT_EQ(second.valid(), c.secondSucceeds);
        if (!c.secondSucceeds) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }

    // A refused CREATE_ALWAYS leaves the file whole; once the first handle is closed it goes through.
    ASSERT_TRUE(writeFile(at("held"), "keep me"));
    {
        ScopedHandle holder(openFile(at("held"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        // CREATE_ALWAYS empties an existing file, so the sharing check has to come before that
        // step; otherwise the contents would be lost although the open fails.
        EXPECT_FALSE(ScopedHandle(openFile(at("held"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)).valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(readFile(at("held")), "keep me");
    }
    EXPECT_TRUE(ScopedHandle(openFile(at("held"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)).valid());
    EXPECT_EQ(readFile(at("held")), "");
}

// Readers that share reading never shut each other out, so all 8 * 200 = 1600 opens must succeed
// while other threads open and close the same file. Each thread uses its own handle and so its own
// position.
TEST_F(FileTest, ConcurrentOpensOfOneFileFromManyThreads)
{
    ASSERT_TRUE(writeFile(at("stream"), "0123456789"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ScopedHandle file(openFile(at("stream"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
                if (!file.valid() || readAll(file) != "0123456789")
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(FileTest, WriteToAFullDiskFailsWithDiskFull)
{
    // Linux fails each write to this device with ENOSPC, so a full disk can be tested without
    // filling one.
    ScopedHandle full(openFile("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    if (!full.valid())
        GTEST_SKIP() << "/dev/full is not available";
    std::string block(70000, 'x');
    // Starts at 1 so that the check for 0 shows the failed call really set it.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(full, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWithItsLastHandle)
{
    {
        ScopedHandle file(openFile(at("scratch"), GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
        ASSERT_TRUE(file.valid());
        // The file must be visible under its name while the handle is open; it may go only when
        // the scope ends and closes that handle.
        EXPECT_TRUE(exists(at("scratch")));
    }
    EXPECT_FALSE(exists(at("scratch")));
}

// POSIX rename replaces an existing file without a word, so the refusal of MoveFile needs a check
// of its own. A refused move must leave both files as they were.
TEST_F(FileTest, MoveFileNeverReplacesButMoveFileExCanReplace)
{
    ASSERT_TRUE(writeFile(at("new.mp3"), "new"));
    ASSERT_TRUE(writeFile(at("taken.mp3"), "taken"));

    EXPECT_FALSE(MoveFile(at("new.mp3").c_str(), at("taken.mp3").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(readFile(at("new.mp3")), "new");
    EXPECT_EQ(readFile(at("taken.mp3")), "taken");

    EXPECT_TRUE(MoveFile(at("new.mp3").c_str(), at("taken(1).mp3").c_str()));
    EXPECT_FALSE(exists(at("new.mp3")));
    EXPECT_EQ(readFile(at("taken(1).mp3")), "new");

    // Only with MOVEFILE_REPLACE_EXISTING may the target go. The moved file holds "new", so
    // finding that under taken.mp3 proves the replacement.
    EXPECT_TRUE(MoveFileEx(at("taken(1).mp3").c_str(), at("taken.mp3").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile(at("taken.mp3")), "new");
    EXPECT_FALSE(exists(at("taken(1).mp3")));

    // Folders move too, but are never replaced.
    ASSERT_TRUE(CreateDirectory(at("a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectory(at("b").c_str(), nullptr));
    // Both folders are empty, a case in which POSIX rename would succeed, so this refusal does not
    // come from rename by itself.
    EXPECT_FALSE(MoveFile(at("a").c_str(), at("b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The replace flag covers files only. With a folder as the target the error is
    // ERROR_ACCESS_DENIED, not ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileEx(at("taken.mp3").c_str(), at("b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(MoveFile(at("a").c_str(), at("c").c_str()));
    EXPECT_EQ(GetFileAttributes(at("c").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// rename cannot cross file systems, so such a move has to copy the data and then delete the
// source. The test needs a second file system and takes /dev/shm, unless that is missing or on the
// same device as the test folder.
TEST_F(FileTest, MoveAcrossFileSystemsCopiesThenDeletes)
{
    char pattern[] = "/dev/shm/owin32-test-XXXXXX";
    struct stat shm, here;
    // mkdtemp comes last, so no folder is made when an earlier condition already skips the test.
    // It also writes the real name into pattern.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string other = pattern;
    const std::string source = other + "/track.mp3";
    std::string payload(300000, '\0');
    // Steps of 7 run through all 256 byte values, zeros included, so a copy that treated the data
    // as text would show.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(writeFile(source, payload));
    ASSERT_TRUE(writeFile(at("taken.mp3"), "taken"));

    // MoveFileEx copies only when MOVEFILE_COPY_ALLOWED is given, while plain MoveFile may do so
    // by itself, as the successful move below shows.
    EXPECT_FALSE(MoveFileEx(source.c_str(), at("moved.mp3").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    // An existing target is refused across file systems as well, and the source must survive that.
    EXPECT_FALSE(MoveFile(source.c_str(), at("taken.mp3").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(readFile(at("taken.mp3")), "taken");
    EXPECT_TRUE(exists(source));

    EXPECT_TRUE(MoveFile(source.c_str(), at("moved.mp3").c_str()));
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readFile(at("moved.mp3")), payload);

    ASSERT_TRUE(writeFile(source, "replacement"));
    // Two permissions are needed here: one to replace the target, one to copy between file
    // systems.
    EXPECT_TRUE(MoveFileEx(source.c_str(), at("taken.mp3").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(readFile(at("taken.mp3")), "replacement");
    EXPECT_FALSE(exists(source));

    // No half-made copies are left behind in the target folder.
    EXPECT_EQ(findNames(at("*")), (std::vector<std::string>{".", "..", "moved.mp3", "taken.mp3"}));
    ::rmdir(other.c_str());
}

// The last argument of CopyFile means fail if the target exists: TRUE leaves an existing target
// whole, FALSE overwrites it. The long payload with all byte values shows that the copy is
// complete and exact.
TEST_F(FileTest, CopyFileHonoursFailIfExistsAndNeverEmptiesItsSource)
{
    std::string payload(400000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 13 + 5);
    ASSERT_TRUE(writeFile(at("module.so"), payload));
    ::chmod(at("module.so").c_str(), 0750);
    ASSERT_TRUE(writeFile(at("copy.so"), "old"));

    EXPECT_FALSE(CopyFile(at("module.so").c_str(), at("copy.so").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(readFile(at("copy.so")), "old");

    EXPECT_TRUE(CopyFile(at("module.so").c_str(), at("copy.so").c_str(), FALSE));
    EXPECT_EQ(readFile(at("copy.so")), payload);
    struct stat st;
    ASSERT_EQ(::stat(at("copy.so").c_str(), &st), 0);
    // The copy takes over the permission bits of its source, even though copy.so already existed.
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    EXPECT_TRUE(CopyFile(at("module.so").c_str(), at("fresh.so").c_str(), TRUE));
    EXPECT_EQ(readFile(at("fresh.so")), payload);

    // Onto itself, directly or through a hard link: refused, nothing lost.
    ASSERT_EQ(::link(at("module.so").c_str(), at("alias.so").c_str()), 0);
    // Opening the target for writing would empty the source when both names lead to the same file.
    // The hard link has a different path, so comparing names would not be enough to notice it.
    for (const char* target : {"module.so", "alias.so"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(CopyFile(at("module.so").c_str(), at(target).c_str(), FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(readFile(at("module.so")), payload);
    }
}

// Follows a recording folder through its life. The wrong kind of target has its own code in each
// call: RemoveDirectory on a file gives ERROR_DIRECTORY, DeleteFile on a folder gives
// ERROR_ACCESS_DENIED.
TEST_F(FileTest, FoldersAreCreatedAndRemovedWithWindowsErrors)
{
    const std::string output = at("Station ( 2005-December-30 )");
    const std::string incomplete = output + "/incomplete";
    EXPECT_TRUE(CreateDirectory(output.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(output.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CreateDirectory(incomplete.c_str(), nullptr));
    ASSERT_TRUE(writeFile(incomplete + "/a.mp3", "x"));

    EXPECT_FALSE(RemoveDirectory(incomplete.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectory((incomplete + "/a.mp3").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFile(incomplete.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The file has to go first, since the folder was refused above while it still held something.
    EXPECT_TRUE(DeleteFile((incomplete + "/a.mp3").c_str()));
    EXPECT_TRUE(RemoveDirectory(incomplete.c_str()));
    EXPECT_EQ(GetFileAttributes(incomplete.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, AttributesDescribeTheFile)
{
    ASSERT_TRUE(writeFile(at("plain.mp3"), "12345"));
    ASSERT_TRUE(writeFile(at(".settings"), "x"));
    ASSERT_TRUE(writeFile(at("locked.mp3"), "x"));
    ::chmod(at("locked.mp3").c_str(), 0444);
    ASSERT_TRUE(CreateDirectory(at("folder").c_str(), nullptr));
    // The target does not exist, so following the link would fail; the attributes have to come
    // from the link itself.
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);

    struct Case {
        const char* name;
        DWORD attributes;
    };
    // The attributes are worked out from the POSIX side: a leading dot means hidden, a mode
    // without write bits means read-only. FILE_ATTRIBUTE_NORMAL stands alone, only when nothing
    // else applies, and a slash after a folder's name changes nothing.
    const Case cases[] = {
        {"plain.mp3", FILE_ATTRIBUTE_NORMAL},    {".settings", FILE_ATTRIBUTE_HIDDEN},
        {"locked.mp3", FILE_ATTRIBUTE_READONLY}, {"folder", FILE_ATTRIBUTE_DIRECTORY},
        {"folder/", FILE_ATTRIBUTE_DIRECTORY},   {"dangling", FILE_ATTRIBUTE_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetFileAttributes(at(c.name).c_str()), c.attributes);
    }

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesEx(at("plain.mp3").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    struct stat st;
    ASSERT_EQ(::stat(at("plain.mp3").c_str(), &st), 0);
    SYSTEMTIME written;
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &written));
    std::tm parts;
    // FILETIME is in UTC, so the matching fields come from gmtime_r and not from local time.
    gmtime_r(&st.st_mtime, &parts);
    EXPECT_EQ(written.wYear, parts.tm_year + 1900);
    EXPECT_EQ(written.wDay, parts.tm_mday);
    EXPECT_EQ(written.wSecond, parts.tm_sec);
    // Only the order is checked, because stat offers no creation time to compare with.
    EXPECT_LE(CompareFileTime(&data.ftCreationTime, &data.ftLastWriteTime), 0);
}

TEST_F(FileTest, FindMatchesWildcardsInTheLastComponent)
{
    // The last name starts with a letter that takes two bytes in UTF-8. The pattern ?.txt finds it
    // only if ? stands for a character and not for a byte.
    for (const char* name : {"b.mp3", "A.MP3", "c.txt", "noext", ".hidden", "\xC3\xA9.txt"})
        ASSERT_TRUE(writeFile(at(name), "1234"));
    ASSERT_TRUE(CreateDirectory(at("sub").c_str(), nullptr));
    ASSERT_TRUE(writeFile(at("sub/inner.mp3"), ""));

    using Names = std::vector<std::string>;
    struct Case {
        const char* pattern;
        Names expected;
    };
    // As on Windows, *.* also matches names without a dot, such as noext and sub, and noext.*
    // matches noext itself. Upper and lower case count as equal, so C.TXT finds c.txt. *.mp3 does
    // not look inside sub. The order of the names is part of the check.
    const Case cases[] = {
        {"*", {".", "..", ".hidden", "A.MP3", "b.mp3", "c.txt", "noext", "sub", "\xC3\xA9.txt"}},
        {"*.*", {".", "..", ".hidden", "A.MP3", "b.mp3", "c.txt", "noext", "sub", "\xC3\xA9.txt"}},
        {"*.mp3", {"A.MP3", "b.mp3"}},
        {"?.mp3", {"A.MP3", "b.mp3"}},
        {"?.txt", {"c.txt", "\xC3\xA9.txt"}},
        {"noext.*", {"noext"}},
        {"C.TXT", {"c.txt"}},
        {"s?b", {"sub"}},
        {"sub/*.mp3", {"inner.mp3"}},
        {"*b*", {"b.mp3", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(findNames(at(c.pattern)), c.expected);
    }

    DWORD error = 0;
    // A folder without a match and a missing folder give different errors, so a caller can tell
    // "nothing there" from a wrong path.
    EXPECT_TRUE(findNames(at("*.wav"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(findNames(at("missing/*"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WIN32_FIND_DATA data;
    // sub is the only name that starts with s, so the first entry is known.
    HANDLE search = FindFirstFile(at("s*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "sub");
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);
    // A pattern without wildcards finds just the file of that name, which makes the search a way
    // to read its size and attributes.
    search = FindFirstFile(at("c.txt").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 4u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    FindClose(search);

    // The root folder has no "." and "..".
    for (const std::string& name : findNames("/*"))
        EXPECT_TRUE(name != "." && name != "..") << name;
}

TEST_F(FileTest, TempPathAndTempFileNames)
{
    // The text getenv returns may change or vanish once setenv or unsetenv runs, so a copy is kept
    // for putting it back.
    const char* saved = std::getenv("TMPDIR");
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    char buffer[MAX_PATH];

    setenv("TMPDIR", dir.path().c_str(), 1);
    // On success the result leaves out the terminator but counts the slash that was added, hence
    // one more than the path.
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), dir.path().size() + 1);
    EXPECT_EQ(std::string(buffer), dir.path() + "/");
    EXPECT_EQ(GetTempPath(4, buffer), dir.path().size() + 2);  // size needed with the terminator
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 5u);
    EXPECT_STREQ(buffer, "/tmp/");
    // If TMPDIR was not set before, the unsetenv above has already restored that state.
    if (previous)
        setenv("TMPDIR", previous->c_str(), 1);

    // Unique 0: a new, private, empty file each time.
    char first[MAX_PATH], second[MAX_PATH];
    UINT number = GetTempFileName(dir.path().c_str(), "cfx", 0, first);
    ASSERT_NE(number, 0u);
    // The folder is given with a slash here and without one before; the prefix check in the loop
    // shows that both names have exactly one in that place.
    ASSERT_NE(GetTempFileName((dir.path() + "/").c_str(), "cf", 0, second), 0u);
    EXPECT_STRNE(first, second);
    for (const char* name : {first, second}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(std::string(name).rfind(dir.path() + "/cf", 0), 0u);
    }

    // A given unique number only names the file.
    EXPECT_EQ(GetTempFileName(dir.path().c_str(), "abcdef", 0x1A2B, buffer), 0x1A2Bu);
    // Only the first three letters of the prefix are used, followed by the number in hex: "abcdef"
    // and 0x1A2B give abc1A2B.tmp.
    EXPECT_EQ(std::string(buffer), dir.path() + "/abc1A2B.tmp");
    EXPECT_FALSE(exists(buffer));

    // With number 0 the call has to create a file, so a missing folder makes it fail; 0 is then
    // the error result.
    EXPECT_EQ(GetTempFileName(at("missing").c_str(), "cf", 0, buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, FullPathsAndTheCurrentDirectory)
{
    // The current directory belongs to the whole process, so it is kept here and restored at the
    // end for the tests that follow.
    char saved[4096];
    ASSERT_NE(GetCurrentDirectory(sizeof saved, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectory(dir.path().c_str()));
    char buffer[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectory(sizeof buffer, buffer), dir.path().size());
    EXPECT_EQ(std::string(buffer), dir.path());
    // Too small a buffer gives the size needed with the terminator, one more than the length
    // returned on success.
    EXPECT_EQ(GetCurrentDirectory(3, buffer), dir.path().size() + 1);

    struct Case {
        std::string in;
        std::string out;
        const char* filePart;  // null: no file part
    };
    // The work is done on the text alone, as a/b was never made. ".." takes away the part before
    // it but stops at the root, "." goes, double slashes become one, and a slash at the end is
    // kept.
    const Case cases[] = {
        {"a/./b/../c.mp3", dir.path() + "/a/c.mp3", "c.mp3"},
        {"/x//y/", "/x/y/", nullptr},
        {"/../..", "/", nullptr},
        {".", dir.path(), nullptr},
        {"/rec/Station/incomplete/", "/rec/Station/incomplete/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        LPSTR filePart = nullptr;
        DWORD length = GetFullPathName(c.in.c_str(), sizeof buffer, buffer, &filePart);
        EXPECT_EQ(length, c.out.size());
        EXPECT_EQ(std::string(buffer), c.out);
        if (c.filePart) {
            EXPECT_STREQ(filePart, c.filePart);
        } else if (c.in != ".") {
            // A result that ends in a slash has no last name to point to.
            EXPECT_EQ(filePart, nullptr);
        }
    }
    // "/abc" takes 5 bytes with its terminator, so a buffer of 4 is one too small and the needed
    // size comes back.
    EXPECT_EQ(GetFullPathName("/abc", 4, buffer, nullptr), 5u);

    EXPECT_FALSE(SetCurrentDirectory(at("missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(SetCurrentDirectory(saved));
}

TEST_F(FileTest, DiskFreeSpaceOfTheFolder)
{
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceEx(dir.path().c_str(), &available, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    // The space this user may fill can be less than all that is free, because a file system may
    // hold some back for the superuser.
    EXPECT_LE(available.QuadPart, free.QuadPart);

    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    ASSERT_TRUE(
        GetDiskFreeSpace(dir.path().c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    EXPECT_EQ(bytesPerSector, 512u);
    const ULONGLONG clusterBytes = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
    // The older call counts clusters in 32 bits, so the two can be compared only while the count
    // fits. With 8 sectors of 512 bytes a cluster has 4096 bytes, and the limit lies at about 16
    // TiB.
    if (available.QuadPart / clusterBytes < 0xFFFFFFFFull) {  // other programs may write meanwhile
        // The calls run one after the other, so a difference of up to 64 MiB is accepted.
        EXPECT_NEAR(static_cast<double>(freeClusters) * clusterBytes, static_cast<double>(available.QuadPart),
                    64.0 * 1024 * 1024);
    }

    EXPECT_FALSE(GetDiskFreeSpaceEx(at("missing/folder").c_str(), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A FILETIME counts steps of 100 nanoseconds from the start of 1601 in UTC, while time_t counts
// seconds from 1970. The first value in the list is the very start of 1601, and -1 is the last
// second before 1970.
TEST(FileTime, ConvertsToAndFromCalendarTime)
{
    // Against the C library's calendar, across leap days, centuries and 1970.
    const int64_t unixTimes[] = {-11644473600LL, -2208988800LL, -1,           0,
                                 951827696,      1135900800,    4107542400LL, 253402300799LL};
    for (int64_t seconds : unixTimes) {
        SCOPED_TRACE(seconds);
        // Adding 11644473600 seconds moves the start from 1970 to 1601, and each second has
        // 10000000 ticks. The extra 7890000 ticks are 789 ms. For 0 this gives 116444736007890000.
        const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000u + 7890000u;
        FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        time_t t = static_cast<time_t>(seconds);
        std::tm parts;
        gmtime_r(&t, &parts);
        EXPECT_EQ(st.wYear, parts.tm_year + 1900);
        // SYSTEMTIME counts months from 1 and tm from 0, hence the + 1. Both count weekdays from
        // Sunday as 0, so those compare directly.
        EXPECT_EQ(st.wMonth, parts.tm_mon + 1);
        EXPECT_EQ(st.wDay, parts.tm_mday);
        EXPECT_EQ(st.wDayOfWeek, parts.tm_wday);
        EXPECT_EQ(st.wHour, parts.tm_hour);
        EXPECT_EQ(st.wMinute, parts.tm_min);
        EXPECT_EQ(st.wSecond, parts.tm_sec);
        EXPECT_EQ(st.wMilliseconds, 789);

        FILETIME back;
        // SYSTEMTIME keeps no more than milliseconds. The input has whole milliseconds, so nothing
        // is lost on the way back and both halves must match exactly.
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
        EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    }

    FILETIME zero{0, 0};
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday

    // The last time a FILETIME can hold, at the far end of the calendar.
    FILETIME last{0xFFFFFFFFu, 0x7FFFFFFFu};
    ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
    EXPECT_EQ(st.wYear, 30828);
    EXPECT_EQ(st.wMonth, 9);
    EXPECT_EQ(st.wDay, 14);
    EXPECT_EQ(st.wHour, 2);
    EXPECT_EQ(st.wMinute, 48);
    EXPECT_EQ(st.wSecond, 5);
    // The tick count 0x7FFFFFFFFFFFFFFF ends in 4775807, which is 0.4775807 seconds; what lies
    // below a millisecond is dropped, not rounded up.
    EXPECT_EQ(st.wMilliseconds, 477);

    // One tick more than the last valid time sets the top bit of the 64, and the conversion
    // refuses it.
    FILETIME tooLate{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FileTime, RejectsImpossibleDates)
{
    // The fields run year, month, weekday, day, hour, minute, second, millisecond. Each row breaks
    // one limit, mostly by a single step, such as hour 24 or day 0; the last one is the day before
    // the calendar starts in 1601.
    const SYSTEMTIME bad[] = {
        {1900, 2, 0, 29, 0, 0, 0, 0},  // 1900 is not a leap year
        {2005, 13, 0, 1, 0, 0, 0, 0},   {2005, 4, 0, 31, 0, 0, 0, 0},  {2005, 1, 0, 0, 0, 0, 0, 0},
        {2005, 1, 0, 1, 24, 0, 0, 0},   {2005, 1, 0, 1, 0, 60, 0, 0},  {2005, 1, 0, 1, 0, 0, 60, 0},
        {2005, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const SYSTEMTIME& st : bad) {
        SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay);
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // 2000 is a leap year because 400 divides it, unlike 1900. The weekday is given as 0 for
    // Sunday although that day was a Tuesday, so the conversion has to ignore this field.
    SYSTEMTIME leap{2000, 2, 0, 29, 23, 59, 59, 999};
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
}

TEST(FileTime, CompareOrdersByTheWhole64Bits)
{
    // The low half comes first in a FILETIME, so these are 0x1FFFFFFFF and 0x200000000. Comparing
    // the low halves first would turn the order round.
    const FILETIME small{0xFFFFFFFFu, 1}, large{0, 2};
    EXPECT_EQ(CompareFileTime(&small, &large), -1);
    EXPECT_EQ(CompareFileTime(&large, &small), 1);
    EXPECT_EQ(CompareFileTime(&small, &small), 0);
}
