#include "views/scheduler/schedule_list_view.h"

#include "views/scheduler/schedule_entry_dlg.h"
#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/shut_down_dlg.h"
#include "views/scheduler/task_file.h"

#include "queue_timers.h"
#include "scheduler_test_host.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"

#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using orvane::test::FakeRas;
using orvane::test::ManualTimers;
using orvane::test::qtRunUntil;
using orvane::test::TestSchedulerHost;
using tasksched::CFileTaskStore;

namespace {

constexpr const char* kRegisterFailed = "Cannot add schedule entry \nPossible reasons: \n";

// A store that refuses every item, as a task service that is not there.
class RefusingStore : public CFileTaskStore {
public:
    using CFileTaskStore::CFileTaskStore;
    HRESULT Save(const std::string&, const tasksched::TASK_WORK_ITEM&, BOOL) override { return E_FAIL; }
};

// The open shutdown countdowns.
std::vector<CShutDownDlg*> shutdownDialogs()
{
    std::vector<CShutDownDlg*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<CShutDownDlg*>(widget); dialog && dialog->isVisible())
            found.push_back(dialog);
    }
    return found;
}

void closeShutdownDialogs()
{
    for (CShutDownDlg* dialog : shutdownDialogs())
        dialog->OnCancel();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class FakePower : public power::IPowerControl {
public:
    power::Permission Can(power::PowerAction) override { return power::Permission::Yes; }
    bool Do(power::PowerAction action, std::string*) override
    {
        done.push_back(action);
        return true;
    }
    std::vector<power::PowerAction> done;
};

class ScheduleListView : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        timers.manager = &host.queue;
        timers.postToQt = true;
        host.stations.SetStations({"S1", "S2", "S3"});
        host.ras = &ras;
        host.power = &power;
    }

    void TearDown() override { closeShutdownDialogs(); }

    CScheduleListView& view()
    {
        if (!m_view) {
            m_view = std::make_unique<CScheduleListView>(nullptr, &host, store(), dir.file("tasks.xml"));
            m_view->SetDialogRunner([this](CScheduleEntryDlg& dialog) {
                ++dialogRuns;
                dialog.show();
                const int answer = script ? script(dialog) : IDCANCEL;
                dialog.hide();
                return answer;
            });
            m_view->OnInitialUpdate();
            host.stations.AddObserver(m_view->GetTaskObserver());
        }
        return *m_view;
    }

    virtual tasksched::ITaskStore* store() { return &taskStore; }

    // A script for the dialog: station nStation, start tomorrow at hh:mm,
    // then OK.
    static std::function<int(CScheduleEntryDlg&)> choose(int nStation, int nAction, int hour = 10, int minute = 0)
    {
        return [=](CScheduleEntryDlg& dialog) {
            CCustomListCtrl* list = dialog.PageParams().m_list;
            list->SelectRow(nStation - 1);
            if (!qtRunUntil([&] { return dialog.Sheet()->count() == 3; }))
                return IDCANCEL;
            dialog.PageParams().m_pAction->setCurrentIndex(nAction == ACTION_PLAY ? 2 : nAction == ACTION_PLAY_RECORD);
            dialog.Sheet()->setCurrentWidget(&dialog.PageTime());
            QApplication::processEvents();
            dialog.PageTime().m_pageOnce.m_pDate->setDate(QDate::currentDate().addDays(1));
            dialog.PageTime().m_pStartTime->setTime(QTime(hour, minute));
            dialog.OnOK();
            return dialog.result() == QDialog::Accepted ? IDOK : IDCANCEL;
        };
    }

    std::vector<std::string> storedTasks() { return taskStore.ItemNames(); }

    // Adds an entry for the station straight into the view, registered.
    CScheduleEntry& addEntry(int nStation, int nAction, int nDuration = -1)
    {
        auto* data = new CScheduleListView::ITEM_DATA;
        CScheduleEntry& entry = data->entry;
        entry.ID = view().GetNextId() + static_cast<int>(added++);
        entry.IDLOCATION = nStation;
        entry.NAME = "S" + std::to_string(nStation);
        entry.ACTION = nAction;
        entry.DURATION = nDuration;
        entry.TRIGGER = TRIGGER_DAILY;
        entry.TRIGGERDATA1 = 1;
        entry.STARTDATE = COleDateTime(2024, 1, 1, 10, 0, 0);
        view().AddRow(data);
        return view().GetRowData(view().FindRow(entry.ID))->entry;
    }

    int rowState(int nTaskId) { return view().GetRowData(view().FindRow(nTaskId))->entry.GetState(); }

    bool commandEnabled(UINT nId)
    {
        CCmdUI ui(nId);
        view().OnCmdMsg(nId, CN_UPDATE_COMMAND_UI, &ui, nullptr);
        return ui.m_bEnabled;
    }

    orvane::test::TempDir dir;
    CFileTaskStore taskStore{dir.file("store"), nullptr};
    ManualTimers timers;  // the queue's durations, on the test's clock
    TestSchedulerHost host{&timers};
    FakeRas ras;
    FakePower power;
    std::function<int(CScheduleEntryDlg&)> script;
    int dialogRuns = 0;
    size_t added = 0;
    std::unique_ptr<CScheduleListView> m_view;
};

