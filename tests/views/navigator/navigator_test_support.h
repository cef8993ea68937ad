// What the navigator's tests share: a host that records what the navigator
// asks of the program (log lines, status texts, progress, new stations, the
// add-station dialog) and makes fake browser controls that the test drives,
// with real page analyzers from the Pagetools module and the busy
// animation's control from Vectorstage, both registered in the run's
// private hive; a recorder of the navigator's window messages; and a
// fixture with a shown navigator frame.
#pragma once

#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_host.h"

#include "fake_browser.h"

#include "app/framework/message_wnd.h"
#include "app/profile.h"

#include "support/com_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::test {

// Registers Pagetools and Vectorstage once per run; false when that fails.
bool RegisterNavigatorModules();

struct LogLine {
    std::string text;
    int kind = -1;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << "(" << line.kind << ") " << line.text;
}

struct StatusText {
    std::string text;
    int pane = -1;
    bool operator==(const StatusText&) const = default;
};

struct AddedStation {
    std::string url;
    std::string description;
    std::string trackInfo;
    std::string genre;
    std::string bitrate;
    BOOL bApplyNewUrlAction = FALSE;
    int nTrackRecognition = -1;
    bool operator==(const AddedStation&) const = default;
};

class CTestNavigatorHost : public CNavigatorHost {
public:
    explicit CTestNavigatorHost(std::string profileKey);
    ~CTestNavigatorHost() override;

    CMainOptions* GetOptions() override { return &options; }
    Profile::CProfileStream* GetProfile() override { return &profile; }
    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog) override;
    void SetStatusText(const std::string& text, int nPane) override;
    void SetProgressMode(int nMode, BOOL bManual) override;
    // FALSE for an address added before or one the address check refuses,
    // as the station list answers.
    BOOL AddLocation(const std::string& url, const std::string& description, const std::string& trackInfo,
                     const std::string& genre, const std::string& bitrate, BOOL bApplyNewUrlAction,
                     int nTrackRecognition) override;
    BOOL RunAddStationDialog(QWidget* pParent, FOUND_STATION& station) override;
    HRESULT CreateBrowserControl(QWidget* pParent, IUnknown** ppControl) override;
    HRESULT CreatePageAnalyzer(IHtmlParser** ppParser) override;

    // The fake controls made so far, in order.
    std::vector<CComPtr<CFakeBrowser>> browsers;
    std::vector<LogLine> log;
    std::vector<StatusText> status;
    std::vector<int> progress;
    std::vector<AddedStation> added;
    // What the dialog was shown, in order; what it answers (OK by default).
    std::vector<FOUND_STATION> offered;
    std::function<BOOL(FOUND_STATION&)> dialog;
    // Failures to make a control or an analyzer with, when set.
    HRESULT controlResult = S_OK;
    HRESULT analyzerResult = S_OK;
    // Set on each new control before it is handed out.
    std::function<void(CFakeBrowser&)> prepareControl;

    CMainOptions options;
    Profile::CRegistryStream profile;
};

// A window that records the messages sent to it.
class MessageLog {
public:
    struct Message {
        UINT message = 0;
        WPARAM wParam = 0;
        std::string text;  // the text a message carries
    };
    MessageLog();
    HWND hwnd() const { return m_wnd.GetSafeHwnd(); }
    // "ACTIVATED 1 title", "CLOSING 0", ... in order.
    std::vector<std::string> Described() const;
    std::vector<Message> messages;

private:
    CMessageWnd m_wnd;
};

// A navigator frame over a test host, shown offscreen at a usable size.
class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes (again, after a "restart") the frame over a new host on the
    // test's profile key.
    void MakeFrame();
    void DestroyFrame();
    // Runs Qt's loop until done() or the bound.
    static bool RunUntil(const std::function<bool()>& done, int boundMs = 5000);
    static void RunFor(int ms);

    CWebNavigatorView* view() const;
    CNavigatorBar* bar() const;
    CNavigatorResultsBar* results() const;
    // The fake control of a tab of the view.
    CFakeBrowser* BrowserOf(int nTab) const;
    // A page with the given HTML, completed in the tab's browser (its
    // analyzer then reports it).
    void LoadPage(int nTab, const std::string& html, const std::string& url);

    std::unique_ptr<ocom::test::Apartment> apartment;
    CTestNavigatorHost* host = nullptr;  // owned by the frame
    std::unique_ptr<CNavigatorFrame> frame;
    std::string profileKey;
};

}  // namespace orvane::test
