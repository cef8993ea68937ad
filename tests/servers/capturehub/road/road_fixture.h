// The rippers manager over its real rippers, as the program gets it: the
// Capturehub, Forkline, Tapline, Asfcatch and Pcmsink modules registered in
// the test's private hive, the manager made by ProgID and a recorder on its
// events (ManagerTest); for the MP3 road, an Icecast2 server with two live
// stations shared by the tests of a program (RoadTest). The loaders copy the
// engine into the fixture's private temp folder, so what a test leaves there
// or mapped shows.
#pragma once

#include "capturehub_test_support.h"
#include "support/loader_fixture.h"

#include "support/icecast_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capturehub::road {

using capturehub::test::CEventRecorder;
using capturehub::test::IndexOf;
using capturehub::test::LParamOf;
using capturehub::test::RipperEvent;
using capturehub::test::TextArg;

inline constexpr unsigned kTrackWaitMs = 30000;
inline constexpr unsigned kEventWaitMs = 15000;
inline constexpr unsigned kThreadsGoneMs = 5000;
// The relay port that turns the relay off: the default port is shared by
// every program on the machine, other tests included.
inline constexpr LONG kNoRelay = -1;

// The two stations: a tone with a short silence every 1.5 s, metadata
// every 8000 bytes.
inline constexpr char kStationOne[] = "/one";
inline constexpr char kStationTwo[] = "/two";

class ManagerTest : public forkline::test::LoaderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the manager by ProgID with its real rippers; advises the
    // recorder.
    void CreateManager();
    // ShutDown, then the last release, as the application does at exit.
    void ShutDownAndRelease();

    // Pumps this thread's messages (events arrive through them).
    bool PumpUntil(const std::function<bool()>& done, unsigned boundMs = kEventWaitMs);
    bool PumpUntilEvent(DISPID dispid, size_t count = 1, unsigned boundMs = kEventWaitMs);
    // Until the recorder got OnRippingNewTrack, or OnPlayingNewTrack, with title.
    bool PumpUntilTrack(DISPID dispid, const std::string& title, unsigned boundMs = kTrackWaitMs);
    void PumpFor(unsigned ms);

    // That the run raised one audio error, the sound output's failure under
    // ORVANE_AUDIO=fail, with lParam; and no skipped chunk at all.
    void ExpectNoSoundToldOnce(LONG lParam);

    // The recorder's events as text, for failure messages.
    std::string Described() const { return capturehub::test::Described(*recorder); }

    LONG LongProperty(HRESULT (IXStreamRipper::*get)(LONG*)) { return capturehub::test::LongProperty(manager, get); }
    std::string TextProperty(HRESULT (IXStreamRipper::*get)(BSTR*))
    {
        return capturehub::test::TextProperty(manager, get);
    }

    CComPtr<IRippersManager> manager;
    CComPtr<CEventRecorder> recorder;
    // Cleared before SetUp by a fixture that wants the MP3 ripper alone.
    bool withWindowsMedia = true;
};

// The MP3 road: the manager and an Icecast2 server with two stations.
class RoadTest : public ManagerTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;

    static orvane::test::IcecastServer& Server() { return *server_; }
    static std::string StationUrl(const char* station) { return server_->listenUrl(station); }

private:
    static orvane::test::IcecastServer* server_;
    static bool serverReady_;
};

// Events that say the Windows Media ripper opened url.
size_t WindowsMediaOpenings(const std::vector<RipperEvent>& events, const std::string& url);

// Files below folder whose name is name, at any depth.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& name);

}  // namespace capturehub::road
