/*
 * Builds the main window around the director and ties its bars and commands to it. The constructor
 * makes the menus, toolbar, status bar and accelerators, then has the director fill the client
 * area. A command passes through OnCmdMsg to the director first and falls back to the handlers
 * that AddCommands registers on the frame. In the other direction, messages arriving in WindowProc
 * drive the status bar and the tray clicks. Teardown runs once in OnDestroy, from closing or from
 * the destructor, and saves placement and bar state to the profile before the views go.
 */
#include "app/main_frame.h"

#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/dialog_look.h"
#include "app/dunmere_app.h"
#include "app/framework/taskbar_entry.h"
#include "app/framework/view.h"
#include "app/framework/window_placement.h"
#include "app/main_director.h"
#include "app/program_folder_watch.h"
#include "app/resource.h"
#include "app/shell_command.h"
#include "app/status_bar.h"
#include "app/tip_dlg.h"
#include "app/tool_bar.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStatusTipEvent>
#include <QUrl>

#include <climits>

namespace {

constexpr const char* kProgramName = "Orvane";
constexpr const char* kSettings = "Settings";
// Profile section shared by LoadBarState and SaveBarState; under another name the stored bar state
// would no longer be found.
constexpr const char* kBarState = "OrvaneTBState";
// Serves twice: as the right edge when the profile has none, and as the width on a first start.
// Both agree because the default left and top are 0. kDefaultBottom works the same way for the
// height.
constexpr int kDefaultRight = 800;
constexpr int kDefaultBottom = 600;
// Read for a stored left edge when none is stored.
constexpr int kNotStored = INT_MIN;
// Room the window keeps at its smallest: the caption strip and the
// splitter bar in pixels; a view's list and the log in lines, and the bars
// of the views in average characters.
constexpr int kCaptionRoom = 30;
constexpr int kBarRoom = 4;
constexpr int kMinimumViewLines = 8;
constexpr int kMinimumLogLines = 4;
constexpr int kMinimumViewChars = 125;

// The toolbar's buttons in order (0: a separator), with icon, label and tooltip.
struct BUTTON {
    UINT nID;
    // Base name of our own artwork: "open" becomes ":/orvane/open.svg" in CreateToolBar.
    const char* icon;
    // Icon name looked up in the desktop's theme; null means our artwork is used whatever the
    // theme.
    const char* themeIcon;
    const char* label;
    const char* tooltip;
};
// Every button is created once, at startup, in this order. Switching views only hides and shows
// them, so the order here is also the order in which a view's buttons appear.
constexpr BUTTON kButtons[] = {
    {ID_FILE_OPEN_PLAYLIST, "open", "document-open", "Open  ", "Open"},
    {ID_FILE_SAVE_PLAYLIST, "save", "document-save", "Save  ", "Save"},
    {0, nullptr, nullptr, nullptr, nullptr},
    {ID_STOP, "stop", "media-playback-stop", "Stop  ", "Stop Record/Play"},
    {ID_PLAY, "play", "media-playback-start", "Play  ", "Play media"},
    {ID_RECORD, "record", "media-record", "Record  ", "Record media"},
    {0, nullptr, nullptr, nullptr, nullptr},
    {ID_ADD_LOCATION, "add", "list-add", "Add...", "Add new location"},
    {ID_REMOVE_LOCATION, "remove", "list-remove", "Remove  ", "Remove location"},
    {ID_ADD_FILES, "add_files", nullptr, "Add files  ", "Add files"},
    {ID_REMOVE_FILES, "remove_files", nullptr, "Remove files  ", "Remove files"},
    {ID_BURN, "burn", "media-optical-burn", "Burn...", "Write CD"},
    {ID_ADD_SCHEDULE_TASK, "add_task", nullptr, "Add Task(s)...", "Schedule play/record for later"},
    {ID_REMOVE_SCHEDULE_TASK, "remove_task", nullptr, "Remove Task(s) ", "Remove task(s)"},
    {ID_ADD_RESULTS, "add_locations", nullptr, "Add Location(s)...", "Add search results to locations list"},
    {ID_ADD_NAVIGATOR_LINKS, "add_links", nullptr, "Add Selected Link(s)...",
     "Add selected links from Navigator Results window to Locations List"},
    {0, nullptr, nullptr, nullptr, nullptr},
    {ID_OPTIONS, "options", "preferences-system", "Options...", "Configure program"},
    {ID_HELP_CONTENTS, "help", "help-contents", "Help  ", "Show help"},
};

// The buttons a view shows; the others of the view-specific set are hidden.
constexpr UINT kViewSpecific[] = {
    ID_ADD_LOCATION, ID_REMOVE_LOCATION,   ID_SEARCH_RADIOS,        ID_ADD_FILES,   ID_REMOVE_FILES,
    ID_BURN,         ID_ADD_SCHEDULE_TASK, ID_REMOVE_SCHEDULE_TASK, ID_ADD_RESULTS, ID_ADD_NAVIGATOR_LINKS};
// Asked only about the ids of kViewSpecific, so a button such as ID_PLAY, which is not in that
// table, stays in all views. A new button for one view needs an entry in kViewSpecific and a case
// here; with the first alone it would be hidden everywhere.
bool viewShows(int nView, UINT nID)
{
    switch (nView) {
    case VIEW_RADIO: return nID == ID_ADD_LOCATION || nID == ID_REMOVE_LOCATION || nID == ID_SEARCH_RADIOS;
    case VIEW_LIBRARY: return nID == ID_ADD_FILES || nID == ID_REMOVE_FILES || nID == ID_BURN;
    case VIEW_SEARCH: return nID == ID_ADD_RESULTS;
    case VIEW_SCHEDULER: return nID == ID_ADD_SCHEDULE_TASK || nID == ID_REMOVE_SCHEDULE_TASK;
    case VIEW_NAVIGATOR: return nID == ID_ADD_NAVIGATOR_LINKS;
    default: return false;
    }
}

// Status-bar prompts of the commands (the text before the tooltip).
struct PROMPT {
    // Looked up by command id, so a menu entry and a toolbar button of the same command show the
    // same prompt.
    UINT nID;
    const char* prompt;
};
constexpr PROMPT kPrompts[] = {
    {ID_ADD_LOCATION, "Add new location"},
    {ID_REMOVE_LOCATION, "Remove location from list"},
    {ID_PLAY, "Play media from current URL"},
    {ID_RECORD, "Record media from current URL"},
    {ID_SEARCH_RADIOS, "Show Search dialog"},
    {ID_STOP, "Stop Record/Play"},
    {ID_BURN, "Write selected files to cd"},
    {ID_MODIFY_LOCATION, "Edit location"},
    {ID_FILE_OPEN_PLAYLIST, "Open playlist"},
    {ID_HELP_CONTENTS, "Show help"},
    {ID_FILE_SAVE_PLAYLIST, "Save playlist"},
    {ID_OPTIONS, "Show Options dialog"},
    {ID_VIEW_LOG, "Show or hide the Program Log"},
    {ID_CONVERTOR, "Start media converter"},
    {ID_REMOVE_ALL, "Remove all locations"},
    {ID_ADD_RESULTS, "Add search results to locations list"},
    {ID_TIP_OF_THE_DAY, "Displays tip of the day"},
    {ID_VIEW_ORVANE_BAR, "Show/Hide Orvane bar"},
    {ID_VIEW_FOLDER_BAR, "Show/Hide Folder bar"},
    {ID_VIEW_EQUALIZER, "Show/Hide Equalizer"},
    {ID_ADD_NAVIGATOR_LINKS, "Add selected links from Navigator Results window to Locations List"},
    {ID_ADD_SCHEDULE_TASK, "Schedule play/record for later"},
    {ID_REMOVE_SCHEDULE_TASK, "Remove task(s)"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents"},
    {ID_APP_ABOUT, "Display program information, version number and copyright"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar"},
};

// Null for a command without an entry, such as ID_VIEW_RADIO; the callers then leave the action's
// status tip unset.
const char* promptOf(UINT nID)
{
    for (const PROMPT& entry : kPrompts)
        if (entry.nID == nID)
            return entry.prompt;
    return nullptr;
}

}  // namespace

// The order of steps matters. The bars must exist before LoadBarState shows or hides them, and
// before the tray, the free space watch and the layout, since WindowProc uses the status bar
// without a null check. UpdateMinimumSize comes last because it measures the panes that
// CreateLayout builds.
CMainFrame::CMainFrame(CMainDirector* pDirector)
    : m_pDirector(pDirector), m_doc([this](const std::string& title) { OnUpdateFrameTitle(title); })
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/orvane/orvane.svg")));
    OnUpdateFrameTitle(m_doc.GetTitle());
    PreCreateWindow();

    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateAccelerators();
    AddCommands();
    // From here on OnViewCommand may touch the toolbar buttons; before, it only switches the view.
    m_bBarsReady = TRUE;
    LoadBarState();

    const int displayType = DisplayType();
    // DISPLAY_BOTH adds the tray icon and keeps the taskbar button; only DISPLAY_TRAY gives the
    // button up below.
    m_pDirector->ShowTrayIcon(displayType == DISPLAY_TRAY || displayType == DISPLAY_BOTH, this);
    // Tray only: no taskbar button, as long as a tray can bring the window back.
    if (displayType == DISPLAY_TRAY && m_pDirector->IsTrayAvailable())
        SetTaskbarEntry(this, false);
    // Registered before the watch starts, so the status bar cannot miss the first report.
    // OnDestroy undoes both steps.
    m_pDirector->AddFreeSpaceObserver(m_pStatusBar);
    if (CDunmereApp* app = GetDunmereApp())
        m_pDirector->StartFreeSpaceWatch(app->GetOptions()->m_strWorkFolder);

    m_pDirector->CreateLayout(this);
    // Follows CreateLayout, since the views have to exist to get their initial update.
    SendInitialUpdate(this);
    UpdateMinimumSize();
}

// Works out the smallest usable window from the font and the panes. With lines of 16 pixels, a
// least view height of 200 and a log hint below 64, the work area needs 30 + 200 + 4 + 64 = 298. A
// navigation column 350 high outweighs that, and bars of 100 in total make 450, unless kMinHeight
// is larger.
void CMainFrame::UpdateMinimumSize()
{
    const QFontMetrics metrics = fontMetrics();
    QSize column(0, 0);
    if (QWidget* navigation = m_pDirector->GetPane(PANE_OUTLOOKBAR))
        column = navigation->minimumSizeHint();
    // The caption, the largest view (a list with its header and some rows at
    // the least), the bar, the log (it gives a view its room down to a few
    // lines).
    int log = kMinimumLogLines * metrics.height();
    // The four lines are a floor; a log pane that asks for more gets it. Without the pane the
    // floor alone counts.
    if (QWidget* output = m_pDirector->GetPane(PANE_OUTPUT))
        log = std::max(log, output->minimumSizeHint().height());
    const int work = kCaptionRoom + std::max(kMinimumViewLines * metrics.height(), m_pDirector->GetLeastViewHeight()) +
        kBarRoom + log;
    // The bars are counted whether or not they are visible, so showing one later does not squeeze
    // the views.
    const int bars =
        menuBar()->sizeHint().height() + m_pToolBar->sizeHint().height() + m_pStatusBar->minimumSizeHint().height();
    // The column stands beside the views, so their widths add up: a column of 150 and 125
    // characters of 7 pixels make 150 + 875 = 1025. The status bar spans the window and is
    // compared on its own.
    const int width = std::max({kMinWidth, m_pStatusBar->minimumSizeHint().width(),
                                column.width() + kMinimumViewChars * metrics.averageCharWidth()});
    // Column and work area stand side by side, so the taller one decides the height, while the
    // bars above and below are added to it.
    setMinimumSize(width, std::max(kMinHeight, bars + std::max(column.height(), work)));
}

// OnDestroy does the teardown for a frame that was never closed and returns at once for one that
// was. Both calls belong in this body, where the members are still alive and virtual calls still
// reach CMainFrame.
CMainFrame::~CMainFrame()
{
    OnDestroy();
    DestroyHandle();
}

// Read from the options at each call, so changeEvent follows the current setting. Without an
// application object the answer is the taskbar, which keeps the window from being hidden in a
// tray.
int CMainFrame::DisplayType() const
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetOptions()->m_nDisplayType : DISPLAY_TASKBAR;
}

