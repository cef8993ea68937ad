// The rippers manager against doubles of its two rippers: settings cache,
// request routing, the fallback to the Windows Media ripper, event relaying
// and shut-down.
#include "rippers_manager_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace capturehub::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace Dispid = RipperEventDispid;

namespace {

// Renders events in recorded order so that a whole sequence can be compared at once. Each text is
// the dispid followed by the arguments as variant type and value: "4(3:-7,8:RECV_FAILED,3:31)" is
// dispid 4 with the VT_I4 -7, a BSTR and the request's lParam 31.
std::vector<std::string> Texts(const std::vector<RipperEvent>& events)
{
    std::vector<std::string> texts;
    for (const RipperEvent& event : events)
        texts.push_back(event.Text());
    return texts;
}

// Goes through IDispatch rather than the typed getter, so the dispid mapping is tested along with
// the value. The HRESULT is written through hr, which must not be null, because the return value
// is taken by the variant.
CComVariant GetProperty(IDispatch* target, DISPID dispid, HRESULT* hr)
{
    CComVariant value;
    *hr = ocom::DispatchInvoke(target, dispid, DISPATCH_PROPERTYGET, &value);
    return value;
}

// One cached setting. newValue has to differ from defaultValue, or a put that was lost would go
// unnoticed.
struct SettingCase {
    DISPID dispid;
    const char* name;
    CComVariant defaultValue;
    CComVariant newValue;
};

// The order of the rows matters: CopiesCachedSettingsIntoTheSelectedRipper expects the manager's
// put_ calls in this sequence. The fallback test also counts them as 13, so a new setting means
// changing that number too.
const std::vector<SettingCase>& Settings()
{
    // The names are pasted behind "put_" and compared with the calls the doubles log, so they keep
    // the interface's own spelling, "SeperateDirs" included.
    static const std::vector<SettingCase> settings = {
        {1, "BufferSize", LONG(0), LONG(4096)},
        {3, "Volume", LONG(150), LONG(600)},
        {4, "OutputDir", "", "/home/user/Music"},
        {5, "AutoReconnect", LONG(1), LONG(0)},
        {6, "SeperateDirs", LONG(1), LONG(0)},
        {7, "DateTimeDirs", LONG(1), LONG(0)},
        {8, "OverWriteExistingTracks", LONG(0), LONG(1)},
        {9, "RelayPort", LONG(8000), LONG(8123)},
        {10, "SearchPortsForRelay", LONG(0), LONG(1)},
        {11, "MaxPortNumberForRelay", LONG(8100), LONG(8200)},
        {12, "RecognizeTrackNames", LONG(1), LONG(0)},
        {13, "UserAgentName", "", "Orvane/1.0"},
        {44, "Proxy", "", "http://127.0.0.1:3128"},
    };
    return settings;
}

// Gives strings and numbers one comparable form. Whatever is not a BSTR is read as lVal, so this
// suits the VT_I4 and VT_BSTR values of the table and no other variant types.
std::string ValueText(const VARIANT& value)
{
    return value.vt == VT_BSTR ? ocom::FromBSTR(value.bstrVal) : std::to_string(value.lVal);
}

}  // namespace

// With neither ripper created, the manager still has to serve settings from its own cache and hand
// out an equalizer, while requests fail. The two arguments of Start() choose the MP3 ripper and
// the Windows Media ripper, in that order.
TEST_F(RippersManagerTest, WorksWithoutAnyRipper)
{
    Start(false, false);

    // Settings have their defaults and take new values.
    for (const SettingCase& setting : Settings()) {
        SCOPED_TRACE(setting.name);
        HRESULT hr = E_FAIL;
        EXPECT_EQ(ValueText(GetProperty(manager, setting.dispid, &hr)), ValueText(setting.defaultValue));
        EXPECT_EQ(hr, S_OK);
        // The put must be answered from the cache alone, since no ripper exists that could accept
        // or refuse the value. The read after it shows that the value was kept: Volume goes from
        // 150 to 600.
        EXPECT_EQ(ocom::DispatchInvoke(manager, setting.dispid, DISPATCH_PROPERTYPUT, nullptr, setting.newValue), S_OK);
        EXPECT_EQ(ValueText(GetProperty(manager, setting.dispid, &hr)), ValueText(setting.newValue));
    }

    CComBSTR url("http://127.0.0.1:8000/live"), path("/rec");
    // All four ways to make a request are tried, because the synchronous and asynchronous ones
    // take different paths when a ripper fails.
    EXPECT_EQ(manager->AsyncPlay(url, path, 1), E_FAIL);
    EXPECT_EQ(manager->AsyncRecord(url, path, 1), E_FAIL);
    EXPECT_EQ(manager->Play(url, path, 1), E_FAIL);
    EXPECT_EQ(manager->Record(url, path, 1), E_FAIL);

    // The equalizer is an object even when no MP3 ripper stands behind it. A client tells the
    // difference by IsAlive, which succeeds and answers 0.
    CComPtr<IDispatch> equalizer;
    ASSERT_EQ(manager->get_Equlazer(&equalizer), S_OK);
    CComQIPtr<IEqualizerEx> equalizerEx(equalizer);
    ASSERT_TRUE(equalizerEx);
    // Starts at a value the call would not give, so that a 0 afterwards must have been written by
    // IsAlive.
    LONG alive = -1;
    EXPECT_EQ(equalizerEx->IsAlive(&alive), S_OK);
    EXPECT_EQ(alive, 0);
}

