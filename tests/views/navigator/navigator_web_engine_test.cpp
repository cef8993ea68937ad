// The navigator on the real web engine (offscreen, software rendering),
// pages served on 127.0.0.1: a page's stream link found and shown in the
// results bar, clicked, added as a station and played through the
// program's rippers manager from an Icecast2 station, while the page's
// download is only offered; pages' windows as tabs and pages that close
// them; hostile pages that cannot hold the navigator. Each test skips,
// saying why, where the engine cannot show a page.
#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_bar.h"
#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/dunmere_app.h"
#include "app/framework/view.h"
#include "app/main_frame.h"
#include "app/resource.h"
#include "app/services/station_services.h"

#include "road_fixture.h"
#include "web_engine_support.h"

#include "support/com_test_support.h"
#include "support/http_page_server.h"
#include "support/quiet_station_list.h"

#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

using capturehub::test::CEventRecorder;
using orvane::test::PumpFor;
using orvane::test::PumpUntil;

constexpr int kPageMs = 30000;
constexpr int kPlayMs = 60000;

void RegisterNavigatorModules()
{
    ASSERT_EQ(ocom::test::CallRegistrationEntry(PAGETOOLS_MODULE, false), S_OK);
    ASSERT_EQ(ocom::test::CallRegistrationEntry(VECTORSTAGE_MODULE, false), S_OK);
}

// The program's host with the add-station dialog answered by the test.
class CAnsweringHost : public CNavigatorHost {
public:
    explicit CAnsweringHost(std::function<BOOL(FOUND_STATION&)> answer) : m_answer(std::move(answer)) {}
    BOOL RunAddStationDialog(QWidget*, FOUND_STATION& station) override { return m_answer(station); }

private:
    std::function<BOOL(FOUND_STATION&)> m_answer;
};

// A host that keeps what the navigator tells the program.
class CRecordingHost : public CNavigatorHost {
public:
    CMainOptions* GetOptions() override { return &options; }
    Profile::CProfileStream* GetProfile() override { return nullptr; }
    void AddLogEntry(const std::string& text, int, BOOL) override { log.push_back(text); }
    void SetStatusText(const std::string&, int) override {}
    void SetProgressMode(int, BOOL) override {}
    BOOL AddLocation(const std::string& url, const std::string&, const std::string&, const std::string&,
                     const std::string&, BOOL, int) override
    {
        added.push_back(url);
        return TRUE;
    }
    // Cancelled; whileOpen runs first, as the loop of a modal dialog would.
    BOOL RunAddStationDialog(QWidget*, FOUND_STATION& station) override
    {
        offered.push_back(station.url);
        ++openDialogs;
        mostOpenDialogs = std::max(mostOpenDialogs, openDialogs);
        if (whileOpen)
            whileOpen();
        --openDialogs;
        return FALSE;
    }

    CMainOptions options;
    std::vector<std::string> log;
    std::vector<std::string> added;
    std::vector<std::string> offered;
    std::function<void()> whileOpen;
    int openDialogs = 0;
    int mostOpenDialogs = 0;
};

// The station list as far as a found station needs it: rows added by the
// director, and the new-address action, which plays the row's station
// through the rippers manager.
class CStationListDouble : public QWidget, public CView, public QuietStationList {
public:
    explicit CStationListDouble(std::string folder) : m_folder(std::move(folder)) {}

    int AddLocation(LOCATION_ENTRY* pEntry) override
    {
        if (!pEntry || pEntry->URL.empty())
            return -1;
        rows.push_back(*pEntry);
        return static_cast<int>(rows.size()) - 1;
    }
    void RunDefaultAction(int nRow) override
    {
        CDunmereApp* app = GetDunmereApp();
        CComPtr<IXStreamRipper> manager = app ? app->GetRippersManager() : nullptr;
        if (!manager || nRow < 0 || nRow >= static_cast<int>(rows.size()))
            return;
        // A small buffer, as the station list sets it, and no relay port to share.
        manager->put_BufferSize(16384);
        manager->put_RelayPort(-1);
        played = manager->AsyncPlay(CComBSTR(rows[nRow].URL.c_str()), CComBSTR(m_folder.c_str()), nRow + 1);
    }
    std::string GetLocationUrl(int nRow) override
    {
        return nRow >= 0 && nRow < static_cast<int>(rows.size()) ? rows[nRow].URL : std::string();
    }
    int GetAllLocations(std::list<LOCATION_ENTRY*>&) override { return static_cast<int>(rows.size()); }
    UINT GetLocationId(int nRow) override { return static_cast<UINT>(nRow + 1); }

