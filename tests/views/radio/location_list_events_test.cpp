// The station list as the sink of the rippers manager's events: what each
// event shows in the row, the status bar, the progress pane, the tray tip and
// the log; the end of a run; the login a stream asks for, answered from the
// row or through the dialog; and no password in anything shown.
#include "radio_test_support.h"

#include "app/app_messages.h"
#include "app/services/view_factories.h"

#include "com/variant.h"

#include <QItemSelectionModel>

#include <thread>

using namespace radio::test;
namespace Dispid = RipperEventDispid;

namespace {

constexpr int P = CLocationList::STATE_PLAYING;
constexpr int R = CLocationList::STATE_RECORDING;

std::string Joined(const std::vector<ShownText>& shown)
{
    std::string text;
    for (const ShownText& each : shown)
        text += each.where + "(" + each.text + (each.kind >= 0 ? "," + std::to_string(each.kind) : "") + ") ";
    return text;
}

}  // namespace

class RipperEventsTest : public StationListTest {
protected:
    void SetUp() override
    {
        StationListTest::SetUp();
        LOCATION_ENTRY entry;
        entry.URL = "http://a.example/live";
        entry.Description = "A FM";
        entry.Bitrate = "128";
        a = list->AddLocation(&entry);
        b = Add("http://b.example/live");
        idA = static_cast<LONG>(list->GetLocationId(a));
        idB = static_cast<LONG>(list->GetLocationId(b));
        Select(a);
        host.Clear();
    }

    // Raises OnAcquireCredentials as the engine does: the login and the
    // password by reference. The handler's result.
    HRESULT AskLogin(LONG lParam, CComVariant& login, CComVariant& password)
    {
        return manager->Raise(Dispid::OnAcquireCredentials, CComBSTR("a.example"), CComBSTR("Members"),
                              static_cast<VARIANT*>(&login), static_cast<VARIANT*>(&password), lParam);
    }

    static std::string Text(const CComVariant& value)
    {
        return value.vt == VT_BSTR ? ocom::FromBSTR(value.bstrVal) : "<" + std::to_string(value.vt) + ">";
    }

    int a = -1;
    int b = -1;
    LONG idA = 0;
    LONG idB = 0;
};