// Both rippers exist here but no request has made one current, which is the state before the first
// play and after a disconnect.
TEST_F(RippersManagerTest, AnswersWithoutACurrentRipper)
{
    Start();

    CComBSTR name;
    EXPECT_EQ(manager->get_Name(&name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "Rippers manager");
    LONG value = -1;
    // The answer is 1 for an mms: address as well, although the MP3 ripper cannot serve it: the
    // manager accepts what either of its rippers might play.
    EXPECT_EQ(manager->SourceIndentify(CComBSTR("mms://127.0.0.1/x"), &value), S_OK);
    EXPECT_EQ(value, 1);
    // The refusal code for a null pointer depends on the member: E_INVALIDARG for the name and the
    // settings, E_POINTER for SourceIndentify, the status and information reads and the equalizer.
    EXPECT_EQ(manager->get_Name(nullptr), E_INVALIDARG);
    EXPECT_EQ(manager->get_Volume(nullptr), E_INVALIDARG);
    EXPECT_EQ(manager->SourceIndentify(nullptr, nullptr), E_POINTER);

    // Stopping with nothing running gives S_FALSE, which passes a SUCCEEDED check, so callers may
    // stop without asking first. Seek has no such harmless meaning and fails.
    EXPECT_EQ(manager->StopPlay(), S_FALSE);
    EXPECT_EQ(manager->StopRecord(), S_FALSE);
    EXPECT_EQ(manager->AsyncStopPlay(), S_FALSE);
    EXPECT_EQ(manager->AsyncStopRecord(), S_FALSE);
    EXPECT_EQ(manager->Seek(10), E_FAIL);

    CComBSTR url;
    EXPECT_EQ(manager->get_MediaUrl(&url), S_OK);
    EXPECT_EQ(url.ToUtf8(), "");
    // Status reads 0, information is not there; null out-pointers are refused.
    struct {
        DISPID dispid;
        // E_FAIL in the table marks a read that must not give S_OK; the loop does not compare the
        // exact failure code.
        HRESULT expected;
    } const reads[] = {{113, S_OK},   {114, S_OK},   {115, S_OK},   {116, E_FAIL}, {117, E_FAIL}, {118, E_FAIL},
                       {119, E_FAIL}, {120, E_FAIL}, {121, E_FAIL}, {122, E_FAIL}, {123, E_FAIL}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.dispid);
        CComVariant result;
        HRESULT hr = ocom::DispatchInvoke(manager, read.dispid, DISPATCH_PROPERTYGET, &result);
        if (read.expected == S_OK) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(result.lVal, 0);
        } else {
            EXPECT_NE(hr, S_OK);
        }
    }
    EXPECT_EQ(manager->get_Playing(nullptr), E_POINTER);
    EXPECT_EQ(manager->get_StreamName(nullptr), E_POINTER);
    // The null is refused before the MP3 ripper is asked, so its call list below still holds the
    // single get_Equlazer made at creation.
    EXPECT_EQ(manager->get_Equlazer(nullptr), E_POINTER);
    // Nothing asked a ripper but the manager's creation, for the equalizer.
    EXPECT_THAT(CallsOf(mp3), ElementsAre("get_Equlazer"));
    EXPECT_THAT(CallsOf(wm), IsEmpty());
}

