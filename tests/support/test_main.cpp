// Entry point of every test program: gives the run a private registry hive,
// program folder and home, and null audio, so no test touches the user's files.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    orvane::test::TempDir sandbox;
    setenv("ORVANE_REGISTRY", sandbox.file("registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", sandbox.path().c_str(), 1);
    // The shipped data files too: tests write their own.
    setenv("ORVANE_PROGRAM_FOLDER", sandbox.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", sandbox.path().c_str(), 1);
    // The desktop's music folder, where recordings go by default.
    orvane::test::writeFile(sandbox.file("user-dirs.dirs"), "XDG_MUSIC_DIR=\"" + sandbox.file("Music") + "\"\n");
    setenv("XDG_DATA_HOME", sandbox.file("data").c_str(), 1);
    // The program's instance lock and hand-over socket live here.
    const std::string runtime = sandbox.file("run");
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("ORVANE_AUDIO", "null", 0);
    // Platform layers that could reach the machine itself (power, the user's
    // timers) refuse anything but the test's own peers while this is set.
    setenv("ORVANE_TESTING", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
