// Cutting and joining MP3 files at frame boundaries, checked against what
// ffmpeg, ffprobe and mpg123 read from the results.
#include "views/library/mp3_cutter.h"

#include "mp3_test_files.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using library::CutMp3File;
using library::JoinMp3Files;
using library::Mp3Layout;
using library::NearestFrame;
using library::ScanMp3File;

namespace {

// Each test works on its own tagged recording in a temporary folder. Results are judged by outside
// decoders and by comparing raw frames, so an error shared by scanner and cutter does not go
// unnoticed.
class Mp3CutterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"ffmpeg", "ffprobe", "mpg123"}) {
            // The skip returns from SetUp and keeps the test body from running, so the tests can
            // rely on all three programs.
            if (!orvane::test::haveProgram(program))
                GTEST_SKIP() << program << " missing";
        }
        // Spaces and an umlaut in the path check that it reaches the cutter and the child
        // processes unchanged.
        folder = fs::path(dir.path()) / "Aufnahmen mit Leerzeichen" / "Über Nacht";
        fs::create_directories(folder);
        original = folder / "Sendung – Nacht.mp3";
        ASSERT_TRUE(library::test::makeTaggedMp3(original.string()));
        // Kept so that tests can prove the source was not touched, byte for byte.
        originalBytes = orvane::test::readFile(original.string());
    }

    // A failed scan is recorded but does not stop the test; the caller then gets the layout as the
    // scanner left it.
    Mp3Layout Scan(const fs::path& path)
    {
        Mp3Layout layout;
        std::string error;
        EXPECT_TRUE(ScanMp3File(path, &layout, &error)) << error;
        return layout;
    }

    // Cuts path at fraction into "<stem>a" and "<stem>b" beside it.
    std::pair<fs::path, fs::path> Cut(const fs::path& path, double fraction)
    {
        // The part names grow with each cut: cutting "xb.mp3" gives "xba.mp3" and "xbb.mp3".
        // Repeated cuts therefore never meet an existing target, which CutMp3File would refuse.
        const Mp3Layout layout = Scan(path);
        const fs::path a = path.parent_path() / (path.stem().string() + "a.mp3");
        const fs::path b = path.parent_path() / (path.stem().string() + "b.mp3");
        std::string error;
        EXPECT_TRUE(CutMp3File(path, layout, NearestFrame(layout, fraction), a, b, &error)) << error;
        return {a, b};
    }

    std::vector<std::string> FilesIn(const fs::path& path)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // The directory iterator promises no order, and the lists are compared with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    orvane::test::TempDir dir;
    fs::path folder;
    fs::path original;
    std::string originalBytes;
};

// Expects the layout scanned from this same part; the outside tools' findings are compared with
// it.
void ExpectSoundPart(const fs::path& part, const Mp3Layout& layout)
{
    SCOPED_TRACE(part.filename().string());
    std::string messages;
    EXPECT_TRUE(library::test::decodesCleanlyWithMpg123(part.string(), &messages)) << messages;
    EXPECT_TRUE(library::test::decodesCleanlyWithFfmpeg(part.string(), &messages)) << messages;
    // The tolerance is one frame: 1152 / 44100 is about 0.026 seconds.
    const double oneFrame = static_cast<double>(layout.samplesPerFrame) / layout.sampleRate;
    EXPECT_NEAR(library::test::probeDuration(part.string()), layout.Duration(), oneFrame);
    EXPECT_EQ(library::test::probeTag(part.string(), "title"), "Nachtfahrt über Köln");
    EXPECT_EQ(library::test::probeTag(part.string(), "artist"), "Orvane Test Band");
    EXPECT_EQ(orvane::test::readFile(part.string()).substr(0, 3), "ID3");
    const std::string bytes = orvane::test::readFile(part.string());
    // Guards the next line: with fewer than 128 bytes the unsigned subtraction would wrap round
    // and substr would throw.
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
}

}  // namespace

TEST_F(Mp3CutterTest, ScansTagsInfoFrameAndEveryAudioFrame)
{
    const Mp3Layout layout = Scan(original);
    EXPECT_GT(layout.headEnd, 0u);
    // An ID3v1 tag is exactly the last 128 bytes of a file, so the audio must end where it begins.
    EXPECT_EQ(layout.tailBegin, layout.fileSize - 128);
    EXPECT_TRUE(layout.hasInfoFrame);
    EXPECT_EQ(layout.sampleRate, 44100);
    EXPECT_EQ(layout.samplesPerFrame, 1152);
    std::string frames;
    // Strings the scanned pieces together and compares them with the packets ffmpeg copies out. A
    // frame that is missing, overlapping or of the wrong size changes the bytes.
    for (size_t i = 0; i < layout.frames.size(); ++i)
        frames += originalBytes.substr(layout.frames[i], layout.frameSizes[i]);
    EXPECT_EQ(frames, library::test::audioFrames(original.string()));
}

TEST_F(Mp3CutterTest, SplitAtThreePointsGivesFourSoundPartsHoldingTheOriginalFrames)
{
    // The way a user cuts in the editor: each cut splits the part behind the last one.
    auto [first, rest1] = Cut(original, 0.25);
    // The fractions refer to what is left, so that the parts come out equal: a quarter of 12
    // seconds is 3, a third of the remaining 9 is 3, and half of the last 6 is 3.
    auto [second, rest2] = Cut(rest1, 1.0 / 3);
    auto [third, fourth] = Cut(rest2, 0.5);
    const std::vector<fs::path> parts = {first, second, third, fourth};

    std::string joined;
    double seconds = 0;
    for (const fs::path& part : parts) {
        const Mp3Layout layout = Scan(part);
        ExpectSoundPart(part, layout);
        joined += library::test::audioFrames(part.string());
        seconds += layout.Duration();
    }
    EXPECT_EQ(joined, library::test::audioFrames(original.string()));
    EXPECT_NEAR(Scan(first).Duration(), 3.0, 0.03);
    // Far tighter than a frame: the cuts may neither drop nor repeat one, so the lengths add up
    // except for floating-point rounding.
    EXPECT_NEAR(seconds, Scan(original).Duration(), 1e-9);
    EXPECT_EQ(orvane::test::readFile(original.string()), originalBytes);
}