// Reads the registration itself and therefore needs no manager object and no Start().
TEST_F(RippersManagerTest, RegistersItsClassUnderBothProgIds)
{
    const std::string clsid = "CLSID\\{F89A9FDF-94C4-4B84-88F4-1B0E8BE070EC}";
    EXPECT_EQ(ocom::test::ReadClassesValue(clsid), "RippersManager Class");
    // "Apartment" promises COM that the object is called on the thread of the single-threaded
    // apartment it lives in. Changing it would let the class be created where other threads may
    // call it directly.
    EXPECT_EQ(ocom::test::ReadClassesValue(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(ocom::test::ReadClassesValue(clsid + "\\TypeLib"), "{4B39CA4B-71C5-48CC-B908-DE2EEA453433}");
    EXPECT_TRUE(ocom::test::ClassesKeyExists(clsid + "\\Programmable"));
    // The version-independent ProgID and the versioned one have to lead to the same class, so a
    // client may use either.
    for (const char* progId : {"Capturehub.RippersManager", "Capturehub.RippersManager.1"})
        EXPECT_EQ(ocom::test::ReadClassesValue(std::string(progId) + "\\CLSID"),
                  "{F89A9FDF-94C4-4B84-88F4-1B0E8BE070EC}");
}

// The refused interfaces belong to other objects: two to the equalizer from get_Equlazer, one to
// the MP3 ripper, and the events interface to the sinks. Answering for one of them would let a
// client take the manager for that object.
TEST_F(RippersManagerTest, AnswersOnlyItsOwnInterfaces)
{
    Start();
    CComPtr<IUnknown> identity;
    ASSERT_EQ(manager->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID* iid : {&IID_IRippersManager, &IID_IXStreamRipper, &IID_IXRipperConfigurator, &IID_IDispatch,
                           &IID_IConnectionPointContainer}) {
        // A new smart pointer in each pass releases the reference from the pass before and gives
        // QueryInterface an empty place to write to.
        CComPtr<IUnknown> face;
        EXPECT_EQ(manager->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
    }
    for (const IID* iid : {&IID_IXEqulazer, &DIID__IXStreamRipperEvents, &IID_IXMp3Forkline, &IID_IEqualizerEx}) {
        CComPtr<IUnknown> face;
        EXPECT_EQ(manager->QueryInterface(*iid, reinterpret_cast<void**>(&face)), E_NOINTERFACE);
    }
    // The default source takes sinks; nothing is raised on it.
    CComPtr<CEventRecorder> silent = CEventRecorder::Create();
    // This sink sits on a different connection point from the one the fixture's recorder uses.
    // Advising it must work, yet a play that reaches a track leaves it empty.
    EXPECT_EQ(silent->Advise(manager, DIID__IRippersManagerEvents), S_OK);
    PlayUntilTrack("http://127.0.0.1:8000/live", 3);
    EXPECT_EQ(silent->Size(), 0u);
    EXPECT_EQ(silent->Unadvise(), S_OK);
}

// Follows a setting through its three states: cached while no ripper is current, copied when one
// is selected, then read and written through that ripper until it disconnects.
TEST_F(RippersManagerTest, CopiesCachedSettingsIntoTheSelectedRipper)
{
    Start();
    for (const SettingCase& setting : Settings())
        ASSERT_EQ(ocom::DispatchInvoke(manager, setting.dispid, DISPATCH_PROPERTYPUT, nullptr, setting.newValue), S_OK);
    // CallsOf() filters by the start of the logged text, so "put_" picks out the settings. None
    // may have reached the ripper yet, because no request has selected it.
    EXPECT_THAT(CallsOf(mp3, "put_"), IsEmpty());

    ASSERT_EQ(manager->AsyncPlay(CComBSTR("http://127.0.0.1:8000/live"), CComBSTR("/rec"), 9), S_OK);
    // Builds texts such as "put_Volume|600" for each setting. The vectors are compared in order,
    // which also catches a setting copied twice or left out.
    std::vector<std::string> expected;
    for (const SettingCase& setting : Settings())
        expected.push_back(std::string("put_") + setting.name + "|" + ValueText(setting.newValue));
    EXPECT_EQ(CallsOf(mp3, "put_"), expected);
    EXPECT_THAT(CallsOf(mp3, "AsyncPlay"), ElementsAre("AsyncPlay|http://127.0.0.1:8000/live|/rec|9"));

    // While a ripper is current, a put reaches that setting of the ripper
    // alone and a get asks the ripper.
    mp3->ClearCalls();
    EXPECT_EQ(manager->put_SeperateDirs(1), S_OK);
    EXPECT_THAT(CallsOf(mp3), ElementsAre("put_SeperateDirs|1"));
    mp3->ClearCalls();
    LONG value = 0;
    EXPECT_EQ(manager->get_RelayPort(&value), S_OK);
    // 8123 is the value the ripper received when it was selected, not the default of 8000.
    EXPECT_EQ(value, 8123);
    EXPECT_THAT(CallsOf(mp3), ElementsAre("get_RelayPort"));

    // A setting the ripper refuses is not cached, and its error comes back.
    const HRESULT refused = E_INVALIDARG;
    mp3->SetResult(CComBSTR("put_Volume"), refused);
    // The refused 999 must leave the cached 600 in place, which the read after the disconnect
    // confirms.
    EXPECT_EQ(manager->put_Volume(999), refused);
    mp3->SetResult(CComBSTR("get_Proxy"), E_ACCESSDENIED);
    CComBSTR proxy;
    // A failing read is not covered up with the cached value while a ripper is current; the caller
    // gets the ripper's own error.
    EXPECT_EQ(manager->get_Proxy(&proxy), E_ACCESSDENIED);

    // Once no ripper is current the cache answers, with the values the
    // ripper accepted.
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, CComBSTR("http://127.0.0.1:8000/live").m_str, LONG(9)), S_OK);
    // Volume went from 150 to 600 and then to a refused 999, so the cache answers 600.
    // SeperateDirs was cached as 0 and later accepted as 1, so it answers 1.
    EXPECT_EQ(manager->get_Volume(&value), S_OK);
    EXPECT_EQ(value, 600);
    EXPECT_EQ(manager->get_SeperateDirs(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(RippersManagerTest, ForwardsToTheCurrentRipper)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 4);
    // Drops the calls made by selecting the ripper, the 13 puts among them, so that the counts
    // below cover just the forwarded reads.
    mp3->ClearCalls();

    // Every read-only property is the ripper's, through the dispatch face too.
    for (DISPID dispid = 112; dispid <= 123; ++dispid) {
        HRESULT hr = E_FAIL;
        GetProperty(manager, dispid, &hr);
        EXPECT_EQ(hr, S_OK) << dispid;
    }
    // Dispids 112 to 123 make 12 reads, and each has to reach the ripper once.
    EXPECT_EQ(CallsOf(mp3, "get_").size(), 12u);
    LONG playing = 0;
    EXPECT_EQ(manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, 1);
    CComBSTR track;
    EXPECT_EQ(manager->get_PlayingTrackName(&track), S_OK);
    EXPECT_EQ(track.ToUtf8(), "Artist - Title");
    // The manager's own answers stay its own.
    CComBSTR name;
    EXPECT_EQ(manager->get_Name(&name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "Rippers manager");
    LONG identified = 0;
    EXPECT_EQ(manager->SourceIndentify(CComBSTR("http://127.0.0.1:8000/x"), &identified), S_OK);
    EXPECT_EQ(identified, 1);
    // The identification is answered by the manager even while a ripper is current, since that
    // ripper knows nothing of what the other one can play.
    EXPECT_THAT(CallsOf(mp3, "SourceIndentify"), IsEmpty());

    // A ripper's failure comes back unchanged.
    const HRESULT failure = OCOM_HR(0x80040777u);
    // The code is one that nothing else in these tests returns, so getting it back proves that it
    // was passed on and not replaced by an error of the manager.
    mp3->SetResult(CComBSTR("get_StreamName"), failure);
    mp3->SetResult(CComBSTR("Seek"), failure);
    mp3->SetResult(CComBSTR("StopRecord"), failure);
    CComBSTR streamName;
    EXPECT_EQ(manager->get_StreamName(&streamName), failure);
    EXPECT_EQ(manager->Seek(1000), failure);
    EXPECT_EQ(manager->StopRecord(), failure);
    EXPECT_EQ(manager->StopPlay(), S_OK);
    // The prefix "S" catches Seek and both stops in call order. StopPlay is still forwarded after
    // StopRecord failed, so a failed stop does not drop the ripper.
    EXPECT_THAT(CallsOf(mp3, "S"), ElementsAre("Seek|1000", "StopRecord", "StopPlay"));
    EXPECT_THAT(CallsOf(wm), IsEmpty());
}

// Stations the MP3 ripper cannot serve: an mms: address, and an HTTP server
// that closes before a track is announced.
struct FallbackCase {
    // Becomes part of the test's name, where gtest accepts letters, digits and underscores but no
    // spaces.
    const char* name;
    const char* url;
    // How the MP3 double behaves. The mms: address is refused by the default script; the HTTP
    // stations need one that closes before a track.
    LONG mp3Script;
    bool record;
};

// Adds the parameter to the common fixture, so Start(), the doubles and the recorder are used as
// in the unparameterized tests.
class RippersManagerFallbackTest : public RippersManagerTest, public ::testing::WithParamInterface<FallbackCase> {};

// The MP3 ripper tries first. When it disconnects without having announced a track, the manager
// queues the same request for the Windows Media ripper, moves its sink over and relays that
// ripper's events.
TEST_P(RippersManagerFallbackTest, ReissuesTheRequestOnTheWindowsMediaRipper)
{
    const FallbackCase& station = GetParam();
    Start();
    mp3->SetScript(station.mp3Script);
    const char* request = station.record ? "AsyncRecord" : "AsyncPlay";
    const std::string expected = std::string(request) + "|" + station.url + "|/rec/wm|31";

    CComBSTR url(station.url), path("/rec/wm");
    ASSERT_EQ(station.record ? manager->AsyncRecord(url, path, 31) : manager->AsyncPlay(url, path, 31), S_OK);
    // The second attempt is posted and not made inside the disconnect event, so it runs only while
    // messages are pumped. Checking the calls before this wait would find the Windows Media ripper
    // untouched.
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack));

    EXPECT_THAT(CallsOf(mp3, "Async"), ElementsAre(expected));
    EXPECT_THAT(CallsOf(wm, "Async"), ElementsAre(expected));
    // The sinks saw the MP3 ripper's attempt without its complaints about the
    // station or its disconnect, then the Windows Media ripper's play.
    EXPECT_THAT(Texts(recorder->Events()),
                ElementsAre("1(8:" + std::string(station.url) + ",3:31)", "4(3:-7,8:RECV_FAILED,3:31)",
                            "1(8:" + std::string(station.url) + ",3:31)", "2(8:" + std::string(station.url) + ",3:31)",
                            "13(8:Artist - Title,3:31)"));
    // Only the current ripper has the manager's sink.
    EXPECT_EQ(SinkCount(mp3), 0);
    // A sink left on both rippers would relay late events of the abandoned attempt under the same
    // lParam.
    EXPECT_EQ(SinkCount(wm), 1);
    // The settings went into the Windows Media ripper as it became current.
    EXPECT_EQ(CallsOf(wm, "put_").size(), 13u);

    // Its disconnect is relayed at once and the next request starts on the
    // MP3 ripper again.
    ASSERT_EQ(station.record ? manager->AsyncStopRecord() : manager->AsyncStopPlay(), S_OK);
    // The disconnect has to be pumped before the next request, since it is what ends the Windows
    // Media ripper's turn as the current one.
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected));
    EXPECT_EQ(SinkCount(wm), 0);
    mp3->SetScript(kScriptServe);
    PlayUntilTrack("http://127.0.0.1:8000/mp3", 32);
    EXPECT_EQ(SinkCount(mp3), 1);
    // Still the one request and its stop: the second station was played by the MP3 ripper and
    // added nothing here.
    EXPECT_THAT(CallsOf(wm, "Async"), ElementsAre(expected, station.record ? "AsyncStopRecord" : "AsyncStopPlay"));
}

