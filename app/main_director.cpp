/*
 * Builds the main window's nested splitters and stands between panes, frame and worker threads.
 * CreateLayout fills the pane table; service calls then look up a pane there and cast it to an
 * interface, so an absent pane gives a neutral answer. Status and progress calls from workers are
 * posted to the director's own window, whose WindowProc calls the same method again on the UI
 * thread. Each view's status is kept apart from the station's and brought back when that view is
 * shown. LoadLayout has to run before CreateLayout for the saved sizes and bar states to shape the
 * window.
 */
#include "app/main_director.h"

#include "app/app_messages.h"
#include "app/caption_view.h"
#include "app/dunmere_app.h"
#include "app/framework/taskbar_entry.h"
#include "app/free_space_watcher.h"
#include "app/main_frame.h"
#include "app/main_options.h"
#include "app/my_splitter.h"
#include "app/navigation_bar.h"
#include "app/output_list.h"
#include "app/secret_text.h"
#include "app/services/library_services.h"
#include "app/services/search_services.h"
#include "app/services/task_services.h"

#include "win32/thread.h"

#include <QLabel>
#include <QSystemTrayIcon>

#include <algorithm>
#include <utility>

namespace {

constexpr int kBarWidth = 4;
constexpr int kNavigationWidth = 80;
constexpr int kCaptionHeight = 30;
constexpr int kSearchBarHeight = 27;
// In the profile this value stands for the built-in size; it is replaced by the default both on
// reading and on writing.
constexpr int kUseDefault = -1;
constexpr UINT kTrayIconId = 1;
// The navigator frame's Home command.
constexpr UINT ID_NAVIGATE_HOME = 1221;

// Private messages of the director's own window (UI thread).
constexpr UINT WM_DIRECTOR_SHOW_OUTPUT = WM_APP + 0x100;
// Heap text changes owner with the message: the sender lets go only after a successful post, and
// WindowProc takes it over with TakeMessageText.
constexpr UINT WM_DIRECTOR_STATUS_TEXT = WM_APP + 0x101;  // wParam heap text, lParam pane
constexpr UINT WM_DIRECTOR_PANE_TIP = WM_APP + 0x102;  // wParam heap text, lParam pane id
constexpr UINT WM_DIRECTOR_PROGRESS_MODE = WM_APP + 0x103;  // wParam mode, lParam manual
constexpr UINT WM_DIRECTOR_PROGRESS_POS = WM_APP + 0x104;  // wParam percent
// A view's own: wParam heap text or the mode, lParam viewParam(view, pane or manual flag).
constexpr UINT WM_DIRECTOR_VIEW_STATUS_TEXT = WM_APP + 0x105;
constexpr UINT WM_DIRECTOR_VIEW_PROGRESS_MODE = WM_APP + 0x106;

// Packs the view above bit 16 and the value into the low 16 bits. View 2 with pane 3 gives
// 0x20003, from which viewOf returns 2 and valueOf 3. A negative value would not survive the mask,
// so callers check the pane first.
LPARAM viewParam(int nView, int nValue) { return static_cast<LPARAM>(nView) << 16 | (nValue & 0xFFFF); }
int viewOf(LPARAM lParam) { return static_cast<int>(lParam >> 16); }
int valueOf(LPARAM lParam) { return static_cast<int>(lParam & 0xFFFF); }

bool isView(int nView) { return nView >= 0 && nView < VIEW_COUNT; }
bool isStatusPane(int nPane) { return nPane >= 0 && nPane < kStatusPaneCount; }

// Commands that reach their pane whatever view is active, in table order.
struct ROUTE {
    UINT nID;
    int nPane;
};
constexpr ROUTE kRoutes[] = {
    {32776, PANE_LOCATIONLIST},  // Add location
    {32782, PANE_LOCATIONLIST},  // Stop
    {32779, PANE_LOCATIONLIST},  // Play
    {32780, PANE_LOCATIONLIST},  // Record
    {32775, PANE_LIBRARY},  // Add files
    {32783, PANE_LIBRARY},  // Burn
    {61315, PANE_SCHEDULER},  // Add schedule task
};
// The equalizer dialog's preset commands.
constexpr UINT kEqualizerFirst = 1024;
// Belongs to the range: OnCmdMsg tests both ends inclusively.
constexpr UINT kEqualizerLast = 1061;

// Indexed by view id, so the order has to follow the VIEW_ constants.
const char* const kViewNames[VIEW_COUNT] = {"Radio", "Library", "Search", "Scheduler", "Navigator"};

// Stands for a view that no factory makes yet.
QWidget* makeEmptyView(int nViewId, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("EmptyView%1").arg(nViewId));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setText(QStringLiteral("<b>%1</b><br>This view is not built yet (view %2).")
                       .arg(QString::fromUtf8(kViewNames[nViewId]))
                       .arg(nViewId));
    // A label normally paints no background of its own; this makes it cover what lies behind it.
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A QPointer reads as null once its widget is destroyed, and casting null gives null. A pane never
// made, one already destroyed and one without the interface therefore look the same to callers,
// which need a single null test.
template <class Interface>
Interface* paneAs(const QPointer<QWidget>& pane)
{
    return dynamic_cast<Interface*>(pane.data());
}

std::unique_ptr<char[]> copyText(const std::string& text) { return MakeMessageText(text); }

}  // namespace

// The constructing thread is taken as the UI thread that OnUiThread compares with, so the director
// has to be made on the thread that runs the event loop.
CMainDirector::CMainDirector()
    : m_pFreeSpace(std::make_unique<CFreeSpaceWatcher>()), m_dwUiThreadId(GetCurrentThreadId())
{
    m_eqPlacement.flags = 1;
    m_eqPlacement.ptMaxPosition = {200, 200};
    m_eqPlacement.ptMinPosition = {200, 200};
    // 256 wide and 128 high; LoadLayout falls back to the same numbers when the profile has none.
    m_eqPlacement.rcNormalPosition = {200, 200, 456, 328};
    m_eqPlacement.showCmd = SW_SHOWNORMAL;
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
}

CMainDirector::~CMainDirector()
{
    // Raised first, so that calls still arriving from workers return early instead of posting to a
    // window that is about to go.
    m_bClosing.store(TRUE);
    m_wnd.DestroyWindow();
    if (m_pEqualizerDlg)
        delete m_pEqualizerDlg.data();
    // The QPointer is null if the task manager has gone already, and deleting null does nothing.
    delete m_pTaskManager.data();
    m_pTrayIcon.reset();
}

void CMainDirector::RegisterViewFactory(int nViewId, ViewFactory factory)
{
    // An id outside the table is ignored, as it would write past the array.
    if (nViewId >= 0 && nViewId < VIEW_COUNT)
        m_viewFactories[nViewId] = std::move(factory);
}

void CMainDirector::RegisterSearchBarFactory(ViewFactory factory) { m_searchBarFactory = std::move(factory); }

void CMainDirector::RegisterTaskManagerFactory(TaskManagerFactory factory)
{
    m_taskManagerFactory = std::move(factory);
}

