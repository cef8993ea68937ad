// The engine page of a browser control: it hands navigation requests, new
// windows and the frames' reports to its listener (the control) and keeps
// the page's own console output to itself.
#pragma once

#include "page_snapshot.h"

#include <QUrl>
#include <QWebEnginePage>

#include <deque>
#include <utility>

namespace browser {

class BrowserPageListener {
public:
    // False cancels the navigation.
    virtual bool OnNavigationRequest(const QUrl& url, bool isMainFrame) = 0;
    // The page that takes the new window, or null to open none.
    virtual QWebEnginePage* OnNewWindow() = 0;
    virtual void OnFrameReport(const FrameSnapshot& snapshot) = 0;
    // The page asked for a download of url; it has been cancelled.
    virtual void OnDownload(const QUrl& url) = 0;

protected:
    ~BrowserPageListener() = default;
};

class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent, BrowserPageListener* listener);
    ~BrowserPage() override;

    // The live page that asked for url most lately (a download's address),
    // or null. A download's own page() cannot be asked: for a page already
    // gone the engine fails inside that call.
    static BrowserPage* LastRequester(const QUrl& url);

    BrowserPageListener* listener() const { return m_listener; }
    // The control is going: nothing reaches it any more.
    void forgetListener() { m_listener = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    class RequestWatch;
    // How many of a page's latest requests are kept.
    static constexpr size_t kKeptRequests = 1024;

    void noteRequest(const QUrl& url);

    BrowserPageListener* m_listener;
    // The latest requests, oldest first, each stamped with when it came on
    // the pages' common count.
    std::deque<std::pair<QUrl, unsigned long long>> m_requests;
};

}  // namespace browser
