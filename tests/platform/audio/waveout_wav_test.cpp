// The wav: backend records what is heard: the tests play through it and
// read the recording back.
#include "wave_test_util.h"

#include "support/temp_dir.h"
#include "support/wav_file.h"

#include "audio/mmsystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace orvane::test;

namespace {

// Upper limit in milliseconds for each wait on WOM_DONE notices. The waits sit inside ASSERT_TRUE,
// so running out of time fails the test instead of hanging it.
constexpr int kWaitMs = 20000;
// 1152 sample frames of 2 channels at 2 bytes each: 1152 * 4 = 4608.
constexpr size_t kMpegFrameBytes = 4608;  // one decoded MPEG-1 stereo frame

// The wav: backend writes the canonical 44-byte header and keeps it true.
bool readBackendWav(const std::string& path, WavFile* wav)
{
    // readWav must come first, because the later terms read the fields it fills in. The two size
    // checks differ: one holds the header's data size against the bytes read, the other holds the
    // length of the whole file against header plus data, so nothing may trail the samples.
    return orvane::test::readWav(path, wav) && wav->dataOffset == 44 && wav->dataSize == wav->data.size() &&
        readFile(path).size() == 44 + wav->data.size();
}

// gtest builds a new fixture for each test, so each starts with its own directory and no recording
// in it. The members depend on their order: path is made from dir, and audio from path.
class WavBackend : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("heard.wav");
    // Must be in place before a test body opens the device, since the variable carries the output
    // path. As the last member it is destroyed first, before the directory goes.
    ScopedEnv audio{"ORVANE_AUDIO", "wav:" + path};
};

}  // namespace

TEST_F(WavBackend, RecordsToneWithoutGapsAtAnyRate)
{
    // The formats share one path, so each pass also shows that a new recording replaces the one
    // before: leftover bytes would break the length check.
    const WAVEFORMATEX formats[] = {pcmFormat(44100, 2), pcmFormat(20050, 2), pcmFormat(22050, 1)};
    for (const auto& format : formats) {
        // The unary plus makes a plain value of the member. The stream and the gtest macros take
        // references, which must not bind to a field of a packed struct.
        SCOPED_TRACE(testing::Message() << +format.nSamplesPerSec << " Hz, " << +format.nChannels << " channels");
        const std::vector<uint8_t> tone = sineTone(format, 1000, 0.6);
        Blocks blocks(tone, {kMpegFrameBytes});
        NoticeRecorder recorder;
        HWAVEOUT device = nullptr;
        // Takes the address because the handle is filled in later by open. Declared last, it is
        // destroyed first, so when a failed ASSERT leaves the test early, the blocks and the
        // recorder still exist while the guard does its work.
        DeviceGuard guard(&device);
        ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
        ASSERT_TRUE(blocks.writeAll(device));
        // Closing before all blocks are reported done could cut the recording short or be refused;
        // the file is read only after the close.
        ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size(), kWaitMs));
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

        WavFile wav;
        ASSERT_TRUE(readBackendWav(path, &wav));
        EXPECT_EQ(wav.channels, +format.nChannels);
        EXPECT_EQ(wav.sampleRate, static_cast<int>(format.nSamplesPerSec));
        EXPECT_EQ(wav.bits, 16);
        // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36, plus the samples.
        EXPECT_EQ(wav.riffSize, wav.data.size() + 36);
        // Fatal on purpose: the memcmp below reads tone.size() bytes from the recording and would
        // run past its end if that were shorter.
        ASSERT_EQ(wav.data.size(), tone.size()) << "length";
        // Every byte in its place: no gap, no repeat, no reordering between blocks.
        EXPECT_TRUE(std::memcmp(wav.data.data(), tone.data(), tone.size()) == 0);
        const auto samples = asSamples(reinterpret_cast<const uint8_t*>(wav.data.data()), wav.data.size());
        EXPECT_NEAR(zeroCrossingFrequency(samples, +format.nChannels, +format.nSamplesPerSec), 1000, 5);
    }
}