void CMainDirector::RegisterEqualizerDialogFactory(EqualizerDialogFactory factory)
{
    m_equalizerFactory = std::move(factory);
}

void CMainDirector::RegisterOptionsDialog(OptionsDialogRunner runner) { m_optionsRunner = std::move(runner); }

bool CMainDirector::OnUiThread() const { return GetCurrentThreadId() == m_dwUiThreadId; }

// Gives the placeholder both when no factory is registered and when the factory returns null, so
// CreateLayout gets a widget for each view. Factories therefore have to be registered before the
// layout is made. nViewId is used as an index unchecked and must be a valid view id.
QWidget* CMainDirector::CreateView(int nViewId, QWidget* pParent)
{
    QWidget* view = m_viewFactories[nViewId] ? m_viewFactories[nViewId](pParent) : nullptr;
    return view ? view : makeEmptyView(nViewId, pParent);
}

BOOL CMainDirector::CreateLayout(CFrameWnd* pFrame)
{
    m_pFrame = pFrame;
    // Kept as a handle beside m_pFrame because GetProgressMode looks at it from worker threads,
    // while the frame pointer is for the UI thread.
    m_hMainWnd.store(pFrame->GetSafeHwnd());

    // The navigation column beside the caption strip over the work area.
    auto* outer = new CMySplitter(pFrame, TRUE);
    outer->SetSplitterSize(kBarWidth, kBarWidth);
    outer->CreateStatic(pFrame, 1, 2);
    pFrame->setCentralWidget(outer);
    m_pOuterSplitter = outer;
    auto* navigation = new COutLookBar(this);
    // As wide as its titles need, in the desktop's font.
    const int navigationWidth = std::max(kNavigationWidth, navigation->minimumSizeHint().width());
    outer->CreateView(0, 0, navigation, QSize(navigationWidth, 0));
    outer->SetColumnInfo(0, navigationWidth, navigationWidth);

    auto* caption = new CMySplitter(outer, TRUE);
    caption->SetSplitterSize(0, 0);
    caption->CreateStatic(nullptr, 2, 1);
    outer->CreateView(0, 1, caption, QSize(0, 0));
    m_pCaptionSplitter = caption;
    auto* label = new CLabelView(this);
    caption->CreateView(0, 0, label, QSize(0, kCaptionHeight));
    caption->SetRowInfo(0, kCaptionHeight, 0);

    // The five views over the program log.
    auto* work = new CMySplitter(caption, FALSE);
    work->SetSplitterSize(kBarWidth, kBarWidth);
    work->CreateStatic(nullptr, 2, 1);
    // This row holds both the views and the log below them, so its height is the sum of the two
    // saved heights.
    caption->CreateView(1, 0, work, QSize(0, m_sizes.WorkAreaHeigth + m_sizes.OutputPaneHeight));
    caption->SetRowInfo(1, m_sizes.WorkAreaHeigth + m_sizes.OutputPaneHeight, 0);
    m_pWorkSplitter = work;
    auto* search = new CMySplitter(work, TRUE);
    search->SetSplitterSize(0, 0);
    m_pSearchSplitter = search;

    QWidget* navigator = CreateView(VIEW_NAVIGATOR, nullptr);
    QWidget* scheduler = CreateView(VIEW_SCHEDULER, nullptr);
    QWidget* library = CreateView(VIEW_LIBRARY, nullptr);
    // The splitter hands out its own ids for the views it stacks in one cell. m_viewIds translates
    // from VIEW_ constants to them, and ShowView on the splitter needs the translated id.
    m_viewIds[VIEW_NAVIGATOR] = work->AddView(0, 0, navigator, QSize(0, 0));
    m_viewIds[VIEW_SCHEDULER] = work->AddView(0, 0, scheduler, QSize(0, m_sizes.WorkAreaHeigth));
    m_viewIds[VIEW_LIBRARY] = work->AddView(0, 0, library, QSize(0, 0));
    // The search view is itself a splitter of two rows, the search bar over the results, filled
    // further down.
    m_viewIds[VIEW_SEARCH] = work->AddSplitter(0, 0, 2, 1, search);
    QWidget* stations = CreateView(VIEW_RADIO, nullptr);
    m_viewIds[VIEW_RADIO] = work->AddView(0, 0, stations, QSize(0, m_sizes.WorkAreaHeigth));

    auto* output = new COutputList;
    work->CreateView(1, 0, output, QSize(0, m_sizes.OutputPaneHeight));
    work->SetRowInfo(0, m_sizes.WorkAreaHeigth, 0);
    work->SetRowInfo(1, m_sizes.OutputPaneHeight, m_sizes.OutputPaneHeight);

    // No factory and a factory that returns null are treated alike: the bar's row gets no height
    // and the results have the view to themselves.
    QWidget* searchBar = m_searchBarFactory ? m_searchBarFactory(nullptr) : nullptr;
    if (searchBar)
        search->CreateView(0, 0, searchBar, QSize(0, kSearchBarHeight));
    else
        search->SetRowInfo(0, 0, 0);
    QWidget* results = CreateView(VIEW_SEARCH, nullptr);
    search->CreateView(1, 0, results, QSize(0, m_sizes.SearchPaneHeight));
    if (searchBar)
        search->SetRowInfo(0, kSearchBarHeight, 0);

    // The pane table.
    m_panes[PANE_OUTLOOKBAR] = navigation;
    m_panes[PANE_SEARCHBAR] = searchBar;
    m_panes[PANE_LOCATIONLIST] = stations;
    // The library is a frame around four panes that are addressed one by one. With the placeholder
    // in its place the cast fails and these entries are not filled, so calls meant for them find
    // no pane.
    if (auto* frame = dynamic_cast<ILibraryFrame*>(library)) {
        m_panes[PANE_LIBRARY] = frame->GetLibraryView();
        m_panes[PANE_SHELLLIST] = frame->GetShellListView();
        m_panes[PANE_SHELLTREE] = frame->GetShellTreeView();
        m_panes[PANE_EDITOR] = frame->GetEditorView();
    }
    m_panes[PANE_SEARCHVIEW] = results;
    m_panes[PANE_CAPTION] = label;
    m_panes[PANE_OUTPUT] = output;
    m_panes[PANE_SCHEDULER] = scheduler;
    m_panes[PANE_NAVIGATOR] = navigator;
    // Filled by ToggleEqualizer while the dialog is open.
    m_panes[PANE_EQUALIZER] = nullptr;
    // AddLogEntry posts to this handle from any thread, without touching the widget.
    m_hOutputWnd.store(output->GetSafeHwnd());

    // A missing search bar, or one without the interface, is passed on as null.
    if (ISearchResults* searchResults = GetSearchResults())
        searchResults->SetSearchBar(dynamic_cast<SearchAPI::ISearch*>(searchBar));

    // The task queue hears of station runs first, then the scheduler view.
    IStationList* stationList = GetStationList();
    IScheduleView* scheduleView = GetScheduleView();
    // Made only now because its factory is given the station list and the schedule view; either
    // may be null where a placeholder stands.
    if (m_taskManagerFactory)
        m_pTaskManager = m_taskManagerFactory(stationList, scheduleView, pFrame);
    if (stationList) {
        if (ITaskQueue* queue = GetTaskQueue())
            stationList->AddObserver(queue->GetTaskObserver());
        if (scheduleView)
            stationList->AddObserver(scheduleView->GetTaskObserver());
    }

    // The bars are built in full and then hidden, so that a later toggle has a column or row to
    // bring back.
    if (!m_bOutlookBar)
        outer->HideColumn(0);
    if (!m_bCaptionBar)
        caption->HideRow(0);
    if (!m_bOutputPane)
        work->HideRow(1);
    return TRUE;
}