class ScheduleListViewRefusing : public ScheduleListView {
protected:
    tasksched::ITaskStore* store() override { return &refusing; }
    RefusingStore refusing{dir.file("refusing"), nullptr};
};

}  // namespace

// The same station, trigger and start with another action is refused as a
// duplicate from the Add command, accepted from the station list's schedule
// command; every entry gets its own task and tasks.xml follows at once.
// At first show every column fits its heading and its texts (dates in the
// locale's form, actions, states, the longest description); widths the
// user set are kept from then on.
TEST_F(ScheduleListView, ColumnsFitTheirTextsAtFirstShowAndKeptWidthsWin)
{
    std::vector<CScheduleEntry> entries(3);
    const char* names[] = {"Local Test Radio", "A station with a long name for its description", "S3"};
    for (int i = 0; i < 3; ++i) {
        CScheduleEntry& entry = entries[i];
        entry.ID = i + 1;
        entry.IDLOCATION = i + 1;
        entry.NAME = names[i];
        entry.ACTION = i == 1 ? ACTION_PLAY_RECORD : ACTION_RECORD;
        entry.TRIGGER = TRIGGER_DAILY;
        entry.TRIGGERDATA1 = 1;
        entry.SCHEDULEDATE = COleDateTime(2026, 12, 17, 19, 20, 0);
        entry.EXECUTEDATE = COleDateTime(2026, 9, 28, 23, 58, 0);
        entry.STARTDATE = COleDateTime(2026, 12, 17, 19, 20, 0);
        ASSERT_EQ(RegisterTask(entry, &taskStore), S_OK);
    }
    std::vector<const CScheduleEntry*> rows;
    for (const CScheduleEntry& entry : entries)
        rows.push_back(&entry);
    ASSERT_EQ(CTaskFile::WriteTaskFile(dir.file("tasks.xml"), rows), S_OK);

    CScheduleListView& list = view();
    ASSERT_EQ(list.GetItemCount(), 3);
    list.resize(700, 240);
    list.show();
    ASSERT_TRUE(qtRunUntil([&] {
        for (int column = 0; column < CScheduleListView::kColumnCount; ++column)
            if (list.IsColumnFitPending(column))
                return false;
        return true;
    }));
    const QFontMetrics metrics = list.fontMetrics();
    const int inset = 2 * metrics.horizontalAdvance(QLatin1Char(' '));
    for (int position = 0; position < list.GetHeaderItemCount(); ++position) {
        const int width = list.GetColumnWidth(position);
        EXPECT_GE(width, list.header()->sectionSizeHint(position)) << "heading of column " << position;
        // As the list draws a cell: two blanks either side, the icon before the first column's text.
        const int room = width - 2 * inset -
            (position == 0 ? CScheduleListView::kIconMargin + CScheduleListView::kIconSize + inset / 2 - inset : 0);
        for (int row = 0; row < list.GetItemCount(); ++row) {
            const QString text = QString::fromStdString(list.GetItemText(row, position));
            EXPECT_EQ(metrics.elidedText(text, Qt::ElideRight, room), text) << "row " << row << ", column " << position;
        }
    }

    list.SetColumnWidth(0, 60);
    list.OnDestroy();
    m_view.reset();
    EXPECT_EQ(view().GetColumnWidth(0), 60);
    EXPECT_EQ(view().GetColumnWidth(1), view().FittedColumnWidths()[1]);
}

