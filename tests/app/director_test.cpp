// The director with views plugged in through its factories, as the later
// views plug in: the pane table, the routing table, the first-visit work of
// the library and navigator switches, and every service forwarded to the
// view that serves it. The views here are recording doubles.
#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "app/framework/view.h"
#include "app/main_frame.h"
#include "app/resource.h"
#include "app/services/library_services.h"
#include "app/services/search_services.h"
#include "app/services/task_services.h"
#include "app/status_bar.h"

#include "qt_app.h"
#include "registry_helpers.h"
#include "shell_test_support.h"
#include "support/temp_dir.h"
#include "support/quiet_station_list.h"

#include <QCloseEvent>
#include <QAction>
#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every call a double received, in order, shared by all doubles of a test.
std::vector<std::string> g_calls;

// The doubles all append here, and several tests compare the whole vector, so an extra record() in
// a double changes what those exact comparisons see.
void record(const std::string& call) { g_calls.push_back(call); }

// Matches a whole entry, never a prefix: "stations:refused:5" does not count as "stations:5".
bool called(const std::string& call) { return std::find(g_calls.begin(), g_calls.end(), call) != g_calls.end(); }

size_t countOf(const std::string& call)
{
    // std::count gives a signed number; the cast lets callers compare it with 1u without mixing
    // signs.
    return static_cast<size_t>(std::count(g_calls.begin(), g_calls.end(), call));
}

// A view that takes the given commands and records them; it answers FALSE
// for those in refused.
class CommandView : public QWidget, public CView {
public:
    // Gives the double one handler for each id in commands. An id outside the list gets no handler
    // here, so it leaves no entry in g_calls even if the view is asked for it.
    CommandView(std::string name, const std::vector<UINT>& commands) : m_name(std::move(name))
    {
        // The handler outlives the loop, so id is captured by value; m_name is read through this
        // when the command runs.
        for (UINT id : commands)
            AddCommand(id, [this, id] { record(m_name + ":" + std::to_string(id)); });
    }
    // The refused set is looked at before the handlers, so an id can be turned down although the
    // constructor added a handler for it. The refusal is recorded under its own form, which tells
    // a view that was asked and declined from one that was never reached.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override
    {
        if (refused.count(nID)) {
            record(m_name + ":refused:" + std::to_string(nID));
            return FALSE;
        }
        return CView::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    }
    // Empty at first. Tests add ids while the window runs, and the next OnCmdMsg obeys them.
    std::set<UINT> refused;

protected:
    std::string m_name;
};

// One object stands for the pane widget, the station list and an options observer, so a test can
// compare the pointers the director hands out in these roles with the same double.
class FakeStations : public CommandView, public QuietStationList, public IOptionsChangeObserver {
public:
    FakeStations() : CommandView("stations", {ID_ADD_LOCATION, ID_STOP, ID_PLAY, ID_RECORD}) {}

