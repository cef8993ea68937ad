// The rippers manager under load: OnDecodedAudio relayed from a worker
// thread while the sink list changes, and rounds of play, record, station
// change and stop with every event pumped. Run under --tsan and --asan too.
#include "rippers_manager_fixture.h"

#include "win32/message.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace capturehub::test;
namespace Dispid = RipperEventDispid;

namespace {

constexpr DWORD kWaitBoundMs = 5000;
constexpr LONG kAudioPauseUs = 100;
constexpr LONG kRounds = 100;

// A kernel event that closes itself.
class Event {
public:
    Event() : handle_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set() { SetEvent(handle_); }
    bool Wait(DWORD timeoutMs = kWaitBoundMs) { return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

LONG LastLong(const RipperEvent& event) { return event.args.empty() ? -1 : event.args.back().lVal; }

using RippersManagerStressTest = RippersManagerTest;

}  // namespace

TEST_F(RippersManagerStressTest, SinkListChangesWhileDecodedAudioIsRelayed)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 1);

    // The first OnDecodedAudio holds the wave-out thread inside the relay
    // until the apartment thread has changed the manager's sink list.
    Event inside, listChanged;
    std::atomic<bool> first{true}, waitedInVain{false};
    recorder->SetHook([&](const RipperEvent& event, DISPPARAMS*) {
        if (event.dispid == Dispid::OnDecodedAudio && first.exchange(false)) {
            inside.Set();
            waitedInVain = !listChanged.Wait();
        }
        return S_OK;
    });
    ASSERT_EQ(mp3->StartDecodedAudio(-1, kAudioPauseUs), S_OK);
    ASSERT_TRUE(inside.Wait());

    CComPtr<CEventRecorder> other = CEventRecorder::Create();
    EXPECT_EQ(other->Advise(manager), S_OK);
    EXPECT_EQ(other->Unadvise(), S_OK);
    listChanged.Set();

    LONG raised = 0;
    ASSERT_EQ(mp3->StopDecodedAudio(&raised), S_OK);
    EXPECT_FALSE(waitedInVain);
    EXPECT_GT(raised, 0);
    EXPECT_EQ(recorder->Count(Dispid::OnDecodedAudio), static_cast<size_t>(raised));
}

TEST_F(RippersManagerStressTest, DecodedAudioSinkSendingToTheApartmentThread)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 2);

    // As the navigation column's spectrum does: every OnDecodedAudio sends a
    // message to a window of the apartment thread, which meanwhile advises
    // and unadvises sinks on the manager.
    HWND window = CreateWindowEx(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    std::atomic<int> sent{0};
    recorder->SetHook([&](const RipperEvent& event, DISPPARAMS*) {
        if (event.dispid == Dispid::OnDecodedAudio) {
            SendMessage(window, WM_USER + 100, 0, 0);
            ++sent;
        }
        return S_OK;
    });
    ASSERT_EQ(mp3->StartDecodedAudio(-1, kAudioPauseUs), S_OK);
    for (int i = 0; i < 50; ++i) {
        CComPtr<CEventRecorder> extra = CEventRecorder::Create();
        ASSERT_EQ(extra->Advise(manager), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return extra->Count(Dispid::OnDecodedAudio) > 0; }));
        ASSERT_EQ(extra->Unadvise(), S_OK);
    }
    // Stopping waits for the worker while serving its last sends.
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    EXPECT_GE(sent.load(), 50);
    recorder->SetHook(nullptr);
    DestroyWindow(window);
}

TEST_F(RippersManagerStressTest, RoundsOfPlayRecordStationChangeAndStop)
{
    Start();
    wm->SetScript(kScriptServeWithAudio);
    for (LONG round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        // Every fifth station is one for the Windows Media ripper.
        const bool windowsMedia = round % 5 == 0;
        mp3->SetScript(windowsMedia ? kScriptDefault : kScriptServeWithAudio);
        const std::string url =
            (windowsMedia ? "mms://127.0.0.1:1755/s" : "http://127.0.0.1:8000/s") + std::to_string(round);
        CComBSTR station(url), path("/rec");
        recorder->Clear();
        const size_t windowsMediaRequests = CallsOf(wm, "Async").size();

        ASSERT_EQ(manager->AsyncPlay(station, path, round), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return recorder->Count(Dispid::OnDecodedAudio) > 0; }));
        ASSERT_EQ(manager->AsyncRecord(station, path, round), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 2));
        if (round % 3 == 0) {
            CComBSTR next((url + "b").c_str());
            ASSERT_EQ(manager->AsyncPlay(next, path, round), S_OK);
            ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 3));
        }
        CComPtr<CEventRecorder> extra = CEventRecorder::Create();
        ASSERT_EQ(extra->Advise(manager), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return extra->Count(Dispid::OnDecodedAudio) > 0; }));
        ASSERT_EQ(extra->Unadvise(), S_OK);

        ASSERT_EQ(round % 2 ? manager->AsyncStopRecord() : manager->AsyncStopPlay(), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected));
        Settle();

        // One disconnect, nothing held back leaked, every event with this
        // round's lParam, and no ripper left with the manager's sink.
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
        EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u);
        for (const RipperEvent& event : recorder->Events())
            ASSERT_EQ(LastLong(event), round) << event.Text();
        EXPECT_EQ(SinkCount(mp3) + SinkCount(wm), 0);
        // Only the Windows Media station reached the Windows Media ripper, with
        // the request as it was made.
        const std::vector<std::string> windowsMediaCalls = CallsOf(wm, "Async");
        if (windowsMedia) {
            ASSERT_GT(windowsMediaCalls.size(), windowsMediaRequests);
            EXPECT_EQ(windowsMediaCalls[windowsMediaRequests], "AsyncPlay|" + url + "|/rec|" + std::to_string(round));
        } else {
            EXPECT_EQ(windowsMediaCalls.size(), windowsMediaRequests);
        }
    }

    EXPECT_EQ(manager->ShutDown(), S_OK);
    ReleaseManager();
    ExpectNoRipperLeft();
}