// Shown without entries, the columns keep waiting for rows: a view closed
// then stores no widths, and the first entry shown widens the description
// to its name.
TEST_F(ScheduleListView, ColumnsShownEmptyWaitForTheirFirstRows)
{
    const auto showEmpty = [this] {
        view().resize(700, 240);
        view().show();
        QApplication::processEvents();
        QApplication::processEvents();
        for (int column = 0; column < CScheduleListView::kColumnCount; ++column)
            EXPECT_TRUE(view().IsColumnFitPending(column)) << "column " << column;
    };
    showEmpty();
    view().OnDestroy();
    m_view.reset();
    showEmpty();

    const std::string name = "Evening Jazz and Blues from the Harbour";
    auto* data = new CScheduleListView::ITEM_DATA;
    data->entry.ID = view().GetNextId();
    data->entry.IDLOCATION = 1;
    data->entry.NAME = name;
    view().AddRow(data);
    ASSERT_TRUE(qtRunUntil([&] { return !view().IsColumnFitPending(2); }));
    EXPECT_GE(view().GetColumnWidth(2), view().GetCellWidth(2, name));
    EXPECT_GT(view().GetColumnWidth(2), 150);  // wider than the table has it
}

TEST_F(ScheduleListView, DuplicatesAreRefusedOnlyFromTheAddCommand)
{
    script = choose(2, ACTION_RECORD);
    view().OnAddTask();
    ASSERT_EQ(view().GetItemCount(), 1);
    EXPECT_EQ(view().GetCellText(0, 2), "S2");
    EXPECT_EQ(view().GetCellText(0, 1), "Record");
    EXPECT_EQ(view().GetCellText(0, 4), "Scheduled");
    EXPECT_NE(view().GetCellText(0, 3), "Never");

    script = choose(2, ACTION_PLAY);
    view().OnAddTask();
    EXPECT_EQ(view().GetItemCount(), 1);
    EXPECT_TRUE(host.Logged("Duplicate schedule entry", LOG_ERROR));
    EXPECT_EQ(view().GetNextSelectedItem(-1), 0);

    view().ScheduleLocation(2);
    ASSERT_EQ(view().GetItemCount(), 2);
    EXPECT_EQ(view().GetCellText(0, 1), "Play");
    EXPECT_EQ(view().GetRowData(0)->entry.ID, 3);  // the refused duplicate used up 2
    EXPECT_EQ(storedTasks(), (std::vector<std::string>{GetTaskName(1), GetTaskName(3)}));
    const std::string file = orvane::test::readFile(dir.file("tasks.xml"));
    EXPECT_NE(file.find("<ID>3</ID>"), std::string::npos);
    EXPECT_NE(file.find("<ID>1</ID>"), std::string::npos);
}

// An entry refused at OK keeps its dialog open with the message and the
// entry as typed; OK on the corrected entry takes it. A duplicate from the
// Add command: the duplicate row is selected behind the dialog and the log
// says so too.
TEST_F(ScheduleListView, ARefusedDuplicateKeepsItsDialogOpenAsTyped)
{
    script = choose(2, ACTION_RECORD);
    view().OnAddTask();
    ASSERT_EQ(view().GetItemCount(), 1);

    script = [&](CScheduleEntryDlg& dialog) {
        EXPECT_EQ(choose(2, ACTION_PLAY, 10, 0)(dialog), IDCANCEL);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages.back().rfind("Duplicate schedule entry\n", 0), 0u) << host.messages.back();
        EXPECT_EQ(dialog.PageParams().GetLocationId(), 2);
        EXPECT_EQ(dialog.PageParams().m_pAction->currentText().toStdString(), "Play");
        EXPECT_EQ(dialog.PageTime().m_pageOnce.m_pDate->date(), QDate::currentDate().addDays(1));
        EXPECT_EQ(dialog.PageTime().m_pStartTime->time(), QTime(10, 0));
        EXPECT_EQ(view().GetNextSelectedItem(-1), 0);
        dialog.PageTime().m_pStartTime->setTime(QTime(11, 0));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        return dialog.result() == QDialog::Accepted ? IDOK : IDCANCEL;
    };
    view().OnAddTask();
    EXPECT_EQ(dialogRuns, 2);
    ASSERT_EQ(view().GetItemCount(), 2);
    EXPECT_EQ(view().GetCellText(0, 1), "Play");
    EXPECT_EQ(view().GetRowData(0)->entry.STARTDATE.GetHour(), 11);
    EXPECT_EQ(view().GetRowData(0)->entry.ID, 2);
    EXPECT_TRUE(host.Logged("Duplicate schedule entry", LOG_ERROR));
    EXPECT_EQ(storedTasks(), (std::vector<std::string>{GetTaskName(1), GetTaskName(2)}));
}

