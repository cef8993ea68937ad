// The navigator driven as a user drives it, over fake browser controls and
// real page analyzers: tabs opened by navigation and by pages' new windows,
// closed by the close button and by pages, each with its link list in the
// results bar; status and progress; the navigation commands; the address
// bar with its history; found streams offered and added as stations; the
// bar's state and the history through a restart.
#include "navigator_test_support.h"

#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_bar.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/app_messages.h"
#include "app/resource.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace orvane::test {
namespace {

constexpr char kFirst[] = "http://first.example/";
constexpr char kSecond[] = "http://second.example/";

// The helpers read the widgets anew on each call. Tab numbers are positions in the strip, so after
// a tab closes the same number can mean another tab; tests that need a certain browser keep a
// reference to it.
class NavigatorFrameTest : public NavigatorTest {
protected:
    // The tab strip's texts, in order.
    std::vector<std::string> Tabs() const
    {
        std::vector<std::string> tabs;
        CNavigatorTab* strip = view()->GetTabStrip();
        for (int i = 0; i < strip->GetCount(); ++i)
            tabs.push_back(strip->GetTabText(i));
        return tabs;
    }
    // The rows of the shown list.
    std::vector<std::string> ShownRows() const
    {
        std::vector<std::string> rows;
        // No list is shown when there is no tab, and the result is then empty, as it is for a list
        // without rows.
        if (CListCtrlLink* list = results()->GetShownList())
            for (int i = 0; i < list->count(); ++i)
                rows.push_back(list->item(i)->text().toStdString());
        return rows;
    }
    // Opens a pop-up from the tab's page; the control handed to the page.
    CComPtr<IDispatch> OpenPopup(int nTab, bool* cancelled = nullptr)
    {
        // Gives back the control the page receives for its new window, or null when the window was
        // refused; the flag tells the refusal apart.
        return BrowserOf(nTab)->FireNewWindow(cancelled);
    }
    BOOL Command(UINT nID) { return frame->OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr); }
    CCmdUI Update(UINT nID)
    {
        CCmdUI state(nID);
        // In MFC's CCmdUI the TRUE disables a command that nothing handles, so a test that expects
        // an enabled command also proves that it has a handler.
        state.DoUpdate(frame.get(), TRUE);
        return state;
    }
    std::vector<std::string> AddressEntries() const
    {
        std::vector<std::string> entries;
        for (int i = 0; i < bar()->GetAddressList()->count(); ++i)
            entries.push_back(bar()->GetAddressList()->itemText(i).toStdString());
        return entries;
    }
    void TypeAddress(const std::string& address)
    {
        QLineEdit* edit = bar()->GetAddressList()->lineEdit();
        // Selecting the old text first makes the typed keys replace it; otherwise they would be
        // added to the last address.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(address));
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

TEST_F(NavigatorFrameTest, NavigatingReplacesEveryTabByOneTitledWithTheAddress)
{
    view()->Navigate(kFirst);
    ASSERT_EQ(view()->GetTabCount(), 1);
    EXPECT_EQ(BrowserOf(0)->navigated, std::vector<std::string>{kFirst}) << "through the tab's analyzer";
    CComPtr<IDispatch> popup = OpenPopup(0);
    OpenPopup(0);
    ASSERT_EQ(view()->GetTabCount(), 3);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{kFirst, "Popup window", "Popup window"}));
    // The page holds the control through another interface than the test does, and such pointers
    // may differ for one object. IsEqualObject compares the COM identity instead.
    EXPECT_TRUE(popup && BrowserOf(1) && CComPtr<IWebBrowser2>(BrowserOf(1)).IsEqualObject(popup))
        << "the new tab's control takes the window";
    EXPECT_EQ(results()->GetListCount(), 3);
    // The copied references keep the three controls alive past the next navigation, so their state
    // can still be read.
    std::vector<CComPtr<CFakeBrowser>> old = host->browsers;

    view()->Navigate(kSecond);
    EXPECT_EQ(Tabs(), std::vector<std::string>{kSecond});
    EXPECT_EQ(results()->GetListCount(), 1);
    EXPECT_EQ(results()->GetCaption(), kSecond);
    for (const CComPtr<CFakeBrowser>& browser : old) {
        EXPECT_TRUE(browser->closed);
        // The analyzer and the control refer to each other while the tab lives. Cutting this link
        // on closing lets the references fall to zero.
        EXPECT_FALSE(browser->site) << "the analyzer and the control no longer hold each other";
    }

