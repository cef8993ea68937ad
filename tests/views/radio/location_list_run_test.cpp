// Playing, recording and stopping stations through a double of the rippers
// manager: the row's state and status through every step, the settings
// written before a start and their order, refused starts, a second station
// while one runs, the commands and their states, the default action on a new
// station, the task queue's entry points and the outside players.
#include "radio_test_support.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "app/services/task_services.h"

#include "support/temp_dir.h"

#include <QAction>
#include <QItemSelectionModel>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace radio::test;

namespace {

constexpr int P = CLocationList::STATE_PLAYING;
constexpr int R = CLocationList::STATE_RECORDING;
constexpr int S = CLocationList::STATE_STOPPING;

}  // namespace

class PlayRecordTest : public StationListTest {
protected:
    void SetUp() override
    {
        StationListTest::SetUp();
        host.options.m_strWorkFolder = "/records";
        a = Add("http://a.example/live");
        b = Add("http://b.example/live");
        Select(a);
        manager->calls.clear();
        host.Clear();
    }

    void Disconnect(int row)
    {
        manager->Raise(RipperEventDispid::OnDisconnected, CComBSTR(Cell(row, COLUMN_LOCATION)),
                       static_cast<LONG>(list->GetLocationId(row)));
    }

    // The update handler's view of a command: enabled and checked.
    std::pair<BOOL, int> CommandState(UINT nID)
    {
        CCmdUI state(nID);
        list->OnCmdMsg(nID, CN_UPDATE_COMMAND_UI, &state, nullptr);
        return {state.m_bEnabled, state.m_nCheck};
    }

    int a = -1;
    int b = -1;
};

TEST_F(PlayRecordTest, ARowGoesThroughItsStatesWithTheStatusThatSaysSo)
{
    enum Step { Play, Record, StopPlay, StopRecord, Disconnected };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int state;
        const char* status;
    };
    const Case cases[] = {
        {"play", {Play}, P, "Play"},
        {"record", {Record}, R, "Record"},
        {"play, then record", {Play, Record}, P | R, "Record/Play"},
        {"record, then play", {Record, Play}, P | R, "Record/Play"},
        {"both, stop play", {Play, Record, StopPlay}, R, "Record"},
        {"both, stop record", {Play, Record, StopRecord}, P, "Play"},
        {"play, stop", {Play, StopPlay}, S, "Finished"},
        {"both, stop both", {Record, Play, StopRecord, StopPlay}, S, "Finished"},
        {"stopped, disconnected", {Play, StopPlay, Disconnected}, 0, "Finished"},
        {"stop what does not run", {Record, StopPlay}, R, "Record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->GetRowData(a)->State = 0;
        list->SetCellText(a, COLUMN_STATUS, "");
        for (Step step : c.steps) {
            switch (step) {
            case Play: list->Play(kSelectedRow, nullptr); break;
            case Record: list->Record(kSelectedRow, nullptr); break;
            case StopPlay: list->StopPlay(kSelectedRow, TRUE); break;
            case StopRecord: list->StopRecord(kSelectedRow, TRUE); break;
            case Disconnected: Disconnect(a); break;
            }
        }
        EXPECT_EQ(list->GetRowState(a), c.state);
        EXPECT_EQ(Cell(a, COLUMN_STATUS), c.status);
        EXPECT_TRUE(host.queued.empty());
        EXPECT_TRUE(host.questions.empty());
    }
}

TEST_F(PlayRecordTest, StartsAndStopsThroughTheManagerAndTellsTheObservers)
{
    // What the manager would say of a file before one is begun.
    manager->texts["RecordFileName"] = "Artist - Title.mp3";
    manager->texts["RecordFilePath"] = "/records/A FM";
    const std::string id = std::to_string(list->GetLocationId(a));
    list->Play(a, nullptr);
    list->Record(a, nullptr);
    EXPECT_TRUE(list->IsActiveRowTimerRunning());
    EXPECT_EQ(manager->CallsOf("Async"),
              (std::vector<std::string>{"AsyncPlay|http://a.example/live|/records|" + id,
                                        "AsyncRecord|http://a.example/live|/records|" + id}));
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"play " + id, "record " + id}));
    // The files come to the log from the ripper once begun, by their paths
    // on disk; the start has none to name.
    for (const CRecordingHost::LogLine& line : host.log)
        EXPECT_EQ(line.text.find("/records/A FM"), std::string::npos) << line.text;
    EXPECT_EQ(host.titles.back(), "http://a.example/live");
    EXPECT_EQ(Cell(a, COLUMN_PLAY_COUNT), "2");  // each start counts

    // The Stop command: record first, then play, both in the background.
    manager->calls.clear();
    EXPECT_TRUE(list->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(manager->CallsOf("Async"), (std::vector<std::string>{"AsyncStopRecord", "AsyncStopPlay"}));
    EXPECT_FALSE(list->IsActiveRowTimerRunning());
    EXPECT_EQ(list->GetItemImage(a), 10);
    EXPECT_EQ(host.titles.back(), "No URL");

    // The synchronous stops.
    Disconnect(a);
    list->Record(a, nullptr);
    manager->calls.clear();
    list->StopRecord(a, FALSE);
    EXPECT_EQ(manager->CallsOf("Stop"), std::vector<std::string>{"StopRecord"});
}

