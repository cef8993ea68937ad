/*
 * Keeps the scheduled entries as list rows, saves them to the task file and carries their runs
 * from start to end. A row owns its ITEM_DATA through the row's data pointer. ExecuteTask dials
 * first where needed, RunTask queues the station with the host, and the callbacks OnRunStarted,
 * OnRunEnded and OnLocationStopped lead on to hang-up and shutdown. The maps m_dialUps, m_runs and
 * m_endedRuns hold what is pending between these steps. Callbacks find their row again by entry
 * ID, because rows can move or be removed in the meantime.
 */
#include "views/scheduler/schedule_list_view.h"

#include "views/scheduler/schedule_entry_dlg.h"
#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/shut_down_dlg.h"
#include "views/scheduler/task_file.h"

#include "app/app_messages.h"
#include "win32/debug.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <vector>

namespace {

constexpr const char* kRegisterFailed =
    "Cannot add schedule entry \nPossible reasons: \n - Windows Task Scheduler service is not active\n - You have "
    "typed incorrect login or password\n - You have entered incorrect schedule information\n Please check schedule "
    "settings";
constexpr const char* kConfirmRemove = "Are you sure to remove selected entries?";
constexpr const char* kUnknown = "Unknown";
constexpr const char* kNever = "Never";
constexpr const char* kDuplicate = "Duplicate schedule entry";
constexpr const char* kDuplicateMessage =
    "Duplicate schedule entry\nThe list holds an entry for this station with the same start and repetition.";
constexpr size_t kErrorTextChars = 256;

// Not constant: OnInitialUpdate writes the measured widths into it. The table is shared by all
// views of this class.
COLUMN_DESC g_columns[CScheduleListView::kColumnCount] = {
    {"Scheduled", 100, LVCFMT_LEFT, 0, SORT_TEXT_NOCASE},   {"Task", 50, LVCFMT_LEFT, 1, SORT_TEXT_NOCASE},
    {"Description", 150, LVCFMT_LEFT, 2, SORT_TEXT_NOCASE}, {"Next start time", 100, LVCFMT_LEFT, 3, SORT_TEXT_NOCASE},
    {"Status", 150, LVCFMT_LEFT, 4, SORT_TEXT_NOCASE},      {"Last executed", 100, LVCFMT_LEFT, 5, SORT_TEXT_NOCASE},
};

// Callers test IsValid first. The text follows the system's locale, so its width differs between
// machines and the columns are measured rather than fixed.
std::string formatDate(const COleDateTime& date)
{
    const QDateTime value(QDate(date.GetYear(), date.GetMonth(), date.GetDay()),
                          QTime(date.GetHour(), date.GetMinute(), date.GetSecond()));
    return QLocale::system().toString(value, QLocale::ShortFormat).toStdString();
}

// The format must hold exactly one %s and no other conversion. The first snprintf only measures,
// the second writes: for the dialling text with the name abc the length is 17, the buffer 18 with
// the terminator, and pop_back brings it to 17 again.
std::string format1(const char* format, const std::string& value)
{
    const int length = std::snprintf(nullptr, 0, format, value.c_str());
    // A failed measurement is negative and becomes 0 here, which leaves a one-character buffer and
    // an empty result.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value.c_str());
    text.pop_back();
    return text;
}

QPixmap rowIcon()
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is cleared before the clock face is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 80, 120), 1.2));
    painter.setBrush(QColor(235, 240, 250));
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.drawLine(QPointF(8, 8), QPointF(8, 4));
    painter.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    return pixmap;
}

}  // namespace