// Gives the window its stored or default rectangle while it is still hidden. The minimum size set
// here is provisional; UpdateMinimumSize replaces it once the panes can be measured.
void CMainFrame::PreCreateWindow()
{
    setMinimumSize(kMinWidth, kMinHeight);
    // The left edge alone tells whether a placement was stored. INT_MIN stands for "none" because
    // 0 and negative values are real positions on a desktop with several screens.
    int left = kNotStored, top = 0, right = kDefaultRight, bottom = kDefaultBottom;
    if (CDunmereApp* app = GetDunmereApp()) {
        Profile::CProfileStream* stream = app->GetProfileStream();
        stream->BeginRead(kSettings);
        left = stream->ReadInt("wndpl.rcNormalPosition.left", kNotStored);
        top = stream->ReadInt("wndpl.rcNormalPosition.top", 0);
        right = stream->ReadInt("wndpl.rcNormalPosition.right", kDefaultRight);
        bottom = stream->ReadInt("wndpl.rcNormalPosition.bottom", kDefaultBottom);
        stream->EndRead();
    }
    // A first start: the default size, centred on the screen.
    if (left == kNotStored) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kDefaultRight, kDefaultBottom);
        // A screen smaller than the default shrinks the window: on an available area of 640x480
        // the size becomes 640x480 instead of 800x600.
        const QSize size = QSize(kDefaultRight, kDefaultBottom).boundedTo(area.size());
        const QPoint at = CenteredPosition(QRect(QPoint(), size), area, area);
        left = at.x();
        top = at.y();
        // The rectangle holds edges, not a size: at left 560 and top 220, a window of 800x600 gets
        // right 1360 and bottom 820.
        right = left + size.width();
        bottom = top + size.height();
    }
    WINDOWPLACEMENT placement;
    // Sets the rectangle without showing the window, whose menus, bars and views do not exist yet.
    placement.showCmd = SW_HIDE;
    placement.rcNormalPosition = {left, top, right, bottom};
    SetWindowPlacement(this, &placement);
}

