// Scheduled recordings as a new user makes them: the program (its station
// list and scheduler over the real rippers manager, loader and engine) with
// an Icecast2 station on 127.0.0.1. A recording is scheduled through the
// Scheduler view's Add Task(s) and the entry dialog, once, at the next
// minute, for one minute. No user manager runs, so the program's own clock
// fires it: it must start within two seconds of its minute, record the
// minute into one tagged file per title, end by itself, and the view must
// show it finished. Two recordings of the station back to back, the second
// handed over before the first ends, must record on without a break. A
// recording of another station, due while the user plays or records the
// first by hand, must stop that one and record.
#include "views/radio/location_list.h"
#include "views/scheduler/schedule_entry_dlg.h"
#include "views/scheduler/schedule_list_view.h"
#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/task_file.h"
#include "views/scheduler/task_manager.h"

#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/output_list.h"
#include "app/resource.h"
#include "app/framework/cmd_target.h"

#include "capturehub_test_support.h"
#include "queue_timers.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icecast_server.h"
#include "support/loader_fixture.h"
#include "support/qt_test_app.h"

#include "tasksched/timer_units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kMount[] = "/local";
constexpr char kStation[] = "Local Test Radio";
constexpr char kOtherMount[] = "/other";
constexpr char kOtherStation[] = "Other Test Radio";
// The feeder's tone falls silent once a period; the cuts land in a silence.
constexpr double kFeedPeriodSeconds = 1.5;
// The minute is taken when at least this far ahead, else the one after.
constexpr qint64 kLeadMs = 8000;
constexpr qint64 kOnTimeMs = 2000;
constexpr int kProgramBoundMs = 300000;
// Back to back: the queue's minutes last a quarter of one, fifteen seconds.
constexpr unsigned kTimeScale = 4;
constexpr qint64 kScaledMinuteMs = 60000 / kTimeScale;

std::string title(const char* part) { return std::string("Scheduled - ") + part; }

bool runUntil(const std::function<bool()>& done, int boundMs) { return orvane::test::qtRunUntil(done, boundMs); }

std::vector<std::string> logTexts(CMainDirector* director)
{
    std::vector<std::string> texts;
    auto* log = dynamic_cast<COutputList*>(director->GetPane(PANE_OUTPUT));
    for (int row = 0; log && row < log->GetModel()->rowCount(); ++row)
        texts.push_back(log->GetModel()->GetText(row, COutputListModel::COLUMN_EVENT));
    return texts;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Schedules the station as a user would in the entry dialog: the station
// row clicked, "When To Start" by Ctrl+Tab, the start's date and time, a
// duration of one minute ticked, OK.
void fillEntryDialog(const QDateTime& start)
{
    auto* dialog = qobject_cast<CScheduleEntryDlg*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    CCustomListCtrl* list = dialog->PageParams().m_list;
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == QLatin1String(kStation))
            row = list->topLevelItem(i);
    ASSERT_TRUE(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    ASSERT_TRUE(runUntil([&] { return dialog->Sheet()->count() == 3 && dialog->OkButton()->isEnabled(); }, 5000));
    EXPECT_EQ(dialog->PageParams().m_pAction->currentText().toStdString(), "Record");
    QTest::keyClick(list, Qt::Key_Tab, Qt::ControlModifier);
    CPropPageTime& time = dialog->PageTime();
    ASSERT_EQ(dialog->Sheet()->currentWidget(), &time);
    EXPECT_EQ(time.m_pKind->currentText().toStdString(), "Once");
    time.m_pageOnce.m_pDate->setDate(start.date());
    time.m_pStartTime->setTime(start.time());
    QTest::mouseClick(time.m_pDurationCheck, Qt::LeftButton);
    EXPECT_EQ(time.m_pDuration->value(), 1);
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
}

}  // namespace

