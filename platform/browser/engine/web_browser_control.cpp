/*
 * Wraps a Qt WebEngine view and its page in a COM control and translates between the two sides.
 * COM calls such as Navigate become page actions, while Qt signals and BrowserPageListener
 * callbacks become events fired at the connected sinks. When a load finishes, the page is read
 * asynchronously, turned into a document and only then announced as complete. Sinks may release
 * the control or destroy the view in the middle of an event, so handlers hold a reference to the
 * control and members that point into Qt are QPointers that read null once their object is gone.
 */
#include "browser/browser_control.h"
#include "engine_module.h"

#include "browser/html_document.h"

#include "browser_page.h"
#include "url_moniker.h"

#include "com/bstr.h"
#include "com/connection_impl.h"
#include "com/object.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <string>

namespace browser {

namespace {

// Answered only by controls of this library, with the control itself.
constexpr IID IID_WebBrowserControl = ocom::MakeGuid("{34E07049-5F44-4223-9785-5127C7D037BF}");

constexpr UINT kUtf8CodePage = 65001;

// A VARIANT_BOOL* event argument (Cancel), which the sink may set.
VARIANTARG boolReference(VARIANT_BOOL* value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BOOL;
    // The variant only borrows the pointer, so the caller's variable must outlive the FireEvent
    // call and can be read after it.
    v.pboolVal = value;
    return v;
}

// The address is a separate argument because the top document uses the page's own URL, even when
// the snapshot is empty, while a frame passes the URL from its report.
HRESULT makeDocument(const FrameSnapshot& snapshot, const QString& url, IHTMLDocument2** document)
{
    // These byte arrays own the UTF-8 text that the string views below point into, so they must
    // stay alive until CreateHTMLDocument() returns.
    const QByteArray html = snapshot.html.toUtf8();
    const QByteArray address = url.toUtf8();
    const QByteArray base = snapshot.base.toUtf8();
    return CreateHTMLDocument(std::string_view(html.constData(), static_cast<size_t>(html.size())),
                              std::string_view(address.constData(), static_cast<size_t>(address.size())),
                              std::string_view(base.constData(), static_cast<size_t>(base.size())), document);
}

// A frame inside a control's page, as the pDisp of its events: it answers
// IWebBrowser2 for the frame's document only.
class CWebFrame : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<CWebFrame, IWebBrowser2> {
public:
    BEGIN_COM_MAP(CWebFrame)
    COM_INTERFACE_ENTRY(IWebBrowser2)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static HRESULT Make(IHTMLDocument2* document, IDispatch** frame)
    {
        // The document may be null: a frame that is only about to navigate has none yet. On
        // success the caller owns the one reference added here; on failure the frame pointer is
        // left as it was.
        CComObject<CWebFrame>* created = nullptr;
        HRESULT hr = CComObject<CWebFrame>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        created->m_document = document;
        created->AddRef();
        *frame = static_cast<IWebBrowser2*>(created);
        return S_OK;
    }

    STDMETHOD(GoBack)() override { return E_NOTIMPL; }
    STDMETHOD(GoForward)() override { return E_NOTIMPL; }
    STDMETHOD(Navigate)(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHOD(Stop)() override { return E_NOTIMPL; }
    STDMETHOD(get_Document)(IDispatch** ppDisp) override
    {
        if (!ppDisp)
            return E_POINTER;
        *ppDisp = nullptr;
        // Without a document the call still succeeds and leaves null in the out parameter, so
        // callers must test the pointer as well as the result.
        return m_document ? m_document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp)) : S_OK;
    }

private:
    CComPtr<IHTMLDocument2> m_document;
};

class CWebBrowserControl : public CComObjectRootEx<CComSingleThreadModel>,
                           public IDispatchImpl<CWebBrowserControl, IWebBrowser2>,
                           public IConnectionPointContainerImpl<CWebBrowserControl>,
                           public IConnectionPointImpl<CWebBrowserControl, &DIID_DWebBrowserEvents2>,
                           public IOleObject,
                           public BrowserPageListener {
public:
    BEGIN_COM_MAP(CWebBrowserControl)
    COM_INTERFACE_ENTRY(IWebBrowser2)
    COM_INTERFACE_ENTRY2(IDispatch, IWebBrowser2)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY_IID(IID_WebBrowserControl, IWebBrowser2)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CWebBrowserControl)
    CONNECTION_POINT_ENTRY(DIID_DWebBrowserEvents2)
    END_CONNECTION_POINT_MAP()