    // The page's title names its tab and the results bar.
    BrowserOf(0)->FireTitleChange("Second's stations");
    EXPECT_EQ(Tabs(), std::vector<std::string>{"Second's stations"});
    EXPECT_EQ(results()->GetCaption(), "Second's stations");
}

TEST_F(NavigatorFrameTest, APageThatClosesItsWindowTakesOnlyItsTabAndTheCurrentTabKeepsItsList)
{
    view()->Navigate(kFirst);
    OpenPopup(0);
    OpenPopup(0);
    const char* pages[] = {"<a href=a.pls>A</a>", "<a href=b.pls>B</a>", "<a href=c.pls>C</a>"};
    // Each tab gets a page, an address and a title of its own, so a mix-up between tabs shows in
    // the rows or in the caption.
    for (int i = 0; i < 3; ++i) {
        LoadPage(i, pages[i], "http://page" + std::to_string(i) + ".example/");
        BrowserOf(i)->FireTitleChange("Page " + std::to_string(i));
    }
    ASSERT_EQ(view()->GetTabStrip()->GetCurtab(), 2);
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"C"});
    // Kept by reference, because once this tab has gone BrowserOf(1) gives the browser of "Page
    // 2".
    CComPtr<CFakeBrowser> middle = BrowserOf(1);

    // The page asks from its own event; its tab goes once the event is over.
    middle->FireWindowClosing();
    // Still three here: removing the tab inside the event would destroy the browser that is in the
    // middle of calling.
    EXPECT_EQ(view()->GetTabCount(), 3);
    ASSERT_TRUE(RunUntil([&] { return view()->GetTabCount() == 2; }));
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Page 0", "Page 2"}));
    EXPECT_EQ(middle->stops, 1) << "the closing tab is the one stopped";
    EXPECT_TRUE(middle->closed);
    // Index 1 is now the former third tab. Its list stays shown although its position moved from 2
    // to 1.
    EXPECT_EQ(BrowserOf(0)->stops + BrowserOf(1)->stops, 0);
    EXPECT_EQ(results()->GetListCount(), 2);
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"C"}) << "the shown list is still the current tab's";
    EXPECT_EQ(results()->GetCaption(), "Page 2");

    // The close button takes the current tab; the other's list shows.
    QTest::mouseClick(view()->GetTabStrip()->GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(Tabs(), std::vector<std::string>{"Page 0"});
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"A"});
    EXPECT_EQ(results()->GetCaption(), "Page 0");

    // Switching back and forth between tabs switches list and caption.
    OpenPopup(0);
    LoadPage(1, "<a href=d.pls>D</a>", "http://page3.example/");
    view()->GetTabStrip()->SetCurtab(0);
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"A"});
    view()->GetTabStrip()->SetCurtab(1);
    EXPECT_EQ(ShownRows(), std::vector<std::string>{"D"});
    // Two tabs, two list widgets: the lists of the closed tabs have been destroyed and not merely
    // hidden.
    EXPECT_EQ(results()->findChildren<CListCtrlLink*>().size(), 2u);

    // The last tab gone, no list is left and the caption is the bar's own.
    QTest::mouseClick(view()->GetTabStrip()->GetCloseButton(), Qt::LeftButton);
    QTest::mouseClick(view()->GetTabStrip()->GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(view()->GetTabCount(), 0);
    EXPECT_EQ(results()->GetListCount(), 0);
    EXPECT_EQ(results()->GetShownList(), nullptr);
    EXPECT_EQ(results()->GetCaption(), CNavigatorResultsBar::kNoTabCaption);
    EXPECT_TRUE(results()->findChildren<CListCtrlLink*>().empty());
}

TEST_F(NavigatorFrameTest, StatusAndProgressFollowTheBrowsersOfEveryTab)
{
    view()->Navigate(kFirst);
    OpenPopup(0);
    // The begin comes from the first tab and the end from the pop-up. One pair of values in the
    // progress shows that the tabs share it and that an end from either one finishes it.
    BrowserOf(0)->FireDownloadBegin();
    BrowserOf(1)->FireStatusText("http://first.example/listen.pls");
    BrowserOf(1)->FireDownloadComplete();
    EXPECT_EQ(host->progress, (std::vector<int>{1, 0}));
    EXPECT_EQ(host->status,
              (std::vector<StatusText>{{"Navigating...", 1}, {"http://first.example/listen.pls", 2}, {"Finished", 1}}));
}

