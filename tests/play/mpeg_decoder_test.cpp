// The MP3 side of the decoder: chunks in, PCM pieces out, with the
// stream's format and every failure reported to the sinks.
#include "tests/decode/decode_fixtures.h"
#include "tests/play/decoder_probes.h"
#include "tests/play/play_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace orvane::test;

namespace {

// Holds between nine and ten frames of the stereo tone, so chunk borders fall inside frames and
// the decoder has to carry the rest over.
constexpr size_t kChunk = 4096;
// PCM of one frame: 1152 samples for each of 2 channels at 2 bytes, 4608 bytes.
constexpr int kStereoFrameBytes = 1152 * 2 * 2;

// The tones are made once for the suite and only read by the tests; the decoder and its sinks are
// new for each test, so no stream state carries over.
class MpegDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        stereo_ = new Bytes(makeToneMp3(*dir_, "stereo.mp3", 1.0, 44100, 2));
        // Differs from the stereo tone in both rate and channel count, so joining the two makes a
        // real format change.
        mono_ = new Bytes(makeToneMp3(*dir_, "mono.mp3", 1.0, 22050, 1, 1000, 64));
    }
    static void TearDownTestSuite()
    {
        delete stereo_;
        delete mono_;
        delete dir_;
    }
    void SetUp() override
    {
        // makeToneMp3 returns empty bytes on failure. A fatal failure in SetUp keeps the test body
        // from running, so no test reads from an empty stream.
        ASSERT_FALSE(stereo_->empty()) << "ffmpeg could not make the stereo tone";
        ASSERT_FALSE(mono_->empty()) << "ffmpeg could not make the mono tone";
        sinks_.attach(decoder_);
    }

    // Feeds a fresh copy, since DecodeData takes the buffer by reference and may keep it; the
    // caller's bytes stay usable for the next call.
    DecoderResult decode(const unsigned char* data, size_t length, ChunkInfo info = {})
    {
        ByteBuffer buffer = copyBuffer(data, length);
        return decoder_.DecodeData(buffer, static_cast<int>(length), &info);
    }

    static TempDir* dir_;
    static Bytes* stereo_;
    static Bytes* mono_;
    RecordingDecoder decoder_;
    RecordingSinks sinks_;
};

TempDir* MpegDecoderTest::dir_ = nullptr;
Bytes* MpegDecoderTest::stereo_ = nullptr;
Bytes* MpegDecoderTest::mono_ = nullptr;

}  // namespace

TEST_F(MpegDecoderTest, DecodesChunksAsTheInputModuleDoes)
{
    const Bytes& mp3 = *stereo_;
    // InitStream gets the first chunk only to recognise the stream: the loop starts at byte 0
    // again, and those bytes are decoded there.
    ASSERT_EQ(decoder_.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr), derr_NoError);
    size_t chunks = 0;
    for (size_t at = 0; at < mp3.size(); at += kChunk, ++chunks) {
        const size_t length = std::min(kChunk, mp3.size() - at);
        ASSERT_EQ(decode(mp3.data() + at, length, ChunkInfo{7, static_cast<int>(chunks)}), derr_NoError);
    }

    // The reference decoder reads in the same chunk size, and the result must match it sample for
    // sample.
    EXPECT_EQ(decoder_.pcm, decodeMp3Reference(mp3, kChunk));
    // One second of stereo is 88200 samples, and nine tenths of that is 79380. This catches the
    // case where both decoders stop early and still agree.
    EXPECT_GT(decoder_.pcm.size(), 44100u * 2 * 9 / 10);
    for (int length : decoder_.pieceLengths)
        ASSERT_EQ(length, kStereoFrameBytes);
    ASSERT_EQ(decoder_.flushes.size(), chunks);
    EXPECT_EQ(decoder_.flushes.back().info, (ChunkInfo{7, static_cast<int>(chunks) - 1}));
    // The decoder's own hook is called for every chunk, even when the format stays the same; the
    // sink below hears of the format once.
    EXPECT_EQ(decoder_.formatChanges.size(), chunks);

    const auto settings = sinks_.settings();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].channels, 2);
    EXPECT_EQ(settings[0].sampleRate, 44100);
    EXPECT_EQ(settings[0].bitrate, 128000);
    // Bytes for one sample of all channels: 2 channels at 2 bytes.
    EXPECT_EQ(settings[0].sampleWidth, 4);
    EXPECT_EQ(settings[0].bitsPerSample, 16);
    // 4096 bytes at 128000 bit/s last 4096 / 16000 = 0.256 s, which is 0 in whole seconds.
    EXPECT_EQ(settings[0].lengthSeconds, 0) << "estimated from the first chunk alone";
    EXPECT_TRUE(sinks_.errors().empty());
}

