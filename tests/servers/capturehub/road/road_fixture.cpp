/*
 * Prepares and drives a rippers manager for each test. Setup registers the modules, then
 * CreateManager makes the manager and attaches a recorder; the pump helpers run this thread's
 * messages until the recorded events meet a condition. Teardown detaches the recorder before
 * shutting the manager down, and works at whatever stage a test stopped. The Icecast server is
 * static state that lives for a whole suite, while manager and recorder belong to one test.
 */
#include "road_fixture.h"

#include "support/media_fixtures.h"

#include <filesystem>
#include <sstream>

namespace capturehub::road {

namespace fs = std::filesystem;
using orvane::test::IcecastMount;
using orvane::test::IcecastServer;

orvane::test::IcecastServer* RoadTest::server_ = nullptr;
bool RoadTest::serverReady_ = false;

void RoadTest::SetUpTestSuite()
{
    if (!IcecastServer::available())
        return;
    // Made before a test points TMPDIR at the loaders' private folder, which
    // the server's own user could not reach.
    std::vector<IcecastMount> mounts(2);
    mounts[0].name = kStationOne;
    mounts[1].name = kStationTwo;
    server_ = new IcecastServer(mounts);
    orvane::test::FeedOptions one, two;
    one.name = "Road One";
    two.name = "Road Two";
    two.sampleRate = 22050;
    two.bitrateKbps = 64;
    // Stops at the first failure, so nothing is fed to a server that did not start. The failure is
    // only remembered here; SetUp reports it in each test with the server's log.
    serverReady_ = server_->start() && server_->feed(kStationOne, one) && server_->feed(kStationTwo, two);
}

void RoadTest::TearDownTestSuite()
{
    delete server_;
    server_ = nullptr;
    serverReady_ = false;
}

void RoadTest::SetUp()
{
    if (!IcecastServer::available() || !orvane::test::haveProgram("curl"))
        GTEST_SKIP() << "icecast2, ffmpeg or curl missing";
    ASSERT_TRUE(serverReady_) << server_->errorLog();
    ManagerTest::SetUp();
}

void ManagerTest::SetUp()
{
    LoaderTest::SetUp();
    // The modules register themselves, as an install does.
    ASSERT_EQ(capturehub::test::RegisterModule(TAPLINE_MODULE), S_OK);
    if (withWindowsMedia) {
        for (const char* module : {ASFCATCH_MODULE, PCMSINK_MODULE})
            ASSERT_EQ(capturehub::test::RegisterModule(module), S_OK) << module;
    }
    ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
}

void ManagerTest::TearDown()
{
    // GoogleTest runs TearDown even after a skip or a fatal failure in SetUp, and
    // ShutDownAndRelease empties both pointers, so either may be null here.
    if (recorder)
        recorder->Unadvise();
    recorder.Release();
    if (manager)
        manager->ShutDown();
    manager.Release();
    // The environment belongs to the process: a test's "wav:" or "fail" would otherwise carry over
    // into the next test.
    setenv("ORVANE_AUDIO", "null", 1);
    LoaderTest::TearDown();
}

void ManagerTest::CreateManager()
{
    ASSERT_EQ(capturehub::test::CreateRippersManager(&manager), S_OK);
    recorder = CEventRecorder::Create();
    ASSERT_EQ(recorder->Advise(manager), S_OK);
}

void ManagerTest::ShutDownAndRelease()
{
    EXPECT_EQ(recorder->Unadvise(), S_OK);
    recorder.Release();
    EXPECT_EQ(manager->ShutDown(), S_OK);
    manager.Release();
}

bool ManagerTest::PumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    return capturehub::test::PumpUntil(done, boundMs);
}

bool ManagerTest::PumpUntilEvent(DISPID dispid, size_t count, unsigned boundMs)
{
    // Events recorded before the call count too: waiting for a second one takes count 2, not
    // another call with 1.
    return PumpUntil([&] { return recorder->Count(dispid) >= count; }, boundMs);
}

bool ManagerTest::PumpUntilTrack(DISPID dispid, const std::string& title, unsigned boundMs)
{
    return PumpUntil(
        [&] {
            for (const RipperEvent& event : recorder->Events()) {
                if (event.dispid == dispid && TextArg(event, 0) == title)
                    return true;
            }
            return false;
        },
        boundMs);
}

void ManagerTest::PumpFor(unsigned ms)
{
    // The condition never holds, so the pump runs for the full time and its false result means
    // nothing.
    PumpUntil([] { return false; }, ms);
}

void ManagerTest::ExpectNoSoundToldOnce(LONG lParam)
{
    const std::vector<RipperEvent> events = recorder->Events();
    // Must stop here when there is no such event: IndexOf would give -1, a huge index after the
    // cast.
    ASSERT_EQ(recorder->Count(RipperEventDispid::OnAudioError), 1u);
    const RipperEvent& error = events[static_cast<size_t>(IndexOf(events, RipperEventDispid::OnAudioError))];
    EXPECT_EQ(error.args[0].lVal, kAudioErrorSoundOutput);
    EXPECT_EQ(TextArg(error, 1),
              "No sound: cannot open the sound output (ORVANE_AUDIO=fail: there is no sound device)");
    EXPECT_EQ(LParamOf(error), lParam);
    for (const RipperEvent& event : events)
        EXPECT_EQ(event.Text().find("Skip chunk"), std::string::npos) << event.Text();
}

size_t WindowsMediaOpenings(const std::vector<RipperEvent>& events, const std::string& url)
{
    size_t count = 0;
    // Each match adds 1. The whole text must be equal, so an opening of "/live2" does not count
    // for "/live".
    for (const RipperEvent& event : events)
        count += event.dispid == RipperEventDispid::OnRipperInternalMessage && TextArg(event, 0) == "Opening " + url;
    return count;
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().filename() == name)
            found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace capturehub::road
