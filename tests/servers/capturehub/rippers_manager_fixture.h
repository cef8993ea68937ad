// The fixture of the rippers manager's tests: the manager created by ProgID
// from the test's private hive over the chosen ripper doubles, a recorder on
// its _IXStreamRipperEvents, and bounded pumps of the test thread's messages.
#pragma once

#include "capturehub_test_support.h"
#include "support/com_test_support.h"

#include "com/registration.h"

#include <gtest/gtest.h>

#include <functional>

namespace capturehub::test {

inline constexpr unsigned kPumpBoundMs = 5000;

class RippersManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test chooses which rippers exist.
        ocom::UnregisterServerClass(ForklineDoubleRegistration());
        ocom::UnregisterServerClass(WindowsMediaDoubleRegistration());
        ASSERT_EQ(RegisterCapturehub(), S_OK);
    }
    void TearDown() override
    {
        if (recorder)
            recorder->Unadvise();
        if (manager)
            manager->ShutDown();
    }

    void Start(bool withForkline = true, bool withWindowsMedia = true)
    {
        ASSERT_EQ(RegisterRipperDoubles(withForkline, withWindowsMedia), S_OK);
        ASSERT_EQ(CreateRippersManager(&manager), S_OK);
        recorder = CEventRecorder::Create();
        ASSERT_EQ(recorder->Advise(manager), S_OK);
        if (withForkline) {
            mp3 = LatestDouble(kForklineDouble);
            ASSERT_TRUE(mp3);
        }
        if (withWindowsMedia) {
            wm = LatestDouble(kWindowsMediaDouble);
            ASSERT_TRUE(wm);
        }
    }

    bool PumpUntil(const std::function<bool()>& done) { return capturehub::test::PumpUntil(done, kPumpBoundMs); }
    bool PumpUntilEvent(DISPID dispid, size_t count = 1)
    {
        return PumpUntil([&] { return recorder->Count(dispid) >= count; });
    }
    // Lets every queued message run.
    void Settle()
    {
        capturehub::test::PumpUntil([] { return false; }, 50);
    }

    // Plays url on the MP3 double until it announced its track.
    void PlayUntilTrack(const char* url, LONG lParam)
    {
        size_t tracks = recorder->Count(RipperEventDispid::OnPlayingNewTrack);
        ASSERT_EQ(manager->AsyncPlay(CComBSTR(url), CComBSTR("/rec"), lParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(RipperEventDispid::OnPlayingNewTrack, tracks + 1));
    }

    // Lets the manager go as its last client would.
    void ReleaseManager()
    {
        if (recorder) {
            EXPECT_EQ(recorder->Unadvise(), S_OK);
        }
        recorder.Release();
        manager.Release();
    }
    // Drops the test's own references to the doubles: none may be left.
    void ExpectNoRipperLeft()
    {
        mp3.Release();
        wm.Release();
        EXPECT_EQ(LiveDoubleCount(kForklineDouble), 0);
        EXPECT_EQ(LiveDoubleCount(kWindowsMediaDouble), 0);
    }

    LONG SinkCount(IRipperDouble* ripper)
    {
        LONG count = -1;
        ripper->get_SinkCount(&count);
        return count;
    }

    ocom::test::Apartment apartment;
    CComPtr<IRippersManager> manager;
    CComPtr<CEventRecorder> recorder;
    CComPtr<IRipperDouble> mp3;
    CComPtr<IRipperDouble> wm;
};

}  // namespace capturehub::test
