// The one place through which the parts of the main program reach each
// other: it builds the window layout, keeps the pane table, routes commands
// to panes, and offers the views their services (log, status bar, tray,
// title, stations, search, task queue, schedule, options, free space,
// equalizer). Held by the application. UI thread, except AddLogEntry and the
// status and progress services, which any thread may call.
#pragma once

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/framework/message_wnd.h"
#include "app/framework/window_placement.h"
#include "app/profile.h"
#include "app/services/observers.h"
#include "app/services/station_services.h"
#include "app/services/view_factories.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CFrameWnd;
class CFreeSpaceWatcher;
class CMySplitter;
class QObject;
class QSystemTrayIcon;
class IScheduleView;
class ISearchResults;
class ITaskQueue;
class ITaskRunObserver;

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
    // CDPaneHeight came from the profile or the user: the library keeps it as it is.
    bool CDPaneHeightKept = false;
};

// The title of a document without a station.
inline constexpr const char* kNoUrlTitle = "No URL";
// Tray tooltips: the program alone, or with the station, cut to kTrayTipChars.
inline constexpr const char* kTrayTip = "Orvane";
inline constexpr size_t kTrayTipChars = 127;

class CMainDirector : public CCmdTarget {
public:
    CMainDirector();
    ~CMainDirector() override;
    CMainDirector(const CMainDirector&) = delete;
    CMainDirector& operator=(const CMainDirector&) = delete;

    // Factories of the views and dialogs of the higher floors; registered by
    // the program before the main window is built.
    void RegisterViewFactory(int nViewId, ViewFactory factory);
    void RegisterSearchBarFactory(ViewFactory factory);
    void RegisterTaskManagerFactory(TaskManagerFactory factory);
    void RegisterEqualizerDialogFactory(EqualizerDialogFactory factory);
    void RegisterOptionsDialog(OptionsDialogRunner runner);

    // Layout, views and panes.
    // Builds the client area of the frame: the navigation column, the caption
    // strip, the five views over the program log, and the task queue.
    BOOL CreateLayout(CFrameWnd* pFrame);
    // Null outside 0..12 and for a pane that does not exist.
    QWidget* GetPane(int nIndex) const;
    SPLITTER_SIZES* GetSplitterSizes() { return &m_sizes; }
    int GetActiveView() const { return m_nActiveView; }
    // FALSE when that view is active already.
    BOOL ShowRadioView();
    BOOL ShowLibraryView();
    BOOL ShowSearchView();
    BOOL ShowSchedulerView();
    BOOL ShowNavigatorView();
    // One of the above by view index; FALSE for an unknown index.
    BOOL ShowView(int nViewId);
    // The least height at which each of the five views can be used.
    int GetLeastViewHeight() const;
    // Gives the keyboard focus to the active view's list (its first control
    // that takes the focus); the view switches do it too.
    void FocusActiveView();

    void ShowOutputPane(BOOL bShow);
    void ToggleOutputPane() { ShowOutputPane(!m_bOutputPane); }
    BOOL IsOutputPaneVisible() const { return m_bOutputPane; }
    void ToggleOutlookBar();
    BOOL IsOutlookBarVisible() const { return m_bOutlookBar; }
    void ToggleCaptionBar();
    BOOL IsCaptionBarVisible() const { return m_bCaptionBar; }

    void LoadLayout(Profile::CProfileStream* pStream);
    void SaveLayout(Profile::CProfileStream* pStream);
    // Takes the splitters' sizes while they exist; the frame calls it when it goes.
    void UpdateSplitterSizes();