TEST_F(NavigatorFrameTest, TheNavigationCommandsActOnTheCurrentTab)
{
    // Without a tab they do nothing.
    for (UINT id : {ID_NAVIGATE_STOP, ID_NAVIGATE_BACK, ID_NAVIGATE_FORWARD})
        EXPECT_TRUE(Command(id));
    // The commands report themselves as handled even without a tab, but leave no trace in the log
    // or the status.
    EXPECT_TRUE(host->log.empty());
    EXPECT_TRUE(host->status.empty());

    view()->Navigate(kFirst);
    // A new pop-up becomes the current tab, so the commands below must reach browser 1 and leave
    // browser 0 alone.
    OpenPopup(0);
    // The buttons' commands go through the frame to the view.
    QTest::mouseClick(bar()->GetButton(ID_NAVIGATE_BACK), Qt::LeftButton);
    QTest::mouseClick(bar()->GetButton(ID_NAVIGATE_FORWARD), Qt::LeftButton);
    QTest::mouseClick(bar()->GetButton(ID_NAVIGATE_STOP), Qt::LeftButton);
    EXPECT_EQ(BrowserOf(1)->backs, 1);
    EXPECT_EQ(BrowserOf(1)->forwards, 1);
    EXPECT_EQ(BrowserOf(1)->stops, 1);
    EXPECT_EQ(BrowserOf(0)->backs + BrowserOf(0)->forwards + BrowserOf(0)->stops, 0);
    // These single entries come from the stop; going back and forward reports nothing itself.
    EXPECT_EQ(host->progress, std::vector<int>{0});
    EXPECT_EQ(host->status, (std::vector<StatusText>{{"Finished", 1}}));
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Finished", LOG_INFO}}));

    // A stop that fails says nothing.
    BrowserOf(1)->stopResult = E_FAIL;
    Command(ID_NAVIGATE_STOP);
    // The one line is from the stop that worked, so the failed one added none.
    EXPECT_EQ(host->log.size(), 1u);

    // Home: the home page in one tab.
    host->options.m_strHomePageUrl = "http://home.example/";
    QTest::mouseClick(bar()->GetButton(ID_NAVIGATE_HOME), Qt::LeftButton);
    ASSERT_EQ(view()->GetTabCount(), 1);
    EXPECT_EQ(BrowserOf(0)->navigated, std::vector<std::string>{"http://home.example/"});
    EXPECT_TRUE(Command(ID_NAVIGATE_HOME)) << "as the director sends it";
    // The host keeps every browser it made: the first tab, the pop-up and one for each of the two
    // Home commands.
    EXPECT_EQ(host->browsers.size(), 4u);
}

// Each case makes the host fail at a different step of building a tab, so that what was built
// before that step has to be undone.
struct FAILURE_CASE {
    const char* what;
    std::function<void(CTestNavigatorHost&)> arrange;
};

TEST_F(NavigatorFrameTest, ATabThatCannotBeMadeLeavesNothingBehind)
{
    const FAILURE_CASE cases[] = {
        {"no analyzer", [](CTestNavigatorHost& h) { h.analyzerResult = REGDB_E_CLASSNOTREG; }},
        {"no control", [](CTestNavigatorHost& h) { h.controlResult = E_OUTOFMEMORY; }},
        {"the control refuses its site",
         [](CTestNavigatorHost& h) { h.prepareControl = [](CFakeBrowser& b) { b.siteResult = E_FAIL; }; }},
        {"the control has no events",
         [](CTestNavigatorHost& h) { h.prepareControl = [](CFakeBrowser& b) { b.refuseEvents = true; }; }},
    };
    for (const FAILURE_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings of the case before are taken back first, since the round needs one working
        // tab before its failure is arranged.
        host->analyzerResult = S_OK;
        host->controlResult = S_OK;
        host->prepareControl = nullptr;
        view()->Navigate(kFirst);
        ASSERT_EQ(view()->GetTabCount(), 1);
        c.arrange(*host);
        // Browsers from here on belong to the failing attempts; earlier ones are left out of the
        // checks below.
        const size_t made = host->browsers.size();
        OpenPopup(0);
        // Navigating closes the old tab before it makes the new one. When the making fails, no tab
        // at all remains, not the former page.
        view()->Navigate(kSecond);
        EXPECT_EQ(view()->GetTabCount(), 0);
        EXPECT_EQ(view()->GetTabStrip()->GetCount(), 0);
        EXPECT_EQ(results()->GetListCount(), 0);
        EXPECT_EQ(bar()->GetFollowedAnalyzer(), nullptr);
        // When a case fails before a control exists there may be nothing to go through. The later
        // failures leave controls that must be closed, without a site and without event sinks.
        for (size_t i = made; i < host->browsers.size(); ++i) {
            EXPECT_TRUE(host->browsers[i]->closed);
            EXPECT_FALSE(host->browsers[i]->site);
            EXPECT_EQ(host->browsers[i]->SinkCount(), 0u);
        }
    }
    // The last two cases changed nothing but this hook, and both results were set to S_OK at the
    // start of their rounds, so the host works again.
    host->prepareControl = nullptr;
    view()->Navigate(kFirst);
    EXPECT_EQ(view()->GetTabCount(), 1);
    EXPECT_EQ(results()->GetListCount(), 1);
}

