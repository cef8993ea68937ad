// The main window's toolbar: each button shows its icon and, beside it, its
// label; a disabled button shows its icon greyed and its label in the
// disabled look. Our own artwork is inked for the bar's palette, so it
// stands out on a dark bar as on a light one. The frame shows only the
// buttons of the active view.
// UI thread only.
#pragma once

#include "win32/types.h"

#include <QToolBar>

#include <string>

class QAction;
class QIcon;
class QPalette;
class QString;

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
    // Gives the button the SVG artwork at path, inked for the bar's
    // palette now and whenever the palette changes.
    void SetButtonArtwork(QAction* button, const QString& path);

    // The artwork at path as an icon on a bar of palette: on a dark bar its
    // dark inks and light paper change places, and its red is lightened.
    static QIcon ArtworkIcon(const QString& path, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;
};
