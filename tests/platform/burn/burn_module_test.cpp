// The writing layer loads libburn and libisofs with its writing module only
// when a call needs them, and without the module every call fails with the
// reason instead of crashing. This test program links the writing layer
// alone, so nothing else brings the libraries in.
#include "tone_source.h"

#include "burn/burn_api.h"
#include "burn/burn_job.h"

#include "support/loaded_libraries.h"
#include "support/temp_dir.h"

#include "win32/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace orvane::test;

namespace {

constexpr const char* kChildSwitch = "ORVANE_TEST_BURN_WITHOUT_WRITER";
constexpr const char* kWriterModule = "liboburn_writer.so";
constexpr int kWaitMs = 30000;

bool WritingLibrariesLoaded()
{
    return isLibraryLoaded("libburn.so") || isLibraryLoaded("libisofs.so") || isLibraryLoaded(kWriterModule);
}

}  // namespace

TEST(BurnWriterModule, LibburnAndLibisofsAreLoadedAtTheFirstCallThatNeedsThem)
{
    // Result texts, the error log and releasing nothing need no library.
    EXPECT_STREQ(BurnResultText(kBurnCancelled), "BurnCD: Operation aborted");
    NeroClearErrors();
    EXPECT_EQ(NeroGetErrorLog(), "");
    NeroDone();
    BurnDevicePtr noDevice;
    BurnIsoTrackPtr noTrack;
    noDevice.reset();
    noTrack.reset();
    EXPECT_EQ(BurnGetDiscInfo(nullptr).status, BurnDiscStatus::Unknown);
    EXPECT_TRUE(BurnIsoTrackNames(nullptr).empty());
    EXPECT_FALSE(WritingLibrariesLoaded());

    ASSERT_EQ(NeroInit(), kBurnInitOk);
    EXPECT_TRUE(isLibraryLoaded(kWriterModule));
    EXPECT_TRUE(isLibraryLoaded("libburn.so"));
    EXPECT_TRUE(isLibraryLoaded("libisofs.so"));

    const auto drives = NeroGetAvailableDrivesEx(kBurnMediaCd);
    ASSERT_NE(drives, nullptr);
    ASSERT_FALSE(drives->devices.empty());
    EXPECT_TRUE(drives->devices.back().isImageRecorder);
    int major = 0, minor = 0, release = 0, build = -1;
    EXPECT_TRUE(NeroGetAPIVersionEx(&major, &minor, &release, &build));
    EXPECT_GT(major + minor + release, 0);
    EXPECT_EQ(build, 0);
    NeroDone();
}

TEST(BurnWriterModule, WithoutTheModuleEveryCallFailsAndSaysWhy)
{
    std::string output;
    EXPECT_EQ(runTestsOverLibraryCopies(
                  {reinterpret_cast<const void*>(&NeroInit), reinterpret_cast<const void*>(&GetProcAddress)},
                  "BurnWithoutWriterChild.*", kChildSwitch, &output),
              0)
        << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs only in the child of the test above, whose liboburn.so has no module beside it.
TEST(BurnWithoutWriterChild, CallsFail)
{
    if (!std::getenv(kChildSwitch))
        GTEST_SKIP() << "runs as a child of WithoutTheModuleEveryCallFailsAndSaysWhy";
    const std::string reason = "The CD writing libraries could not be loaded: ";
    // Each call that needs the libraries fails and leaves the reason, naming the module, in the error log.
    auto failsWithReason = [&reason](const char* call, bool failed) {
        const std::string errors = NeroGetErrorLog();
        EXPECT_TRUE(failed) << call;
        EXPECT_EQ(errors.rfind(reason, 0), 0u) << call << ": " << errors;
        EXPECT_NE(errors.find(kWriterModule), std::string::npos) << call << ": " << errors;
        NeroClearErrors();
    };
    TempDir dir;
    failsWithReason("BurnConnect", !BurnConnect());
    failsWithReason("NeroInit", NeroInit() == kBurnInitFailed);
    int major = -1, minor = -1, release = -1, build = -1;
    failsWithReason("NeroGetAPIVersionEx",
                    !NeroGetAPIVersionEx(&major, &minor, &release, &build) && major == 0 && build == 0);
    failsWithReason("NeroGetAvailableDrivesEx", NeroGetAvailableDrivesEx(kBurnMediaCd) == nullptr);
    BurnDevice recorder{"Image Recorder", {}, true};
    failsWithReason("NeroOpenDevice", NeroOpenDevice(recorder, dir.file("a.iso")) == nullptr);
    failsWithReason("NeroCreateIsoTrackEx", NeroCreateIsoTrackEx({{"a", dir.path()}}, "A") == nullptr);

    // A write says so in its log lines too, through a job as the dialog runs it.
    BurnWriteRecord record;
    BurnAudioTrack track;
    track.source = std::make_unique<ToneSource>("tone", 44100);
    record.tracks.push_back(std::move(track));
    BurnJob job;
    ASSERT_TRUE(job.Start(nullptr, std::move(record)));
    ASSERT_TRUE(job.Wait(kWaitMs));
    EXPECT_EQ(job.Poll().result, kBurnInvalidDrive);
    const std::vector<BurnLogLine> lines = job.TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, BurnLogKind::Error);
    EXPECT_EQ(lines[0].text.rfind(reason, 0), 0u) << lines[0].text;
    failsWithReason("NeroBurn", true);

    NeroDone();
    EXPECT_EQ(NeroGetErrorLog(), "");
    EXPECT_FALSE(WritingLibrariesLoaded());
}