    void LoadLocations() override { record("LoadLocations"); }
    // Puts the fields into one string in a fixed order, parted by "|", so that a swapped or lost
    // argument shows up in the comparison. The entry is read during the call and neither kept nor
    // freed here.
    int AddLocation(LOCATION_ENTRY* entry) override
    {
        record("AddLocation:" + entry->URL + "|" + entry->Description + "|" + entry->TrackInfo + "|" + entry->Genre +
               "|" + entry->Bitrate + "|" + std::to_string(entry->TrackRecognition) + "|" + std::to_string(entry->ID));
        // A fixed row number that no test passes in. When "RunDefaultAction:7" follows in g_calls,
        // the director must have used the row returned here.
        return 7;
    }
    void RunDefaultAction(int row) override { record("RunDefaultAction:" + std::to_string(row)); }
    void ImportList(const std::string& path, BOOL own) override
    {
        record("ImportList:" + path + ":" + std::to_string(own));
    }
    // Two flags answer for two different rows: playing for the selected row, activePlays for the
    // active one. This lets the title test make one of them play without the other.
    BOOL IsPlaying(int row) override { return (row == kSelectedRow && playing) || (row == kActiveRow && activePlays); }
    BOOL IsRecording(int row) override { return row == kActiveRow && recording; }
    int SelectActiveItems() override
    {
        record("SelectActiveItems");
        return 3;
    }
    // Only the active row has a URL, so a title that shows it proves the director asked for that
    // row and not for the selected one.
    std::string GetLocationUrl(int row) override { return row == kActiveRow ? "http://active.example/stream" : ""; }
    // The entry is allocated here and handed over with the list; the caller has to delete it, as
    // ServicesReachTheViewsThatServeThem does.
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) override
    {
        auto* entry = new LOCATION_ENTRY;
        entry->ID = 4;
        entry->URL = "http://a";
        locations.push_back(entry);
        return 1;
    }
    BOOL GetLocation(UINT id, LOCATION_ENTRY* entry) override
    {
        // The id is written even when the answer is FALSE, so callers must go by the return value.
        // Id 4 is the one known location, the same as in GetAllLocations.
        entry->ID = id;
        return id == 4;
    }
    UINT GetLocationId(int row) override { return static_cast<UINT>(row + 1); }
    // Keeps the pointers in the order of registration, without owning them; the first test relies
    // on that order.
    BOOL AddObserver(ITaskObserver* observer) override
    {
        observers.push_back(observer);
        return TRUE;
    }
    void OnOptionsChanged() override {}
    void OnWorkFolderChanged() override {}
    void OnInitialUpdate() override { record("stations:OnInitialUpdate"); }

    bool playing = false;
    bool activePlays = false;
    bool recording = false;
    std::vector<ITaskObserver*> observers;
};

class FakeScheduler : public CommandView, public IScheduleView, public ITaskObserver {
public:
    FakeScheduler() : CommandView("scheduler", {ID_ADD_SCHEDULE_TASK}) {}
    void ExecuteTask(int id) override { record("ExecuteTask:" + std::to_string(id)); }
    void ScheduleLocation(UINT id) override { record("ScheduleLocation:" + std::to_string(id)); }
    // The double is its own observer, so a test can find it by address among the station list's
    // observers.
    ITaskObserver* GetTaskObserver() override { return this; }
    void OnPlayStarted(long) override {}
    void OnRecordStarted(long) override {}
    void OnLocationStopped(long, BOOL) override {}
};

class FakeSearchBar : public QWidget, public SearchAPI::ISearch {
public:
    void OnSearchStart() override {}
    void OnSearchEnd() override {}
    void SetPageInfo(int, int) override {}
};

class FakeSearchResults : public CommandView, public ISearchResults {
public:
    FakeSearchResults() : CommandView("search", {ID_ADD_SEARCH_RESULTS}) {}
    void SetSearchBar(SearchAPI::ISearch* bar) override { searchBar = bar; }
    void StartSearch(const std::string& query, const std::string& text, int mode, int bitrate, int page) override
    {
        record("StartSearch:" + query + "|" + text + "|" + std::to_string(mode) + "|" + std::to_string(bitrate) + "|" +
               std::to_string(page));
    }
    void StopSearch() override { record("StopSearch"); }
    // TRUE here and 9 below are fixed answers that differ from FALSE and 0, so a director that did
    // not forward the question would be noticed.
    BOOL IsSearching() override { return TRUE; }
    int GetPageCount() override { return 9; }
    SearchAPI::ISearch* searchBar = nullptr;
};