// Covers both reasons for falling back, and the recording request as well as playing, because the
// stop that matches the request differs.
INSTANTIATE_TEST_SUITE_P(
    Stations, RippersManagerFallbackTest,
    ::testing::Values(FallbackCase{"MmsAddress", "mms://127.0.0.1:1755/live", kScriptDefault, false},
                      FallbackCase{"ServerClosesBeforeATrack", "http://127.0.0.1:8000/closes", kScriptRefuse, false},
                      FallbackCase{"ServerClosesBeforeATrackWhileRecording", "http://127.0.0.1:8000/closes",
                                   kScriptRefuse, true}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// Once a track has been announced the request is no longer pending. Errors then go straight to the
// sinks, and a disconnect is the end of the station instead of a reason to try the other ripper.
TEST_F(RippersManagerTest, DisconnectAfterATrackIsRelayedAndEndsTheRipper)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 5);
    // Removes the events of the successful start, so the two raised below are the whole expected
    // list.
    recorder->Clear();

    CComBSTR url("http://127.0.0.1:8000/live");
    EXPECT_EQ(Raise(mp3, Dispid::OnRippingError, LONG(-36), CComBSTR("Bad frame").m_str, LONG(5)), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, url.m_str, LONG(5)), S_OK);
    EXPECT_THAT(Texts(recorder->Events()),
                ElementsAre("15(3:-36,8:Bad frame,3:5)", "3(8:http://127.0.0.1:8000/live,3:5)"));
    EXPECT_EQ(SinkCount(mp3), 0);
    // Comes before the check for no calls, since a wrongly queued attempt would show only after
    // messages have been handled.
    Settle();
    EXPECT_THAT(CallsOf(wm), IsEmpty());
    LONG playing = -1;
    EXPECT_EQ(manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, 0);

    // A second request after the disconnect shows that the manager can select the same ripper
    // again and attach its sink anew.
    PlayUntilTrack("http://127.0.0.1:8000/other", 6);
    EXPECT_EQ(CallsOf(mp3, "AsyncPlay").size(), 2u);
}

TEST_F(RippersManagerTest, StopBeforeTheMp3RipperGivesUpRelaysItsDisconnect)
{
    Start();
    // The second pass runs on the same manager, so it also shows that the first one left nothing
    // pending and no ripper current.
    for (bool record : {false, true}) {
        SCOPED_TRACE(record ? "record" : "play");
        // This script raises no events of its own, which leaves the test to choose the moment of
        // each one.
        mp3->SetScript(kScriptQuiet);
        recorder->Clear();
        CComBSTR url("http://127.0.0.1:8000/slow"), path("/rec");
        ASSERT_EQ(record ? manager->AsyncRecord(url, path, 8) : manager->AsyncPlay(url, path, 8), S_OK);
        // While the request is pending, the MP3 ripper's errors about the
        // station are held back.
        EXPECT_EQ(Raise(mp3, Dispid::OnRippingError, LONG(-1), CComBSTR("x").m_str, LONG(8)), S_OK);
        // The stop ends the pending state. The error -1 raised before it stays hidden, while the
        // -36 after it and the disconnect are both relayed, and the disconnect starts no second
        // attempt.
        ASSERT_EQ(record ? manager->AsyncStopRecord() : manager->AsyncStopPlay(), S_OK);
        EXPECT_EQ(Raise(mp3, Dispid::OnRippingError, LONG(-36), CComBSTR("y").m_str, LONG(8)), S_OK);
        EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, url.m_str, LONG(8)), S_OK);
        Settle();
        EXPECT_THAT(Texts(recorder->Events()), ElementsAre("15(3:-36,8:y,3:8)", "3(8:http://127.0.0.1:8000/slow,3:8)"));
        EXPECT_THAT(CallsOf(wm, "Async"), IsEmpty());
    }
}

// These errors concern this machine, not the station, so they are relayed even while a request is
// pending, unlike the -1 held back in the stop test.
TEST_F(RippersManagerTest, CaptureFailureWhileARequestIsPendingIsReportedAndStartsNoFallback)
{
    Start();
    for (const LONG code : {LONG(-60), LONG(-37), LONG(-70), LONG(-31)}) {
        SCOPED_TRACE(code);
        mp3->SetScript(kScriptQuiet);
        recorder->Clear();
        CComBSTR url("http://127.0.0.1:8000/live"), path("/missing");
        ASSERT_EQ(manager->AsyncRecord(url, path, 9), S_OK);
        // The record folder is missing, the disk full or the relay port
        // taken: the user must hear of it, and the Windows Media ripper
        // cannot do better.
        EXPECT_EQ(Raise(mp3, Dispid::OnRippingError, code, CComBSTR("no folder").m_str, LONG(9)), S_OK);
        // Without the error just before it, this disconnect on a pending request would queue the
        // Windows Media ripper, as it does in the fallback tests.
        EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, url.m_str, LONG(9)), S_OK);
        Settle();
        EXPECT_THAT(
            Texts(recorder->Events()),
            ElementsAre("15(3:" + std::to_string(code) + ",8:no folder,3:9)", "3(8:http://127.0.0.1:8000/live,3:9)"));
        EXPECT_THAT(CallsOf(wm, "Async"), IsEmpty());
    }
}

TEST_F(RippersManagerTest, NewRequestBeforeTheQueuedFallbackRunsOnlyOnTheMp3Ripper)
{
    Start();
    mp3->SetScript(kScriptQuiet);
    CComBSTR first("http://127.0.0.1:8000/a"), second("http://127.0.0.1:8000/b"), path("/rec");
    ASSERT_EQ(manager->AsyncPlay(first, path, 1), S_OK);
    // The MP3 ripper gives up on the first station; the fallback is queued,
    // and the next station is chosen before it runs.
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, first.m_str, LONG(1)), S_OK);
    // The new request has to cancel what is queued. Otherwise the pump in Settle() would start
    // station a on the Windows Media ripper after b was chosen.
    ASSERT_EQ(manager->AsyncPlay(second, path, 2), S_OK);
    Settle();
    EXPECT_THAT(CallsOf(mp3, "AsyncPlay"),
                ElementsAre("AsyncPlay|http://127.0.0.1:8000/a|/rec|1", "AsyncPlay|http://127.0.0.1:8000/b|/rec|2"));
    EXPECT_THAT(CallsOf(wm, "Async"), IsEmpty());
    // The disconnect took the sink off and the second request put it back. A count of 2 would mean
    // that every event is relayed twice.
    EXPECT_EQ(SinkCount(mp3), 1);
    EXPECT_EQ(SinkCount(wm), 0);
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    // The stop reaching the MP3 ripper shows that it is the current one for the second station.
    EXPECT_THAT(CallsOf(mp3, "AsyncStop"), ElementsAre("AsyncStopPlay"));
}

