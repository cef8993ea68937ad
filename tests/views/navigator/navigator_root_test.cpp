// The web navigator run as root with nothing said about the engine's
// sandbox: the program's host turns the sandbox off before the engine
// starts, says so in the log, and a page shows; the process lives on. In a
// child process, since the engine can start only once in a process.
#include "views/navigator/navigator_host.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(NavigatorAsRoot, TheEngineStartsWithoutItsSandboxAndTheLogSaysSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: as another user the engine keeps its sandbox";
    orvane::test::TempDir dir;
    std::string output;
    const int result = orvane::test::runCommand(
        {"env", "-u", "QTWEBENGINE_DISABLE_SANDBOX", "QT_QPA_PLATFORM=offscreen", "LIBGL_ALWAYS_SOFTWARE=1",
         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-dev-shm-usage", NAVIGATOR_ROOT_HOST},
        120000, &output);
    EXPECT_EQ(result, 0) << output;
    EXPECT_NE(output.find(std::string("log: ") + kNoSandboxAsRootText), std::string::npos) << output;
    EXPECT_NE(output.find("loaded"), std::string::npos) << output;
}

}  // namespace
