// The scheduler view: one row per schedule entry with its state and next
// run; adds, schedules (for a station the station list names), edits,
// removes and executes entries, registering each with the task store and
// keeping tasks.xml up to date after every change. It also runs the
// entries: dials up first when asked, queues the play or record request as
// a run of its own, marks the entry running when the queue says its station
// does what it asked and finished when the run is over (its time, or its
// station's stop), then, once the station has stopped, hangs up and opens
// the shutdown countdown as the entry says. Runs that the task layer starts
// (ExecuteTask) never wait on a question: a failed dial-up ends them with
// log lines, and a task number without an entry is said in the log and on
// stderr. UI thread.
#pragma once

#include "views/scheduler/ras_progress_dlg.h"
#include "views/scheduler/schedule_entry.h"
#include "views/scheduler/scheduler_host.h"

#include "app/controls/list_view_ex.h"
#include "app/services/station_services.h"
#include "app/services/task_services.h"
#include "tasksched/task_store.h"

#include <QTimer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CScheduleEntryDlg;
class QMenu;

class CScheduleListView : public CListViewEx,
                          public ITaskObserver,
                          public IRASObserver,
                          public IScheduleView,
                          public ITaskRunObserver {
    Q_OBJECT
public:
    static constexpr UINT ID_ADD_TASK = 61315;
    static constexpr UINT ID_REMOVE_TASK = 61316;
    static constexpr UINT ID_TASK_PROPERTIES = 61317;
    static constexpr UINT ID_EXECUTE_TASK = 61321;
    static constexpr UINT ID_FILE_OPEN = 32788;
    static constexpr UINT ID_FILE_SAVE = 32799;
    static constexpr int kColumnCount = 6;
    // How often, and how long at most, the end of a recording is waited for
    // before the shutdown countdown opens.
    static constexpr int kRecordingPollMs = 500;
    static constexpr int kRecordingWaitMs = 60000;

    struct ITEM_DATA : ITEM_TEXT {
        CScheduleEntry entry;
    };

    // Runs the entry dialog; IDOK or IDCANCEL. Tests drive the dialog instead.
    using DialogRunner = std::function<int(CScheduleEntryDlg& dialog)>;

    // pHost: null for the program's. store: null for the program's task
    // store. taskFile: empty for tasks.xml in the program's folder.
    explicit CScheduleListView(QWidget* pParent = nullptr, ISchedulerHost* pHost = nullptr,
                               tasksched::ITaskStore* store = nullptr, std::string taskFile = {});
    ~CScheduleListView() override;

    int GetColumnCount() const override { return kColumnCount; }
    COLUMN_DESC* GetColumns() override;
    void OnInitialUpdate() override;
    void OnDestroy() override;

    // The width each column needs for the widest text it can show; 0 for
    // a column whose texts cannot be foreseen.
    std::array<int, kColumnCount> FittedColumnWidths() const;

    // Rows.
    int AddRow(ITEM_DATA* pData);
    void UpdateRow(int nRow, ITEM_DATA* pData);
    int FindDuplicate(const ITEM_DATA* pData) const;
    ITEM_DATA* GetRowData(int nRow) const;
    int FindRow(int nTaskId) const;
    int GetNextId() const { return m_nNextId; }

    // tasks.xml.
    void LoadTasks();
    void SaveTasks();
    // Saves the entry's work item; a failure HRESULT when the store refuses it.
    HRESULT RegisterTask(const CScheduleEntry& entry);

    // Commands.
    void OnAddTask();
    void OnRemoveTask();
    void OnTaskProperties();
    void OnExecuteTask();
    void OnScheduleLocation(UINT nStationId);
    // The context menu's actions with their enabled states.
    std::unique_ptr<QMenu> CreateContextMenu();

    // IScheduleView: runs started by the task layer (nobody watches them).
    void ExecuteTask(int nTaskId) override;
    void ScheduleLocation(UINT nStationId) override { OnScheduleLocation(nStationId); }
    ITaskObserver* GetTaskObserver() override { return this; }

    // Running entries.
    void ExecuteTask(int nTaskId, bool bUnattended);
    BOOL RunTask(CScheduleEntry& entry);
    BOOL StartDialUp(const std::string& connection, int nAttempts, int nTaskId, bool bUnattended);
    // The first active connection named so (any, for an empty name); empty for none.
    ras::HRASCONN FindActiveRASConnection(const std::string& name);

    void OnPlayStarted(long nStationId) override;
    void OnRecordStarted(long nStationId) override;
    void OnLocationStopped(long nStationId, BOOL bFailed) override;
    void OnRASConnected(int nTaskId) override;
    void OnRASConnectFailed(DWORD dwError, int nTaskId) override;
    void OnRunStarted(int nRunId) override;
    void OnRunEnded(int nRunId, RUN_END how) override;
    std::string GetRunName(int nRunId) override;
    // How the log names an entry: its name, or its station's address when it
    // has none.
    std::string EntryName(const CScheduleEntry& entry);

    void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Opens the dialog for a new entry (nStationId -1: none chosen).
    void AddEntry(int nStationId, bool bCheckDuplicate);
    // Hang-up and shutdown after the runs of these tasks; one countdown at most.
    void FinishRuns(const std::vector<int>& taskIds);
    void HangUpConnections(const std::string& connection);
    void OpenShutdown(int nKind, int nDelay, int nWaitedMs);
    void Log(const std::string& text, int nKind);

    ISchedulerHost* m_pHost;
    tasksched::ITaskStore* m_pStore;
    std::string m_strTaskFile;
    int m_nNextId = 1;
    bool m_bLoaded = false;
    bool m_bDestroyed = false;
    DialogRunner m_runDialog;
    // Runs handed to the queue and not ended: task number -> station, and
    // whether the station does what the run asked.
    struct Run {
        long nStationId = 0;
        bool bStarted = false;
    };
    std::map<int, Run> m_runs;
    // Runs whose time is over while their station went on: station id ->
    // task numbers, finished when the station stops.
    std::map<long, std::vector<int>> m_endedRuns;
    // Dial-ups under way: task number -> attempts failed, and whether unattended.
    struct DialUp {
        int nFailed = 0;
        int nMaxAttempts = 1;
        bool bUnattended = false;
    };
    std::map<int, DialUp> m_dialUps;
};