TEST_F(RipperEventsTest, EachEventShowsWhatItSays)
{
    manager->longs["StreamBitRate"] = 128;
    list->Play(a, nullptr);
    host.Clear();
    const CComBSTR url("http://a.example/live");
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string shown;
    };
    const Case cases[] = {
        {"connecting", [&] { manager->Raise(Dispid::OnConnecting, url, idA); },
         "progress(,1) status1(Connecting...) tray(Connecting to [http://a.example/live]\n(A FM)\nbitrate=128 kbps) "
         "log(Connecting to [http://a.example/live]\n(A FM)\nbitrate=128 kbps,3) "},
        {"connected", [&] { manager->Raise(Dispid::OnConnected, url, idA); },
         "status1(Connected) tray(Connected to http://a.example/live) log(Connected to http://a.example/live,1) "},
        {"start buffering", [&] { manager->Raise(Dispid::OnStartBuffering, idA); },
         "progress(,2) status1(Buffering...) status3(0%) position(,0) "},
        {"buffer at 42", [&] { manager->Raise(Dispid::OnBufferContentChanged, LONG(42), idA); },
         "position(,42) status3(42%) "},
        {"buffer above full", [&] { manager->Raise(Dispid::OnBufferContentChanged, LONG(250), idA); },
         "position(,100) status3(100%) "},
        {"buffer full", [&] { manager->Raise(Dispid::OnBufferFull, idA); }, "progress(,3) status1(Playing...) "},
        {"internal", [&] { manager->Raise(Dispid::OnRipperInternalMessage, CComBSTR("inside"), idA); },
         "log(inside,1) "},
        {"incoming", [&] { manager->Raise(Dispid::OnRipperIncomingMessage, CComBSTR("ICY 200 OK"), idA); },
         "log(ICY 200 OK,2) "},
        {"outgoing", [&] { manager->Raise(Dispid::OnRipperOutgoingMessage, CComBSTR("GET /live"), idA); },
         "log(GET /live,3) "},
        {"network error", [&] { manager->Raise(Dispid::OnNetworkError, LONG(-7), CComBSTR("Receive failed"), idA); },
         "log(Receive failed,0) "},
        {"ripping error", [&] { manager->Raise(Dispid::OnRippingError, LONG(-40), CComBSTR("Disk full"), idA); },
         "log(Disk full,0) "},
        {"media runtime error",
         [&] { manager->Raise(Dispid::OnNetworkError, LONG(-1072889830), CComBSTR("Failed to open location."), idA); },
         "log(Failed to open location. (0xC00D001A),0) "},
        {"audio error", [&] { manager->Raise(Dispid::OnAudioError, LONG(3), CComBSTR("Bad frame"), idA); },
         "log(Bad frame,0) "},
        {"audio settings", [&] { manager->Raise(Dispid::OnAudioSettings, LONG(44100), LONG(2), idA); },
         "status5(128b 44Khz 2c) "},
        {"playing track", [&] { manager->Raise(Dispid::OnPlayingNewTrack, CComBSTR("Artist - Title"), idA); },
         "progress(,3) status1(Play) title(http://a.example/live) "},
        {"ripping track", [&] { manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("Artist - Title"), idA); },
         "progress(,3) status1(Play) title(http://a.example/live) "},
        // The end of a run: the tray and the log say it, as a success.
        {"finished track", [&] { manager->Raise(Dispid::OnFinishRippingTrack, CComBSTR("Artist - Title"), idA); },
         "tray(Track: 'Artist - Title' finished) log(Track: 'Artist - Title' finished,2) "},
    };
    for (const Case& c : cases) {
        host.Clear();
        c.raise();
        EXPECT_EQ(Joined(host.shown), c.shown) << c.name;
    }
    // Errors show the log; nothing else does.
    for (const CRecordingHost::LogLine& line : host.log)
        EXPECT_EQ(line.shown, line.kind == LOG_ERROR) << line.text;
    host.Clear();
    manager->Raise(Dispid::OnNetworkError, LONG(-3), CComBSTR("Invalid URL"), idA);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_TRUE(host.log[0].shown);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Play");  // a track ends inside a run

    // What is not known yet is left out; a station that is not running is
    // not spelt out. (A new run: this one has had a track, and would
    // reconnect.)
    manager->Raise(Dispid::OnDisconnected, url, idA);
    list->Play(a, nullptr);
    list->SetCellText(a, COLUMN_DESCRIPTION, "");
    manager->Raise(Dispid::OnConnecting, url, idA);
    EXPECT_EQ(host.trayTips.back(), "Connecting to [http://a.example/live]\nbitrate=128 kbps");
    list->SetCellText(b, COLUMN_DESCRIPTION, "B FM");
    manager->Raise(Dispid::OnConnecting, CComBSTR("http://b.example/live"), idB);
    EXPECT_EQ(host.trayTips.back(), "Connecting to [http://b.example/live]");

    // The pane names what the row does.
    list->Record(a, nullptr);
    host.Clear();
    manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("Next"), idA);
    EXPECT_EQ(host.panes[1], "Record/Play");
    manager->longs["StreamBitRate"] = 0;
    manager->results["get_StreamBitRate"] = E_FAIL;
    manager->Raise(Dispid::OnAudioSettings, LONG(22050), LONG(1), idA);
    EXPECT_EQ(host.panes[5], "0b 22Khz 1c");
}