// What the MP3 ripper gave up on for a reason no Windows Media server could
// change: no fallback, that reason reaches the sinks (clearly worded where
// the ripper only said INVALID_URL), then the disconnect. Other reasons
// still go to the Windows Media ripper, unseen.
TEST_F(RippersManagerTest, EndsOnTheMp3RippersOwnReasonWhereNoWindowsMediaServerCouldDoBetter)
{
    Start();
    const struct Case {
        const char* name;
        const char* url;
        DISPID dispid;  // what the MP3 ripper says before it disconnects
        LONG code;
        const char* text;
        // The first two rows expect another text than the one raised, because INVALID_URL tells a
        // user little. The third passes its text on unchanged, and the last shows just the Windows
        // Media ripper's events.
        std::vector<std::string> seen;  // after the request's own events
        bool fallback;
    } cases[] = {
        {"https", "https://127.0.0.1:8443/live", Dispid::OnNetworkError, -3, "INVALID_URL",
         {"4(3:-3,8:Secure (https) streams are not supported,3:50)", "3(8:https://127.0.0.1:8443/live,3:50)"}, false},
        {"line end in the address", "http://127.0.0.1:8000/a\r\nX-Injected: yes", Dispid::OnNetworkError, -3,
         "INVALID_URL",
         {"4(3:-3,8:Refused the address: it holds control characters.,3:50)",
          "3(8:http://127.0.0.1:8000/a\r\nX-Injected: yes,3:50)"},
         false},
        {"metadata interval no stream has", "http://127.0.0.1:8000/meta0", Dispid::OnRippingError, -12,
         "NO_META_INTERVAL",
         {"15(3:-12,8:NO_META_INTERVAL,3:50)", "3(8:http://127.0.0.1:8000/meta0,3:50)"}, false},
        {"no ICY answer", "http://127.0.0.1:8000/other", Dispid::OnRippingError, -11, "NO_ICY_CODE",
         {"1(8:http://127.0.0.1:8000/other,3:50)", "2(8:http://127.0.0.1:8000/other,3:50)",
          "13(8:Artist - Title,3:50)"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with empty logs and a silent MP3 ripper, so the events seen come from
        // the two raised here or from the Windows Media ripper.
        mp3->SetScript(kScriptQuiet);
        mp3->ClearCalls();
        wm->ClearCalls();
        recorder->Clear();
        CComBSTR url(c.url), path("/rec");
        ASSERT_EQ(manager->AsyncPlay(url, path, 50), S_OK);
        EXPECT_EQ(Raise(mp3, c.dispid, c.code, CComBSTR(c.text).m_str, LONG(50)), S_OK);
        EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, url.m_str, LONG(50)), S_OK);
        // The second attempt has to play to its track before the lists are compared; the other
        // rows have nothing to wait for.
        if (c.fallback) {
            ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack));
        }
        Settle();
        EXPECT_THAT(Texts(recorder->Events()), ::testing::ElementsAreArray(c.seen));
        EXPECT_EQ(CallsOf(wm, "Async").size(), c.fallback ? 1u : 0u);
        if (c.fallback) {
            // In this row the Windows Media ripper is still current. It must be stopped and its
            // disconnect pumped before both sink counts can be 0.
            ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
            ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected));
        }
        // Nothing current: the next request starts on the MP3 ripper.
        EXPECT_EQ(SinkCount(mp3), 0);
        EXPECT_EQ(SinkCount(wm), 0);
    }

    // A synchronous request for such an address never reaches the Windows
    // Media ripper either.
    mp3->SetResult(CComBSTR("Play"), E_INVALIDARG);
    // The address is an mms: one, which would normally be the other ripper's business, but the
    // line end in it rules that out. The caller gets E_INVALIDARG rather than the E_NOTIMPL a
    // synchronous second attempt would give.
    EXPECT_EQ(manager->Play(CComBSTR("mms://127.0.0.1:1755/a\r\nX-Injected: yes"), CComBSTR("/rec"), 51), E_INVALIDARG);
    EXPECT_THAT(CallsOf(wm, "Play"), IsEmpty());
}