TEST_F(PlayRecordTest, WritesTheOptionsIntoTheManagerInOrderBeforeEachStart)
{
    struct Case {
        BOOL relay;
        BOOL proxy;
        const char* relayPort;
        const char* proxyText;
    };
    const Case cases[] = {
        {TRUE, TRUE, "8123", "http://me:p@ss:w0rd@proxy.example:3128"},
        {FALSE, FALSE, "0", ""},  // off is written as off
        {TRUE, FALSE, "8123", ""},
    };
    CMainOptions& options = host.options;
    options.m_bDatetimeFolder = 1;
    options.m_bSeparateFolder = 0;
    options.m_bOverwriteTrack = 1;
    options.m_bSearchRelayPort = 1;
    options.m_strRelayPort = "8123";
    options.m_strClientIdentification = "Tester/2.0";
    options.m_nStreamingBufferSize = 65536;
    options.m_strProxyLogin = "me";
    options.m_strProxyPassword = "p@ss:w0rd";
    options.m_strProxyAddress = "proxy.example";
    options.m_strProxyPort = "3128";
    list->GetRowData(a)->TrackRecognition = 0;
    for (const Case& c : cases) {
        options.m_bUseRelayPort = c.relay;
        options.m_bUseProxy = c.proxy;
        manager->calls.clear();
        list->Play(a, nullptr);
        const std::vector<std::string> expected = {
            "put_RecognizeTrackNames|0",
            "put_AutoReconnect|1",
            "put_DateTimeDirs|1",
            "put_SeperateDirs|0",
            "put_OverWriteExistingTracks|1",
            "put_SearchPortsForRelay|1",
            std::string("put_RelayPort|") + c.relayPort,
            "put_UserAgentName|Tester/2.0",
            "put_BufferSize|65536",
            std::string("put_Proxy|") + c.proxyText,
        };
        EXPECT_EQ(manager->CallsOf("put_"), expected);
        EXPECT_EQ(manager->calls.back().substr(0, 10), "AsyncPlay|");
        list->StopPlay(a, TRUE);
        Disconnect(a);
    }
    // The proxy's password reaches the manager and nothing else.
    for (const ShownText& shown : host.shown)
        EXPECT_EQ(shown.text.find("p@ss:w0rd"), std::string::npos) << shown.where << ": " << shown.text;

    // A write that fails leaves the later ones out; the start goes on.
    manager->results["put_SeperateDirs"] = E_FAIL;
    manager->calls.clear();
    EXPECT_FALSE(list->ConfigureRipper(manager, 1));
    EXPECT_EQ(manager->CallsOf("put_").back(), "put_SeperateDirs|0");
    EXPECT_EQ(manager->CallsOf("put_").size(), 4u);
    manager->calls.clear();
    list->Play(a, nullptr);
    EXPECT_EQ(manager->CallsOf("AsyncPlay").size(), 1u);
    EXPECT_EQ(list->GetRowState(a), P);

    // Changed options: the buffer size at once.
    options.m_nStreamingBufferSize = 4096;
    manager->calls.clear();
    list->OnOptionsChanged();
    list->OnWorkFolderChanged();
    EXPECT_EQ(manager->calls, std::vector<std::string>{"put_BufferSize|4096"});
}