// A sound output that cannot be opened: told in the log as the error it is,
// and the status bar no longer claims that the station plays, whatever the
// buffer does; recording still says so. The next run tries again.
TEST_F(RipperEventsTest, WithoutASoundOutputTheStatusBarDoesNotSayItPlays)
{
    const LONG noSound = kAudioErrorSoundOutput;
    const CComBSTR told("No sound: cannot open the PulseAudio sound server (Connection refused)");
    const CComBSTR url("http://a.example/live");
    list->Play(a, nullptr);
    host.Clear();
    manager->Raise(Dispid::OnAudioError, noSound, told, idA);
    EXPECT_EQ(Joined(host.shown),
              "log(No sound: cannot open the PulseAudio sound server (Connection refused),0) status1(No sound) ");
    EXPECT_TRUE(host.log.back().shown);
    const std::function<void()> nothing = [] {};
    // The row says what the status bar says.
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "No sound");
    const struct Case {
        const char* name;
        std::function<void()> before;  // what the user did first
        std::function<void()> raise;
        std::string shown;
        const char* row;  // its status column
    } cases[] = {
        {"start buffering", nothing, [&] { manager->Raise(Dispid::OnStartBuffering, idA); }, "", "No sound"},
        {"buffer at 42", nothing, [&] { manager->Raise(Dispid::OnBufferContentChanged, LONG(42), idA); }, "",
         "No sound"},
        {"buffer full", nothing, [&] { manager->Raise(Dispid::OnBufferFull, idA); }, "progress(,3) status1(No sound) ",
         "No sound"},
        {"playing track", nothing, [&] { manager->Raise(Dispid::OnPlayingNewTrack, CComBSTR("Next"), idA); },
         "progress(,3) status1(No sound) title(http://a.example/live) ", "No sound"},
        {"recording too", [&] { list->Record(a, nullptr); },
         [&] { manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("Next"), idA); },
         "progress(,3) status1(Record, no sound) title(http://a.example/live) ", "Record, no sound"},
        {"play stopped, still recording", [&] { list->StopPlay(a, TRUE); },
         [&] { manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("Last"), idA); },
         "progress(,3) status1(Record) title(http://a.example/live) ", "Record"},
    };
    for (const Case& c : cases) {
        c.before();
        host.Clear();
        c.raise();
        EXPECT_EQ(Joined(host.shown), c.shown) << c.name;
        EXPECT_EQ(Cell(a, COLUMN_STATUS), c.row) << c.name;
    }
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Record");

    // The run ends; the next one plays as it should until told otherwise.
    list->StopRecord(a, TRUE);
    manager->Raise(Dispid::OnDisconnected, url, idA);
    list->Play(a, nullptr);
    host.Clear();
    manager->Raise(Dispid::OnBufferFull, idA);
    EXPECT_EQ(Joined(host.shown), "progress(,3) status1(Playing...) ");
}

