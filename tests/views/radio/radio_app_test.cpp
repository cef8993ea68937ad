// The Radio view inside the program: the application with its main window,
// director, status bar, log pane, title and tray, the rippers manager made by
// ProgID over test doubles of its rippers (a registered install's Capturehub
// with doubles in place of Forkline and the Windows Media ripper). The view is
// the program's station list, the main window's commands reach it whatever
// view shows, and what its events show never carries a password.
#include "radio_test_support.h"

#include "app/dunmere_app.h"
#include "app/framework/cmd_target.h"
#include "app/main_frame.h"
#include "app/output_list.h"
#include "app/resource.h"
#include "app/status_bar.h"

#include "capturehub_test_support.h"
#include "registry_helpers.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "xml/document.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace radio::test;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;

namespace {

constexpr int kBoundMs = 20000;

bool runUntil(const std::function<bool()>& done, int boundMs = kBoundMs)
{
    return orvane::test::qtRunUntil(done, boundMs);
}

// Runs the program with the Radio view and the arguments; body runs once
// the main window shows.
void RunProgram(const std::function<void(CDunmereApp&, CMainFrame*, CLocationList*)>& body,
                std::vector<std::string> args = {})
{
    orvane::test::qtTestApp();
    // Each run starts without the station file an earlier one left.
    std::remove(CLocationList::GetStationFilePath().c_str());
    ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
    ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, true), S_OK);
    CDunmereApp app;
    app.SetQuiet(TRUE);
    app.SetCommandLine(std::move(args));
    app.GetMainDirector()->RegisterViewFactory(VIEW_RADIO, CreateLocationList);
    EXPECT_EQ(RunWithMainWindow(
                  app,
                  [&](CMainFrame* frame) {
                      auto* list = dynamic_cast<CLocationList*>(app.GetMainDirector()->GetPane(PANE_LOCATIONLIST));
                      EXPECT_TRUE(list);
                      if (list)
                          body(app, frame, list);
                  },
                  4 * kBoundMs),
              0);
}

// The log pane's texts, one line each.
std::vector<std::string> LogTexts(CMainDirector* director)
{
    std::vector<std::string> texts;
    auto* log = dynamic_cast<COutputList*>(director->GetPane(PANE_OUTPUT));
    for (int row = 0; log && row < log->GetModel()->rowCount(); ++row)
        texts.push_back(log->GetModel()->GetText(row, COutputListModel::COLUMN_EVENT));
    return texts;
}