// The open of a request has the station's header time-out once, whichever
// ripper tries: an MP3 attempt that used all of it gets no fallback; one
// that used part leaves the Windows Media ripper the rest, after which the
// request ends as timed out. (Two managers side by side: one wait.)
TEST_F(RippersManagerTest, TheOpenOfARequestHasTheTimeOutOnceForBothRippers)
{
    Start();
    CComPtr<IRippersManager> second;
    ASSERT_EQ(CreateRippersManager(&second), S_OK);
    CComPtr<CEventRecorder> secondRecorder = CEventRecorder::Create();
    ASSERT_EQ(secondRecorder->Advise(second), S_OK);
    // Has to follow the creation of the second manager: LatestDouble() gives the newest double of
    // a kind, which before that would be the first manager's.
    CComPtr<IRipperDouble> secondMp3 = LatestDouble(kForklineDouble);
    CComPtr<IRipperDouble> secondWm = LatestDouble(kWindowsMediaDouble);
    ASSERT_TRUE(secondMp3 && secondWm);
    // All four stay silent, so no disconnect of a double can end a request before the test's own
    // events or the time-out do.
    for (IRipperDouble* ripper : {mp3.p, wm.p, secondMp3.p, secondWm.p})
        ripper->SetScript(kScriptQuiet);

    CComBSTR slow("http://127.0.0.1:8000/slow"), late("http://127.0.0.1:8000/late"), path("/rec");
    // Taken before the requests and from the steady clock, so a change of the system time cannot
    // shift the measured limits.
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->AsyncPlay(slow, path, 60), S_OK);
    ASSERT_EQ(second->AsyncRecord(late, path, 61), S_OK);
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count(); };
    // The second station's MP3 attempt fails after 20 s (a connection that
    // timed out): the Windows Media ripper gets the 10 s left.
    ASSERT_TRUE(capturehub::test::PumpUntil([&] { return since() > 20; }, 21000));
    // The error is relayed at once, and the disconnect after it is held back because the request
    // moves on to the Windows Media ripper.
    EXPECT_EQ(Raise(secondMp3, Dispid::OnNetworkError, LONG(-5), CComBSTR("CONNECT_FAILED").m_str, LONG(61)), S_OK);
    EXPECT_EQ(Raise(secondMp3, Dispid::OnDisconnected, late.m_str, LONG(61)), S_OK);
    ASSERT_TRUE(capturehub::test::PumpUntil([&] { return !CallsOf(secondWm, "AsyncRecord").empty(); }, 2000));
    // The first of the two is CONNECT_FAILED, the second the manager's own time-out report.
    ASSERT_TRUE(capturehub::test::PumpUntil([&] { return secondRecorder->Count(Dispid::OnNetworkError) == 2; }, 12000));
    const double timedOutAt = since();
    // 20 s used plus the 10 s left make 30 s, with some room for timers. A fresh 30 s for the
    // second attempt would end near 50 s, long after the 12 s wait above had given up.
    EXPECT_GT(timedOutAt, 29.5);
    EXPECT_LT(timedOutAt, 31.5);
    // The first one's header took all the time: the request ends there.
    ASSERT_TRUE(capturehub::test::PumpUntil([&] { return since() > 30.5; }, 11000));
    // By now more than 30 s have passed since the request, so the disconnect that follows is
    // relayed and no second attempt is made.
    EXPECT_EQ(Raise(mp3, Dispid::OnNetworkError, LONG(-7), CComBSTR("RECV_FAILED").m_str, LONG(60)), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, slow.m_str, LONG(60)), S_OK);
    Settle();
    EXPECT_THAT(CallsOf(wm, "Async"), IsEmpty());
    EXPECT_THAT(Texts(recorder->Events()),
                ElementsAre("4(3:-7,8:RECV_FAILED,3:60)", "3(8:http://127.0.0.1:8000/slow,3:60)"));

    // The second request ended when its time was up, and the Windows Media
    // ripper was told to stop.
    EXPECT_THAT(Texts(secondRecorder->Events()),
                ElementsAre("4(3:-5,8:CONNECT_FAILED,3:61)",
                            "4(3:" + std::to_string(static_cast<LONG>(0xC00D000Eu)) +
                                ",8:Failed to open location (timed out).,3:61)"));
    // The stop matches the kind of request: AsyncStopRecord for a recording.
    EXPECT_THAT(CallsOf(secondWm, "Async"),
                ElementsAre("AsyncRecord|http://127.0.0.1:8000/late|/rec|61", "AsyncStopRecord"));
    // The second manager belongs to this test, so its sink is taken off and it is shut down here.
    EXPECT_EQ(secondRecorder->Unadvise(), S_OK);
    EXPECT_EQ(second->ShutDown(), S_OK);
}

// true: the Windows Media ripper refuses the request; false: there is none.
class RippersManagerFallbackFailureTest : public RippersManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RippersManagerFallbackFailureTest, ReportsTheDisconnectAndLeavesNoRipperCurrent)
{
    const bool withWindowsMedia = GetParam();
    // The MP3 ripper is present in both variants; the parameter decides only whether there is
    // another one to turn to.
    Start(true, withWindowsMedia);
    mp3->SetScript(kScriptRefuse);
    // The pointer is null in the variant without a Windows Media ripper, so each use of it in this
    // test is guarded.
    if (wm)
        wm->SetResult(CComBSTR("AsyncPlay"), E_FAIL);

    // The request itself succeeds, because the MP3 ripper accepted it. The failure comes later
    // from the queued attempt and can be reported only as an event.
    ASSERT_EQ(manager->AsyncPlay(CComBSTR("http://127.0.0.1:8000/closes"), CComBSTR("/rec"), 12), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected));
    Settle();
    // The MP3 ripper's disconnect was held back when the attempt was queued. It must come out once
    // the attempt fails, or the sinks would wait for an end that never comes.
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Events().back().Text(), "3(8:http://127.0.0.1:8000/closes,3:12)");

    // The next request starts on the MP3 ripper.
    if (wm) {
        EXPECT_EQ(SinkCount(wm), 0);
    }
    mp3->SetScript(kScriptServe);
    PlayUntilTrack("http://127.0.0.1:8000/mp3", 13);
    // Both requests reached the MP3 ripper, so the failed attempt did not leave the manager stuck
    // on the other one.
    EXPECT_THAT(
        CallsOf(mp3, "AsyncPlay"),
        ElementsAre("AsyncPlay|http://127.0.0.1:8000/closes|/rec|12", "AsyncPlay|http://127.0.0.1:8000/mp3|/rec|13"));
}

// The lambda turns the bool into a readable name, false being "Missing" and true "Refuses".
INSTANTIATE_TEST_SUITE_P(WindowsMediaRipper, RippersManagerFallbackFailureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Refuses" : "Missing"; });

// Compares the manager's relay with a sink on the ripper itself, so the expected list is what was
// really raised and not a second copy written by hand.
TEST_F(RippersManagerTest, RelaysEveryEventWithItsDispidAndArguments)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 21);
    recorder->Clear();
    // The recorder fills in these values when OnAcquireCredentials arrives, which tests the way
    // back through the relay as well.
    recorder->SetCredentials("listener", "hunter2");
    // What the ripper's own sinks would see, for comparison.
    CComPtr<CEventRecorder> direct = CEventRecorder::Create();
    ASSERT_EQ(direct->Advise(mp3), S_OK);

    CComBSTR text("text");
    CComVariant login, password;
    // Needs more than 32 bits. If the relay cut it to a LONG, only 0xDEADBEEF would be left and
    // the texts would differ.
    const LONG_PTR header = 0x7F00DEADBEEF;
    const LONG cookie = 21;
    EXPECT_EQ(Raise(mp3, Dispid::OnConnecting, text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnConnected, text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnNetworkError, LONG(-49), text.m_str, cookie), S_OK);
    // The casts pass the variants by pointer, so the sink can write its answer into them; passing
    // copies would lose it.
    EXPECT_EQ(Raise(mp3, Dispid::OnAcquireCredentials, text.m_str, CComBSTR("realm").m_str,
                    static_cast<VARIANT*>(&login), static_cast<VARIANT*>(&password), cookie),
              S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnStartBuffering, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnBufferContentChanged, LONG(50), cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnBufferFull, cookie), S_OK);
    for (DISPID message :
         {Dispid::OnRipperInternalMessage, Dispid::OnRipperIncomingMessage, Dispid::OnRipperOutgoingMessage,
          Dispid::OnRippingNewTrack, Dispid::OnPlayingNewTrack, Dispid::OnFinishRippingTrack})
        EXPECT_EQ(Raise(mp3, message, text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnRippingError, LONG(-36), text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnRippingProgress, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnAudioSettings, LONG(44100), LONG(2), cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnDecodedAudio, LONGLONG(header), LONG(44100), LONG(2), LONG(176400), cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnAudioError, LONG(3), text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnVideoSettings, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnDecodedVideo, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnVideoError, LONG(1), text.m_str, cookie), S_OK);
    EXPECT_EQ(Raise(mp3, Dispid::OnNetworkError, LONG(-3), text.m_str, cookie), S_OK);
    // Raised last because it ends the ripper's turn: the manager's sink comes off, and a later
    // event would reach only the direct recorder.
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, text.m_str, cookie), S_OK);

    std::vector<std::string> expected;
    for (const RipperEvent& event : direct->Events()) {
        // Leaves out the one event the manager is meant to drop, OnNetworkError with -3. The
        // dispid is tested first, so args[0] is read only for an event that has a code there.
        if (event.dispid != Dispid::OnNetworkError || event.args[0].lVal != -3)
            expected.push_back(event.Text());
    }
    // 23 events were raised and one of them is dropped. Checking the count first guards against
    // two lists that agree because both are too short.
    ASSERT_EQ(expected.size(), 22u);  // every dispid once, OnNetworkError twice, less the dropped one
    EXPECT_EQ(Texts(recorder->Events()), expected);
    // The header stays a pointer-sized value.
    EXPECT_THAT(expected, ::testing::Contains("18(20:" + std::to_string(header) + ",3:44100,3:2,3:176400,3:21)"));
    // What the manager's sink answered reaches the ripper that asked.
    EXPECT_EQ(ocom::FromBSTR(login.bstrVal), "listener");
    EXPECT_EQ(ocom::FromBSTR(password.bstrVal), "hunter2");
    EXPECT_EQ(direct->Unadvise(), S_OK);
}

