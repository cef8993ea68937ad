// The "Navigator Results" bar at the bottom (or the right) of the web
// navigator: one link list per browser tab, the current tab's shown under
// its title, and the place where found streams become stations. A click on
// a link row, or a download that any tab's page analyzer intercepted,
// offers the address in the add-station dialog; on OK the station joins
// the station list through the director and a log line says so. Offers are
// shown from the event loop, one at a time. UI thread only.
#pragma once

#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_events.h"

#include "app/framework/message_wnd.h"

#include "PagetoolsLib.h"
#include "browser/web_browser.h"

#include "com/dispevent.h"

#include <QDockWidget>
#include <QPointer>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CNavigatorFrame;
class CNavigatorHost;

class CNavigatorResultsBar : public QDockWidget, public INavigatorEventsHandler {
    Q_OBJECT
public:
    using ParserEvents = CDispEventSink<CNavigatorResultsBar, &DIID__IHtmlParserEvents>;
    using BrowserEvents = CDispEventSink<CNavigatorResultsBar, &DIID_DWebBrowserEvents2>;

    // A tab's link list and the bar's connections to the tab's analyzer.
    struct LIST_ENTRY {
        QPointer<CListCtrlLink> pList;
        std::unique_ptr<ParserEvents> pParserEvents;
        std::unique_ptr<BrowserEvents> pBrowserEvents;
        IUnknown* pAnalyzer = nullptr;  // finds the entry again; holds no reference
    };

    static constexpr int kBarId = 125;
    static constexpr const char* kNoTabCaption = "Web Navigator";
    static constexpr const char* kListColumn = "Search results";
    // Offers of page downloads that wait beyond the one shown; more are dropped.
    static constexpr size_t kMaxWaitingOffers = 4;

    // Registers itself as the frame's first handler (pFrame may be null).
    CNavigatorResultsBar(CNavigatorFrame* pFrame, CNavigatorHost* pHost);
    ~CNavigatorResultsBar() override;

    // The handle the tab strip and the link lists send to.
    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }

    // A new tab: the bar listens to its analyzer and makes its (hidden) list.
    HRESULT Advise(IUnknown* pAnalyzer) override;
    // A closing tab: its list goes; S_FALSE for an analyzer without one.
    HRESULT Unadvise(IUnknown* pAnalyzer) override;

    // WM_TAB_ACTIVATED: shows the tab's list under its title.
    LRESULT OnTabActivated(WPARAM wParam, LPARAM lParam);
    // WM_LINK_CLICKED: offers the row's link; 0 when it is offered, 1 for
    // a row without a link.
    LRESULT OnLinkClicked(WPARAM wParam, LPARAM lParam);

    OCOM_SINK_TABLE(CNavigatorResultsBar)
    OCOM_DISP_METHOD(HtmlParserEventDispid::Download, "Download", OnDownload)
    OCOM_END_DISPATCH_TABLE();

    // A tab's analyzer intercepted a download: its address is offered
    // without a name. The same address is offered once while it waits.
    HRESULT OnDownload(BSTR strURL);

    // The add-station dialog over the address; 1 when a station was added.
    int AddFoundStation(const std::string& url, const std::string& name);
    // "Add Navigator Links...": offers the links chosen in the shown list, as
    // a click on each does; FALSE when none is chosen.
    BOOL AddSelectedLinks();
    BOOL HasSelectedLink() const;

    // Lets go of every list and leaves the frame's handlers.
    void OnDestroy();

    int GetListCount() const { return static_cast<int>(m_lists.size()); }
    CListCtrlLink* GetList(int nIndex) const;
    // The shown list; null when none shows.
    CListCtrlLink* GetShownList() const;
    int GetShownIndex() const { return m_nShown; }
    std::string GetCaption() const { return windowTitle().toStdString(); }
    // Offers waiting to be shown.
    size_t GetWaitingOffers() const { return m_offers.size(); }

    // Moves the first visible list over the bar's client area.
    void FitVisibleList();

protected:
    // The client area's resizes fit the shown list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct OFFER {
        std::string url;
        std::string name;
        bool operator==(const OFFER&) const = default;
    };

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void TearDownList(LIST_ENTRY& entry);
    void ShowList(int nIndex);
    void SetCaption(const std::string& caption);
    // Queues an offer and shows it from the event loop.
    void Offer(OFFER offer, bool fromPage);
    void ShowOffers();

    CNavigatorFrame* m_pFrame;
    CNavigatorHost* m_pHost;
    QWidget* m_pClient;
    std::vector<std::unique_ptr<LIST_ENTRY>> m_lists;
    int m_nShown = 0;
    std::deque<OFFER> m_offers;
    std::unique_ptr<OFFER> m_pShowing;  // the offer whose dialog is open
    bool m_bOffersQueued = false;
    BOOL m_bDestroyed = FALSE;
    CMessageWnd m_wnd;
};