// A task the store refuses keeps the dialog open with the message, when
// adding, scheduling from the station list and editing; Cancel then leaves
// the list as it was (adding has used up one task number).
TEST_F(ScheduleListViewRefusing, AFailedRegistrationKeepsTheDialogOpenUntilCancel)
{
    std::vector<std::string> actions;
    const auto okThenCancel = [&](int nStation) {
        return [&, nStation](CScheduleEntryDlg& dialog) {
            EXPECT_EQ(choose(nStation, ACTION_PLAY)(dialog), IDCANCEL);
            EXPECT_TRUE(dialog.isVisible());
            actions.push_back(dialog.PageParams().m_pAction->currentText().toStdString());
            return IDCANCEL;
        };
    };
    script = okThenCancel(1);
    view().OnAddTask();
    script = okThenCancel(3);
    view().ScheduleLocation(3);
    EXPECT_EQ(dialogRuns, 2);
    ASSERT_EQ(host.messages.size(), 2u);
    for (const std::string& message : host.messages)
        EXPECT_EQ(message.rfind(kRegisterFailed, 0), 0u);
    EXPECT_EQ(view().GetItemCount(), 0);
    EXPECT_EQ(view().GetNextId(), 3);

    CScheduleEntry& entry = addEntry(2, ACTION_RECORD);
    view().SetItemState(view().FindRow(entry.ID), LVIS_SELECTED, LVIS_SELECTED);
    script = okThenCancel(2);
    view().OnTaskProperties();
    EXPECT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(actions, (std::vector<std::string>{"Play", "Play", "Play"}));
    EXPECT_EQ(entry.ACTION, ACTION_RECORD);
    EXPECT_EQ(view().GetCellText(view().FindRow(entry.ID), 1), "Record");
}

// An entry loaded without its task shows "Unknown" and "Never"; editing it
// gives it a new number and leaves the old one's task alone.
TEST_F(ScheduleListView, EditingAnInactiveEntryGivesItANewNumber)
{
    ASSERT_TRUE(orvane::test::writeFile(dir.file("tasks.xml"),
                                        "<SCHEDULED_TASKS><TASK><ID>4</ID><IDLOCATION>3</IDLOCATION><NAME>S3</NAME>"
                                        "<ACTION>0</ACTION><DURATION>-1</DURATION></TASK></SCHEDULED_TASKS>"));
    ASSERT_EQ(view().GetItemCount(), 1);
    EXPECT_EQ(view().GetCellText(0, 0), "Unknown");
    EXPECT_EQ(view().GetCellText(0, 3), "Never");
    EXPECT_EQ(view().GetCellText(0, 4), "Inactive");
    EXPECT_EQ(view().GetCellText(0, 5), "Unknown");
    EXPECT_EQ(view().GetNextId(), 5);

    view().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    script = [](CScheduleEntryDlg& dialog) {
        if (!qtRunUntil([&] { return dialog.Sheet()->count() == 3; }))
            return IDCANCEL;
        dialog.Sheet()->setCurrentWidget(&dialog.PageTime());
        QApplication::processEvents();
        dialog.PageTime().m_pageOnce.m_pDate->setDate(QDate::currentDate().addDays(2));
        dialog.OnOK();
        return dialog.result() == QDialog::Accepted ? IDOK : IDCANCEL;
    };
    view().OnTaskProperties();
    EXPECT_EQ(view().GetRowData(0)->entry.ID, 5);
    EXPECT_EQ(view().GetCellText(0, 4), "Scheduled");
    EXPECT_EQ(storedTasks(), std::vector<std::string>{GetTaskName(5)});
}