// Being a child of the frame, the queue is deleted with it by Qt; pointers to it, such as
// Plugged::queue, are good only while the main window lives.
class FakeTaskQueue : public QObject, public ITaskQueue, public ITaskObserver {
public:
    FakeTaskQueue(IStationList* stations, IScheduleView* scheduler, QWidget* frame)
        : QObject(frame), stations(stations), scheduler(scheduler)
    {
    }
    int AddTask(UINT id, int action, const LOGON_INFO* logon) override
    {
        // A null logon is recorded as "-". Otherwise the login name alone goes into the string:
        // QueueTask(4, ACTION_PLAY, &logon) with the login "user" gives "AddTask:4:1:user".
        record("AddTask:" + std::to_string(id) + ":" + std::to_string(action) + ":" + (logon ? logon->Login : "-"));
        return 1;
    }
    int AddTimedTask(UINT id, int action, int minutes, const LOGON_INFO*) override
    {
        record("AddTimedTask:" + std::to_string(id) + ":" + std::to_string(action) + ":" + std::to_string(minutes));
        return 1;
    }
    int AddRun(UINT id, int action, int minutes, const LOGON_INFO*, ITaskRunObserver*, int runId) override
    {
        // The minutes are recorded as they came, negative ones too: a run queued with -1 minutes
        // and run id 8 reads "AddRun:5:1:-1:8". The logon and the observer are left out of the
        // entry.
        record("AddRun:" + std::to_string(id) + ":" + std::to_string(action) + ":" + std::to_string(minutes) + ":" +
               std::to_string(runId));
        return 1;
    }
    void ForgetRunObserver(ITaskRunObserver*) override { record("ForgetRunObserver"); }
    BOOL GetQueuedTasks(std::list<int>& ids) override
    {
        // Appends to the caller's list and does not clear it, so the test passes an empty one.
        ids.push_back(4);
        return TRUE;
    }
    ITaskObserver* GetTaskObserver() override { return this; }
    void OnPlayStarted(long) override {}
    void OnRecordStarted(long) override {}
    void OnLocationStopped(long, BOOL) override {}

    IStationList* stations;
    IScheduleView* scheduler;
};

class FakeFolderTree : public QWidget, public IFolderTree, public IOptionsChangeObserver {
public:
    void SelectPath(const std::string& path) override { record("SelectPath:" + path); }
    void OnOptionsChanged() override {}
    void OnWorkFolderChanged() override {}
};

class FakeEditor : public QWidget, public IEditorHost {
public:
    void CreateEditorItem() override { record("CreateEditorItem"); }
};

class FakeLibrary : public QWidget, public ILibraryFrame {
public:
    // The four panes are made without a parent and adopted in the body. The initialisers follow
    // the order in which the members are declared, which is the order C++ runs them in.
    FakeLibrary()
        : burnList(new CommandView("library", {ID_ADD_FILES, ID_BURN})),
          shellList(new QWidget),
          tree(new FakeFolderTree),
          editor(new FakeEditor)
    {
        // The list type is spelled out because the four pointers have different types, from which
        // a plain braced list could not be deduced. As children of the library the panes are
        // deleted along with it.
        for (QWidget* pane : std::initializer_list<QWidget*>{burnList, shellList, tree, editor})
            pane->setParent(this);
    }
    QWidget* GetLibraryView() override { return burnList; }
    QWidget* GetShellListView() override { return shellList; }
    QWidget* GetShellTreeView() override { return tree; }
    QWidget* GetEditorView() override { return editor; }

    // Its entries start with "library:", the name given in the constructor, not with the member's
    // name.
    CommandView* burnList;
    QWidget* shellList;
    FakeFolderTree* tree;
    FakeEditor* editor;
};

constexpr UINT ID_NAVIGATE_HOME = 1221;
// Both the navigator and the equalizer double take this command, so the name in front of the
// recorded id tells which of them the director chose.
constexpr UINT ID_PRESET = 1030;

// The equalizer dialog: takes its preset commands, and writes its
// placement back as it closes.
class FakeEqualizer : public CommandView {
public:
    // The placement is borrowed, not copied: closeEvent writes through this pointer, so what it
    // points to has to outlive the dialog.
    explicit FakeEqualizer(WINDOWPLACEMENT* placement) : CommandView("equalizer", {ID_PRESET}), m_placement(placement)
    {
        // Qt deletes the dialog by itself once a close is accepted. The deletion is deferred to
        // the event loop, so "equalizer:deleted" is not recorded before close returns.
        setAttribute(Qt::WA_DeleteOnClose);
        record("equalizer:created");
    }
    ~FakeEqualizer() override { record("equalizer:deleted"); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Must happen here, while the widget still has its geometry; accepting the event is what
        // lets the close, and with it the deletion, go ahead.
        GetWindowPlacement(this, m_placement);
        event->accept();
    }

private:
    WINDOWPLACEMENT* m_placement;
};