QWidget* CMainDirector::GetPane(int nIndex) const
{
    if (nIndex < 0 || nIndex >= PANE_COUNT)
        return nullptr;
    return m_panes[nIndex].data();
}

IStationList* CMainDirector::GetStationList() const { return paneAs<IStationList>(m_panes[PANE_LOCATIONLIST]); }

ISearchResults* CMainDirector::GetSearchResults() const { return paneAs<ISearchResults>(m_panes[PANE_SEARCHVIEW]); }

IScheduleView* CMainDirector::GetScheduleView() const { return paneAs<IScheduleView>(m_panes[PANE_SCHEDULER]); }

ITaskQueue* CMainDirector::GetTaskQueue() const { return dynamic_cast<ITaskQueue*>(m_pTaskManager.data()); }

void CMainDirector::RedrawColumn()
{
    if (auto* column = dynamic_cast<COutLookBar*>(GetPane(PANE_OUTLOOKBAR)))
        column->RedrawAll(TRUE);
}

void CMainDirector::InvalidateCaption()
{
    if (QWidget* caption = GetPane(PANE_CAPTION))
        caption->update();
}

// Common end of the five view switches. It expects m_nActiveView to hold the new view and the
// splitter to show it already, as the status, the caption and the focus all go by the active view.
// The navigator passes FALSE and so skips the repaint of the whole frame.
void CMainDirector::AfterViewSwitch(int nPreviousView, BOOL bRepaintFrame)
{
    ShowViewStatus(nPreviousView, m_nActiveView);
    if (bRepaintFrame)
        if (auto* frame = dynamic_cast<CMainFrame*>(m_pFrame.data()))
            frame->RedrawAll(TRUE);
    RedrawColumn();
    InvalidateCaption();
    FocusActiveView();
}

int CMainDirector::GetLeastViewHeight() const
{
    // The first entry is the row of the views; before the layout exists the answer is 0.
    const std::vector<int> rows = m_pWorkSplitter ? m_pWorkSplitter->LeastRowSizes(TRUE) : std::vector<int>();
    return rows.empty() ? 0 : rows.front();
}

void CMainDirector::FocusActiveView()
{
    // Indexed by view id, in the same order as kViewNames.
    const int panes[VIEW_COUNT] = {PANE_LOCATIONLIST, PANE_LIBRARY, PANE_SEARCHVIEW, PANE_SCHEDULER, PANE_NAVIGATOR};
    QWidget* pane = m_nActiveView >= 0 && m_nActiveView < VIEW_COUNT ? GetPane(panes[m_nActiveView]) : nullptr;
    // With no pane in the table, the widget the splitter holds for the view is used instead.
    if (!pane && m_pWorkSplitter)
        pane = m_pWorkSplitter->GetView(m_viewIds[m_nActiveView]);
    if (!pane)
        return;
    // A view that is a frame of controls gives the focus to the first of them.
    QWidget* target = pane;
    // Qt's focus chain is a ring through the window, so coming back to the pane means that nothing
    // inside it can take the focus, and the focus stays where it was. A found widget has a focus
    // policy, which ends the loop. isVisibleTo asks whether it is hidden within the pane, and so
    // also works while the window itself is not shown.
    for (QWidget* next = pane; target->focusPolicy() == Qt::NoFocus;) {
        next = next->nextInFocusChain();
        if (next == pane)
            return;
        if (pane->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(pane))
            target = next;
    }
    target->setFocus(Qt::OtherFocusReason);
}

BOOL CMainDirector::ShowRadioView()
{
    // FALSE tells the caller that nothing was switched: the view is active already or there is no
    // layout yet.
    if (m_nActiveView == VIEW_RADIO || !m_pWorkSplitter)
        return FALSE;
    // The old id is kept for AfterViewSwitch, which needs both views to know what status to
    // replace.
    const int previous = std::exchange(m_nActiveView, VIEW_RADIO);
    QWidget* main = m_pFrame.data();
    // Painting is held back while the splitter swaps the views, so no half-changed window is
    // drawn; switching updates on again makes Qt repaint.
    if (main)
        main->setUpdatesEnabled(false);
    m_pWorkSplitter->ShowView(m_viewIds[VIEW_RADIO]);
    if (main)
        main->setUpdatesEnabled(true);
    AfterViewSwitch(previous, TRUE);
    return TRUE;
}

BOOL CMainDirector::ShowLibraryView()
{
    if (m_nActiveView == VIEW_LIBRARY || !m_pWorkSplitter)
        return FALSE;
    const int previous = std::exchange(m_nActiveView, VIEW_LIBRARY);
    QWidget* main = m_pFrame.data();
    if (main)
        main->setUpdatesEnabled(false);
    m_pWorkSplitter->ShowView(m_viewIds[VIEW_LIBRARY]);
    if (main)
        main->setUpdatesEnabled(true);
    AfterViewSwitch(previous, TRUE);

    // The library opens at the record folder when it is a usable one.
    CDunmereApp* app = GetDunmereApp();
    const std::string folder = WorkFolderOrHome(app ? app->GetOptions()->m_strWorkFolder : std::string());
    // Only the first visit makes the editor item and selects the folder; later visits leave the
    // tree where the user left it. The flag is cleared even if one of the panes was missing.
    if (m_bFirstLibrarySwitch) {
        if (auto* editor = paneAs<IEditorHost>(m_panes[PANE_EDITOR]))
            editor->CreateEditorItem();
        if (auto* tree = paneAs<IFolderTree>(m_panes[PANE_SHELLTREE]))
            tree->SelectPath(folder);
    }
    m_bFirstLibrarySwitch = FALSE;
    return TRUE;
}

BOOL CMainDirector::ShowSearchView()
{
    if (m_nActiveView == VIEW_SEARCH || !m_pWorkSplitter)
        return FALSE;
    // Changed before the splitter acts, so anything that asks for the active view during the
    // switch already gets the new one.
    const int previous = std::exchange(m_nActiveView, VIEW_SEARCH);
    QWidget* main = m_pFrame.data();
    if (main)
        main->setUpdatesEnabled(false);
    m_pWorkSplitter->ShowView(m_viewIds[VIEW_SEARCH]);
    if (main)
        main->setUpdatesEnabled(true);
    AfterViewSwitch(previous, TRUE);
    return TRUE;
}

