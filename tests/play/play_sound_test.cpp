// The wave-out thread: one device per format, blocks in and back out in
// order, every buffer slot returned, and a device that cannot open.
#include "play/mpeg_play.h"
#include "tests/play/play_fixtures.h"
#include "tests/play/play_probes.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvane::test;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// One block is 4410 frames of 4 bytes each, a tenth of a second at 44100 Hz stereo 16-bit. It has
// to change along with the two constants above.
constexpr int kBlockBytes = 17640;  // 100 ms

// Starts and ends wave-out threads the way the play pipeline does.
class PlaySoundTest : public ::testing::Test {
protected:
    // The device comes from ORVANE_AUDIO, so each test sets that variable before calling this. The
    // recorder is attached before any block is written; the result can be null, which the tests
    // assert on first.
    std::unique_ptr<CPlaySound> start(int rate = kRate, int channels = kChannels)
    {
        std::unique_ptr<CPlaySound> player = pipeline_.createPCMPlayer(rate, channels);
        if (player)
            player->SetPcmPlayerSink(&recorder_);
        return player;
    }
    void end(std::unique_ptr<CPlaySound>& player) { pipeline_.DestroySoundPlayer(player, false); }

    // Posts one block as the pipeline does, having taken its slot.
    static bool write(CPlaySound& player, int bytes, ChunkInfo info)
    {
        // Taking a slot blocks while all of them are in use, which is what lets a test write more
        // blocks than there are slots.
        if (!player.WaitFor(player.GetBufferSlots(), 60000))
            return false;
        ByteBuffer data = std::make_unique<unsigned char[]>(static_cast<size_t>(bytes));
        std::unique_ptr<PlayBlock> block = PlayBlock::Create(std::move(data), bytes, &info);
        if (!player.PostToThread(WM_PLAYSOUND_WRITE, GetCurrentThreadId(), reinterpret_cast<LPARAM>(&block->header)))
            return false;
        // Ownership passes only after the post has succeeded. On a failed post the unique_ptr
        // still holds the block and frees it on return.
        static_cast<void>(block.release());  // the wave-out thread frees it
        return true;
    }
    static void stop(CPlaySound& player)
    {
        // A failed ASSERT here leaves this helper but not the test that called it, so the test
        // goes on to its own checks.
        ASSERT_TRUE(player.PostToThread(WM_PLAYSOUND_STOP, GetCurrentThreadId(), 0));
        ASSERT_TRUE(player.WaitFor(player.GetStoppedEvent(), 60000));
    }

    CMpegPlay pipeline_;
    // The players hold this object's address. They are locals of the test bodies, so they are gone
    // before the fixture's members are destroyed.
    RecordingPcmPlayer recorder_;
    FullVolumeAfterwards volume_;
};

}  // namespace

TEST_F(PlaySoundTest, PlaysBlocksInOrderAndGivesEverySlotBack)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null:fast");
    std::unique_ptr<CPlaySound> player = start();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->IsOpen());
    constexpr int kBlocks = 250;  // more than there are slots
    // The song id changes every ten blocks while the chunk id keeps counting, so block 23 carries
    // {2, 23}. A lost, repeated or swapped block shows up as a wrong pair below.
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_TRUE(write(*player, kBlockBytes, ChunkInfo{i / 10, i}));
    ASSERT_TRUE(waitUntil([&] { return recorder_.heard().size() == kBlocks; }));

    // The finished list is read without a second wait, so the test counts on a block's finish
    // being recorded no later than its sound.
    const auto finished = recorder_.finished();
    ASSERT_EQ(finished.size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(finished[static_cast<size_t>(i)], (ChunkInfo{i / 10, i}));
    for (int length : recorder_.heard())
        ASSERT_EQ(length, kBlockBytes);
    EXPECT_EQ(recorder_.lastFormat(), (std::vector<int>{kRate, kChannels, kRate * 2 * kChannels}));
    EXPECT_EQ(freeSlots(player->GetBufferSlots()), CPlaySound::kBufferSlots);
    end(player);
    EXPECT_EQ(player, nullptr);
}