TEST_F(NavigatorFrameTest, APageOpeningWindowsWithoutEndGetsAFewTabs)
{
    view()->Navigate(kFirst);
    int cancelled = 0;
    for (int i = 0; i < 100; ++i) {
        bool refused = false;
        CComPtr<IDispatch> window = OpenPopup(0, &refused);
        cancelled += refused ? 1 : 0;
        // A refused window and a missing control must go together: a page told that its window was
        // cancelled gets no control, and the other way round.
        EXPECT_EQ(refused, !window);
    }
    EXPECT_EQ(view()->GetTabCount(), CWebNavigatorView::kMaxTabs);
    // The first tab already takes one of the places. With a limit of 10, nine pop-ups would open
    // and 100 - 9 = 91 would be refused.
    EXPECT_EQ(cancelled, 100 - (CWebNavigatorView::kMaxTabs - 1));
    EXPECT_EQ(results()->GetListCount(), CWebNavigatorView::kMaxTabs);
}

TEST_F(NavigatorFrameTest, GoTakesTheTypedTextIntoTheHistoryAndAChosenEntryAsItIs)
{
    TypeAddress("radio.example");
    ASSERT_EQ(view()->GetTabCount(), 1);
    // The text reaches the browser as typed; no scheme is put in front.
    EXPECT_EQ(BrowserOf(0)->navigated, std::vector<std::string>{"radio.example"});
    EXPECT_EQ(AddressEntries(), std::vector<std::string>{"radio.example"});

    // The page arrives from a redirect: the first entry shows where.
    LoadPage(0, "<p>hi</p>", "http://www.radio.example/welcome.html");
    // The completed page replaces the typed text in the first entry instead of adding a second one
    // for the same visit.
    EXPECT_EQ(AddressEntries(), std::vector<std::string>{"http://www.radio.example/welcome.html"});
    EXPECT_EQ(bar()->GetAddressList()->currentIndex(), 0);

    // No page is loaded after these two, so their entries stay as typed, the newest on top.
    TypeAddress(kFirst);
    TypeAddress(kSecond);
    EXPECT_EQ(AddressEntries(), (std::vector<std::string>{kSecond, kFirst, "http://www.radio.example/welcome.html"}));

    // An entry chosen from the list is navigated to and joins nothing; it
    // moves to the top, which its completed page then names.
    CAddressList* list = bar()->GetAddressList();
    // Choosing takes two steps here: the index is set, then the signal is sent that a user's
    // choice would send. Entry 2 moves to the top and the other two slide down in their order.
    list->setCurrentIndex(2);
    emit list->entryChosen(2);
    EXPECT_EQ(BrowserOf(0)->navigated, std::vector<std::string>{"http://www.radio.example/welcome.html"});
    EXPECT_EQ(AddressEntries(), (std::vector<std::string>{"http://www.radio.example/welcome.html", kSecond, kFirst}));
    LoadPage(0, "<p>hi</p>", "http://www.radio.example/welcome.html");
    EXPECT_EQ(AddressEntries().size(), 3u) << "no entry lost, none doubled";

    // An empty address still opens a tab for it.
    list->setCurrentIndex(-1);
    list->setEditText(QString());
    QTest::mouseClick(bar()->GetButton(ID_NAVIGATE_GO), Qt::LeftButton);
    ASSERT_EQ(view()->GetTabCount(), 1);
    EXPECT_EQ(BrowserOf(0)->navigated, std::vector<std::string>{""});
}

