// The search area driven as a user drives it, against directories served on
// 127.0.0.1: the bar's queries and page controls, the results list, stops
// and replaced searches, bad pages, and adding results to the station list.
#include "search_area.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "result_pages.h"

#include "support/http_page_server.h"
#include "support/icy_script_server.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using orvane::test::HttpPageServer;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using search_test::numberedRows;
using search_test::playlistUrl;
using search_test::resultPage;
using search_test::runUntil;
using search_test::SearchArea;

// The same text serves as the directory option and, in several tests, as the host part of the
// playlist URLs expected in the rows.
std::string host(int port) { return "127.0.0.1:" + std::to_string(port); }

// Drives one real search area against a directory on 127.0.0.1. A test sets the page first and
// searches after, and may point the options at another server between searches, because the host
// is taken up when a search starts.
class SearchViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        area = std::make_unique<SearchArea>();
        area->options.m_strDirectoryHost = host(server.port());
        DIRECTORY_LIMITS limits;
        // Short enough that a stalled directory fails well within runUntil's default bound of
        // 20000 ms. The stalled case among the bad pages expects this very number in its log line,
        // so the two change together.
        limits.stallTimeoutMs = 800;
        limits.totalTimeoutMs = 4000;
        area->view->SetLimits(limits);
        // The sort order a test chose is kept in the profile: each starts unsorted.
        area->view->SetSortColumn(-1, FALSE);
    }
    void TearDown() override
    {
        if (area) {
            // A message box that a test did not announce in expectedMessages fails that test here.
            // The check is skipped when the test has already destroyed the area itself.
            EXPECT_EQ(area->messages.size(), expectedMessages);
        }
        // The area goes while the fixture's server is still up; left to the member destructors the
        // order would be the same, since server is declared before area.
        area.reset();
    }

    QToolButton* button(UINT id) const { return area->bar->GetButton(id); }
    QComboBox* combo(UINT id) const { return area->bar->GetCombo(id); }
    // The caption tells the bar's state: kGoCaption when idle, kStopCaption while a search runs.
    std::string goCaption() const { return button(CSearchBar::IDC_SEARCH_GO)->text().toStdString(); }
    // Starts a search of a directory that takes the request and never answers.
    void startSilentSearch(IcyScriptServer& silent)
    {
        // The script takes the connection and then stays silent, so the search neither succeeds
        // nor fails by the directory's doing.
        silent.addScript(IcyScript().stall());
        area->options.m_strDirectoryHost = host(silent.port());
        // Default limits replace the fixture's 800 ms stall limit, which could end the search
        // before the test acts on it.
        area->view->SetLimits(DIRECTORY_LIMITS{});
        // Started through the director because searchByGenre would wait for the end of a search
        // that is meant to keep running.
        area->director.StartSearch("Jazz", "Jazz", SEARCH_BY_GENRE, 999, 0);
        // The connection proves that the search is really under way. A failed ASSERT leaves only
        // this helper, so callers check HasFatalFailure() before going on.
        ASSERT_TRUE(runUntil([&] { return silent.connections() == 1; }));
    }

    // Declared before area, so it is built first and its port is known when SetUp fills in the
    // host.
    HttpPageServer server;
    std::unique_ptr<SearchArea> area;
    // Message boxes the test means to cause; TearDown compares it with what the area recorded. It
    // starts at zero, so a test without boxes need not touch it.
    size_t expectedMessages = 0;
};

