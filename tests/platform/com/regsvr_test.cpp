// The regsvr tool, run as ./setup runs it; it writes into this test's
// private registry (ORVANE_REGISTRY is inherited).
#include "support/com_test_support.h"
#include "test_interfaces.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The status stays -1 when the command could not be started or did not end by a normal exit.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line and collects its standard output.
ToolRun run(const std::string& command)
{
    ToolRun result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    // Reads until fread returns 0. Draining the pipe before pclose matters, because a child with
    // much output would block on a full pipe and never end.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    int status = pclose(pipe);
    // pclose returns a wait status, not the exit code. On Linux, exit code 3 arrives as 768, and
    // WEXITSTATUS turns it back into 3.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kRegsvr = OCOM_REGSVR;
const std::string kWidgetServer = "CLSID\\" + ocom::GuidToString(CLSID_TestWidget) + "\\InprocServer32";

}  // namespace

TEST(Regsvr, RegistersAndUnregistersSilently)
{
    // The single quotes keep paths with spaces in one piece for the shell.
    ToolRun registered = run("'" + kRegsvr + "' -s '" + OCOM_TEST_SERVER + "'");
    EXPECT_EQ(registered.status, 0);
    EXPECT_EQ(registered.output, "");
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(OCOM_TEST_SERVER, resolved), nullptr);
    EXPECT_EQ(ocom::test::ReadClassesValue(kWidgetServer), resolved);

    ToolRun removed = run("'" + kRegsvr + "' -u '" + OCOM_TEST_SERVER + "'");
    EXPECT_EQ(removed.status, 0);
    EXPECT_NE(removed.output.find("DllUnregisterServer"), std::string::npos) << "not silent without -s";
    EXPECT_FALSE(ocom::test::ClassesKeyExists(kWidgetServer));
}

TEST(Regsvr, RegistersARelativePathAsAbsolute)
{
    std::string module = OCOM_TEST_SERVER;
    size_t slash = module.rfind('/');
    // Relies on the module path containing a slash: the part before it becomes the directory to
    // enter, the part after it the relative name.
    std::string folder = module.substr(0, slash);
    std::string file = module.substr(slash + 1);
    // The directory change happens in the shell that popen starts, so the test process keeps its
    // own working directory.
    EXPECT_EQ(run("cd '" + folder + "' && '" + kRegsvr + "' -s './" + file + "'").status, 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(OCOM_TEST_SERVER, resolved), nullptr);
    EXPECT_EQ(ocom::test::ReadClassesValue(kWidgetServer), resolved);
    // Cleans up, so that the key does not stay for other tests.
    run("'" + kRegsvr + "' -u -s '" + OCOM_TEST_SERVER + "'");
}

TEST(Regsvr, ExitStatusTellsWhatWentWrong)
{
    orvane::test::TempDir folder;
    std::string textFile = folder.file("text.so");
    ASSERT_TRUE(orvane::test::writeFile(textFile, "text"));
    struct Case {
        std::string arguments;
        int status;
    };
    // Status 2 means wrong usage, 3 a file that is missing or cannot be loaded, and 4 a module
    // that loads but has no registration entry point.
    const Case cases[] = {
        {"", 2},
        {"-x '" + std::string(OCOM_TEST_SERVER) + "'", 2},
        {"-s '" + folder.file("missing.so") + "'", 3},
        {"-s '" + textFile + "'", 3},
        {"-s '" + std::string(OCOM_TEST_PLAIN) + "'", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run("'" + kRegsvr + "' " + c.arguments).status, c.status) << c.arguments;
}
