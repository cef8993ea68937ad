// The stream player: chunks queued and buffered up to the threshold, played
// on the decode thread, the song being heard tracked, and a shutdown that
// never hangs, whatever the threads are doing.
#include "play/stream_player.h"
#include "tests/play/decoder_probes.h"
#include "tests/play/play_fixtures.h"
#include "tests/play/play_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

using namespace orvane::test;

namespace {

// What the buffering notifications said, in order: -1 start, -2 full, else the size.
constexpr int kStartBuffering = -1;
// Both marks are negative, so they cannot be confused with a buffer size, which starts at 0.
constexpr int kBufferFull = -2;

// Listens in two ways: as the player's own sink for tracks and sound, and by overriding its
// protected hooks for buffering and decoded data. The calls arrive on several threads, so the
// lists are guarded by the mutex and the counters are atomic.
class RecordingStreamPlayer : public CStreamPlayer, public IStreamPlay {
public:
    RecordingStreamPlayer() { SetStreamPlaySink(this); }
    // Playback has to end here, while the overrides and members of this class still exist. Left to
    // the base destructor, a running thread could call into an object already half destroyed. Some
    // tests call shutDown() first, so a second shutdown has to be harmless.
    ~RecordingStreamPlayer() override { ShutDownPlayback(); }

    std::vector<int> buffering()
    {
        std::lock_guard lock(mutex_);
        return buffering_;
    }
    std::vector<std::pair<int, int>> newTracks()
    {
        std::lock_guard lock(mutex_);
        return newTracks_;
    }
    void shutDown() { ShutDownPlayback(); }
    int64_t heardBytes() { return heard_.load(); }
    int64_t takenBytes() { return taken_.load(); }
    int flushedChunks() { return flushed_.load(); }
    // Everything decoded so far has been heard, and `chunks` chunks were decoded.
    bool allHeard(int chunks) { return flushed_ >= chunks && heard_ == taken_ && GetBufferStatus() == 0; }

    void OnPlayingNewTrack(int songId, int chunkId) override
    {
        std::lock_guard lock(mutex_);
        newTracks_.emplace_back(songId, chunkId);
    }
    void OnDecodedAudio(const WAVEHDR* header, int, int, int) override
    {
        // FNV-1a over everything heard, in order (wave-out thread only),
        // before the count that tells a waiter the block was heard.
        uint64_t hash = heardHash_.load();
        for (DWORD i = 0; i < header->dwBufferLength; ++i)
            hash = (hash ^ static_cast<unsigned char>(header->lpData[i])) * 0x100000001b3ull;
        // A separate load and store is enough because a single thread writes the hash; a second
        // writer would lose updates.
        heardHash_.store(hash);
        heard_ += header->dwBufferLength;
    }
    uint64_t heardHash() { return heardHash_.load(); }

protected:
    void OnStartBuffering() override { note(kStartBuffering); }
    void OnPlayBufferSize(int buffered) override { note(buffered); }
    void OnBufferFull() override { note(kBufferFull); }
    bool OnPcmData(const unsigned char* data, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        // Only what the base class accepts is counted. Bytes it refuses, such as those decoded
        // after a stop, will never be heard, and counting them would keep heard_ from ever
        // equalling taken_.
        const bool taken = CStreamPlayer::OnPcmData(data, length, format, info);
        if (taken)
            taken_ += length;
        return taken;
    }
    void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        // The count rises after the base class has handled the flush, so a waiter that sees it
        // knows the chunk's last data has already gone through.
        CStreamPlayer::OnPcmFlush(std::move(buffer), length, format, info);
        ++flushed_;
    }

private:
    void note(int value)
    {
        std::lock_guard lock(mutex_);
        buffering_.push_back(value);
    }

    std::mutex mutex_;
    std::vector<int> buffering_;
    std::vector<std::pair<int, int>> newTracks_;
    std::atomic<int64_t> heard_{0};
    // The start value of the hash. Two runs in which nothing is heard therefore compare as equal.
    std::atomic<uint64_t> heardHash_{0xcbf29ce484222325ull};
    std::atomic<int64_t> taken_{0};
    std::atomic<int> flushed_{0};
};

ByteBuffer bufferOf(const unsigned char* data, size_t length) { return copyBuffer(data, length); }