TEST_F(SearchViewTest, AGenreSearchFillsTheListThePageControlsAndTheLog)
{
    server.setPage("/directory/", resultPage(numberedRows(30), "Page 3 of 12"));
    // The user sorted by bitrate before: the new rows come sorted so.
    area->view->SetSortColumn(CSearchView::COLUMN_BITRATE, TRUE);
    // The genre's shown text and its query value differ: the request below asks for "Hip Hop",
    // while the rows and the last search text keep "Hip-Hop/Rap".
    ASSERT_TRUE(area->searchByGenre("Hip-Hop/Rap"));

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "/directory/?sgenre=Hip%20Hop&numresult=30&maxbitrate=999&startat=0");
    ASSERT_EQ(area->view->GetItemCount(), 30);
    const std::vector<std::string> bitrates = area->column(CSearchView::COLUMN_BITRATE);
    // Compared as numbers, because as text "128" would come before "64". Equal bitrates may stand
    // in either order.
    EXPECT_TRUE(std::is_sorted(bitrates.begin(), bitrates.end(),
                               [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));
    for (int row = 0; row < 30; ++row) {
        const CSearchView::ITEM_DATA* data = area->view->GetRowData(row);
        ASSERT_NE(data, nullptr);
        // "Station " is 8 characters long, so "Station 17" gives 17. The number is read from the
        // row because sorting by bitrate has moved the rows away from the order they were served
        // in.
        const int number = std::stoi(data->strDescription.substr(8));
        EXPECT_EQ(area->view->GetCellText(row, CSearchView::COLUMN_DESCRIPTION), "Station " + std::to_string(number));
        EXPECT_EQ(data->URL, playlistUrl(host(server.port()), 1000 + number));
        EXPECT_EQ(data->strSearchText, "Hip-Hop/Rap");
        // The served rows leave the track out for each third station: number 3 has an empty cell,
        // number 4 has "Song 4".
        EXPECT_EQ(area->view->GetCellText(row, CSearchView::COLUMN_TRACK_INFO),
                  number % 3 == 0 ? "" : "Song " + std::to_string(number));
    }
    EXPECT_EQ(area->view->GetLastSearchText(), "Hip-Hop/Rap");

    // Page 3 of 12: the page list holds 1..12 with 3 chosen.
    QComboBox* pages = combo(CSearchBar::IDC_SEARCH_PAGE);
    ASSERT_EQ(pages->count(), 12);
    EXPECT_EQ(pages->itemText(0), "1");
    EXPECT_EQ(pages->itemText(11), "12");
    // Indexes count from 0, so page 3 sits at index 2.
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(goCaption(), CSearchBar::kGoCaption);
    EXPECT_TRUE(button(CSearchBar::IDC_SEARCH_PREV)->isEnabled());
    EXPECT_TRUE(button(CSearchBar::IDC_SEARCH_NEXT)->isEnabled());
    EXPECT_TRUE(pages->isEnabled());

    const std::vector<std::string> log = area->logLines();
    const std::vector<std::string> expected = {"Initializing search engine ...", "Searching ...", "Formating result...",
                                               "Page 3 of 12"};
    // Each line is looked for from where the one before was found, which checks the order while
    // letting other lines stand between. Once a line is missing, the later ones fail too.
    auto at = log.begin();
    for (const std::string& line : expected) {
        at = std::find(at, log.end(), line);
        EXPECT_NE(at, log.end()) << line;
    }

    // Next asks for the fourth page of the same query.
    button(CSearchBar::IDC_SEARCH_NEXT)->click();
    ASSERT_TRUE(area->waitForEnd());
    ASSERT_EQ(server.requests().size(), 2u);
    // A page holds 30 results, so the fourth starts at (4 - 1) * 30 = 90.
    EXPECT_EQ(server.requests()[1], "/directory/?sgenre=Hip%20Hop&numresult=30&maxbitrate=999&startat=90");
    // Choosing a page in the list asks for it.
    pages->setCurrentIndex(7);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it. Index 7 is page 8, and (8 - 1) * 30 = 210.
    emit pages->activated(7);
    ASSERT_TRUE(area->waitForEnd());
    EXPECT_EQ(server.requests()[2], "/directory/?sgenre=Hip%20Hop&numresult=30&maxbitrate=999&startat=210");
}

TEST_F(SearchViewTest, PageControlsFollowThePageTheDirectoryReports)
{
    // Prev needs a page before the reported one, Next a page after it, and the page list more than
    // one page. On page 2 of 2, for example, Prev and the list are enabled and Next is not.
    const struct {
        const char* pageText;
        bool prev;
        bool next;
        bool pageList;
    } cases[] = {
        {"Page 1 of 1", false, false, false},
        {"Page 1 of 2", false, true, true},
        {"Page 2 of 2", true, false, true},
        {"", false, false, false},  // no page text: the first page of one
    };
    // The same area runs all the cases, so each search must also undo the control states left by
    // the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageText);
        server.setPage("/directory/", resultPage(numberedRows(2), c.pageText));
        ASSERT_TRUE(area->searchByGenre("Jazz"));
        EXPECT_EQ(button(CSearchBar::IDC_SEARCH_PREV)->isEnabled(), c.prev);
        EXPECT_EQ(button(CSearchBar::IDC_SEARCH_NEXT)->isEnabled(), c.next);
        EXPECT_EQ(combo(CSearchBar::IDC_SEARCH_PAGE)->isEnabled(), c.pageList);
    }
}