// A station that has had a track and connects again is reconnecting: the
// row and the status bar say so, and the log leaves each try to the ripper's
// own line; its return is logged as one. Before its first track a second
// connection (the other ripper's) is a connection like the first.
TEST_F(RipperEventsTest, AStationThatConnectsAgainAfterItPlayedIsReconnecting)
{
    const CComBSTR url("http://a.example/live");
    list->Record(a, nullptr);
    manager->Raise(Dispid::OnConnecting, url, idA);
    manager->Raise(Dispid::OnConnected, url, idA);
    manager->Raise(Dispid::OnConnecting, url, idA);
    EXPECT_EQ(host.panes[1], "Connecting...");
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Record");
    manager->Raise(Dispid::OnConnected, url, idA);
    manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("One"), idA);

    host.Clear();
    manager->Raise(Dispid::OnRipperInternalMessage, CComBSTR("Connection to the station lost: x; reconnecting"), idA);
    manager->Raise(Dispid::OnConnecting, url, idA);
    EXPECT_EQ(Joined(host.shown),
              "log(Connection to the station lost: x; reconnecting,1) progress(,1) status1(Reconnecting...) "
              "tray(Reconnecting to [http://a.example/live]) ");
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Reconnecting");
    // A try's request and answer: the ripper's line for the try says it.
    host.Clear();
    manager->Raise(Dispid::OnRipperOutgoingMessage, CComBSTR("GET /live"), idA);
    manager->Raise(Dispid::OnRipperIncomingMessage, CComBSTR("HTTP/1.0 404 Not Found"), idA);
    manager->Raise(Dispid::OnRipperInternalMessage, CComBSTR("Reconnect failed: y; next try in 2 s"), idA);
    EXPECT_EQ(Joined(host.shown), "log(Reconnect failed: y; next try in 2 s,1) ");
    // Play added meanwhile: it still reconnects, while its buffer runs dry.
    list->Play(a, nullptr);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Reconnecting");
    manager->Raise(Dispid::OnStartBuffering, idA);
    EXPECT_EQ(host.panes[1], "Reconnecting...");
    host.Clear();
    manager->Raise(Dispid::OnConnecting, url, idA);
    EXPECT_EQ(Joined(host.shown),
              "progress(,1) status1(Reconnecting...) tray(Reconnecting to [http://a.example/live]) ");
    host.Clear();
    manager->Raise(Dispid::OnConnected, url, idA);
    EXPECT_EQ(
        Joined(host.shown),
        "status1(Connected) tray(Reconnected to http://a.example/live) log(Reconnected to http://a.example/live,1) ");
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Record/Play");
    host.Clear();
    manager->Raise(Dispid::OnRipperIncomingMessage, CComBSTR("ICY 200 OK"), idA);
    EXPECT_EQ(Joined(host.shown), "log(ICY 200 OK,2) ");
    EXPECT_EQ(observer.calls,
              (std::vector<std::string>{"record " + std::to_string(idA), "play " + std::to_string(idA)}));

    // Stopped while it reconnects: finished at once; the next run's first
    // connection is a connection.
    manager->Raise(Dispid::OnConnecting, url, idA);
    list->OnStop();
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Finished");
    manager->Raise(Dispid::OnDisconnected, url, idA);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Finished");
    list->Play(a, nullptr);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Play");
    host.Clear();
    manager->Raise(Dispid::OnConnecting, url, idA);
    EXPECT_EQ(host.panes[1], "Connecting...");
}

TEST_F(RipperEventsTest, AnEventOfNoStationOfTheListChangesNothing)
{
    list->Play(a, nullptr);
    host.Clear();
    observer.calls.clear();
    const CComBSTR url("http://a.example/live");
    CComVariant login, password;
    EXPECT_EQ(AskLogin(-1, login, password), E_FAIL);
    manager->Raise(Dispid::OnConnecting, url, LONG(-1));
    manager->Raise(Dispid::OnConnected, url, LONG(-1));
    manager->Raise(Dispid::OnDisconnected, url, LONG(-1));
    manager->Raise(Dispid::OnNetworkError, LONG(-7), CComBSTR("x"), LONG(-1));
    manager->Raise(Dispid::OnStartBuffering, LONG(-1));
    manager->Raise(Dispid::OnBufferContentChanged, LONG(50), LONG(-1));
    manager->Raise(Dispid::OnBufferFull, LONG(-1));
    for (DISPID message :
         {Dispid::OnRipperInternalMessage, Dispid::OnRipperIncomingMessage, Dispid::OnRipperOutgoingMessage,
          Dispid::OnRippingNewTrack, Dispid::OnPlayingNewTrack, Dispid::OnFinishRippingTrack})
        manager->Raise(message, CComBSTR("text"), LONG(-1));
    manager->Raise(Dispid::OnRippingError, LONG(-1), CComBSTR("x"), LONG(-1));
    manager->Raise(Dispid::OnRippingProgress, LONG(-1));
    manager->Raise(Dispid::OnAudioSettings, LONG(44100), LONG(2), LONG(-1));
    manager->Raise(Dispid::OnAudioError, LONG(1), CComBSTR("x"), LONG(-1));
    EXPECT_EQ(Joined(host.shown), "");
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_EQ(list->GetRowState(a), P);
    EXPECT_EQ(host.authDialogs, 0);
}