// Removing three selected rows asks once and deletes three tasks; No keeps them.
TEST_F(ScheduleListView, RemovingSelectedRowsAsksOnce)
{
    script = choose(1, ACTION_RECORD, 9);
    view().ScheduleLocation(1);
    script = choose(2, ACTION_RECORD, 10);
    view().ScheduleLocation(2);
    script = choose(3, ACTION_RECORD, 11);
    view().ScheduleLocation(3);
    ASSERT_EQ(view().GetItemCount(), 3);
    ASSERT_EQ(storedTasks().size(), 3u);
    for (int row = 0; row < 3; ++row)
        view().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    host.answers.push_back(IDNO);
    view().OnRemoveTask();
    EXPECT_EQ(view().GetItemCount(), 3);
    view().OnRemoveTask();
    EXPECT_EQ(host.messages, std::vector<std::string>(2, "Are you sure to remove selected entries?"));
    EXPECT_EQ(view().GetItemCount(), 0);
    EXPECT_TRUE(storedTasks().empty());
    EXPECT_FALSE(commandEnabled(CScheduleListView::ID_REMOVE_TASK));
    EXPECT_EQ(orvane::test::readFile(dir.file("tasks.xml")).find("<TASK>"), std::string::npos);
}

// A run goes through the queue: the entry that was executed runs when its
// station starts (not another row of the same station), Execute Task is
// greyed meanwhile, and the stop finishes it. Task 0 does nothing; a number
// no entry has is said in the log, and on stderr for a run nobody watches.
TEST_F(ScheduleListView, ARunMarksItsOwnEntryRunningUntilItsStationStops)
{
    const int lower = addEntry(2, ACTION_RECORD).ID;
    const int upper = addEntry(2, ACTION_PLAY).ID;
    view().ExecuteTask(0);
    EXPECT_TRUE(host.log.empty());
    testing::internal::CaptureStderr();
    view().ExecuteTask(99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvane: There is no scheduled task 99\n");
    EXPECT_EQ(host.log, (std::vector<std::pair<std::string, int>>{{"There is no scheduled task 99", LOG_ERROR}}));
    host.log.clear();

    view().ExecuteTask(lower);
    EXPECT_TRUE(host.Logged("Starting scheduled task S2", LOG_INFO));
    ASSERT_EQ(host.stations.calls.size(), 1u);
    EXPECT_EQ(host.stations.calls[0].what, "record");
    ASSERT_TRUE(qtRunUntil([&] { return rowState(lower) == ENTRY_RUNNING; }));
    EXPECT_NE(rowState(upper), ENTRY_RUNNING);
    EXPECT_EQ(view().GetRowData(view().FindRow(lower))->entry.SUCCEEDED, 1);
    EXPECT_EQ(view().GetRowData(view().FindRow(upper))->entry.SUCCEEDED, 0);
    EXPECT_TRUE(view().GetRowData(view().FindRow(lower))->entry.EXECUTEDATE.IsValid());
    EXPECT_FALSE(view().GetRowData(view().FindRow(upper))->entry.EXECUTEDATE.IsValid());
    view().SetItemState(view().FindRow(lower), LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_FALSE(commandEnabled(CScheduleListView::ID_EXECUTE_TASK));
    EXPECT_TRUE(commandEnabled(CScheduleListView::ID_TASK_PROPERTIES));
    std::unique_ptr<QMenu> menu = view().CreateContextMenu();
    ASSERT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(menu->actions()[2]->text().toStdString(), "E&xecute Task");
    EXPECT_FALSE(menu->actions()[2]->isEnabled());

    host.stations.EndRun(FALSE);
    EXPECT_EQ(rowState(lower), ENTRY_SCHEDULED);  // a repeating entry goes back to scheduled
    EXPECT_TRUE(commandEnabled(CScheduleListView::ID_EXECUTE_TASK));
    EXPECT_TRUE(shutdownDialogs().empty());
}

// Two once-entries of one station back to back, the second handed over a
// few seconds before the first one's minute ends: the station records on
// until the second one's end, each row is running for its own time and
// finished after it, both say in tasks.xml that they ran, and the
// shutdown the first one asks for waits for the station's stop.
TEST_F(ScheduleListView, BackToBackRunsOfOneStationEachKeepTheirOwnTime)
{
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const COleDateTime minute(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(), 0);
    CScheduleEntry& first = addEntry(2, ACTION_RECORD, 1);
    first.TRIGGER = TRIGGER_ONCE;
    first.STARTDATE = minute;
    first.SHUTDOWN = SHUTDOWN_POWEROFF;
    CScheduleEntry& second = addEntry(2, ACTION_RECORD, 1);
    second.TRIGGER = TRIGGER_ONCE;
    second.STARTDATE = minute;

    view().ExecuteTask(first.ID);
    ASSERT_TRUE(qtRunUntil([&] { return first.GetState() == ENTRY_RUNNING; }));
    timers.advanceMs(55000);
    view().ExecuteTask(second.ID);
    EXPECT_EQ(second.GetState(), ENTRY_RUNNING);  // its station records already
    timers.advanceMs(5000);  // the first one's minute is over
    qtRunUntil([] { return false; }, 100);
    EXPECT_EQ(first.GetState(), ENTRY_FINISHED);
    EXPECT_EQ(view().GetCellText(view().FindRow(first.ID), 4), "Finished");
    EXPECT_EQ(second.GetState(), ENTRY_RUNNING);
    EXPECT_TRUE(host.stations.IsRecording(kActiveRow));
    EXPECT_EQ(host.stations.calls.size(), 1u);  // one record call, no stop
    EXPECT_TRUE(shutdownDialogs().empty());

    timers.advanceMs(55000);
    EXPECT_EQ(second.GetState(), ENTRY_FINISHED);
    timers.advanceMs(CTaskManager::kStopGraceMs);
    ASSERT_TRUE(qtRunUntil([&] { return host.stations.Active() == 0; }));
    EXPECT_EQ(host.stations.calls.back().what, "stop record");
    EXPECT_EQ(shutdownDialogs().size(), 1u);

    std::vector<CScheduleEntry> stored;
    int nextId = 0;
    ASSERT_TRUE(SUCCEEDED(CTaskFile::ReadTaskFile(dir.file("tasks.xml"), &stored, &nextId, store(), nullptr)));
    ASSERT_EQ(stored.size(), 2u);
    for (const CScheduleEntry& entry : stored) {
        EXPECT_EQ(entry.SUCCEEDED, 1) << entry.ID;
        EXPECT_TRUE(entry.EXECUTEDATE.IsValid()) << entry.ID;
    }
}

// A login pair reaches the station with the request however long it waits,
// and the password is in no log line.
TEST_F(ScheduleListView, TheLoginPairWaitsWithTheRequest)
{
    CScheduleEntry& entry = addEntry(3, ACTION_RECORD);
    entry.AUTHORISATION = 1;
    entry.LOGIN = "listener";
    entry.PASSWORD = "s3cret";
    view().ExecuteTask(addEntry(1, ACTION_PLAY).ID);  // another entry's station runs
    view().ExecuteTask(entry.ID);
    ASSERT_EQ(host.stations.calls.size(), 1u);
    qtRunUntil([] { return false; }, 100);
    host.stations.EndRun(FALSE);
    ASSERT_TRUE(qtRunUntil([&] { return host.stations.calls.size() == 2; }));
    EXPECT_EQ(host.stations.calls[1].what, "record");
    EXPECT_EQ(host.stations.calls[1].login, "listener");
    for (const auto& line : host.log)
        EXPECT_EQ(line.first.find("s3cret"), std::string::npos);
}

// A connection already up is not dialled again; at the end, hang-up with an
// empty name takes every connection down, and the shutdown countdown opens,
// also after a run that failed.
TEST_F(ScheduleListView, HangUpAndShutdownFollowTheRunEvenWhenItFails)
{
    ras.active = {{"/ac/1", "Office DSL"}, {"/ac/2", "Mobile"}};
    CScheduleEntry& entry = addEntry(1, ACTION_RECORD);
    entry.DIALUP = 1;
    entry.CONNECTION = "Office DSL";
    entry.HANGUP = 1;
    entry.SHUTDOWN = SHUTDOWN_SUSPEND;
    entry.SHUTDOWNDELAY = 30;
    view().ExecuteTask(entry.ID);
    EXPECT_FALSE(host.Logged("Dialing", LOG_INFO));
    ASSERT_EQ(host.stations.calls.size(), 1u);
    ASSERT_TRUE(qtRunUntil([&] { return rowState(entry.ID) == ENTRY_RUNNING; }));
    entry.CONNECTION.clear();
    host.stations.EndRun(TRUE);
    EXPECT_EQ(ras.hungUp, (std::vector<std::string>{"Office DSL", "Mobile"}));
    ASSERT_EQ(shutdownDialogs().size(), 1u);
    EXPECT_EQ(shutdownDialogs()[0]->GetText(), "Suspend in 30 sec");
}

// A station that fails before it starts still ends the run: a log line,
// hang-up and the countdown, not a run that waits for ever.
TEST_F(ScheduleListView, AStationThatNeverStartsEndsTheRun)
{
    ras.active = {{"/ac/1", "Office DSL"}};
    CScheduleEntry& entry = addEntry(2, ACTION_RECORD);
    entry.HANGUP = 1;
    entry.CONNECTION = "Office DSL";
    entry.SHUTDOWN = SHUTDOWN_POWEROFF;
    host.stations.startsRuns = false;
    view().ExecuteTask(entry.ID);
    host.stations.FailStart(2);
    EXPECT_TRUE(host.Logged("Scheduled task S2 ended: its station did not start", LOG_ERROR));
    EXPECT_EQ(ras.hungUp, std::vector<std::string>{"Office DSL"});
    EXPECT_EQ(shutdownDialogs().size(), 1u);
    EXPECT_NE(rowState(entry.ID), ENTRY_RUNNING);
}

// The countdown waits for a recording that is still being finished.
TEST_F(ScheduleListView, ShutdownWaitsForTheRecordingToBeFinished)
{
    CScheduleEntry& entry = addEntry(2, ACTION_RECORD);
    entry.SHUTDOWN = SHUTDOWN_POWEROFF;
    view().ExecuteTask(entry.ID);
    ASSERT_TRUE(qtRunUntil([&] { return rowState(entry.ID) == ENTRY_RUNNING; }));
    host.stations.finishingRecording = true;
    host.stations.EndRun(FALSE);
    qtRunUntil([] { return false; }, 2 * CScheduleListView::kRecordingPollMs + 100);
    EXPECT_TRUE(shutdownDialogs().empty());
    host.stations.finishingRecording = false;
    EXPECT_TRUE(qtRunUntil([] { return shutdownDialogs().size() == 1; }));
}

// A request the queue dropped before it started is no run any more: a later
// stop of its station neither ends the entry nor powers anything off. The
// log names the entry (by its station's address when it has no name) and
// its station.
TEST_F(ScheduleListView, ARequestDroppedByTheQueueIsNoRunToEnd)
{
    const int other = addEntry(1, ACTION_PLAY, 2).ID;
    CScheduleEntry& entry = addEntry(2, ACTION_RECORD, 1);
    entry.SHUTDOWN = SHUTDOWN_POWEROFF;
    entry.NAME.clear();
    view().ExecuteTask(other);  // another entry's station runs
    ASSERT_TRUE(qtRunUntil([&] { return rowState(other) == ENTRY_RUNNING; }));
    view().ExecuteTask(entry.ID);
    EXPECT_TRUE(host.Logged("Starting scheduled task http://127.0.0.1:8000/2", LOG_INFO));
    timers.advanceMinutes(1);  // its minute is over while it waits
    EXPECT_TRUE(host.Logged(
        "The request for S2 (scheduled task http://127.0.0.1:8000/2) waited past its duration and was dropped",
        LOG_NOTE));
    EXPECT_EQ(view().GetCellText(view().FindRow(entry.ID), 4), "Scheduled");
    host.stations.EndRun(FALSE);
    host.stations.FailStart(2);
    EXPECT_FALSE(host.Logged("did not start", LOG_ERROR));
    EXPECT_TRUE(shutdownDialogs().empty());
    EXPECT_EQ(entry.SUCCEEDED, 0);
}

// A run that comes due while the user plays or records another station
// stops that station, as the log says, and starts once it has stopped.
TEST_F(ScheduleListView, ADueRunStopsTheStationTheUserRuns)
{
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "recorded" : "played");
        host.stations.calls.clear();
        CScheduleEntry& entry = addEntry(3, ACTION_RECORD, 1);
        if (record)
            host.stations.RecordLocation(1, nullptr);
        else
            host.stations.PlayLocation(1, nullptr);
        view().ExecuteTask(entry.ID);
        EXPECT_TRUE(host.Logged("Stopped S1 for the scheduled task S3", LOG_NOTE));
        ASSERT_TRUE(qtRunUntil([&] { return rowState(entry.ID) == ENTRY_RUNNING; }));
        std::vector<std::string> calls;
        for (const auto& call : host.stations.calls)
            calls.push_back(call.what + " " + std::to_string(call.station));
        EXPECT_EQ(
            calls,
            (std::vector<std::string>{record ? "record 1" : "play 1", "stop record 1", "stop play 1", "record 3"}));
        timers.advanceMinutes(1);
        timers.advanceMs(CTaskManager::kStopGraceMs);
        ASSERT_TRUE(qtRunUntil([&] { return rowState(entry.ID) != ENTRY_RUNNING && host.stations.Active() == 0; }));
        host.log.clear();
    }
}