TEST_F(NavigatorFrameTest, TheAddressBarFollowsTheFirstTabUntilItClosesAndNoOtherAnalyzerUndoesThat)
{
    view()->Navigate(kFirst);
    OpenPopup(0);
    IHtmlParser* first = view()->GetTabAnalyzer(0);
    IHtmlParser* popup = view()->GetTabAnalyzer(1);
    EXPECT_TRUE(bar()->IsFollowing(first));

    LoadPage(1, "<p>popup</p>", "http://popup.example/");
    // Navigate itself adds nothing to the history either; entries come from a typed address or
    // from a completed page of the followed tab.
    EXPECT_TRUE(AddressEntries().empty()) << "the pop-up's pages are not followed";
    LoadPage(0, "<p>first</p>", kFirst);
    EXPECT_EQ(AddressEntries(), std::vector<std::string>{kFirst});

    // Both browsers number their sinks alike; only the followed analyzer ends the following.
    EXPECT_EQ(bar()->Unadvise(popup), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(bar()->IsFollowing(first));
    LoadPage(0, "<p>again</p>", "http://first.example/again.html");
    EXPECT_EQ(AddressEntries()[0], "http://first.example/again.html");
    EXPECT_EQ(bar()->Unadvise(nullptr), E_POINTER);

    // The first tab closes: the next tab that opens is followed.
    BrowserOf(0)->FireWindowClosing();
    ASSERT_TRUE(RunUntil([&] { return view()->GetTabCount() == 1; }));
    EXPECT_FALSE(bar()->IsFollowing(first));
    // The pop-up is now tab 0 but is still not followed, so its page leaves the first entry as it
    // was. Following passes to a newly opened tab, not to one that is left over.
    LoadPage(0, "<p>popup</p>", "http://popup.example/next.html");
    EXPECT_EQ(AddressEntries()[0], "http://first.example/again.html");
    OpenPopup(0);
    EXPECT_TRUE(bar()->IsFollowing(view()->GetTabAnalyzer(1)));
}

TEST_F(NavigatorFrameTest, AFoundLinkBecomesAStationThroughTheDialog)
{
    view()->Navigate(kFirst);
    LoadPage(0, "<a href=rock.pls>Rock FM</a>", kFirst);
    // The offer has to start with this value; the second click then changes it in the dialog.
    host->options.m_bRecognizeTracks = 0;
    CListCtrlLink* list = results()->GetShownList();
    ASSERT_NE(list, nullptr);
    auto click = [&] {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    };

    // Cancelled: nothing added, nothing logged.
    host->log.clear();
    host->dialog = [](FOUND_STATION&) { return FALSE; };
    click();
    ASSERT_TRUE(RunUntil([&] { return host->offered.size() == 1; }));
    EXPECT_EQ(host->offered[0].url, "http://first.example/rock.pls");
    EXPECT_EQ(host->offered[0].description, "Rock FM");
    EXPECT_EQ(host->offered[0].genre, "");
    EXPECT_FALSE(host->offered[0].bRecognizeTracks) << "the box starts from the option";
    EXPECT_TRUE(host->added.empty());
    host->log.clear();
    RunFor(20);
    EXPECT_TRUE(host->log.empty());

    // The user's answers are what is added.
    host->dialog = [](FOUND_STATION& station) {
        station.description = "Rock Antenna";
        station.genre = "Rock";
        station.bRecognizeTracks = TRUE;
        station.bDefaultActionNow = FALSE;
        return TRUE;
    };
    click();
    ASSERT_TRUE(RunUntil([&] { return host->added.size() == 1; }));
    // The whole record is compared, so a field filled by mistake would show as well as a wrong
    // one.
    EXPECT_EQ(host->added[0],
              (AddedStation{"http://first.example/rock.pls", "Rock Antenna", "", "Rock", "", FALSE, 1}));
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Added found URL for station \"Rock Antenna\"", LOG_INFO}}));

    // The same link again: the list has it, and the log says so.
    host->log.clear();
    click();
    ASSERT_TRUE(RunUntil([&] { return !host->log.empty(); }));
    // The dialog was accepted a second time too, yet the number of added stations stays at one.
    EXPECT_EQ(host->added.size(), 1u);
    EXPECT_EQ(
        host->log,
        (std::vector<LogLine>{{"Not added: the station list has http://first.example/rock.pls already", LOG_INFO}}));
}