TEST_F(PlaySoundTest, DeviceThatCannotOpenDoesNotHangItsCreator)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "fail");
    std::unique_ptr<CPlaySound> player = start();
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->IsOpen());
    EXPECT_FALSE(player->IsUsable());
    // The zero timeout only polls. The event has to be signalled although the open failed, or a
    // creator waiting for it would never go on.
    EXPECT_EQ(WaitForSingleObject(player->GetStartedEvent(), 0), WAIT_OBJECT_0);
    // Blocks written anyway are freed and their slots returned.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(write(*player, kBlockBytes, ChunkInfo{0, i}));
    // freeSlots takes the slots for a moment to count them, so it is polled once the writes are
    // over and nobody else needs one.
    ASSERT_TRUE(waitUntil([&] { return freeSlots(player->GetBufferSlots()) == CPlaySound::kBufferSlots; }));
    EXPECT_TRUE(recorder_.finished().empty());
    EXPECT_EQ(player->SetVolume(500), -1);
    EXPECT_EQ(player->GetVolume(), 0);
    end(player);
}

TEST_F(PlaySoundTest, StopReturnsQueuedBlocksWithoutDecodedAudio)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null");  // real time: blocks wait in the device
    std::unique_ptr<CPlaySound> player = start();
    ASSERT_TRUE(player && player->IsOpen());
    constexpr int kBlocks = 40;  // 4 s
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_TRUE(write(*player, kBlockBytes, ChunkInfo{1, i}));
    // Waiting for the first block to be heard makes the stop arrive with the device running and
    // most of the 4 seconds still queued.
    ASSERT_TRUE(waitUntil([&] { return !recorder_.heard().empty(); }));
    stop(*player);

    EXPECT_FALSE(player->IsOpen());
    EXPECT_FALSE(player->IsUsable());
    EXPECT_EQ(recorder_.finished().size(), static_cast<size_t>(kBlocks)) << "every block came back once";
    EXPECT_LT(recorder_.heard().size(), static_cast<size_t>(kBlocks)) << "blocks returned by the stop were not heard";
    EXPECT_EQ(freeSlots(player->GetBufferSlots()), CPlaySound::kBufferSlots);

    // Blocks posted after the stop are freed and their slots returned.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(write(*player, kBlockBytes, ChunkInfo{2, i}));
    ASSERT_TRUE(waitUntil([&] { return freeSlots(player->GetBufferSlots()) == CPlaySound::kBufferSlots; }));
    // The count stays at 40: blocks posted after the stop give back their slots but are not
    // reported as finished.
    EXPECT_EQ(recorder_.finished().size(), static_cast<size_t>(kBlocks));
    end(player);
}

TEST_F(PlaySoundTest, VolumeIsSetOnBothChannelsAndReadAsTheirMean)
{
    ScopedEnvironment audio("ORVANE_AUDIO", "null");
    std::unique_ptr<CPlaySound> player = start();
    ASSERT_TRUE(player && player->IsOpen());
    struct Case {
        int volume;
        DWORD device;
    };
    // Volume runs from 0 to 1000 and is scaled to 16 bits, the same in both halves: 500 * 65535 /
    // 1000 is 32767, or 0x7FFF. Values above 1000, such as 1500, are held at full.
    for (const Case c : {Case{1000, 0xFFFFFFFFu}, Case{0, 0}, Case{500, 0x7FFF7FFFu}, Case{1500, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(player->SetVolume(c.volume), 0);
        // The start value 1 matches none of the expected results, so a call that left it untouched
        // could not pass.
        DWORD device = 1;
        ASSERT_EQ(waveOutGetVolume(nullptr, &device), MMSYSERR_NOERROR);
        EXPECT_EQ(device, c.device);
    }
    ASSERT_EQ(waveOutSetVolume(nullptr, 0x0000FFFFu), MMSYSERR_NOERROR);  // left full, right off
    // The mean of 65535 and 0, rounded down. GetVolume answers in the device's 16-bit range, not
    // in the 0 to 1000 that SetVolume takes.
    EXPECT_EQ(player->GetVolume(), 32767);
    end(player);
}