TEST_F(SearchViewTest, QueriesCarryTheirModeBitrateAndEscapedValue)
{
    // A second page is reported so that Next is enabled for the click at the end of the test.
    server.setPage("/directory/", resultPage(numberedRows(1), "Page 1 of 2"));
    combo(CSearchBar::IDC_SEARCH_BITRATE)->setCurrentIndex(3);  // "56K Modem"
    ASSERT_TRUE(area->searchByKeyword("rock & roll"));
    combo(CSearchBar::IDC_SEARCH_BITRATE)->setCurrentIndex(0);  // "DSL/Cable/LAN"
    ASSERT_TRUE(area->searchByKeyword("   "));  // blanks are a value
    // Unescaped, the "&" would end the sgenre value after "R" and start a new query parameter.
    ASSERT_TRUE(area->searchByGenre("R&B/Soul"));
    // This list entry stands for another query value: the request carries TopTen, not the text
    // shown.
    ASSERT_TRUE(area->searchByGenre("-=[Top 25 Streams]=-"));
    // Switching the mode after a search: Next pages the earlier search.
    area->bar->OnSelectSearchMode(1);
    // The bar is in keyword mode by now, yet Next repeats the genre query that produced the
    // current page, moved on by 30 results.
    button(CSearchBar::IDC_SEARCH_NEXT)->click();
    ASSERT_TRUE(area->waitForEnd());
    const std::vector<std::string> expected = {
        "/directory/?s=rock%20%26%20roll&numresult=30&maxbitrate=56&startat=0",
        "/directory/?s=%20%20%20&numresult=30&maxbitrate=999&startat=0",
        "/directory/?sgenre=R%26B%2FSoul&numresult=30&maxbitrate=999&startat=0",
        "/directory/?sgenre=TopTen&numresult=30&maxbitrate=999&startat=0",
        "/directory/?sgenre=TopTen&numresult=30&maxbitrate=999&startat=30",
    };
    // Comparing the whole list checks the order as well, and that no request was sent beyond these
    // five.
    EXPECT_EQ(server.requests(), expected);
    // Typed keywords are kept for the next time, latest first.
    QComboBox* keywords = combo(CSearchBar::IDC_SEARCH_KEYWORD);
    // Not an exact count, since the box may also hold keywords kept from earlier searches.
    ASSERT_GE(keywords->count(), 2);
    EXPECT_EQ(keywords->itemText(0), "   ");
    EXPECT_EQ(keywords->itemText(1), "rock & roll");
}

TEST_F(SearchViewTest, AnEmptyKeywordIsRefusedAndNothingIsSent)
{
    // Three pages leave Next enabled, which the paging step after the refusal depends on.
    server.setPage("/directory/", resultPage(numberedRows(1), "Page 1 of 3"));
    ASSERT_TRUE(area->searchByGenre("Jazz"));
    area->bar->GetCombo(CSearchBar::IDC_SEARCH_MODE)->setCurrentIndex(1);
    // Setting the index from code is not a user's choice, so the handler is called as well to put
    // the bar into keyword mode.
    area->bar->OnSelectSearchMode(1);
    combo(CSearchBar::IDC_SEARCH_KEYWORD)->setEditText(QString());
    // The click does not return until its message box is answered, so it has to run inside
    // answerMessageBox, which gives back the text.
    const std::string text = area->answerMessageBox([&] { button(CSearchBar::IDC_SEARCH_GO)->click(); });
    EXPECT_EQ(text, "You must supply a search value");
    expectedMessages = 1;
    EXPECT_FALSE(area->view->IsSearching());
    // Paging goes on with the last query that had a value.
    button(CSearchBar::IDC_SEARCH_NEXT)->click();
    ASSERT_TRUE(area->waitForEnd());
    // One request for the first search and one for Next: the refused search sent nothing.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1], "/directory/?sgenre=Jazz&numresult=30&maxbitrate=999&startat=30");
}

TEST_F(SearchViewTest, GoStopsARunningSearchAndTheEarlierRowsStay)
{
    server.setPage("/directory/", resultPage(numberedRows(4), "Page 1 of 1"));
    ASSERT_TRUE(area->searchByGenre("Jazz"));
    ASSERT_EQ(area->view->GetItemCount(), 4);

    IcyScriptServer silent;
    // Set up by hand instead of with startSilentSearch, because here the bar's own Go button has
    // to start the search.
    silent.addScript(IcyScript().stall());
    area->options.m_strDirectoryHost = host(silent.port());
    DIRECTORY_LIMITS patient;
    area->view->SetLimits(patient);
    button(CSearchBar::IDC_SEARCH_GO)->click();
    // Stop is pressed only after the directory has the connection, so it interrupts a search that
    // is waiting for an answer.
    ASSERT_TRUE(runUntil([&] { return silent.connections() == 1 && area->logHas("Searching ..."); }));
    // Brings the caption and the enabled states up to date before they are read.
    area->bar->UpdateControls();
    EXPECT_EQ(goCaption(), CSearchBar::kStopCaption);
    EXPECT_FALSE(button(CSearchBar::IDC_SEARCH_NEXT)->isEnabled());
    button(CSearchBar::IDC_SEARCH_GO)->click();  // Stop
    ASSERT_TRUE(area->waitForEnd());
    EXPECT_TRUE(area->logHas("Search finished"));
    // A stop asked for by the user is logged as an end, not as a failure.
    EXPECT_FALSE(area->logHas("Cannot complete search operation"));
    // The list is not emptied when a search starts, so a stopped one leaves the four earlier rows
    // in place.
    EXPECT_EQ(area->view->GetItemCount(), 4);
    EXPECT_EQ(goCaption(), CSearchBar::kGoCaption);
    // A second stop has nothing to wait for.
    area->view->StopSearch();
}

