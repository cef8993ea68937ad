// A browser control without an engine, for the page analyzer's tests and
// benchmark: it raises DWebBrowserEvents2 as the real control does, with
// documents parsed from HTML given by the test, keeps its client site, and
// hands a download to the site's download manager.
#pragma once

#include "browser/html_dom.h"
#include "browser/ole_site.h"
#include "browser/web_browser.h"

#include "com/connection_impl.h"
#include "com/object.h"
#include "com/ptr.h"

#include <string>
#include <vector>

namespace orvane::test {

class CFakeBrowser : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<CFakeBrowser, IWebBrowser2>,
                     public IConnectionPointContainerImpl<CFakeBrowser>,
                     public IConnectionPointImpl<CFakeBrowser, &DIID_DWebBrowserEvents2>,
                     public IOleObject {
public:
    BEGIN_COM_MAP(CFakeBrowser)
    COM_INTERFACE_ENTRY(IWebBrowser2)
    COM_INTERFACE_ENTRY2(IDispatch, IWebBrowser2)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IOleObject)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFakeBrowser)
    CONNECTION_POINT_ENTRY(DIID_DWebBrowserEvents2)
    END_CONNECTION_POINT_MAP()

    static CComPtr<CFakeBrowser> Make();

    // Events as the control raises them. The Begin calls return whether a
    // sink cancelled the navigation.
    bool BeginTop(const std::string& url);
    bool BeginFrame(const std::string& url);
    void CompleteTop(const std::string& html, const std::string& url);
    void CompleteTopWith(IHTMLDocument2* document, const std::string& url);
    void CompleteFrame(const std::string& html, const std::string& url);
    // BeginTop and CompleteTop.
    void LoadPage(const std::string& html, const std::string& url);
    // DocumentComplete from an object that is no browser (a document).
    HRESULT CompleteFromNonBrowser(const std::string& url);
    void FireTitleChange(const std::string& title);
    void FireStatusText(const std::string& text);
    void FireDownloadBegin();
    void FireDownloadComplete();
    // A page opens a window: the control a sink gave (null for none), and
    // whether a sink cancelled.
    CComPtr<IDispatch> FireNewWindow(bool* cancelled = nullptr);
    // A page asks to close its window.
    void FireWindowClosing();
    // Offers a download to the client site's download manager; its result,
    // or E_NOINTERFACE without one.
    HRESULT OfferDownload(const std::string& url);
    size_t SinkCount() const { return m_connectionPoint.SinkCount(); }

    // What the control was asked.
    std::vector<std::string> navigated;
    CComPtr<IOleClientSite> site;
    bool refuseEvents = false;  // FindConnectionPoint finds nothing
    HRESULT siteResult = S_OK;  // what SetClientSite answers
    HRESULT navigateResult = S_OK;
    HRESULT stopResult = S_OK;
    int stops = 0;
    int backs = 0;
    int forwards = 0;
    bool closed = false;

    STDMETHOD(GoBack)() override
    {
        ++backs;
        return S_OK;
    }
    STDMETHOD(GoForward)() override
    {
        ++forwards;
        return S_OK;
    }
    STDMETHOD(Navigate)(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override;
    STDMETHOD(Stop)() override
    {
        ++stops;
        return stopResult;
    }
    STDMETHOD(get_Document)(IDispatch** ppDisp) override;

    STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override;

    STDMETHOD(SetClientSite)(IOleClientSite* newSite) override;
    STDMETHOD(GetClientSite)(IOleClientSite** current) override { return site.CopyTo(current); }
    STDMETHOD(Close)(DWORD) override;
    STDMETHOD(DoVerb)(LONG, QWidget*, LPCRECT) override { return E_NOTIMPL; }
    STDMETHOD(GetUserClassID)(CLSID*) override { return E_NOTIMPL; }
    STDMETHOD(GetUserType)(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHOD(SetExtent)(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHOD(GetExtent)(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHOD(GetMiscStatus)(DWORD, DWORD*) override { return E_NOTIMPL; }

private:
    bool fireBefore(IDispatch* frame, const std::string& url);
    void fireComplete(IDispatch* frame, const std::string& url);

    CComPtr<IHTMLDocument2> m_document;
};

// A document of the page, parsed as the control parses it.
CComPtr<IHTMLDocument2> ParsePage(const std::string& html, const std::string& url);

}  // namespace orvane::test