TEST_F(RipperEventsTest, TheEndOfARunIsFinishedWhenStoppedAndFailedWhenNot)
{
    // Stopped by the user: it stays "Finished".
    LOGON_INFO logon{"user", "pw"};
    list->Play(a, &logon);
    list->StopPlay(a, TRUE);
    host.Clear();
    manager->Raise(Dispid::OnDisconnected, CComBSTR("http://a.example/live"), idA);
    EXPECT_EQ(list->GetRowState(a), 0);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Finished");
    EXPECT_EQ(observer.calls.back(), "stopped " + std::to_string(idA) + " 0");
    EXPECT_EQ(Joined(host.shown), "progress(,0) status1(Disconnected) status3() status5() ");

    // Ended while it records: "Failed", the login forgotten, the animation over.
    list->Record(b, &logon);
    list->Play(b, nullptr);
    list->OnTimer(CLocationList::TIMER_ACTIVE_ROW);
    EXPECT_NE(list->GetItemImage(b), 10);
    manager->Raise(Dispid::OnDisconnected, CComBSTR("http://b.example/live"), idB);
    EXPECT_EQ(list->GetRowState(b), 0);
    EXPECT_EQ(Cell(b, COLUMN_STATUS), "Failed");
    EXPECT_TRUE(list->GetRowData(b)->Logon.Login.empty());
    EXPECT_TRUE(list->GetRowData(b)->Logon.Password.empty());
    EXPECT_FALSE(list->IsActiveRowTimerRunning());
    EXPECT_EQ(list->GetItemImage(b), 10);
    EXPECT_EQ(observer.calls.back(), "stopped " + std::to_string(idB) + " 1");
    EXPECT_EQ(host.titles.back(), "No URL");

    // A station whose row went still ends for the observers.
    host.Clear();
    manager->Raise(Dispid::OnDisconnected, CComBSTR("http://gone.example/"), LONG(77));
    EXPECT_EQ(observer.calls.back(), "stopped 77 0");
    EXPECT_EQ(host.panes[1], "Disconnected");
}