TEST_F(SearchViewTest, ASecondSearchReplacesTheRunningOneCleanly)
{
    // The first search hangs on a silent directory; the second is answered.
    IcyScriptServer silent;
    startSilentSearch(silent);
    ASSERT_FALSE(HasFatalFailure());
    // The second argument is the first station's number, so these rows are 50, 51 and 52 and
    // cannot be mistaken for those of another page.
    server.setPage("/directory/", resultPage(numberedRows(3, 50), "Page 1 of 1"));
    area->options.m_strDirectoryHost = host(server.port());
    area->director.StartSearch("Blues", "Blues", SEARCH_BY_GENRE, 999, 0);
    ASSERT_TRUE(area->waitForEnd());
    EXPECT_EQ(area->column(CSearchView::COLUMN_DESCRIPTION),
              (std::vector<std::string>{"Station 50", "Station 51", "Station 52"}));
    EXPECT_EQ(area->view->GetLastSearchText(), "Blues");

    // Many searches in a row, each replacing the last before or after its
    // page came: only the last one's rows are shown.
    std::vector<std::unique_ptr<HttpPageServer>> directories;
    // One server for each search, with its own range of station numbers: i = 0 serves 100 and 101,
    // i = 7 serves 800 and 801. The rows in the list therefore tell which search filled it.
    for (int i = 0; i < 8; ++i) {
        directories.push_back(std::make_unique<HttpPageServer>());
        directories.back()->setPage("/directory/", resultPage(numberedRows(2, 100 * (i + 1)), "Page 1 of 1"));
    }
    for (int i = 0; i < 8; ++i) {
        area->options.m_strDirectoryHost = host(directories[i]->port());
        area->director.StartSearch("Rock", "Rock " + std::to_string(i), SEARCH_BY_GENRE, 999, 0);
        // Odd searches are left to reach their directory before the next one replaces them, even
        // ones are replaced at once, so both timings occur. The wait only shifts the timing, so
        // its result is not checked.
        if (i % 2)
            runUntil([&] { return directories[i]->requests().size() == 1; }, 2000);
    }
    ASSERT_TRUE(area->waitForEnd());
    // The condition never holds, which makes this a plain pause with Qt's loop running. A late
    // result from a replaced search would show up in the checks below.
    runUntil([] { return false; }, 200);  // whatever an earlier search still had queued
    EXPECT_EQ(area->column(CSearchView::COLUMN_DESCRIPTION), (std::vector<std::string>{"Station 800", "Station 801"}));
    EXPECT_EQ(area->view->GetLastSearchText(), "Rock 7");
    EXPECT_EQ(goCaption(), CSearchBar::kGoCaption);
}

TEST_F(SearchViewTest, BadPagesEndWithALogLineAndKeepTheEarlierRows)
{
    // These five rows and the search text "Jazz" are what each failing search below must leave
    // untouched.
    server.setPage("/directory/", resultPage(numberedRows(5), "Page 1 of 1"));
    ASSERT_TRUE(area->searchByGenre("Jazz"));
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    // In each case the directory fails in its own way, and the reason is the exact last log line.
    // The large page is 800 blocks of 64 KiB, 50 MiB in all, so the 2 MB limit is passed after a
    // small part of it. The redirect leads back to the same server, which answers with a redirect
    // again until the limit of 5.
    const struct {
        const char* what;
        IcyScript script;
        const char* reason;
    } cases[] = {
        {"not found", IcyScript().send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnone"),
         "The directory answered HTTP 404"},
        {"a 50 MB page", IcyScript().send(ok + "\r\n").repeat(std::string(64 * 1024, '<'), 800),
         "The page is larger than 2 MB"},
        {"a stalled server", IcyScript().send(ok + "\r\n<html>").stall(), "The directory sent nothing for 800 ms"},
        {"a redirect loop",
         IcyScript().send("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         "Maximum (5) redirects followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IcyScriptServer bad;
        bad.addScript(c.script);
        area->options.m_strDirectoryHost = host(bad.port());
        // The log keeps the lines of earlier cases, so the wait counts from here. Four new lines
        // are enough: two for the start of the search, then the failure and its reason.
        const size_t before = area->logLines().size();
        ASSERT_TRUE(area->searchByGenre("- Blues"));
        ASSERT_TRUE(runUntil([&] { return area->logLines().size() >= before + 4; }));
        const std::vector<std::string> log = area->logLines();
        const std::vector<std::string> tail(log.end() - 2, log.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"Cannot complete search operation", c.reason}));
        EXPECT_EQ(area->view->GetItemCount(), 5);
        EXPECT_EQ(area->view->GetLastSearchText(), "Jazz");
    }
    // Broken markup is read as far as it goes.
    std::string broken = resultPage(numberedRows(3), "Page 1 of 1");
    // Cuts the page where the third station's name would begin. The first two rows stay whole, and
    // the third has no name to be listed under.
    broken.resize(broken.find("Station 3"));
    broken += "<td><<<&&&\x01";
    server.setPage("/directory/", broken);
    area->options.m_strDirectoryHost = host(server.port());
    ASSERT_TRUE(area->searchByGenre("- Blues"));
    EXPECT_EQ(area->column(CSearchView::COLUMN_DESCRIPTION), (std::vector<std::string>{"Station 1", "Station 2"}));
}