BOOL CMainDirector::ShowSchedulerView()
{
    if (m_nActiveView == VIEW_SCHEDULER || !m_pWorkSplitter)
        return FALSE;
    // From here on, status texts set for the scheduler view are shown at once instead of only
    // being remembered.
    const int previous = std::exchange(m_nActiveView, VIEW_SCHEDULER);
    QWidget* main = m_pFrame.data();
    if (main)
        main->setUpdatesEnabled(false);
    m_pWorkSplitter->ShowView(m_viewIds[VIEW_SCHEDULER]);
    if (main)
        main->setUpdatesEnabled(true);
    AfterViewSwitch(previous, TRUE);
    return TRUE;
}

BOOL CMainDirector::ShowNavigatorView()
{
    if (m_nActiveView == VIEW_NAVIGATOR || !m_pWorkSplitter)
        return FALSE;
    const int previous = std::exchange(m_nActiveView, VIEW_NAVIGATOR);
    // Only the navigator's own painting is held back here, not that of the main window as in the
    // other switches.
    QWidget* navigator = GetPane(PANE_NAVIGATOR);
    if (navigator)
        navigator->setUpdatesEnabled(false);
    // The home page loads at the first visit only; later visits keep the page.
    if (m_bFirstNavigatorSwitch)
        if (auto* target = dynamic_cast<CCmdTarget*>(navigator))
            target->OnCmdMsg(ID_NAVIGATE_HOME, CN_COMMAND, nullptr, nullptr);
    m_bFirstNavigatorSwitch = FALSE;
    // The view is shown after the Home command was sent, with its painting still held back.
    m_pWorkSplitter->ShowView(m_viewIds[VIEW_NAVIGATOR]);
    if (navigator) {
        navigator->setUpdatesEnabled(true);
        navigator->update();
    }
    AfterViewSwitch(previous, FALSE);
    return TRUE;
}

// FALSE stands for an unknown id as well as for a view that is already active or a layout not yet
// made.
BOOL CMainDirector::ShowView(int nViewId)
{
    switch (nViewId) {
    case VIEW_RADIO: return ShowRadioView();
    case VIEW_LIBRARY: return ShowLibraryView();
    case VIEW_SEARCH: return ShowSearchView();
    case VIEW_SCHEDULER: return ShowSchedulerView();
    case VIEW_NAVIGATOR: return ShowNavigatorView();
    default: return FALSE;
    }
}

void CMainDirector::ShowOutputPane(BOOL bShow)
{
    // BOOL is an integer, so a caller's 2 would differ from a stored TRUE and redo the work; it is
    // brought to TRUE or FALSE before the comparison.
    bShow = bShow ? TRUE : FALSE;
    if (bShow == m_bOutputPane)
        return;
    // Stored even without a layout; CreateLayout then hides or keeps the row accordingly.
    m_bOutputPane = bShow;
    if (!m_pWorkSplitter)
        return;
    if (bShow)
        m_pWorkSplitter->ShowRow(1);
    else
        m_pWorkSplitter->HideRow(1);
}

void CMainDirector::ToggleOutlookBar()
{
    // Flipped before the layout is looked for, so a toggle made early is honoured when
    // CreateLayout builds the window.
    m_bOutlookBar = !m_bOutlookBar;
    if (!m_pOuterSplitter)
        return;
    QWidget* main = m_pFrame.data();
    if (main)
        main->setUpdatesEnabled(false);
    // The column is hidden, not removed, so the pane stays in the table and its pointer remains
    // valid.
    if (m_bOutlookBar)
        m_pOuterSplitter->ShowColumn(0);
    else
        m_pOuterSplitter->HideColumn(0);
    if (main)
        main->setUpdatesEnabled(true);
    if (auto* frame = dynamic_cast<CMainFrame*>(m_pFrame.data()))
        frame->RedrawAll(TRUE);
    RedrawColumn();
}

void CMainDirector::ToggleCaptionBar()
{
    // As with the navigation column, the state changes first and CreateLayout applies it if there
    // is no splitter yet.
    m_bCaptionBar = !m_bCaptionBar;
    if (!m_pCaptionSplitter)
        return;
    QWidget* main = m_pFrame.data();
    if (main)
        main->setUpdatesEnabled(false);
    if (m_bCaptionBar)
        m_pCaptionSplitter->ShowRow(0);
    else
        m_pCaptionSplitter->HideRow(0);
    if (main)
        main->setUpdatesEnabled(true);
    if (auto* frame = dynamic_cast<CMainFrame*>(m_pFrame.data()))
        frame->RedrawAll(TRUE);
    InvalidateCaption();
}

void CMainDirector::LoadLayout(Profile::CProfileStream* pStream)
{
    const SPLITTER_SIZES defaults;
    // A missing key and a stored -1 both give the fallback.
    auto readSize = [&](const char* key, int fallback) {
        const int value = pStream->ReadInt(key, fallback);
        return value == kUseDefault ? fallback : value;
    };
    pStream->BeginRead("splitter");
    m_sizes.WorkAreaHeigth = readSize("WorkAreaHeigth", defaults.WorkAreaHeigth);
    m_sizes.OutputPaneHeight = readSize("OutputPaneHeight", defaults.OutputPaneHeight);
    // Here the fallback is -1 itself, so that a missing height can be told from a stored one. A
    // stored 120 stays 120 and is marked as kept; a missing key gives -1, is marked as not kept
    // and then takes the default height.
    m_sizes.CDPaneHeight = readSize("CDPaneHeight", kUseDefault);
    m_sizes.CDPaneHeightKept = m_sizes.CDPaneHeight != kUseDefault;
    if (!m_sizes.CDPaneHeightKept)
        m_sizes.CDPaneHeight = defaults.CDPaneHeight;
    m_sizes.SearchPaneHeight = readSize("SearchPaneHeight", defaults.SearchPaneHeight);
    m_sizes.ShellTreeWidth = readSize("ShellTreeWidth", defaults.ShellTreeWidth);
    m_sizes.ShellListWidth = readSize("ShellListWidth", defaults.ShellListWidth);
    pStream->EndRead();

    pStream->BeginRead("Settings");
    // A missing key means shown, and any number other than 0 counts as shown.
    m_bOutputPane = pStream->ReadInt("ViewLog", 1) ? TRUE : FALSE;
    m_bOutlookBar = pStream->ReadInt("OrvaneBar", 1) ? TRUE : FALSE;
    m_bCaptionBar = pStream->ReadInt("FolderBar", 1) ? TRUE : FALSE;
    pStream->EndRead();

    pStream->BeginRead("EQSettings");
    // Not read from the profile: the length describes the structure in this program.
    m_eqPlacement.length = sizeof(WINDOWPLACEMENT);
    m_eqPlacement.flags = static_cast<UINT>(pStream->ReadInt("wndpl.flags", 1));
    m_eqPlacement.ptMaxPosition.x = pStream->ReadInt("wndpl.ptMaxPosition.x", 200);
    m_eqPlacement.ptMaxPosition.y = pStream->ReadInt("wndpl.ptMaxPosition.y", 200);
    m_eqPlacement.ptMinPosition.x = pStream->ReadInt("wndpl.ptMinPosition.x", 200);
    m_eqPlacement.ptMinPosition.y = pStream->ReadInt("wndpl.ptMinPosition.y", 200);
    m_eqPlacement.rcNormalPosition.left = pStream->ReadInt("wndpl.rcNormalPosition.left", 200);
    m_eqPlacement.rcNormalPosition.top = pStream->ReadInt("wndpl.rcNormalPosition.top", 200);
    m_eqPlacement.rcNormalPosition.bottom = pStream->ReadInt("wndpl.rcNormalPosition.bottom", 328);
    m_eqPlacement.rcNormalPosition.right = pStream->ReadInt("wndpl.rcNormalPosition.right", 456);
    // ToggleEqualizer replaces this with SW_HIDE before it applies the placement.
    m_eqPlacement.showCmd = static_cast<UINT>(pStream->ReadInt("wndpl.showCmd", 1));
    pStream->EndRead();
}