TEST_F(MpegDecoderTest, ChunkWithPartOfAFrameWaitsForTheNextChunk)
{
    const Bytes& mp3 = *stereo_;
    constexpr size_t kPart = 200;  // a 128 kbit/s frame is 417 or 418 bytes
    ASSERT_EQ(decoder_.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr), derr_NoError);
    EXPECT_EQ(decode(mp3.data(), kPart), derr_NoError);
    EXPECT_TRUE(decoder_.pcm.empty());
    // The rest of the same 4096 bytes. The first frame can only come out if the 200 bytes of the
    // call before were kept.
    EXPECT_EQ(decode(mp3.data() + kPart, kChunk - kPart), derr_NoError);
    // Decoded from the same bytes in one piece, so equality shows that the split left no trace in
    // the samples.
    const std::vector<int16_t> reference = decodeMp3Reference(Bytes(mp3.begin(), mp3.begin() + kChunk), kChunk);
    ASSERT_FALSE(decoder_.pcm.empty());
    EXPECT_EQ(decoder_.pcm, reference);
}

TEST_F(MpegDecoderTest, RateChangeMidChunkAsksForAFreshStart)
{
    Bytes chunk = *stereo_;
    // Offset of the first mono byte in the joined chunk.
    const size_t firstPart = chunk.size();
    chunk.insert(chunk.end(), mono_->begin(), mono_->end());
    ASSERT_EQ(decoder_.InitStream(chunk.data(), static_cast<int>(chunk.size()), nullptr), derr_NoError);
    ByteBuffer buffer = copyBuffer(chunk.data(), chunk.size());
    EXPECT_EQ(decoder_.DecodeData(buffer, static_cast<int>(chunk.size()), nullptr), derr_StreamNeedToReinit);
    // A decoder that took the buffer would leave null here, and nothing would remain to decode
    // again in the new format.
    EXPECT_NE(buffer, nullptr) << "the caller keeps the chunk to restart from";
    EXPECT_TRUE(decoder_.flushes.empty());
    for (int length : decoder_.pieceLengths)
        ASSERT_EQ(length, kStereoFrameBytes) << "PCM of the new format came through";
    const int position = decoder_.GetStreamPosition();
    // The position is a read point and need not fall on the join, so it is only bounded: less than
    // 8192 bytes before the first mono byte, and not past the end of the chunk.
    EXPECT_GT(position, static_cast<int>(firstPart) - 2 * static_cast<int>(kChunk));
    EXPECT_LE(position, static_cast<int>(chunk.size()));
    EXPECT_EQ(sinks_.errors(), std::vector<DecoderResult>{derr_StreamNeedToReinit});
    const auto settings = sinks_.settings();
    // One report comes from the start of the stream and one from the change.
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[1].sampleRate, 44100) << "the format still in force is reported";
}

TEST_F(MpegDecoderTest, InterruptStopsTheChunkButNotTheNextOne)
{
    const Bytes& mp3 = *stereo_;
    ASSERT_EQ(decoder_.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr), derr_NoError);
    decoder_.Interrupt();
    EXPECT_EQ(decode(mp3.data(), kChunk), derr_NoError) << "an interruption before a chunk does not carry over";
    const size_t before = decoder_.pieceLengths.size();
    ASSERT_GT(before, 0u);

    // Raised from within the first piece of the next chunk, so the interruption lands in the
    // middle of DecodeData with no timing involved.
    decoder_.afterPiece = [](CMpegDecoder& decoder) { decoder.Interrupt(); };
    EXPECT_EQ(decode(mp3.data() + kChunk, kChunk), derr_Interrupted);
    EXPECT_EQ(decoder_.pieceLengths.size(), before + 1) << "stops after the frame under way";
    // One flush for the first chunk and one for the interrupted one.
    EXPECT_EQ(decoder_.flushes.size(), 2u) << "an interrupted chunk is still flushed";
    EXPECT_TRUE(sinks_.errors().empty()) << "an interruption is not an error";
}