// A null host selects the program's and an empty path the default task file. The store may stay
// null, and ExecuteTask arms the program's timers only in that case.
CScheduleListView::CScheduleListView(QWidget* pParent, ISchedulerHost* pHost, tasksched::ITaskStore* store,
                                     std::string taskFile)
    : CListViewEx(pParent),
      m_pHost(pHost ? pHost : &GetProgramSchedulerHost()),
      m_pStore(store),
      m_strTaskFile(taskFile.empty() ? CTaskFile::GetTaskFilePath() : std::move(taskFile)),
      m_runDialog([](CScheduleEntryDlg& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; })
{
    // Columns that fit their texts may be wider together than a narrow
    // window: the rest is scrolled to, never cut off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    AddCommand(ID_ADD_TASK, [this] { OnAddTask(); });
    AddCommand(ID_REMOVE_TASK, [this] { OnRemoveTask(); });
    AddCommand(ID_TASK_PROPERTIES, [this] { OnTaskProperties(); });
    AddCommand(ID_EXECUTE_TASK, [this] { OnExecuteTask(); });
    // Searching from -1 gives the first selected row, or a negative number when nothing is
    // selected.
    auto needSelection = [this](CCmdUI* pCmdUI) { pCmdUI->Enable(GetNextSelectedItem(-1) >= 0); };
    AddUpdateCommandUI(ID_REMOVE_TASK, needSelection);
    AddUpdateCommandUI(ID_TASK_PROPERTIES, needSelection);
    // With several rows selected, the first one decides, and it is also the one that OnExecuteTask
    // runs.
    AddUpdateCommandUI(ID_EXECUTE_TASK, [this](CCmdUI* pCmdUI) {
        const int row = GetNextSelectedItem(-1);
        pCmdUI->Enable(row >= 0 && GetRowData(row)->entry.GetState() != ENTRY_RUNNING);
    });
    // The list writes its file itself, after changes and in OnDestroy, and reports these two
    // commands as disabled.
    auto disable = [](CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); };
    AddUpdateCommandUI(ID_FILE_OPEN, disable);
    AddUpdateCommandUI(ID_FILE_SAVE, disable);
}

// A view deleted without an earlier OnDestroy still saves and frees its rows here; the flag keeps
// the teardown from running twice.
CScheduleListView::~CScheduleListView()
{
    if (!m_bDestroyed)
        OnDestroy();
}

COLUMN_DESC* CScheduleListView::GetColumns() { return g_columns; }

std::array<int, CScheduleListView::kColumnCount> CScheduleListView::FittedColumnWidths() const
{
    // The widest text each column can show: a date in every month, every
    // action and state; 0 for the description, whose texts are the user's.
    std::vector<std::string> dates;
    // Day 28 exists in every month, and day, hour and minute all have two digits, so the samples
    // are long without being invalid.
    for (int month = 1; month <= 12; ++month)
        dates.push_back(formatDate(COleDateTime(2026, month, 28, 23, 58, 0)));
    std::vector<std::string> actions;
    for (int action : {ACTION_RECORD, ACTION_PLAY, ACTION_PLAY_RECORD})
        actions.push_back(GetActionText(action));
    std::vector<std::string> states;
    // The loop needs the state values to be consecutive from ENTRY_SCHEDULED to ENTRY_FINISHED; a
    // state outside that range would not be measured.
    for (int state = ENTRY_SCHEDULED; state <= ENTRY_FINISHED; ++state)
        states.push_back(GetStateText(state));
    std::vector<std::string> scheduled = dates, next = dates, executed = dates;
    scheduled.push_back(kUnknown);
    next.push_back(kNever);
    executed.push_back(kUnknown);
    // The order here is the column order. A new column needs its own slot, null if its texts
    // cannot be known in advance.
    const std::vector<std::string>* samples[kColumnCount] = {&scheduled, &actions, nullptr, &next, &states, &executed};
    std::array<int, kColumnCount> widths{};
    for (int column = 0; column < kColumnCount; ++column)
        if (samples[column])
            for (const std::string& text : *samples[column])
                widths[column] = std::max(widths[column], GetCellWidth(column, text));
    return widths;
}

void CScheduleListView::OnInitialUpdate()
{
    // The table's first widths fit what the columns can hold; the list
    // fits the headings and rows at its first show, and widths kept in the
    // profile win over both.
    SetImageList({rowIcon()});
    const std::array<int, kColumnCount> widths = FittedColumnWidths();
    // A width of 0 means not measured, so the description column keeps the width already in the
    // table.
    for (int column = 0; column < kColumnCount; ++column)
        if (widths[column] > 0)
            g_columns[column].width = widths[column];
    CListViewEx::OnInitialUpdate();
    LoadTasks();
}

