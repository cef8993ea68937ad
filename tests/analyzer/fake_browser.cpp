/*
 * Plays the browser's part under a test's control: no page is loaded, and events go out only when
 * a test calls for them. The Begin and Complete calls build the event arguments and fire them
 * synchronously through fireBefore and fireComplete. Top-level events name the browser itself as
 * their source, while frame events name a small frame object made for that one call. Calls coming
 * from the analyzer are recorded or answered with results the test has set.
 */
#include "fake_browser.h"

#include "browser/html_document.h"

#include "com/bstr.h"
#include "com/runtime.h"

#include <cstring>

namespace orvane::test {

namespace {

// A frame of the page: answers IWebBrowser2 for its document.
class CFakeFrame : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<CFakeFrame, IWebBrowser2> {
public:
    BEGIN_COM_MAP(CFakeFrame)
    COM_INTERFACE_ENTRY(IWebBrowser2)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    CComPtr<IHTMLDocument2> document;

    // A frame exists only to hand out its document; navigation calls are refused.
    STDMETHOD(GoBack)() override { return E_NOTIMPL; }
    STDMETHOD(GoForward)() override { return E_NOTIMPL; }
    STDMETHOD(Navigate)(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHOD(Stop)() override { return E_NOTIMPL; }
    STDMETHOD(get_Document)(IDispatch** ppDisp) override
    {
        *ppDisp = nullptr;
        // A frame without a document succeeds with a null pointer, as the browser's own
        // get_Document does.
        return document ? document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp)) : S_OK;
    }
};

CComPtr<IDispatch> makeFrame(IHTMLDocument2* document)
{
    CComObject<CFakeFrame>* frame = nullptr;
    CComObject<CFakeFrame>::CreateInstance(&frame);
    frame->document = document;
    // CreateInstance returns an object with no references yet, so this pointer takes the first
    // one.
    return CComPtr<IDispatch>(static_cast<IWebBrowser2*>(frame));
}

class CFakeMoniker : public CComObjectRootEx<CComSingleThreadModel>, public IMoniker {
public:
    BEGIN_COM_MAP(CFakeMoniker)
    COM_INTERFACE_ENTRY(IMoniker)
    END_COM_MAP()

    std::u16string url;

    STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker* left, LPOLESTR* name) override
    {
        // A moniker to the left would mean a composite name, which this one cannot give.
        if (left)
            return E_INVALIDARG;
        // The extra character is the terminator: a URL of 10 characters takes 22 bytes. The caller
        // frees the memory with CoTaskMemFree.
        const size_t bytes = (url.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*name, url.c_str(), bytes);
        return S_OK;
    }
};

// The result points at the caller's variable, so a sink's answer lands there; the variable must
// outlive the event.
VARIANTARG boolReference(VARIANT_BOOL* value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = value;
    return v;
}

}  // namespace

CComPtr<IHTMLDocument2> ParsePage(const std::string& html, const std::string& url)
{
    CComPtr<IHTMLDocument2> document;
    browser::CreateHTMLDocument(html, url, &document);
    return document;
}

CComPtr<CFakeBrowser> CFakeBrowser::Make()
{
    CComObject<CFakeBrowser>* created = nullptr;
    CComObject<CFakeBrowser>::CreateInstance(&created);
    return CComPtr<CFakeBrowser>(created);
}

bool CFakeBrowser::fireBefore(IDispatch* frame, const std::string& url)
{
    CComVariant address(url), flags, target, post, headers;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // The four empty variants only fill the places of flags, target, post data and headers. Any
    // nonzero value left in cancel counts as a cancellation.
    FireEvent(DISPID_BEFORENAVIGATE2, frame, &address, &flags, &target, &post, &headers, boolReference(&cancel));
    return cancel != VARIANT_FALSE;
}

void CFakeBrowser::fireComplete(IDispatch* frame, const std::string& url)
{
    CComVariant address(url);
    FireEvent(DISPID_DOCUMENTCOMPLETE, frame, &address);
}

bool CFakeBrowser::BeginTop(const std::string& url) { return fireBefore(static_cast<IWebBrowser2*>(this), url); }

// This frame has no document and is not the object CompleteFrame later passes, so a listener
// cannot match the two by identity.
bool CFakeBrowser::BeginFrame(const std::string& url) { return fireBefore(makeFrame(nullptr), url); }