    static CWebBrowserControl* From(IUnknown* unknown)
    {
        // Only this class maps the private identifier, and it maps it to IWebBrowser2, which is
        // what makes the downcast below valid. A null or foreign object gives null.
        CComPtr<IWebBrowser2> control;
        if (!unknown || FAILED(unknown->QueryInterface(IID_WebBrowserControl, reinterpret_cast<void**>(&control))))
            return nullptr;
        return static_cast<CWebBrowserControl*>(control.p);  // still held by the caller's reference
    }

    // Call once, after the control has its first reference: handlers take and drop references of
    // their own, which must not bring the count to zero.
    void Init(QWidget* parent);
    void FinalRelease();
    QWidget* View() const { return m_view; }
    BrowserPage* Page() const { return m_page; }

    // IWebBrowser2
    STDMETHOD(GoBack)() override;
    STDMETHOD(GoForward)() override;
    STDMETHOD(Navigate)(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override;
    STDMETHOD(Stop)() override;
    STDMETHOD(get_Document)(IDispatch** ppDisp) override;

    // IOleObject. The view is placed when the control is made; activation,
    // class and size are not offered.
    STDMETHOD(SetClientSite)(IOleClientSite* site) override;
    STDMETHOD(GetClientSite)(IOleClientSite** site) override;
    STDMETHOD(Close)(DWORD saveOption) override;
    STDMETHOD(DoVerb)(LONG, QWidget*, LPCRECT) override { return E_NOTIMPL; }
    STDMETHOD(GetUserClassID)(CLSID*) override { return E_NOTIMPL; }
    STDMETHOD(GetUserType)(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHOD(SetExtent)(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHOD(GetExtent)(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHOD(GetMiscStatus)(DWORD, DWORD*) override { return E_NOTIMPL; }

    // BrowserPageListener
    bool OnNavigationRequest(const QUrl& url, bool isMainFrame) override;
    QWebEnginePage* OnNewWindow() override;
    void OnFrameReport(const FrameSnapshot& snapshot) override;
    void OnDownload(const QUrl& url) override;

private:
    // Goes through IWebBrowser2, as the IDispatch entry of the COM map does, so sinks receive the
    // same pointer that QueryInterface would give them.
    IDispatch* self() { return static_cast<IDispatch*>(static_cast<IWebBrowser2*>(this)); }
    // Held for the length of a handler, since a sink that drops the last outside reference would
    // otherwise destroy the control while its method is still running.
    CComPtr<IUnknown> keepAlive() { return CComPtr<IUnknown>(GetUnknown()); }
    void onLoadFinished();
    void onViewDestroyed();
    void offerDownload(const QString& url);

    // Connections and deferred calls run only while the context lives; it
    // goes first when the control goes.
    std::unique_ptr<QObject> m_context;
    // The view can be deleted by its Qt parent at any time, independently of the COM reference
    // count.
    QPointer<QWebEngineView> m_view;
    QPointer<BrowserPage> m_page;
    CComPtr<IOleClientSite> m_site;
    // The document of the last load whose snapshot arrived; it stays available while the next page
    // loads.
    CComPtr<IHTMLDocument2> m_document;
    unsigned m_loadGeneration = 0;  // counts the page's loads, to drop a late snapshot
};

// All controls share the default profile, so the download handler is connected once for the
// process. Connecting it for each control would offer one download several times.
QWebEngineProfile* sharedProfile()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    static bool connected = false;
    if (!connected) {
        connected = true;
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadRequest* request) {
            const QUrl url = request->url();
            // The engine's own transfer is stopped before anyone is asked. The request carries no
            // control, so the page is looked up by address; if none is found or it has no
            // listener, the download ends here.
            request->cancel();
            BrowserPage* page = BrowserPage::LastRequester(url);
            if (page && page->listener())
                page->listener()->OnDownload(url);
        });
    }
    return profile;
}

void CWebBrowserControl::Init(QWidget* parent)
{
    m_context = std::make_unique<QObject>();
    m_view = new QWebEngineView(parent);
    m_page = new BrowserPage(sharedProfile(), m_view, this);
    m_view->setPage(m_page);

    // Used as the receiver of the connections below, so that destroying it disconnects the lambdas
    // that capture this.
    QObject* context = m_context.get();
    QObject::connect(m_view, &QObject::destroyed, context, [this] { onViewDestroyed(); });
    QObject::connect(m_page, &QWebEnginePage::loadStarted, context, [this] {
        auto alive = keepAlive();
        // Counted before the event fires, so a snapshot still on its way from the previous load is
        // already out of date when sinks run.
        ++m_loadGeneration;
        FireEvent(DISPID_DOWNLOADBEGIN);
    });
    QObject::connect(m_page, &QWebEnginePage::loadFinished, context, [this] { onLoadFinished(); });
    QObject::connect(m_page, &QWebEnginePage::titleChanged, context, [this](const QString& title) {
        auto alive = keepAlive();
        CComBSTR text(title.toStdString());
        FireEvent(DISPID_TITLECHANGE, text.m_str);
    });
    QObject::connect(m_page, &QWebEnginePage::linkHovered, context, [this](const QString& url) {
        auto alive = keepAlive();
        CComBSTR text(url.toStdString());
        FireEvent(DISPID_STATUSTEXTCHANGE, text.m_str);
    });
    // The page may be inside its own call here; its sinks may close the
    // window, so they hear of it from the event loop.
    QObject::connect(m_page, &QWebEnginePage::windowCloseRequested, context, [this] {
        // Tying the timer to the context drops the queued call if the control goes before the
        // event loop gets to it.
        QTimer::singleShot(0, m_context.get(), [this] {
            auto alive = keepAlive();
            VARIANT_BOOL cancel = VARIANT_FALSE;
            FireEvent(DISPID_WINDOWCLOSING, false, boolReference(&cancel));
        });
    });
}

void CWebBrowserControl::FinalRelease()
{
    // Must come first: it cuts the signal connections and pending timers, so that nothing below,
    // nor the later deletion of the view, can call back into a dying control.
    m_context.reset();
    // The page can outlive the control until the event loop deletes the view, and its raw listener
    // pointer would then dangle.
    if (m_page)
        m_page->forgetListener();
    // Deletion is deferred because the last reference may be dropped from within a call made by
    // the engine.
    if (m_view)
        m_view->deleteLater();
    m_site.Release();
    m_document.Release();
}

// Like the other page commands, this fails once the view has taken the page with it. S_OK means
// that the action was passed on, not that there was a page to go back to.
STDMETHODIMP CWebBrowserControl::GoBack()
{
    if (!m_page)
        return E_FAIL;
    m_page->triggerAction(QWebEnginePage::Back);
    return S_OK;
}

STDMETHODIMP CWebBrowserControl::GoForward()
{
    if (!m_page)
        return E_FAIL;
    m_page->triggerAction(QWebEnginePage::Forward);
    return S_OK;
}

STDMETHODIMP CWebBrowserControl::Navigate(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
{
    if (!m_page)
        return E_FAIL;
    // Surrounding blanks are dropped first, so a string of only spaces counts as empty and opens
    // the blank page. Other text is read as a user would type it, which lets a bare host name pass
    // without a scheme.
    const QString text = QString::fromStdString(ocom::FromBSTR(URL)).trimmed();
    QUrl url = text.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl::fromUserInput(text);
    // Such an address holds script to run, not a page to load. Scheme case is ignored, so
    // JavaScript: is refused too.
    if (url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return E_ACCESSDENIED;
    if (!url.isValid())
        return E_INVALIDARG;
    // Loading goes on after the return; its outcome reaches the client through events.
    m_page->load(url);
    return S_OK;
}

STDMETHODIMP CWebBrowserControl::Stop()
{
    if (!m_page)
        return E_FAIL;
    m_page->triggerAction(QWebEnginePage::Stop);
    return S_OK;
}

// Before the first snapshot arrives this gives S_OK with null. During a later load it still gives
// the previous page's document.
STDMETHODIMP CWebBrowserControl::get_Document(IDispatch** ppDisp)
{
    if (!ppDisp)
        return E_POINTER;
    *ppDisp = nullptr;
    return m_document ? m_document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp)) : S_OK;
}

// Replaces and releases any earlier site; null just lets go of it. The site is also where
// offerDownload() looks for a download manager.
STDMETHODIMP CWebBrowserControl::SetClientSite(IOleClientSite* site)
{
    m_site = site;
    return S_OK;
}

STDMETHODIMP CWebBrowserControl::GetClientSite(IOleClientSite** site) { return m_site.CopyTo(site); }

STDMETHODIMP CWebBrowserControl::Close(DWORD)
{
    // Releasing the site can make the client drop its reference to this control, so one is held
    // until the end. The view is only scheduled for deletion, and later calls can still find the
    // page until that happens.
    auto alive = keepAlive();
    if (m_view)
        m_view->deleteLater();
    m_site.Release();
    return S_OK;
}

// Returns true to let the navigation go on. The top page is reported as the control itself, a
// frame as a temporary CWebFrame without a document. If that object cannot be made, the navigation
// proceeds without an event.
bool CWebBrowserControl::OnNavigationRequest(const QUrl& url, bool isMainFrame)
{
    auto alive = keepAlive();
    CComPtr<IDispatch> frame;
    if (isMainFrame)
        frame = self();
    else if (FAILED(CWebFrame::Make(nullptr, &frame)))
        return true;
    CComVariant address(url.toString().toStdString());
    // The event's signature needs these arguments, but nothing is known for them here, so they are
    // passed as empty variants.
    CComVariant flags, targetFrame, postData, headers;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    FireEvent(DISPID_BEFORENAVIGATE2, frame.p, &address, &flags, &targetFrame, &postData, &headers,
              boolReference(&cancel));
    // A sink that leaves the flag alone gives true; one that sets it to VARIANT_TRUE (-1) gives
    // false and stops the navigation.
    return cancel == VARIANT_FALSE;
}

QWebEnginePage* CWebBrowserControl::OnNewWindow()
{
    auto alive = keepAlive();
    IDispatch* given = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    FireEvent(DISPID_NEWWINDOW2, &given, boolReference(&cancel));
    CComPtr<IDispatch> taker;
    // Attach takes over the reference the sink stored, without adding one. It comes before the
    // cancel test so that the reference is released on that path too.
    taker.Attach(given);
    if (cancel != VARIANT_FALSE)
        return nullptr;
    // Only a control of this class has a page to offer; null or a foreign object means no window
    // opens. The reference in taker ends with this call, so the sink must keep its own to hold the
    // new control.
    CWebBrowserControl* control = From(taker);
    return control ? control->Page() : nullptr;
}

void CWebBrowserControl::onLoadFinished()
{
    auto alive = keepAlive();
    FireEvent(DISPID_DOWNLOADCOMPLETE);
    // A sink of the event just fired may have destroyed the view, and the page with it.
    if (!m_page)
        return;
    // Address and load number are taken now, because the page may have moved on when the script's
    // result arrives. If load 3 asks for a snapshot and load 4 starts meanwhile, 3 no longer
    // equals 4 and the result is dropped.
    const QString url = m_page->url().toString();
    const unsigned generation = m_loadGeneration;
    // The script callback is not a signal connection, so resetting the context does not cancel it.
    // This pointer turns null instead, and it has to be tested before any member is read through
    // this.
    QPointer<QObject> context = m_context.get();
    m_page->runJavaScript(SnapshotCall(), SnapshotWorld(), [this, context, url, generation](const QVariant& result) {
        if (!context || generation != m_loadGeneration)
            return;  // the control is gone, or another load began
        auto alive = keepAlive();
        FrameSnapshot snapshot;
        if (!ReadSnapshot(result, &snapshot))
            snapshot = FrameSnapshot{};  // no page the script could read: an empty document
        CComPtr<IHTMLDocument2> document;
        if (FAILED(makeDocument(snapshot, url, &document)))
            return;
        // Stored before the event, so a sink that calls get_Document from its handler gets the
        // page that has just completed.
        m_document = document;
        CComVariant address(url.toStdString());
        FireEvent(DISPID_DOCUMENTCOMPLETE, self(), &address);
    });
}

// Each report makes a document and a frame object of its own and leaves m_document alone. If
// either cannot be made, the frame is skipped without an event.
void CWebBrowserControl::OnFrameReport(const FrameSnapshot& snapshot)
{
    auto alive = keepAlive();
    CComPtr<IHTMLDocument2> document;
    CComPtr<IDispatch> frame;
    if (FAILED(makeDocument(snapshot, snapshot.url, &document)) || FAILED(CWebFrame::Make(document, &frame)))
        return;
    CComVariant address(snapshot.url.toStdString());
    FireEvent(DISPID_DOCUMENTCOMPLETE, frame.p, &address);
}

// The address is copied into the lambda because the reference may not last until the timer fires.
// The call is dropped if the control goes first.
void CWebBrowserControl::OnDownload(const QUrl& url)
{
    // The engine is inside its own call; the manager may ask the user.
    QTimer::singleShot(0, m_context.get(), [this, address = url.toString()] { offerDownload(address); });
}

void CWebBrowserControl::offerDownload(const QString& url)
{
    auto alive = keepAlive();
    // The site is queried only now, so the one set at the time of the offer counts. With no site,
    // services is null and the test below returns before using it; a success code with a null
    // manager is turned away as well.
    CComQIPtr<IServiceProvider> services(m_site.p);
    CComPtr<IDownloadManager> manager;
    if (!services ||
        FAILED(
            services->QueryService(SID_SDownloadManager, IID_IDownloadManager, reinterpret_cast<void**>(&manager))) ||
        !manager)
        return;
    // Both are made before the manager is called, so it never receives half of the pair. The smart
    // pointers drop their references on return, and a manager that works on later must hold its
    // own.
    CComPtr<IMoniker> moniker;
    CComPtr<IBindCtx> bindContext;
    if (FAILED(CreateUrlMoniker(url.toStdString(), &moniker)) || FAILED(CreateBindContext(&bindContext)))
        return;
    manager->Download(moniker, bindContext, 0, 0, nullptr, nullptr, nullptr, kUtf8CodePage);
}

void CWebBrowserControl::onViewDestroyed()
{
    // The site may hold the last reference to this control. Keeping one here delays FinalRelease
    // until this handler is done.
    auto alive = keepAlive();
    m_view = nullptr;
    m_site.Release();
}

}  // namespace

}  // namespace browser

// The module's entry points, found by the library's loader.
extern "C" OBROWSER_API HRESULT OBrowserEngineCreateControl(QWidget* parent, IUnknown** control)
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    // A plain QCoreApplication or QGuiApplication fails this cast just as a missing application
    // does.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return E_UNEXPECTED;  // the view needs a widget application
    CComObject<browser::CWebBrowserControl>* created = nullptr;
    HRESULT hr = CComObject<browser::CWebBrowserControl>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    // Comes before Init() and is the reference handed to the caller, so the pointer stored below
    // needs no further AddRef.
    created->AddRef();
    created->Init(parent);
    *control = created->GetUnknown();
    return S_OK;
}

// The widget is borrowed, not owned by the caller, and may be deleted later with its parent or the
// control.
extern "C" OBROWSER_API QWidget* OBrowserEngineControlWidget(IUnknown* control)
{
    browser::CWebBrowserControl* found = browser::CWebBrowserControl::From(control);
    return found ? found->View() : nullptr;
}