// Queues a stream in chunks of one song; returns the number of chunks.
int feed(CStreamPlayer& player, const Bytes& stream, size_t chunk, int songId, bool newStream = true,
         const StreamMediaInfo* media = nullptr)
{
    // Chunk ids start at 0 for every call, and the last chunk may be short: 10000 bytes in chunks
    // of 4096 give 4096, 4096 and 1808, and the result is 3. An empty stream queues nothing and
    // returns 0. The chunk size must not be 0, or the loop would not advance.
    int index = 0;
    for (size_t at = 0; at < stream.size(); at += chunk, ++index) {
        const size_t length = std::min(chunk, stream.size() - at);
        player.AddMp3Chunk(bufferOf(stream.data() + at, length), static_cast<int>(length), newStream && index == 0,
                           true, songId, index, index == 0 ? media : nullptr);
    }
    return index;
}

// The tones are made once per suite and shared by its tests, which must not change them. The
// parameterised suite derived from this class runs the suite setup again and so gets a directory
// and tones of its own.
class StreamPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory comes first because the tones are written into it, and it is deleted last.
        dir_ = new TempDir;
        stereo_ = new Bytes(makeToneMp3(*dir_, "stereo.mp3", 1.0, 44100, 2));
        mono_ = new Bytes(makeToneMp3(*dir_, "mono.mp3", 1.0, 22050, 1, 1000, 64));
    }
    static void TearDownTestSuite()
    {
        delete stereo_;
        delete mono_;
        delete dir_;
    }
    // A failure in SetUp keeps the test body from running, so the tests may index into the tones
    // without checking their size.
    void SetUp() override { ASSERT_FALSE(stereo_->empty() || mono_->empty()) << "ffmpeg could not make the tones"; }

    static TempDir* dir_;
    static Bytes* stereo_;
    static Bytes* mono_;
    FullVolumeAfterwards volume_;
    // The default device for every test here. A test that needs another one declares its own
    // ScopedEnvironment, which puts this value back at the end of its scope.
    ScopedEnvironment audio_{"ORVANE_AUDIO", "null:fast"};
};

TempDir* StreamPlayerTest::dir_ = nullptr;
Bytes* StreamPlayerTest::stereo_ = nullptr;
Bytes* StreamPlayerTest::mono_ = nullptr;

}  // namespace

TEST_F(StreamPlayerTest, BuffersUntilMoreThanTheThresholdIsQueued)
{
    RecordingStreamPlayer player;
    for (int i = 0; i < 4; ++i)
        player.AddMp3Chunk(bufferOf(stereo_->data() + 1000 * i, 1000), 1000, i == 0, true, 1, i, nullptr);
    // Buffering is announced before the first size, and each chunk then reports the new total.
    // 4000 bytes are still within the threshold of 4096.
    EXPECT_EQ(player.buffering(), (std::vector<int>{kStartBuffering, 1000, 2000, 3000, 4000}));
    // That nothing happens cannot be waited for, so the decode thread is given 100 ms in which it
    // could wrongly begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(player.GetBufferStatus(), 4000) << "decoding began below the threshold";

    player.AddMp3Chunk(bufferOf(stereo_->data() + 4000, 1000), 1000, false, true, 1, 4, nullptr);
    ASSERT_TRUE(waitUntil([&] { return player.GetBufferStatus() == 0; }));
    const std::vector<int> events = player.buffering();
    // The seven are the start mark, the four sizes up to 4000, the full mark and 5000. The sizes
    // reported while the queue drains come after them, and their number is not fixed.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events[5], kBufferFull) << "the fifth chunk crosses 4096 bytes";
    EXPECT_EQ(events[6], 5000);
    EXPECT_EQ(std::count(events.begin(), events.end(), kBufferFull), 1);
    EXPECT_EQ(events.back(), 0) << "the decode thread drains the queue";
    EXPECT_EQ(player.GetLastBufferStatus(), 0);
}

// This is at file scope because the causes below are plain function pointers, made from lambdas
// that cannot capture a local.
static std::atomic<bool> giveUp{false};

