// The program's main window: menus, the toolbar whose buttons follow the
// active view, the status bar, and as its client area the layout the
// director builds. It offers every command to the director first, handles
// the view, bar and dialog commands itself, turns the director's status
// messages into status-bar calls, serves the tray icon's clicks, and keeps
// its placement and bar state in the profile. UI thread only.
#pragma once

#include "app/dunmere_doc.h"
#include "app/framework/frame_wnd.h"

#include <memory>
#include <string>

class CMainDirector;
class CMyToolBarWnd;
class CProgramFolderWatch;
class CRadioStatusBar;
class QMenu;

// The manual and the converter, beside the program.
inline constexpr const char* kHelpFileName = "Help.html";
inline constexpr const char* kConvertorFileName = "Wavemill";
// The message that gives the manual's place when no browser showed it.
inline constexpr const char* kNoBrowserMessage = "NoBrowserMessage";

class CMainFrame : public CFrameWnd {
    Q_OBJECT
public:
    // The smallest the window may get; more when its bars and views need
    // more room in the desktop's font (UpdateMinimumSize).
    static constexpr int kMinWidth = 300;
    static constexpr int kMinHeight = 430;
    // Display types of the options: tray only, taskbar only, both.
    enum DISPLAY_TYPE : int { DISPLAY_TRAY = 0, DISPLAY_TASKBAR = 1, DISPLAY_BOTH = 2 };

    explicit CMainFrame(CMainDirector* pDirector);
    // Runs the shut-down of the window (OnDestroy) when it has not run yet.
    ~CMainFrame() override;

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    // Repaints the menu bar, the toolbar, the status bar and the frame at once.
    virtual void RedrawAll(BOOL bErase);
    // The caption: the document's title and the program's name.
    void OnUpdateFrameTitle(const std::string& title);
    // The View menu at a screen point; its commands reach the frame.
    void TrackViewMenu(const QPoint& globalPos);
    // The tray icon's callback: a mouse message (WM_LBUTTONUP, WM_RBUTTONUP).
    void OnTrayNotify(UINT nMouseMessage);
    // The tray icon's menu as it would show now (null while the splash shows).
    std::unique_ptr<QMenu> CreateTrayMenu();
    // What the frame does as it goes: closing flag, free-space watch,
    // placement and bar state, tray icon, then the views' own shut-down.
    void OnDestroy();
    // Writes the placement and bar state, unless the window is minimised.
    void SaveWindowPlacement();
    // The Help command: the manual in the web browser, at the active view's
    // topic; where no browser shows it, a message and the log say so and
    // give the manual's place.
    void OnHelp();
    std::string GetHelpAddress() const;

    CDunmereDoc* GetDocument() { return &m_doc; }
    CMyToolBarWnd* GetToolBar() const { return m_pToolBar; }
    CRadioStatusBar* GetStatusBar() const { return m_pStatusBar; }
    QMenu* GetViewMenu() const { return m_pViewMenu; }
    CProgramFolderWatch* GetProgramFolderWatch() const { return m_pProgramFolder; }
    BOOL AreBarsReady() const { return m_bBarsReady; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Prompts of the commands pointed at go to the status bar's text pane.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PreCreateWindow();
    // A minimum at which the navigation column, the caption, a view's list
    // with some rows, the log and every status pane keep their room.
    void UpdateMinimumSize();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateAccelerators();
    void LoadBarState();
    void SaveBarState();
    void AddCommands();
    void OnViewCommand(UINT nID);
    void ShowViewButtons(int nView);
    void HideViewButtons();
    int DisplayType() const;
    QAction* MenuCommand(QMenu* menu, const char* text, UINT nID, const char* shortcut = nullptr);

    CMainDirector* m_pDirector;
    CDunmereDoc m_doc;
    CMyToolBarWnd* m_pToolBar = nullptr;
    CRadioStatusBar* m_pStatusBar = nullptr;
    QMenu* m_pViewMenu = nullptr;
    CProgramFolderWatch* m_pProgramFolder = nullptr;
    BOOL m_bBarsReady = FALSE;
    BOOL m_bDestroyed = FALSE;
    BOOL m_bShownOnce = FALSE;
};
