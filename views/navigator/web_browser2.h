// The window of one browser tab: hosts a web browser control over its whole
// area and follows two of the control's events for the tab strip: a new
// page title goes to the listener windows as WM_BROWSER_TITLE, and a page
// that closes its own window makes WM_BROWSER_CLOSING go to the owner
// window. The navigator's view owns it; UI thread only.
#pragma once

#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class CNavigatorHost;

class CWebBrowser2 : public QWidget {
public:
    explicit CWebBrowser2(QWidget* parent = nullptr);
    // Detaches and closes the control.
    ~CWebBrowser2() override;

    // Makes the control (through the host) with title as window text; a
    // failure code when there is none.
    HRESULT Create(CNavigatorHost* pHost, const std::string& title);
    // The control; null before Create and after DestroyWindow.
    IUnknown* GetControlUnknown() const { return m_pControl; }

    // Connects the wrapper to its control's events; FALSE when that fails.
    BOOL AttachEvents();
    void DetachEvents();
    // TRUE when added, FALSE when listed already.
    BOOL AddListener(HWND hWnd);
    // The window that hears WM_BROWSER_CLOSING.
    void SetOwner(HWND hWnd) { m_hOwner = hWnd; }

    // Closes the control, which lets go of its client site (the tab's
    // analyzer), and releases it.
    void DestroyWindow();

    OCOM_SINK_TABLE(CWebBrowser2)
    OCOM_DISP_METHOD(DISPID_TITLECHANGE, "TitleChange", OnTitleChange)
    OCOM_DISP_METHOD(DISPID_WINDOWCLOSING, "WindowClosing", OnWindowClosing)
    OCOM_END_DISPATCH_TABLE();

    HRESULT OnTitleChange(BSTR Text);
    // The owner hears of it from the event loop, once this call has
    // returned: the owner destroys this window.
    HRESULT OnWindowClosing(VARIANT_BOOL IsChildWindow, VARIANT* Cancel);

private:
    CComPtr<IUnknown> m_pControl;
    QPointer<QWidget> m_pControlWidget;
    CDispEventSink<CWebBrowser2, &DIID_DWebBrowserEvents2> m_events{this};
    std::vector<HWND> m_listeners;
    HWND m_hOwner = nullptr;
};
