/*
 * Hosts a browser control in a tab's window and turns two of its events into window messages.
 * Create has the host build the control and lays its widget over the window; AttachEvents needs
 * that control and gives FALSE without it. A new title is sent to the listeners during the event
 * itself, while a page's closing reaches the owner later, from the event loop. DestroyWindow takes
 * all this down, and the destructor relies on it.
 */
#include "views/navigator/web_browser2.h"

#include "views/navigator/navigator_events.h"
#include "views/navigator/navigator_host.h"

#include "browser/browser_control.h"

#include "com/bstr.h"
#include "com/ole.h"

#include <QVBoxLayout>

#include <algorithm>

CWebBrowser2::CWebBrowser2(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CWebBrowser2::~CWebBrowser2() { DestroyWindow(); }

HRESULT CWebBrowser2::Create(CNavigatorHost* pHost, const std::string& title)
{
    if (!pHost)
        return E_POINTER;
    setWindowTitle(QString::fromStdString(title));
    CComPtr<IUnknown> control;
    HRESULT hr = pHost->CreateBrowserControl(this, &control);
    if (FAILED(hr))
        return hr;
    if (!control)
        return E_POINTER;
    m_pControl = control;
    // A control without a window of its own (a test's) leaves the tab empty.
    if (QWidget* view = browser::ControlWidget(control)) {
        m_pControlWidget = view;
        layout()->addWidget(view);
    }
    return S_OK;
}

BOOL CWebBrowser2::AttachEvents()
{
    if (!m_pControl)
        return FALSE;
    return SUCCEEDED(m_events.Advise(m_pControl)) ? TRUE : FALSE;
}

void CWebBrowser2::DetachEvents()
{
    if (m_pControl && m_events.IsAdvised())
        m_events.Unadvise(m_pControl);
}

BOOL CWebBrowser2::AddListener(HWND hWnd)
{
    if (!hWnd || std::find(m_listeners.begin(), m_listeners.end(), hWnd) != m_listeners.end())
        return FALSE;
    m_listeners.push_back(hWnd);
    return TRUE;
}

void CWebBrowser2::DestroyWindow()
{
    // Goes first, because disconnecting the sink needs m_pControl, which is released below.
    DetachEvents();
    m_listeners.clear();
    if (CComQIPtr<IOleObject> object{m_pControl.p})
        object->Close(0);
    m_pControl.Release();
    // The control deletes its view from the event loop (or the view goes
    // with this window); until then it must not show.
    if (m_pControlWidget)
        m_pControlWidget->hide();
}

HRESULT CWebBrowser2::OnTitleChange(BSTR Text)
{
    const std::string title = ocom::FromBSTR(Text);
    // A copy, so a listener that changes the list while it handles the message does not upset the
    // loop. The title's characters live only until this call returns, so a listener has to copy
    // them.
    const std::vector<HWND> listeners = m_listeners;
    for (HWND listener : listeners)
        ::SendMessage(listener, WM_BROWSER_TITLE, reinterpret_cast<WPARAM>(title.c_str()),
                      reinterpret_cast<LPARAM>(this));
    return S_OK;
}

HRESULT CWebBrowser2::OnWindowClosing(VARIANT_BOOL, VARIANT*)
{
    // With this window as the context, Qt drops the call when the window is destroyed before it
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            HWND owner = m_hOwner;
            if (owner)
                ::SendMessage(owner, WM_BROWSER_CLOSING, 0, reinterpret_cast<LPARAM>(this));
        },
        Qt::QueuedConnection);
    return S_OK;
}