TEST_F(PlayRecordTest, ARefusedStartLeavesTheRowAndTheQueueUsable)
{
    manager->results["AsyncPlay"] = E_FAIL;
    LOGON_INFO logon{"user", "secret"};
    list->Play(a, &logon);
    EXPECT_EQ(list->GetRowState(a), 0);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Failed");
    EXPECT_TRUE(list->GetRowData(a)->Logon.Login.empty());
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_FALSE(list->IsActiveRowTimerRunning());
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.back().text, "Unable to play [http://a.example/live]");
    EXPECT_EQ(host.log.back().kind, LOG_ERROR);
    // Nothing waits for a station that never started: the next one plays.
    EXPECT_TRUE(list->CanPlay());
    EXPECT_EQ(list->GetStoppingItem(), -1);
    list->StopPlay(a, TRUE);
    EXPECT_EQ(list->GetStoppingItem(), -1);
    manager->results.erase("AsyncPlay");
    list->Play(b, nullptr);
    EXPECT_EQ(list->GetRowState(b), P);
    EXPECT_TRUE(host.queued.empty());

    // A refused recording is reported as one, not as started.
    manager->results["AsyncRecord"] = E_FAIL;
    observer.calls.clear();
    list->Record(b, nullptr);
    EXPECT_EQ(list->GetRowState(b), P);
    EXPECT_EQ(Cell(b, COLUMN_STATUS), "Play");
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_EQ(host.log.back().text, "Unable to record [http://b.example/live]");
    list->StopPlay(b, TRUE);
    Disconnect(b);
    list->Record(b, nullptr);
    EXPECT_EQ(list->GetRowState(b), 0);
    EXPECT_EQ(Cell(b, COLUMN_STATUS), "Failed");
    EXPECT_TRUE(list->CanRecord(b));
}

TEST_F(PlayRecordTest, PlayingAnotherStationStopsTheFirstAndWaitsForItsEnd)
{
    // The queue starts the waiting station when the first one has ended.
    observer.onStopped = [&](long, BOOL) {
        if (!host.queued.empty() && list->CanPlay())
            list->PlayLocation(static_cast<long>(host.queued.front().id),
                               host.queued.front().logon ? &*host.queued.front().logon : nullptr);
    };
    list->Record(a, nullptr);
    manager->calls.clear();

    // No to the question: nothing changes.
    host.yesNoAnswer = FALSE;
    list->Play(b, nullptr);
    EXPECT_EQ(host.questions, std::vector<std::string>{"Your action will stop current recording. Are you sure?"});
    EXPECT_TRUE(manager->calls.empty());
    EXPECT_EQ(list->GetRowState(a), R);
    EXPECT_TRUE(host.queued.empty());

    // Yes: the first stops, the second waits with its login.
    host.yesNoAnswer = TRUE;
    LOGON_INFO logon{"listener", "hidden"};
    list->Play(b, &logon);
    EXPECT_EQ(manager->CallsOf("Async"), (std::vector<std::string>{"AsyncStopRecord"}));
    EXPECT_EQ(list->GetRowState(a), S);
    EXPECT_EQ(list->GetRowState(b), 0);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].id, list->GetLocationId(b));
    EXPECT_EQ(host.queued[0].action, ACTION_PLAY);
    ASSERT_TRUE(host.queued[0].logon);
    EXPECT_EQ(host.queued[0].logon->Password, "hidden");
    EXPECT_FALSE(list->CanPlay());
    EXPECT_FALSE(list->CanRecord(b));
    EXPECT_FALSE(CommandState(ID_PLAY).first);

    // A Play meanwhile waits too, whoever asks.
    list->PlayLocation(static_cast<long>(list->GetLocationId(b)), &logon);
    EXPECT_EQ(manager->CallsOf("AsyncPlay").size(), 0u);

    Disconnect(a);
    EXPECT_EQ(list->GetRowState(a), 0);
    EXPECT_EQ(Cell(a, COLUMN_STATUS), "Finished");
    EXPECT_EQ(observer.calls.back(), "play " + std::to_string(list->GetLocationId(b)));
    EXPECT_EQ(list->GetRowState(b), P);
    EXPECT_EQ(list->GetRowData(b)->Logon.Password, "hidden");
    EXPECT_EQ(manager->CallsOf("AsyncPlay").size(), 1u);

    // Only playing: no question.
    host.questions.clear();
    host.queued.clear();
    list->Play(a, nullptr);
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(host.queued.size(), 1u);
}

