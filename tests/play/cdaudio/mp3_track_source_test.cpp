/*
 * Turns generated MP3 tones into CD audio and checks length, samples and pitch, first as read from
 * Mp3TrackSource, then as a .cue and .bin image written by a burn job. The reference is the PCM
 * from decodeFile, doubled to stereo if mono and resampled by ffmpeg if its rate is not 44.1 kHz.
 * The image tests share a fixture that calls NeroInit before and NeroDone after each test and
 * picks the image recorder.
 */
#include "play/cdaudio/mp3_track_source.h"

#include "burn/burn_api.h"
#include "burn/burn_job.h"

#include "tests/platform/burn/cue_starts.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "tests/decode/decode_fixtures.h"
#include "tests/play/play_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

namespace orvane::test {
namespace {

// Frames per second. A CD frame is two 16-bit samples, 4 bytes, and a block of 588 frames lasts
// 1/75 second.
constexpr int kCdRate = 44100;

// An expression for ffmpeg's aevalsrc. Half of full scale leaves headroom, so that coding and
// resampling do not clip the sine.
std::string Tone(double hz) { return "0.5*sin(2*PI*" + std::to_string(hz) + "*t)"; }

// Bytes are taken in the host's order, which fits s16le data on a little-endian machine. An odd
// last byte is dropped: 5 bytes give 2 samples.
std::vector<int16_t> AsSamples(const std::string& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The decoder's PCM with mono doubled to two channels.
std::vector<int16_t> DecodedStereo(const std::string& path, int* sampleRate)
{
    const Pcm pcm = decodeFile(path);
    *sampleRate = pcm.sampleRate;
    if (pcm.channels == 2)
        return pcm.samples;
    std::vector<int16_t> stereo;
    for (const int16_t sample : pcm.samples) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    return stereo;
}

// What ffmpeg's resampler makes of the decoder's PCM at 44.1 kHz.
std::vector<int16_t> ResampledByFfmpeg(const TempDir& dir, const std::vector<int16_t>& stereo, int sampleRate)
{
    const std::string in = dir.file("reference.raw");
    writeFile(in, std::string(reinterpret_cast<const char*>(stereo.data()), stereo.size() * 2));
    const std::string out = dir.file("reference44.raw");
    // Raw PCM has no header, so the options before -i describe the input and those after it the
    // output.
    EXPECT_TRUE(runFfmpeg({"-f", "s16le", "-ar", std::to_string(sampleRate), "-ac", "2", "-i", in, "-ar",
                           std::to_string(kCdRate), "-f", "s16le", out}));
    return AsSamples(readFile(out));
}

// All of a source's PCM, read in pieces that are not a block long.
std::string ReadAll(IAudioTrackSource& source)
{
    std::string bytes;
    // 3988 bytes, against 2352 in a CD block. As 997 is prime, the reads end at ever different
    // places within a block.
    std::vector<unsigned char> buffer(4 * 997);
    for (;;) {
        const int got = source.Read(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_GE(got, 0) << source.ErrorText();
        // 0 is the end and a negative count an error; both leave the loop, so a failing source
        // cannot keep it spinning.
        if (got <= 0)
            return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
}

// One MP3 to generate. The name serves both as file name and as the name the source must report.
struct Fixture {
    std::string name;
    int sampleRate;
    int channels;
    double seconds;
    bool tagged;  // with an ID3v2 tag and a Xing frame in front
};

std::string MakeFixture(const TempDir& dir, const Fixture& f)
{
    const std::string path = dir.file(f.name);
    if (!f.tagged) {
        EXPECT_TRUE(makeMp3(path, Tone(500), f.seconds, 64, f.sampleRate, f.channels));
        return path;
    }
    // The title gives ffmpeg's MP3 muxer something to put in the tag ahead of the audio.
    EXPECT_TRUE(runFfmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=" + Tone(500) + ":s=" + std::to_string(f.sampleRate) + ":d=" + std::to_string(f.seconds), "-ac",
         std::to_string(f.channels), "-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=Tagged", path}));
    return path;
}

TEST(Mp3TrackSourceTest, GivesExactlyItsLengthOfCdPcm)
{
    TempDir dir;
    const Fixture fixtures[] = {
        {"stereo44.mp3", 44100, 2, 1.3, false}, {"mono44.mp3", 44100, 1, 0.7, false},
        {"mono22.mp3", 22050, 1, 1.1, false},   {"stereo48.mp3", 48000, 2, 0.9, false},
        {"tagged32.mp3", 32000, 1, 1.0, true},  {"tagged44.mp3", 44100, 2, 1.0, true},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = MakeFixture(dir, f);
        int rate = 0;
        const std::vector<int16_t> decoded = DecodedStereo(path, &rate);
        ASSERT_EQ(rate, f.sampleRate);
        const int64_t frames = static_cast<int64_t>(decoded.size() / 2);

        Mp3TrackSource source(path);
        EXPECT_EQ(source.Name(), f.name);
        ASSERT_TRUE(source.Prepare({})) << source.ErrorText();
        EXPECT_EQ(source.DecodedFrames(), frames);
        // Rounded up so that a partial last frame counts: 1000 frames at 48,000 Hz make 918.75 and
        // give 919, or 3676 bytes. At 44,100 Hz the count stays the same. The 64-bit type matters,
        // as a 32-bit product would overflow after 48,695 frames, about a second.
        const int64_t expectedFrames = (frames * kCdRate + f.sampleRate - 1) / f.sampleRate;
        EXPECT_EQ(source.Length(), expectedFrames * 4);

        const std::string pcm = ReadAll(source);
        ASSERT_EQ(static_cast<int64_t>(pcm.size()), source.Length());
        const std::vector<int16_t> samples = AsSamples(pcm);
        if (f.sampleRate == kCdRate) {
            // No resampling: the decoder's samples as they are.
            EXPECT_EQ(samples, decoded);
            continue;
        }
        const std::vector<int16_t> reference = ResampledByFfmpeg(dir, decoded, f.sampleRate);
        // Two resamplers do not agree bit for bit, so a small RMS difference is allowed, but no
        // shift: that would mean a delay was left in the output. The overlap bound keeps a match
        // over a short stretch from passing.
        const Alignment alignment = bestAlignment(samples, reference, 2, 8);
        EXPECT_EQ(alignment.shiftFrames, 0);
        EXPECT_LT(alignment.rms, 2.0);
        EXPECT_GT(alignment.overlapSamples, reference.size() * 9 / 10);
    }
}

// Brackets each test with the burn library's start and end. WriteImage adds each job's lines to
// log without emptying it, so a test that runs several jobs has to clear it between them.
class AudioImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(NeroInit(), kBurnInitOk);
        NeroClearErrors();
        const auto list = NeroGetAvailableDrivesEx();
        // The image recorder is expected last in the list. The assertion below ends the test
        // before a job could go to any other device.
        recorder = list->devices.back();
        ASSERT_TRUE(recorder.isImageRecorder);
    }
    void TearDown() override { NeroDone(); }

