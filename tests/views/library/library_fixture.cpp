/*
 * Sets up what a widget test needs in a fixed order: external programs, Qt application, win32
 * message pump, registered modules and last the work folder. MakeMp3 then writes recordings for
 * the test, and TearDown lets COM unload modules no longer in use.
 */
#include "library_fixture.h"

#include "mp3_test_files.h"

#include "support/child_process.h"
#include "support/qt_test_app.h"

#include "app/framework/message_pump.h"

#include "com/runtime.h"

namespace library::test {

void LibraryFixture::SetUp()
{
    // The skip leaves SetUp at once, with root still empty, so a derived SetUp has to check before
    // going on.
    for (const char* program : {"ffmpeg", "ffprobe", "mpg123"}) {
        if (!orvane::test::haveProgram(program))
            GTEST_SKIP() << program << " missing";
    }
    orvane::test::qtTestApp();
    // The thread's win32 queue runs from Qt's loop, as in the program.
    static CMessagePump* pump = new CMessagePump;
    (void)pump;
    for (const char* module :
         {ORVANE_TAGPROBE_MODULE, ORVANE_ENGINE_MODULE, ORVANE_CUTDESK_MODULE, ORVANE_FORKLINE_MODULE})
        ASSERT_EQ(ocom::test::CallRegistrationEntry(module, false), S_OK) << module;
    root = std::filesystem::path(dir.path()) / "Sendungen über Nacht";
    std::filesystem::create_directories(root);
}

void LibraryFixture::TearDown() { CoFreeUnusedLibraries(); }

std::filesystem::path LibraryFixture::MakeMp3(const std::filesystem::path& path, double seconds, int sampleRate)
{
    TaggedMp3 spec;
    spec.seconds = seconds;
    spec.sampleRate = sampleRate;
    // Not an ASSERT, which can't be used in a function that returns a value.
    EXPECT_TRUE(makeTaggedMp3(path.string(), spec)) << path;
    return path;
}

}  // namespace library::test
