// What the parts of the web navigator say to each other: its commands, its
// private window messages, and the interface through which the navigator
// frame tells its bars that a browser tab got or loses its page analyzer.
// UI thread only.
#pragma once

#include "com/unknown.h"
#include "win32/message.h"

// Commands of the navigator: buttons of the address bar, routed through the
// navigator frame to the tabbed view.
inline constexpr UINT ID_NAVIGATE_GO = 1217;  // lParam: the address (const char*, borrowed) or 0
inline constexpr UINT ID_NAVIGATE_STOP = 1218;
inline constexpr UINT ID_NAVIGATE_FORWARD = 1219;
inline constexpr UINT ID_NAVIGATE_BACK = 1220;
inline constexpr UINT ID_NAVIGATE_HOME = 1221;
// The tab strip's close button and its popup menu item.
inline constexpr UINT ID_CLOSE_TAB = 4112;

// Private messages, all sent (SendMessage): a text pointer they carry is
// valid only during the call.
// A link row was clicked. wParam: the row; lParam: the CListCtrlLink.
inline constexpr UINT WM_LINK_CLICKED = 0xA00;
// A tab is current now. wParam: its index; lParam: its title (const char*).
inline constexpr UINT WM_TAB_ACTIVATED = 0xB01;
// A tab is about to close. wParam: its index; lParam: 0.
inline constexpr UINT WM_TAB_CLOSING = 0xB02;
// A page's title. wParam: the title (const char*); lParam: the CWebBrowser2.
inline constexpr UINT WM_BROWSER_TITLE = 0xC01;
// A page asked to close its window. wParam: 0; lParam: the CWebBrowser2.
inline constexpr UINT WM_BROWSER_CLOSING = 0xC02;

// Told by the navigator frame of each tab's page analyzer (an HtmlParser);
// through the analyzer's connection points a handler reaches both the
// analyzer's events and those of the tab's browser.
class INavigatorEventsHandler {
public:
    // A tab opened: start listening to its analyzer.
    virtual HRESULT Advise(IUnknown* pAnalyzer) = 0;
    // A tab closes: stop listening to its analyzer.
    virtual HRESULT Unadvise(IUnknown* pAnalyzer) = 0;

protected:
    ~INavigatorEventsHandler() = default;
};
