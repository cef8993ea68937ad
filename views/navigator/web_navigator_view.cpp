/*
 * Keeps a list of tab entries in step with the tab strip, so that one index means the same tab in
 * both. Navigate closes all tabs and builds one through AddBrowserTab, which a page's new window
 * also uses; the entry joins the list only when every step that can fail has succeeded. Closing
 * runs two ways: CloseAllTabs removes the strip's tab itself, while a close begun in the strip
 * arrives as WM_TAB_CLOSING and the strip then drops its own tab. Commands come in through the
 * message window and act through the strip's current index.
 */
#include "views/navigator/web_navigator_view.h"

#include "views/navigator/navigator_events.h"
#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_host.h"

#include "app/app_messages.h"

#include "com/bstr.h"

namespace {

constexpr const char* kNavigating = "Navigating...";
constexpr const char* kFinished = "Finished";
// The lines of a page the view keeps room for when room is short.
constexpr int kLeastPageLines = 12;

}  // namespace

CWebNavigatorView::CWebNavigatorView(CNavigatorHost* pHost, QWidget* parent)
    : QWidget(parent), m_pHost(pHost), m_pTabs(new CNavigatorTab(this))
{
    // The browsers cover the view; it draws nothing of its own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The next line hands this window's handle to the strip, so the message window has to exist
    // first.
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
    m_pTabs->AddListener(GetSafeHwnd());
    AddCommand(ID_NAVIGATE_STOP, [this] { OnStop(); });
    AddCommand(ID_NAVIGATE_FORWARD, [this] { OnForward(); });
    AddCommand(ID_NAVIGATE_BACK, [this] { OnBack(); });
    AddCommand(ID_NAVIGATE_HOME, [this] { OnHome(); });
}

CWebNavigatorView::~CWebNavigatorView()
{
    SendDestroy(this);
    m_wnd.DestroyWindow();
}

void CWebNavigatorView::OnDestroy()
{
    CloseAllTabs();
    // Entries the strip no longer knew of go as well.
    for (int i = GetTabCount() - 1; i >= 0; --i)
        CloseTab(i);
    // The strip knows the view by this handle, so the message window must still exist here; the
    // destructor destroys it only after SendDestroy.
    if (m_pTabs)
        m_pTabs->RemoveListener(GetSafeHwnd());
}

QSize CWebNavigatorView::minimumSizeHint() const
{
    // With a font 16 pixels high the page's share is 12 * 16 = 192 pixels, added to the strip's
    // own hint. The width of 0 sets no lower limit.
    return QSize(0, m_pTabs->sizeHint().height() + kLeastPageLines * fontMetrics().height());
}

void CWebNavigatorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pTabs->setGeometry(0, 0, width(), height());
}

LRESULT CWebNavigatorView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_TAB_ACTIVATED: return 0;
    case WM_TAB_CLOSING: return OnTabClosing(wParam, lParam);
    default: return 0;
    }
}

BOOL CWebNavigatorView::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT nID = LOWORD(wParam);
    // This command is handled apart because it carries the address text in lParam, while OnCmdMsg
    // below is given the id alone. A null pointer counts as an empty address.
    if (nID == ID_NAVIGATE_GO) {
        const char* address = reinterpret_cast<const char*>(lParam);
        Navigate(address ? address : "");
        return TRUE;
    }
    return OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr);
}

CNavigatorFrame* CWebNavigatorView::GetNavigatorFrame() const
{
    // Null when the parent frame is of another class; the callers then leave out the frame's
    // handlers and go on.
    return qobject_cast<CNavigatorFrame*>(CFrameWnd::GetParentFrame(this));
}

IHtmlParser* CWebNavigatorView::GetTabAnalyzer(int nTab) const
{
    return nTab >= 0 && nTab < GetTabCount() ? m_tabs[nTab]->pParser.p : nullptr;
}

CWebBrowser2* CWebNavigatorView::GetTabBrowser(int nTab) const
{
    return nTab >= 0 && nTab < GetTabCount() ? m_tabs[nTab]->pBrowser.get() : nullptr;
}