TEST_F(PlayRecordTest, CommandsAreEnabledAndCheckedAsTheRowsAndTheManagerAllow)
{
    EXPECT_EQ(CommandState(ID_PLAY), std::make_pair(TRUE, 0));
    EXPECT_EQ(CommandState(ID_RECORD), std::make_pair(TRUE, 0));
    EXPECT_EQ(CommandState(ID_STOP).first, FALSE);

    EXPECT_TRUE(list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(list->GetRowState(a), P);
    manager->longs["Playing"] = 1;
    EXPECT_EQ(CommandState(ID_PLAY), std::make_pair(TRUE, 1));
    EXPECT_EQ(CommandState(ID_RECORD), std::make_pair(TRUE, 0));  // the row plays
    EXPECT_EQ(CommandState(ID_STOP).first, TRUE);
    Select(b);
    EXPECT_EQ(CommandState(ID_RECORD), std::make_pair(FALSE, 0));  // another station runs
    Select(a);
    list->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(CommandState(ID_RECORD), std::make_pair(TRUE, 1));
    list->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr);  // toggles off
    EXPECT_EQ(list->GetRowState(a), P);
    list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetRowState(a), S);

    // While a station waits for its end, nothing new starts.
    manager->longs["Playing"] = 0;
    EXPECT_EQ(CommandState(ID_PLAY).first, FALSE);
    Select(b);
    EXPECT_EQ(CommandState(ID_RECORD).first, FALSE);
    list->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetRowState(b), 0);
    Disconnect(a);

    // While the manager connects, neither.
    manager->longs["Connecting"] = 1;
    EXPECT_EQ(CommandState(ID_PLAY).first, FALSE);
    EXPECT_EQ(CommandState(ID_RECORD).first, FALSE);
    manager->longs["Connecting"] = 0;
    // A property that cannot be read: Connecting counts as not connecting,
    // an unreadable Playing refuses Record.
    manager->results["get_Connecting"] = E_FAIL;
    EXPECT_TRUE(list->CanPlay());
    manager->results["get_Playing"] = E_FAIL;
    EXPECT_FALSE(list->CanRecord(b));
    manager->results.erase("get_Playing");
    manager->results["get_Recording"] = E_FAIL;
    EXPECT_FALSE(list->CanRecord(b));
    manager->results.clear();
    EXPECT_TRUE(list->CanRecord(b));
    list->selectionModel()->clearSelection();
    EXPECT_FALSE(list->CanRecord(kSelectedRow));
}

TEST_F(PlayRecordTest, RunsTheDefaultActionOnANewStation)
{
    struct Case {
        int action;
        std::vector<std::string> requests;
        int state;
        const char* status;
    };
    const std::string id = std::to_string(list->GetLocationId(a));
    const Case cases[] = {
        {0, {"AsyncPlay"}, P, "Play"},
        {1, {"AsyncRecord"}, R, "Record"},
        {2, {"AsyncPlay", "AsyncRecord"}, P | R, "Record/Play"},
        {3, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host.options.m_nNewURLAction = c.action;
        manager->calls.clear();
        list->RunDefaultAction(a);
        std::vector<std::string> requests;
        for (const std::string& call : manager->CallsOf("Async"))
            requests.push_back(call.substr(0, call.find('|')));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(list->GetRowState(a), c.state);
        EXPECT_EQ(Cell(a, COLUMN_STATUS), c.status);
        list->StopRecord(a, TRUE);
        list->StopPlay(a, TRUE);
        Disconnect(a);
        list->SetCellText(a, COLUMN_STATUS, "");
    }
    list->RunDefaultAction(-1);
    list->RunDefaultAction(7);
}

TEST_F(PlayRecordTest, ANewStationIsNotRecordedBesideAnotherOne)
{
    list->Play(b, nullptr);
    manager->longs["Playing"] = 1;
    manager->calls.clear();

    host.options.m_nNewURLAction = 1;
    list->RunDefaultAction(a);
    EXPECT_TRUE(manager->CallsOf("AsyncRecord").empty());
    EXPECT_EQ(list->GetRowState(a), 0);
    EXPECT_EQ(host.log.back().kind, LOG_NOTE);

    // Play and record: both wait for the other station's end.
    host.options.m_nNewURLAction = 2;
    list->RunDefaultAction(a);
    EXPECT_TRUE(manager->CallsOf("AsyncRecord").empty());
    EXPECT_TRUE(manager->CallsOf("AsyncPlay").empty());
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].action, ACTION_PLAY_RECORD);
    EXPECT_EQ(list->GetRowState(b), S);
}

