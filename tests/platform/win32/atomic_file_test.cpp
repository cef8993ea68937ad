/*
 * Checks that saving through owin32::AtomicFile, or its one-call form saveFileAtomically, puts a
 * complete new file in place or leaves the old one alone. Each test works in its own temporary
 * folder and looks at the result from outside: contents through readFile, permission bits through
 * modeOf, leftover temporary files through namesIn. An AtomicFile is opened, written and committed
 * in that order, and the tests cover a commit that is left out, refused or raced by a reader.
 */
#include "win32/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>

using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// The names in a folder, without "." and "..".
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty set as an empty folder, so a caller that
    // expects no names must know the folder exists.
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(dir);
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    // Drops the file type and keeps the mode bits. A failed stat gives 0, which matches none of
    // the modes expected here.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets and saves. The mask belongs to the
    // whole process, not to one thread.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissionBits)
{
    TempDir dir;
    const std::string path = dir.file("radios.xml");
    ASSERT_TRUE(writeFile(path, "old contents"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_EQ(owin32::saveFileAtomically(path, "new"), 0);

    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0640u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"radios.xml"});
}

TEST(AtomicFile, NewFileGetsItsModeLessTheUmask)
{
    TempDir dir;
    // 027 takes away group write and everything for others: 0666 and 0644 both become 0640, while
    // 0600 has nothing to lose.
    ScopedUmask mask(027);
    const struct {
        const char* name;
        mode_t requested;
        mode_t expected;
    } cases[] = {{"document.xml", 0666, 0640}, {"private.key", 0600, 0600}, {"entry.desktop", 0644, 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(owin32::saveFileAtomically(dir.file(c.name), "x", c.requested), 0);
        EXPECT_EQ(modeOf(dir.file(c.name)), c.expected);
    }
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTempFile)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    ASSERT_TRUE(writeFile(path, "kept"));

    {
        // Without a commit nothing changes.
        owin32::AtomicFile file(path);
        ASSERT_EQ(file.open(), 0);
        ASSERT_EQ(file.write("lost"), 0);
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    }
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"eq.xml"});

    // This object is still alive when the folder is listed below, so the refused commit itself
    // must have removed the temporary file, not the destructor.
    owin32::AtomicFile exclusive(path);
    ASSERT_EQ(exclusive.open(), 0);
    ASSERT_EQ(exclusive.write("second"), 0);
    EXPECT_EQ(exclusive.commit(false), EEXIST);
    EXPECT_EQ(readFile(path), "kept");

    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    EXPECT_NE(owin32::saveFileAtomically(dir.file("folder"), "over a folder"), 0);
    EXPECT_EQ(owin32::saveFileAtomically(dir.file("missing/eq.xml"), "x"), ENOENT);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"eq.xml", "folder"}));
    EXPECT_TRUE(namesIn(dir.file("folder")).empty());

    owin32::AtomicFile fresh(dir.file("new.xml"));
    ASSERT_EQ(fresh.open(), 0);
    ASSERT_EQ(fresh.write("first"), 0);
    EXPECT_EQ(fresh.commit(false), 0);
    EXPECT_EQ(readFile(dir.file("new.xml")), "first");
}

TEST(AtomicFile, ReadersSeeTheOldFileOrTheNewOneNeverAPart)
{
    TempDir dir;
    const std::string path = dir.file("tasks.xml");
    // The two contents differ in length and letter, so a cut or mixed read equals neither.
    const std::string first(256 * 1024, 'a');
    const std::string second(128 * 1024, 'b');
    ASSERT_EQ(owin32::saveFileAtomically(path, first), 0);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string seen = readFile(path);
            if (seen != first && seen != second)
                ++torn;
        }
    });
    // The file already holds the first text, so round 0 writes the second and they alternate from
    // there.
    for (int round = 0; round < 100; ++round)
        ASSERT_EQ(owin32::saveFileAtomically(path, round % 2 ? first : second), 0);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
