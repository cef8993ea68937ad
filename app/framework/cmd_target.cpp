/*
 * Maps command ids to handlers and carries their enabled, checked and text state to menu actions.
 * UpdateMenuCommandUI reads the id stored on each action and lets CCmdUI::DoUpdate send it through
 * the target's OnCmdMsg, first as an update and, if that goes unhandled, as a query whether the
 * command has a handler.
 */
#include "app/framework/cmd_target.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace {
constexpr const char* kCommandIdProperty = "orvaneCommandId";
constexpr const char* kToggleProperty = "orvaneToggle";
}

CCmdUI::CCmdUI(UINT nID, QAction* pAction) : m_nID(nID), m_pAction(pAction) {}

CCmdUI::~CCmdUI() = default;

void CCmdUI::Enable(BOOL bOn)
{
    m_bEnabled = bOn ? TRUE : FALSE;
    m_bEnableChanged = TRUE;
    if (m_pAction)
        m_pAction->setEnabled(bOn);
}

void CCmdUI::SetCheck(int nCheck)
{
    m_nCheck = nCheck;
    if (m_pAction) {
        m_pAction->setCheckable(nCheck != 0 || IsCommandToggle(m_pAction));
        m_pAction->setChecked(nCheck != 0);
    }
}

void CCmdUI::SetText(const std::string& text)
{
    if (m_pAction)
        m_pAction->setText(QString::fromStdString(text));
}

BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHandler)
{
    m_bEnableChanged = FALSE;
    if (!pTarget)
        return FALSE;
    if (pTarget->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr))
        return TRUE;
    // Enable sets the flag cleared above, so a state set during routing that still returned FALSE
    // is not overwritten by this default.
    if (bDisableIfNoHandler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info;
        // Passing info makes this a query: OnCmdMsg reports a handler without running the command.
        Enable(pTarget->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
    }
    return FALSE;
}

CCmdTarget::CCmdTarget() = default;

CCmdTarget::~CCmdTarget() = default;

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (nCode == CN_UPDATE_COMMAND_UI) {
        auto it = m_updateHandlers.find(nID);
        if (it == m_updateHandlers.end() || !pExtra)
            return FALSE;
        if (pHandlerInfo)
            pHandlerInfo->pTarget = this;
        else
            it->second(static_cast<CCmdUI*>(pExtra));
        return TRUE;
    }
    if (nCode != CN_COMMAND)
        return FALSE;
    // Holds a copy, so a handler that registers its own id again does not destroy the function
    // being run.
    std::function<void()> handler;
    if (auto it = m_commands.find(nID); it != m_commands.end()) {
        handler = it->second;
    } else {
        // An exact id wins over ranges, and the range added first wins an overlap: with 10-20
        // added before 15-30, id 17 goes to 10-20.
        for (const CommandRange& range : m_commandRanges)
            if (nID >= range.first && nID <= range.last) {
                handler = [h = range.handler, nID] { h(nID); };
                break;
            }
    }
    if (!handler)
        return FALSE;
    if (pHandlerInfo)
        pHandlerInfo->pTarget = this;
    else
        handler();
    return TRUE;
}

void CCmdTarget::AddCommand(UINT nID, std::function<void()> handler) { m_commands[nID] = std::move(handler); }

void CCmdTarget::AddCommandRange(UINT nFirst, UINT nLast, std::function<void(UINT)> handler)
{
    m_commandRanges.push_back({nFirst, nLast, std::move(handler)});
}

void CCmdTarget::AddUpdateCommandUI(UINT nID, std::function<void(CCmdUI*)> handler)
{
    // A second registration for the same id replaces the first.
    m_updateHandlers[nID] = std::move(handler);
}

void SetCommandId(QAction* action, UINT nID) { action->setProperty(kCommandIdProperty, QVariant::fromValue(nID)); }

UINT GetCommandId(const QAction* action) { return action ? action->property(kCommandIdProperty).value<UINT>() : 0; }

void SetCommandToggle(QAction* action)
{
    action->setProperty(kToggleProperty, true);
    action->setCheckable(true);
}

bool IsCommandToggle(const QAction* action) { return action && action->property(kToggleProperty).toBool(); }

void UpdateMenuCommandUI(QMenu* menu, CCmdTarget* target)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            UpdateMenuCommandUI(action->menu(), target);
            continue;
        }
        // Actions without an id, such as separators, give 0 and keep their state.
        if (UINT id = GetCommandId(action)) {
            CCmdUI state(id, action);
            state.DoUpdate(target, TRUE);
        }
    }
}