// Stream links that no station is played over: the station list refuses
// them (and says why); the bar's own line does not claim the list has them.
TEST_F(NavigatorFrameTest, ALinkTheStationListRefusesIsNotSaidToBeListedAlready)
{
    view()->Navigate(kFirst);
    // Both links end in .pls and so are listed, whatever their scheme or port. Port 99999 lies
    // above 65535, the highest that TCP has.
    LoadPage(0, "<a href=ftp://host/x.pls>Ftp</a><a href=http://127.0.0.1:99999/x.pls>Port</a>", kFirst);
    CListCtrlLink* list = results()->GetShownList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    host->log.clear();
    for (int row = 0; row < 2; ++row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        // Waiting for each offer before the next click keeps the two in row order for the checks
        // by index.
        ASSERT_TRUE(RunUntil([&] { return host->offered.size() == static_cast<size_t>(row) + 1; }));
    }
    RunFor(20);
    EXPECT_EQ(host->offered[0].url, "ftp://host/x.pls");
    EXPECT_EQ(host->offered[1].url, "http://127.0.0.1:99999/x.pls");
    EXPECT_TRUE(host->added.empty());
    EXPECT_TRUE(host->log.empty());
}

TEST_F(NavigatorFrameTest, EnterAndTheAddLinksCommandOfferTheChosenLinkAsAClickDoes)
{
    view()->Navigate(kFirst);
    LoadPage(0, "<a href=rock.pls>Rock FM</a><a href=jazz.m3u>Jazz</a>", kFirst);
    CListCtrlLink* list = results()->GetShownList();
    ASSERT_NE(list, nullptr);
    // Every dialog is cancelled at first, so the offers can be counted without any station being
    // added.
    host->dialog = [](FOUND_STATION&) { return FALSE; };
    EXPECT_FALSE(Update(ID_ADD_NAVIGATOR_LINKS).m_bEnabled) << "no link chosen";

    // The keyboard alone: down to the second link, then Enter.
    list->setFocus();
    // Home goes to the first row and Down to the second, which makes jazz.m3u the chosen link.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    RunFor(20);
    EXPECT_TRUE(host->offered.empty()) << "moving to a link does not offer it";
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return host->offered.size() == 1; }));
    EXPECT_EQ(host->offered[0].url, "http://first.example/jazz.m3u");

    // "Add Navigator Links..." (menu and toolbar) offers the chosen link.
    ASSERT_TRUE(Update(ID_ADD_NAVIGATOR_LINKS).m_bEnabled);
    // Without a dialog function the fake host accepts the offer as it stands, so the station is
    // added with the link's own name.
    host->dialog = nullptr;
    EXPECT_TRUE(Command(ID_ADD_NAVIGATOR_LINKS));
    ASSERT_TRUE(RunUntil([&] { return host->added.size() == 1; }));
    EXPECT_EQ(host->offered.back().url, "http://first.example/jazz.m3u");
    EXPECT_EQ(host->offered.back().description, "Jazz");
    EXPECT_EQ(host->added[0].url, "http://first.example/jazz.m3u");

    // The placeholder of a page without stream links is nothing to add.
    LoadPage(0, "<a href=about.html>About</a>", kFirst);
    ASSERT_EQ(ShownRows(), std::vector<std::string>{CListCtrlLink::kNoLinks});
    // Even as the current row, the placeholder has no link behind it, so both the command and
    // Enter have to pass it over.
    list->setCurrentRow(0);
    EXPECT_FALSE(Update(ID_ADD_NAVIGATOR_LINKS).m_bEnabled);
    QTest::keyClick(list, Qt::Key_Return);
    RunFor(20);
    // The two offers are the one by Enter and the one by the command; the placeholder added none.
    EXPECT_EQ(host->offered.size(), 2u);
}