void CScheduleListView::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // QueueRun was given a pointer to this view, so the host has to drop it before the rows and
    // the view go away.
    m_pHost->ForgetRuns(this);
    // A view destroyed before LoadTasks has an empty list, and saving that would wipe the file.
    // The save also has to come before the rows are freed below.
    if (m_bLoaded)
        SaveTasks();
    // Going from the last row up keeps the remaining indices valid. The row's pointer is cleared
    // before DeleteItem, so nothing called during the deletion can reach freed data.
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        delete GetRowData(row);
        SetRowData(row, nullptr);
        DeleteItem(row);
    }
    SetImageList({});
    CListViewEx::OnDestroy();
}

void CScheduleListView::Log(const std::string& text, int nKind) { m_pHost->AddLogEntry(text, nKind, FALSE); }

CScheduleListView::ITEM_DATA* CScheduleListView::GetRowData(int nRow) const
{
    return static_cast<ITEM_DATA*>(GetItemData(nRow));
}

// Returns -1 when the entry is gone, which callers must expect after any wait.
int CScheduleListView::FindRow(int nTaskId) const
{
    for (int row = 0; row < GetItemCount(); ++row) {
        if (GetRowData(row)->entry.ID == nTaskId)
            return row;
    }
    return -1;
}

// Takes ownership of pData in every case: on a failed insertion it is deleted here and the caller
// must not touch it.
int CScheduleListView::AddRow(ITEM_DATA* pData)
{
    const int row = InsertItem(0, std::string(), 0);
    if (row < 0) {
        delete pData;
        return -1;
    }
    UpdateRow(row, pData);
    return row;
}

void CScheduleListView::UpdateRow(int nRow, ITEM_DATA* pData)
{
    CScheduleEntry& entry = pData->entry;
    // Comes first because the texts below read the state and the next run that belong to this
    // moment.
    entry.UpdateState();
    const std::string scheduled = entry.SCHEDULEDATE.IsValid() ? formatDate(entry.SCHEDULEDATE) : kUnknown;
    // The next start shows for scheduled and running entries that have a valid date; the others
    // show Never.
    const std::string next = (entry.STATE == ENTRY_SCHEDULED || entry.STATE == ENTRY_RUNNING) && entry.NEXTRUN.IsValid()
        ? formatDate(entry.NEXTRUN)
        : kNever;
    const std::string executed = entry.EXECUTEDATE.IsValid() ? formatDate(entry.EXECUTEDATE) : kUnknown;
    SetRowData(nRow, pData);
    SetCellText(nRow, 0, scheduled);
    SetCellText(nRow, 1, GetActionText(entry.ACTION));
    SetCellText(nRow, 2, entry.NAME);
    SetCellText(nRow, 3, next);
    SetCellText(nRow, 5, executed);
    SetCellText(nRow, 4, GetStateText(entry.STATE));
}

// End date, duration and action are not compared, so playing and recording one station at the same
// start count as duplicates. The entry must not be in the list yet, or it would find itself.
int CScheduleListView::FindDuplicate(const ITEM_DATA* pData) const
{
    const CScheduleEntry& entry = pData->entry;
    for (int row = 0; row < GetItemCount(); ++row) {
        const CScheduleEntry& other = GetRowData(row)->entry;
        // The status is compared beside the value, so an unset date does not match a set one that
        // happens to hold the same number.
        if (other.IDLOCATION == entry.IDLOCATION && other.TRIGGER == entry.TRIGGER &&
            other.STARTDATE.GetStatus() == entry.STARTDATE.GetStatus() &&
            static_cast<DATE>(other.STARTDATE) == static_cast<DATE>(entry.STARTDATE) &&
            other.TRIGGERDATA1 == entry.TRIGGERDATA1 && other.TRIGGERDATA2 == entry.TRIGGERDATA2)
            return row;
    }
    return -1;
}

void CScheduleListView::LoadTasks()
{
    std::vector<CScheduleEntry> entries;
    std::vector<std::string> problems;
    const HRESULT result = CTaskFile::ReadTaskFile(m_strTaskFile, &entries, &m_nNextId, m_pStore, &problems);
    // Problems are logged before the result is looked at, so they show even when the file could
    // not be read.
    for (const std::string& problem : problems)
        Log(problem, LOG_ERROR);
    if (SUCCEEDED(result)) {
        for (const CScheduleEntry& entry : entries) {
            auto* data = new ITEM_DATA;
            data->entry = entry;
            data->entry.NAME = entry.NAME;
            // A starting value; UpdateRow, called by AddRow, refreshes the state before it is
            // shown.
            data->entry.STATE = ENTRY_INACTIVE;
            AddRow(data);
        }
    }
    m_bLoaded = true;
}