TEST_F(StreamPlayerTest, AWaitForTheBufferEndsAsTheDecoderTakesAtAStopAtShutdownOrForItsOwnReason)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null:fast");
    struct Case {
        const char* event;
        void (*cause)(RecordingStreamPlayer&);
        int drained;  // 1 the queue was emptied, 0 it still holds, -1 either
    };
    const Case cases[] = {
        {"the decoder takes the chunks",
         [](RecordingStreamPlayer& p) {
             // The threshold is lowered first, so that the arrival of the empty chunk finds the
             // queue already above it and decoding can begin.
             p.SetBufferSize(0);
             p.AddMp3Chunk(nullptr, 0, false, false, 2, 0, nullptr);
         },
         1},
        {"a stop", [](RecordingStreamPlayer& p) { p.Stop(false); }, 1},
        {"the waiter's own reason",
         [](RecordingStreamPlayer& p) {
             giveUp = true;
             p.WakeBufferWaiters();
         },
         0},
        {"the shutdown", [](RecordingStreamPlayer& p) { p.shutDown(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        RecordingStreamPlayer player;
        // A megabyte is far more than the tone, which is about 16000 bytes for one second at 128
        // kbit/s.
        player.SetBufferSize(1 << 20);  // nothing is decoded until the case's event
        feed(player, *stereo_, 4096, 1);
        // With no time to wait and no reason of its own, the call has to report at once that the
        // queue is not empty. This shows that the waiter below really has something to wait for.
        EXPECT_FALSE(player.WaitForBufferAtMost(0, {}, 0));
        // -2 means the wait has not returned yet; afterwards it is 1 for an emptied queue and 0
        // for a wait given up.
        std::atomic<int> result{-2};
        // Cleared before the thread starts, since the case before may have set it and the new wait
        // would then end at once for the wrong reason.
        giveUp = false;
        std::thread waiter([&] { result = player.WaitForBufferAtMost(0, [] { return giveUp.load(); }) ? 1 : 0; });
        EXPECT_EQ(result.load(), -2);
        c.cause(player);
        // If the wait does not end, the shutdown is used to release it. Without that the join
        // would hang the whole test run instead of failing this case, and the thread cannot be
        // left behind because it refers to locals of this loop.
        const bool ended = waitUntil([&] { return result.load() != -2; });
        if (!ended)
            player.shutDown();
        waiter.join();
        EXPECT_TRUE(ended);
        if (c.drained >= 0) {
            EXPECT_EQ(result.load(), c.drained);
        }
    }
}

TEST_F(StreamPlayerTest, EmptyChunkAtAnEmptyQueueDoesNotStartBuffering)
{
    RecordingStreamPlayer player;
    player.AddMp3Chunk(nullptr, 0, false, true, 1, 0, nullptr);
    // The size is reported even though nothing was added, but the start mark is held back until
    // real bytes arrive.
    EXPECT_EQ(player.buffering(), std::vector<int>{0});
    player.AddMp3Chunk(bufferOf(stereo_->data(), 1000), 1000, true, true, 1, 1, nullptr);
    EXPECT_EQ(player.buffering(), (std::vector<int>{0, kStartBuffering, 1000}));
}

TEST_F(StreamPlayerTest, WhileStoppedChunksOnlyMoveTheIds)
{
    RecordingStreamPlayer player;
    player.Stop(false);
    EXPECT_EQ(player.GetPlayState(), CStreamPlayer::kStopped);
    player.AddMp3Chunk(bufferOf(stereo_->data(), 1000), 1000, true, true, 5, 9, nullptr);
    EXPECT_EQ(player.GetCurrentSongID(), 5);
    EXPECT_EQ(player.GetCurrentChunkID(), 9);
    EXPECT_EQ(player.GetBufferStatus(), 0);
    EXPECT_TRUE(player.buffering().empty());
}

TEST_F(StreamPlayerTest, StopWithNotifyReportsAnEmptyBuffer)
{
    RecordingStreamPlayer player;
    // 2000 bytes stay below the default threshold, so no decoding has changed the level by the
    // time of the stop.
    feed(player, Bytes(stereo_->begin(), stereo_->begin() + 2000), 1000, 1);
    player.Stop(true);
    EXPECT_EQ(player.buffering().back(), 0);
    EXPECT_EQ(player.GetBufferStatus(), 0);
    EXPECT_EQ(player.GetLastBufferStatus(), 2000) << "the last level is kept";
    EXPECT_EQ(player.GetCurrentSongID(), -1);
    EXPECT_EQ(player.GetCurrentChunkID(), -1);
}

TEST_F(StreamPlayerTest, AStopReachesTheChunkTheDecodeThreadAlreadyTook)
{
    RecordingStreamPlayer player;
    HeldSinks held;  // holds the decode thread in the stream's start, its chunk taken
    player.SetMp3PlaySink(&held);
    player.SetBufferSize(0);
    player.AddMp3Chunk(bufferOf(stereo_->data(), stereo_->size()), static_cast<int>(stereo_->size()), true, true, 1, 0,
                       nullptr);
    // Once the sink has been called, the chunk has left the queue and its stream is being started.
    // Stopping any earlier would merely clear the queue and miss the case tested here.
    ASSERT_TRUE(waitUntil([&] { return held.calls.load() == 1; }));
    player.Stop(false);
    held.letGo();
    // The chunk taken before the stop still runs through to its flush, and this is the sign that
    // the decode thread is done with it. Only then do the checks for zero bytes and no device mean
    // anything.
    ASSERT_TRUE(waitUntil([&] { return player.flushedChunks() == 1; }));
    EXPECT_EQ(player.takenBytes(), 0) << "played after the stop";
    EXPECT_FALSE(player.IsDeviceOpen()) << "a device was opened after the stop";

    // Played again, the next stream is heard whole.
    player.Play();
    const int chunks = feed(player, *stereo_, 4096, 2);
    // The flush count is never reset, so the chunk that was cut off by the stop is counted along
    // with the new ones.
    ASSERT_TRUE(waitUntil([&] { return player.allHeard(1 + chunks); }));
    // One second is 44100 * 4 = 176400 bytes. A tenth is allowed for the frames the decoder keeps
    // back while it waits for more input.
    EXPECT_GT(player.heardBytes(), 44100 * 4 * 9 / 10);
}

TEST_F(StreamPlayerTest, ChunkRejectedAtTheStartMakesTheNextOneStartTheStream)
{
    RecordingStreamPlayer player;
    RecordingSinks sinks;
    sinks.attach(player);
    player.SetBufferSize(0);
    // The byte 0x55 never has two set bits in a row, so the data cannot contain the run of set
    // bits that marks an MPEG frame.
    const Bytes noise(2000, 0x55);
    player.AddMp3Chunk(bufferOf(noise.data(), noise.size()), 2000, true, true, 1, 0, nullptr);
    // None of these chunks is marked as a new stream. The player has to start the stream with the
    // first of them itself, because the marked one was rejected.
    const int chunks = feed(player, *stereo_, 4096, 2, false);
    ASSERT_TRUE(waitUntil([&] { return player.allHeard(chunks); }));
    EXPECT_EQ(sinks.errors(), std::vector<DecoderResult>{derr_WrongMp3Stream});
    ASSERT_EQ(sinks.settings().size(), 1u);
    EXPECT_EQ(sinks.settings()[0].sampleRate, 44100);
    EXPECT_GT(player.heardBytes(), 44100 * 4 * 9 / 10);
    EXPECT_EQ(player.GetCurrentSongID(), 2);
    // The input module fills its 4096-byte window before it decodes, so the
    // last chunk's bytes may only be heard with a following one.
    EXPECT_GE(player.GetCurrentChunkID(), chunks - 2);
}

// Each sequence of blocks is run twice, through AddMp3Chunk with all bytes copied and through
// AddStreamBlock, which may leave them out. The copied run is the reference: formats, errors,
// songs, sound and final ids must come out the same.
TEST_F(StreamPlayerTest, BlocksOnlyRecordedLeaveTheirBytesOutAndChangeNothingThePlayerReports)
{
    // Each block as the capture hands it over: its bytes, whether it starts a
    // stream, whether it is played, its song.
    struct Block {
        Bytes bytes;
        bool newStream;
        bool play;
        int songId;
    };
    const Bytes noise(1500, 0x55);
    // Cuts the tone from `from` up to but not including `to` into blocks of 2048 bytes, the last
    // one possibly shorter: a range of 5000 bytes gives 2048, 2048 and 904. Only the first block
    // can carry the new-stream mark.
    const auto stream = [&](size_t from, size_t to, bool startsStream, bool play, int songId) {
        std::vector<Block> blocks;
        for (size_t at = from; at < to; at += 2048) {
            const auto end = stereo_->begin() + static_cast<long>(std::min(to, at + 2048));
            blocks.push_back(
                {Bytes(stereo_->begin() + static_cast<long>(at), end), startsStream && at == from, play, songId});
        }
        return blocks;
    };
    const auto join = [](std::vector<std::vector<Block>> parts) {
        std::vector<Block> blocks;
        for (auto& part : parts)
            blocks.insert(blocks.end(), part.begin(), part.end());
        return blocks;
    };
    const size_t third = stereo_->size() / 3;
    struct Case {
        const char* name;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"recorded only, two songs",
         join({stream(0, third, true, false, 1), stream(third, stereo_->size(), false, false, 2)})},
        {"a wrong start: the blocks after it start the stream",
         join({{{noise, true, false, 1}, {noise, false, false, 1}}, stream(0, stereo_->size(), false, false, 2)})},
        {"play switched on mid-capture",
         join({stream(0, third, true, false, 1), stream(third, stereo_->size(), false, true, 1)})},
        {"play switched off and on again",
         join({stream(0, third, true, true, 1), stream(third, 2 * third, false, false, 2),
               stream(2 * third, stereo_->size(), false, true, 3)})},
        {"a wrong start while played, then recorded only",
         join({{{noise, true, true, 1}}, stream(0, stereo_->size(), false, false, 2)})},
    };

    struct Heard {
        std::vector<std::pair<int, int>> formats;  // rate, channels
        std::vector<DecoderResult> errors;
        std::vector<std::pair<int, int>> newTracks;
        int64_t bytes = 0;
        uint64_t hash = 0;
        int songId = -1;
        int chunkId = -1;
    };
    // Fed as the capture feeds it, or with every block's bytes copied in.
    const auto run = [&noise](const std::vector<Block>& blocks, bool leaveBytesOut) {
        RecordingStreamPlayer player;
        RecordingSinks sinks;
        sinks.attach(player);
        player.SetBufferSize(0);
        // Counts the blocks that will be decoded and flushed, the number allHeard needs. Counting
        // a skipped or rejected block would make the waits below run out.
        int played = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            const int length = static_cast<int>(b.bytes.size());
            // Played blocks are heard before skipped ones follow, so that the
            // songs are reported in one order.
            if (i > 0 && blocks[i - 1].play && !b.play) {
                EXPECT_TRUE(waitUntil([&] { return player.allHeard(played); }));
            }
            if (leaveBytesOut)
                player.AddStreamBlock(b.bytes.data(), length, b.newStream, b.play, b.songId, static_cast<int>(i),
                                      nullptr);
            else
                player.AddMp3Chunk(bufferOf(b.bytes.data(), b.bytes.size()), length, b.newStream, b.play, b.songId,
                                   static_cast<int>(i), nullptr);
            // Played blocks of the stream are decoded (a rejected one is not).
            played += b.play && b.bytes != noise ? 1 : 0;
        }
        // The last block decides how the end is recognised. If it is played, its sound is waited
        // for; if it is skipped it makes no sound, so an empty queue and its id being the current
        // one have to do.
        const Block& last = blocks.back();
        const int lastId = static_cast<int>(blocks.size()) - 1;
        const bool done = waitUntil([&] {
            if (last.play)
                return player.allHeard(played);
            return player.GetBufferStatus() == 0 && player.GetCurrentChunkID() == lastId;
        });
        EXPECT_TRUE(done);
        Heard heard;
        for (const AudioFormatInfo& format : sinks.settings())
            heard.formats.emplace_back(format.sampleRate, format.channels);
        heard.errors = sinks.errors();
        heard.newTracks = player.newTracks();
        heard.bytes = player.heardBytes();
        heard.hash = player.heardHash();
        heard.songId = player.GetCurrentSongID();
        heard.chunkId = player.GetCurrentChunkID();
        // Ends playback while `sinks` still exists; it was declared after the player and is
        // therefore destroyed before it.
        player.shutDown();
        return heard;
    };

    for (const Case& c : cases) {
        const Heard copied = run(c.blocks, false);
        const Heard fed = run(c.blocks, true);
        EXPECT_EQ(fed.formats, copied.formats) << c.name;
        EXPECT_EQ(fed.errors, copied.errors) << c.name;
        EXPECT_EQ(fed.newTracks, copied.newTracks) << c.name;
        EXPECT_EQ(fed.bytes, copied.bytes) << c.name;
        EXPECT_EQ(fed.hash, copied.hash) << c.name;
        EXPECT_EQ(fed.songId, copied.songId) << c.name;
        EXPECT_EQ(fed.chunkId, copied.chunkId) << c.name;
        // What the cases are about, whichever way they are fed.
        EXPECT_EQ(fed.formats, (std::vector<std::pair<int, int>>{{44100, 2}})) << c.name;
        const bool anyPlayed = std::any_of(c.blocks.begin(), c.blocks.end(), [](const Block& b) { return b.play; });
        // A block of noise may be marked as played and still give no sound, so it does not count
        // here. The case with a wrong start that is played and then only recorded must therefore
        // end with 0 bytes heard.
        const bool playedStream =
            std::any_of(c.blocks.begin(), c.blocks.end(), [&](const Block& b) { return b.play && b.bytes != noise; });
        EXPECT_EQ(fed.bytes > 0, playedStream) << c.name;
        if (!anyPlayed) {
            EXPECT_EQ(fed.bytes, 0) << c.name;
        }
    }
}

