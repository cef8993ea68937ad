// The Windows Media ripper against live MMS-over-HTTP stations on 127.0.0.1:
// the events it raises and their order, what is heard and recorded (checked
// with ffmpeg and ffprobe), its relay, its settings, and how it ends.
#include "asfcatch_fixture.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"

#include "win32/thread.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace asfcatch::test;
using orvane::test::MmshFault;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;

TEST_F(RipperTest, PlaysAStationWithTheEventsOfARipperInOrderAndEndsWithIt)
{
    const std::string wav = Scratch("heard.wav");
    setenv("ORVANE_AUDIO", ("wav:" + wav).c_str(), 1);
    MmshTestServer server(File());
    const std::string url = server.url("mms");
    const LONG lParam = -4711;
    const size_t threadsBefore = ThreadCount();
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_MediaUrl), url);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_StreamBitRate), 64000 / 1024);
    EXPECT_TRUE(PortOpen(relayPort));

    // The station ends: what was buffered plays out, then it disconnects.
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 20000)) << Described();
    PumpFor(300);
    const std::vector<RipperEvent> events = recorder->Events();
    SCOPED_TRACE(Described());
    int previous = -1;
    for (DISPID dispid : {Dispid::OnRipperInternalMessage, Dispid::OnConnecting, Dispid::OnConnected,
                          Dispid::OnAudioSettings, Dispid::OnStartBuffering, Dispid::OnBufferFull,
                          Dispid::OnRippingNewTrack, Dispid::OnPlayingNewTrack, Dispid::OnDisconnected}) {
        const int index = IndexOf(events, dispid);
        ASSERT_GE(index, 0) << dispid;
        EXPECT_GT(index, previous) << dispid;
        previous = index;
    }
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u);
    EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, Dispid::OnRipperInternalMessage))], 0),
              "Opening " + url);
    for (DISPID dispid : {Dispid::OnConnecting, Dispid::OnConnected, Dispid::OnRippingNewTrack,
                          Dispid::OnPlayingNewTrack, Dispid::OnDisconnected})
        EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, dispid))], 0), url) << dispid;
    const RipperEvent& format = events[static_cast<size_t>(IndexOf(events, Dispid::OnAudioSettings))];
    EXPECT_EQ(format.args[0].lVal, 44100);
    EXPECT_EQ(format.args[1].lVal, 1);
    // Progress for every second of the stream the relay passed on.
    EXPECT_GE(recorder->Count(Dispid::OnRippingProgress), static_cast<size_t>(kStationSeconds) - 1);
    EXPECT_LE(recorder->Count(Dispid::OnRippingProgress), static_cast<size_t>(kStationSeconds) + 1);
    size_t decoded = 0;
    for (const RipperEvent& event : events) {
        if (event.dispid == Dispid::OnDecodedAudio) {
            ASSERT_EQ(event.args.size(), 5u);
            EXPECT_EQ(event.args[1].lVal, 44100);
            EXPECT_EQ(event.args[2].lVal, 1);
            EXPECT_EQ(event.args[3].lVal, 88200);
            EXPECT_EQ(LParamOf(event), 0);
            ++decoded;
        } else {
            EXPECT_EQ(LParamOf(event), lParam) << event.Text();
        }
        EXPECT_EQ(event.threadId, GetCurrentThreadId()) << event.Text();
    }
    EXPECT_GT(decoded, 100u);

    // Heard: the station's tone, all of it.
    const std::string heard = owmf::test::FfmpegPcm(wav);
    EXPECT_NEAR(static_cast<double>(heard.size()), kStationSeconds * 44100 * 2, 44100 * 2 * 0.3);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Connecting), 0);
    EXPECT_FALSE(PortOpen(relayPort));

    ReleaseRipper();
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }, 5000)) << ThreadCount();
}
