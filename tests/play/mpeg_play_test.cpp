// The play pipeline: decoded PCM gathered into wave blocks, a wave-out
// thread per format, the restart at a format change inside a chunk, and the
// volume on one scale.
#include "play/mpeg_play.h"
#include "tests/play/decoder_probes.h"
#include "tests/play/play_fixtures.h"
#include "tests/play/play_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace orvane::test;

namespace {

constexpr size_t kChunk = 8192;

// Counts what the pipeline takes in and what its wave-out thread reports heard.
class CountingPlay : public CMpegPlay {
public:
    ~CountingPlay() override { ShutDownSound(); }

    std::atomic<int64_t> heardBytes{0};
    std::atomic<int> heardBlocks{0};
    int64_t pcmBytes = 0;
    std::vector<int> pieceRates;  // the rate of every piece, in order
    std::vector<int16_t> pcm;
    std::mutex mutex;
    std::vector<int> blockLengths;
    std::vector<int16_t> heardPcm;
    std::vector<ChunkInfo> finished;

protected:
    bool OnPcmData(const unsigned char* data, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        const bool taken = CMpegPlay::OnPcmData(data, length, format, info);
        if (taken) {
            pcmBytes += length;
            pieceRates.push_back(format.sampleRate);
            const size_t at = pcm.size();
            pcm.resize(at + static_cast<size_t>(length) / 2);
            std::memcpy(pcm.data() + at, data, static_cast<size_t>(length));
        }
        return taken;
    }
    void OnPCMFinishDataChunk(const ChunkInfo* info) override
    {
        std::lock_guard lock(mutex);
        finished.push_back(*info);
    }
    void OnPCMData(const WAVEHDR* header, int, int, int) override
    {
        std::lock_guard lock(mutex);
        blockLengths.push_back(static_cast<int>(header->dwBufferLength));
        const auto* samples = reinterpret_cast<const int16_t*>(header->lpData);
        heardPcm.insert(heardPcm.end(), samples, samples + header->dwBufferLength / 2);
        heardBytes += header->dwBufferLength;
        ++heardBlocks;
    }
};

DecoderResult playChunks(CMpegPlay& play, const Bytes& stream, size_t chunk, int songId = 1)
{
    DecoderResult last = derr_NoError;
    for (size_t at = 0, index = 0; at < stream.size(); at += chunk, ++index) {
        const size_t length = std::min(chunk, stream.size() - at);
        ByteBuffer data = std::make_unique<unsigned char[]>(length);
        std::memcpy(data.get(), stream.data() + at, length);
        const ChunkInfo info{songId, static_cast<int>(index)};
        last = play.DecodeChunk(std::move(data), static_cast<int>(length), index == 0, true, &info, nullptr);
    }
    return last;
}

class MpegPlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        stereo_ = new Bytes(makeToneMp3(*dir_, "stereo.mp3", 1.0, 44100, 2));
        mono_ = new Bytes(makeToneMp3(*dir_, "mono.mp3", 1.0, 22050, 1, 1000, 64));
        longMono_ = new Bytes(makeToneMp3(*dir_, "long-mono.mp3", 3.0, 22050, 1, 1000, 64));
    }
    static void TearDownTestSuite()
    {
        delete stereo_;
        delete mono_;
        delete longMono_;
        delete dir_;
    }
    void SetUp() override
    {
        ASSERT_FALSE(stereo_->empty() || mono_->empty() || longMono_->empty()) << "ffmpeg could not make the tones";
    }

    static TempDir* dir_;
    static Bytes* stereo_;
    static Bytes* mono_;
    static Bytes* longMono_;
    FullVolumeAfterwards volume_;
};

TempDir* MpegPlayTest::dir_ = nullptr;
Bytes* MpegPlayTest::stereo_ = nullptr;
Bytes* MpegPlayTest::mono_ = nullptr;
Bytes* MpegPlayTest::longMono_ = nullptr;

}  // namespace