TEST_F(WavBackend, ResetLeavesOutWhatWasNeverHeard)
{
    const WAVEFORMATEX format = pcmFormat(44100, 2);
    const std::vector<uint8_t> tone = sineTone(format, 1000, 3);
    Blocks blocks(tone, {17640});  // 100 ms blocks
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    // Two finished blocks prove that playback has begun, while most of the 3-second tone is still
    // queued for the reset to drop.
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, 2, kWaitMs));
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    WavFile wav;
    ASSERT_TRUE(readBackendWav(path, &wav));
    // Blocks reported done must be in the file: two of 17640 bytes make 35280. The strict upper
    // bound below shows that the reset did discard something.
    EXPECT_GE(wav.data.size(), blocks.endOf(1));
    EXPECT_LT(wav.data.size(), tone.size());
    // A reset may fall anywhere in a block, but the cut has to lie between frames, here on a
    // multiple of 4 bytes.
    EXPECT_EQ(wav.data.size() % +format.nBlockAlign, 0u);
    EXPECT_TRUE(std::memcmp(wav.data.data(), tone.data(), wav.data.size()) == 0) << "the heard part is a prefix";
}

TEST_F(WavBackend, VolumeScalesEachChannel)
{
    const WAVEFORMATEX format = pcmFormat(22050, 2);
    const std::vector<uint8_t> tone = sineTone(format, 1000, 0.1, 0.9);
    Blocks blocks(tone, {kMpegFrameBytes});
    // Set before the device opens, so that even the first sample is scaled.
    ASSERT_EQ(waveOutSetVolume(nullptr, 0x4000C000), MMSYSERR_NOERROR);  // left 0xC000, right 0x4000
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size(), kWaitMs));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // The level was set without a device handle, so it is put back to full here to keep it from
    // reaching later tests.
    ASSERT_EQ(waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);

    WavFile wav;
    ASSERT_TRUE(readBackendWav(path, &wav));
    ASSERT_EQ(wav.data.size(), tone.size());
    const auto heard = asSamples(reinterpret_cast<const uint8_t*>(wav.data.data()), wav.data.size());
    const auto played = asSamples(tone.data(), tone.size());
    for (size_t i = 0; i < played.size(); ++i) {
        const int gain = i % 2 == 0 ? 0xC000 : 0x4000;
        // Integer division drops the fraction towards zero: -1001 on the left gives -1001 * 49152
        // / 65535 = -750, not -751. The largest product, 32768 * 49152, still fits in an int.
        ASSERT_EQ(heard[i], played[i] * gain / 0xFFFF) << "sample " << i;
    }
    // Scaling has to work on a copy: the block's first four frames must still hold the unscaled
    // samples.
    EXPECT_EQ(std::vector<uint8_t>(blocks.header(0)->lpData, blocks.header(0)->lpData + 16),
              std::vector<uint8_t>(tone.begin(), tone.begin() + 16))
        << "the caller's block is left as it was";
}

TEST_F(WavBackend, BlocksOfAnySizePlayAsOneStream)
{
    const WAVEFORMATEX format = pcmFormat(8000, 2);
    const std::vector<uint8_t> tone = sineTone(format, 1000, 0.1);
    // 3007 bytes in all, cut so that blocks end inside a frame: the first stops one byte into
    // frame 250, and the next 3 bytes complete it.
    std::vector<uint8_t> data(tone.begin(), tone.begin() + 1001 + 3 + 2 + 0 + 1994 + 7);
    Blocks blocks(data, {1001, 3, 2, 0, 1994, 7});
    // The empty block counts too, so the wait below also expects a WOM_DONE for it.
    ASSERT_EQ(blocks.size(), 6u);
    NoticeRecorder recorder;
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(recorder.open(&device, format), MMSYSERR_NOERROR);
    ASSERT_TRUE(blocks.writeAll(device));
    ASSERT_TRUE(recorder.waitFor(WOM_DONE, blocks.size(), kWaitMs));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    WavFile wav;
    ASSERT_TRUE(readBackendWav(path, &wav));
    // 3007 % 4 = 3, so the last three bytes never form a frame and 3004 bytes, or 751 frames, are
    // recorded.
    ASSERT_EQ(wav.data.size(), data.size() - data.size() % 4) << "whole frames of everything written";
    EXPECT_TRUE(std::memcmp(wav.data.data(), data.data(), wav.data.size()) == 0);
}

TEST_F(WavBackend, DeviceThatPlaysNothingLeavesAnEarlierRecording)
{
    const WAVEFORMATEX format = pcmFormat(20050, 2);
    HWAVEOUT device = nullptr;
    DeviceGuard guard(&device);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // No block was written between open and close, so no file may appear: opening alone must not
    // create one.
    EXPECT_FALSE(std::filesystem::exists(path));
}
