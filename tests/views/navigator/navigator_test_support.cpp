/*
 * Runs the navigator frame against a host that records what it is told and hands out fake
 * browsers, so tests can drive tabs without a web engine. SetUp starts the apartment, registers
 * the modules and then builds the frame, which owns the host; TearDown undoes this in reverse.
 * Pages go in through LoadPage, which finds the fake behind a tab, and effects are read back from
 * the host's lists. MessageLog separately turns window messages into short strings that tests
 * compare in order.
 */
#include "navigator_test_support.h"

#include "views/navigator/navigator_bar.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/station_address.h"
#include "support/qt_test_app.h"

#include "com/runtime.h"

#include <QElapsedTimer>
#include <QThread>

namespace orvane::test {

bool RegisterNavigatorModules()
{
    // Registration runs once per process and its result is kept, so a failure also fails later
    // callers. The second module is not tried if the first fails.
    static const bool registered = ocom::test::CallRegistrationEntry(PAGETOOLS_MODULE, false) == S_OK &&
        ocom::test::CallRegistrationEntry(VECTORSTAGE_MODULE, false) == S_OK;
    return registered;
}

CTestNavigatorHost::CTestNavigatorHost(std::string profileKey) : profile(std::move(profileKey)) {}

CTestNavigatorHost::~CTestNavigatorHost() = default;

void CTestNavigatorHost::AddLogEntry(const std::string& text, int nKind, BOOL) { log.push_back({text, nKind}); }

void CTestNavigatorHost::SetStatusText(const std::string& text, int nPane) { status.push_back({text, nPane}); }

void CTestNavigatorHost::SetProgressMode(int nMode, BOOL) { progress.push_back(nMode); }

BOOL CTestNavigatorHost::AddLocation(const std::string& url, const std::string& description,
                                     const std::string& trackInfo, const std::string& genre, const std::string& bitrate,
                                     BOOL bApplyNewUrlAction, int nTrackRecognition)
{
    if (!CheckStationAddress(url).IsValid())
        return FALSE;
    // A repeated address is refused by exact text comparison, and refused stations leave no entry
    // in the list.
    for (const AddedStation& station : added)
        if (station.url == url)
            return FALSE;
    added.push_back({url, description, trackInfo, genre, bitrate, bApplyNewUrlAction, nTrackRecognition});
    return TRUE;
}

BOOL CTestNavigatorHost::RunAddStationDialog(QWidget*, FOUND_STATION& station)
{
    // Recorded before the dialog callback can change the station through its reference, so the
    // list keeps what was first offered.
    offered.push_back(station);
    return dialog ? dialog(station) : TRUE;
}

HRESULT CTestNavigatorHost::CreateBrowserControl(QWidget*, IUnknown** ppControl)
{
    *ppControl = nullptr;
    if (FAILED(controlResult))
        return controlResult;
    CComPtr<CFakeBrowser> browser = CFakeBrowser::Make();
    if (prepareControl)
        prepareControl(*browser);
    // The list keeps its own reference, so a fake outlives its tab; the AddRef below is the
    // caller's share.
    browsers.push_back(browser);
    *ppControl = static_cast<IWebBrowser2*>(browser.p);
    (*ppControl)->AddRef();
    return S_OK;
}

HRESULT CTestNavigatorHost::CreatePageAnalyzer(IHtmlParser** ppParser)
{
    *ppParser = nullptr;
    if (FAILED(analyzerResult))
        return analyzerResult;
    return CNavigatorHost::CreatePageAnalyzer(ppParser);
}

MessageLog::MessageLog()
{
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        Message entry{message, wParam, {}};
        // The text is copied now because the sender's buffer may be gone once the send returns.
        // With index 1 and text "B", Described gives "ACTIVATED 1 B".
        if (message == WM_TAB_ACTIVATED && lParam)
            entry.text = reinterpret_cast<const char*>(lParam);
        messages.push_back(entry);
        return 0;
    });
}

std::vector<std::string> MessageLog::Described() const
{
    std::vector<std::string> described;
    for (const Message& entry : messages) {
        std::string text;
        switch (entry.message) {
        case WM_TAB_ACTIVATED: text = "ACTIVATED " + std::to_string(entry.wParam) + " " + entry.text; break;
        case WM_TAB_CLOSING: text = "CLOSING " + std::to_string(entry.wParam); break;
        default: text = "message " + std::to_string(entry.message); break;
        }
        described.push_back(text);
    }
    return described;
}

void NavigatorTest::SetUp()
{
    qtTestApp();
    apartment = std::make_unique<ocom::test::Apartment>();
    // On failure SetUp ends with no frame, yet TearDown still runs, so DestroyFrame must cope with
    // a null one.
    ASSERT_TRUE(RegisterNavigatorModules());
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    profileKey = std::string("Software\\Quellix\\NavigatorTests\\") + test->test_suite_name() + "." + test->name();
    MakeFrame();
}

void NavigatorTest::TearDown()
{
    // The frame goes first, while the apartment its COM objects live in still exists.
    DestroyFrame();
    RunFor(20);  // deferred deletions
    apartment.reset();
}

void NavigatorTest::MakeFrame()
{
    auto owned = std::make_unique<CTestNavigatorHost>(profileKey);
    // Taken before the move; it stays valid only as long as the frame, hence the null in
    // DestroyFrame.
    host = owned.get();
    frame = std::make_unique<CNavigatorFrame>(nullptr, std::move(owned));
    frame->resize(800, 600);
    frame->show();
    SendInitialUpdate(frame.get());
    RunFor(20);
}

void NavigatorTest::DestroyFrame()
{
    frame.reset();
    host = nullptr;
}

bool NavigatorTest::RunUntil(const std::function<bool()>& done, int boundMs) { return qtRunUntil(done, boundMs); }

void NavigatorTest::RunFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The clock ends the wait; the extra second is only an upper bound, so 20 ms gets a limit of
    // 1020.
    qtRunUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

CWebNavigatorView* NavigatorTest::view() const { return frame->GetView(); }

CNavigatorBar* NavigatorTest::bar() const { return frame->GetAddressBar(); }

CNavigatorResultsBar* NavigatorTest::results() const { return frame->GetResultsBar(); }

CFakeBrowser* NavigatorTest::BrowserOf(int nTab) const
{
    CWebBrowser2* window = view()->GetTabBrowser(nTab);
    IUnknown* control = window ? window->GetControlUnknown() : nullptr;
    // Matched by COM identity, not by index: closed tabs leave their fakes in the list, so
    // positions can drift from tab numbers.
    for (const CComPtr<CFakeBrowser>& browser : host->browsers)
        if (control && browser.IsEqualObject(control))
            return browser;
    return nullptr;
}

void NavigatorTest::LoadPage(int nTab, const std::string& html, const std::string& url)
{
    CFakeBrowser* browser = BrowserOf(nTab);
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_NE(browser, nullptr) << "no tab " << nTab;
    browser->LoadPage(html, url);
}

}  // namespace orvane::test