TEST_F(StreamPlayerTest, ReportsEachNewSongOnceAsItIsHeard)
{
    RecordingStreamPlayer player;
    player.SetBufferSize(0);
    const size_t half = stereo_->size() / 2;
    const int first = feed(player, Bytes(stereo_->begin(), stereo_->begin() + static_cast<long>(half)), 2048, 1);
    // The second song continues the same stream: its id changes but no new stream is marked, so
    // the change has to be noticed from the ids alone. Its chunk ids start at 0 again, which is
    // why both songs are expected at chunk 1.
    const int second = feed(player, Bytes(stereo_->begin() + static_cast<long>(half), stereo_->end()), 2048, 2, false);
    ASSERT_TRUE(waitUntil([&] { return player.allHeard(first + second); }));
    // A song is first heard with the chunk that completes the input
    // module's first 4096-byte window: the second chunk of 2048 bytes.
    EXPECT_EQ(player.newTracks(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(player.GetCurrentSongID(), 2);
    EXPECT_GE(player.GetCurrentChunkID(), second - 2);
}

TEST_F(StreamPlayerTest, SkippedAndRejectedChunksLeaveBlocksStillPlayingAlone)
{
    // Real time, so that blocks of the first song still wait in the device
    // while the decode thread finishes the skipped and rejected chunks.
    ScopedEnvironment realTime("ORVANE_AUDIO", "null");
    RecordingStreamPlayer player;
    player.SetBufferSize(0);
    int chunks = feed(player, Bytes(stereo_->begin(), stereo_->begin() + 12000), 2048, 1);
    const Bytes noise(3000, 0x55);
    player.AddMp3Chunk(bufferOf(noise.data(), noise.size()), 3000, false, false, 2, 0, nullptr);
    player.AddMp3Chunk(bufferOf(noise.data(), noise.size()), 3000, true, true, 3, 0, nullptr);
    const int last = feed(player, Bytes(stereo_->begin(), stereo_->begin() + 12000), 2048, 4);
    // Only the two tone feeds are counted, 6 chunks each for 12000 bytes in steps of 2048. The
    // skipped and the rejected noise never reach a flush.
    chunks += last;
    // The current song is checked as well, because the noise chunks carry ids 2 and 3 and the test
    // must end on the song really heard last.
    ASSERT_TRUE(waitUntil([&] { return player.allHeard(chunks) && player.GetCurrentSongID() == 4; }));
    EXPECT_GE(player.GetCurrentChunkID(), last - 2);
    EXPECT_EQ(player.heardBytes(), player.takenBytes());
}

TEST_F(StreamPlayerTest, WmaStreamPlaysFromItsAsfHeader)
{
    const std::string path = makeWmaAsf(*dir_, "tone.asf", "wmav2", 44100, 2, 1.0, 1000, {"-b:a", "64k"});
    ASSERT_FALSE(path.empty());
    const AsfFile asf = splitAsf(readBytes(path));
    ASSERT_GT(asf.packets.size(), 2u);
    RecordingStreamPlayer player;
    RecordingSinks sinks;
    sinks.attach(player);
    player.SetBufferSize(0);
    StreamMediaInfo media;
    media.mediaType = kMediaTypeAsf;
    // The header is passed as a pointer into `asf`, which lives until the end of the test. It goes
    // with the first packet only, the one that starts the stream.
    media.header = asf.header.data();
    media.headerLength = static_cast<int>(asf.header.size());
    for (size_t i = 0; i < asf.packets.size(); ++i)
        player.AddMp3Chunk(bufferOf(asf.packets[i].data(), asf.packets[i].size()),
                           static_cast<int>(asf.packets[i].size()), i == 0, true, 1, static_cast<int>(i),
                           i == 0 ? &media : nullptr);
    ASSERT_TRUE(waitUntil([&] { return player.allHeard(static_cast<int>(asf.packets.size())); }));
    EXPECT_TRUE(sinks.errors().empty());
    ASSERT_EQ(sinks.settings().size(), 1u);
    EXPECT_EQ(sinks.settings()[0].sampleRate, 44100);
    EXPECT_EQ(sinks.settings()[0].channels, 2);
    // One second is 176400 bytes, so at least 132300 of them must be heard.
    EXPECT_GT(player.heardBytes(), 44100 * 4 * 3 / 4);
}

struct WavCase {
    int sampleRate;
    int channels;
};

// GoogleTest finds this by the argument's type and uses it to describe the parameter when a test
// fails.
void PrintTo(const WavCase& c, std::ostream* out) { *out << c.sampleRate << " Hz " << c.channels << " ch"; }

class StreamPlayerWavTest : public StreamPlayerTest, public ::testing::WithParamInterface<WavCase> {};

TEST_P(StreamPlayerWavTest, ToneIsRecordedWholeAndWithoutGaps)
{
    const WavCase c = GetParam();
    const Bytes mp3 = makeToneMp3(*dir_, "wav-tone.mp3", 2.0, c.sampleRate, c.channels, 1000, c.channels * 64);
    ASSERT_FALSE(mp3.empty());
    const std::string wavPath = dir_->file("heard.wav");
    // Both formats record to the same path. Without the removal, a run that recorded nothing could
    // read the file of the format before it.
    std::remove(wavPath.c_str());
    constexpr size_t kChunk = 8192;
    {
        // The inner scope makes sure the player is gone, and with it the device that writes the
        // recording, before the file is read. The variable is declared before the player and so
        // outlives it.
        ScopedEnvironment audio("ORVANE_AUDIO", "wav:" + wavPath);
        RecordingStreamPlayer player;
        player.SetBufferSize(10240);  // as the engine sets it
        const int chunks = feed(player, mp3, kChunk, 1);
        // The last chunks stay below the threshold until more arrive; an
        // empty chunk of the next song lets them through.
        player.AddMp3Chunk(nullptr, 0, false, false, 2, 0, nullptr);
        // Lowering the threshold comes before the second empty chunk, which then lets through
        // whatever is still waiting below the old 10240 bytes.
        player.SetBufferSize(0);
        player.AddMp3Chunk(nullptr, 0, false, false, 2, 1, nullptr);
        ASSERT_TRUE(waitUntil([&] { return player.allHeard(chunks); }));
    }
    WavFile wav;
    ASSERT_TRUE(readWav(wavPath, &wav));
    const std::vector<int16_t> heard = wav.samples();
    EXPECT_EQ(wav.sampleRate, c.sampleRate);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.bits, 16);
    // The reference is decoded in the same chunk size, because the frames kept back at the end
    // depend on it and the two results are compared sample by sample. In stereo at 44100 Hz, more
    // than 158760 of the 176400 samples must be there.
    const std::vector<int16_t> decoded = decodeMp3Reference(mp3, kChunk);
    // Chunked decoding keeps the last frames back for more input.
    ASSERT_GT(decoded.size(), static_cast<size_t>(c.sampleRate * c.channels) * 18 / 10);
    // The lengths are compared first, since the check on the contents prints no more than its
    // message when it fails.
    EXPECT_EQ(heard.size(), decoded.size());
    EXPECT_TRUE(heard == decoded) << "what was heard is not what was decoded, in order and whole";
    EXPECT_NEAR(zeroCrossingHz(heard, c.channels, c.sampleRate), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamPlayerWavTest, ::testing::Values(WavCase{44100, 2}, WavCase{22050, 1}),
                         [](const auto& info) {
                             // Gives names such as 44100Hz2ch. GoogleTest accepts only letters,
                             // digits and underscores here, and each name has to be unique.
                             return std::to_string(info.param.sampleRate) + "Hz" + std::to_string(info.param.channels) +
                                 "ch";
                         });

TEST_F(StreamPlayerTest, PlayChangeFormatStopAndDestroyWhileOtherThreadsCallIn)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto player = std::make_unique<RecordingStreamPlayer>();
        // The rounds mix the conditions: odd ones decode at once and wait for sound before the
        // end, even ones start behind a threshold and may be destroyed sooner, and rounds 0 and 3
        // are also paused before the stop.
        player->SetBufferSize(round % 2 ? 0 : 10240);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            while (!done) {
                player->SetVolume(800);
                player->GetVolume();
                player->GetCurrentSongID();
                player->GetBufferStatus();
                std::this_thread::yield();
            }
        });
        feed(*player, *stereo_, 4096, 1);
        feed(*player, *mono_, 2048, 2);  // a new format
        if (round % 3 == 0)
            player->Pause();
        player->Stop(true);
        player->Play();
        feed(*player, *stereo_, 4096, 3);
        if (round % 2) {
            EXPECT_TRUE(waitUntil([&] { return player->heardBytes() > 0; }));
        }
        done = true;
        // The thread uses the player through the unique_ptr, so it must have ended before the
        // reset below destroys the object.
        caller.join();
        // Whatever was cut by the stop, the songs heard are those fed, in order.
        const std::vector<std::pair<int, int>> tracks = player->newTracks();
        // Songs may be missing, since the stop can cut them before they are heard, but none may
        // repeat or go back: 1, 3 is accepted, while 1, 1 or 2, 1 is not.
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_TRUE(tracks[i].first >= 1 && tracks[i].first <= 3) << tracks[i].first;
            if (i > 0) {
                EXPECT_GT(tracks[i].first, tracks[i - 1].first) << "each song is reported once, in order";
            }
        }
        player.reset();  // while it may still be decoding and playing
    }
}

