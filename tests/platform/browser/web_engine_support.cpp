/*
 * Starts the Qt application and probes the web engine before the first test, then gives tests the
 * means to wait for a control and look at what it did. Waiting pumps the Qt event loop on the
 * test's thread; the control's events arrive in that time and a sink appends them to a list, which
 * the test searches afterwards. Answers to cancellable events and new windows are set on the log
 * beforehand, as they are given from inside the event. Downloads take another path: the control
 * asks its client site for a download manager, which records addresses and fetches nothing.
 */
#include "web_engine_support.h"

#include "com/bstr.h"
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace orvane::test {

namespace {

// The reason text in probe() names the 60 seconds too; change both together.
constexpr int kProbeTimeoutMs = 60000;

class WebEngineEnvironment : public ::testing::Environment {
public:
    // The last argument 0 keeps values already set outside. The variables must be in place before
    // the application and the engine start, since they are read then.
    void SetUp() override
    {
        // Software rendering, no GPU process: as on a build server.
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Checked before the engine starts; the tests then skip with this reason instead of
        // failing.
        if (geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
            reason_ = "the engine's sandbox cannot run as root: set QTWEBENGINE_DISABLE_SANDBOX=1";
            return;
        }
        browser::PrepareApplication();
        app_ = std::make_unique<QApplication>(argc_, argv_);
        probe();
    }
    void TearDown() override
    {
        PumpFor(100);  // let deferred deletions run
        app_.reset();
    }

    const std::string& reason() const { return reason_; }

private:
    // Loads a page held in memory, so neither network nor server can affect the result. Two flags
    // tell a load that never ended from one that ended in failure; reason_ stays empty on success.
    void probe()
    {
        QWebEnginePage page(QWebEngineProfile::defaultProfile());
        bool finished = false, loaded = false;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) {
            finished = true;
            loaded = ok;
        });
        page.setHtml(QStringLiteral("<html><body>probe</body></html>"));
        if (!PumpUntil([&] { return finished; }, kProbeTimeoutMs))
            reason_ = "the web engine did not load a page within 60 s on this machine";
        else if (!loaded)
            reason_ = "the web engine failed to load a page on this machine";
    }

    // QApplication keeps references to argc and argv, so they are members declared before app_ and
    // outlive it.
    int argc_ = 1;
    char program_[16] = "orvane-test";
    char* argv_[2] = {program_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::string reason_;
};

// The static makes it register once, however often it is called. The test framework owns the
// environment and deletes it.
WebEngineEnvironment* environment()
{
    static WebEngineEnvironment* registered =
        static_cast<WebEngineEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEngineEnvironment));
    return registered;
}

// The environment is registered before main runs the tests.
[[maybe_unused]] const bool kRegistered = environment() != nullptr;

// Converts into a copy, so the event's own argument is untouched. A null or unconvertible value
// gives an empty text.
std::string textOf(VARIANT* value)
{
    CComVariant text;
    if (value && SUCCEEDED(VariantChangeType(&text, value, 0, VT_BSTR)))
        return ocom::FromBSTR(text.bstrVal);
    return {};
}

}  // namespace

// Under the address sanitizer: the engine's own library (not built with it)
// frees some objects through a base of another size, and keeps some
// allocations to the end of the process; neither is ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
// The sanitizer runtime finds both functions by name, hence C linkage, default visibility and the
// used attribute.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\nleak:libfontconfig\n";
}

bool WebEngineReady(std::string* why)
{
    *why = environment()->reason();
    return why->empty();
}

// The condition is tested before the clock, so one that already holds returns true without running
// any event, even with a timeout of 0.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents called outside a running event loop leaves deleteLater objects alone, so
        // their deletion is sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

void PumpFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The condition comes true after ms, before the extra second is used up, so the result needs
    // no check.
    PumpUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// Gives an empty list for a null document. An element without the anchor interface or a readable
// href is left out, so positions in the list can differ from those in the page.
std::vector<std::string> LinksOf(IHTMLDocument2* document)
{
    std::vector<std::string> links;
    CComPtr<IHTMLElementCollection> all;
    if (!document || FAILED(document->get_all(&all)))
        return links;
    CComPtr<IDispatch> tagged;
    all->tags(CComVariant("a"), &tagged);
    CComQIPtr<IHTMLElementCollection> anchors(tagged.p);
    LONG length = 0;
    anchors->get_length(&length);
    for (LONG i = 0; i < length; ++i) {
        CComPtr<IDispatch> element;
        anchors->item(CComVariant(i), CComVariant(LONG{0}), &element);
        CComQIPtr<IHTMLAnchorElement> anchor(element.p);
        CComBSTR href;
        if (anchor && SUCCEEDED(anchor->get_href(&href)))
            links.push_back(href.ToUtf8());
    }
    return links;
}

// A null frame, or one that is no browser object, gives null, which LinksOf accepts.
CComPtr<IHTMLDocument2> DocumentOf(IDispatch* frame)
{
    CComQIPtr<IWebBrowser2> browser(frame);
    CComPtr<IDispatch> document;
    if (browser)
        browser->get_Document(&document);
    return CComQIPtr<IHTMLDocument2>(document.p);
}

// A failed Advise is only recorded as a test failure, because a constructor cannot use the fatal
// ASSERT form.
BrowserEventLog::BrowserEventLog(IUnknown* control) : m_control(control) { EXPECT_EQ(m_sink.Advise(control), S_OK); }

BrowserEventLog::~BrowserEventLog() { Detach(); }