    std::vector<LOCATION_ENTRY> rows;
    std::optional<HRESULT> played;  // AsyncPlay's result, once asked

private:
    std::string m_folder;
};

// Runs the program until body has run in its shown main window; the
// window is closed after it. Run()'s result.
int RunProgram(CDunmereApp& app, const std::function<void(CMainFrame*)>& body)
{
    QTimer::singleShot(0, [&] {
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        if (!frame) {
            ADD_FAILURE() << "the main window did not open";
            return;
        }
        body(frame);
        if (app.m_pMainWnd)
            app.m_pMainWnd->close();
    });
    return app.Run();
}

QWidget* PageWidget(CWebNavigatorView* view, int nTab)
{
    CWebBrowser2* browser = view->GetTabBrowser(nTab);
    QWidget* page = browser ? browser->findChild<QWidget*>() : nullptr;
    while (page && page->focusProxy())
        page = page->focusProxy();
    return page;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        files.push_back(entry.path().string());
    return files;
}

class NavigatorRoad : public capturehub::road::RoadTest {
protected:
    void SetUp() override
    {
        std::string why;
        if (!orvane::test::WebEngineReady(&why))
            GTEST_SKIP() << why;
        RoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        RegisterNavigatorModules();
    }
};

TEST_F(NavigatorRoad, AFoundStreamBecomesAStationThatPlaysWhileThePagesDownloadIsOnlyOffered)
{
    orvane::test::HttpPageServer pages;
    pages.setPage("/listen.pls",
                  "[playlist]\nNumberOfEntries=1\nFile1=" + StationUrl(capturehub::road::kStationOne) + "\n",
                  "audio/x-scpls");
    pages.setPage("/files/player.zip", std::string(4096, 'z'), "application/zip");
    pages.setPage("/",
                  "<html><head><title>Road radio</title></head><body style=\"margin:0\">"
                  "<a href=\"/files/player.zip\" style=\"display:block;width:300px;height:150px\">Get the player</a>"
                  "<a href=\"/listen.pls\">Road One</a> <a href=\"/about.html\">About</a></body></html>");
    const QString downloads = QWebEngineProfile::defaultProfile()->downloadPath();
    const std::vector<std::string> filesBefore = FilesIn(downloads.toStdString());

    std::vector<FOUND_STATION> offered;
    auto* stations = new CStationListDouble(scratchFolder());
    CDunmereApp app;
    app.SetQuiet(TRUE);
    CMainDirector* director = app.GetMainDirector();
    director->RegisterViewFactory(VIEW_RADIO, [&](QWidget*) -> QWidget* { return stations; });
    director->RegisterViewFactory(VIEW_NAVIGATOR, [&](QWidget* parent) -> QWidget* {
        return new CNavigatorFrame(parent, std::make_unique<CAnsweringHost>([&](FOUND_STATION& station) {
                                       offered.push_back(station);
                                       return station.description.empty() ? FALSE : TRUE;  // the download: Cancel
                                   }));
    });
    CComPtr<CEventRecorder> recorder = CEventRecorder::Create();

    RunProgram(app, [&](CMainFrame* frame) {
        ASSERT_EQ(recorder->Advise(app.GetRippersManager()), S_OK);
        app.GetOptions()->m_strHomePageUrl = pages.url("/");
        app.GetOptions()->m_nNewURLAction = 0;  // play
        frame->resize(1000, 700);
        frame->OnCmdMsg(ID_VIEW_NAVIGATOR, CN_COMMAND, nullptr, nullptr);
        auto* navigator = dynamic_cast<CNavigatorFrame*>(director->GetPane(PANE_NAVIGATOR));
        ASSERT_NE(navigator, nullptr);

        // The home page's stream link shows in the results bar.
        CNavigatorResultsBar* results = navigator->GetResultsBar();
        ASSERT_TRUE(orvane::test::PumpUntil(
            [&] {
                CListCtrlLink* list = results->GetShownList();
                return list && list->GetLinkItem(0) && !list->GetAnimation();
            },
            kPageMs))
            << "the page's links did not show";
        CListCtrlLink* list = results->GetShownList();
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text().toStdString(), "Road One");
        EXPECT_EQ(results->GetCaption(), "Road radio");
        EXPECT_EQ(navigator->GetAddressBar()->GetAddressList()->currentText().toStdString(), pages.url("/"));

        // A click in the page on the download: offered, never downloaded.
        QWidget* page = PageWidget(navigator->GetView(), 0);
        ASSERT_NE(page, nullptr);
        orvane::test::PumpFor(300);
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 70));
        ASSERT_TRUE(orvane::test::PumpUntil([&] { return !offered.empty(); }, kPageMs))
            << "the download was not offered";
        EXPECT_EQ(offered[0].url, pages.url("/files/player.zip"));
        EXPECT_EQ(offered[0].description, "");
        EXPECT_TRUE(stations->rows.empty()) << "cancelled: nothing added";

        // The found link, clicked and confirmed, becomes a station that plays.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        ASSERT_TRUE(orvane::test::PumpUntil([&] { return !stations->rows.empty(); }, kPageMs));
        ASSERT_EQ(offered.size(), 2u);
        EXPECT_EQ(offered[1].url, pages.url("/listen.pls"));
        EXPECT_EQ(offered[1].description, "Road One");
        EXPECT_EQ(stations->rows[0].URL, pages.url("/listen.pls"));
        EXPECT_EQ(stations->rows[0].Description, "Road One");
        EXPECT_EQ(stations->played, std::optional<HRESULT>(S_OK));
        EXPECT_TRUE(
            orvane::test::PumpUntil([&] { return recorder->Count(RipperEventDispid::OnDecodedAudio) >= 20; }, kPlayMs))
            << "the station did not play";
        EXPECT_GE(pages.requestCount("/listen.pls"), 1);

        // The main window's keys still work while the page has the keyboard.
        page->setFocus();
        orvane::test::PumpFor(100);
        QTest::keyClick(page, Qt::Key_1, Qt::ControlModifier);
        EXPECT_TRUE(orvane::test::PumpUntil([&] { return director->GetActiveView() == VIEW_RADIO; }, 5000));

        EXPECT_EQ(app.GetRippersManager()->StopPlay(), S_OK);
        recorder->Unadvise();
    });
    EXPECT_EQ(pages.requestCount("/files/player.zip"), 1) << "asked once by the engine, which was cancelled";
    EXPECT_EQ(FilesIn(downloads.toStdString()), filesBefore) << "nothing was downloaded";
}

class NavigatorOnWebEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!orvane::test::WebEngineReady(&why))
            GTEST_SKIP() << why;
        apartment = std::make_unique<ocom::test::Apartment>();
        RegisterNavigatorModules();
        auto owned = std::make_unique<CRecordingHost>();
        host = owned.get();
        frame = std::make_unique<CNavigatorFrame>(nullptr, std::move(owned));
        frame->resize(900, 600);
        frame->show();
        SendInitialUpdate(frame.get());
    }
    void TearDown() override
    {
        frame.reset();
        PumpFor(200);
        apartment.reset();
    }

    CWebNavigatorView* view() const { return frame->GetView(); }
    std::vector<std::string> ShownRows() const
    {
        std::vector<std::string> rows;
        if (CListCtrlLink* list = frame->GetResultsBar()->GetShownList())
            for (int i = 0; i < list->count(); ++i)
                rows.push_back(list->item(i)->text().toStdString());
        return rows;
    }

    orvane::test::HttpPageServer server;
    std::unique_ptr<ocom::test::Apartment> apartment;
    CRecordingHost* host = nullptr;
    std::unique_ptr<CNavigatorFrame> frame;
};

TEST_F(NavigatorOnWebEngine, APagesWindowOpensAsATabAndGoesWhenThePageClosesIt)
{
    server.setPage("/opener.html",
                   "<html><head><title>Opener</title></head><body><a href=\"a.pls\">A</a>"
                   "<script>window.open('popup.html');</script></body></html>");
    server.setPage("/popup.html",
                   "<html><head><title>Pop-up</title></head><body><a href=\"b.m3u\">B</a>"
                   "<script>(function ask() { fetch('close-now').then(function (answer) {"
                   "  if (answer.ok) window.close(); else setTimeout(ask, 100); }); })();</script></body></html>");

    view()->Navigate(server.url("/opener.html"));
    ASSERT_TRUE(
        PumpUntil([&] { return view()->GetTabCount() == 2 && ShownRows() == std::vector<std::string>{"B"}; }, kPageMs))
        << "the pop-up did not open in a tab of its own";
    EXPECT_EQ(view()->GetTabStrip()->GetTabText(1), "Pop-up");
    EXPECT_EQ(frame->GetResultsBar()->GetListCount(), 2);

    // The pop-up closes its window once the server says so.
    server.setPage("/close-now", "now", "text/plain");
    ASSERT_TRUE(PumpUntil([&] { return view()->GetTabCount() == 1; }, kPageMs)) << "the pop-up's tab stayed";
    EXPECT_EQ(view()->GetTabStrip()->GetTabText(0), "Opener");
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"A"});
    EXPECT_EQ(frame->GetResultsBar()->GetCaption(), "Opener");
}