TEST_F(MpegDecoderTest, FailuresAreReturnedAndReportedOnce)
{
    const Bytes& mp3 = *stereo_;
    const Bytes silence(1000, 0);
    // run is called twice, with a new decoder each time, so it must set up all it needs on the
    // decoder it is given.
    struct Case {
        const char* what;
        std::function<DecoderResult(RecordingDecoder&)> run;
        DecoderResult expected;
    };
    auto decodeWith = [&](RecordingDecoder& decoder, const unsigned char* data, size_t length) {
        ByteBuffer buffer = copyBuffer(data, length);
        return decoder.DecodeData(buffer, static_cast<int>(length), nullptr);
    };
    const Case cases[] = {
        {"no data",
         [&](RecordingDecoder& d) {
             d.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr);
             // The length is valid, so the missing buffer alone has to cause the failure.
             ByteBuffer none;
             return d.DecodeData(none, 100, nullptr);
         },
         derr_WrongParams},
        {"length 0",
         [&](RecordingDecoder& d) {
             d.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr);
             return decodeWith(d, mp3.data(), 0);
         },
         derr_WrongParams},
        {"no stream", [&](RecordingDecoder& d) { return decodeWith(d, mp3.data(), kChunk); },
         derr_Mp3StreamUnInitialized},
        {"not MPEG", [&](RecordingDecoder& d) { return d.InitStream(silence.data(), 1000, nullptr); },
         derr_WrongMp3Stream},
        {"a start whose first frame never comes whole",
         [&](RecordingDecoder& d) {
             // A header at the end of the first chunk, nothing but zeros after it.
             Bytes start(silence);
             // 1000 zeros and then the 4 bytes of a real frame header: enough for InitStream to
             // accept the stream, but no frame to decode.
             start.insert(start.end(), mp3.begin(), mp3.begin() + 4);
             EXPECT_EQ(d.InitStream(start.data(), static_cast<int>(start.size()), nullptr), derr_NoError);
             DecoderResult result = decodeWith(d, start.data(), start.size());
             // The decoder must give up by itself after some amount of zeros; the limit of 100
             // chunks, 100000 bytes, ends the loop if it does not.
             for (int chunk = 0; chunk < 100 && result == derr_NoError; ++chunk)
                 result = decodeWith(d, silence.data(), silence.size());
             // A header that no whole frame follows must not lead to a format or to sound.
             EXPECT_TRUE(d.pcm.empty());
             EXPECT_TRUE(d.formatChanges.empty());
             return result;
         },
         derr_WrongMp3Stream},
        {"after a stream that failed",
         [&](RecordingDecoder& d) {
             // The failed start leaves no stream behind, so even good MP3 data is refused
             // afterwards.
             d.InitStream(silence.data(), 1000, nullptr);
             return decodeWith(d, mp3.data(), kChunk);
         },
         derr_Mp3StreamUnInitialized},
        {"unknown media type at the start",
         [&](RecordingDecoder& d) {
             StreamMediaInfo media;
             media.mediaType = 7;
             return d.InitStream(mp3.data(), static_cast<int>(kChunk), &media);
         },
         derr_WrongMp3Stream},
        {"unknown media type when decoding",
         [&](RecordingDecoder& d) {
             StreamMediaInfo media;
             media.mediaType = 7;
             // This start fails too, but unlike the one with silence it makes the next decode ask
             // for a new start instead of reporting that there is no stream.
             d.InitStream(mp3.data(), static_cast<int>(kChunk), &media);
             return decodeWith(d, mp3.data(), kChunk);
         },
         derr_StreamNeedToReinit},
        {"PCM refused",
         [&](RecordingDecoder& d) {
             // Refuses the very first piece; the false from OnPcmData comes back from DecodeData
             // as derr_SkipChunk.
             d.refuseAfter = 0;
             d.InitStream(mp3.data(), static_cast<int>(kChunk), nullptr);
             return decodeWith(d, mp3.data(), kChunk);
         },
         derr_SkipChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RecordingDecoder decoder;
            RecordingSinks sinks;
            sinks.attach(decoder);
            EXPECT_EQ(c.run(decoder), c.expected);
            const auto errors = sinks.errors();
            ASSERT_FALSE(errors.empty());
            // Some cases fail twice, as when a refused start reports derr_WrongMp3Stream before
            // the decode reports its own code. So the last code is compared, and the expected one
            // may occur once.
            EXPECT_EQ(errors.back(), c.expected);
            EXPECT_EQ(std::count(errors.begin(), errors.end(), c.expected), 1);
        }
        {
            RecordingDecoder decoder;  // no sinks: only returned
            EXPECT_EQ(c.run(decoder), c.expected);
        }
    }
}