void CWebNavigatorView::Navigate(const std::string& address)
{
    if (FAILED(CloseAllTabs()))
        return;
    if (FAILED(AddBrowserTab(address, std::make_unique<TAB_ENTRY>())))
        return;
    // A refused address (a script one, say) leaves the tab open and empty.
    m_tabs.back()->pParser->Navigate(CComBSTR(address));
}

HRESULT CWebNavigatorView::AddBrowserTab(const std::string& title, std::unique_ptr<TAB_ENTRY> entry)
{
    if (!entry)
        return E_POINTER;
    // Hidden in the strip until the strip shows it as its current tab.
    auto browser = std::make_unique<CWebBrowser2>(m_pTabs);
    browser->hide();
    CComPtr<IHtmlParser> parser;
    // The analyzer is made before the control: should this fail, there is no control yet that
    // would have to be closed.
    HRESULT hr = m_pHost->CreatePageAnalyzer(&parser);
    if (FAILED(hr))
        return hr;
    if (!parser)
        return E_POINTER;
    hr = browser->Create(m_pHost, title);
    if (FAILED(hr))
        return hr;
    browser->SetOwner(m_pTabs->GetSafeHwnd());
    browser->AttachEvents();
    browser->AddListener(m_pTabs->GetSafeHwnd());

    // From here on a failure must close the control too: the control and
    // its client site (the analyzer, once attached) hold each other.
    auto undo = [&](HRESULT result) {
        browser->DestroyWindow();
        return result;
    };
    IUnknown* control = browser->GetControlUnknown();
    if (!control)
        return undo(E_POINTER);
    hr = parser->Attach(control);
    if (FAILED(hr))
        return undo(hr);
    auto events = std::make_unique<BrowserEvents>(this);
    hr = events->Advise(parser);
    if (FAILED(hr))
        return undo(hr);

    // The handlers hear of the analyzer only once nothing can fail, so the
    // results bar never keeps a list for a tab that does not exist.
    CWebBrowser2* window = browser.get();
    entry->pParser = parser;
    entry->pBrowser = std::move(browser);
    entry->pEvents = std::move(events);
    // Addtab announces the new tab by a sent message, so the entry is in the list beforehand: a
    // listener that looks up the index during that message finds the analyzer and the browser.
    m_tabs.push_back(std::move(entry));
    if (CNavigatorFrame* frame = GetNavigatorFrame())
        frame->AdviseHandlers(parser);
    m_pTabs->Addtab(window, title, -1);
    return S_OK;
}

HRESULT CWebNavigatorView::CloseTab(int nTab)
{
    if (nTab < 0 || nTab >= GetTabCount())
        return E_INVALIDARG;
    TAB_ENTRY& entry = *m_tabs[nTab];
    entry.pBrowser->DetachEvents();
    IUnknown* control = entry.pBrowser->GetControlUnknown();
    // A browser whose control is already released keeps its entry in the list. CloseAllTabs then
    // still counts it and reports E_FAIL, which makes Navigate give up.
    if (!control)
        return E_FAIL;
    if (entry.pEvents)
        entry.pEvents->Unadvise(control);
    if (CNavigatorFrame* frame = GetNavigatorFrame())
        frame->UnadviseHandlers(entry.pParser);
    // The entry leaves the list before it goes, so nothing that runs while
    // the browser closes finds it half gone.
    std::unique_ptr<TAB_ENTRY> closing = std::move(m_tabs[nTab]);
    m_tabs.erase(m_tabs.begin() + nTab);
    closing->pBrowser->DestroyWindow();
    closing.reset();
    return S_OK;
}

HRESULT CWebNavigatorView::CloseAllTabs()
{
    // Runs from the last tab to the first, so that erasing entry i does not shift the ones still
    // to be closed. The strip lets go of each window before CloseTab destroys it.
    for (int i = m_pTabs->GetCount() - 1; i >= 0; --i) {
        m_pTabs->DeleteTab(i);
        CloseTab(i);
    }
    return GetTabCount() > 0 || m_pTabs->GetCount() > 0 ? E_FAIL : S_OK;
}