// Filled in by the factories as the director calls them, so the pointers stay null after plugViews
// until the views are really made. Nothing here is owned.
struct Plugged {
    FakeStations* stations = nullptr;
    FakeScheduler* scheduler = nullptr;
    FakeSearchResults* search = nullptr;
    FakeSearchBar* searchBar = nullptr;
    FakeLibrary* library = nullptr;
    CommandView* navigator = nullptr;
    FakeTaskQueue* queue = nullptr;
    // -1 means the options dialog was not asked for; tests set it back to -1 to watch for the next
    // request.
    int optionsPage = -1;
    std::vector<IOptionsChangeObserver*> optionsObservers;
};

// Registers a double for every view, the search bar, the task queue, the
// equalizer dialog and the options dialog (some left out on request).
void plugViews(CMainDirector* director, Plugged& plugged, bool withScheduler = true)
{
    // The factories capture plugged by reference, so it must still exist whenever the director
    // calls one of them. The assignment inside the return stores the double for the test and hands
    // the same pointer to the director.
    director->RegisterViewFactory(VIEW_RADIO, [&plugged](QWidget*) { return plugged.stations = new FakeStations; });
    // When left out, nothing is registered for VIEW_SCHEDULER, and the director has to manage with
    // a null scheduler.
    if (withScheduler)
        director->RegisterViewFactory(VIEW_SCHEDULER,
                                      [&plugged](QWidget*) { return plugged.scheduler = new FakeScheduler; });
    director->RegisterViewFactory(VIEW_SEARCH, [&plugged](QWidget*) { return plugged.search = new FakeSearchResults; });
    director->RegisterSearchBarFactory([&plugged](QWidget*) { return plugged.searchBar = new FakeSearchBar; });
    director->RegisterViewFactory(VIEW_LIBRARY, [&plugged](QWidget*) { return plugged.library = new FakeLibrary; });
    // Takes ID_PRESET as well, so that a preset command has somewhere to land while the equalizer
    // is closed.
    director->RegisterViewFactory(VIEW_NAVIGATOR, [&plugged](QWidget*) {
        return plugged.navigator = new CommandView("navigator", {ID_NAVIGATE_HOME, ID_PRESET});
    });
    // The queue keeps the station list and scheduler it was given, so tests can check that they
    // are the plugged views, or null for a scheduler left out.
    director->RegisterTaskManagerFactory([&plugged](IStationList* stations, IScheduleView* scheduler, QWidget* frame) {
        return plugged.queue = new FakeTaskQueue(stations, scheduler, frame);
    });
    director->RegisterEqualizerDialogFactory([](WINDOWPLACEMENT* placement) { return new FakeEqualizer(placement); });
    // Stands in for a modal dialog: it notes its arguments and answers IDOK at once, so
    // ShowOptions does not wait for a user.
    director->RegisterOptionsDialog(
        [&plugged](QWidget*, int page, const std::vector<IOptionsChangeObserver*>& observers) {
            plugged.optionsPage = page;
            plugged.optionsObservers = observers;
            return IDOK;
        });
}

class Director : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets cannot be made before the QApplication exists, so this comes first.
        qtApp();
        RegisterShellServers();
        // g_calls is shared by the whole test program; without this a test would start with the
        // entries of the one before.
        g_calls.clear();
    }
};