// Adds an entry bound to command nID and returns it, so that callers can pass it on to
// SetCommandToggle. The tray menu uses it without shortcuts: in Qt a key sequence held by two
// active actions is ambiguous and triggers neither.
QAction* CMainFrame::MenuCommand(QMenu* menu, const char* text, UINT nID, const char* shortcut)
{
    QAction* action = AddCommandAction(menu->addAction(QString::fromUtf8(text)), nID);
    if (shortcut)
        action->setShortcut(QKeySequence(QString::fromUtf8(shortcut)));
    if (const char* prompt = promptOf(nID))
        action->setStatusTip(QString::fromUtf8(prompt));
    return action;
}

// The entries carry only ids; what they do and whether they are checked comes from the handlers
// found through OnCmdMsg. An entry may therefore be answered by a pane instead of the frame.
void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    MenuCommand(file, "&Open", ID_FILE_OPEN_PLAYLIST, "Ctrl+O");
    MenuCommand(file, "&Save", ID_FILE_SAVE_PLAYLIST, "Ctrl+S");
    file->addSeparator();
    MenuCommand(file, "E&xit", ID_APP_EXIT, "Ctrl+Q");
    HookMenu(file);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    SetCommandToggle(MenuCommand(view, "&Toolbar", ID_VIEW_TOOLBAR));
    SetCommandToggle(MenuCommand(view, "&Status Bar", ID_VIEW_STATUS_BAR));
    SetCommandToggle(MenuCommand(view, "Program &Log", ID_VIEW_LOG, "Ctrl+L"));
    SetCommandToggle(MenuCommand(view, "&Orvane Bar", ID_VIEW_ORVANE_BAR, "Ctrl+0"));
    SetCommandToggle(MenuCommand(view, "&Folder Bar", ID_VIEW_FOLDER_BAR));
    SetCommandToggle(MenuCommand(view, "&Navigator Panel", ID_VIEW_NAVIGATOR_PANEL));
    view->addSeparator();
    SetCommandToggle(MenuCommand(view, "&Equalizer...", ID_VIEW_EQUALIZER, "Ctrl+E"));
    view->addSeparator();
    QMenu* select = view->addMenu(QStringLiteral("Select &View"));
    // The digits follow this menu, not the view indexes: Ctrl+2 is the search, while the library
    // comes second in the topics of GetHelpAddress. OnViewCommand goes by id, so the order here
    // can change freely.
    MenuCommand(select, "&Radio", ID_VIEW_RADIO, "Ctrl+1");
    MenuCommand(select, "&Search", ID_VIEW_SEARCH, "Ctrl+2");
    MenuCommand(select, "&Library", ID_VIEW_LIBRARY, "Ctrl+3");
    MenuCommand(select, "S&cheduler", ID_VIEW_SCHEDULER, "Ctrl+4");
    MenuCommand(select, "&Navigator", ID_VIEW_NAVIGATOR, "Ctrl+5");
    HookMenu(view);
    // Kept for TrackViewMenu, which pops up this same menu elsewhere, so both places share entries
    // and states.
    m_pViewMenu = view;

    QMenu* operation = menuBar()->addMenu(QStringLiteral("&Operation"));
    MenuCommand(operation, "&Play", ID_PLAY, "Ctrl+Return");
    MenuCommand(operation, "&Record", ID_RECORD, "Ctrl+Space");
    MenuCommand(operation, "&Stop", ID_STOP);
    operation->addSeparator();
    MenuCommand(operation, "&Add location...", ID_ADD_LOCATION, "Ins");
    MenuCommand(operation, "&Modify location...", ID_MODIFY_LOCATION, "Alt+Return");
    MenuCommand(operation, "Remo&ve location", ID_REMOVE_LOCATION);
    MenuCommand(operation, "Remove A&ll", ID_REMOVE_ALL);
    operation->addSeparator();
    MenuCommand(operation, "&Burn...", ID_BURN, "Ctrl+B");
    operation->addSeparator();
    MenuCommand(operation, "Add R&esults to List...", ID_ADD_RESULTS);
    operation->addSeparator();
    MenuCommand(operation, "Add Sc&hedule task(s)...", ID_ADD_SCHEDULE_TASK, "Ctrl+H");
    MenuCommand(operation, "Remove Sched&ule task(s)", ID_REMOVE_SCHEDULE_TASK);
    operation->addSeparator();
    MenuCommand(operation, "Add &Navigator Links...", ID_ADD_NAVIGATOR_LINKS);
    HookMenu(operation);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    MenuCommand(tools, "&Options...", ID_OPTIONS, "Ctrl+P");
    tools->addSeparator();
    MenuCommand(tools, "&Convertor...", ID_CONVERTOR, "Ctrl+K");
    HookMenu(tools);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    MenuCommand(help, "&Help", ID_HELP_CONTENTS, "F1");
    MenuCommand(help, "&Tip of the Day", ID_TIP_OF_THE_DAY);
    MenuCommand(help, "Orvane on the &Web", ID_ON_THE_WEB);
    help->addSeparator();
    MenuCommand(help, "&About Orvane", ID_APP_ABOUT);
    HookMenu(help);
}