void CMainDirector::UpdateSplitterSizes()
{
    // With the log hidden, a work area of 504, a log height of 100 and a gap of 4 are stored as
    // 400 and 100, so both fit again when the log is shown at the next start.
    if (m_pWorkSplitter) {
        m_sizes.WorkAreaHeigth = m_pWorkSplitter->GetRowSize(0);
        m_sizes.OutputPaneHeight = m_pWorkSplitter->GetRowSize(1);
        // A hidden log leaves its height to the work area.
        if (!m_bOutputPane)
            m_sizes.WorkAreaHeigth -= m_sizes.OutputPaneHeight + m_pWorkSplitter->GetRowGap();
    }
    // Anything but two rows means that the search splitter was not set up as bar over results, and
    // the loaded height is kept.
    if (m_pSearchSplitter && m_pSearchSplitter->GetRowCount() == 2)
        m_sizes.SearchPaneHeight = m_pSearchSplitter->GetRowSize(1);
}

void CMainDirector::SaveLayout(Profile::CProfileStream* pStream)
{
    // Takes the sizes the user dragged from the live splitters; without this the values from
    // loading would be written back. Without a layout the loaded values do remain.
    UpdateSplitterSizes();
    const SPLITTER_SIZES defaults;
    // Writes a real size in place of kUseDefault.
    auto size = [](int value, int fallback) { return value == kUseDefault ? fallback : value; };
    pStream->BeginWrite("splitter");
    pStream->WriteInt("WorkAreaHeigth", size(m_sizes.WorkAreaHeigth, defaults.WorkAreaHeigth));
    pStream->WriteInt("OutputPaneHeight", size(m_sizes.OutputPaneHeight, defaults.OutputPaneHeight));
    pStream->WriteInt("CDPaneHeight", size(m_sizes.CDPaneHeight, defaults.CDPaneHeight));
    pStream->WriteInt("SearchPaneHeight", size(m_sizes.SearchPaneHeight, defaults.SearchPaneHeight));
    pStream->WriteInt("ShellTreeWidth", size(m_sizes.ShellTreeWidth, defaults.ShellTreeWidth));
    pStream->WriteInt("ShellListWidth", size(m_sizes.ShellListWidth, defaults.ShellListWidth));
    pStream->EndWrite();

    pStream->BeginWrite("Settings");
    pStream->WriteInt("ViewLog", m_bOutputPane);
    pStream->WriteInt("OrvaneBar", m_bOutlookBar);
    pStream->WriteInt("FolderBar", m_bCaptionBar);
    pStream->EndWrite();

    pStream->BeginWrite("EQSettings");
    pStream->WriteInt("wndpl.flags", static_cast<int>(m_eqPlacement.flags));
    pStream->WriteInt("wndpl.ptMaxPosition.x", m_eqPlacement.ptMaxPosition.x);
    pStream->WriteInt("wndpl.ptMaxPosition.y", m_eqPlacement.ptMaxPosition.y);
    pStream->WriteInt("wndpl.ptMinPosition.x", m_eqPlacement.ptMinPosition.x);
    pStream->WriteInt("wndpl.ptMinPosition.y", m_eqPlacement.ptMinPosition.y);
    pStream->WriteInt("wndpl.rcNormalPosition.bottom", m_eqPlacement.rcNormalPosition.bottom);
    pStream->WriteInt("wndpl.rcNormalPosition.left", m_eqPlacement.rcNormalPosition.left);
    pStream->WriteInt("wndpl.rcNormalPosition.right", m_eqPlacement.rcNormalPosition.right);
    pStream->WriteInt("wndpl.rcNormalPosition.top", m_eqPlacement.rcNormalPosition.top);
    pStream->WriteInt("wndpl.showCmd", static_cast<int>(m_eqPlacement.showCmd));
    pStream->EndWrite();
}

// Sends and waits for the answer, so a text pointer passed in wParam need only live until the call
// returns. It uses m_pFrame and therefore belongs to the UI thread; the public methods post to the
// director's window first when called elsewhere. The answer is 0 while closing or without a main
// window, which callers read as no progress mode.
LRESULT CMainDirector::SendToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsClosing() || !m_pFrame)
        return 0;
    const HWND main = m_hMainWnd.load();
    if (!main || !IsWindow(main))
        return 0;
    return SendMessage(main, message, wParam, lParam);
}

void CMainDirector::SetStatusText(const std::string& text, int nPane)
{
    if (IsClosing())
        return;
    // A worker's text must outlive this call, so a heap copy travels with the message. The
    // unique_ptr owns it until the post has succeeded; if the post fails, the copy is freed here.
    if (!OnUiThread()) {
        std::unique_ptr<char[]> copy = copyText(text);
        if (PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_STATUS_TEXT, reinterpret_cast<WPARAM>(copy.get()), nPane))
            copy.release();
        return;
    }
    // Remembered so that it can reappear when a view clears its own text or is left. A pane number
    // outside the table is passed on without being remembered.
    if (isStatusPane(nPane))
        m_stationStatus.texts[nPane] = text;
    SendToMainWindow(WM_SET_STATUS_TEXT, reinterpret_cast<WPARAM>(text.c_str()), nPane);
}

void CMainDirector::SetViewStatusText(int nView, const std::string& text, int nPane)
{
    // Checked before posting too, as the view and the pane have to fit into viewParam.
    if (IsClosing() || !isView(nView) || !isStatusPane(nPane))
        return;
    if (!OnUiThread()) {
        std::unique_ptr<char[]> copy = copyText(text);
        if (PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_VIEW_STATUS_TEXT, reinterpret_cast<WPARAM>(copy.get()),
                        viewParam(nView, nPane)))
            copy.release();
        return;
    }
    // Kept even while another view is active; ShowViewStatus brings it up at the switch.
    m_viewStatus[nView].texts[nPane] = text;
    // An empty text clears the view's own, so what goes out is then the station's text for that
    // pane.
    if (nView == m_nActiveView)
        SendToMainWindow(WM_SET_STATUS_TEXT, reinterpret_cast<WPARAM>(ShownStatusText(nView, nPane).c_str()), nPane);
}

