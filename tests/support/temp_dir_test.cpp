// The tests' temporary folders under a TMPDIR that only its owner can
// enter, as many desktops set it: a folder meant for another user (a
// server that drops to its own user, a test acting as someone else) lies
// where that user reaches it, the others stay in TMPDIR.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using orvane::test::Reach;
using orvane::test::TempDir;

constexpr uid_t kOtherUser = 65534;

class PrivateTmpdir : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tmpdir = std::getenv("TMPDIR"))
            m_saved = tmpdir;
        // mkdtemp makes it 0700.
        m_private.emplace();
        setenv("TMPDIR", m_private->path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("TMPDIR", m_saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
        m_private.reset();
    }

    bool inPrivate(const TempDir& dir) const { return dir.path().rfind(m_private->path() + "/", 0) == 0; }

    // Whether kOtherUser can make a file in folder, which it owns.
    static bool otherUserWritesIn(const std::string& folder)
    {
        if (chown(folder.c_str(), kOtherUser, kOtherUser) != 0)
            return false;
        const pid_t child = fork();
        if (child == 0) {
            const bool wrote = setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                orvane::test::writeFile(folder + "/log", "written\n");
            _exit(wrote ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::optional<TempDir> m_private;
    std::optional<std::string> m_saved;
};

TEST_F(PrivateTmpdir, AFolderForAnotherUserIsOneItReaches)
{
    const TempDir own;
    const TempDir shared(Reach::OtherUsers);
    EXPECT_TRUE(inPrivate(own)) << own.path();
    EXPECT_FALSE(inPrivate(shared)) << shared.path();
    struct stat info {};
    ASSERT_EQ(stat(shared.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "still private until the test grants more";

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    EXPECT_TRUE(otherUserWritesIn(shared.path()));
    EXPECT_FALSE(otherUserWritesIn(own.path())) << "what the other user met before";
}

}  // namespace