bool Logged(CMainDirector* director, const std::string& part)
{
    for (const std::string& text : LogTexts(director))
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(RadioInTheProgram, PlaysAndStopsAStationThroughTheMainWindowsCommands)
{
    RunProgram([](CDunmereApp& app, CMainFrame* frame, CLocationList* list) {
        CMainDirector* director = app.GetMainDirector();
        EXPECT_TRUE(list->IsConnectedToManager());
        director->AddLocation("double.example/live", "Double FM", "", "Test", "128", FALSE, 1);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetLocationUrl(0), "http://double.example/live");
        EXPECT_EQ(list->GetNextSelectedItem(-1), 0);

        // Play and Record act on the station chosen in the list: the menu's
        // and toolbar's items wait while another view fills the window.
        const auto enabled = [&](UINT nID) {
            CCmdUI state(nID);
            state.DoUpdate(frame, TRUE);
            return state.m_bEnabled;
        };
        EXPECT_TRUE(enabled(ID_PLAY));
        EXPECT_TRUE(enabled(ID_RECORD));
        frame->OnCmdMsg(ID_VIEW_SEARCH, CN_COMMAND, nullptr, nullptr);
        EXPECT_FALSE(enabled(ID_PLAY)) << "no station in sight";
        EXPECT_FALSE(enabled(ID_RECORD));
        frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
        EXPECT_TRUE(enabled(ID_PLAY));
        list->SetItemState(0, 0, LVIS_SELECTED);
        EXPECT_FALSE(enabled(ID_PLAY)) << "no station chosen";
        EXPECT_FALSE(enabled(ID_RECORD));
        list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);

        // Play from another view: the command reaches the station list.
        frame->OnCmdMsg(ID_VIEW_SEARCH, CN_COMMAND, nullptr, nullptr);
        EXPECT_TRUE(frame->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(list->GetCellText(0, COLUMN_STATUS), "Play");
        CRadioStatusBar* status = frame->GetStatusBar();
        ASSERT_TRUE(runUntil([&] { return status->GetPaneText(1) == "Play"; })) << status->GetPaneText(1);
        // The log shows an entry's lines one under the other.
        EXPECT_TRUE(Logged(director, "Connecting to [http://double.example/live]"));
        EXPECT_TRUE(Logged(director, "(Double FM)"));
        EXPECT_TRUE(Logged(director, "Connected to http://double.example/live"));
        EXPECT_EQ(frame->GetDocument()->GetTitle(), "http://double.example/live");

        EXPECT_TRUE(frame->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(list->GetCellText(0, COLUMN_STATUS), "Finished");
        ASSERT_TRUE(runUntil([&] { return list->GetRowState(0) == 0; }));
        EXPECT_EQ(list->GetCellText(0, COLUMN_STATUS), "Finished");
        EXPECT_EQ(status->GetPaneText(1), "Disconnected");
        EXPECT_TRUE(Logged(director, "Track: 'Artist - Title' finished"));
        EXPECT_EQ(frame->GetDocument()->GetTitle(), "No URL");
    });
}

// Every event with a password in the station's address, a login brought
// with the request and one typed into the real dialog: none of them in a log
// line, a status text, the tray tip, the title or a file.
TEST(RadioInTheProgram, NoPasswordReachesTheLogTheStatusBarTheTrayTheTitleOrAFile)
{
    const std::vector<std::string> secrets = {"addr-secret", "login-secret", "typed-secret"};
    RunProgram([&](CDunmereApp& app, CMainFrame* frame, CLocationList* list) {
        CMainDirector* director = app.GetMainDirector();
        director->ShowTrayIcon(TRUE, frame);
        director->AddLocation("http://listener:addr-secret@secure.example:8000/live", "", "", "", "", FALSE, 1);
        const long id = static_cast<long>(list->GetLocationId(0));
        const std::string url = list->GetLocationUrl(0);

        std::vector<std::string> seen;
        const auto look = [&] {
            for (int pane = 0; pane < 7; ++pane)
                seen.push_back("status: " + frame->GetStatusBar()->GetPaneText(pane));
            for (const std::string& text : LogTexts(director))
                seen.push_back("log: " + text);
            seen.push_back("title: " + frame->GetDocument()->GetTitle());
            seen.push_back("caption: " + frame->windowTitle().toStdString());
            if (QSystemTrayIcon* tray = director->GetTrayIcon())
                seen.push_back("tray: " + tray->toolTip().toStdString());
        };

        const LOGON_INFO logon{"listener", "login-secret"};
        list->PlayLocation(id, &logon);
        list->RecordLocation(id, &logon);
        ASSERT_TRUE(runUntil([&] { return frame->GetStatusBar()->GetPaneText(1) == "Record/Play"; }));
        look();
        CComPtr<IRipperDouble> ripper = capturehub::test::LatestDouble(kForklineDouble);
        ASSERT_TRUE(ripper);
        const CComBSTR address(url);
        const LONG cookie = static_cast<LONG>(id);
        using capturehub::test::Raise;

        // The login: the row's, then, asked again, the dialog's.
        int dialogs = 0;
        const auto answerDialog = [&] {
            QTimer::singleShot(100, [&] {
                auto* dialog = qobject_cast<CAuthDlg*>(QApplication::activeModalWidget());
                ASSERT_TRUE(dialog);
                ++dialogs;
                dialog->findChild<QLineEdit*>("Password")->setText("typed-secret");
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == "OK")
                        button->click();
            });
        };
        CComVariant login, password;
        EXPECT_EQ(Raise(ripper, Dispid::OnAcquireCredentials, CComBSTR("secure.example"), CComBSTR("Members"),
                        static_cast<VARIANT*>(&login), static_cast<VARIANT*>(&password), cookie),
                  S_OK);
        EXPECT_EQ(ocom::FromBSTR(password.bstrVal), "login-secret");
        answerDialog();
        EXPECT_EQ(Raise(ripper, Dispid::OnAcquireCredentials, CComBSTR("secure.example"), CComBSTR("Members"),
                        static_cast<VARIANT*>(&login), static_cast<VARIANT*>(&password), cookie),
                  S_OK);
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(ocom::FromBSTR(password.bstrVal), "typed-secret");
        look();

        const CComBSTR withAddress("request for " + url);
        Raise(ripper, Dispid::OnConnecting, address, cookie);
        look();
        Raise(ripper, Dispid::OnConnected, address, cookie);
        look();
        Raise(ripper, Dispid::OnStartBuffering, cookie);
        Raise(ripper, Dispid::OnBufferContentChanged, LONG(40), cookie);
        look();
        Raise(ripper, Dispid::OnBufferFull, cookie);
        for (DISPID message :
             {Dispid::OnRipperInternalMessage, Dispid::OnRipperIncomingMessage, Dispid::OnRipperOutgoingMessage})
            Raise(ripper, message, withAddress, cookie);
        Raise(ripper, Dispid::OnRippingNewTrack, CComBSTR("Artist - Title"), cookie);
        Raise(ripper, Dispid::OnPlayingNewTrack, CComBSTR("Artist - Title"), cookie);
        Raise(ripper, Dispid::OnRippingProgress, cookie);
        Raise(ripper, Dispid::OnAudioSettings, LONG(44100), LONG(2), cookie);
        look();
        for (DISPID error : {Dispid::OnNetworkError, Dispid::OnRippingError, Dispid::OnAudioError})
            Raise(ripper, error, LONG(-3), withAddress, cookie);
        look();
        Raise(ripper, Dispid::OnFinishRippingTrack, CComBSTR("Artist - Title"), cookie);
        look();
        frame->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return list->GetRowState(0) == 0; }));
        // Messages posted to the log pane have arrived.
        runUntil([] { return false; }, 300);
        look();

        ASSERT_GT(seen.size(), 50u);
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& text) {
            return text.find("secure.example:8000/live") != std::string::npos;
        }));
        for (const std::string& text : seen)
            for (const std::string& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
    });
    // What the program left on disk: its profile, and anything in its home.
    std::vector<std::string> files = {std::getenv("ORVANE_REGISTRY")};
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("ORVANE_HOME"), error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    for (const std::string& file : files) {
        const std::string text = orvane::test::readFile(file);
        for (const char* secret : {"login-secret", "typed-secret"})
            EXPECT_EQ(text.find(secret), std::string::npos) << file;
    }
}

