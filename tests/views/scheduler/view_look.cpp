// Shows the scheduler view with a few entries, the entry dialog on each of
// its pages, the dial-up dialog after a failed attempt and, later, an entry
// refused as a duplicate (its dialog open under the message, for look.sh's
// second screen), and saves a picture of each into the folder given
// (look.sh), so someone can look at them. Stations, phone book and queue
// are the tests' doubles; message boxes are the program's.
#include "views/scheduler/ras_progress_dlg.h"
#include "views/scheduler/schedule_entry_dlg.h"
#include "views/scheduler/schedule_list_view.h"

#include "scheduler_test_host.h"

#include "support/temp_dir.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests' host, with message boxes shown as the program shows them.
class ShowingHost : public orvane::test::TestSchedulerHost {
public:
    int MessageBox(QWidget* pParent, const std::string& text, UINT nType) override
    {
        TestSchedulerHost::MessageBox(pParent, text, nType);
        return GetProgramSchedulerHost().MessageBox(pParent, text, nType);
    }
};

// A phone book whose every dial fails at once.
class FailingRas : public orvane::test::FakeRas {
public:
    DWORD RasDial(const std::string&, ras::RasDialNotifier, ras::HRASCONN*) override
    {
        return ras::ERROR_AUTHENTICATION_FAILURE;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    orvane::test::TempDir dir;
    tasksched::CFileTaskStore store(dir.file("store"), nullptr);
    ShowingHost host;
    FailingRas ras;
    ras.entries = {"Office DSL", "Mobile", "Backup line"};
    host.ras = &ras;
    // More stations than the list shows at once.
    std::vector<std::string> stations = {"Jazz Night Radio", "Morning News", "Classic Rock 24/7"};
    for (int i = 4; i <= 30; ++i)
        stations.push_back("Station " + std::to_string(i));
    host.stations.SetStations(stations);

    CScheduleListView view(nullptr, &host, &store, dir.file("tasks.xml"));
    view.OnInitialUpdate();
    view.resize(700, 240);  // as narrow as the program's first window has it
    const char* names[] = {"Jazz Night Radio", "Morning News", "Classic Rock 24/7"};
    for (int i = 0; i < 3; ++i) {
        auto* data = new CScheduleListView::ITEM_DATA;
        data->entry.ID = i + 1;
        data->entry.IDLOCATION = i + 1;
        data->entry.NAME = names[i];
        data->entry.ACTION = i % 3;
        data->entry.TRIGGER = i == 0 ? TRIGGER_ONCE : TRIGGER_DAILY;
        data->entry.TRIGGERDATA1 = 1;
        data->entry.SCHEDULEDATE = COleDateTime::GetCurrentTime();
        data->entry.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(i == 0 ? -1 : 1, 0, 0, 0);
        view.AddRow(data);
    }
    view.move(20, 20);
    view.show();

    CScheduleEntryDlg dialog(nullptr, 22, &host);
    dialog.move(20, 290);
    dialog.show();
    CRASProgressDlg* dialUp = CRASProgressDlg::Open("Office DSL", 3, 1, nullptr, &ras);
    dialUp->move(500, 290);

    QTimer::singleShot(800, [&] {
        bool saved = view.grab().save(folder + "/view.png");
        saved = dialog.grab().save(folder + "/entry-station.png") && saved;
        dialog.Sheet()->setCurrentWidget(&dialog.PageTime());
        QApplication::processEvents();
        saved = dialog.grab().save(folder + "/entry-once.png") && saved;
        dialog.PageTime().m_pKind->setCurrentIndex(2);
        QApplication::processEvents();
        saved = dialog.grab().save(folder + "/entry-weekly.png") && saved;
        dialog.PageTime().m_pKind->setCurrentIndex(3);
        QApplication::processEvents();
        saved = dialog.grab().save(folder + "/entry-monthly.png") && saved;
        dialog.Sheet()->setCurrentWidget(&dialog.PageAdvanced());
        QApplication::processEvents();
        saved = dialog.grab().save(folder + "/entry-advanced.png") && saved;
        saved = dialUp->grab().save(folder + "/dialup.png") && saved;

        // A machine without a dial-up service: the page says so.
        ras.enumError = ras::ERROR_RASMAN_CANNOT_INITIALIZE;
        CScheduleEntryDlg noDialUp(nullptr, 2, &host);
        noDialUp.show();
        noDialUp.PageParams().OnTimer();  // the pages join at the next tick
        noDialUp.Sheet()->setCurrentWidget(&noDialUp.PageAdvanced());
        QApplication::processEvents();
        saved = noDialUp.grab().save(folder + "/entry-advanced-no-dialup.png") && saved;
        std::printf("%s\n", saved ? "saved" : "not saved");
        std::fflush(stdout);
    });
    // The same entry added twice: the second stays open under the message.
    QTimer::singleShot(2800, [&] {
        dialog.hide();
        dialUp->hide();
        view.SetDialogRunner([](CScheduleEntryDlg& entry) {
            entry.show();
            entry.move(20, 290);
            entry.PageParams().m_list->SelectRow(0);
            entry.PageParams().OnTimer();
            entry.Sheet()->setCurrentWidget(&entry.PageTime());
            entry.PageTime().m_pageOnce.m_pDate->setDate(QDate::currentDate().addDays(1));
            entry.PageTime().m_pStartTime->setTime(QTime(10, 0));
            QApplication::processEvents();
            entry.OnOK();
            return entry.result() == QDialog::Accepted ? IDOK : IDCANCEL;
        });
        view.OnAddTask();
        QTimer::singleShot(1600, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        view.OnAddTask();
    });
    QTimer::singleShot(5000, &application, &QApplication::quit);
    return application.exec();
}