// The vector borrows the rows' entries for the length of the call. A failed write is logged and
// the list stays as it is.
void CScheduleListView::SaveTasks()
{
    std::vector<const CScheduleEntry*> rows;
    for (int row = 0; row < GetItemCount(); ++row)
        rows.push_back(&GetRowData(row)->entry);
    if (FAILED(CTaskFile::WriteTaskFile(m_strTaskFile, rows)))
        Log("Cannot save the schedule entries to " + m_strTaskFile, LOG_ERROR);
}

// The global qualifier reaches the free function, which this member of the same name would
// otherwise hide.
HRESULT CScheduleListView::RegisterTask(const CScheduleEntry& entry) { return ::RegisterTask(entry, m_pStore); }

// The work happens in the check that the dialog calls at OK: number the entry, look for a
// duplicate, register the task. The row is added after the dialog has closed with OK, and on
// cancel the unique_ptr frees the data.
void CScheduleListView::AddEntry(int nStationId, bool bCheckDuplicate)
{
    CScheduleEntryDlg dialog(this, nStationId, m_pHost);
    auto data = std::make_unique<ITEM_DATA>();
    // The number is taken at the first OK; a refused entry keeps it.
    int id = 0;
    dialog.SetAcceptCheck([&](const SCHEDULE_ENTRY& typed) -> std::string {
        static_cast<SCHEDULE_ENTRY&>(data->entry) = typed;
        // With m_nNextId at 7, the first OK takes 7 and moves the counter to 8; if registration
        // fails, the next OK uses 7 again. Cancelling after that leaves 7 unused.
        if (id == 0)
            id = m_nNextId++;
        data->entry.ID = id;
        if (bCheckDuplicate) {
            // Tested before registration, so a duplicate does not reach the task store. The row it
            // matches is selected and scrolled into view.
            const int row = FindDuplicate(data.get());
            if (row >= 0) {
                SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                EnsureVisible(row);
                m_pHost->AddLogEntry(kDuplicate, LOG_ERROR, TRUE);
                return kDuplicateMessage;
            }
        }
        // Registering inside the check keeps the dialog open with the typed values when the store
        // refuses, so login or times can be corrected.
        return FAILED(RegisterTask(data->entry)) ? kRegisterFailed : std::string();
    });
    if (m_runDialog(dialog) != IDOK)
        return;
    // Ownership passes to the row here, and AddRow frees the data itself if it cannot insert.
    AddRow(data.release());
    SaveTasks();
}

// No station is preselected, and duplicates are refused.
void CScheduleListView::OnAddTask() { AddEntry(-1, true); }

// The station is preselected, and the duplicate check is left out.
void CScheduleListView::OnScheduleLocation(UINT nStationId) { AddEntry(static_cast<int>(nStationId), false); }

void CScheduleListView::OnTaskProperties()
{
    const int row = GetNextSelectedItem(-1);
    if (row < 0)
        return;
    ITEM_DATA* data = GetRowData(row);
    CScheduleEntryDlg dialog(this, -1, m_pHost);
    // The dialog works on a copy, so the row's entry stays unchanged until the dialog has closed
    // with OK.
    dialog.SetEntry(data->entry);
    // An entry that had no task gets a new number, taken at the first OK.
    SCHEDULE_ENTRY edited;
    int newId = 0;
    dialog.SetAcceptCheck([&](const SCHEDULE_ENTRY& typed) -> std::string {
        edited = typed;
        // For any other state the ID comes back from the dialog as it was loaded, and the task is
        // registered under its existing number.
        if (data->entry.GetState() == ENTRY_INACTIVE) {
            if (newId == 0)
                newId = m_nNextId++;
            edited.ID = newId;
        }
        CScheduleEntry entry;
        static_cast<SCHEDULE_ENTRY&>(entry) = edited;
        return FAILED(RegisterTask(entry)) ? kRegisterFailed : std::string();
    });
    if (m_runDialog(dialog) != IDOK)
        return;
    static_cast<SCHEDULE_ENTRY&>(data->entry) = edited;
    UpdateRow(row, data);
    SaveTasks();
}