LRESULT CWebNavigatorView::OnTabClosing(WPARAM wParam, LPARAM)
{
    const int nTab = static_cast<int>(wParam);
    // Stopping comes first because it needs the control that CloseTab releases. The strip still
    // has its tab at this point and removes it once this message returns; its QPointer to the
    // destroyed window has become null by then.
    StopTab(nTab);
    CloseTab(nTab);
    return 0;
}

HRESULT CWebNavigatorView::OnNewWindow2(IDispatch** ppDisp, VARIANT* Cancel)
{
    // Counted before the new tab is added: with 11 tabs open a twelfth is allowed, with 12 the
    // page's window is refused through Cancel.
    const bool room = GetTabCount() < kMaxTabs;
    if (Cancel && Cancel->vt == (VT_BYREF | VT_BOOL))
        *Cancel->pboolVal = room ? VARIANT_FALSE : VARIANT_TRUE;
    if (!room)
        return S_OK;
    if (FAILED(AddBrowserTab(kPopupTitle, std::make_unique<TAB_ENTRY>())))
        return S_OK;  // the control then opens no window for the page
    if (ppDisp) {
        CWebBrowser2* browser = GetTabBrowser(GetTabCount() - 1);
        // QueryInterface adds a reference for the caller, which has to release it.
        if (IUnknown* control = browser ? browser->GetControlUnknown() : nullptr)
            control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp));
    }
    return S_OK;
}

HRESULT CWebNavigatorView::OnDownloadBegin()
{
    // AddBrowserTab connects the sink of each tab to this one view, so a page loading behind the
    // current tab changes the progress and status texts too.
    m_pHost->SetProgressMode(1, FALSE);
    m_pHost->SetStatusText(kNavigating, kProgressPane);
    return S_OK;
}

HRESULT CWebNavigatorView::OnDownloadComplete()
{
    m_pHost->SetProgressMode(0, FALSE);
    m_pHost->SetStatusText(kFinished, kProgressPane);
    return S_OK;
}

HRESULT CWebNavigatorView::OnStatusTextChange(BSTR Text)
{
    m_pHost->SetStatusText(ocom::FromBSTR(Text), kBrowserTextPane);
    return S_OK;
}

CComPtr<IWebBrowser2> CWebNavigatorView::CurrentBrowser() const
{
    CComPtr<IWebBrowser2> browser;
    // Without a current tab the index lies outside the list, GetTabBrowser gives null and the
    // result stays empty, which the callers test for.
    const int current = m_pTabs->GetCurtab();
    if (CWebBrowser2* window = GetTabBrowser(current))
        if (IUnknown* control = window->GetControlUnknown())
            control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
    return browser;
}

void CWebNavigatorView::StopTab(int nTab)
{
    CWebBrowser2* window = GetTabBrowser(nTab);
    IUnknown* control = window ? window->GetControlUnknown() : nullptr;
    CComQIPtr<IWebBrowser2> browser(control);
    // A missing control or a failed Stop leaves the progress and status as they are and logs
    // nothing.
    if (!browser || FAILED(browser->Stop()))
        return;
    m_pHost->SetProgressMode(0, FALSE);
    m_pHost->SetStatusText(kFinished, kProgressPane);
    m_pHost->AddLogEntry(kFinished, LOG_INFO, FALSE);
}

void CWebNavigatorView::OnStop() { StopTab(m_pTabs->GetCurtab()); }

void CWebNavigatorView::OnForward()
{
    if (CComPtr<IWebBrowser2> browser = CurrentBrowser())
        browser->GoForward();
}

void CWebNavigatorView::OnBack()
{
    if (CComPtr<IWebBrowser2> browser = CurrentBrowser())
        browser->GoBack();
}

// Goes through Navigate, so it closes all the tabs, not just the current one, before the home page
// opens.
void CWebNavigatorView::OnHome() { Navigate(m_pHost->GetOptions()->m_strHomePageUrl); }