void CFakeBrowser::CompleteTop(const std::string& html, const std::string& url)
{
    CompleteTopWith(ParsePage(html, url), url);
}

void CFakeBrowser::CompleteTopWith(IHTMLDocument2* document, const std::string& url)
{
    // Stored before the event so that a sink calling get_Document during it already gets the new
    // page.
    m_document = document;
    fireComplete(static_cast<IWebBrowser2*>(this), url);
}

void CFakeBrowser::CompleteFrame(const std::string& html, const std::string& url)
{
    // The document belongs to the frame alone; the browser's own stays as it was.
    fireComplete(makeFrame(ParsePage(html, url)), url);
}

void CFakeBrowser::LoadPage(const std::string& html, const std::string& url)
{
    // The answer is ignored, so the page completes even if a sink cancelled it.
    BeginTop(url);
    CompleteTop(html, url);
}

HRESULT CFakeBrowser::CompleteFromNonBrowser(const std::string& url)
{
    CComPtr<IHTMLDocument2> document = ParsePage("<a href=x.pls>x</a>", url);
    fireComplete(document, url);
    return S_OK;
}

void CFakeBrowser::FireTitleChange(const std::string& title)
{
    CComBSTR text(title);
    FireEvent(DISPID_TITLECHANGE, text.m_str);
}

void CFakeBrowser::FireStatusText(const std::string& text)
{
    CComBSTR status(text);
    FireEvent(DISPID_STATUSTEXTCHANGE, status.m_str);
}

void CFakeBrowser::FireDownloadBegin() { FireEvent(DISPID_DOWNLOADBEGIN); }

void CFakeBrowser::FireDownloadComplete() { FireEvent(DISPID_DOWNLOADCOMPLETE); }

CComPtr<IDispatch> CFakeBrowser::FireNewWindow(bool* cancelled)
{
    IDispatch* window = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    FireEvent(DISPID_NEWWINDOW2, &window, boolReference(&cancel));
    if (cancelled)
        *cancelled = cancel != VARIANT_FALSE;
    CComPtr<IDispatch> given;
    // Attach takes over the reference the sink left in window without adding another, so it is
    // released exactly once.
    given.Attach(window);
    return given;
}

void CFakeBrowser::FireWindowClosing()
{
    VARIANT_BOOL cancel = VARIANT_FALSE;
    FireEvent(DISPID_WINDOWCLOSING, false, boolReference(&cancel));
}

HRESULT CFakeBrowser::OfferDownload(const std::string& url)
{
    CComQIPtr<IServiceProvider> services(site.p);
    CComPtr<IDownloadManager> manager;
    // Without a site, as before SetClientSite or after Close, services is null and the offer ends
    // here.
    if (!services ||
        FAILED(services->QueryService(SID_SDownloadManager, IID_IDownloadManager, reinterpret_cast<void**>(&manager))))
        return E_NOINTERFACE;
    CComObject<CFakeMoniker>* moniker = nullptr;
    CComObject<CFakeMoniker>::CreateInstance(&moniker);
    // Holds the moniker during the call and frees it afterwards unless the manager kept a
    // reference.
    CComPtr<IMoniker> held(moniker);
    moniker->url = ocom::Utf8ToWide(url);
    return manager->Download(held, nullptr, 0, 0, nullptr, nullptr, nullptr, 65001);
}

STDMETHODIMP CFakeBrowser::Navigate(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
{
    // Recorded before the answer, so navigations the test makes fail are listed too. No event
    // follows by itself.
    navigated.push_back(ocom::FromBSTR(URL));
    return navigateResult;
}

STDMETHODIMP CFakeBrowser::get_Document(IDispatch** ppDisp)
{
    *ppDisp = nullptr;
    return m_document ? m_document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp)) : S_OK;
}

STDMETHODIMP CFakeBrowser::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (refuseEvents) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    return IConnectionPointContainerImpl<CFakeBrowser>::FindConnectionPoint(iid, point);
}

STDMETHODIMP CFakeBrowser::SetClientSite(IOleClientSite* newSite)
{
    // A refused site leaves the earlier one in place.
    if (FAILED(siteResult))
        return siteResult;
    site = newSite;
    return S_OK;
}

STDMETHODIMP CFakeBrowser::Close(DWORD)
{
    closed = true;
    // Only the site is dropped; the document and the connected sinks remain.
    site.Release();
    return S_OK;
}

}  // namespace orvane::test