void CMainDirector::SetViewProgressMode(int nView, int nMode, BOOL bManual)
{
    if (IsClosing() || !isView(nView))
        return;
    if (!OnUiThread()) {
        // The mode takes wParam, so the manual flag shares lParam with the view.
        PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_VIEW_PROGRESS_MODE, static_cast<WPARAM>(nMode),
                    viewParam(nView, bManual ? 1 : 0));
        return;
    }
    STATUS_STATE& status = m_viewStatus[nView];
    status.nProgressMode = nMode;
    status.bManual = bManual ? TRUE : FALSE;
    // For an inactive view the mode is only stored. Mode 0 gives the progress bar back to the
    // station.
    if (nView == m_nActiveView)
        ShowProgress(nView);
}

// An empty text means that the view has nothing to say in this pane. Both indexes are used
// unchecked, so callers test them first. The reference points into the stored state and is good
// until that text is next changed.
const std::string& CMainDirector::ShownStatusText(int nView, int nPane) const
{
    const std::string& own = m_viewStatus[nView].texts[nPane];
    return own.empty() ? m_stationStatus.texts[nPane] : own;
}

void CMainDirector::ShowProgress(int nView)
{
    const STATUS_STATE& own = m_viewStatus[nView];
    // Mode, manual flag and position are taken together from one owner, so a view's mode is not
    // mixed with the station's position.
    const STATUS_STATE& shown = own.nProgressMode != 0 ? own : m_stationStatus;
    SendToMainWindow(WM_SET_PROGRESS_MODE, static_cast<WPARAM>(shown.nProgressMode), shown.bManual);
    if (shown.bManual)
        SendToMainWindow(WM_SET_PROGRESS_POS, static_cast<WPARAM>(shown.nProgressPos), 0);
    // The mode is read back from the window, not assumed, and cached for workers that call
    // GetProgressMode.
    m_nProgressMode.store(static_cast<int>(SendToMainWindow(WM_GET_PROGRESS_MODE, 0, 0)));
}

// Brings the status bar from one view's state to the other's. If the view being left wrote pane 1
// and the new one did not, pane 1 goes back to the station's text; a pane that neither wrote is
// not touched. The progress bar follows the same rule.
void CMainDirector::ShowViewStatus(int nPreviousView, int nView)
{
    if (IsClosing() || !isView(nPreviousView) || !isView(nView))
        return;
    // Only the panes either view writes change; the others keep what the
    // station or the status bar itself shows there.
    for (int pane = 0; pane < kStatusPaneCount; ++pane)
        if (!m_viewStatus[nPreviousView].texts[pane].empty() || !m_viewStatus[nView].texts[pane].empty())
            SendToMainWindow(WM_SET_STATUS_TEXT, reinterpret_cast<WPARAM>(ShownStatusText(nView, pane).c_str()), pane);
    if (m_viewStatus[nPreviousView].nProgressMode != 0 || m_viewStatus[nView].nProgressMode != 0)
        ShowProgress(nView);
}

void CMainDirector::SetStatusPaneTip(UINT nPaneId, const std::string& text)
{
    if (IsClosing())
        return;
    if (!OnUiThread()) {
        std::unique_ptr<char[]> copy = copyText(text);
        if (PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_PANE_TIP, reinterpret_cast<WPARAM>(copy.get()), nPaneId))
            copy.release();
        return;
    }
    // Unlike the texts, a tip is not remembered, so a view switch does not restore it.
    SendToMainWindow(WM_SET_STATUS_PANE_TIP, reinterpret_cast<WPARAM>(text.c_str()), nPaneId);
}

void CMainDirector::SetProgressMode(int nMode, BOOL bManual)
{
    if (IsClosing())
        return;
    if (!OnUiThread()) {
        // A worker never waits for the UI thread: the UI thread may be
        // waiting for that worker.
        PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_PROGRESS_MODE, static_cast<WPARAM>(nMode), bManual);
        return;
    }
    // A new mode starts from zero. Setting the same mode again keeps the position, so ShowProgress
    // can still restore it.
    if (nMode != m_stationStatus.nProgressMode)
        m_stationStatus.nProgressPos = 0;
    m_stationStatus.nProgressMode = nMode;
    m_stationStatus.bManual = bManual ? TRUE : FALSE;
    SendToMainWindow(WM_SET_PROGRESS_MODE, static_cast<WPARAM>(nMode), bManual);
    m_nProgressMode.store(static_cast<int>(SendToMainWindow(WM_GET_PROGRESS_MODE, 0, 0)));
}

int CMainDirector::GetProgressMode()
{
    if (IsClosing() || !m_hMainWnd.load())
        return 0;
    // A worker gets the mode cached at the last change, because asking the window would make it
    // wait for the UI thread. A change that is still posted does not show in it yet.
    if (!OnUiThread())
        return m_nProgressMode.load();
    return static_cast<int>(SendToMainWindow(WM_GET_PROGRESS_MODE, 0, 0));
}

void CMainDirector::SetProgressPos(int nPercent)
{
    if (IsClosing())
        return;
    if (!OnUiThread()) {
        PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_PROGRESS_POS, static_cast<WPARAM>(nPercent), 0);
        return;
    }
    // Stored so that ShowProgress can bring the station's position back after a view has used the
    // bar.
    m_stationStatus.nProgressPos = nPercent;
    SendToMainWindow(WM_SET_PROGRESS_POS, static_cast<WPARAM>(nPercent), 0);
}

void CMainDirector::SetTrayTip(const std::string& station)
{
    if (!m_pTrayIcon)
        return;
    // The text is joined first and cut afterwards, so the fixed part counts towards kTrayTipChars
    // as well.
    std::string tip = std::string(kTrayTip) + " - " + WithoutUrlSecrets(station);
    m_pTrayIcon->setToolTip(QString::fromStdString(CutUtf8(tip, kTrayTipChars)));
}

void CMainDirector::ShowTrayIcon(BOOL bShow, QWidget* pNotify)
{
    if (!bShow) {
        // The icon goes once the event in hand is done: its own click may
        // be what takes it away (its menu's Exit), and taking it from the
        // tray destroys the window that click is for.
        if (m_pTrayIcon) {
            // No further click may reach the handler while the icon waits for its deletion.
            QObject::disconnect(m_pTrayIcon.get(), nullptr, nullptr, nullptr);
            // release gives up ownership, otherwise the unique_ptr would delete the icon a second
            // time. The member is empty at once, so showing the icon again makes a new one even
            // before the old one is gone.
            m_pTrayIcon.release()->deleteLater();
        }
        return;
    }
    if (!m_pTrayIcon)
        m_pTrayIcon = std::make_unique<QSystemTrayIcon>();
    m_pTrayIcon->setIcon(QIcon(QStringLiteral(":/orvane/orvane.svg")));
    m_pTrayIcon->setToolTip(QString::fromUtf8(kTrayTip));
    // Showing an icon that already exists must not add a second handler, or one click would be
    // sent twice.
    QObject::disconnect(m_pTrayIcon.get(), &QSystemTrayIcon::activated, nullptr, nullptr);
    auto* frame = dynamic_cast<CFrameWnd*>(pNotify);
    // The handler captures the handle, not the frame pointer, and tests it with IsWindow at each
    // click, so it does nothing once the window is gone. A widget that is no CFrameWnd gives a
    // null handle and gets no clicks.
    const HWND notify = frame ? frame->GetSafeHwnd() : nullptr;
    QObject::connect(m_pTrayIcon.get(), &QSystemTrayIcon::activated,
                     [notify](QSystemTrayIcon::ActivationReason reason) {
                         LPARAM mouse = 0;
                         // Qt's reasons are turned into the mouse messages a tray icon sends under
                         // Windows; a reason without a counterpart here, such as a middle click,
                         // is dropped.
                         switch (reason) {
                         case QSystemTrayIcon::Trigger: mouse = WM_LBUTTONUP; break;
                         case QSystemTrayIcon::DoubleClick: mouse = WM_LBUTTONDBLCLK; break;
                         case QSystemTrayIcon::Context: mouse = WM_RBUTTONUP; break;
                         default: return;
                         }
                         if (notify && IsWindow(notify))
                             SendMessage(notify, WM_TRAY_NOTIFY, kTrayIconId, mouse);
                     });
    m_pTrayIcon->show();
}

