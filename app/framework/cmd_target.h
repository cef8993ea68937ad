// Command routing in place of the framework's message maps: a command target
// keeps handlers for command ids and for their update handlers (enable,
// check, text). The frame routes a command through the director, the active
// view, itself and the application (frame_wnd.h); actions carry their
// command id. UI thread only.
#pragma once

#include "win32/types.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class CCmdTarget;

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (-1)

// Given to OnCmdMsg to ask whether a command has a handler without running it.
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget = nullptr;
};

// The user-interface state of one command, as update handlers set it.
class CCmdUI {
public:
    explicit CCmdUI(UINT nID, QAction* pAction = nullptr);
    virtual ~CCmdUI();

    virtual void Enable(BOOL bOn = TRUE);
    // 0 unchecked, 1 checked.
    virtual void SetCheck(int nCheck = 1);
    virtual void SetText(const std::string& text);

    // Runs the update handler the target routes to; without one, and when
    // asked, enables the command exactly when some target handles it.
    // TRUE when an update handler ran.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHandler);

    UINT m_nID;
    QAction* m_pAction;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
};

class CCmdTarget {
public:
    CCmdTarget();
    virtual ~CCmdTarget();

    // nCode CN_COMMAND runs the command's handler (pExtra unused); with
    // pHandlerInfo set it only reports the handler. CN_UPDATE_COMMAND_UI runs
    // the update handler with pExtra a CCmdUI*. TRUE when handled.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

protected:
    void AddCommand(UINT nID, std::function<void()> handler);
    void AddCommandRange(UINT nFirst, UINT nLast, std::function<void(UINT)> handler);
    void AddUpdateCommandUI(UINT nID, std::function<void(CCmdUI*)> handler);

private:
    struct CommandRange {
        UINT first;
        UINT last;
        std::function<void(UINT)> handler;
    };
    std::map<UINT, std::function<void()>> m_commands;
    std::vector<CommandRange> m_commandRanges;
    std::map<UINT, std::function<void(CCmdUI*)>> m_updateHandlers;
};

// The command id an action carries (0 for none).
void SetCommandId(QAction* action, UINT nID);
UINT GetCommandId(const QAction* action);
// A toggle shows its check box also when it is off; any other command shows
// a tick when checked and no box at all when not.
void SetCommandToggle(QAction* action);
bool IsCommandToggle(const QAction* action);
// Runs the update handlers of every action of the menu and its submenus
// through target; commands nobody handles are disabled.
void UpdateMenuCommandUI(QMenu* menu, CCmdTarget* target);