class ScheduledRecordingRoad : public forkline::test::LoaderTest {
protected:
    static void SetUpTestSuite()
    {
        if (!orvane::test::IcecastServer::available())
            return;
        // Made before TMPDIR points at the loaders' private folder.
        std::vector<orvane::test::IcecastMount> mounts(2);
        mounts[0].name = kMount;
        mounts[1].name = kOtherMount;
        server_ = new orvane::test::IcecastServer(mounts);
        orvane::test::FeedOptions feed;
        feed.name = kStation;
        feed.periodSeconds = kFeedPeriodSeconds;
        orvane::test::FeedOptions other = feed;
        other.name = kOtherStation;
        other.frequencyHz = 660;
        ready_ = server_->start() && server_->feed(kMount, feed) && server_->setTitle(kMount, title("Before")) &&
            server_->feed(kOtherMount, other);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!orvane::test::IcecastServer::available() || !orvane::test::haveProgram("ffprobe") ||
            !orvane::test::haveProgram("mpg123"))
            GTEST_SKIP() << "icecast2, ffmpeg, ffprobe or mpg123 missing";
        ASSERT_TRUE(ready_) << server_->errorLog();
        LoaderTest::SetUp();
        ASSERT_EQ(capturehub::test::RegisterModule(TAPLINE_MODULE), S_OK);
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
        orvane::test::qtTestApp();
        records_ = scratchFolder() + "/records";
        fs::create_directories(records_);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            LoaderTest::TearDown();
    }

    // The program's station list and scheduler, its queue made by queue.
    static void RegisterViews(CDunmereApp& app, TaskManagerFactory queue)
    {
        app.SetQuiet(TRUE);
        CMainDirector* director = app.GetMainDirector();
        director->RegisterViewFactory(VIEW_RADIO, CreateLocationList);
        director->RegisterTaskManagerFactory(std::move(queue));
        director->RegisterViewFactory(VIEW_SCHEDULER,
                                      [](QWidget* parent) -> QWidget* { return new CScheduleListView(parent); });
    }

    // The same, the queue's timers running kTimeScale times faster.
    static void RegisterViewsOnScaledTimers(CDunmereApp& app, orvane::test::ScaledTimers& timers)
    {
        RegisterViews(app, [&timers](IStationList* stations, IScheduleView*, QWidget* frame) -> QObject* {
            auto* manager = new CTaskManager(stations, frame, &timers);
            timers.Bind(manager);
            return manager;
        });
    }

    struct Panes {
        CLocationList* stations = nullptr;
        CScheduleListView* scheduler = nullptr;
        LOCATION_ENTRY station;  // the test's, in the list
        int stationRow = -1;
    };
    // In the shown window: the panes, the record folder set, the station added.
    void OpenPanes(CDunmereApp& app, Panes* panes)
    {
        CMainDirector* director = app.GetMainDirector();
        panes->stations = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        panes->scheduler = dynamic_cast<CScheduleListView*>(director->GetPane(PANE_SCHEDULER));
        ASSERT_TRUE(panes->stations && panes->scheduler);
        app.GetOptions()->m_strWorkFolder = records_;
        panes->station.URL = server_->listenUrl(kMount);
        panes->station.Description = kStation;
        panes->stationRow = panes->stations->AddLocation(&panes->station);
        ASSERT_GE(panes->stationRow, 0);
    }

    // Two once-entries recording the station, due this minute, a minute
    // each; their task numbers.
    static std::vector<int> AddMinuteRecordings(CScheduleListView* scheduler, const LOCATION_ENTRY& station)
    {
        std::vector<int> taskIds;
        const COleDateTime now = COleDateTime::GetCurrentTime();
        for (int i = 0; i < 2; ++i) {
            auto* data = new CScheduleListView::ITEM_DATA;
            data->entry.ID = scheduler->GetNextId() + i;
            data->entry.IDLOCATION = static_cast<int>(station.ID);
            data->entry.NAME = station.Description;
            data->entry.ACTION = ACTION_RECORD;
            data->entry.DURATION = 1;
            data->entry.TRIGGER = TRIGGER_ONCE;
            data->entry.STARTDATE =
                COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(), 0);
            taskIds.push_back(data->entry.ID);
            scheduler->AddRow(data);
        }
        return taskIds;
    }

    std::vector<std::string> Recordings() const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(records_, error))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
        return files;
    }

    static orvane::test::IcecastServer* server_;
    static bool ready_;
    std::string records_;
};

orvane::test::IcecastServer* ScheduledRecordingRoad::server_ = nullptr;
bool ScheduledRecordingRoad::ready_ = false;