    // Main-window services: dropped while closing and without a main window.
    // Any thread; from another thread they reach the main window later.
    // The station's texts and progress (the program's own state) show at
    // once in every view.
    void SetStatusText(const std::string& text, int nPane);
    void SetStatusPaneTip(UINT nPaneId, const std::string& text);
    // nMode: 0 none, 1 sweep, 2 bar, 3 marquee; bManual: SetProgressPos drives it.
    void SetProgressMode(int nMode, BOOL bManual);
    // 0 while closing and without a main window.
    int GetProgressMode();
    void SetProgressPos(int nPercent);
    // A view's own texts and progress: shown while nView is the active view
    // (an empty text or mode 0 shows the station's there), and gone with the
    // view when another one shows.
    void SetViewStatusText(int nView, const std::string& text, int nPane);
    void SetViewProgressMode(int nView, int nMode, BOOL bManual);

    // UI thread only from here on.
    // "Orvane - " and the station, cut to 127 characters.
    void SetTrayTip(const std::string& station);
    // Adds or removes the tray icon; its clicks reach pNotify as WM_TRAY_NOTIFY.
    void ShowTrayIcon(BOOL bShow, QWidget* pNotify);
    BOOL IsTrayIconVisible() const;
    QSystemTrayIcon* GetTrayIcon() const { return m_pTrayIcon.get(); }
    // A tray host runs on the desktop, so a window can live in the tray.
    BOOL IsTrayAvailable() const;
    // Replaces the question to the desktop (tests).
    void SetTrayQuery(std::function<bool()> query) { m_trayQuery = std::move(query); }
    // Without a tray to come back from, the window keeps its button.
    void ShowTaskbarButton(BOOL bShow);
    BOOL IsSplashVisible() const { return m_bSplashVisible; }
    void SetSplashVisible(BOOL bVisible) { m_bSplashVisible = bVisible; }
    // The document's title, which the main window's caption shows.
    void SetDocumentTitle(const std::string& title);
    // The active station's address when it records or the selected one
    // plays, else "No URL".
    void UpdateTitle();
    void SetClosing(BOOL bClosing) { m_bClosing.store(bClosing); }
    BOOL IsClosing() const { return m_bClosing.load(); }