void CMainFrame::CreateAccelerators()
{
    // Accelerators whose commands have no menu entry.
    const std::pair<UINT, const char*> keys[] = {
        {ID_SEARCH_RADIOS, "Ctrl+A"}, {ID_FILE_NEW, "Ctrl+N"}, {57643, "Alt+Backspace"}, {57680, "F6"},
        {57681, "Shift+F6"},
    };
    for (const auto& [id, key] : keys) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromUtf8(key)));
        // Qt triggers a shortcut only for an action that belongs to a widget. These have no menu
        // to hold them, so the frame itself does.
        addAction(action);
        AddCommandAction(action, id);
    }
}

// Builds the buttons from kButtons. None is hidden here; HideViewButtons and ShowViewButtons do
// that later by command id.
void CMainFrame::CreateToolBar()
{
    m_pToolBar = new CMyToolBarWnd(this);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    for (const BUTTON& button : kButtons) {
        if (!button.nID) {
            m_pToolBar->addSeparator();
            continue;
        }
        // Created without a text, because the label is set by SetButtonText at the end of the
        // loop.
        QAction* action = m_pToolBar->addAction(QString());
        // The desktop's icon where its theme has one, else our artwork.
        if (button.themeIcon && QIcon::hasThemeIcon(QString::fromUtf8(button.themeIcon)))
            action->setIcon(QIcon::fromTheme(QString::fromUtf8(button.themeIcon)));
        else
            m_pToolBar->SetButtonArtwork(action, QStringLiteral(":/orvane/%1.svg").arg(QString::fromUtf8(button.icon)));
        AddCommandAction(action, button.nID);
        action->setToolTip(QString::fromUtf8(button.tooltip));
        if (const char* prompt = promptOf(button.nID))
            action->setStatusTip(QString::fromUtf8(prompt));
        // The button is looked up by its command id, so this has to come after AddCommandAction
        // has given the action that id.
        m_pToolBar->SetButtonText(m_pToolBar->CommandToIndex(button.nID), button.label);
    }
}

