// The page analyzer object (coclass HtmlParser of Pagetools), one per
// browser tab: attached to a browser control, it follows the control's
// navigation events, runs its analyzers over every completed document and
// reports the page's found objects with NavigateComplete; as the control's
// client site it offers the download manager service, so every download the
// control would start is reported with Download instead; and it hands
// requests for the control's own event connections on to the control.
// Apartment-threaded: every call and event on the thread that made it.
#pragma once

#include "PagetoolsLib.h"

#include "analyzer/html_tree_parser.h"
#include "analyzer/wh_objects.h"

#include "browser/ole_site.h"
#include "browser/web_browser.h"

#include "com/connection_impl.h"
#include "com/dispevent.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"

#include <memory>
#include <vector>

// The connection point of _IHtmlParserEvents. A sink's error is ignored.
template <class T>
class CProxy_IHtmlParserEvents : public IConnectionPointImpl<T, &DIID__IHtmlParserEvents> {
public:
    HRESULT Fire_NavigateComplete(BSTR strURL, IWHObjects* Objects)
    {
        this->FireEvent(HtmlParserEventDispid::NavigateComplete, strURL, static_cast<IDispatch*>(Objects));
        return S_OK;
    }
    HRESULT Fire_Download(BSTR strURL)
    {
        this->FireEvent(HtmlParserEventDispid::Download, strURL);
        return S_OK;
    }
};

class CHtmlParser : public ISupportErrorInfo,
                    public IConnectionPointContainerImpl<CHtmlParser>,
                    public IDispatchImpl<CHtmlParser, IHtmlParser>,
                    public CProxy_IHtmlParserEvents<CHtmlParser>,
                    public IOleClientSite,
                    public IServiceProvider,
                    public IDownloadManager,
                    public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CHtmlParser, &CLSID_HtmlParser> {
public:
    static ocom::ClassRegistration GetRegistration();

    // IDownloadManager is reached only through QueryService.
    BEGIN_COM_MAP(CHtmlParser)
    COM_INTERFACE_ENTRY(IHtmlParser)
    COM_INTERFACE_ENTRY2(IDispatch, IHtmlParser)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IOleClientSite)
    COM_INTERFACE_ENTRY(IServiceProvider)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CHtmlParser)
    CONNECTION_POINT_ENTRY(DIID__IHtmlParserEvents)
    END_CONNECTION_POINT_MAP()

    // The browser events the analyzer follows; others are answered and ignored.
    OCOM_SINK_TABLE(CHtmlParser)
    OCOM_DISP_METHOD(DISPID_BEFORENAVIGATE2, "BeforeNavigate2", OnBeforeNavigate2)
    OCOM_DISP_METHOD(DISPID_DOCUMENTCOMPLETE, "DocumentComplete", OnDocumentComplete)
    OCOM_END_DISPATCH_TABLE();

    HRESULT FinalConstruct();
    void FinalRelease();

    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

    // IHtmlParser
    STDMETHOD(Attach)(IUnknown* ActiveObject) override;
    STDMETHOD(Create)() override;
    STDMETHOD(Navigate)(BSTR strURL) override;
    STDMETHOD(Stop)() override;
    STDMETHOD(get_AnalyzeType)(SHORT* pVal) override;
    STDMETHOD(put_AnalyzeType)(SHORT newVal) override;

    // IConnectionPointContainer: the attached object's points come first.
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;

    // IOleClientSite: nothing is offered but the service provider.
    STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
    STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** moniker) override;
    STDMETHOD(GetContainer)(IOleContainer** container) override;
    STDMETHOD(ShowObject)() override { return E_NOTIMPL; }
    STDMETHOD(OnShowWindow)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }

    // IServiceProvider
    STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppv) override;

    // IDownloadManager: reports the address with Download; nothing is downloaded.
    STDMETHOD(Download)
    (IMoniker* pmk, IBindCtx* pbc, DWORD dwBindVerb, LONG grfBINDF, BINDINFO* pBindInfo, LPCOLESTR pszHeaders,
     LPCOLESTR pszRedir, UINT uiCP) override;

    // Browser events (DWebBrowserEvents2 250 and 259).
    HRESULT OnBeforeNavigate2(IDispatch* pDisp, VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName,
                              VARIANT* PostData, VARIANT* Headers, VARIANT* Cancel);
    HRESULT OnDocumentComplete(IDispatch* pDisp, VARIANT* URL);

private:
    void buildAnalyzers();
    void disconnectBrowser();

    CDispEventSink<CHtmlParser, &DIID_DWebBrowserEvents2> m_browserEvents{this};
    CComPtr<CWHObjects> m_objects;  // of the current top-level page; null before the first
    CComPtr<IWebBrowser2> m_browser;
    CComPtr<IUnknown> m_attached;
    CComPtr<IHTMLDocument2> m_document;
    SHORT m_analyzeType = 1;
    std::vector<std::unique_ptr<CPageAnalyzer>> m_analyzers;
    int m_topDocumentCompleted = 0;
};