TEST_F(Director, ViewsPlugIntoThePaneTableAndMeetEachOther)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        EXPECT_EQ(director->GetPane(PANE_LOCATIONLIST), plugged.stations);
        EXPECT_EQ(director->GetPane(PANE_SCHEDULER), plugged.scheduler);
        EXPECT_EQ(director->GetPane(PANE_SEARCHVIEW), plugged.search);
        EXPECT_EQ(director->GetPane(PANE_SEARCHBAR), plugged.searchBar);
        EXPECT_EQ(director->GetPane(PANE_NAVIGATOR), plugged.navigator);
        // One factory call supplies four panes. The table holds the library's inner widgets, as
        // its getters return them, and not the FakeLibrary itself.
        EXPECT_EQ(director->GetPane(PANE_LIBRARY), plugged.library->burnList);
        EXPECT_EQ(director->GetPane(PANE_SHELLLIST), plugged.library->shellList);
        EXPECT_EQ(director->GetPane(PANE_SHELLTREE), plugged.library->tree);
        EXPECT_EQ(director->GetPane(PANE_EDITOR), plugged.library->editor);
        // The equalizer's pane is empty until ToggleEqualizer makes the dialog; registering its
        // factory does not create it.
        EXPECT_EQ(director->GetPane(PANE_EQUALIZER), nullptr);
        // Indexes on either side of the table answer null instead of reading past it.
        EXPECT_EQ(director->GetPane(-1), nullptr);
        EXPECT_EQ(director->GetPane(13), nullptr);
        // The search bar reaches the results; the queue hears of station runs
        // before the scheduler view does; the views had their initial update.
        EXPECT_EQ(plugged.search->searchBar, plugged.searchBar);
        // An ASSERT, because the next lines index the vector and must not run on a shorter one.
        ASSERT_EQ(plugged.stations->observers.size(), 2u);
        // The doubles have several bases; the cast picks the ITaskObserver part, whose address is
        // what AddObserver stored.
        EXPECT_EQ(plugged.stations->observers[0], static_cast<ITaskObserver*>(plugged.queue));
        EXPECT_EQ(plugged.stations->observers[1], static_cast<ITaskObserver*>(plugged.scheduler));
        EXPECT_EQ(plugged.queue->stations, plugged.stations);
        EXPECT_EQ(plugged.queue->scheduler, plugged.scheduler);
        EXPECT_EQ(countOf("stations:OnInitialUpdate"), 1u);
        EXPECT_TRUE(plugged.stations->isVisible());
    });
}

TEST_F(Director, TableCommandsReachTheirPaneWhateverViewIsActive)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        // Makes the active view one that takes none of the commands in routes, so a command that
        // arrives at its pane got there through the table. The switch itself records the home
        // command, hence the clear after it.
        director->ShowNavigatorView();
        g_calls.clear();
        const std::pair<UINT, const char*> routes[] = {
            {ID_ADD_LOCATION, "stations"},
            {ID_STOP, "stations"},
            {ID_PLAY, "stations"},
            {ID_RECORD, "stations"},
            {ID_ADD_FILES, "library"},
            {ID_BURN, "library"},
            {ID_ADD_SCHEDULE_TASK, "scheduler"},
        };
        for (const auto& [id, pane] : routes) {
            EXPECT_TRUE(frame->OnCmdMsg(id, CN_COMMAND, nullptr, nullptr)) << id;
            EXPECT_TRUE(called(std::string(pane) + ":" + std::to_string(id))) << id;
        }
        // A pane that answers FALSE ends the walk: the active view is not asked.
        plugged.stations->refused.insert(ID_STOP);
        plugged.navigator->refused.clear();
        g_calls.clear();
        // The station double has a handler for ID_STOP, but its refused set wins, and the director
        // passes the FALSE on to its caller.
        EXPECT_FALSE(director->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(g_calls, (std::vector<std::string>{"stations:refused:" + std::to_string(ID_STOP)}));
        // A preset command without the equalizer dialog goes to the active view.
        g_calls.clear();
        EXPECT_TRUE(director->OnCmdMsg(ID_PRESET, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(g_calls, (std::vector<std::string>{"navigator:" + std::to_string(ID_PRESET)}));
        director->ToggleEqualizer();
        // Opening the dialog recorded "equalizer:created"; it is cleared so that the comparison
        // below sees the preset command alone.
        g_calls.clear();
        EXPECT_TRUE(director->OnCmdMsg(ID_PRESET, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(g_calls, (std::vector<std::string>{"equalizer:" + std::to_string(ID_PRESET)}));
        director->ToggleEqualizer();
        // A command nobody routes goes to the active view only.
        EXPECT_FALSE(director->OnCmdMsg(ID_BURN + 1000, CN_COMMAND, nullptr, nullptr));
    });
}

TEST_F(Director, ARowWithoutItsPaneIsPassedOver)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged, false);
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        g_calls.clear();
        // No scheduler view: the command is the active view's (the station
        // list, which does not take it).
        EXPECT_FALSE(director->OnCmdMsg(ID_ADD_SCHEDULE_TASK, CN_COMMAND, nullptr, nullptr));
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(plugged.queue->scheduler, nullptr);
        // Just the queue is registered; no null observer is added in the scheduler's place.
        EXPECT_EQ(plugged.stations->observers.size(), 1u);
        // Without a scheduler both calls must return quietly, with no double hearing of them.
        director->ScheduleLocation(3);
        director->ExecuteTask(3);
        EXPECT_TRUE(g_calls.empty());
    });
}