void CScheduleListView::OnRemoveTask()
{
    if (GetNextSelectedItem(-1) < 0)
        return;
    if (m_pHost->MessageBox(this, kConfirmRemove, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    setUpdatesEnabled(false);
    // The search restarts from the top because a deletion shifts the rows below: with rows 2 and 3
    // selected, deleting 2 turns the old row 3 into row 2, which is found next.
    for (int row = GetNextSelectedItem(-1); row >= 0; row = GetNextSelectedItem(-1)) {
        // The task name is built from the entry's ID, so the data has to live until the store has
        // been asked. A failed deletion is ignored and the row still goes.
        ITEM_DATA* data = GetRowData(row);
        (void)CScheduledTask::Delete(GetTaskName(data->entry.ID).c_str(), m_pStore);
        SetRowData(row, nullptr);
        DeleteItem(row);
        delete data;
    }
    setUpdatesEnabled(true);
    viewport()->update();
    SaveTasks();
}

// Repeats the test of the update handler, because that one sets the command's look and does not
// stop a call from elsewhere.
void CScheduleListView::OnExecuteTask()
{
    const int row = GetNextSelectedItem(-1);
    if (row >= 0 && GetRowData(row)->entry.GetState() != ENTRY_RUNNING)
        ExecuteTask(GetRowData(row)->entry.ID, false);
}

// The handlers that grey commands are applied once, at the end, so a menu shows the state at its
// creation and should be built anew for each opening.
std::unique_ptr<QMenu> CScheduleListView::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    struct Item {
        const char* text;
        UINT id;
    } items[] = {{"&Add Task(s)...", ID_ADD_TASK},    {nullptr, 0}, {"E&xecute Task", ID_EXECUTE_TASK},
                 {"&Remove Task(s)", ID_REMOVE_TASK}, {nullptr, 0}, {"&Properties...", ID_TASK_PROPERTIES}};
    for (const Item& item : items) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        // The id must be attached before UpdateMenuCommandUI, which needs it to match actions with
        // handlers.
        SetCommandId(action, item.id);
        // The id is captured by value because the items array is gone by the time the action is
        // triggered. The choice then takes the same command route as the handlers added in the
        // constructor.
        connect(action, &QAction::triggered, this,
                [this, id = item.id] { OnCmdMsg(id, CN_COMMAND, nullptr, nullptr); });
    }
    UpdateMenuCommandUI(menu.get(), this);
    return menu;
}

void CScheduleListView::contextMenuEvent(QContextMenuEvent* event)
{
    // A click on the headings opens no menu.
    if (header()->geometry().contains(event->pos()))
        return;
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    // exec returns after the menu has closed, so the menu can be owned by this function.
    menu->exec(event->globalPos());
}

void CScheduleListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class goes first so that the click's selection is settled before the properties
    // look for the selected row. With nothing selected no dialog opens.
    CListViewEx::mouseDoubleClickEvent(event);
    OnTaskProperties();
}

// Without the second argument the run counts as unattended, which affects the messages, the timers
// and how a failed dial-up ends.
void CScheduleListView::ExecuteTask(int nTaskId) { ExecuteTask(nTaskId, true); }

// Ends in one of three ways: the run starts at once, it starts without dialling because no dial-up
// is available, or a dial-up is begun and OnRASConnected starts the run later.
void CScheduleListView::ExecuteTask(int nTaskId, bool bUnattended)
{
    if (nTaskId == 0)
        return;
    const int row = FindRow(nTaskId);
    if (row < 0) {
        // A timer left by a removed entry, or one read with another set of
        // the user's files: said where a run nobody watches leaves a trace.
        const std::string text = NoScheduledTaskText(nTaskId);
        Log(text, LOG_ERROR);
        if (bUnattended)
            std::fprintf(stderr, "orvane: %s\n", text.c_str());
        return;
    }
    CScheduleEntry& entry = GetRowData(row)->entry;
    Log(format1("Starting scheduled task %s", EntryName(entry)), LOG_INFO);
    // A view working on a store of its own leaves the program's timers alone.
    if (bUnattended && !m_pStore)
        ArmProgramTasks();  // the item's timer, for its next firing
    if (entry.DIALUP && !IsDialUpAvailable(m_pHost->GetRasService())) {
        // Nothing could be dialled: the run goes on over the network there is.
        Log(format1("Scheduled task %s runs without dialling. ", EntryName(entry)) + kDialUpUnavailable, LOG_NOTE);
    } else if (entry.DIALUP && FindActiveRASConnection(entry.CONNECTION).empty()) {
        // Dialling does not finish within this call, so the run must not be started below; the
        // task ID leads back to this entry.
        StartDialUp(entry.CONNECTION, entry.REDIALATTEMPTS, nTaskId, bUnattended);
        return;
    }
    RunTask(entry);
}