TEST_F(SearchViewTest, WithoutADirectorySearchSaysWhatIsMissing)
{
    // Neither host can be searched: one is empty, the other has a path behind the name.
    const struct {
        const char* host;
        const char* line;
    } cases[] = {
        {"",
         "Cannot search: no station directory is set. Enter the directory's host (DirectoryHost) in the network "
         "options."},
        {"dir.test/directory",
         "Cannot search: the station directory's host \"dir.test/directory\" is not a host name."},
    };
    for (const auto& c : cases) {
        area->options.m_strDirectoryHost = c.host;
        // The search still counts as ended, so this returns true although no directory was asked.
        ASSERT_TRUE(area->searchByGenre("Jazz"));
        EXPECT_TRUE(runUntil([&] { return area->logHas(c.line); }));
        // The reason is only in the log, so the output pane has to be open for the user to see it.
        EXPECT_TRUE(area->director.IsOutputPaneVisible());
        EXPECT_EQ(goCaption(), CSearchBar::kGoCaption);
    }
    // The fixture's own server is still running, and neither attempt reached it.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SearchViewTest, TheLogNamesTheProxyAndItsLoginButNeverThePassword)
{
    IcyScriptServer proxy;
    const std::string page = resultPage(numberedRows(2), "Page 1 of 1");
    proxy.addScript(
        IcyScript().send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page));
    // This name need not resolve on the test machine: the request goes to the proxy, which answers
    // with the page itself.
    area->options.m_strDirectoryHost = "dir.test";
    area->options.m_bUseProxy = 1;
    area->options.m_strProxyAddress = "127.0.0.1";
    area->options.m_strProxyPort = std::to_string(proxy.port());
    area->options.m_strProxyLogin = "me";
    area->options.m_strProxyPassword = "Secret-77";
    ASSERT_TRUE(area->searchByGenre("Jazz"));
    ASSERT_TRUE(runUntil([&] { return area->logHas("Page 1 of 1"); }));
    EXPECT_TRUE(
        area->logHas("Searching via proxy server [http://me@127.0.0.1:" + area->options.m_strProxyPort + "] ..."));
    // The whole log is searched, not just the proxy line, so a password in an error or status line
    // would fail the test too.
    for (const std::string& line : area->logLines())
        EXPECT_EQ(line.find("Secret-77"), std::string::npos) << line;
    EXPECT_EQ(area->view->GetItemCount(), 2);
    // Row links are completed with the directory's host, not with the address of the proxy that
    // delivered the page.
    EXPECT_EQ(area->view->GetRowData(0)->URL, playlistUrl("dir.test", 1001));
}

