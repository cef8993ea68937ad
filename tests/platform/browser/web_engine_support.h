// What tests of the real browser control share: the QApplication (made once
// per test program, offscreen, software rendering), a check that the web
// engine can show a page on this machine at all (a test skips, saying why,
// when it cannot), an event pump with a bound, and recorders for the
// control's events and downloads.
#pragma once

#include "browser/browser_control.h"
#include "browser/html_dom.h"
#include "browser/ole_site.h"
#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/object.h"
#include "com/ptr.h"

#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

// False, with the reason, when the engine cannot load a page here.
bool WebEngineReady(std::string* why);
// Runs the Qt event loop until done() holds or timeoutMs passed; done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);
void PumpFor(int ms);

// The addresses of a document's anchors, resolved.
std::vector<std::string> LinksOf(IHTMLDocument2* document);
CComPtr<IHTMLDocument2> DocumentOf(IDispatch* frame);

// Every DWebBrowserEvents2 event of one control, in order.
class BrowserEventLog {
public:
    struct Entry {
        DISPID dispid = 0;
        std::string text;  // the address or text the event carries
        bool fromControl = false;  // pDisp is the control itself
        CComPtr<IDispatch> frame;
    };

    explicit BrowserEventLog(IUnknown* control);
    ~BrowserEventLog();
    BrowserEventLog(const BrowserEventLog&) = delete;
    BrowserEventLog& operator=(const BrowserEventLog&) = delete;

    // Stops listening and lets go of the control and the frames it kept; may
    // be called from an event.
    void Detach();

    OCOM_SINK_TABLE(BrowserEventLog)
    OCOM_DISP_METHOD(DISPID_STATUSTEXTCHANGE, "StatusTextChange", StatusTextChange)
    OCOM_DISP_METHOD(DISPID_DOWNLOADCOMPLETE, "DownloadComplete", DownloadComplete)
    OCOM_DISP_METHOD(DISPID_DOWNLOADBEGIN, "DownloadBegin", DownloadBegin)
    OCOM_DISP_METHOD(DISPID_TITLECHANGE, "TitleChange", TitleChange)
    OCOM_DISP_METHOD(DISPID_BEFORENAVIGATE2, "BeforeNavigate2", BeforeNavigate2)
    OCOM_DISP_METHOD(DISPID_NEWWINDOW2, "NewWindow2", NewWindow2)
    OCOM_DISP_METHOD(DISPID_DOCUMENTCOMPLETE, "DocumentComplete", DocumentComplete)
    OCOM_DISP_METHOD(DISPID_WINDOWCLOSING, "WindowClosing", WindowClosing)
    OCOM_END_DISPATCH_TABLE();

    HRESULT StatusTextChange(BSTR Text);
    HRESULT DownloadComplete();
    HRESULT DownloadBegin();
    HRESULT TitleChange(BSTR Text);
    HRESULT BeforeNavigate2(IDispatch* pDisp, VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                            VARIANT* Headers, VARIANT* Cancel);
    HRESULT NewWindow2(IDispatch** ppDisp, VARIANT* Cancel);
    HRESULT DocumentComplete(IDispatch* pDisp, VARIANT* URL);
    HRESULT WindowClosing(VARIANT_BOOL IsChildWindow, VARIANT* Cancel);

    // Entries of one event, in order.
    std::vector<Entry> Of(DISPID dispid) const;
    // The first entry of dispid whose text is text; null when none.
    const Entry* Find(DISPID dispid, const std::string& text) const;
    // Position of that entry in the whole log; -1 when none.
    int IndexOf(DISPID dispid, const std::string& text) const;

    std::vector<Entry> entries;
    // What NewWindow2 answers: a control for the new window (null for none),
    // or cancel.
    std::function<CComPtr<IUnknown>()> newWindow;
    bool cancelNewWindows = false;
    bool cancelNavigations = false;
    std::function<void()> onWindowClosing;

private:
    CComPtr<IUnknown> m_control;
    CDispEventSink<BrowserEventLog, &DIID_DWebBrowserEvents2> m_sink{this};
};

// A client site that offers a download manager and keeps what it is given.
class CDownloadSite : public CComObjectRootEx<CComSingleThreadModel>,
                      public IOleClientSite,
                      public IServiceProvider,
                      public IDownloadManager {
public:
    BEGIN_COM_MAP(CDownloadSite)
    COM_INTERFACE_ENTRY(IOleClientSite)
    COM_INTERFACE_ENTRY(IServiceProvider)
    END_COM_MAP()

    static CComPtr<CDownloadSite> Make();

    STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
    STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHOD(GetContainer)(IOleContainer**) override { return E_NOTIMPL; }
    STDMETHOD(ShowObject)() override { return E_NOTIMPL; }
    STDMETHOD(OnShowWindow)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }
    STDMETHOD(QueryService)(REFGUID service, REFIID iid, void** object) override;
    STDMETHOD(Download)
    (IMoniker* moniker, IBindCtx* bindContext, DWORD, LONG, BINDINFO*, LPCOLESTR, LPCOLESTR, UINT) override;

    std::vector<std::string> downloads;
};

}  // namespace orvane::test
