// The tabbed browser view, the lower pane of the navigator frame: each tab
// holds a browser window (CWebBrowser2) and the page analyzer attached to
// its control. The view opens and closes tabs, runs the navigation commands
// on the current tab, opens a page's new windows as tabs, shows the
// browsers' progress and status texts in the status bar, and announces each
// tab's analyzer to the frame's handlers (the address bar and the results
// bar). The tab strip fills the view. UI thread only.
#pragma once

#include "views/navigator/navigator_tab.h"
#include "views/navigator/web_browser2.h"

#include "app/framework/message_wnd.h"
#include "app/framework/view.h"

#include "PagetoolsLib.h"
#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class CNavigatorFrame;
class CNavigatorHost;

class CWebNavigatorView : public QWidget, public CView {
    Q_OBJECT
public:
    using BrowserEvents = CDispEventSink<CWebNavigatorView, &DIID_DWebBrowserEvents2>;

    // One tab: its analyzer, its browser window and the view's connection
    // to the browser's events (made through the analyzer).
    struct TAB_ENTRY {
        CComPtr<IHtmlParser> pParser;
        std::unique_ptr<CWebBrowser2> pBrowser;
        std::unique_ptr<BrowserEvents> pEvents;
    };

    // Status-bar panes of the progress word and of the browsers' texts.
    static constexpr int kProgressPane = 1;
    static constexpr int kBrowserTextPane = 2;
    static constexpr const char* kPopupTitle = "Popup window";
    // A page's new windows open as tabs up to this many tabs; beyond, the
    // windows are refused (a page can open windows without end).
    static constexpr int kMaxTabs = 12;

    explicit CWebNavigatorView(CNavigatorHost* pHost, QWidget* parent = nullptr);
    ~CWebNavigatorView() override;

    // Closes every tab, then opens one titled with the address and lets its
    // analyzer navigate there; when a tab cannot be closed nothing opens.
    void Navigate(const std::string& address);
    // Makes a tab (browser, analyzer attached to it, events connected,
    // handlers advised), fills the empty entry and appends it as the last
    // tab; the first failure's code. A failed call leaves nothing of the
    // tab behind.
    HRESULT AddBrowserTab(const std::string& title, std::unique_ptr<TAB_ENTRY> entry);
    // Closes the entry's browser and lets go of it; the tab strip is not
    // touched. E_INVALIDARG for a bad index.
    HRESULT CloseTab(int nTab);
    // Removes every tab from the strip and closes it; E_FAIL when any remains.
    HRESULT CloseAllTabs();

    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }
    CNavigatorTab* GetTabStrip() const { return m_pTabs; }
    int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
    // The tab's parts; null for a bad index.
    IHtmlParser* GetTabAnalyzer(int nTab) const;
    CWebBrowser2* GetTabBrowser(int nTab) const;

    // Closes every tab.
    void OnDestroy() override;
    // The tab strip and some lines of a page: the least a page is read at.
    QSize minimumSizeHint() const override;

    OCOM_SINK_TABLE(CWebNavigatorView)
    OCOM_DISP_METHOD(DISPID_STATUSTEXTCHANGE, "StatusTextChange", OnStatusTextChange)
    OCOM_DISP_METHOD(DISPID_DOWNLOADCOMPLETE, "DownloadComplete", OnDownloadComplete)
    OCOM_DISP_METHOD(DISPID_DOWNLOADBEGIN, "DownloadBegin", OnDownloadBegin)
    OCOM_DISP_METHOD(DISPID_NEWWINDOW2, "NewWindow2", OnNewWindow2)
    OCOM_END_DISPATCH_TABLE();

    // Events of every tab's browser.
    virtual HRESULT OnDownloadComplete();
    virtual HRESULT OnDownloadBegin();
    virtual HRESULT OnStatusTextChange(BSTR Text);
    // Opens a tab "Popup window" whose control takes the new window.
    HRESULT OnNewWindow2(IDispatch** ppDisp, VARIANT* Cancel);

    // The navigation commands, on the current tab.
    void OnStop();
    void OnForward();
    void OnBack();
    void OnHome();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnTabClosing(WPARAM wParam, LPARAM lParam);
    // Stops the tab's browser; the progress, status and log of a stop when
    // it succeeds.
    void StopTab(int nTab);
    CComPtr<IWebBrowser2> CurrentBrowser() const;
    CNavigatorFrame* GetNavigatorFrame() const;

    CNavigatorHost* m_pHost;
    CNavigatorTab* m_pTabs;
    std::vector<std::unique_ptr<TAB_ENTRY>> m_tabs;
    CMessageWnd m_wnd;
};
