/*
 * Passes engine events of a page to its listener and remembers which page asked for which address.
 * Requests arrive both from the interceptor and from navigation checks, and each gets a stamp from
 * one count shared by all pages. LastRequester compares those stamps to find the page that asked
 * most recently. The page list and the count have no lock, so everything here must stay on the UI
 * thread.
 */
#include "browser_page.h"

#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <vector>

namespace browser {

namespace {

// The live pages and the count their requests are stamped with; UI thread only.
std::vector<BrowserPage*> livePages;
// Raised before use, so stamps start at 1 and 0 can mean that nothing was found yet.
unsigned long long requestCount = 0;

}  // namespace

// Sees every request of its page (on the UI thread) and changes none.
class BrowserPage::RequestWatch : public QWebEngineUrlRequestInterceptor {
public:
    // The page is also the Qt parent, so it owns the interceptor and deletes it.
    explicit RequestWatch(BrowserPage* page) : QWebEngineUrlRequestInterceptor(page), m_page(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { m_page->noteRequest(info.requestUrl()); }

private:
    BrowserPage* m_page;
};

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent, BrowserPageListener* listener)
    : QWebEnginePage(profile, parent), m_listener(listener)
{
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    scripts().insert(SnapshotScript());
    setUrlRequestInterceptor(new RequestWatch(this));
    livePages.push_back(this);
}

BrowserPage::~BrowserPage() { livePages.erase(std::remove(livePages.begin(), livePages.end(), this), livePages.end()); }

BrowserPage* BrowserPage::LastRequester(const QUrl& url)
{
    BrowserPage* found = nullptr;
    unsigned long long foundWhen = 0;
    for (BrowserPage* page : livePages) {
        // Searched from the newest end, so the first match is this page's latest request for the
        // address. If page A has it at stamps 3 and 9 and page B at 7, A wins with 9.
        auto request = std::find_if(page->m_requests.rbegin(), page->m_requests.rend(),
                                    [&](const auto& entry) { return entry.first == url; });
        if (request != page->m_requests.rend() && request->second > foundWhen) {
            found = page;
            foundWhen = request->second;
        }
    }
    return found;
}

void BrowserPage::noteRequest(const QUrl& url)
{
    // At the limit the oldest entry makes room, so an address pushed out is no longer found.
    if (m_requests.size() == kKeptRequests)
        m_requests.pop_front();
    m_requests.emplace_back(url, ++requestCount);
}

bool BrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Noted before the listener decides, so refused navigations and redirects count as requests
    // too.
    noteRequest(url);
    // A redirect continues a navigation that was announced already.
    if (type == NavigationTypeRedirect || !m_listener)
        return true;
    return m_listener->OnNavigationRequest(url, isMainFrame);
}

QWebEnginePage* BrowserPage::createWindow(WebWindowType) { return m_listener ? m_listener->OnNewWindow() : nullptr; }

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&)
{
    FrameSnapshot snapshot;
    // Only messages that parse as a frame report go on; other console output is dropped.
    if (m_listener && ReadFrameReport(message, &snapshot))
        m_listener->OnFrameReport(snapshot);
}

}  // namespace browser
