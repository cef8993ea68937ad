// The web navigator, the fifth view of the main window: a frame that holds
// the address bar over the tabbed browser view, and the "Navigator Results"
// bar docked at the bottom (or the right). It routes the navigation
// commands to the view, tells its handlers (the results bar and the address
// bar) of each tab's page analyzer, and keeps the results bar's place and
// visibility between runs. The director makes it as view VIEW_NAVIGATOR and
// sends it ID_NAVIGATE_HOME the first time it is shown. UI thread only.
#pragma once

#include "views/navigator/navigator_events.h"
#include "views/navigator/navigator_host.h"

#include "app/framework/frame_wnd.h"

#include <memory>
#include <vector>

class CMySplitter;
class CNavigatorBar;
class CNavigatorResultsBar;
class CWebNavigatorView;

class CNavigatorFrame : public CFrameWnd {
    Q_OBJECT
public:
    // The profile section of the results bar's state.
    static constexpr const char* kBarStateName = "NAVIGATOR_BAR_STATE";
    static constexpr int kAddressBarHeight = 27;

    // Without a host the navigator serves the program (CNavigatorHost).
    explicit CNavigatorFrame(QWidget* parent = nullptr, std::unique_ptr<CNavigatorHost> pHost = nullptr);
    ~CNavigatorFrame() override;

    // The address bar, then the view, then the frame's own handlers.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    // Each handler at most once, in the order added; not owned. TRUE when
    // added (removed).
    BOOL AddEventsHandler(INavigatorEventsHandler* pHandler);
    BOOL RemoveEventsHandler(INavigatorEventsHandler* pHandler);
    // Tells every handler, in order, of a tab's analyzer; their results are
    // ignored. FALSE for a null analyzer.
    BOOL AdviseHandlers(IUnknown* pAnalyzer);
    BOOL UnadviseHandlers(IUnknown* pAnalyzer);

    CNavigatorHost* GetHost() const { return m_pHost.get(); }
    CNavigatorBar* GetAddressBar() const { return m_pAddressBar; }
    CWebNavigatorView* GetView() const { return m_pView; }
    CNavigatorResultsBar* GetResultsBar() const { return m_pResultsBar; }

    // ID_VIEW_NAVIGATOR_PANEL: hides the results bar when it shows, shows it otherwise.
    void OnToggleResultsBar();

protected:
    // WM_COMMAND: the navigation commands go on to the view.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void LoadBarState();
    void SaveBarState();

    std::unique_ptr<CNavigatorHost> m_pHost;
    CNavigatorResultsBar* m_pResultsBar = nullptr;
    std::vector<INavigatorEventsHandler*> m_handlers;
    CMySplitter* m_pSplitter = nullptr;
    CNavigatorBar* m_pAddressBar = nullptr;
    CWebNavigatorView* m_pView = nullptr;
    BOOL m_bDestroyed = FALSE;
};

// The navigator as the program's view factory makes it.
QWidget* CreateNavigatorFrame(QWidget* parent);