TEST(RadioInTheProgram, ThePlaylistOnTheCommandLineIsImportedAtStart)
{
    orvane::test::TempDir dir;
    const std::string playlist = dir.file("started with.pls");
    ASSERT_TRUE(orvane::test::writeFile(playlist, "[playlist]\nFile1=http://double.example/cmd\nNumberOfEntries=1\n"));
    // The parser's reading: a switch and its number are no part of the
    // location, which keeps its blank.
    RunProgram(
        [&](CDunmereApp& app, CMainFrame*, CLocationList* list) {
            EXPECT_EQ(app.GetCommandLineInfo().m_strLocation, playlist);
            ASSERT_EQ(list->GetItemCount(), 1);
            EXPECT_EQ(list->GetLocationUrl(0), "http://double.example/cmd");
            EXPECT_EQ(list->GetCellText(0, COLUMN_GENRE), "Retrieved from " + playlist);
        },
        {"-task", "0", playlist});
}

// Addresses no station is played over, on every road into the program: the
// command line, a second start of the real program handing one over, and
// what the search and the navigator add through the director. Each is
// refused with the reason in the log; none becomes a station, none reaches
// the rippers manager.
TEST(RadioInTheProgram, EveryRoadRefusesAnAddressNoStationIsPlayedOverAndSaysWhy)
{
    const std::pair<std::string, std::string> bads[] = {
        {"file:///etc/passwd", "it names a file on this computer (a station address begins with http:// or mms://)"},
        {"ftp://host/x", "it begins with ftp: (a station address begins with http:// or mms://)"},
        {"javascript:alert(1)", "it begins with javascript: (a station address begins with http:// or mms://)"},
        {"http://127.0.0.1:99999/", "it names port 99999 (a port is a number from 1 to 65535)"},
    };
    const auto refused = [](const std::string& url, const std::string& reason) {
        return "The station " + url + " was not added: " + reason;
    };
    for (const auto& [url, reason] : bads) {
        SCOPED_TRACE(url);
        RunProgram(
            [&, url = url, reason = reason](CDunmereApp& app, CMainFrame*, CLocationList* list) {
                CMainDirector* director = app.GetMainDirector();
                EXPECT_TRUE(Logged(director, refused(url, reason))) << "from the command line";
                EXPECT_EQ(list->GetItemCount(), 0);

                const auto times = [&](const std::string& line) {
                    const std::vector<std::string> texts = LogTexts(director);
                    return std::count(texts.begin(), texts.end(), line);
                };
                // A second start hands the address over.
                for (const auto& [other, otherReason] : bads) {
                    const std::string line = refused(other, otherReason);
                    const auto before = times(line);
                    orvane::test::ChildProcess second;
                    ASSERT_TRUE(second.start({ORVANE_PROGRAM, other}));
                    ASSERT_TRUE(runUntil([&] { return !second.running(); }));
                    EXPECT_EQ(second.wait(0), 0);
                    EXPECT_TRUE(runUntil([&] { return times(line) == before + 1; })) << "handed over: " << other;
                }

                // Found by the search or in the navigator.
                for (const auto& [other, otherReason] : bads) {
                    const std::string line = refused(other, otherReason);
                    const auto before = times(line);
                    EXPECT_FALSE(director->AddLocation(other, "Found", "", "", "", TRUE, 1));
                    EXPECT_TRUE(runUntil([&] { return times(line) == before + 1; }));
                }
                EXPECT_EQ(list->GetItemCount(), 0);
                EXPECT_FALSE(Logged(director, "Connecting to"));
            },
            {url});
    }
}