TEST_F(SearchViewTest, ChosenRowsAreAddedToTheStationList)
{
    server.setPage("/directory/", resultPage(numberedRows(5), "Page 1 of 1"));
    ASSERT_TRUE(area->searchByKeyword("jazz"));
    CSearchView* view = area->view;

    // Nothing chosen: said so, nothing added.
    EXPECT_EQ(area->answerMessageBox([&] { view->OnAddResultsToList(); }), "No records selected");
    expectedMessages = 1;
    CCmdUI update(ID_ADD_SEARCH_RESULTS);
    // As in MFC, FALSE leaves a command without a handler enabled, so a disabled state here comes
    // from the view's own answer.
    update.DoUpdate(view, FALSE);
    EXPECT_FALSE(update.m_bEnabled);
    // The playlist commands are disabled as well while the search view is the one asked.
    for (UINT id : {static_cast<UINT>(ID_FILE_OPEN_PLAYLIST), static_cast<UINT>(ID_FILE_SAVE_PLAYLIST)}) {
        CCmdUI playlist(id);
        playlist.DoUpdate(view, FALSE);
        EXPECT_FALSE(playlist.m_bEnabled) << id;
    }

    // Three chosen: three stations, the new-station action for the last one only.
    for (int row : {0, 2, 4})
        view->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    update.DoUpdate(view, FALSE);
    EXPECT_TRUE(update.m_bEnabled);
    EXPECT_TRUE(view->OnCmdMsg(ID_ADD_SEARCH_RESULTS, CN_COMMAND, nullptr, nullptr));
    ASSERT_EQ(area->added().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Rows 0, 2 and 4 were chosen and are added from top to bottom, so the i-th station comes
        // from row i * 2.
        const int row = static_cast<int>(i) * 2;
        const LOCATION_ENTRY& entry = area->added()[i].entry;
        EXPECT_EQ(entry.URL, view->GetRowData(row)->URL);
        EXPECT_EQ(entry.Description, view->GetCellText(row, CSearchView::COLUMN_DESCRIPTION));
        EXPECT_EQ(entry.Bitrate, view->GetCellText(row, CSearchView::COLUMN_BITRATE));
        EXPECT_EQ(entry.TrackInfo, view->GetCellText(row, CSearchView::COLUMN_TRACK_INFO));
        EXPECT_EQ(entry.Genre, "jazz");
        EXPECT_EQ(entry.TrackRecognition, 1);
        // With several stations added at once, only the last asks for the default action.
        EXPECT_EQ(area->added()[i].defaultAction, i == 2);
    }
    // Log lines can arrive after the command returns. Station 5 is added last, so once its line is
    // there the other two can be checked without waiting.
    ASSERT_TRUE(runUntil([&] { return area->logHas("Added found URL for station \"Station 5\""); }));
    EXPECT_TRUE(area->logHas("Added found URL for station \"Station 1\""));
    EXPECT_TRUE(area->logHas("Added found URL for station \"Station 3\""));

    // Added again: the log says the list has it, and nothing is added twice.
    view->SetItemState(2, 0, LVIS_SELECTED);
    // Only row 0, which the list already has, stays chosen for the second attempt.
    view->SetItemState(4, 0, LVIS_SELECTED);
    EXPECT_TRUE(view->OnCmdMsg(ID_ADD_SEARCH_RESULTS, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(area->added().size(), 3u);
    const std::string again = "Not added: the station list has " + view->GetRowData(0)->URL + " already";
    ASSERT_TRUE(runUntil([&] { return area->logHas(again); })) << again;
}

// A directory row whose playlist link names a port out of range: the station
// list refuses it (and says why); the view's own line does not claim the list
// has it already, and the other chosen row comes in.
TEST_F(SearchViewTest, ARowTheStationListRefusesIsNotSaidToBeListedAlready)
{
    // The first link is a full address and reaches the row unchanged; the second is relative and
    // is completed with the directory's host. Port 99999 is above 65535, the highest a port can
    // be.
    server.setPage("/directory/",
                   resultPage({{"Out of range", "http://127.0.0.1:99999/sbin/shoutcast-playlist.pls?rn=7", "128", ""},
                               {"Station 2", "sbin/shoutcast-playlist.pls?rn=1002&amp;file=filename.pls", "64", ""}},
                              "Page 1 of 1"));
    ASSERT_TRUE(area->searchByKeyword("range"));
    CSearchView* view = area->view;
    ASSERT_EQ(view->GetItemCount(), 2);
    // The row is found by its name, so the test does not depend on the order of the list.
    const int bad = view->GetCellText(0, CSearchView::COLUMN_DESCRIPTION) == "Out of range" ? 0 : 1;
    EXPECT_EQ(view->GetRowData(bad)->URL, "http://127.0.0.1:99999/sbin/shoutcast-playlist.pls?rn=7");
    view->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    view->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    view->OnAddResultsToList();
    ASSERT_EQ(area->added().size(), 1u);
    EXPECT_EQ(area->added()[0].entry.Description, "Station 2");
    ASSERT_TRUE(runUntil([&] { return area->logHas("Added found URL for station \"Station 2\""); }));
    // "Not added" is the start of the line the view logs for a station that is already listed,
    // which would be untrue of a refused one.
    for (const std::string& line : area->logLines())
        EXPECT_EQ(line.find("Not added"), std::string::npos) << line;
}

TEST_F(SearchViewTest, OneChosenRowGoesThroughTheAddDialog)
{
    server.setPage("/directory/", resultPage(numberedRows(3), "Page 1 of 1"));
    ASSERT_TRUE(area->searchByGenre("- Smooth"));
    CSearchView* view = area->view;
    const std::string url = view->GetRowData(1)->URL;
    ADD_LOCATION_FIELDS shown;
    bool accept = false;
    // Stands in for the dialog: it notes the fields offered, then cancels or edits them as accept
    // says. It captures locals by reference, so the test can change the answer between two calls.
    view->SetAddLocationDialog([&](QWidget*, ADD_LOCATION_FIELDS& fields) -> BOOL {
        shown = fields;
        if (!accept)
            return FALSE;
        fields.url = "http://elsewhere.test/listen.pls";
        fields.genre = "Smooth Jazz";
        fields.bDefaultActionNow = FALSE;
        // Ends up as TrackRecognition 0 in the entry; the rows added together in the test above
        // get 1.
        fields.bRecognizeTracks = FALSE;
        return TRUE;
    });
    view->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    view->OnAddResultsToList();
    EXPECT_EQ(shown.url, url);
    EXPECT_EQ(shown.genre, "- Smooth");
    EXPECT_EQ(shown.description, "Station 2");
    EXPECT_TRUE(area->added().empty());  // cancelled

    accept = true;
    // Cancelling left the row chosen, so the same command works again without a new selection.
    view->OnAddResultsToList();
    ASSERT_EQ(area->added().size(), 1u);
    const LOCATION_ENTRY& entry = area->added()[0].entry;
    EXPECT_EQ(entry.URL, "http://elsewhere.test/listen.pls");
    EXPECT_EQ(entry.Genre, "Smooth Jazz");
    EXPECT_EQ(entry.Description, "Station 2");
    EXPECT_EQ(entry.TrackRecognition, 0);
    EXPECT_FALSE(area->added()[0].defaultAction);
    // The row keeps what the dialog said; its cells stay as the directory gave them.
    EXPECT_EQ(view->GetRowData(1)->URL, "http://elsewhere.test/listen.pls");
    EXPECT_EQ(view->GetCellText(1, CSearchView::COLUMN_DESCRIPTION), "Station 2");
}

TEST_F(SearchViewTest, EnterSearchesAndDoubleClickAndTheContextMenuAdd)
{
    server.setPage("/directory/", resultPage(numberedRows(3), "Page 1 of 1"));
    QWidget* frame = area->view->window();
    frame->activateWindow();
    // Keyboard focus exists only in the active window, and activation may take a few turns of the
    // loop.
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == frame; }));

    // Enter in the keyword box starts the search, as Go does.
    area->bar->GetCombo(CSearchBar::IDC_SEARCH_MODE)->setCurrentIndex(1);
    area->bar->OnSelectSearchMode(1);
    QComboBox* keyword = combo(CSearchBar::IDC_SEARCH_KEYWORD);
    keyword->setEditText(QStringLiteral("blues"));
    keyword->setFocus();
    ASSERT_TRUE(runUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        // An editable combo box may hand the focus to its inner line edit, so either widget will
        // do; the key goes to whichever has it.
        return focus == keyword || focus == keyword->lineEdit();
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(area->waitForEnd());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "/directory/?s=blues&numresult=30&maxbitrate=999&startat=0");
    ASSERT_EQ(area->view->GetItemCount(), 3);

    // A double click with a row chosen adds it.
    CSearchView* view = area->view;
    view->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    ASSERT_EQ(area->added().size(), 1u);
    EXPECT_EQ(area->added()[0].entry.Description, "Station 2");

    // The context menu offers the one command, and it adds the chosen row.
    std::string offered;
    // Armed before the menu opens, because the menu runs its own loop and the code after sendEvent
    // waits until it closes. The timer fires inside that loop, reads the entries, triggers the
    // first and closes the menu.
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                offered += action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)") + ";";
            if (!menu->actions().isEmpty())
                menu->actions().first()->trigger();
            menu->close();
        }
    });
    // Drops the row chosen for the double click, so the menu's command adds row 2 alone.
    view->clearSelection();
    view->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    EXPECT_EQ(offered, "&Add Location(s)...;");
    ASSERT_EQ(area->added().size(), 2u);
    EXPECT_EQ(area->added()[1].entry.Description, "Station 3");

    // Without a chosen row there is no menu and no double-click action.
    view->clearSelection();
    // The timer has already fired, so a menu opened here would stay open and hold the test up.
    QApplication::sendEvent(view->viewport(), &event);
    // Near the lower left corner, in the empty space below the three rows.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, view->viewport()->height() - 5));
    EXPECT_EQ(area->added().size(), 2u);
}