TEST_F(RippersManagerTest, HoldsBackOnlyWhatTheMp3RipperSaysWhileARequestIsPending)
{
    Start();
    // The Windows Media ripper's errors reach the sinks even while its
    // request is pending; -3 never does.
    mp3->SetScript(kScriptRefuse);
    // Without a track the second request stays pending, which is the state in which the same
    // errors from the MP3 ripper would be held back.
    wm->SetScript(kScriptQuiet);
    ASSERT_EQ(manager->AsyncPlay(CComBSTR("http://127.0.0.1:8000/wma"), CComBSTR("/rec"), 40), S_OK);
    // Waits until the queued attempt has really reached the Windows Media ripper; events raised on
    // it earlier would find no sink of the manager there.
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(wm, "AsyncPlay").empty(); }));
    recorder->Clear();
    CComBSTR text("error");
    EXPECT_EQ(Raise(wm, Dispid::OnRippingError, LONG(-36), text.m_str, LONG(40)), S_OK);
    EXPECT_EQ(Raise(wm, Dispid::OnNetworkError, LONG(-3), text.m_str, LONG(40)), S_OK);
    EXPECT_EQ(Raise(wm, Dispid::OnNetworkError, LONG(-4), text.m_str, LONG(40)), S_OK);
    EXPECT_THAT(Texts(recorder->Events()), ElementsAre("15(3:-36,8:error,3:40)", "4(3:-4,8:error,3:40)"));
}

// A synchronous request turns to the other ripper within the call, so no messages are pumped. If
// that one fails too, the manager must let go of it before returning.
TEST_F(RippersManagerTest, FailedSynchronousRequestDoesNotLeaveTheWindowsMediaRipperCurrent)
{
    Start();
    for (const char* member : {"Play", "Record"}) {
        SCOPED_TRACE(member);
        const bool isPlay = std::string(member) == "Play";
        // Lets both passes share the same steps, since Play and Record take the same arguments and
        // differ only in the member called.
        auto request = [&](const char* url, LONG lParam) {
            CComBSTR text(url), path("/rec");
            return isPlay ? manager->Play(text, path, lParam) : manager->Record(text, path, lParam);
        };
        mp3->ClearCalls();
        wm->ClearCalls();
        mp3->SetResult(CComBSTR(member), E_FAIL);
        // The Windows Media ripper answers synchronous requests with E_NOTIMPL.
        EXPECT_EQ(request("http://127.0.0.1:8000/a", 50), E_NOTIMPL);
        // The second ripper got the request unchanged, and its E_NOTIMPL, not the MP3 ripper's
        // E_FAIL, was what the caller received.
        EXPECT_THAT(CallsOf(wm, member), ElementsAre(std::string(member) + "|http://127.0.0.1:8000/a|/rec|50"));
        EXPECT_EQ(SinkCount(wm), 0);

        // The next requests start on the MP3 ripper again.
        mp3->SetResult(CComBSTR(member), S_OK);
        EXPECT_EQ(request("http://127.0.0.1:8000/b", 51), S_OK);
        EXPECT_THAT(CallsOf(mp3, member),
                    ElementsAre(std::string(member) + "|http://127.0.0.1:8000/a|/rec|50",
                                std::string(member) + "|http://127.0.0.1:8000/b|/rec|51"));
        PlayUntilTrack("http://127.0.0.1:8000/c", 52);
        // The prefix "A" covers the asynchronous members, so neither the play nor anything left
        // over from the failed request went to the Windows Media ripper.
        EXPECT_THAT(CallsOf(wm, "A"), IsEmpty());
        EXPECT_EQ(SinkCount(mp3), 1);
        EXPECT_EQ(manager->AsyncStopPlay(), S_OK);
        // The stop takes effect when its disconnect is handled. Going on sooner would start the
        // Record pass with a ripper still current.
        ASSERT_TRUE(PumpUntil([&] { return SinkCount(mp3) == 0; }));
    }
}

TEST_F(RippersManagerTest, SynchronousRequestRefusedWithoutWindowsMediaRipperFails)
{
    Start(true, false);
    mp3->SetResult(CComBSTR("Play"), E_ACCESSDENIED);
    // The MP3 ripper's E_ACCESSDENIED is not passed on. With no second ripper to ask, the answer
    // is a plain E_FAIL, and the next request is still tried.
    EXPECT_EQ(manager->Play(CComBSTR("http://127.0.0.1:8000/a"), CComBSTR("/rec"), 1), E_FAIL);
    mp3->SetResult(CComBSTR("Play"), S_OK);
    EXPECT_EQ(manager->Play(CComBSTR("http://127.0.0.1:8000/a"), CComBSTR("/rec"), 2), S_OK);
}

// Even an mms: address goes to the MP3 ripper first, so without it the request fails and the
// Windows Media ripper is not asked.
TEST_F(RippersManagerTest, RequestsNeedTheMp3RipperToStart)
{
    Start(false, true);
    EXPECT_EQ(manager->AsyncPlay(CComBSTR("mms://127.0.0.1/live"), CComBSTR("/rec"), 1), E_FAIL);
    EXPECT_EQ(manager->Play(CComBSTR("mms://127.0.0.1/live"), CComBSTR("/rec"), 1), E_FAIL);
    EXPECT_THAT(CallsOf(wm), IsEmpty());
}