// The program itself keeps each station the moment it comes, not only at its
// end: stations handed over by second starts (an address, then a playlist of
// 500) are in radios.xml when the running copy is killed with SIGKILL.
TEST(RadioInTheProgram, StationsHandedOverOutliveAKilledProgram)
{
    RegisterShellServers();
    // The handed-over stations are only kept, not played.
    setDword(HKEY_CURRENT_USER, ProfileKey("Options"), "NewURLAction", 3);
    orvane::test::TempDir dir;
    const std::string home = dir.file("home"), runtime = dir.file("run");
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string stations = home + "/radios.xml";
    const auto program = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"env", "ORVANE_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, ORVANE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    orvane::test::ChildProcess first;
    // A second start, tried again while the first is still starting.
    const auto handOver = [&](const std::string& arg) {
        std::string output;
        for (int attempt = 0; attempt < 10 && first.running(); ++attempt)
            if (orvane::test::runCommand(program({arg}), 30000, &output) == 0)
                return true;
        ADD_FAILURE() << output;
        return false;
    };
    const auto stationsHold = [&](const std::string& url) {
        return orvane::test::readFile(stations).find("<URL>" + url + "</URL>") != std::string::npos;
    };

    ASSERT_TRUE(first.start(program({}), dir.file("first.out")));
    // It listens for later starts (a start before that would be the first).
    ASSERT_TRUE(orvane::test::waitUntil([&] { return fs::exists(runtime + "/orvane/instance.sock"); }, 30000))
        << orvane::test::readFile(dir.file("first.out"));
    ASSERT_TRUE(handOver("http://127.0.0.1:9/handed-over")) << orvane::test::readFile(dir.file("first.out"));
    EXPECT_TRUE(orvane::test::waitUntil([&] { return stationsHold("http://127.0.0.1:9/handed-over"); }, 30000));

    std::string playlist = "[playlist]\n";
    for (int i = 1; i <= 500; ++i)
        playlist += "File" + std::to_string(i) + "=http://127.0.0.1:9/s" + std::to_string(i) + "\n";
    ASSERT_TRUE(orvane::test::writeFile(dir.file("many.pls"), playlist));
    ASSERT_TRUE(handOver(dir.file("many.pls")));
    EXPECT_TRUE(orvane::test::waitUntil([&] { return stationsHold("http://127.0.0.1:9/s500"); }, 30000));

    kill(first.pid(), SIGKILL);
    first.wait(30000);
    std::unique_ptr<xml::Document> document = xml::Document::load(stations);
    ASSERT_TRUE(document) << orvane::test::readFile(stations);
    std::vector<std::string> urls;
    for (xml::Element location = document->root().firstChild(); location; location = location.nextSibling())
        for (xml::Element child = location.firstChild(); child; child = child.nextSibling())
            if (child.name() == "URL")
                urls.push_back(child.text());
    ASSERT_EQ(urls.size(), 501u);
    EXPECT_EQ(urls.front(), "http://127.0.0.1:9/handed-over");
    EXPECT_EQ(urls.back(), "http://127.0.0.1:9/s500");
}