TEST_F(Director, TheLibraryOpensAtAUsableWorkFolderOnItsFirstVisitOnly)
{
    orvane::test::TempDir folder;
    // Never the folder the program was started from: the home folder stands in.
    const std::string home = QDir::homePath().toStdString();
    // Pairs of the configured folder and the one expected to open. An existing absolute path is
    // used as it is; relative paths, a missing folder and an empty string all give the home
    // folder.
    const std::pair<std::string, std::string> cases[] = {
        {folder.path(), folder.path()},     {"./Music", home}, {"../Music", home},
        {folder.path() + "/missing", home}, {"", home},
    };
    // The first visit happens once in the life of a main window, so each case builds its own
    // application and set of doubles.
    for (const auto& [workFolder, opened] : cases) {
        SCOPED_TRACE(workFolder);
        g_calls.clear();
        setString(HKEY_CURRENT_USER, kOptions, "WorkFolder", workFolder);
        CDunmereApp app;
        Plugged plugged;
        plugViews(app.GetMainDirector(), plugged);
        // The copies are needed because C++17 does not let a lambda capture structured bindings by
        // name.
        RunWithMainWindow(app, [&, workFolder = workFolder, opened = opened](CMainFrame*) {
            CMainDirector* director = app.GetMainDirector();
            // Set again on the live options, so that the case's value is in force whatever
            // start-up made of the stored one.
            app.GetOptions()->m_strWorkFolder = workFolder;
            g_calls.clear();
            EXPECT_TRUE(director->ShowLibraryView());
            // The order counts too: the editor item is created before the tree is sent to the
            // folder.
            EXPECT_EQ(g_calls, (std::vector<std::string>{"CreateEditorItem", "SelectPath:" + opened}));
            director->ShowRadioView();
            EXPECT_TRUE(director->ShowLibraryView());
            // Still the two entries of the first visit: coming back from the radio view added
            // neither a new editor item nor another path.
            EXPECT_EQ(g_calls.size(), 2u);
        });
    }
}

TEST_F(Director, TheNavigatorLoadsItsHomePageAtTheFirstVisitOnly)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        const std::string home = "navigator:" + std::to_string(ID_NAVIGATE_HOME);
        EXPECT_TRUE(director->ShowNavigatorView());
        // FALSE because the navigator is already the view in front. After the search view has
        // taken its place the same call answers TRUE again, yet without loading the home page a
        // second time.
        EXPECT_FALSE(director->ShowNavigatorView());
        director->ShowSearchView();
        EXPECT_TRUE(director->ShowNavigatorView());
        EXPECT_EQ(countOf(home), 1u);
        EXPECT_TRUE(plugged.navigator->isVisible());
    });
}