TEST_F(NavigatorFrameTest, DownloadsOfEveryTabAreOfferedFromTheEventLoopOnceEachAndAPageCannotFloodThem)
{
    view()->Navigate(kFirst);
    OpenPopup(0);
    // Offered once the page's call is over, not inside it.
    EXPECT_EQ(BrowserOf(0)->OfferDownload("http://first.example/list.pls"), S_OK);
    // An offer opens a dialog that runs its own loop. Inside the page's call it would hold up the
    // browser, so the address waits until the event loop gets to it.
    EXPECT_TRUE(host->offered.empty());
    ASSERT_TRUE(RunUntil([&] { return host->offered.size() == 1; }));
    EXPECT_EQ(host->offered[0].url, "http://first.example/list.pls");
    EXPECT_EQ(host->offered[0].description, "");
    BrowserOf(1)->OfferDownload("http://popup.example/other.m3u");
    ASSERT_TRUE(RunUntil([&] { return host->offered.size() == 2; })) << "the pop-up's downloads too";
    ASSERT_EQ(host->added.size(), 2u);
    EXPECT_EQ(host->added[1].url, "http://popup.example/other.m3u");

    // A page starting downloads without end while a dialog is open gets a
    // few offers, each address once; a click of the user still gets its own.
    host->offered.clear();
    LoadPage(0, "<a href=mine.pls>Mine</a>", kFirst);
    // The flood starts from the first dialog alone; without the flag every later offer would start
    // another and the queue would never empty.
    bool flooded = false;
    host->dialog = [&](FOUND_STATION&) {
        if (!flooded) {
            flooded = true;
            // The 200 downloads name 50 addresses, flood0 to flood49, four times each, so both the
            // check for duplicates and the limit come into play.
            for (int i = 0; i < 200; ++i)
                BrowserOf(0)->OfferDownload("http://first.example/flood" + std::to_string(i % 50) + ".pls");
            // The click is sent as the message itself while the dialog is open, when the queue is
            // already full of the page's downloads.
            CListCtrlLink* list = results()->GetList(0);
            ::SendMessage(results()->GetSafeHwnd(), WM_LINK_CLICKED, 0, reinterpret_cast<LPARAM>(list));
        }
        return FALSE;
    };
    BrowserOf(0)->OfferDownload("http://first.example/start.pls");
    ASSERT_TRUE(RunUntil([&] { return flooded && results()->GetWaitingOffers() == 0; }));
    RunFor(50);
    std::vector<std::string> urls;
    for (const FOUND_STATION& offer : host->offered)
        urls.push_back(offer.url);
    // The sum is start.pls, then as many flood addresses as may wait, then the user's click, which
    // is taken in beyond the limit and comes last.
    EXPECT_EQ(urls.size(), 1u + CNavigatorResultsBar::kMaxWaitingOffers + 1u);
    EXPECT_EQ(urls.back(), "http://first.example/mine.pls");
}

TEST_F(NavigatorFrameTest, TheFramesCommandsAndTheBarsStateThroughARestart)
{
    EXPECT_FALSE(Update(ID_FILE_OPEN_PLAYLIST).m_bEnabled) << "Open means nothing here";
    EXPECT_FALSE(Update(ID_FILE_SAVE_PLAYLIST).m_bEnabled);
    EXPECT_FALSE(Update(ID_ADD_NAVIGATOR_LINKS).m_bEnabled) << "no link to add yet";
    // The command counts as handled even while it is disabled, and then offers nothing.
    EXPECT_TRUE(Command(ID_ADD_NAVIGATOR_LINKS));
    EXPECT_TRUE(host->offered.empty());
    EXPECT_EQ(Update(ID_VIEW_NAVIGATOR_PANEL).m_nCheck, 1);

    TypeAddress(kFirst);
    TypeAddress(kSecond);
    // The panel command toggles: the first use hides the results bar, and the same command shows
    // it again further down.
    Command(ID_VIEW_NAVIGATOR_PANEL);
    EXPECT_FALSE(results()->isVisible());
    EXPECT_EQ(Update(ID_VIEW_NAVIGATOR_PANEL).m_nCheck, 0);

    // A new frame over the same stored settings stands for a restart of the program. The bar's
    // state and the history come back from there; the tabs do not.
    DestroyFrame();
    MakeFrame();
    EXPECT_FALSE(results()->isVisible()) << "hidden as it was left";
    EXPECT_EQ(AddressEntries(), (std::vector<std::string>{kSecond, kFirst}));
    EXPECT_EQ(view()->GetTabCount(), 0) << "no page opens before Home";

    Command(ID_VIEW_NAVIGATOR_PANEL);
    // The second restart moves the bar as well as showing it, so the dock area is proved to be
    // restored along with the visibility.
    frame->addDockWidget(Qt::RightDockWidgetArea, results());
    DestroyFrame();
    MakeFrame();
    EXPECT_TRUE(results()->isVisible());
    EXPECT_EQ(frame->dockWidgetArea(results()), Qt::RightDockWidgetArea);
}

}  // namespace
}  // namespace orvane::test