    // Writes the files as an audio image through a job; its result.
    int WriteImage(const std::vector<std::string>& paths, const std::string& cue)
    {
        // The job gets a bare pointer to the device. Declared before the job, the device is
        // destroyed after it.
        BurnDevicePtr device = NeroOpenDevice(recorder, cue);
        EXPECT_TRUE(device) << NeroGetErrorLog();
        if (!device)
            return -1;
        BurnWriteRecord record;
        record.artist = "Orvane CDA";
        record.title = "Tones";
        record.tracks = MakeMp3AudioTracks(paths);
        BurnJob job;
        EXPECT_TRUE(job.Start(device.get(), std::move(record)));
        EXPECT_TRUE(job.Wait(120000));
        // Lines and result are fetched after Wait, so that they are those of the finished job.
        for (const BurnLogLine& line : job.TakeLogLines())
            log += line.text + "\n";
        return job.Poll().result;
    }

    BurnDevice recorder;
    std::string log;
    TempDir dir;
};

TEST_F(AudioImageTest, ThreeTonesBecomeThreeTracksOfTheDecodersPcmResampled)
{
    struct Track {
        double hz;
        int sampleRate;
        int channels;
        double seconds;
    };
    // The first track keeps its rate, the second is mono at half the rate, the third comes down
    // from 48 kHz. Tones and lengths all differ, so swapped tracks would show.
    const Track tracks[] = {{440, 44100, 2, 1.0}, {660, 22050, 1, 1.5}, {880, 48000, 2, 2.0}};
    std::vector<std::string> paths;
    for (size_t i = 0; i < 3; ++i) {
        paths.push_back(dir.file("tone" + std::to_string(i + 1) + ".mp3"));
        ASSERT_TRUE(makeMp3(paths.back(), Tone(tracks[i].hz), tracks[i].seconds, 128, tracks[i].sampleRate,
                            tracks[i].channels));
    }
    ASSERT_EQ(WriteImage(paths, dir.file("tones.cue")), kBurnOk) << NeroGetErrorLog() << log;

    // The lengths the decoder's PCM has at 44.1 kHz, in blocks of 588 frames.
    std::vector<std::vector<int16_t>> expected;
    std::vector<long> blocks;
    for (size_t i = 0; i < 3; ++i) {
        int rate = 0;
        std::vector<int16_t> stereo = DecodedStereo(paths[i], &rate);
        const int64_t frames = static_cast<int64_t>(stereo.size() / 2);
        const int64_t cdFrames = (frames * kCdRate + rate - 1) / rate;
        // MP3 holds whole frames, 1152 samples each at 44.1 kHz, so padding makes the decoded
        // length differ a little from the tone's.
        EXPECT_NEAR(static_cast<double>(cdFrames) / kCdRate, tracks[i].seconds, 0.1);
        // Tracks start on block boundaries, so a partial block counts as one: 44,100 frames fill
        // 75 blocks, 44,101 need 76.
        blocks.push_back(static_cast<long>((cdFrames + 587) / 588));
        expected.push_back(rate == kCdRate ? stereo : ResampledByFfmpeg(dir, stereo, rate));
        // ffmpeg's output may end a few frames off; cutting or zero-filling it to cdFrames gives
        // the length the track must have.
        expected.back().resize(static_cast<size_t>(cdFrames) * 2);
    }
    const std::string cue = readFile(dir.file("tones.cue"));
    // Tracks lie back to back, each starting where the blocks before it end. The third track's
    // length is not covered here but by the size of the .bin below.
    EXPECT_EQ(CueStarts(cue), (std::vector<long>{0, blocks[0], blocks[0] + blocks[1]})) << cue;
    EXPECT_EQ(std::count(cue.begin(), cue.end(), '\n'), 3 + 2 + 3 + 3) << cue;

    // ffmpeg reads the .bin as CD audio: 44.1 kHz, 16-bit, stereo.
    const std::string decodedBin = dir.file("bin.raw");
    ASSERT_TRUE(
        runFfmpeg({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", dir.file("tones.bin"), "-f", "s16le", decodedBin}));
    const std::vector<int16_t> bin = AsSamples(readFile(decodedBin));
    // Each block is 1176 sample values. An exact size rules out extra data around the tracks,
    // which the offsets below rely on.
    ASSERT_EQ(static_cast<long>(bin.size()), (blocks[0] + blocks[1] + blocks[2]) * 588 * 2);
    long start = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const auto first = bin.begin() + start * 588 * 2;
        const std::vector<int16_t> track(first, first + static_cast<long>(expected[i].size()));
        // The first track was never resampled and must match exactly; the others are compared with
        // another resampler's output.
        if (i == 0) {
            EXPECT_EQ(track, expected[i]);
        } else {
            const Alignment alignment = bestAlignment(track, expected[i], 2, 8);
            EXPECT_EQ(alignment.shiftFrames, 0);
            EXPECT_LT(alignment.rms, 2.0);
        }
        // Pitch is checked against the tone asked for, not against the decoder. A 22,050 Hz track
        // written without resampling would play 660 Hz as 1320.
        EXPECT_NEAR(zeroCrossingHz(track, 2, kCdRate), tracks[i].hz, 3);
        // Silence fills the track's last block.
        const auto end = first + blocks[i] * 588 * 2;
        // This rest is under 588 frames. If the PCM ends on a block boundary it is empty, and
        // all_of holds.
        EXPECT_TRUE(std::all_of(first + static_cast<long>(expected[i].size()), end, [](int16_t s) { return s == 0; }));
        start += blocks[i];
    }
}

TEST_F(AudioImageTest, AnUnreadableMp3IsNamedAndNothingIsWritten)
{
    // The readable file goes first, so the bad one is track 2 and the message has to name the
    // right track.
    const std::string good = dir.file("good.mp3");
    ASSERT_TRUE(makeMp3(good, Tone(440), 0.5, 128, 44100, 2));
    ASSERT_TRUE(writeFile(dir.file("text.mp3"), std::string(4000, 'x')));
    ASSERT_TRUE(writeFile(dir.file("empty.mp3"), ""));
    // On Linux a directory can be opened for reading but not read, so it fails at another point
    // than a missing file.
    std::filesystem::create_directory(dir.file("folder.mp3"));
    std::filesystem::create_directory(dir.file("out"));
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.mp3", "cannot open " + dir.file("missing.mp3") + ": No such file or directory"},
        {"text.mp3", dir.file("text.mp3") + " is not an MP3 file: file is not a valid MPEG file"},
        {"empty.mp3", dir.file("empty.mp3") + " is not an MP3 file"},
        {"folder.mp3", "cannot open " + dir.file("folder.mp3")},
    };
    for (const Case& c : cases) {
        // Both are emptied for each case, or a message from the case before could satisfy the
        // checks below.
        NeroClearErrors();
        log.clear();
        EXPECT_EQ(WriteImage({good, dir.file(c.name)}, dir.file("out/x.cue")), kBurnFailed) << c.name;
        const std::string errors = NeroGetErrorLog();
        // Searching for a part of the text lets more follow, which the empty file and the folder
        // need, as their reasons give only the beginning.
        EXPECT_NE(errors.find("Track 2 (" + c.name + "): " + c.reason), std::string::npos) << errors;
        EXPECT_NE(log.find(errors), std::string::npos) << log;
        // The directory was made for these jobs alone, so when it is empty, neither a .cue nor a
        // .bin stayed behind.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << c.name;
    }
}

}  // namespace
}  // namespace orvane::test