// Unadvise needs the control, so it comes before the release. The entries keep their texts and can
// still be searched; only their frames are gone.
void BrowserEventLog::Detach()
{
    if (m_sink.IsAdvised())
        m_sink.Unadvise(m_control);
    m_control.Release();
    for (Entry& entry : entries)
        entry.frame.Release();
}

HRESULT BrowserEventLog::StatusTextChange(BSTR Text)
{
    entries.push_back({DISPID_STATUSTEXTCHANGE, ocom::FromBSTR(Text), false, nullptr});
    return S_OK;
}

HRESULT BrowserEventLog::DownloadComplete()
{
    entries.push_back({DISPID_DOWNLOADCOMPLETE, {}, false, nullptr});
    return S_OK;
}

HRESULT BrowserEventLog::DownloadBegin()
{
    entries.push_back({DISPID_DOWNLOADBEGIN, {}, false, nullptr});
    return S_OK;
}

HRESULT BrowserEventLog::TitleChange(BSTR Text)
{
    entries.push_back({DISPID_TITLECHANGE, ocom::FromBSTR(Text), false, nullptr});
    return S_OK;
}

HRESULT BrowserEventLog::BeforeNavigate2(IDispatch* pDisp, VARIANT* URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                         VARIANT* Cancel)
{
    CComPtr<IUnknown> self(m_control);
    // IsEqualObject compares COM identity, as pDisp is another interface pointer than the one the
    // log holds.
    entries.push_back({DISPID_BEFORENAVIGATE2, textOf(URL), self.IsEqualObject(pDisp), pDisp});
    // The type is checked first because the answer is written through the pointer inside the
    // variant.
    if (cancelNavigations && Cancel && Cancel->vt == (VT_BYREF | VT_BOOL))
        *Cancel->pboolVal = VARIANT_TRUE;
    return S_OK;
}

// Cancel wins over newWindow. With neither set, ppDisp stays as the caller passed it.
HRESULT BrowserEventLog::NewWindow2(IDispatch** ppDisp, VARIANT* Cancel)
{
    entries.push_back({DISPID_NEWWINDOW2, {}, false, nullptr});
    if (cancelNewWindows) {
        if (Cancel && Cancel->vt == (VT_BYREF | VT_BOOL))
            *Cancel->pboolVal = VARIANT_TRUE;
        return S_OK;
    }
    if (newWindow && ppDisp) {
        CComPtr<IUnknown> control = newWindow();
        // QueryInterface adds a reference for the caller, which keeps the new control alive once
        // the local pointer is gone.
        if (control)
            control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppDisp));
    }
    return S_OK;
}

HRESULT BrowserEventLog::DocumentComplete(IDispatch* pDisp, VARIANT* URL)
{
    CComPtr<IUnknown> self(m_control);
    entries.push_back({DISPID_DOCUMENTCOMPLETE, textOf(URL), self.IsEqualObject(pDisp), pDisp});
    return S_OK;
}

HRESULT BrowserEventLog::WindowClosing(VARIANT_BOOL, VARIANT*)
{
    // Recorded before the callback, which may call Detach and so walk over the entries.
    entries.push_back({DISPID_WINDOWCLOSING, {}, false, nullptr});
    if (onWindowClosing)
        onWindowClosing();
    return S_OK;
}

// Returns copies, so later events do not change them, but each copy holds its frame until it is
// destroyed.
std::vector<BrowserEventLog::Entry> BrowserEventLog::Of(DISPID dispid) const
{
    std::vector<Entry> found;
    for (const Entry& entry : entries) {
        if (entry.dispid == dispid)
            found.push_back(entry);
    }
    return found;
}

const BrowserEventLog::Entry* BrowserEventLog::Find(DISPID dispid, const std::string& text) const
{
    int index = IndexOf(dispid, text);
    // The pointer goes stale when the next event makes the vector grow.
    return index < 0 ? nullptr : &entries[static_cast<size_t>(index)];
}

int BrowserEventLog::IndexOf(DISPID dispid, const std::string& text) const
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].dispid == dispid && entries[i].text == text)
            return static_cast<int>(i);
    }
    return -1;
}

CComPtr<CDownloadSite> CDownloadSite::Make()
{
    CComObject<CDownloadSite>* created = nullptr;
    // The new object starts with no references; the returned pointer takes the first one.
    CComObject<CDownloadSite>::CreateInstance(&created);
    return CComPtr<CDownloadSite>(created);
}

STDMETHODIMP CDownloadSite::QueryService(REFGUID service, REFIID iid, void** object)
{
    *object = nullptr;
    // The download manager is missing from the COM map, so it is reached through this service and
    // not by QueryInterface on the site.
    if (!IsEqualGUID(service, SID_SDownloadManager) || !IsEqualIID(iid, IID_IDownloadManager))
        return E_NOINTERFACE;
    *object = static_cast<IDownloadManager*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP CDownloadSite::Download(IMoniker* moniker, IBindCtx* bindContext, DWORD, LONG, BINDINFO*, LPCOLESTR,
                                     LPCOLESTR, UINT)
{
    // The moniker allocates the name and the caller frees it, after the copy into downloads.
    LPOLESTR name = nullptr;
    HRESULT hr = moniker->GetDisplayName(bindContext, nullptr, &name);
    if (FAILED(hr))
        return hr;
    downloads.push_back(ocom::WideToUtf8(name));
    CoTaskMemFree(name);
    return S_OK;
}

}  // namespace orvane::test
