// The one place through which the parts of the main program reach each
// other: it builds the window layout, keeps the pane table and offers the
// views their services. Held by the application; UI thread, except
// AddLogEntry, which any thread may call.
#pragma once

#include "app/framework/cmd_target.h"
#include "app/framework/message_wnd.h"
#include "app/profile.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <string>

class CFrameWnd;
class CMySplitter;

enum PANE_INDEX {
    PANE_OUTLOOKBAR = 0,
    PANE_SEARCHBAR = 1,
    PANE_LOCATIONLIST = 2,
    PANE_LIBRARY = 3,
    PANE_SEARCHVIEW = 4,
    PANE_CAPTION = 5,
    PANE_SHELLLIST = 6,
    PANE_SHELLTREE = 7,
    PANE_OUTPUT = 8,
    PANE_SCHEDULER = 9,
    PANE_NAVIGATOR = 10,
    PANE_EQUALIZER = 11,
    PANE_EDITOR = 12,
    PANE_COUNT = 13,
};

// Pane sizes in pixels, as stored in the profile's "splitter" section.
struct SPLITTER_SIZES {
    int OutputPaneHeight = 120;
    int WorkAreaHeigth = 360;
    int ShellTreeWidth = 240;
    int ShellListWidth = 480;
    int CDPaneHeight = 150;
    int SearchPaneHeight = 333;
};

class CMainDirector : public CCmdTarget {
public:
    CMainDirector();
    ~CMainDirector() override;
    CMainDirector(const CMainDirector&) = delete;
    CMainDirector& operator=(const CMainDirector&) = delete;

    // Builds the client area of the frame: the work area over the program log.
    BOOL CreateLayout(CFrameWnd* pFrame);
    // Null outside 0..12 and for a pane that does not exist.
    QWidget* GetPane(int nIndex) const;
    SPLITTER_SIZES* GetSplitterSizes() { return &m_sizes; }

    void ShowOutputPane(BOOL bShow);
    void ToggleOutputPane() { ShowOutputPane(!m_bOutputPane); }
    BOOL IsOutputPaneVisible() const { return m_bOutputPane; }

    void LoadLayout(Profile::CProfileStream* pStream);
    void SaveLayout(Profile::CProfileStream* pStream);
    // Takes the splitters' sizes while they exist; the frame calls it when it goes.
    void UpdateSplitterSizes();

    // Any thread. Posts a copy of text to the log pane (shown first when
    // bShowLog); does nothing while the main window closes.
    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog = FALSE);
    void SetClosing(BOOL bClosing) { m_bClosing.store(bClosing); }
    BOOL IsClosing() const { return m_bClosing.load(); }

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    SPLITTER_SIZES m_sizes;
    BOOL m_bOutputPane = FALSE;
    BOOL m_bOutlookBar = TRUE;
    BOOL m_bCaptionBar = TRUE;
    std::atomic<BOOL> m_bClosing{FALSE};
    std::array<QPointer<QWidget>, PANE_COUNT> m_panes;
    QPointer<CMySplitter> m_pWorkSplitter;
    std::atomic<HWND> m_hOutputWnd{nullptr};
    DWORD m_dwUiThreadId;
    CMessageWnd m_wnd;
};
