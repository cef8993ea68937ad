// The program's window over the real rippers manager, playing Icecast2
// stations: the spectrum display in the navigation column moves for a tone
// and falls to rest for silence, fed by the decoded-audio events only.
#include "app/controls/spectrum_analizator.h"
#include "app/navigation_bar.h"

#include "capturehub_test_support.h"
#include "support/loader_fixture.h"
#include "qt_app.h"
#include "shell_test_support.h"
#include "support/icecast_server.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using capturehub::test::CEventRecorder;

constexpr int kWaitMs = 60000;
// A small buffer, as a station list sets it, so that play starts soon.
constexpr LONG kBufferBytes = 16384;
constexpr LONG kNoRelay = -1;
constexpr size_t kBlocksAtRest = 60;

class SpectrumRoad : public forkline::test::LoaderTest {
protected:
    void SetUp() override
    {
        if (!orvane::test::IcecastServer::available())
            GTEST_SKIP() << "icecast2 or ffmpeg missing";
        qtApp();
        std::vector<orvane::test::IcecastMount> mounts(2);
        mounts[0].name = "/tone";
        mounts[1].name = "/silence";
        server = std::make_unique<orvane::test::IcecastServer>(mounts);
        orvane::test::FeedOptions tone, silence;
        tone.frequencyHz = 2000;
        tone.silenceSeconds = 0;
        silence.amplitude = 0;
        ASSERT_TRUE(server->start() && server->feed("/tone", tone) && server->feed("/silence", silence))
            << server->errorLog();
        LoaderTest::SetUp();
        ASSERT_EQ(capturehub::test::RegisterModule(TAPLINE_MODULE), S_OK);
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
    }
    void TearDown() override
    {
        LoaderTest::TearDown();
        server.reset();
    }

    std::unique_ptr<orvane::test::IcecastServer> server;
};

// The events other than the frequent ones, for failure messages.
std::string described(CEventRecorder* recorder)
{
    std::string text;
    for (const capturehub::test::RipperEvent& event : recorder->Events())
        if (event.dispid != RipperEventDispid::OnDecodedAudio && event.dispid != RipperEventDispid::OnRippingProgress &&
            event.dispid != RipperEventDispid::OnBufferContentChanged)
            text += event.Text() + " ";
    return text;
}

int loudest(const std::array<int, CSpectrumAnalizator::kBands>& levels)
{
    return *std::max_element(levels.begin(), levels.end());
}

TEST_F(SpectrumRoad, BandsRiseForAToneAndRestForSilence)
{
    CDunmereApp app;
    RunWithMainWindow(
        app,
        [&](CMainFrame*) {
            auto* column = dynamic_cast<COutLookBar*>(app.GetMainDirector()->GetPane(PANE_OUTLOOKBAR));
            ASSERT_NE(column, nullptr);
            ASSERT_TRUE(column->IsConnected());
            CSpectrumAnalizator* spectrum = column->GetSpectrum();
            CComPtr<IXStreamRipper> manager = app.GetRippersManager();
            CComPtr<CEventRecorder> recorder = CEventRecorder::Create();
            ASSERT_EQ(recorder->Advise(manager), S_OK);
            ASSERT_EQ(manager->put_BufferSize(kBufferBytes), S_OK);
            // No relay: its port would be one more thing shared with the tests beside this one.
            ASSERT_EQ(manager->put_RelayPort(kNoRelay), S_OK);

            // The display starts full and falls to rest by itself.
            ASSERT_TRUE(runUntil([&] { return loudest(spectrum->GetLevels()) == 0; }, kWaitMs));
            CComBSTR folder(scratchFolder().c_str());
            CComBSTR tone(server->listenUrl("/tone").c_str());
            ASSERT_EQ(manager->AsyncPlay(tone, folder, 1), S_OK);
            EXPECT_TRUE(runUntil([&] { return loudest(spectrum->GetLevels()) >= 40; }, kWaitMs))
                << "decoded blocks: " << recorder->Count(RipperEventDispid::OnDecodedAudio) << "; "
                << described(recorder);
            EXPECT_EQ(manager->StopPlay(), S_OK);
            // The next station starts once the first has ended, as the task queue does it.
            ASSERT_TRUE(runUntil([&] { return recorder->Count(RipperEventDispid::OnDisconnected) >= 1; }, kWaitMs));

            CComBSTR silence(server->listenUrl("/silence").c_str());
            ASSERT_EQ(manager->AsyncPlay(silence, folder, 2), S_OK);
            // Once the silent station plays, the bands come to rest and stay there.
            const size_t before = recorder->Count(RipperEventDispid::OnDecodedAudio);
            ASSERT_TRUE(runUntil(
                [&] { return recorder->Count(RipperEventDispid::OnDecodedAudio) >= before + kBlocksAtRest; }, kWaitMs))
                << described(recorder);
            ASSERT_TRUE(runUntil([&] { return loudest(spectrum->GetLevels()) == 0; }, kWaitMs));
            const size_t rested = recorder->Count(RipperEventDispid::OnDecodedAudio);
            int highest = 0;
            ASSERT_TRUE(runUntil(
                [&] {
                    highest = std::max(highest, loudest(spectrum->GetLevels()));
                    return recorder->Count(RipperEventDispid::OnDecodedAudio) >= rested + kBlocksAtRest;
                },
                kWaitMs));
            EXPECT_EQ(highest, 0);
            EXPECT_EQ(manager->StopPlay(), S_OK);
            recorder->Unadvise();
        },
        300000);
}

}  // namespace
