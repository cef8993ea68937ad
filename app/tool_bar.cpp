#include "app/tool_bar.h"

#include "app/framework/cmd_target.h"

#include <QAction>

CMyToolBarWnd::CMyToolBarWnd(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("MainToolBar"));
    setWindowTitle(QStringLiteral("Tools"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    setMovable(true);
    setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
}

CMyToolBarWnd::~CMyToolBarWnd() = default;

int CMyToolBarWnd::CommandToIndex(UINT nID) const
{
    const QList<QAction*> buttons = actions();
    for (int index = 0; index < buttons.size(); ++index)
        if (GetCommandId(buttons[index]) == nID)
            return index;
    return -1;
}

QAction* CMyToolBarWnd::GetButton(UINT nID) const
{
    const int index = CommandToIndex(nID);
    return index == -1 ? nullptr : actions().at(index);
}

BOOL CMyToolBarWnd::SetButtonText(int nIndex, const std::string& text)
{
    const QList<QAction*> buttons = actions();
    if (nIndex < 0 || nIndex >= buttons.size())
        return FALSE;
    // The labels carry trailing blanks for spacing; the toolbar spaces its buttons itself.
    buttons[nIndex]->setIconText(QString::fromStdString(text).trimmed());
    return TRUE;
}

std::string CMyToolBarWnd::GetButtonText(int nIndex) const
{
    const QList<QAction*> buttons = actions();
    if (nIndex < 0 || nIndex >= buttons.size())
        return {};
    return buttons[nIndex]->iconText().toStdString();
}

void CMyToolBarWnd::HideButton(UINT nID, BOOL bHide)
{
    if (QAction* button = GetButton(nID))
        button->setVisible(!bHide);
}

BOOL CMyToolBarWnd::IsButtonHidden(UINT nID) const
{
    QAction* button = GetButton(nID);
    return button && !button->isVisible();
}