TEST_F(RipperEventsTest, TheRowFollowsTheStreamWhileItIsRead)
{
    manager->longs["StreamBitRate"] = 96;
    manager->longs["TotalRippedDataSize"] = 1536000;
    manager->texts["StreamName"] = "Stream Name Radio";
    // Before the stream's first title the engine names the track "?~???":
    // the row shows nothing (not a title of an earlier run), nor keeps it.
    list->SetCellText(b, COLUMN_TRACK_INFO, "Earlier - Run");
    manager->texts["PlayingTrackName"] = kUntitledTrack;
    manager->Raise(Dispid::OnRippingProgress, idB);
    EXPECT_EQ(Cell(b, COLUMN_TRACK_INFO), "");
    LOCATION_ENTRY entry;
    ASSERT_TRUE(list->GetLocation(static_cast<UINT>(idB), &entry));
    EXPECT_EQ(entry.TrackInfo, "");
    manager->texts["PlayingTrackName"] = "Artist - Title";
    manager->Raise(Dispid::OnRippingProgress, idA);
    manager->Raise(Dispid::OnRippingProgress, idB);
    EXPECT_EQ(Cell(a, COLUMN_DESCRIPTION), "A FM");  // a description is kept
    EXPECT_EQ(Cell(b, COLUMN_DESCRIPTION), "Stream Name Radio");
    EXPECT_EQ(Cell(b, COLUMN_SIZE), "1500 K");
    EXPECT_EQ(Cell(b, COLUMN_BITRATE), "96");
    EXPECT_EQ(Cell(b, COLUMN_TRACK_INFO), "Artist - Title");

    // Any read that fails leaves the row as it was.
    for (const char* failing : {"get_StreamBitRate", "get_TotalRippedDataSize", "get_PlayingTrackName"}) {
        manager->results.clear();
        manager->results[failing] = E_FAIL;
        manager->longs["TotalRippedDataSize"] = 4096;
        manager->Raise(Dispid::OnRippingProgress, idB);
        EXPECT_EQ(Cell(b, COLUMN_SIZE), "1500 K") << failing;
    }
    const int c = Add("http://c.example/");
    manager->results.clear();
    manager->results["get_StreamName"] = E_FAIL;
    manager->Raise(Dispid::OnRippingProgress, static_cast<LONG>(list->GetLocationId(c)));
    EXPECT_EQ(Cell(c, COLUMN_SIZE), "");
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(RipperEventsTest, TheEventsTheListDoesNotTakeAreAnsweredAsUnknownOnAnyThread)
{
    for (DISPID dispid : {Dispid::OnVideoSettings, Dispid::OnDecodedVideo, Dispid::OnVideoError})
        EXPECT_EQ(manager->Raise(dispid, idA), DISP_E_MEMBERNOTFOUND);
    // Decoded audio comes on the engine's playback thread.
    HRESULT result = S_OK;
    std::thread playback(
        [&] { result = manager->Raise(Dispid::OnDecodedAudio, LONG_PTR(0), LONG(44100), LONG(2), LONG(176400), idA); });
    playback.join();
    EXPECT_EQ(result, DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(RipperEventsTest, AStoredLoginAnswersOnceAConnectionAndTheDialogAfterIt)
{
    LOGON_INFO logon{"member", "stored-secret"};
    list->Play(a, &logon);
    host.authAnswer = [](CAuthDlg& dialog) {
        dialog.m_strUserName = "typed";
        dialog.m_strPassword = "typed-secret";
        return IDOK;
    };
    CComVariant login, password;
    EXPECT_EQ(AskLogin(idA, login, password), S_OK);
    EXPECT_EQ(Text(login), "member");
    EXPECT_EQ(Text(password), "stored-secret");
    EXPECT_EQ(host.authDialogs, 0);

    // Asked again before the station connected: the stored one was refused.
    CComVariant login2, password2;
    EXPECT_EQ(AskLogin(idA, login2, password2), S_OK);
    EXPECT_EQ(host.authDialogs, 1);
    EXPECT_EQ(host.authServers[0], "a.example");
    EXPECT_EQ(Text(login2), "typed");
    EXPECT_EQ(Text(password2), "typed-secret");
    // What was typed is not kept.
    EXPECT_EQ(list->GetRowData(a)->Logon.Password, "stored-secret");

    // Once connected, a new connection (a reconnect) gets the stored one again.
    manager->Raise(Dispid::OnConnected, CComBSTR("http://a.example/live"), idA);
    CComVariant login3, password3;
    EXPECT_EQ(AskLogin(idA, login3, password3), S_OK);
    EXPECT_EQ(Text(login3), "member");
    EXPECT_EQ(host.authDialogs, 1);
}

TEST_F(RipperEventsTest, TheDialogStartsFromTheRippersValuesAndCancelRefuses)
{
    LOGON_INFO nameOnly{"member", ""};
    list->Play(a, &nameOnly);
    std::string shownUser, shownPassword, shownRealm;
    host.authAnswer = [&](CAuthDlg& dialog) {
        shownUser = dialog.m_strUserName;
        shownPassword = dialog.m_strPassword;
        shownRealm = dialog.m_strRealm;
        return IDCANCEL;
    };
    CComVariant login("proposed"), password("proposed-secret");
    EXPECT_EQ(AskLogin(idA, login, password), E_FAIL);
    EXPECT_EQ(host.authDialogs, 1);
    EXPECT_EQ(shownUser, "proposed");
    EXPECT_EQ(shownPassword, "proposed-secret");
    EXPECT_EQ(shownRealm, "Members");
    EXPECT_EQ(login.vt, VT_EMPTY);
    EXPECT_EQ(password.vt, VT_EMPTY);
}

TEST_F(RipperEventsTest, ALoginGoesToTheStationThatAsksForItOnly)
{
    LOGON_INFO logon{"a-user", "a-secret"};
    list->Play(a, &logon);
    // b asks (its row runs nothing, a is the active row): a's login is not
    // handed to b's server.
    CComVariant login, password;
    EXPECT_EQ(AskLogin(idB, login, password), E_FAIL);  // cancelled dialog
    EXPECT_EQ(host.authDialogs, 1);
    EXPECT_NE(Text(login), "a-user");
    EXPECT_NE(Text(password), "a-secret");
    // A station that is not listed gets nothing, and no dialog.
    EXPECT_EQ(AskLogin(4242, login, password), E_FAIL);
    EXPECT_EQ(host.authDialogs, 1);
    // A login argument that is neither empty nor a text: nothing to fill.
    CComVariant number(LONG(5));
    EXPECT_EQ(manager->Raise(Dispid::OnAcquireCredentials, CComBSTR("a.example"), CComBSTR(""), number, number, idA),
              E_FAIL);
}

// Every event with a password in the station's address and in its login,
// and a typed one: none of them in anything shown.
TEST_F(RipperEventsTest, NoPasswordIsShownLoggedOrPutInATip)
{
    const std::string secrets[] = {"addr-secret", "login-secret", "typed-secret"};
    const int row = Add("http://listener:addr-secret@secure.example:8000/live");
    const LONG id = static_cast<LONG>(list->GetLocationId(row));
    const CComBSTR url(Cell(row, COLUMN_LOCATION));
    manager->texts["StreamName"] = "Secure";
    manager->texts["RecordFilePath"] = "/records/Secure";
    host.authAnswer = [](CAuthDlg& dialog) {
        dialog.m_strPassword = "typed-secret";
        return IDOK;
    };
    Select(row);
    LOGON_INFO logon{"listener", "login-secret"};
    list->Play(row, &logon);
    list->Record(row, &logon);
    manager->Raise(Dispid::OnConnecting, url, id);
    CComVariant login, password;
    AskLogin(id, login, password);
    AskLogin(id, login, password);
    manager->Raise(Dispid::OnConnected, url, id);
    manager->Raise(Dispid::OnStartBuffering, id);
    manager->Raise(Dispid::OnBufferContentChanged, LONG(50), id);
    manager->Raise(Dispid::OnBufferFull, id);
    for (DISPID message :
         {Dispid::OnRipperInternalMessage, Dispid::OnRipperIncomingMessage, Dispid::OnRipperOutgoingMessage})
        manager->Raise(message, CComBSTR("Connecting to " + Cell(row, COLUMN_LOCATION)), id);
    manager->Raise(Dispid::OnRippingNewTrack, CComBSTR("Artist - Title"), id);
    manager->Raise(Dispid::OnPlayingNewTrack, CComBSTR("Artist - Title"), id);
    manager->Raise(Dispid::OnRippingProgress, id);
    manager->Raise(Dispid::OnAudioSettings, LONG(44100), LONG(2), id);
    for (DISPID error : {Dispid::OnNetworkError, Dispid::OnRippingError, Dispid::OnAudioError})
        manager->Raise(error, LONG(-1), CComBSTR("failed on " + Cell(row, COLUMN_LOCATION)), id);
    manager->Raise(Dispid::OnFinishRippingTrack, CComBSTR("Artist - Title"), id);
    list->StopRecord(row, TRUE);
    manager->Raise(Dispid::OnDisconnected, url, id);
    manager->results["AsyncPlay"] = E_FAIL;
    list->Play(row, &logon);

    ASSERT_GT(host.shown.size(), 20u);
    EXPECT_EQ(host.authDialogs, 1);
    for (const ShownText& shown : host.shown)
        for (const std::string& secret : secrets)
            EXPECT_EQ(shown.text.find(secret), std::string::npos) << shown.where << ": " << shown.text;
    for (const std::string& server : host.authServers)
        EXPECT_EQ(server.find("addr-secret"), std::string::npos);
}