void CMainFrame::CreateStatusBar()
{
    m_pStatusBar = new CRadioStatusBar(m_pDirector, this);
    setStatusBar(m_pStatusBar);
}

// Registers the frame's own commands, each with a handler and mostly with an update handler that
// sets its check or enabled state. The handlers read the director or the bars when they run, so no
// state is copied here that could go stale.
void CMainFrame::AddCommands()
{
    const std::pair<UINT, int> views[] = {{ID_VIEW_RADIO, VIEW_RADIO},
                                          {ID_VIEW_LIBRARY, VIEW_LIBRARY},
                                          {ID_VIEW_SEARCH, VIEW_SEARCH},
                                          {ID_VIEW_SCHEDULER, VIEW_SCHEDULER},
                                          {ID_VIEW_NAVIGATOR, VIEW_NAVIGATOR}};
    for (const auto& [id, view] : views) {
        // The init-capture copies the id: the binding refers to an element of the local array,
        // which is gone by the time the handler runs. The view index below is copied for the same
        // reason.
        AddCommand(id, [this, id = id] { OnViewCommand(id); });
        AddUpdateCommandUI(
            id, [this, view = view](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->GetActiveView() == view); });
    }
    AddCommand(ID_VIEW_LOG, [this] { m_pDirector->ToggleOutputPane(); });
    AddUpdateCommandUI(ID_VIEW_LOG, [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->IsOutputPaneVisible()); });
    AddCommand(ID_VIEW_ORVANE_BAR, [this] { m_pDirector->ToggleOutlookBar(); });
    AddUpdateCommandUI(ID_VIEW_ORVANE_BAR,
                       [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->IsOutlookBarVisible()); });
    AddCommand(ID_VIEW_FOLDER_BAR, [this] { m_pDirector->ToggleCaptionBar(); });
    AddUpdateCommandUI(ID_VIEW_FOLDER_BAR,
                       [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->IsCaptionBarVisible()); });
    AddCommand(ID_VIEW_EQUALIZER, [this] { m_pDirector->ToggleEqualizer(); });
    AddUpdateCommandUI(ID_VIEW_EQUALIZER,
                       [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->IsEqualizerVisible()); });
    AddCommand(ID_OPTIONS, [this] { m_pDirector->ShowOptions(0); });
    AddCommand(ID_TIP_OF_THE_DAY, [this] {
        CTipDlg tip(this);
        tip.DoModal();
    });
    AddUpdateCommandUI(ID_OPTIONS, [](CCmdUI* pCmdUI) { pCmdUI->Enable(TRUE); });

    AddCommand(ID_VIEW_TOOLBAR, [this] { m_pToolBar->setVisible(!m_pToolBar->isVisible()); });
    AddUpdateCommandUI(ID_VIEW_TOOLBAR, [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(!m_pToolBar->isHidden()); });
    AddCommand(ID_VIEW_STATUS_BAR, [this] { m_pStatusBar->setVisible(!m_pStatusBar->isVisible()); });
    AddUpdateCommandUI(ID_VIEW_STATUS_BAR, [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(!m_pStatusBar->isHidden()); });
    // Leaves through close(), so the menu, the tray menu and the window's own button all share the
    // teardown in closeEvent.
    AddCommand(ID_APP_EXIT, [this] { close(); });

    // The manual and the converter beside the program, offered only when
    // they are there.
    const QString folder = QString::fromStdString(GetProgramFolder());
    // Owned by the frame as its parent. The update handlers below use it without a null check, so
    // it is created before they are registered.
    m_pProgramFolder =
        new CProgramFolderWatch(folder, QString::fromUtf8(kHelpFileName), QString::fromUtf8(kConvertorFileName), this);
    AddCommand(ID_HELP_CONTENTS, [this] { OnHelp(); });
    AddUpdateCommandUI(ID_HELP_CONTENTS, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(m_pProgramFolder->HasHelpFile()); });
    // The folder is captured by value, since the handler outlives this function. A detached
    // process keeps running after this program ends.
    AddCommand(ID_CONVERTOR, [folder] { QProcess::startDetached(folder + '/' + kConvertorFileName, {}); });
    AddUpdateCommandUI(ID_CONVERTOR, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(m_pProgramFolder->HasConvertor()); });
}