TEST_F(ScheduledRecordingRoad, AMinuteScheduledInTheDialogIsRecordedOnTimeAndEnds)
{
    CDunmereApp app;
    RegisterViews(app, &CreateTaskManager);
    CMainDirector* director = app.GetMainDirector();

    // The user's part, once the main window shows.
    std::map<std::string, qint64> changedAt;
    const auto use = [&](CMainFrame* frame) {
        Panes panes;
        ASSERT_NO_FATAL_FAILURE(OpenPanes(app, &panes));
        CLocationList* stations = panes.stations;
        CScheduleListView* scheduler = panes.scheduler;

        // Add Task(s) from the Scheduler view, at the next minute far enough ahead.
        frame->OnCmdMsg(ID_VIEW_SCHEDULER, CN_COMMAND, nullptr, nullptr);
        QDateTime start = QDateTime::currentDateTime();
        start.setTime(QTime(start.time().hour(), start.time().minute()));
        start = start.addSecs(60);
        if (QDateTime::currentDateTime().msecsTo(start) < kLeadMs)
            start = start.addSecs(60);
        QTimer::singleShot(200, [&, start] { fillEntryDialog(start); });
        frame->OnCmdMsg(ID_ADD_SCHEDULE_TASK, CN_COMMAND, nullptr, nullptr);
        ASSERT_EQ(scheduler->GetItemCount(), 1);
        CScheduleEntry& entry = scheduler->GetRowData(0)->entry;
        EXPECT_EQ(scheduler->GetCellText(0, 2), kStation);
        EXPECT_EQ(scheduler->GetCellText(0, 4), "Scheduled");
        EXPECT_EQ(entry.DURATION, 1);

        // The timer's run of the entry finds these files wherever it starts.
        FlushProgramTasks();
        const std::string service = std::string(std::getenv("XDG_CONFIG_HOME")) + "/systemd/user/" +
            tasksched::CSystemdTimerActivator::UnitBaseName(GetTaskName(entry.ID)) + "@.service";
        const std::string unit = orvane::test::readFile(service);
        for (const char* variable : {"ORVANE_HOME", "ORVANE_REGISTRY"})
            EXPECT_NE(unit.find("Environment=\"" + std::string(variable) + "=" + std::getenv(variable) + "\""),
                      std::string::npos)
                << unit;
        EXPECT_NE(unit.find("WorkingDirectory=-/"), std::string::npos) << unit;

        // It starts on time: handed to the queue within two seconds of its minute.
        qint64 handedMs = -1;
        ASSERT_TRUE(runUntil(
            [&] {
                if (handedMs < 0 && entry.EXECUTEDATE.IsValid())
                    handedMs = start.msecsTo(QDateTime::currentDateTime());
                return entry.GetState() == ENTRY_RUNNING;
            },
            static_cast<int>(QDateTime::currentDateTime().msecsTo(start)) + 20000))
            << joined(logTexts(director));
        RecordProperty("handed_after_ms", std::to_string(handedMs));
        EXPECT_GE(handedMs, 0);
        EXPECT_LE(handedMs, kOnTimeMs);
        EXPECT_EQ(scheduler->GetCellText(0, 4), "Running");
        EXPECT_NE(joined(logTexts(director)).find(tasksched::kOnlyWhileOpenNote), std::string::npos);

        // Titles change while it records.
        const std::vector<std::pair<int, const char*>> changes = {{12000, "Middle"}, {20000, "Late"}};
        for (const auto& [waitMs, part] : changes) {
            runUntil([] { return false; }, waitMs);
            ASSERT_TRUE(server_->setTitle(kMount, title(part)));
            changedAt[part] = QDateTime::currentMSecsSinceEpoch();
        }

        // Its minute ends it; the view shows it finished.
        ASSERT_TRUE(runUntil([&] { return entry.GetState() == ENTRY_FINISHED && stations->CanPlay(); }, 60000))
            << joined(logTexts(director));
        EXPECT_EQ(scheduler->GetCellText(0, 4), "Finished");
        EXPECT_EQ(scheduler->GetCellText(0, 3), "Never");
        EXPECT_NE(scheduler->GetCellText(0, 5), "Unknown");
        const qint64 ranMs = start.msecsTo(QDateTime::currentDateTime());
        RecordProperty("ended_after_ms", std::to_string(ranMs));
        EXPECT_GE(ranMs, 60000);
        // The station goes down a grace after the minute, in case a run is handed over.
        EXPECT_LE(ranMs, 60000 + CTaskManager::kStopGraceMs + 15000);
    };
    EXPECT_EQ(RunWithMainWindow(app, use, kProgramBoundMs), 0);

    // One tagged file per title heard while recording, none twice: the title
    // recorded whole beside the others, the one its end cut short apart.
    std::map<std::string, std::vector<std::string>> byTitle;
    for (const std::string& file : Recordings())
        byTitle[fs::path(file).stem().string()].push_back(file);
    for (const auto& [part, folder] : {std::pair{"Middle", kStation}, std::pair{"Late", "incomplete"}}) {
        SCOPED_TRACE(part);
        ASSERT_EQ(byTitle[title(part)].size(), 1u);
        const std::string& file = byTitle[title(part)][0];
        EXPECT_EQ(fs::path(file).parent_path().filename(), folder);
        EXPECT_EQ(orvane::test::readFile(file).substr(0, 3), "ID3");
        EXPECT_EQ(orvane::test::probe(file, "format_tags=title"), part);
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", file}, 60000), 0);
    }
    const std::string middle = byTitle[title("Middle")][0];
    const double middleSeconds = static_cast<double>(changedAt["Late"] - changedAt["Middle"]) / 1000.0;
    EXPECT_NEAR(std::stod(orvane::test::probe(middle, "format=duration")), middleSeconds, 2 * kFeedPeriodSeconds);
    for (const auto& [name, files] : byTitle)
        EXPECT_EQ(files.size(), 1u) << name;
}