TEST_F(NavigatorOnWebEngine, HostilePagesCannotHoldTheNavigator)
{
    server.setRedirect("/loop", "/loop");
    server.setPage("/storm.html",
                   "<html><body><script>"
                   "for (var i = 0; i < 60; ++i) window.open('storm.html?' + i);"
                   "</script></body></html>");
    server.setPage("/downloads.html",
                   "<html><body><script>"
                   "for (var i = 0; i < 40; ++i) {"
                   "  var a = document.createElement('a'); a.href = 'file' + (i % 10) + '.zip';"
                   "  a.download = ''; document.body.appendChild(a); a.click(); }"
                   "</script></body></html>");
    for (int i = 0; i < 10; ++i)
        server.setPage("/file" + std::to_string(i) + ".zip", "zip", "application/zip");
    server.setPage("/after.html", "<html><body><a href=\"after.pls\">After</a></body></html>");

    // Endless redirects end without holding the navigator.
    view()->Navigate(server.url("/loop"));
    PumpFor(2000);
    // Windows without end: a few tabs, and the pages stop getting more.
    view()->Navigate(server.url("/storm.html"));
    ASSERT_TRUE(PumpUntil([&] { return view()->GetTabCount() == CWebNavigatorView::kMaxTabs; }, kPageMs));
    PumpFor(2000);
    EXPECT_EQ(view()->GetTabCount(), CWebNavigatorView::kMaxTabs);
    // Downloads without end while the first offer's dialog is open: a few
    // wait, one dialog at a time, and nothing is downloaded.
    const QString downloads = QWebEngineProfile::defaultProfile()->downloadPath();
    const std::vector<std::string> filesBefore = FilesIn(downloads.toStdString());
    bool floodSeen = false;
    host->whileOpen = [&] {
        if (floodSeen)
            return;
        floodSeen = PumpUntil(
            [&] { return frame->GetResultsBar()->GetWaitingOffers() == CNavigatorResultsBar::kMaxWaitingOffers; },
            kPageMs);
    };
    view()->Navigate(server.url("/downloads.html"));
    ASSERT_TRUE(PumpUntil([&] { return floodSeen && frame->GetResultsBar()->GetWaitingOffers() == 0; }, kPageMs))
        << "the page's downloads did not come while the dialog was open";
    EXPECT_GE(host->offered.size(), 1 + CNavigatorResultsBar::kMaxWaitingOffers);
    EXPECT_EQ(host->mostOpenDialogs, 1) << "a dialog opened inside another";
    EXPECT_TRUE(host->added.empty());
    EXPECT_EQ(FilesIn(downloads.toStdString()), filesBefore) << "nothing was downloaded";

    // And the navigator still serves the next page.
    view()->Navigate(server.url("/after.html"));
    EXPECT_TRUE(PumpUntil([&] { return ShownRows() == std::vector<std::string>{"After"}; }, kPageMs));
    EXPECT_EQ(view()->GetTabCount(), 1);
}

}  // namespace