TEST_F(SearchViewTest, TheKeyboardAloneChoosesAResultAndAddsItAndTheCommandsFollowTheChoice)
{
    server.setPage("/directory/", resultPage(numberedRows(3), "Page 1 of 1"));
    area->director.StartSearch("Jazz", "Jazz", SEARCH_BY_GENRE, 999, 0);
    ASSERT_TRUE(area->waitForEnd());
    CSearchView* view = area->view;
    ASSERT_EQ(view->GetItemCount(), 3);
    // Asks the view for the command's state anew on each call, so the result follows the current
    // selection.
    const auto enabled = [&](UINT nID) {
        CCmdUI state(nID);
        state.DoUpdate(view, TRUE);
        return state.m_bEnabled;
    };
    view->clearSelection();
    EXPECT_FALSE(enabled(ID_ADD_SEARCH_RESULTS)) << "nothing chosen";
    // Enter with nothing chosen must not add the current row or any other.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(area->added().empty());

    // Home goes to row 0 and Down to row 1, so "Station 2" is chosen without the mouse.
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Down);
    ASSERT_EQ(view->GetNextSelectedItem(-1), 1);
    EXPECT_TRUE(enabled(ID_ADD_SEARCH_RESULTS));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_EQ(area->added().size(), 1u);
    EXPECT_EQ(area->added()[0].entry.Description, "Station 2");
}

