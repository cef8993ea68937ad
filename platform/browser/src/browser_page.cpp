/*
 * Passes what the engine asks of a page on to a listener: navigations, new windows and console
 * messages. With no listener, navigations are let through, new windows are refused by a null page
 * and messages are dropped.
 */
#include "browser_page.h"

#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace browser {

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent, BrowserPageListener* listener)
    : QWebEnginePage(profile, parent), m_listener(listener)
{
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    scripts().insert(SnapshotScript());
}

bool BrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // A redirect continues a navigation that was announced already.
    if (type == NavigationTypeRedirect || !m_listener)
        return true;
    return m_listener->OnNavigationRequest(url, isMainFrame);
}

QWebEnginePage* BrowserPage::createWindow(WebWindowType) { return m_listener ? m_listener->OnNewWindow() : nullptr; }

// Console output is used only as a channel for frame reports; text that ReadFrameReport does not
// accept is dropped.
void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&)
{
    FrameSnapshot snapshot;
    if (m_listener && ReadFrameReport(message, &snapshot))
        m_listener->OnFrameReport(snapshot);
}

}  // namespace browser