    // Any thread. Posts a copy of text to the log pane (shown first when
    // bShowLog); does nothing while the main window closes.
    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog = FALSE);

    // Stations, through the station list in PANE_LOCATIONLIST.
    // TRUE when the station is new; FALSE when the list has it already (or
    // there is no list).
    BOOL AddLocation(const std::string& url, const std::string& description, const std::string& trackInfo,
                     const std::string& genre, const std::string& bitrate, BOOL bApplyNewUrlAction,
                     int nTrackRecognition);
    // A foreign list: its station ids and statistics are not taken over.
    void ImportList(const std::string& pathOrUrl);
    BOOL IsPlaying(int nRow);
    BOOL IsRecording(int nRow);
    int SelectActiveLocations();
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations);
    BOOL GetLocation(UINT nId, LOCATION_ENTRY* pEntry);

    // Directory search, through the results view in PANE_SEARCHVIEW.
    void StartSearch(const std::string& query, const std::string& text, int nMode, int nMaxBitrate, int nPage);
    void StopSearch();
    BOOL IsSearching();
    int GetSearchPageCount();
    // Sends "Add Results to List..." to the results view.
    void AddSearchResults();

    // Play and record requests, through the task queue; schedules, through
    // the scheduler view in PANE_SCHEDULER.
    int QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon);
    int QueueTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon);
    int GetQueuedTasks(std::list<int>& locationIds);
    // A scheduled run that pObserver hears of (ITaskQueue::AddRun), and the
    // end of those reports.
    int QueueRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon, ITaskRunObserver* pObserver,
                 int nRunId);
    void ForgetRuns(ITaskRunObserver* pObserver);
    void ScheduleLocation(UINT nLocationId);
    void ExecuteTask(int nTaskId);

    // The modal options dialog on page nPage; IDCANCEL when there is none.
    int ShowOptions(int nPage);

    // Free space of the record folder's file system, reported to the observers.
    void AddFreeSpaceObserver(IFreeSpaceWatcher* pObserver);
    void RemoveFreeSpaceObserver(IFreeSpaceWatcher* pObserver);
    BOOL StartFreeSpaceWatch(const std::string& path);
    BOOL StopFreeSpaceWatch();
    BOOL RestartFreeSpaceWatch(const std::string& path);
    CFreeSpaceWatcher* GetFreeSpaceWatcher() const { return m_pFreeSpace.get(); }

    // The modeless equalizer dialog.
    void ToggleEqualizer();
    BOOL IsEqualizerVisible() const { return !m_pEqualizerDlg.isNull(); }
    WINDOWPLACEMENT* GetEqualizerPlacement() { return &m_eqPlacement; }

    // Commands of the routing table reach their pane whatever view is
    // active; any other command goes to the active view.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnUiThread() const;
    QWidget* CreateView(int nViewId, QWidget* pParent);
    void AfterViewSwitch(int nPreviousView, BOOL bRepaintFrame);
    // What the status bar shows of pane nPane and of the progress while
    // nView is active: the view's own when it has one, else the station's.
    const std::string& ShownStatusText(int nView, int nPane) const;
    void ShowProgress(int nView);
    // The panes and progress of the view left and of the view shown.
    void ShowViewStatus(int nPreviousView, int nView);
    void RedrawColumn();
    void InvalidateCaption();
    IStationList* GetStationList() const;
    ISearchResults* GetSearchResults() const;
    IScheduleView* GetScheduleView() const;
    ITaskQueue* GetTaskQueue() const;

    std::array<ViewFactory, VIEW_COUNT> m_viewFactories;
    ViewFactory m_searchBarFactory;
    TaskManagerFactory m_taskManagerFactory;
    EqualizerDialogFactory m_equalizerFactory;
    OptionsDialogRunner m_optionsRunner;

    SPLITTER_SIZES m_sizes;
    WINDOWPLACEMENT m_eqPlacement;
    int m_nActiveView = VIEW_RADIO;
    std::array<int, VIEW_COUNT> m_viewIds{-1, -1, -1, -1, -1};
    BOOL m_bOutputPane = FALSE;
    BOOL m_bOutlookBar = TRUE;
    BOOL m_bCaptionBar = TRUE;
    BOOL m_bSplashVisible = FALSE;
    BOOL m_bFirstLibrarySwitch = TRUE;
    BOOL m_bFirstNavigatorSwitch = TRUE;
    std::atomic<BOOL> m_bClosing{FALSE};
    std::atomic<int> m_nProgressMode{0};  // mirror of the status bar's, for other threads
    // Texts and progress of the status bar, the station's and each view's
    // own (UI thread).
    struct STATUS_STATE {
        std::array<std::string, kStatusPaneCount> texts;
        int nProgressMode = 0;
        BOOL bManual = FALSE;
        int nProgressPos = 0;
    };
    STATUS_STATE m_stationStatus;
    std::array<STATUS_STATE, VIEW_COUNT> m_viewStatus;
    std::array<QPointer<QWidget>, PANE_COUNT> m_panes;
    QPointer<CFrameWnd> m_pFrame;
    std::atomic<HWND> m_hMainWnd{nullptr};
    QPointer<CMySplitter> m_pOuterSplitter;
    QPointer<CMySplitter> m_pCaptionSplitter;
    QPointer<CMySplitter> m_pWorkSplitter;
    QPointer<CMySplitter> m_pSearchSplitter;
    QPointer<QObject> m_pTaskManager;
    QPointer<QWidget> m_pEqualizerDlg;
    std::unique_ptr<QSystemTrayIcon> m_pTrayIcon;
    std::function<bool()> m_trayQuery;
    std::unique_ptr<CFreeSpaceWatcher> m_pFreeSpace;
    std::atomic<HWND> m_hOutputWnd{nullptr};
    DWORD m_dwUiThreadId;
    CMessageWnd m_wnd;
};