// The owner of a sink detaches it and then drops what the sink posted so
// far: a call that was under way must have ended by then, and no later
// call may come.
TEST_F(MpegDecoderTest, ADetachedSinkHasNoCallUnderWayAndGetsNoMore)
{
    const Bytes& mp3 = *stereo_;
    // Not MPEG, so InitStream reports a decode error for it, where the tone makes it report audio
    // settings.
    const Bytes silence(1000, 0);
    struct Case {
        const char* sink;
        const Bytes* stream;  // what InitStream reports to that sink
        void (*detach)(CMpegDecoder&);
    };
    const Case cases[] = {
        {"audio settings", &mp3, [](CMpegDecoder& d) { d.DetachMp3PlaySink(); }},
        {"decode errors", &silence, [](CMpegDecoder& d) { d.DetachDecodeErrorSink(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink);
        RecordingDecoder decoder;
        HeldSinks sinks;
        decoder.SetMp3PlaySink(&sinks);
        decoder.SetDecodeErrorSink(&sinks);
        // The silence is shorter than kChunk, so its length is 1000 and not 4096.
        const int length = static_cast<int>(std::min(kChunk, c.stream->size()));
        std::thread decodeThread([&] { decoder.InitStream(c.stream->data(), length, nullptr); });
        // Goes on only once the call is inside the sink; a detach before that would have nothing
        // to wait for.
        ASSERT_TRUE(waitUntil([&] { return sinks.calls.load() == 1; }));

        std::atomic<bool> detached{false};
        // Starts at a value that ended can't have. After the detach it holds 1 if the detach
        // waited for the call, and 0 if it returned while the call was still held.
        std::atomic<int> endedAtDetach{-1};
        std::thread owner([&] {
            c.detach(decoder);
            endedAtDetach = sinks.ended.load();
            detached = true;
        });
        // A detach that does not wait returns at once, with the call still held.
        waitUntil([&] { return detached.load(); }, 300);
        // Comes after the wait above, whose result is not checked: a detach that does its job
        // can't finish until the call is let go.
        sinks.letGo();
        owner.join();
        decodeThread.join();
        EXPECT_EQ(endedAtDetach.load(), 1);

        // The same stream would cause the same report again. The other sink is still attached, but
        // this stream gives it nothing to report, so the count stays at 1.
        decoder.InitStream(c.stream->data(), length, nullptr);
        EXPECT_EQ(sinks.calls.load(), 1) << "called after the detach";
    }
}

// A listener joining a station gets its stream from an arbitrary byte (a
// server's burst starts inside a frame), in blocks of the station's size.
// Cut anywhere, above all where frame data reads as a header, the stream
// is announced in its own format before anything else, and decodes as if
// it had begun at its first real frame.
TEST_F(MpegDecoderTest, StreamJoinedAtAnyByteAnnouncesItsOwnFormatFirst)
{
    struct Station {
        const char* name;
        int sampleRate;
        int channels;
        int kbps;
        size_t block;  // 1024: a station without metadata
    };
    const Station stations[] = {
        {"44.1 kHz stereo 128 kbit/s", 44100, 2, 128, 1024},
        {"22.05 kHz mono 32 kbit/s", 22050, 1, 32, 417},
        // A frame and the next header need more than one block.
        {"48 kHz stereo 192 kbit/s", 48000, 2, 192, 1024},
    };
    constexpr size_t kHeard = 5000;  // bytes fed from each cut on
    for (const Station& station : stations) {
        SCOPED_TRACE(station.name);
        const std::string bitrate = std::to_string(station.kbps) + "k";
        // Without an ID3v2 tag the file begins with a frame, which the check of starts[0] below
        // relies on.
        const Bytes mp3 = readBytes(makeFixture(*dir_, bitrate + ".mp3", station.sampleRate, station.channels,
                                                "libmp3lame", bitrate, 6.0, {"-id3v2_version", "0"}));
        ASSERT_FALSE(mp3.empty());
        const std::vector<size_t> starts = frameStarts(mp3.data(), mp3.size());
        ASSERT_GT(starts.size(), 100u);
        ASSERT_EQ(starts[0], 0u);
        const std::vector<size_t> traps = falseHeaders(mp3.data(), mp3.size(), starts);
        ASSERT_GT(traps.size(), 20u) << "the fixture no longer shows the fault";

        // Every byte of the first two frames, and every false header.
        std::vector<size_t> cuts;
        // starts[2] is the first byte of the third frame, so these cuts include both frame starts
        // and every offset inside the two frames.
        for (size_t at = 0; at < starts[2]; ++at)
            cuts.push_back(at);
        for (size_t trap : traps) {
            // Keeps only cuts with kHeard bytes after them, so the blocks below never read past
            // the end of the file.
            if (trap + kHeard < mp3.size())
                cuts.push_back(trap);
        }
        std::map<size_t, std::vector<int16_t>> fromFrame;  // PCM decoded from a real frame on
        for (size_t cut : cuts) {
            const size_t end = cut + kHeard;
            RecordingDecoder decoder;
            RecordingSinks sinks;
            sinks.attach(decoder);
            ASSERT_EQ(decoder.InitStream(mp3.data() + cut, static_cast<int>(station.block), nullptr), derr_NoError)
                << cut;
            // Blocks are counted from the cut, not from the file's start. With 1024-byte blocks
            // the 5000 bytes go in as four full ones and one of 904.
            for (size_t at = cut; at < end; at += station.block) {
                const size_t length = std::min(station.block, end - at);
                ByteBuffer buffer = copyBuffer(mp3.data() + at, length);
                ASSERT_EQ(decoder.DecodeData(buffer, static_cast<int>(length), nullptr), derr_NoError) << cut;
            }
            const auto settings = sinks.settings();
            ASSERT_EQ(settings.size(), 1u) << cut;
            ASSERT_EQ(settings[0].sampleRate, station.sampleRate) << cut;
            ASSERT_EQ(settings[0].channels, station.channels) << cut;
            ASSERT_EQ(settings[0].bitrate, station.kbps * 1000) << cut;
            ASSERT_TRUE(sinks.errors().empty()) << cut;

            // The first real frame at or after the cut; a cut on a frame start gives that frame
            // itself.
            const size_t first = *std::lower_bound(starts.begin(), starts.end(), cut);
            // Many cuts share the same next frame, so its reference is decoded only when the entry
            // is new.
            auto [reference, fresh] = fromFrame.try_emplace(first);
            if (fresh)
                reference->second = decodeMp3Reference(Bytes(mp3.begin() + first, mp3.begin() + end), station.block);
            const std::vector<int16_t>& expected = reference->second;
            // The reference ends where the cut that first filled the entry ended, and other cuts
            // with the same first frame end elsewhere, so only the common beginning can be
            // compared.
            const size_t common = std::min(expected.size(), decoder.pcm.size());
            // Without this, a decoder that gave no sound would pass the comparison of an empty
            // range.
            ASSERT_GT(common, 0u) << cut;
            ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + common, decoder.pcm.begin())) << cut;
        }
    }
}
