// The main window's toolbar: each button shows its icon and, beside it, its
// label; a disabled button shows its icon greyed and its label in the
// disabled look. The frame shows only the buttons of the active view.
// UI thread only.
#pragma once

#include "win32/types.h"

#include <QToolBar>

#include <string>

class QAction;

class CMyToolBarWnd : public QToolBar {
    Q_OBJECT
public:
    explicit CMyToolBarWnd(QWidget* parent = nullptr);
    ~CMyToolBarWnd() override;

    // The index of the button with the command, or -1.
    int CommandToIndex(UINT nID) const;
    QAction* GetButton(UINT nID) const;
    // The button's label, shown beside its icon.
    BOOL SetButtonText(int nIndex, const std::string& text);
    std::string GetButtonText(int nIndex) const;
    void HideButton(UINT nID, BOOL bHide);
    BOOL IsButtonHidden(UINT nID) const;
};