BOOL CScheduleListView::RunTask(CScheduleEntry& entry)
{
    const int nTaskId = entry.ID;
    entry.EXECUTEDATE = COleDateTime::GetCurrentTime();
    // A run of this entry under way goes on as it is.
    if (m_runs.count(nTaskId) == 0) {
        // Stays null for a station without a login, and the host is then given no logon.
        std::unique_ptr<LOGON_INFO> logon;
        if (entry.AUTHORISATION)
            logon = std::make_unique<LOGON_INFO>(LOGON_INFO{entry.LOGIN, entry.PASSWORD});
        // Known before the queue answers: it may say at once that the run started.
        m_runs[nTaskId] = Run{entry.IDLOCATION, false};
        // A duration of -1 is passed on as it is, and any other negative number becomes 0: -1
        // stays -1, -5 gives 0, 90 stays 90.
        const int nMinutes = entry.DURATION == -1 ? -1 : std::max(entry.DURATION, 0);
        const int queued =
            m_pHost->QueueRun(static_cast<UINT>(entry.IDLOCATION), entry.ACTION, nMinutes, logon.get(), this, nTaskId);
        // The logon is wiped and freed right after the call, so the host may use the pointer only
        // during QueueRun and must copy what it needs later.
        if (logon) {
            logon->Password.assign(logon->Password.size(), '\0');
            logon.reset();
        }
        if (!queued) {
            // Without this the record would stay, and the count test above would treat later
            // starts of this entry as already under way.
            m_runs.erase(nTaskId);
            Log(format1("Scheduled task %s was not started: its station is not in the station list", EntryName(entry)),
                LOG_ERROR);
        }
    }
    // Looked up by ID again, since the host may call back into this view from within QueueRun.
    const int row = FindRow(nTaskId);
    if (row >= 0)
        UpdateRow(row, GetRowData(row));
    SaveTasks();
    return TRUE;
}

BOOL CScheduleListView::StartDialUp(const std::string& connection, int nAttempts, int nTaskId, bool bUnattended)
{
    Log(format1("Dialing \"%s\" ...", connection), LOG_INFO);
    // Recorded before the dialog opens, so that an early failure report finds it. At least one
    // attempt is allowed: a setting of 0 or less gives a limit of 1, a setting of 3 a limit of 3.
    m_dialUps[nTaskId] = DialUp{0, std::max(1, nAttempts), bUnattended};
    CRASProgressDlg* dialog = CRASProgressDlg::Open(connection, static_cast<UINT>(std::max(0, nAttempts)), nTaskId,
                                                    this, m_pHost->GetRasService());
    // With nobody there to close it, the dialog of an unattended run goes away by itself once its
    // attempts are used up.
    dialog->SetCloseWhenExhausted(bUnattended);
    dialog->AddObserver(this);
    return TRUE;
}

// An empty name matches the first active connection. An empty handle stands for no match, no
// service and a failed enumeration alike, so callers treat all three as not connected.
ras::HRASCONN CScheduleListView::FindActiveRASConnection(const std::string& name)
{
    ras::IRasService* service = m_pHost->GetRasService();
    std::vector<ras::RASCONN> conns;
    if (!service)
        return {};
    if (const DWORD error = service->RasEnumConnections(&conns)) {
        OutputDebugString(
            ("RasEnumConnections failed: " + std::to_string(error) + " " + ras::RasGetErrorString(error)).c_str());
        return {};
    }
    for (const ras::RASCONN& conn : conns) {
        if (name.empty() || conn.szEntryName == name)
            return conn.hrasconn;
    }
    return {};
}