// Builds a file URL with the topic as its fragment: view index 2 gives the manual's address
// followed by "#search". The topics must stay in the order of the view indexes; an index outside
// the table opens the manual without a topic.
std::string CMainFrame::GetHelpAddress() const
{
    // The manual opens at the active view's topic.
    static constexpr const char* kTopics[] = {"radio", "library", "search", "scheduler", "navigator"};
    const int view = m_pDirector->GetActiveView();
    QUrl address = QUrl::fromLocalFile(QString::fromStdString(GetProgramFolder() + "/" + kHelpFileName));
    if (view >= 0 && view < static_cast<int>(std::size(kTopics)))
        address.setFragment(QString::fromUtf8(kTopics[view]));
    return address.toString().toStdString();
}

void CMainFrame::OnHelp()
{
    const std::string address = GetHelpAddress();
    // The lambda is the fallback for when no browser starts. It holds its own copy of the address,
    // so it does not depend on this call still running.
    OpenInWebBrowser(address, this, [this, address] {
        m_pDirector->AddLogEntry("No web browser could be started to show the manual: open " + address, LOG_ERROR,
                                 TRUE);
        // Said where the user looks for the manual, with its place to open it by hand.
        if (findChild<QMessageBox*>(QString::fromUtf8(kNoBrowserMessage)))
            return;
        const std::string path = GetProgramFolder() + "/" + kHelpFileName;
        auto* message = new QMessageBox(QMessageBox::Information, QString::fromUtf8(kProgramName),
                                        QStringLiteral("No web browser could be started to show the manual."
                                                       "\n\nIt can be opened from its file:\n%1")
                                            .arg(QString::fromStdString(path)),
                                        QMessageBox::Ok, this);
        // The name that the findChild test above looks for: a second failure while this box is
        // open adds a log entry but no second box.
        message->setObjectName(QString::fromUtf8(kNoBrowserMessage));
        // open() returns at once, so the box has to delete itself when closed. Once it is gone,
        // findChild no longer finds it and the next failure can show a new one.
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        message->open();
    });
}

// The director goes first, so a pane that handles a command takes precedence over a frame handler
// with the same id. Only what it leaves unhandled reaches the commands of AddCommands.
BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (m_pDirector && m_pDirector->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Turns a menu id into a view index. ID_VIEW_RADIO has no case of its own: it and any unknown id
// end at the radio view.
void CMainFrame::OnViewCommand(UINT nID)
{
    int view = VIEW_RADIO;
    switch (nID) {
    case ID_VIEW_LIBRARY: view = VIEW_LIBRARY; break;
    case ID_VIEW_SEARCH: view = VIEW_SEARCH; break;
    case ID_VIEW_SCHEDULER: view = VIEW_SCHEDULER; break;
    case ID_VIEW_NAVIGATOR: view = VIEW_NAVIGATOR; break;
    default: break;
    }
    // ShowView is called first, so the switch happens even while the bars are not ready. When it
    // returns FALSE, as for the view already active, the buttons stay as they are.
    if (!m_pDirector->ShowView(view) || !m_bBarsReady)
        return;
    ShowViewButtons(view);
}

// Sets each view-specific button both ways, so the result does not depend on the view shown
// before. For the scheduler, ID_ADD_SCHEDULE_TASK is unhidden and ID_BURN is hidden.
void CMainFrame::ShowViewButtons(int nView)
{
    for (UINT id : kViewSpecific)
        m_pToolBar->HideButton(id, !viewShows(nView, id));
}

// Hides what the radio view does not use; its own ids, such as ID_ADD_LOCATION, are left out of
// the list on purpose of that view. A button added for another view belongs here as well as in
// kViewSpecific.
void CMainFrame::HideViewButtons()
{
    for (UINT id : {ID_ADD_NAVIGATOR_LINKS, ID_ADD_RESULTS, ID_REMOVE_SCHEDULE_TASK, ID_ADD_SCHEDULE_TASK, ID_BURN,
                    ID_REMOVE_FILES, ID_ADD_FILES})
        m_pToolBar->HideButton(id, TRUE);
}

// Qt sends a StatusTip event when the pointer enters an action, and one with an empty text when it
// leaves. Returning true keeps QMainWindow from showing the text as a temporary message of its own
// over the panes.
bool CMainFrame::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        m_pStatusBar->SetPrompt(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return CFrameWnd::event(event);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    HideViewButtons();
    CFrameWnd::showEvent(event);
    // The keyboard starts in the view's list.
    if (!m_bShownOnce) {
        // Set on the first show only, so a window coming back from the tray keeps the focus where
        // the user left it.
        m_bShownOnce = TRUE;
        m_pDirector->FocusActiveView();
    }
}

// update() merely queues the painting, so several calls in a row end in one repaint. The argument
// is ignored.
void CMainFrame::RedrawAll(BOOL)
{
    menuBar()->update();
    m_pToolBar->update();
    m_pStatusBar->update();
    update();
}

// Called by the constructor and by the document's title handler; a document without a station
// gives "No URL - Orvane".
void CMainFrame::OnUpdateFrameTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title) + QStringLiteral(" - ") + QString::fromUtf8(kProgramName));
}