TEST_F(RippersManagerTest, RipperThatRefusesTheSinkDoesNotBecomeCurrent)
{
    Start();
    // Makes the sink impossible to attach. A ripper started without one would play while its
    // events, the disconnect included, went nowhere, so the request has to fail before AsyncPlay
    // is called.
    mp3->SetResult(CComBSTR("FindConnectionPoint"), E_NOINTERFACE);
    EXPECT_EQ(manager->AsyncPlay(CComBSTR("http://127.0.0.1:8000/a"), CComBSTR("/rec"), 1), E_NOINTERFACE);
    EXPECT_THAT(CallsOf(mp3, "AsyncPlay"), IsEmpty());
    LONG playing = -1;
    // The read succeeds without asking the ripper, which shows that the failed selection left none
    // current.
    EXPECT_EQ(manager->get_Playing(&playing), S_OK);
    EXPECT_THAT(CallsOf(mp3, "get_Playing"), IsEmpty());
    // Shut-down still reaches it.
    EXPECT_EQ(manager->ShutDown(), S_OK);
    EXPECT_THAT(CallsOf(mp3, "ShutDown"), ElementsAre("ShutDownEx"));
}

TEST_F(RippersManagerTest, ShutDownEndsBothRippers)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 60);
    // Keeps decoded audio being raised from a worker thread, so the shut-down has to end a ripper
    // that is in the middle of relaying.
    ASSERT_EQ(mp3->StartDecodedAudio(-1, 100), S_OK);

    EXPECT_EQ(manager->ShutDown(), S_OK);
    // The loader is shut down through IXMp3Forkline, the other ripper directly.
    EXPECT_THAT(CallsOf(mp3, "ShutDown"), ElementsAre("ShutDownEx"));
    EXPECT_THAT(CallsOf(wm, "ShutDown"), ElementsAre("ShutDown"));
    EXPECT_EQ(SinkCount(mp3), 0);

    // Nothing is left to do a second time; requests fail without a ripper.
    mp3->ClearCalls();
    wm->ClearCalls();
    EXPECT_EQ(manager->ShutDown(), S_OK);
    EXPECT_EQ(manager->AsyncPlay(CComBSTR("http://127.0.0.1:8000/live"), CComBSTR("/rec"), 61), E_FAIL);
    EXPECT_EQ(manager->Record(CComBSTR("http://127.0.0.1:8000/live"), CComBSTR("/rec"), 61), E_FAIL);
    // Settings outlive the rippers: after the shut-down the put goes to the cache and succeeds,
    // while requests fail.
    EXPECT_EQ(manager->put_Volume(500), S_OK);
    EXPECT_THAT(CallsOf(mp3), IsEmpty());
    EXPECT_THAT(CallsOf(wm), IsEmpty());

    // The manager holds no ripper any more.
    ExpectNoRipperLeft();
}

// A client may drop the manager without calling ShutDown. The last release has to make the same
// calls to both rippers, here too with decoded audio running.
TEST_F(RippersManagerTest, ReleaseShutsDownAndFreesEverything)
{
    Start();
    PlayUntilTrack("http://127.0.0.1:8000/live", 70);
    ASSERT_EQ(mp3->StartDecodedAudio(-1, 100), S_OK);
    ReleaseManager();
    EXPECT_THAT(CallsOf(mp3, "ShutDown"), ElementsAre("ShutDownEx"));
    EXPECT_THAT(CallsOf(wm, "ShutDown"), ElementsAre("ShutDown"));
    ExpectNoRipperLeft();
}

TEST_F(RippersManagerTest, ReleaseWithAFallbackQueuedStartsNothing)
{
    Start();
    mp3->SetScript(kScriptQuiet);
    CComBSTR url("http://127.0.0.1:8000/closes");
    ASSERT_EQ(manager->AsyncPlay(url, CComBSTR("/rec"), 80), S_OK);
    // The fallback is posted, not yet run, when the manager goes.
    EXPECT_EQ(Raise(mp3, Dispid::OnDisconnected, url.m_str, LONG(80)), S_OK);
    // The queued attempt must not outlive the manager, or handling its message would touch a freed
    // object. Settle() follows so that such a message would be handled inside this test.
    ReleaseManager();
    Settle();
    EXPECT_THAT(CallsOf(wm, "Async"), IsEmpty());
    EXPECT_THAT(CallsOf(wm, "ShutDown"), ElementsAre("ShutDown"));
}

TEST_F(RippersManagerTest, EqualizerFollowsTheMp3RipperUntilShutDown)
{
    Start();
    CComPtr<IDispatch> first, second;
    ASSERT_EQ(manager->get_Equlazer(&first), S_OK);
    ASSERT_EQ(manager->get_Equlazer(&second), S_OK);
    // Compares COM identity, so two reads give the same object and not two equalizers with
    // separate state.
    EXPECT_TRUE(CComPtr<IDispatch>(first).IsEqualObject(second));
    CComQIPtr<IXEqulazer> equalizer(first);
    CComQIPtr<IEqualizerEx> equalizerEx(first);
    ASSERT_TRUE(equalizer && equalizerEx);

    LONG alive = 0;
    EXPECT_EQ(equalizerEx->IsAlive(&alive), S_OK);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(equalizer->Initialize(CComBSTR("/home/user/eq.xml")), S_OK);
    // -7.5 is exact in binary, so its text in the call log has no rounding digits.
    EXPECT_EQ(equalizer->SetBand(-7.5f, 3), S_OK);
    // Late-bound calls find the same members.
    EXPECT_EQ(ocom::DispatchInvoke(first, 4, DISPATCH_PROPERTYPUT, nullptr, LONG(1)), S_OK);
    // The property put through IDispatch appears beside the typed calls, in order, which shows
    // that both ways lead to the same ripper.
    EXPECT_THAT(
        CallsOf(mp3, "Equalizer."),
        ElementsAre("Equalizer.Initialize|/home/user/eq.xml", "Equalizer.SetBand|-7.5|3", "Equalizer.put_Enable|1"));

    ASSERT_EQ(manager->ShutDown(), S_OK);
    mp3->ClearCalls();
    EXPECT_EQ(equalizerEx->IsAlive(&alive), S_OK);
    EXPECT_EQ(alive, 0);
    LONG enabled = -1;
    // Enable was set to 1 before the shut-down, but the answer is now 0 and the ripper is not
    // asked. The remaining calls succeed without effect, so a client holding the equalizer needs
    // no special handling.
    EXPECT_EQ(equalizer->get_Enable(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(equalizer->Serialize(CComBSTR("/home/user/eq.xml")), S_OK);
    EXPECT_THAT(CallsOf(mp3), IsEmpty());

    // The dialog may keep the equalizer after the manager is gone.
    ReleaseManager();
    EXPECT_EQ(equalizer->SetBand(1.0f, 0), S_OK);
}