BOOL CMainDirector::IsTrayIconVisible() const { return m_pTrayIcon && m_pTrayIcon->isVisible(); }

BOOL CMainDirector::IsTrayAvailable() const
{
    // A query that was set answers in place of the desktop.
    return (m_trayQuery ? m_trayQuery() : QSystemTrayIcon::isSystemTrayAvailable()) ? TRUE : FALSE;
}

// Without a tray the taskbar entry stays even when bShow is FALSE, since a minimised window would
// otherwise leave the user nothing to click.
void CMainDirector::ShowTaskbarButton(BOOL bShow) { SetTaskbarEntry(m_pFrame.data(), bShow || !IsTrayAvailable()); }

void CMainDirector::SetDocumentTitle(const std::string& title)
{
    if (auto* frame = dynamic_cast<CMainFrame*>(m_pFrame.data()))
        frame->GetDocument()->SetTitle(title);
}

void CMainDirector::UpdateTitle()
{
    // Stays the title when there is no station list or no station is running.
    std::string title = kNoUrlTitle;
    if (IStationList* stations = GetStationList())
        if (stations->IsRecording(kActiveRow) || stations->IsPlaying(kSelectedRow))
            title = stations->GetLocationUrl(kActiveRow);
    SetDocumentTitle(title);
}

void CMainDirector::AddLogEntry(const std::string& text, int nKind, BOOL bShowLog)
{
    if (IsClosing())
        return;
    if (bShowLog) {
        if (OnUiThread())
            ShowOutputPane(TRUE);
        else
            PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_SHOW_OUTPUT, 0, 0);
    }
    // Null until CreateLayout has made the pane; entries logged before that are dropped.
    const HWND output = m_hOutputWnd.load();
    if (!output)
        return;
    // Entries are posted even from the UI thread, so those of all threads pass through the pane's
    // message queue and no caller waits for the list to be updated.
    std::unique_ptr<char[]> copy = MakeMessageText(text);
    if (PostMessage(output, WM_ADD_LOG_ENTRY, reinterpret_cast<WPARAM>(copy.get()), nKind))
        copy.release();  // the pane owns it now
}

BOOL CMainDirector::AddLocation(const std::string& url, const std::string& description, const std::string& trackInfo,
                                const std::string& genre, const std::string& bitrate, BOOL bApplyNewUrlAction,
                                int nTrackRecognition)
{
    IStationList* stations = GetStationList();
    if (!stations)
        return FALSE;
    LOCATION_ENTRY entry;
    entry.URL = url;
    entry.Description = description;
    entry.TrackInfo = trackInfo;
    entry.Genre = genre;
    entry.Bitrate = bitrate;
    entry.TrackRecognition = nTrackRecognition;
    // Zero marks an entry without an id, so a different value after the call shows that the
    // station list gave it one.
    entry.ID = 0;
    const int row = stations->AddLocation(&entry);
    if (bApplyNewUrlAction && row != -1)
        stations->RunDefaultAction(row);
    // Success needs both a row and an id; a row returned with the id still 0 counts as not added,
    // though the default action was run on it if asked for.
    return row != -1 && entry.ID != 0;
}

void CMainDirector::ImportList(const std::string& pathOrUrl)
{
    if (IStationList* stations = GetStationList())
        stations->ImportList(pathOrUrl, FALSE);
}

BOOL CMainDirector::IsPlaying(int nRow)
{
    IStationList* stations = GetStationList();
    return stations ? stations->IsPlaying(nRow) : FALSE;
}

BOOL CMainDirector::IsRecording(int nRow)
{
    IStationList* stations = GetStationList();
    return stations ? stations->IsRecording(nRow) : FALSE;
}

int CMainDirector::SelectActiveLocations()
{
    IStationList* stations = GetStationList();
    // Like the other calls passed on to the station list, this answers 0 or FALSE when the radio
    // view is only a placeholder.
    return stations ? stations->SelectActiveItems() : 0;
}

int CMainDirector::GetAllLocations(std::list<LOCATION_ENTRY*>& locations)
{
    IStationList* stations = GetStationList();
    return stations ? stations->GetAllLocations(locations) : 0;
}

BOOL CMainDirector::GetLocation(UINT nId, LOCATION_ENTRY* pEntry)
{
    IStationList* stations = GetStationList();
    return stations ? stations->GetLocation(nId, pEntry) : FALSE;
}

void CMainDirector::StartSearch(const std::string& query, const std::string& text, int nMode, int nMaxBitrate,
                                int nPage)
{
    if (ISearchResults* results = GetSearchResults())
        results->StartSearch(query, text, nMode, nMaxBitrate, nPage);
}

void CMainDirector::StopSearch()
{
    if (ISearchResults* results = GetSearchResults())
        results->StopSearch();
}

BOOL CMainDirector::IsSearching()
{
    ISearchResults* results = GetSearchResults();
    return results ? results->IsSearching() : FALSE;
}

int CMainDirector::GetSearchPageCount()
{
    ISearchResults* results = GetSearchResults();
    return results ? results->GetPageCount() : 0;
}

void CMainDirector::AddSearchResults()
{
    if (IsClosing())
        return;
    // Goes straight to the results pane and not through OnCmdMsg, which would hand the command to
    // whichever view is active.
    if (auto* target = paneAs<CCmdTarget>(m_panes[PANE_SEARCHVIEW]))
        target->OnCmdMsg(ID_ADD_SEARCH_RESULTS, CN_COMMAND, nullptr, nullptr);
}

int CMainDirector::QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon)
{
    ITaskQueue* queue = GetTaskQueue();
    // Without a task manager nothing is queued and the answer is 0; the calls below follow the
    // same rule.
    return queue ? queue->AddTask(nLocationId, nAction, pLogon) : 0;
}

int CMainDirector::QueueTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon)
{
    ITaskQueue* queue = GetTaskQueue();
    return queue ? queue->AddTimedTask(nLocationId, nAction, nMinutes, pLogon) : 0;
}

int CMainDirector::QueueRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon,
                            ITaskRunObserver* pObserver, int nRunId)
{
    ITaskQueue* queue = GetTaskQueue();
    return queue ? queue->AddRun(nLocationId, nAction, nMinutes, pLogon, pObserver, nRunId) : 0;
}

