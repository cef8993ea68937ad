// The framework's frame window on Qt: a main window that routes commands to
// its active view, itself and the application, keeps its command actions'
// state current through their update handlers (before a menu shows and on
// idle), tracks the active view from the keyboard focus, and has a window
// handle that other threads post and send to. UI thread only.
#pragma once

#include "app/framework/cmd_target.h"
#include "app/framework/message_wnd.h"

#include <QMainWindow>
#include <QPointer>

#include <vector>

class QAction;
class QMenu;

class CFrameWnd : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // The active view, then the frame's own handlers, then the application.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    // A view is a widget inside the frame that is a command target.
    void SetActiveView(QWidget* pView);
    QWidget* GetActiveView() const { return m_pActiveView.data(); }

    // Gives the action its command id and sends its trigger through OnCmdMsg.
    QAction* AddCommandAction(QAction* action, UINT nID);
    // Runs update handlers of the menu's actions each time before it shows.
    void HookMenu(QMenu* menu);
    // Update handlers of every command action.
    void OnIdleUpdateCmdUI();

    // The frame a widget lives in, or null.
    static CFrameWnd* GetParentFrame(const QWidget* widget);

    // The handle messages to the frame go to; any thread may read it.
    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }

protected:
    // Messages sent or posted to GetSafeHwnd(), on the UI thread.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Stops messages to the handle; a frame calls it first in its destruction.
    void DestroyHandle() { m_wnd.DestroyWindow(); }

private:
    void OnFocusChanged(QWidget* old, QWidget* now);

    QPointer<QWidget> m_pActiveView;
    std::vector<QPointer<QAction>> m_commandActions;
    CMessageWnd m_wnd;
};

// Sends a command from a widget through its frame's routing, or to the widget
// itself when it has no frame. TRUE when some target handled it.
BOOL RouteCommand(QWidget* from, UINT nID);
// The target that commands from the widget reach first: its frame, or itself.
CCmdTarget* GetRoutingTarget(QWidget* from);
