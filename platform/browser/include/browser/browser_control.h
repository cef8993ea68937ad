// Making web browser controls: each is a COM object (IWebBrowser2, the
// DWebBrowserEvents2 connection point, IOleObject) that owns a Qt WebEngine
// view. All of it lives on the thread of the QApplication.
//
// What the control does on its own: plug-ins stay off; addresses of
// schemes the engine does not know are never handed to another program;
// every download is cancelled and offered, from the event loop, to the
// download manager its client site provides (SID_SDownloadManager), and is
// simply dropped without one; pages are read for DocumentComplete in a
// script world of their own that page scripts cannot reach.
#pragma once

#include "browser/browser_api.h"
#include "browser/ole_site.h"
#include "browser/web_browser.h"

class QWidget;

namespace browser {

// Call before the QApplication is made: the engine shares its GL contexts.
OBROWSER_API void PrepareApplication();

// A new control whose view is a child of parent (a top-level window for
// null); it shows no page until Navigate. Releasing the last reference, or
// IOleObject::Close, deletes the view from the event loop; deleting the view
// (with its parent, say) lets go of the client site, which breaks the cycle
// between a control and a client that holds it. E_UNEXPECTED without a
// QApplication.
OBROWSER_API HRESULT CreateWebBrowserControl(QWidget* parent, IUnknown** control);

// The view of a control made by CreateWebBrowserControl; null for any
// other object, or once the view is gone.
OBROWSER_API QWidget* ControlWidget(IUnknown* control);

}  // namespace browser