TEST_F(Director, ServicesReachTheViewsThatServeThem)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        g_calls.clear();
        // The last two arguments are whether to start the station and its track recognition. TRUE
        // makes RunDefaultAction follow; the second call passes FALSE and records the addition
        // alone.
        director->AddLocation("http://x/s", "Desc", "Track", "Jazz", "128", TRUE, 0);
        director->AddLocation("http://y/s", "", "", "", "", FALSE, 1);
        director->ImportList("/tmp/list.pls");
        LOGON_INFO logon{"user", "secret"};
        EXPECT_EQ(director->QueueTask(4, ACTION_PLAY, &logon), 1);
        EXPECT_EQ(director->QueueTimedTask(5, ACTION_RECORD, 30, nullptr), 1);
        EXPECT_EQ(director->QueueRun(5, ACTION_PLAY, -1, nullptr, nullptr, 8), 1);
        director->ForgetRuns(nullptr);
        director->ScheduleLocation(6);
        director->ExecuteTask(2);
        director->StartSearch("Hip%20Hop", "Hip-Hop/Rap", SEARCH_BY_GENRE, 128, 3);
        director->StopSearch();
        // This one reaches the search view as a command and not as a call on ISearchResults, so it
        // appears as "search:" with the command id.
        director->AddSearchResults();
        // A single comparison checks the arguments, the order and that nothing else was called.
        EXPECT_EQ(g_calls,
                  (std::vector<std::string>{
                      "AddLocation:http://x/s|Desc|Track|Jazz|128|0|0",
                      "RunDefaultAction:7",
                      "AddLocation:http://y/s|||||1|0",
                      "ImportList:/tmp/list.pls:0",
                      "AddTask:4:1:user",
                      "AddTimedTask:5:0:30",
                      "AddRun:5:1:-1:8",
                      "ForgetRunObserver",
                      "ScheduleLocation:6",
                      "ExecuteTask:2",
                      "StartSearch:Hip%20Hop|Hip-Hop/Rap|1|128|3",
                      "StopSearch",
                      "search:" + std::to_string(ID_ADD_SEARCH_RESULTS),
                  }));
        EXPECT_TRUE(director->IsSearching());
        EXPECT_EQ(director->GetSearchPageCount(), 9);
        std::list<int> queued;
        EXPECT_EQ(director->GetQueuedTasks(queued), TRUE);
        EXPECT_EQ(queued, std::list<int>{4});
        std::list<LOCATION_ENTRY*> all;
        EXPECT_EQ(director->GetAllLocations(all), 1);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all.front()->URL, "http://a");
        // GetAllLocations handed over ownership of the entry.
        delete all.front();
        LOCATION_ENTRY entry;
        EXPECT_TRUE(director->GetLocation(4, &entry));
        EXPECT_FALSE(director->GetLocation(5, &entry));
        EXPECT_EQ(director->SelectActiveLocations(), 3);

        // The title follows the stations: the active row when it records or
        // the selected row plays.
        plugged.stations->recording = true;
        // The flags of the double tell nobody when they change; the title is worked out anew when
        // UpdateTitle asks.
        director->UpdateTitle();
        EXPECT_EQ(frame->windowTitle().toStdString(), "http://active.example/stream - Orvane");
        plugged.stations->recording = false;
        plugged.stations->playing = true;
        director->UpdateTitle();
        EXPECT_EQ(frame->windowTitle().toStdString(), "http://active.example/stream - Orvane");
        plugged.stations->playing = false;
        // The active row plays but does not record, and the selected row is silent, so neither
        // condition holds and the title falls back to "No URL".
        plugged.stations->activePlays = true;
        director->UpdateTitle();
        EXPECT_EQ(frame->windowTitle().toStdString(), "No URL - Orvane");

        // The options dialog tells the station list and the folder tree; a
        // double click on the buffer pane opens its Play page.
        EXPECT_EQ(director->ShowOptions(0), IDOK);
        EXPECT_EQ(plugged.optionsPage, 0);
        // The order is part of the check: the station list first, then the folder tree.
        EXPECT_EQ(plugged.optionsObservers,
                  (std::vector<IOptionsChangeObserver*>{plugged.stations, plugged.library->tree}));
        CRadioStatusBar* bar = frame->GetStatusBar();
        bar->OnPaneDoubleClick(bar->CommandToIndex(ID_INDICATOR_BUFFER));
        EXPECT_EQ(plugged.optionsPage, 1);
        // Without the reset, the 1 left by the buffer pane would hide whether the next double
        // click opened the dialog.
        plugged.optionsPage = -1;
        bar->OnPaneDoubleClick(bar->CommandToIndex(ID_INDICATOR_FREE_SPACE));
        EXPECT_EQ(plugged.optionsPage, -1);

        // While closing, the schedule and search requests are dropped.
        g_calls.clear();
        director->SetClosing(TRUE);
        director->ScheduleLocation(6);
        director->AddSearchResults();
        EXPECT_TRUE(g_calls.empty());
    });
}