void CScheduleListView::OnRASConnected(int nTaskId)
{
    // The dial-up is over, so a failure reported later for this task is logged but no longer
    // counted.
    m_dialUps.erase(nTaskId);
    for (int row = 0; row < GetItemCount(); ++row) {
        CScheduleEntry& entry = GetRowData(row)->entry;
        if (entry.ID != nTaskId)
            continue;
        Log(format1("Connected to \"%s\"", entry.CONNECTION), LOG_INFO);
        RunTask(entry);
    }
}

void CScheduleListView::OnRASConnectFailed(DWORD dwError, int nTaskId)
{
    std::string text;
    if (dwError == kDialCancelled) {
        text = "Dialing aborted";
    } else {
        // The reason is cut to kErrorTextChars characters, and an empty one is replaced by a fixed
        // text.
        std::string reason = ras::RasGetErrorString(dwError).substr(0, kErrorTextChars);
        text = format1("Connection failed: %s", reason.empty() ? "Unknown Error" : reason);
    }
    Log(text, LOG_ERROR);
    auto it = m_dialUps.find(nTaskId);
    if (it == m_dialUps.end())
        return;
    // With a limit of 3, the first two failures keep the record and the third ends it. A cancel
    // ends it at once, without being counted.
    if (dwError == kDialCancelled || ++it->second.nFailed >= it->second.nMaxAttempts) {
        // The additional entry is for a run nobody watched: it appears after the last failed
        // attempt, not after a cancel, and needs the row to name the task.
        const int row = FindRow(nTaskId);
        if (it->second.bUnattended && dwError != kDialCancelled && row >= 0)
            Log(format1("Scheduled task %s did not run: no connection could be made",
                        EntryName(GetRowData(row)->entry)),
                LOG_ERROR);
        m_dialUps.erase(it);
    }
}

// Runs are followed through the queue's reports; starts alone tell nothing
// of which entry a station serves.
void CScheduleListView::OnPlayStarted(long) {}

void CScheduleListView::OnRecordStarted(long) {}

void CScheduleListView::OnRunStarted(int nRunId)
{
    auto run = m_runs.find(nRunId);
    if (run == m_runs.end())
        return;
    // Set before the row is looked up, because OnRunEnded uses it to tell a run that started from
    // one that did not.
    run->second.bStarted = true;
    const int row = FindRow(nRunId);
    if (row < 0)
        return;
    ITEM_DATA* data = GetRowData(row);
    data->entry.SetState(ENTRY_RUNNING);
    data->entry.SUCCEEDED = 1;
    UpdateRow(row, data);
    SaveTasks();
}

// Falls back from the entry's name to its station's URL, and then to the task name built from the
// ID, so a log line has something to show.
std::string CScheduleListView::EntryName(const CScheduleEntry& entry)
{
    if (!entry.NAME.empty())
        return entry.NAME;
    // GetAllLocations hands over the station objects. The loop frees each one and therefore must
    // not stop at the first match.
    std::list<LOCATION_ENTRY*> stations;
    m_pHost->GetAllLocations(stations);
    std::string address;
    for (LOCATION_ENTRY* station : stations) {
        if (address.empty() && static_cast<int>(station->ID) == entry.IDLOCATION)
            address = station->URL;
        delete station;
    }
    return address.empty() ? GetTaskName(entry.ID) : address;
}

std::string CScheduleListView::GetRunName(int nRunId)
{
    const int row = FindRow(nRunId);
    return row < 0 ? std::string() : EntryName(GetRowData(row)->entry);
}