void CMainFrame::TrackViewMenu(const QPoint& globalPos)
{
    if (m_pViewMenu)
        m_pViewMenu->exec(globalPos);
}

// Returns null while the splash screen shows, and OnTrayNotify then opens nothing. The menu has
// the frame as its parent, but the caller owns it; a QObject deleted early leaves its parent's
// list, so it is not deleted twice.
std::unique_ptr<QMenu> CMainFrame::CreateTrayMenu()
{
    if (!m_pDirector || m_pDirector->IsSplashVisible())
        return nullptr;
    // Done before the entries get their states at the end, because the commands below are answered
    // for the current selection.
    m_pDirector->SelectActiveLocations();
    auto menu = std::make_unique<QMenu>(this);
    // The way back to a window that lives in the tray.
    QAction* show = menu->addAction(QStringLiteral("&Show"));
    // Takes the same path as a left click on the tray icon, so both restore the window alike.
    connect(show, &QAction::triggered, this, [this] { OnTrayNotify(WM_LBUTTONUP); });
    menu->setDefaultAction(show);
    menu->addSeparator();
    MenuCommand(menu.get(), "&Play", ID_PLAY);
    MenuCommand(menu.get(), "&Record", ID_RECORD);
    MenuCommand(menu.get(), "S&top", ID_STOP);
    menu->addSeparator();
    MenuCommand(menu.get(), "&Add Location", ID_ADD_LOCATION);
    menu->addSeparator();
    MenuCommand(menu.get(), "E&xit", ID_APP_EXIT);
    // This menu does not go through HookMenu like those of the menu bar, so its entries get their
    // states here, just before it is shown.
    UpdateMenuCommandUI(menu.get(), this);
    return menu;
}

void CMainFrame::OnTrayNotify(UINT nMouseMessage)
{
    if (nMouseMessage == WM_LBUTTONUP) {
        // Back from the tray or the task bar as it was before: maximised
        // again when it was.
        if (isMinimized() || isHidden()) {
            // Clears only the minimised bit. Setting a plain normal state would lose the maximised
            // bit that may be set beside it.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
        }
        raise();
        activateWindow();
    } else if (nMouseMessage == WM_RBUTTONUP) {
        if (std::unique_ptr<QMenu> menu = CreateTrayMenu()) {
            activateWindow();
            // exec() returns after the menu has closed, so the menu can be freed at the end of
            // this block.
            menu->exec(QCursor::pos());
        }
    }
}

// Receives the director's services as messages. For the texts, wParam carries a char pointer, with
// null taken as an empty text, and lParam the pane; for the tray, lParam is the mouse message.
// Anything else goes to the base class.
LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SET_STATUS_TEXT:
        m_pStatusBar->SetPaneText(static_cast<int>(lParam), wParam ? reinterpret_cast<const char*>(wParam) : "");
        return 0;
    case WM_SET_PROGRESS_MODE:
        m_pStatusBar->SetProgressMode(static_cast<int>(wParam), static_cast<BOOL>(lParam));
        return 0;
    case WM_GET_PROGRESS_MODE: return m_pStatusBar->GetProgressMode();
    case WM_SET_PROGRESS_POS: m_pStatusBar->SetProgressPos(static_cast<int>(wParam)); return 0;
    case WM_SET_STATUS_PANE_TIP:
        m_pStatusBar->SetPaneTip(static_cast<UINT>(lParam), wParam ? reinterpret_cast<const char*>(wParam) : "");
        return 0;
    case WM_TRAY_NOTIFY: OnTrayNotify(static_cast<UINT>(lParam)); return 0;
    default: return CFrameWnd::WindowProc(message, wParam, lParam);
    }
}

