/*
 * Follows one browser control and turns its navigation into reports of found links or media
 * objects. Attach connects the event sink and makes the analyzer the control's client site; from
 * then on the control drives the work. OnBeforeNavigate2 starts a fresh collection for a new page,
 * and OnDocumentComplete lets the current analyzers fill it and hands it to the listeners.
 * Downloads take a separate path, from QueryService to Download. The collection and the completed
 * flag are the state the two event handlers share.
 */
#include "analyzer/html_parser.h"

#include "com/bstr.h"
#include "com/runtime.h"
#include "com/server.h"

namespace {

constexpr SHORT kAnalyzeObjects = 0;  // Flash movie objects
constexpr SHORT kAnalyzeLinks = 1;  // links and Windows Media objects

}  // namespace

ocom::ClassRegistration CHtmlParser::GetRegistration()
{
    return {
        .clsid = CLSID_HtmlParser,
        .description = "HtmlParser Class",
        .progId = "Pagetools.HtmlParser.1",
        .versionIndependentProgId = "Pagetools.HtmlParser",
        .threadingModel = "Apartment",
        .typeLib = LIBID_PAGETOOLSLib,
    };
}

// The first set of analyzers must be built here: put_AnalyzeType rebuilds only on a change, so
// setting the default value 1 again would build nothing.
HRESULT CHtmlParser::FinalConstruct()
{
    buildAnalyzers();
    return S_OK;
}

void CHtmlParser::FinalRelease()
{
    // Events are cut off first, so that no handler runs while the members it uses are being
    // released.
    disconnectBrowser();
    m_analyzers.clear();
    m_objects.Release();
    m_attached.Release();
    m_document.Release();
}

// Replaces all analyzers by new ones for the current type. Their counters start again, so the next
// mark is "orvane0"; without a rebuild the numbers run on from document to document.
void CHtmlParser::buildAnalyzers()
{
    m_analyzers.clear();
    if (m_analyzeType == kAnalyzeObjects) {
        m_analyzers.push_back(std::make_unique<CObjectParser>(this));
    } else {
        m_analyzers.push_back(std::make_unique<CHrefParser>(this));
        m_analyzers.push_back(std::make_unique<CWMParser>(this));
    }
}

void CHtmlParser::disconnectBrowser()
{
    if (!m_browser)
        return;
    // Unadvise needs the browser pointer, so the release has to come after it.
    m_browserEvents.Unadvise(m_browser);
    m_browser.Release();
}

STDMETHODIMP CHtmlParser::InterfaceSupportsErrorInfo(REFIID riid)
{
    return IsEqualIID(riid, IID_IHtmlParser) ? S_OK : S_FALSE;
}

// Replaces whatever was attached before; null just detaches. An object that is no web browser is
// still kept, because the connection point methods ask it first.
STDMETHODIMP CHtmlParser::Attach(IUnknown* ActiveObject)
{
    disconnectBrowser();
    m_attached = ActiveObject;
    if (ActiveObject)
        ActiveObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser));
    if (!m_browser)
        return S_OK;  // held, but nothing to follow
    if (FAILED(m_browserEvents.Advise(m_browser)))
        return E_FAIL;
    CComPtr<IOleObject> object;
    HRESULT hr = m_browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        return hr;
    // The client site is where the control looks for services, so this call is what leads it to
    // QueryService and Download.
    return object->SetClientSite(static_cast<IOleClientSite*>(this));
}

STDMETHODIMP CHtmlParser::Create() { return S_OK; }

STDMETHODIMP CHtmlParser::Navigate(BSTR strURL)
{
    if (!m_browser)
        return E_FAIL;
    m_browser->Navigate(strURL, nullptr, nullptr, nullptr, nullptr);
    return S_OK;
}

STDMETHODIMP CHtmlParser::Stop() { return S_OK; }

STDMETHODIMP CHtmlParser::get_AnalyzeType(SHORT* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_analyzeType;
    return S_OK;
}

STDMETHODIMP CHtmlParser::put_AnalyzeType(SHORT newVal)
{
    if (newVal != kAnalyzeObjects && newVal != kAnalyzeLinks)
        return E_INVALIDARG;
    // An unchanged type keeps the analyzers and with them their running mark numbers.
    if (newVal != m_analyzeType) {
        m_analyzeType = newVal;
        buildAnalyzers();
    }
    return S_OK;
}

STDMETHODIMP CHtmlParser::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // Only S_OK from the attached object counts. After any other answer the pointer is set back to
    // null before the analyzer's own points are tried.
    if (CComQIPtr<IConnectionPointContainer> attached(m_attached.p); attached) {
        if (attached->FindConnectionPoint(riid, ppCP) == S_OK)
            return S_OK;
        *ppCP = nullptr;
    }
    return IConnectionPointContainerImpl<CHtmlParser>::FindConnectionPoint(riid, ppCP);
}