// Two once-recordings of the station, a minute each (the queue's timers run
// four times faster here), the second handed over as a second start hands
// "-task N" over, a few seconds before the first one's end: the station
// records on past the first one's end until the second one's, with no new
// connection, and the files hold both. Each entry ran and says so.
TEST_F(ScheduledRecordingRoad, ASecondRecordingHandedOverBeforeTheFirstEndsRecordsOnWithoutABreak)
{
    orvane::test::ScaledTimers timers(kTimeScale);
    CDunmereApp app;
    RegisterViewsOnScaledTimers(app, timers);
    CMainDirector* director = app.GetMainDirector();

    std::map<std::string, qint64> changedAt;
    qint64 endedAt = 0;
    std::vector<int> taskIds;
    const auto use = [&](CMainFrame*) {
        Panes panes;
        ASSERT_NO_FATAL_FAILURE(OpenPanes(app, &panes));
        CLocationList* stations = panes.stations;
        CScheduleListView* scheduler = panes.scheduler;
        const LOCATION_ENTRY& station = panes.station;
        const int stationRow = panes.stationRow;
        ASSERT_TRUE(server_->setTitle(kMount, title("First")));

        // Two once-entries, due this minute, one minute each.
        taskIds = AddMinuteRecordings(scheduler, station);
        const auto entry = [&](int i) -> CScheduleEntry& {
            return scheduler->GetRowData(scheduler->FindRow(taskIds[i]))->entry;
        };
        const auto handOver = [&](int i) { app.ProcessPassedArguments({"-task", std::to_string(taskIds[i])}); };
        const auto waitUntilMs = [](qint64 at) {
            runUntil([] { return false; },
                     static_cast<int>(std::max<qint64>(0, at - QDateTime::currentMSecsSinceEpoch())));
        };

        // The first one runs; its minute counts from here.
        const qint64 queuedAt = QDateTime::currentMSecsSinceEpoch();
        handOver(0);
        ASSERT_TRUE(runUntil([&] { return entry(0).GetState() == ENTRY_RUNNING && !Recordings().empty(); }, 10000))
            << joined(logTexts(director));
        waitUntilMs(queuedAt + 4000);
        ASSERT_TRUE(server_->setTitle(kMount, title("Second")));
        changedAt["Second"] = QDateTime::currentMSecsSinceEpoch();

        // The second one, a few seconds before the first one ends, joins the recording.
        waitUntilMs(queuedAt + kScaledMinuteMs - 3000);
        handOver(1);
        EXPECT_EQ(entry(1).GetState(), ENTRY_RUNNING);
        EXPECT_EQ(entry(0).GetState(), ENTRY_RUNNING);

        // The first one's end: it is finished, the station records on.
        ASSERT_TRUE(runUntil([&] { return entry(0).GetState() == ENTRY_FINISHED; }, 10000));
        EXPECT_EQ(entry(1).GetState(), ENTRY_RUNNING);
        waitUntilMs(queuedAt + kScaledMinuteMs + 3000);
        EXPECT_TRUE(stations->IsRecording(stationRow));
        ASSERT_TRUE(server_->setTitle(kMount, title("Third")));
        changedAt["Third"] = QDateTime::currentMSecsSinceEpoch();

        // The second one's end stops it.
        ASSERT_TRUE(runUntil([&] { return entry(1).GetState() == ENTRY_FINISHED && stations->CanPlay(); }, 30000))
            << joined(logTexts(director));
        endedAt = QDateTime::currentMSecsSinceEpoch();
        EXPECT_GE(endedAt - queuedAt, 2 * kScaledMinuteMs - 3000);
        EXPECT_LE(endedAt - queuedAt, 2 * kScaledMinuteMs - 3000 + 10000);
        EXPECT_EQ(scheduler->GetCellText(scheduler->FindRow(taskIds[0]), 4), "Finished");
        EXPECT_EQ(scheduler->GetCellText(scheduler->FindRow(taskIds[1]), 4), "Finished");
    };
    EXPECT_EQ(RunWithMainWindow(app, use, kProgramBoundMs), 0);

    // Both ran, as tasks.xml says.
    std::vector<CScheduleEntry> stored;
    int nextId = 0;
    ASSERT_TRUE(SUCCEEDED(CTaskFile::ReadTaskFile(CTaskFile::GetTaskFilePath(), &stored, &nextId, nullptr, nullptr)));
    ASSERT_EQ(stored.size(), 2u);
    for (const CScheduleEntry& entry : stored)
        EXPECT_EQ(entry.SUCCEEDED, 1) << entry.ID;

    // The title recorded across the first one's end is whole; the one after
    // it holds the rest of the second one's minute.
    std::map<std::string, std::vector<std::string>> byTitle;
    for (const std::string& file : Recordings())
        byTitle[fs::path(file).stem().string()].push_back(file);
    ASSERT_EQ(byTitle[title("Second")].size(), 1u);
    ASSERT_EQ(byTitle[title("Third")].size(), 1u);
    const std::string second = byTitle[title("Second")][0];
    const std::string third = byTitle[title("Third")][0];
    EXPECT_EQ(fs::path(second).parent_path().filename(), kStation);
    EXPECT_EQ(fs::path(third).parent_path().filename(), "incomplete");
    const double secondSeconds = static_cast<double>(changedAt["Third"] - changedAt["Second"]) / 1000.0;
    const double thirdSeconds = static_cast<double>(endedAt - changedAt["Third"]) / 1000.0;
    EXPECT_NEAR(std::stod(orvane::test::probe(second, "format=duration")), secondSeconds, 2 * kFeedPeriodSeconds);
    EXPECT_NEAR(std::stod(orvane::test::probe(third, "format=duration")), thirdSeconds, 2 * kFeedPeriodSeconds + 1);
    for (const std::string& file : {second, third})
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", file}, 60000), 0) << file;
}