TEST_F(PlayRecordTest, TheTaskQueueStartsAndStopsStationsById)
{
    const long idA = static_cast<long>(list->GetLocationId(a));
    LOGON_INFO logon{"scheduled", "pw"};
    list->RecordLocation(idA, &logon);
    list->PlayLocation(idA, nullptr);
    EXPECT_EQ(list->GetRowState(a), P | R);
    EXPECT_EQ(list->GetRowData(a)->Logon.Login, "scheduled");
    list->StopRecordLocation(idA);
    EXPECT_EQ(list->GetRowState(a), P);
    EXPECT_EQ(list->GetRowData(a)->Logon.Login, "scheduled");
    list->StopPlayLocation(idA);
    EXPECT_EQ(list->GetRowState(a), S);
    EXPECT_TRUE(list->GetRowData(a)->Logon.Login.empty());
    EXPECT_EQ(manager->CallsOf("Async").back(), "AsyncStopPlay");

    manager->calls.clear();
    for (long unknown : {0L, 999L, -1L}) {
        list->PlayLocation(unknown, nullptr);
        list->RecordLocation(unknown, nullptr);
        list->StopPlayLocation(unknown);
        list->StopRecordLocation(unknown);
    }
    EXPECT_TRUE(manager->calls.empty());
}

// --- Outside players ------------------------------------------------------------

// The desktop's folders point into a folder of the test's own.
class OutsidePlayerListTest : public PlayRecordTest {
protected:
    void SetUp() override
    {
        PlayRecordTest::SetUp();
        folder_ = std::make_unique<orvane::test::TempDir>();
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
        setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        setenv("XDG_DATA_DIRS", folder_->file("none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", folder_->file("none").c_str(), 1);
        host.options.m_bInternalPlayer = 0;
    }
    void TearDown() override
    {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
        PlayRecordTest::TearDown();
    }

    static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                                 "XDG_CONFIG_DIRS"};
    std::unique_ptr<orvane::test::TempDir> folder_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(OutsidePlayerListTest, WithoutADefaultPlayerSaysSoAndCountsNothing)
{
    host.options.m_bDefaultPlayer = 1;
    list->Play(a, nullptr);
    EXPECT_EQ(host.errors, std::vector<std::string>{"No default player found"});
    EXPECT_EQ(Cell(a, COLUMN_PLAY_COUNT), "0");
    EXPECT_TRUE(host.programs.empty());
    EXPECT_TRUE(manager->CallsOf("Async").empty());
}

TEST_F(OutsidePlayerListTest, StartsTheDesktopsPlayerOrTheChosenOneWithTheAddressAsOneArgument)
{
    const std::string applications = folder_->file("data") + "/applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications + "/tester.desktop") << "[Desktop Entry]\nType=Application\nName=Tester\n"
                                                       "Exec=\"/opt/Test Player/play\" --enqueue %U\n";
    std::ofstream(folder_->file("mimeapps.list")) << "[Default Applications]\naudio/mpeg=tester.desktop;\n";
    const int odd = Add("http://odd.example/a;touch${IFS}PWNED;$(id)`id`\"q\"|sh");

    host.options.m_bDefaultPlayer = 1;
    list->Play(odd, nullptr);
    ASSERT_EQ(host.programs.size(), 1u);
    EXPECT_EQ(host.programs[0],
              (std::vector<std::string>{"/opt/Test Player/play", "--enqueue",
                                        "http://odd.example/a;touch${IFS}PWNED;$(id)`id`\"q\"|sh"}));
    EXPECT_EQ(Cell(odd, COLUMN_PLAY_COUNT), "1");
    EXPECT_EQ(list->GetRowState(odd), 0);  // an outside player is not followed

    host.options.m_bDefaultPlayer = 0;
    host.options.m_bExternalPlayer = 1;
    host.options.m_strExternalPlayerPath = "/usr/bin/chosen player";
    host.programStarts = FALSE;
    list->Play(a, nullptr);
    ASSERT_EQ(host.programs.size(), 2u);
    EXPECT_EQ(host.programs[1], (std::vector<std::string>{"/usr/bin/chosen player", "http://a.example/live"}));
    EXPECT_EQ(host.log.back().kind, LOG_ERROR);
    EXPECT_TRUE(manager->CallsOf("Async").empty());

    // With no player chosen at all, nothing happens.
    host.options.m_bExternalPlayer = 0;
    list->Play(a, nullptr);
    EXPECT_EQ(host.programs.size(), 2u);
    EXPECT_EQ(Cell(a, COLUMN_PLAY_COUNT), "1");
}