STDMETHODIMP CHtmlParser::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<IConnectionPoint*> points;  // each with a reference, which the enumerator takes over
    CComPtr<IEnumConnectionPoints> theirs;
    if (CComQIPtr<IConnectionPointContainer> attached(m_attached.p);
        attached && SUCCEEDED(attached->EnumConnectionPoints(&theirs)) && theirs) {
        IConnectionPoint* point = nullptr;
        while (theirs->Next(1, &point, nullptr) == S_OK && point)
            points.push_back(point);
    }
    // The base class is called by name because the override would ask the attached object first
    // and might return its point instead of the analyzer's own.
    IConnectionPoint* own = nullptr;
    if (SUCCEEDED(IConnectionPointContainerImpl<CHtmlParser>::FindConnectionPoint(DIID__IHtmlParserEvents, &own)))
        points.push_back(own);
    HRESULT hr = ocom::CreateConnectionPointEnumerator(std::move(points), ppEnum);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CHtmlParser::GetMoniker(DWORD, DWORD, IMoniker** moniker)
{
    if (moniker)
        *moniker = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CHtmlParser::GetContainer(IOleContainer** container)
{
    if (container)
        *container = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CHtmlParser::QueryService(REFGUID guidService, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(guidService, SID_SDownloadManager) || !IsEqualIID(riid, IID_IDownloadManager))
        return E_NOINTERFACE;
    // The caller gets this same object under another interface, with a reference it must release.
    auto* manager = static_cast<IDownloadManager*>(this);
    manager->AddRef();
    *ppv = manager;
    return S_OK;
}

STDMETHODIMP CHtmlParser::Download(IMoniker* pmk, IBindCtx* pbc, DWORD, LONG, BINDINFO*, LPCOLESTR, LPCOLESTR, UINT)
{
    if (!pmk)
        return E_INVALIDARG;
    LPOLESTR name = nullptr;
    HRESULT hr = pmk->GetDisplayName(pbc, nullptr, &name);
    if (FAILED(hr))
        return hr;
    // GetDisplayName allocates the name with the COM task allocator, so it is copied into a BSTR
    // for the event and then freed with CoTaskMemFree.
    CComBSTR address(name);
    CoTaskMemFree(name);
    CComPtr<IUnknown> alive(GetUnknown());  // a sink may let go of the analyzer
    return Fire_Download(address);
}

HRESULT CHtmlParser::OnBeforeNavigate2(IDispatch* pDisp, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
{
    // Only the page itself starts a new collection; a frame's navigation
    // adds to the page's.
    if (!m_browser.IsEqualObject(pDisp))
        return S_OK;
    // A new collection is made instead of emptying the old one, since a listener may still hold
    // that. If making it fails, the old collection and flag stay as they were.
    CComPtr<CWHObjects> objects;
    HRESULT hr = CWHObjects::Make(objects);
    if (FAILED(hr))
        return hr;
    m_objects = objects;
    m_topDocumentCompleted = 0;
    return S_OK;
}

HRESULT CHtmlParser::OnDocumentComplete(IDispatch* pDisp, VARIANT* URL)
{
    // Null means that no top-level navigation has been seen since the analyzer was created, so
    // there is nothing to add to.
    if (!m_objects)
        return S_OK;
    CComPtr<IUnknown> alive(GetUnknown());  // a sink may let go of the analyzer
    const bool isSubFrame = !m_browser.IsEqualObject(pDisp);
    CComQIPtr<IWebBrowser2> frame(pDisp);
    if (!frame)
        return E_FAIL;
    CComPtr<IDispatch> document;
    HRESULT hr = frame->get_Document(&document);
    if (FAILED(hr))
        return hr;
    m_document.Release();
    if (document)
        document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&m_document));

    // A local reference keeps this page's collection alive through the event, even if a sink
    // starts a navigation that replaces m_objects.
    CComPtr<CWHObjects> objects = m_objects;
    if (m_document && !m_analyzers.empty()) {
        CComPtr<IHTMLElementCollection> all;
        hr = m_document->get_all(&all);
        if (FAILED(hr))
            return hr;
        for (const std::unique_ptr<CPageAnalyzer>& analyzer : m_analyzers)
            analyzer->Analyze(all, objects);
    }

    // Frames that complete before the page only add their objects; the page's own completion
    // reports them all. A frame that completes later reports the same, now larger, collection
    // again. With frame A, the page, then frame B, listeners get two events: one for the page and
    // one for B.
    if (!isSubFrame || m_topDocumentCompleted) {
        CComVariant address;
        // A URL that cannot be converted to a string leaves the variant without a BSTR, and the
        // event then carries null.
        if (URL)
            VariantChangeType(&address, URL, 0, VT_BSTR);
        Fire_NavigateComplete(address.vt == VT_BSTR ? address.bstrVal : nullptr, objects);
        m_topDocumentCompleted = 1;
    }
    return S_OK;
}

OBJECT_ENTRY_AUTO(CLSID_HtmlParser, CHtmlParser)