TEST_F(Director, TheEqualizerComesBackWherePutAway)
{
    // Written before the application is made, so that it is there when the settings are read.
    setDword(HKEY_CURRENT_USER, ProfileKey("EQSettings"), "wndpl.rcNormalPosition.left", 120);
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        director->ToggleEqualizer();
        ASSERT_TRUE(director->IsEqualizerVisible());
        QWidget* dialog = director->GetPane(PANE_EQUALIZER);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->geometry().left(), 120);
        // The director's placement reads SW_HIDE although the dialog is open, so it does not tell
        // whether the dialog shows; IsEqualizerVisible does.
        EXPECT_EQ(director->GetEqualizerPlacement()->showCmd, SW_HIDE);
        dialog->setGeometry(300, 310, 256, 128);
        // The toggle closes the dialog, whose closeEvent writes the new geometry into the
        // placement. That is where the reopened dialog further down gets its position and size.
        director->ToggleEqualizer();
        EXPECT_FALSE(director->IsEqualizerVisible());
        EXPECT_EQ(director->GetPane(PANE_EQUALIZER), nullptr);
        // The pane is already null, but the widget itself goes later, from the event loop, so the
        // test has to let events run.
        EXPECT_TRUE(runUntil([] { return called("equalizer:deleted"); }));
        director->ToggleEqualizer();
        ASSERT_NE(director->GetPane(PANE_EQUALIZER), nullptr);
        EXPECT_EQ(director->GetPane(PANE_EQUALIZER)->geometry(), QRect(300, 310, 256, 128));
    });
    // Checked after the main window is gone, when the placement has been saved to the profile.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("EQSettings"), "wndpl.rcNormalPosition.left"), 300u);
    // The right edge is left plus width, 300 + 256 = 556; QRect::right() would say 555, one less.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("EQSettings"), "wndpl.rcNormalPosition.right"), 556u);
}

TEST_F(Director, TheTrayMenuSelectsTheActiveStationsAndWaitsForTheSplash)
{
    CDunmereApp app;
    Plugged plugged;
    plugViews(app.GetMainDirector(), plugged);
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        director->SetSplashVisible(TRUE);
        g_calls.clear();
        // During the splash there is no menu at all, and the stations' selection is left alone, as
        // the empty g_calls shows.
        EXPECT_EQ(frame->CreateTrayMenu(), nullptr);
        EXPECT_TRUE(g_calls.empty());
        director->SetSplashVisible(FALSE);
        std::unique_ptr<QMenu> menu = frame->CreateTrayMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(g_calls, std::vector<std::string>{"SelectActiveItems"});
        std::vector<UINT> ids;
        for (QAction* action : menu->actions())
            ids.push_back(GetCommandId(action));
        // Entries without a command give 0, among them "Show" at the front. Play is therefore at
        // index 2, which the trigger below depends on.
        EXPECT_EQ(ids, (std::vector<UINT>{0, 0, ID_PLAY, ID_RECORD, ID_STOP, 0, ID_ADD_LOCATION, 0, ID_APP_EXIT}));
        // Commands that are not on show no tick box.
        for (QAction* action : menu->actions())
            EXPECT_EQ(action->isCheckable(), action->isChecked()) << action->text().toStdString();
        // Its commands take the normal road: Play reaches the station list.
        menu->actions().at(2)->trigger();
        EXPECT_TRUE(called("stations:" + std::to_string(ID_PLAY)));
        // "Show" brings back a window that went to the tray.
        QAction* show = menu->actions().at(0);
        EXPECT_EQ(show->text(), "&Show");
        // Hidden first, so that the window being visible afterwards is the work of the menu entry.
        frame->hide();
        show->trigger();
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(frame->isMinimized());
    });
}

TEST_F(Director, ALogLineAsksForAHiddenLogOnlyWhileTheWindowLives)
{
    // Starts with the log pane hidden; otherwise the first check would fail and the later ones
    // would prove nothing.
    setDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "ViewLog", 0);
    CDunmereApp app;
    // No views are plugged in here; the log pane does not need them.
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        EXPECT_FALSE(director->IsOutputPaneVisible());
        director->AddLogEntry("quiet", LOG_INFO, FALSE);
        EXPECT_FALSE(director->IsOutputPaneVisible());
        director->AddLogEntry("look", LOG_ERROR, TRUE);
        EXPECT_TRUE(director->IsOutputPaneVisible());
        // Hidden again, so that the last check can tell whether the line added while closing
        // brought it back.
        director->ShowOutputPane(FALSE);
        director->SetClosing(TRUE);
        director->AddLogEntry("closing", LOG_ERROR, TRUE);
        EXPECT_FALSE(director->IsOutputPaneVisible());
    });
}

}  // namespace