// A once-recording of another station, a minute long (the queue's minutes a
// quarter of one here), comes due while the user plays the first station by
// hand, started as a second start hands "-task N" over; and again while the
// user records it, started as the program's own clock starts a task. Each
// time the station the user started is stopped, as the log says, the other
// one records its minute, and the entry ends finished; the first station's
// file cut short by the stop is kept.
TEST_F(ScheduledRecordingRoad, ADueRecordingStopsTheStationTheUserPlaysOrRecordsByHand)
{
    orvane::test::ScaledTimers timers(kTimeScale);
    CDunmereApp app;
    RegisterViewsOnScaledTimers(app, timers);
    CMainDirector* director = app.GetMainDirector();

    const std::string stopped = std::string("Stopped ") + kStation + " for the scheduled task " + kOtherStation;
    const auto use = [&](CMainFrame*) {
        Panes panes;
        ASSERT_NO_FATAL_FAILURE(OpenPanes(app, &panes));
        CLocationList* stations = panes.stations;
        CScheduleListView* scheduler = panes.scheduler;
        const int handRow = panes.stationRow;
        LOCATION_ENTRY other;
        other.URL = server_->listenUrl(kOtherMount);
        other.Description = kOtherStation;
        const int otherRow = stations->AddLocation(&other);
        ASSERT_GE(otherRow, 0);

        // Two once-entries recording the other station for a minute.
        const std::vector<int> taskIds = AddMinuteRecordings(scheduler, other);
        const auto entry = [&](int i) -> CScheduleEntry& {
            return scheduler->GetRowData(scheduler->FindRow(taskIds[i]))->entry;
        };
        const auto count = [&](const std::string& line) {
            const std::vector<std::string> lines = logTexts(director);
            return std::count(lines.begin(), lines.end(), line);
        };
        const auto otherFiles = [&](const char* part) {
            int found = 0;
            for (const std::string& file : Recordings())
                found += fs::path(file).stem() == "Other - " + std::string(part);
            return found;
        };
        const std::vector<std::pair<bool, const char*>> phases = {{false, "First"}, {true, "Second"}};
        for (size_t i = 0; i < phases.size(); ++i) {
            const bool record = phases[i].first;
            const char* part = phases[i].second;
            SCOPED_TRACE(part);
            ASSERT_TRUE(server_->setTitle(kOtherMount, "Other - " + std::string(part)));
            ASSERT_TRUE(server_->setTitle(kMount, title(part)));
            // The user's station runs by hand.
            if (record)
                stations->Record(handRow, nullptr);
            else
                stations->Play(handRow, nullptr);
            const std::string connected = "Connected to " + server_->listenUrl(kMount);
            ASSERT_TRUE(runUntil([&] { return count(connected) == static_cast<long>(i + 1); }, 20000))
                << joined(logTexts(director));
            ASSERT_TRUE(runUntil(
                            [&] {
                                for (const std::string& file : Recordings())
                                    if (fs::path(file).stem() == title(part) && fs::file_size(file) > 16000)
                                        return true;
                                return false;
                            },
                            record ? 20000 : 3000) ||
                        !record)
                << joined(logTexts(director));

            // The entry comes due: a start hands it over, or the clock runs it.
            if (i == 0)
                app.ProcessPassedArguments({"-task", std::to_string(taskIds[i])});
            else
                director->ExecuteTask(taskIds[i]);
            EXPECT_TRUE(runUntil([&] { return count(stopped) == static_cast<long>(i + 1); }, 5000))
                << joined(logTexts(director));
            ASSERT_TRUE(runUntil([&] { return entry(i).GetState() == ENTRY_RUNNING && otherFiles(part) == 1; }, 20000))
                << joined(logTexts(director));
            EXPECT_FALSE(stations->IsPlaying(handRow) || stations->IsRecording(handRow));
            EXPECT_TRUE(stations->IsRecording(otherRow));

            // Its minute ends it, and the station stops.
            ASSERT_TRUE(runUntil(
                [&] {
                    return entry(i).GetState() == ENTRY_FINISHED && !stations->IsRecording(otherRow) &&
                        stations->CanPlay();
                },
                30000))
                << joined(logTexts(director));
            EXPECT_EQ(entry(i).SUCCEEDED, 1);
            EXPECT_EQ(scheduler->GetCellText(scheduler->FindRow(taskIds[i]), 4), "Finished");
            if (!record) {
                EXPECT_FALSE(fs::exists(records_ + "/" + kStation)) << "played, not recorded";
            }
        }
        EXPECT_EQ(count(std::string("Starting scheduled task ") + kOtherStation), 2);
    };
    EXPECT_EQ(RunWithMainWindow(app, use, kProgramBoundMs), 0);

    // The other station's minutes (the server's burst begins each one with a
    // piece under the title it had before); the first station's recording
    // cut short by the stop is kept.
    std::map<std::string, std::vector<std::string>> byTitle;
    double otherSeconds = 0;
    for (const std::string& file : Recordings()) {
        byTitle[fs::path(file).stem().string()].push_back(file);
        if (file.find(std::string("/") + kOtherStation + "/") != std::string::npos)
            otherSeconds += std::stod(orvane::test::probe(file, "format=duration"));
    }
    EXPECT_GT(otherSeconds, 2 * (kScaledMinuteMs / 1000.0 - 5)) << joined(Recordings());
    for (const char* part : {"First", "Second"}) {
        SCOPED_TRACE(part);
        ASSERT_FALSE(byTitle["Other - " + std::string(part)].empty()) << joined(Recordings());
        const std::string& file = byTitle["Other - " + std::string(part)][0];
        EXPECT_GT(std::stod(orvane::test::probe(file, "format=duration")), 5.0);
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", file}, 60000), 0) << file;
    }
    ASSERT_EQ(byTitle[title("Second")].size(), 1u) << joined(Recordings());
    const std::string cut = byTitle[title("Second")][0];
    EXPECT_EQ(fs::path(cut).parent_path().filename(), "incomplete");
    EXPECT_GT(fs::file_size(cut), 16000u);
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", cut}, 60000), 0) << cut;
}
