/*
 * Connects Qt actions, menus and keyboard focus to command routing. A triggered action enters
 * OnCmdMsg with its id, and OnFocusChanged decides which view that call tries first by setting
 * m_pActiveView. Widgets deeper in the tree enter the same chain through RouteCommand, which looks
 * up their nearest enclosing frame.
 */
#include "app/framework/frame_wnd.h"

#include "app/framework/win_app.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &CFrameWnd::OnFocusChanged);
    // The lambda calls the virtual WindowProc, but once ~CFrameWnd runs only the empty base
    // version is left. A derived frame that handles messages up to the end calls DestroyHandle in
    // its own destructor.
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
}

CFrameWnd::~CFrameWnd()
{
    // Focus changes while the widgets go must not reach this half-destroyed frame.
    disconnect(qApp, nullptr, this, nullptr);
    m_wnd.DestroyWindow();
}

LRESULT CFrameWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    // A null or deleted view casts to null, and routing goes on with the frame.
    if (auto* view = dynamic_cast<CCmdTarget*>(m_pActiveView.data()))
        if (view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
            return TRUE;
    if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (CWinApp* app = AfxGetApp())
        return app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    return FALSE;
}

void CFrameWnd::SetActiveView(QWidget* pView) { m_pActiveView = pView; }

QAction* CFrameWnd::AddCommandAction(QAction* action, UINT nID)
{
    SetCommandId(action, nID);
    connect(action, &QAction::triggered, this, [this, nID] { OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr); });
    m_commandActions.emplace_back(action);
    return action;
}

void CFrameWnd::HookMenu(QMenu* menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenuCommandUI(menu, this); });
}

void CFrameWnd::OnIdleUpdateCmdUI()
{
    // A deleted action leaves a null QPointer; it goes first so that no CCmdUI is built on null.
    std::erase_if(m_commandActions, [](const QPointer<QAction>& action) { return action.isNull(); });
    for (const QPointer<QAction>& action : m_commandActions) {
        CCmdUI state(GetCommandId(action), action);
        state.DoUpdate(this, TRUE);
    }
}

CFrameWnd* CFrameWnd::GetParentFrame(const QWidget* widget)
{
    // The search starts at the parent, so a frame passed in finds an outer frame, never itself.
    for (QWidget* parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget())
        if (auto* frame = qobject_cast<CFrameWnd*>(parent))
            return frame;
    return nullptr;
}

void CFrameWnd::OnFocusChanged(QWidget*, QWidget* now)
{
    // The nearest command target above the focus wins. Focus that is lost or lands on no target
    // keeps the old view, and a target inside a nested frame stops the walk without changing this
    // one.
    for (QWidget* widget = now; widget && widget != this; widget = widget->parentWidget()) {
        if (dynamic_cast<CCmdTarget*>(widget)) {
            if (GetParentFrame(widget) == this)
                m_pActiveView = widget;
            return;
        }
    }
}

CCmdTarget* GetRoutingTarget(QWidget* from)
{
    if (CFrameWnd* frame = CFrameWnd::GetParentFrame(from))
        return frame;
    return dynamic_cast<CCmdTarget*>(from);
}

BOOL RouteCommand(QWidget* from, UINT nID)
{
    CCmdTarget* target = GetRoutingTarget(from);
    return target ? target->OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr) : FALSE;
}
