// Rounds of what a listener does through the rippers manager with the real
// MP3 ripper: play a station, record it, stop it the way the station list
// does, then change to the other station, with every event pumped and
// sinks coming and going while the decoded audio is relayed from the
// engine's wave-out thread. Meant for the thread and address sanitizers too.
#include "road_fixture.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace capturehub::road;
namespace Dispid = RipperEventDispid;

namespace {

// Under a second a round; ORVANE_ROAD_ROUNDS asks for another count (a
// sanitizer build runs fewer in the same time).
constexpr int kDefaultRounds = 100;

int Rounds()
{
    const char* rounds = std::getenv("ORVANE_ROAD_ROUNDS");
    return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : kDefaultRounds;
}

using RippersManagerRoadStressTest = RoadTest;

}  // namespace

TEST_F(RippersManagerRoadStressTest, RoundsOfPlayRecordStopAndStationChange)
{
    const size_t threadsBefore = forkline::test::ThreadCount();
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    const std::string output = scratchFolder() + "/records";
    std::filesystem::create_directories(output);
    ASSERT_EQ(manager->put_OutputDir(CComBSTR(output.c_str())), S_OK);
    ASSERT_EQ(manager->put_RelayPort(0), S_OK);

    const int rounds = Rounds();
    for (LONG round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const std::string url = StationUrl(round % 2 ? kStationOne : kStationTwo);
        const CComBSTR station(url.c_str()), path(output.c_str());
        recorder->Clear();

        ASSERT_EQ(manager->AsyncPlay(station, path, round), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kTrackWaitMs)) << Described();
        ASSERT_EQ(manager->AsyncRecord(station, path, round), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return LongProperty(&IXStreamRipper::get_Recording) == 2; })) << Described();

        // A sink that comes and goes while the wave-out thread relays.
        CComPtr<CEventRecorder> extra = CEventRecorder::Create();
        ASSERT_EQ(extra->Advise(manager), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return extra->Count(Dispid::OnDecodedAudio) > 0; })) << Described();
        ASSERT_EQ(extra->Unadvise(), S_OK);

        ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
        ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        PumpFor(20);

        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u) << Described();
        for (const RipperEvent& event : recorder->Events())
            ASSERT_EQ(LParamOf(event), round) << event.Text();
        // No station of this test is one for the Windows Media ripper.
        ASSERT_EQ(WindowsMediaOpenings(recorder->Events(), url), 0u);
    }

    ShutDownAndRelease();
    ExpectNoCopyLeft();
    EXPECT_TRUE(PumpUntil([&] { return forkline::test::ThreadCount() == threadsBefore; }, kThreadsGoneMs))
        << forkline::test::ThreadCount() << " threads, " << threadsBefore << " before";
}