TEST_F(MpegPlayTest, WaveBlocksGatherWholeFramesOfATenthOfASecondAndLoseNothing)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null:fast");
    struct Case {
        const Bytes* stream;
        int blockBase;  // a tenth of a second of PCM
        int frameBytes;  // PCM of one frame
    };
    for (const Case& c : {Case{stereo_, 17640, 4608}, Case{mono_, 4410, 1152}}) {
        SCOPED_TRACE(c.blockBase);
        CountingPlay play;
        EXPECT_EQ(playChunks(play, *c.stream, kChunk), derr_NoError);
        EXPECT_EQ(play.GetBlockBase(), c.blockBase);
        ASSERT_TRUE(waitUntil([&] { return play.heardBytes == play.pcmBytes; }));
        std::lock_guard lock(play.mutex);
        // The fewest whole frames past the base; a chunk's end hands over
        // what it holds, so a block never waits for the next chunk.
        const int fullBlock = (c.blockBase / c.frameBytes + 1) * c.frameBytes;
        ASSERT_FALSE(play.blockLengths.empty());
        for (int length : play.blockLengths) {
            EXPECT_EQ(length % c.frameBytes, 0) << length;
            EXPECT_LE(length, fullBlock);
        }
        const auto full = std::count(play.blockLengths.begin(), play.blockLengths.end(), fullBlock);
        const auto chunks = static_cast<long>((c.stream->size() + kChunk - 1) / kChunk);
        EXPECT_GE(full, static_cast<long>(play.blockLengths.size()) - chunks);
        // Heard as decoded, sample for sample and in order.
        EXPECT_TRUE(play.heardPcm == play.pcm);
    }
}

TEST_F(MpegPlayTest, FormatChangeMakesANewPlayerAndTheSameFormatKeepsIt)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null:fast");
    CountingPlay play;
    ASSERT_EQ(playChunks(play, Bytes(stereo_->begin(), stereo_->begin() + 2 * kChunk), kChunk), derr_NoError);
    const CPlaySound* first = play.GetSoundPlayer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetFormat().nSamplesPerSec, 44100u);

    // The same format again, as a new stream: the player stays.
    ASSERT_EQ(playChunks(play, Bytes(stereo_->begin(), stereo_->begin() + kChunk), kChunk), derr_NoError);
    EXPECT_EQ(play.GetSoundPlayer(), first);

    // 44.1 kHz stereo to 22.05 kHz mono: a new player of the new format.
    ASSERT_EQ(playChunks(play, *mono_, kChunk), derr_NoError);
    ASSERT_NE(play.GetSoundPlayer(), nullptr);
    EXPECT_EQ(play.GetSoundPlayer()->GetFormat().nSamplesPerSec, 22050u);
    EXPECT_EQ(play.GetSoundPlayer()->GetFormat().nChannels, 1);
    EXPECT_EQ(play.GetBlockBase(), 4410);
    EXPECT_TRUE(play.IsDeviceOpen());
}

TEST_F(MpegPlayTest, FormatChangeInsideAChunkRestartsWhereTheNewFormatBegins)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null:fast");
    // Each restart begins at the input module's read point, past the new
    // format's first frame, and may meet a false sync: a longer mono part
    // leaves room for that.
    Bytes both = *stereo_;
    both.insert(both.end(), longMono_->begin(), longMono_->end());
    CountingPlay play;
    RecordingSinks sinks;
    sinks.attach(play);
    ByteBuffer data = std::make_unique<unsigned char[]>(both.size());
    std::memcpy(data.get(), both.data(), both.size());
    const ChunkInfo info{1, 0};
    EXPECT_EQ(play.DecodeChunk(std::move(data), static_cast<int>(both.size()), true, true, &info, nullptr),
              derr_NoError);

    ASSERT_NE(play.GetSoundPlayer(), nullptr);
    EXPECT_EQ(play.GetSoundPlayer()->GetFormat().nSamplesPerSec, 22050u);
    const auto settings = sinks.settings();
    ASSERT_GE(settings.size(), 3u);
    EXPECT_EQ(settings.back().sampleRate, 22050);
    EXPECT_EQ(settings.back().channels, 1);
    // Much of the mono part is played after the restart, as a 1 kHz tone.
    const auto firstMono = std::find(play.pieceRates.begin(), play.pieceRates.end(), 22050);
    ASSERT_NE(firstMono, play.pieceRates.end());
    const size_t stereoSamples = static_cast<size_t>(firstMono - play.pieceRates.begin()) * 1152 * 2;
    EXPECT_TRUE(std::all_of(firstMono, play.pieceRates.end(), [](int rate) { return rate == 22050; }));
    const std::vector<int16_t> mono(play.pcm.begin() + static_cast<long>(stereoSamples), play.pcm.end());
    EXPECT_GT(mono.size(), 22050u);
    EXPECT_NEAR(zeroCrossingHz(mono, 1, 22050), 1000, 10);
}