// Counterpart of QueueRun, which hands the queue a plain pointer to the observer: this withdraws
// it from the queue.
void CMainDirector::ForgetRuns(ITaskRunObserver* pObserver)
{
    if (ITaskQueue* queue = GetTaskQueue())
        queue->ForgetRunObserver(pObserver);
}

int CMainDirector::GetQueuedTasks(std::list<int>& locationIds)
{
    ITaskQueue* queue = GetTaskQueue();
    return queue ? queue->GetQueuedTasks(locationIds) : 0;
}

void CMainDirector::ScheduleLocation(UINT nLocationId)
{
    if (IsClosing())
        return;
    if (IScheduleView* scheduler = GetScheduleView())
        scheduler->ScheduleLocation(nLocationId);
}

void CMainDirector::ExecuteTask(int nTaskId)
{
    if (IScheduleView* scheduler = GetScheduleView())
        scheduler->ExecuteTask(nTaskId);
}

int CMainDirector::ShowOptions(int nPage)
{
    // With no dialog registered the caller sees the same answer as for a cancelled dialog.
    if (!m_optionsRunner)
        return IDCANCEL;
    std::vector<IOptionsChangeObserver*> observers;
    // Gathered anew for each dialog, the station list before the shell tree; a pane that is
    // missing or does not observe options is left out.
    for (int pane : {PANE_LOCATIONLIST, PANE_SHELLTREE})
        if (auto* observer = paneAs<IOptionsChangeObserver>(m_panes[pane]))
            observers.push_back(observer);
    QWidget* parent = nullptr;
    if (CWinApp* app = AfxGetApp())
        parent = app->m_pMainWnd.data();
    return m_optionsRunner(parent, nPage, observers);
}

void CMainDirector::AddFreeSpaceObserver(IFreeSpaceWatcher* pObserver) { m_pFreeSpace->AddObserver(pObserver); }

void CMainDirector::RemoveFreeSpaceObserver(IFreeSpaceWatcher* pObserver) { m_pFreeSpace->RemoveObserver(pObserver); }

BOOL CMainDirector::StartFreeSpaceWatch(const std::string& path) { return m_pFreeSpace->Start(path); }

BOOL CMainDirector::StopFreeSpaceWatch() { return m_pFreeSpace->Stop(); }

// FALSE when nothing was being watched: a restart does not start a first watch.
BOOL CMainDirector::RestartFreeSpaceWatch(const std::string& path) { return m_pFreeSpace->Restart(path); }

void CMainDirector::ToggleEqualizer()
{
    if (m_pEqualizerDlg) {
        // Both references are cleared before the dialog closes, so commands arriving meanwhile are
        // not routed to it and a nested toggle does not close it twice.
        m_panes[PANE_EQUALIZER] = nullptr;
        // Closing may already delete the dialog, depending on its attributes; the QPointer is then
        // null and the delete below does nothing.
        QPointer<QWidget> dialog = m_pEqualizerDlg;
        m_pEqualizerDlg = nullptr;
        // Closing writes the dialog's placement; the window goes at once.
        dialog->close();
        delete dialog.data();
        return;
    }
    if (!m_equalizerFactory)
        return;
    // The dialog is given the address of m_eqPlacement, which it may write until it closes. The
    // destructor deletes an open dialog before the members go, so the address stays valid
    // throughout.
    QWidget* dialog = m_equalizerFactory(&m_eqPlacement);
    if (!dialog)
        return;
    m_pEqualizerDlg = dialog;
    m_panes[PANE_EQUALIZER] = dialog;
    // Applies the stored rectangle without showing the dialog, whatever show state was loaded or
    // left by the last closing.
    m_eqPlacement.showCmd = SW_HIDE;
    SetWindowPlacement(dialog, &m_eqPlacement);
}

// Tries the fixed routes first, then the equalizer's range, then the active view. Command 32780
// thus reaches the station list even while the library is shown. The first target found decides
// the result; its FALSE is returned and not followed by another try.
BOOL CMainDirector::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    for (const ROUTE& route : kRoutes) {
        if (route.nID != nID)
            continue;
        // If the pane is missing or takes no commands, the search goes on and the command may
        // still end at the active view.
        if (auto* target = paneAs<CCmdTarget>(m_panes[route.nPane]))
            return target->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    }
    if (nID >= kEqualizerFirst && nID <= kEqualizerLast)
        if (auto* target = paneAs<CCmdTarget>(m_panes[PANE_EQUALIZER]))
            return target->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    if (!m_pWorkSplitter)
        return FALSE;
    // The placeholder for a view takes no commands, so the answer is then FALSE.
    auto* view = dynamic_cast<CCmdTarget*>(m_pWorkSplitter->GetView(m_viewIds[m_nActiveView]));
    return view ? view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

// Second half of the calls posted by workers: each message is unpacked and handed to the public
// method it came from, which now finds itself on the UI thread and acts directly. The methods
// check for closing themselves, so a message that arrives late has no effect.
LRESULT CMainDirector::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DIRECTOR_SHOW_OUTPUT:
        // ShowOutputPane has no closing check of its own, so it is made here.
        if (!IsClosing())
            ShowOutputPane(TRUE);
        return 0;
    case WM_DIRECTOR_STATUS_TEXT: {
        // Owned from the first line on, so the text is freed even if SetStatusText returns early.
        std::unique_ptr<char[]> text = TakeMessageText(wParam);
        SetStatusText(text.get(), static_cast<int>(lParam));
        return 0;
    }
    case WM_DIRECTOR_PANE_TIP: {
        std::unique_ptr<char[]> text = TakeMessageText(wParam);
        SetStatusPaneTip(static_cast<UINT>(lParam), text.get());
        return 0;
    }
    case WM_DIRECTOR_PROGRESS_MODE: SetProgressMode(static_cast<int>(wParam), static_cast<BOOL>(lParam)); return 0;
    case WM_DIRECTOR_PROGRESS_POS: SetProgressPos(static_cast<int>(wParam)); return 0;
    case WM_DIRECTOR_VIEW_STATUS_TEXT: {
        std::unique_ptr<char[]> text = TakeMessageText(wParam);
        SetViewStatusText(viewOf(lParam), text.get(), valueOf(lParam));
        return 0;
    }
    case WM_DIRECTOR_VIEW_PROGRESS_MODE:
        SetViewProgressMode(viewOf(lParam), static_cast<int>(wParam), valueOf(lParam));
        return 0;
    case WM_DESTROY: {
        // Posts to the handle fail from now on; free the texts still queued.
        MSG msg{};
        // These three messages carry heap text and would leak it if dropped; the others carry
        // plain numbers and need no care. Each kind is fetched by itself until none is left, and
        // the pointer TakeMessageText returns frees the text at once.
        for (UINT text : {WM_DIRECTOR_STATUS_TEXT, WM_DIRECTOR_PANE_TIP, WM_DIRECTOR_VIEW_STATUS_TEXT})
            while (PeekMessage(&msg, m_wnd.GetSafeHwnd(), text, text, PM_REMOVE))
                TakeMessageText(msg.wParam);
        return 0;
    }
    default: return 0;
    }
}