TEST_F(StreamPlayerTest, DestructionNeverHangs)
{
    // Whether the shutdown comes before the decode thread's first wait is a matter of timing, so
    // it is tried a hundred times.
    for (int i = 0; i < 100; ++i) {
        RecordingStreamPlayer player;  // the shutdown may come before the decode thread first waits
    }

    {
        // Destroyed with chunks in the queue and playback paused: the shutdown has to end the
        // threads without anyone calling Play again.
        RecordingStreamPlayer paused;
        feed(paused, *stereo_, 4096, 1);
        paused.Pause();
    }

    // The decode thread waits for a free block slot of a real-time device.
    ScopedEnvironment realTime("ORVANE_AUDIO", "null");
    // Five seconds of sound are about 882000 bytes, or 47 blocks of four frames at 4608 bytes a
    // frame (1152 samples, 2 channels, 2 bytes). The wait at the end can be met only while
    // kBufferSlots stays below that; with more slots the tone has to be longer.
    Bytes longer;
    for (int i = 0; i < 5; ++i)
        longer.insert(longer.end(), stereo_->begin(), stereo_->end());
    // Destroyed when the test returns, with the slots filled and more still to decode, so the
    // shutdown has to wake a thread that is waiting for a slot. The variable set above outlives
    // it.
    RecordingStreamPlayer waiting;
    waiting.SetBufferSize(0);
    feed(waiting, longer, 4096, 1);
    // Every slot holds a block of four frames (a tenth of a second and a bit).
    ASSERT_TRUE(waitUntil([&] { return waiting.takenBytes() >= int64_t{CPlaySound::kBufferSlots} * 4 * 4608; }));
}