TEST_F(Mp3CutterTest, JoiningTheTwoPartsGivesBackTheOriginalFramesAndTags)
{
    auto [a, b] = Cut(original, 0.6);
    const fs::path joined = folder / "NewStream.mp3";
    std::string error;
    ASSERT_TRUE(JoinMp3Files(a, b, joined, &error)) << error;

    EXPECT_EQ(library::test::audioFrames(joined.string()), library::test::audioFrames(original.string()));
    ExpectSoundPart(joined, Scan(joined));
    EXPECT_NEAR(library::test::probeDuration(joined.string()), library::test::probeDuration(original.string()), 0.03);
}

TEST_F(Mp3CutterTest, JoinRefusesFilesOfAnotherFormat)
{
    const fs::path other = folder / "other rate.mp3";
    // 22050 Hz is an MPEG-2 rate while the original's 44100 Hz belongs to MPEG-1, so the frames of
    // the two cannot share one stream.
    ASSERT_TRUE(library::test::makeTaggedMp3(other.string(), {.seconds = 2, .sampleRate = 22050}));
    std::string error;
    EXPECT_FALSE(JoinMp3Files(original, other, folder / "NewStream.mp3", &error));
    EXPECT_NE(error.find("not of the same MPEG format"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder / "NewStream.mp3"));
}

TEST_F(Mp3CutterTest, FailuresLeaveTheSourceAndTheFolderAsTheyWere)
{
    const Mp3Layout layout = Scan(original);
    const fs::path a = folder / "a.mp3", b = folder / "b.mp3";
    // Taken before the first failure and compared at the end, which also catches half-written
    // parts and leftover temporary files.
    const std::vector<std::string> before = FilesIn(folder);
    std::string error;

    // Nothing to cut at either end.
    EXPECT_FALSE(CutMp3File(original, layout, 0, a, b, &error));
    EXPECT_FALSE(CutMp3File(original, layout, layout.FrameCount(), a, b, &error));

    // An existing part is never replaced.
    ASSERT_TRUE(orvane::test::writeFile(b.string(), "keep me"));
    // Only b is in the way. The cut must still not leave an a behind, which the final listing
    // checks.
    EXPECT_FALSE(CutMp3File(original, layout, 10, a, b, &error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(orvane::test::readFile(b.string()), "keep me");
    EXPECT_FALSE(JoinMp3Files(original, original, b, &error));
    EXPECT_EQ(orvane::test::readFile(b.string()), "keep me");
    fs::remove(b);

    // A full disk: writes beyond a size limit fail.
    {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error the cutter can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Each half of the cut is larger than a third of the original, so writing a part must hit
        // the limit. Only the soft limit is lowered, so it can be raised again afterwards.
        small.rlim_cur = originalBytes.size() / 3;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_FALSE(CutMp3File(original, layout, layout.FrameCount() / 2, a, b, &error));
        // Copied because the join below is given the same error string.
        const std::string cutError = error;
        EXPECT_FALSE(JoinMp3Files(original, original, folder / "NewStream.mp3", &error));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(cutError.find("Cannot write"), std::string::npos) << cutError;
    }

    // A source that changed or vanished since it was scanned.
    ASSERT_TRUE(orvane::test::writeFile(original.string(), originalBytes + "more"));
    EXPECT_FALSE(CutMp3File(original, layout, 10, a, b, &error));
    EXPECT_NE(error.find("changed"), std::string::npos) << error;
    ASSERT_TRUE(orvane::test::writeFile(original.string(), originalBytes));
    // Outside the listed folder, but in the same temporary directory, so a plain rename takes the
    // file there and back.
    const fs::path moved = dir.path() + "/moved.mp3";
    fs::rename(original, moved);
    EXPECT_FALSE(CutMp3File(original, layout, 10, a, b, &error));
    EXPECT_FALSE(JoinMp3Files(original, moved, folder / "NewStream.mp3", &error));
    fs::rename(moved, original);

    EXPECT_EQ(FilesIn(folder), before);
    EXPECT_EQ(orvane::test::readFile(original.string()), originalBytes);
}

TEST_F(Mp3CutterTest, RefusesFilesWithoutMpegAudio)
{
    // The third case is 3 + 125 = 128 bytes, a complete ID3v1 tag with no audio before it. The
    // fourth has the sync bits everywhere, but all ones is not a valid bit rate or sample rate, so
    // sync alone must not pass for a frame.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.mp3", ""},
        {"text.mp3", "just some text, no frames\n"},
        {"tag only.mp3", std::string("TAG") + std::string(125, 'x')},
        {"sync noise.mp3", std::string(4096, '\xff')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(orvane::test::writeFile(dir.file(name), bytes));
        Mp3Layout layout;
        std::string error;
        EXPECT_FALSE(ScanMp3File(dir.file(name), &layout, &error));
        EXPECT_FALSE(error.empty());
    }
    Mp3Layout layout;
    std::string error;
    EXPECT_FALSE(ScanMp3File(dir.file("missing.mp3"), &layout, &error));
}