// No sound output: that is told once, with what failed and why, and not
// as a stream of skipped chunks; every chunk counts as played, so the
// listener's place moves on. A new play tries the output again.
TEST_F(MpegPlayTest, WithoutASoundDeviceItIsToldOnceAndTheChunksGoOn)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "fail");
    CountingPlay play;
    RecordingSinks sinks;
    sinks.attach(play);
    const Bytes stream(stereo_->begin(), stereo_->begin() + 4 * kChunk);
    EXPECT_EQ(playChunks(play, stream, kChunk), derr_NoError);
    const std::string failure = "the sound output (ORVANE_AUDIO=fail: there is no sound device)";
    EXPECT_EQ(sinks.soundOutputErrors(), std::vector<std::string>{failure});
    EXPECT_TRUE(sinks.errors().empty());
    EXPECT_TRUE(play.SoundOutputFailed());
    EXPECT_EQ(play.finished, (std::vector<ChunkInfo>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(play.GetSoundPlayer(), nullptr);
    EXPECT_FALSE(play.IsDeviceOpen());
    EXPECT_EQ(play.pcmBytes, 0);
    EXPECT_EQ(play.SetVolume(500), -1);
    EXPECT_EQ(play.GetVolume(), 0);

    // Played again, still without an output: told again, once.
    play.RetrySoundOutput();
    EXPECT_EQ(playChunks(play, stream, kChunk, 2), derr_NoError);
    EXPECT_EQ(sinks.soundOutputErrors(), (std::vector<std::string>{failure, failure}));

    // Played again with an output: it sounds, and nothing is told.
    ScopedEnvironment device("ORVANE_AUDIO", "null:fast");
    play.RetrySoundOutput();
    EXPECT_EQ(playChunks(play, stream, kChunk, 3), derr_NoError);
    EXPECT_TRUE(play.IsDeviceOpen());
    EXPECT_GT(play.pcmBytes, 0);
    EXPECT_FALSE(play.SoundOutputFailed());
    EXPECT_EQ(sinks.soundOutputErrors().size(), 2u);
    EXPECT_TRUE(sinks.errors().empty());
}

TEST_F(MpegPlayTest, VolumeReadsBackOnTheScaleItWasSet)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null");
    CMpegPlay play;
    // Nothing plays: a temporary device takes the volume.
    for (int volume : {0, 1, 250, 500, 999, 1000}) {
        SCOPED_TRACE(volume);
        EXPECT_EQ(play.SetVolume(volume), 0);
        EXPECT_EQ(play.GetVolume(), volume);
        const DWORD channel = static_cast<DWORD>(volume) * 65535 / 1000;
        DWORD device = 0;
        ASSERT_EQ(waveOutGetVolume(nullptr, &device), MMSYSERR_NOERROR);
        EXPECT_EQ(device, channel | (channel << 16));
    }
    EXPECT_EQ(play.GetSoundPlayer(), nullptr) << "the temporary device is gone again";

    // While a stream plays, its own device takes it.
    CountingPlay playing;
    playChunks(playing, Bytes(stereo_->begin(), stereo_->begin() + kChunk), kChunk);
    ASSERT_TRUE(playing.IsDeviceOpen());
    EXPECT_EQ(playing.SetVolume(730), 0);
    EXPECT_EQ(playing.GetVolume(), 730);
}