// Reports for a run not in m_runs are ignored. A run whose time is over is parked under its
// station until OnLocationStopped; other endings go to FinishRuns at once, except a dropped run,
// which leads to no hang-up or shutdown.
void CScheduleListView::OnRunEnded(int nRunId, RUN_END how)
{
    auto found = m_runs.find(nRunId);
    if (found == m_runs.end())
        return;
    // Copied because the erase below ends the life of the map's record, while the station and the
    // started flag are needed further down.
    const Run run = found->second;
    m_runs.erase(found);
    const int row = FindRow(nRunId);
    if (row < 0)
        return;  // removed meanwhile: nothing is left to follow it
    ITEM_DATA* data = GetRowData(row);
    // The redraw recomputes the state: a once-entry that never ran shows
    // as expired, a repeating one as scheduled again.
    if (data->entry.GetState() == ENTRY_RUNNING)
        data->entry.SetState(ENTRY_FINISHED);
    UpdateRow(row, data);
    SaveTasks();
    if (how == RUN_END::Dropped)
        return;  // the queue said why
    if (!run.bStarted)
        Log(format1("Scheduled task %s ended: its station did not start", EntryName(data->entry)), LOG_ERROR);
    // Hang-up and shutdown wait for a station that goes on for another run.
    if (how == RUN_END::TimeOver)
        m_endedRuns[run.nStationId].push_back(nRunId);
    else
        FinishRuns({nRunId});
}

void CScheduleListView::OnLocationStopped(long nStationId, BOOL)
{
    auto ended = m_endedRuns.find(nStationId);
    if (ended == m_endedRuns.end())
        return;
    // The list is moved out and its record erased before FinishRuns, so a further stop report for
    // this station does not finish the same runs twice.
    const std::vector<int> taskIds = std::move(ended->second);
    m_endedRuns.erase(ended);
    FinishRuns(taskIds);
}

// Runs that waited for the same station are finished together: all their hang-ups come first, then
// at most one shutdown. If several entries ask for one, the last in the list decides.
void CScheduleListView::FinishRuns(const std::vector<int>& taskIds)
{
    const CScheduleEntry* shutdown = nullptr;
    for (int nTaskId : taskIds) {
        const int row = FindRow(nTaskId);
        if (row < 0)
            continue;
        const CScheduleEntry& entry = GetRowData(row)->entry;
        if (entry.HANGUP)
            HangUpConnections(entry.CONNECTION);
        // The range test needs the shutdown kinds to be consecutive from SHUTDOWN_POWEROFF to
        // SHUTDOWN_LOGOFF; a value outside it means no shutdown.
        if (entry.SHUTDOWN >= SHUTDOWN_POWEROFF && entry.SHUTDOWN <= SHUTDOWN_LOGOFF)
            shutdown = &entry;
    }
    if (shutdown)
        OpenShutdown(shutdown->SHUTDOWN, shutdown->SHUTDOWNDELAY, 0);
}

void CScheduleListView::HangUpConnections(const std::string& connection)
{
    ras::IRasService* service = m_pHost->GetRasService();
    if (!service)
        return;
    // Each connection is hung up once; one that does not go away is left
    // rather than asked again for ever.
    std::vector<ras::HRASCONN> done;
    // The active connections are asked for again after each hang-up. With an empty name and
    // connections A and B, A goes first, then B, and an empty handle ends the loop; if A were
    // still reported, it would be found in done and the loop would stop with a log entry.
    for (ras::HRASCONN conn = FindActiveRASConnection(connection); !conn.empty();
         conn = FindActiveRASConnection(connection)) {
        if (std::find(done.begin(), done.end(), conn) != done.end()) {
            Log(format1("The connection \"%s\" did not hang up", connection), LOG_ERROR);
            break;
        }
        done.push_back(conn);
        service->RasHangUp(conn);
    }
}

void CScheduleListView::OpenShutdown(int nKind, int nDelay, int nWaitedMs)
{
    // A recording being finished (its last file closed and tagged) is waited
    // for, within a bound, before the machine may go down.
    if (m_pHost->IsRecording(kActiveRow) && nWaitedMs < kRecordingWaitMs) {
        // Waiting by timer returns to the event loop, where a blocking wait would freeze the
        // window. The waited time grows by kRecordingPollMs per round, and once it reaches
        // kRecordingWaitMs the shutdown dialog opens even if a recording still runs. The timer is
        // tied to this view and does not fire after its destruction.
        QTimer::singleShot(kRecordingPollMs, this, [this, nKind, nDelay, nWaitedMs] {
            OpenShutdown(nKind, nDelay, nWaitedMs + kRecordingPollMs);
        });
        return;
    }
    CShutDownDlg::Open(nKind, nDelay, this, m_pHost->GetPowerControl());
}