void CMainFrame::changeEvent(QEvent* event)
{
    CFrameWnd::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Tray only: the minimised window lives in the tray, when there is one
    // to bring it back from.
    if (DisplayType() == DISPLAY_TRAY && m_pDirector->IsTrayIconVisible() && m_pDirector->IsTrayAvailable())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Unless the tray brought it back meanwhile.
                if (isMinimized())
                    hide();
            },
            Qt::QueuedConnection);
}

// The close is always accepted; nothing here asks the user or refuses. The teardown comes first,
// while the window and its views still exist.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    OnDestroy();
    event->accept();
    // Closing the main window ends the program, also while it is hidden in
    // the tray, which Qt does not count as a last window.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this)
        QCoreApplication::quit();
}

// The order is fixed: first the services are shut off, then the placement is saved while window
// and bars still exist, and the views are destroyed last.
void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    // Set before the work starts, so that a second call, from the destructor or from within one of
    // the steps below, returns at once.
    m_bDestroyed = TRUE;
    // Comes first, so that log entries and status texts sent during the teardown are dropped
    // instead of reaching views that are going away.
    m_pDirector->SetClosing(TRUE);
    m_pDirector->StopFreeSpaceWatch();
    // The director holds a plain pointer to the status bar, which is deleted with the frame, so it
    // has to be withdrawn before that.
    m_pDirector->RemoveFreeSpaceObserver(m_pStatusBar);
    SaveWindowPlacement();
    m_pDirector->ShowTrayIcon(FALSE, this);
    // The views go next; the layout keeps the splitters' last sizes for saving.
    m_pDirector->UpdateSplitterSizes();
    SendDestroy(this);
}

// Writes nothing for a minimised window, the bar state included, so the values saved earlier stay
// in the profile. PreCreateWindow reads the four rcNormalPosition values back, so their key names
// must match on both sides.
void CMainFrame::SaveWindowPlacement()
{
    WINDOWPLACEMENT placement;
    if (!GetWindowPlacement(this, &placement) || placement.showCmd == SW_SHOWMINIMIZED)
        return;
    CDunmereApp* app = GetDunmereApp();
    if (!app)
        return;
    Profile::CProfileStream* stream = app->GetProfileStream();
    stream->BeginWrite(kSettings);
    stream->WriteInt("wndpl.flags", static_cast<int>(placement.flags));
    stream->WriteInt("wndpl.ptMaxPosition.x", placement.ptMaxPosition.x);
    stream->WriteInt("wndpl.ptMaxPosition.y", placement.ptMaxPosition.y);
    stream->WriteInt("wndpl.ptMinPosition.x", placement.ptMinPosition.x);
    stream->WriteInt("wndpl.ptMinPosition.y", placement.ptMinPosition.y);
    stream->WriteInt("wndpl.rcNormalPosition.bottom", placement.rcNormalPosition.bottom);
    stream->WriteInt("wndpl.rcNormalPosition.left", placement.rcNormalPosition.left);
    stream->WriteInt("wndpl.rcNormalPosition.right", placement.rcNormalPosition.right);
    stream->WriteInt("wndpl.rcNormalPosition.top", placement.rcNormalPosition.top);
    stream->WriteInt("wndpl.showCmd", static_cast<int>(placement.showCmd));
    stream->EndWrite();
    // Comes after EndWrite because it opens a profile section of its own.
    SaveBarState();
}

// With nothing stored, both bars are visible and the toolbar stays at the top, where CreateToolBar
// put it.
void CMainFrame::LoadBarState()
{
    CDunmereApp* app = GetDunmereApp();
    if (!app)
        return;
    Profile::CProfileStream* stream = app->GetProfileStream();
    stream->BeginRead(kBarState);
    m_pToolBar->setVisible(stream->ReadInt("ToolBar.Visible", 1) != 0);
    m_pStatusBar->setVisible(stream->ReadInt("StatusBar.Visible", 1) != 0);
    if (stream->ReadInt("ToolBar.Bottom", 0) != 0)
        addToolBar(Qt::BottomToolBarArea, m_pToolBar);
    stream->EndRead();
}

void CMainFrame::SaveBarState()
{
    CDunmereApp* app = GetDunmereApp();
    if (!app)
        return;
    Profile::CProfileStream* stream = app->GetProfileStream();
    stream->BeginWrite(kBarState);
    // isHidden() tells whether the bar itself was switched off. isVisible() would also be false
    // for a bar that is on while the frame is hidden in the tray, and the bar would be missing at
    // the next start.
    stream->WriteInt("ToolBar.Visible", m_pToolBar->isHidden() ? 0 : 1);
    stream->WriteInt("StatusBar.Visible", m_pStatusBar->isHidden() ? 0 : 1);
    // Only the bottom edge is told apart; any other position is stored as 0, which LoadBarState
    // takes as the top.
    stream->WriteInt("ToolBar.Bottom", toolBarArea(m_pToolBar) == Qt::BottomToolBarArea ? 1 : 0);
    stream->EndWrite();
}