TEST_F(SearchViewTest, ClosingDuringASearchStopsItAtOnce)
{
    IcyScriptServer silent;
    startSilentSearch(silent);
    ASSERT_FALSE(HasFatalFailure());
    // Destroys the view while its search still waits for the silent directory. The local server
    // outlives it, so the end cannot come from a dropped connection.
    area.reset();  // the frame goes with the search running
    // Getting here is the result: a search that could not be stopped would hold up the reset
    // above. TearDown then finds no area and skips its message count.
    SUCCEED();
}

TEST_F(SearchViewTest, PageControlsGiveWayToGoWhenTheBarIsNarrow)
{
    CSearchBar* bar = area->bar;
    QWidget* next = button(CSearchBar::IDC_SEARCH_NEXT);
    QWidget* page = combo(CSearchBar::IDC_SEARCH_PAGE);
    QWidget* prev = button(CSearchBar::IDC_SEARCH_PREV);
    // Edges as the list control counts them: the right one is past the last pixel.
    const int goRight = button(CSearchBar::IDC_SEARCH_GO)->geometry().right() + 1;
    // A minimum width would keep the bar from following the narrow sizes below.
    bar->setMinimumWidth(0);
    // Before a search has pages there is no page list, empty and unnamed,
    // between Prev and Next.
    bar->resize(1200, 27);
    EXPECT_FALSE(page->isVisibleTo(bar));
    EXPECT_TRUE(prev->isVisibleTo(bar));
    // The hidden page list leaves no hole: Prev ends 3 pixels before Next begins.
    EXPECT_EQ(prev->geometry().right() + 1 + 3, next->geometry().left());
    // Page 1 of 3 gives the list entries to show, so it takes its place between Prev and Next.
    bar->SetPageInfo(1, 3);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->isVisibleTo(bar));
    EXPECT_EQ(page->toolTip(), "Result page");
    // From wide to narrow: Prev gives way first, then the page list, then Next.
    int lastVisible = 3;
    // Steps of 7 pixels from 1200 down to 304, fine enough to see the controls go one at a time.
    for (int width = 1200; width >= 300; width -= 7) {
        SCOPED_TRACE(width);
        bar->resize(width, 27);
        // The page controls keep to the right edge, side by side.
        EXPECT_EQ(next->geometry().right(), width - 4);
        EXPECT_LT(page->geometry().right(), next->geometry().left());
        EXPECT_LT(prev->geometry().right(), page->geometry().left());
        int visible = 0;
        for (QWidget* control : {next, page, prev}) {
            // A control shows exactly when it begins to the right of Go's edge. Hidden ones are
            // still positioned, which is why their geometry can be compared at each width.
            EXPECT_EQ(control->isVisibleTo(bar), goRight < control->geometry().left());
            visible += control->isVisibleTo(bar) ? 1 : 0;
        }
        // Narrowing the bar never brings a control back.
        EXPECT_LE(visible, lastVisible);
        // With the next line this fixes the order: one visible control must be Next, two must be
        // Next and the page list.
        EXPECT_TRUE(visible < 1 || next->isVisibleTo(bar));
        EXPECT_TRUE(visible < 2 || page->isVisibleTo(bar));
        lastVisible = visible;
    }
    EXPECT_EQ(lastVisible, 0);
    bar->resize(1200, 27);
    // Prev is the first to give way, so its return shows that widening the bar undoes the hiding.
    EXPECT_TRUE(prev->isVisibleTo(bar));
}

}  // namespace
