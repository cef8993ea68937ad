// The program's shell run as its own process with a station list and a
// scheduler that only write down what reaches them, for the tests of the
// hand-over between two copies. Lines go to the file $ORVANE_HANDOVER_LOG:
//   import <path or address>        the station list imported it
//   task <number>                   the scheduler ran the task
//   state view=<n> minimized=<0|1>  the window's state, at every change
//   splash                          the splash window showed
//   modal <class>|none              a modal window opened or all closed
// With ORVANE_HANDOVER_SETUP=away the window is minimised and the scheduler
// view shown once the start-up is done.
#include "app/dunmere_app.h"
#include "app/framework/view.h"
#include "app/program_main.h"
#include "app/services/task_services.h"
#include "app/splash_wnd.h"

#include "quiet_stations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kStatePollMs = 20;

void note(const std::string& line)
{
    const char* path = std::getenv("ORVANE_HANDOVER_LOG");
    if (!path)
        return;
    std::ofstream log(path, std::ios::app);
    log << line << '\n';
}

class NotedStations : public QuietStations {
public:
    void ImportList(const std::string& path, BOOL) override { note("import " + path); }
};

class NotedScheduler : public QWidget, public CView, public IScheduleView {
public:
    void ExecuteTask(int id) override { note("task " + std::to_string(id)); }
    void ScheduleLocation(UINT) override {}
    ITaskObserver* GetTaskObserver() override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv)
{
    return RunOrvane(argc, argv, [](CDunmereApp& app) {
        CMainDirector* director = app.GetMainDirector();
        director->RegisterViewFactory(VIEW_RADIO, [](QWidget* parent) -> QWidget* {
            auto* view = new NotedStations;
            view->setParent(parent);
            return view;
        });
        director->RegisterViewFactory(VIEW_SCHEDULER, [](QWidget* parent) -> QWidget* {
            auto* view = new NotedScheduler;
            view->setParent(parent);
            return view;
        });
        const char* setup = std::getenv("ORVANE_HANDOVER_SETUP");
        const bool away = setup && std::strcmp(setup, "away") == 0;
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [] {
            static bool splashSeen = false;
            if (!splashSeen && CSplashWnd::GetSplash())
                note("splash"), splashSeen = true;
            static std::string modal = "none";
            QWidget* shown = QApplication::activeModalWidget();
            const std::string now = shown ? shown->metaObject()->className() : "none";
            if (now != modal)
                note("modal " + (modal = now));
        });
        QObject::connect(timer, &QTimer::timeout, [&app, director, away, last = std::string(), done = false]() mutable {
            QWidget* window = app.m_pMainWnd.data();
            if (!window || !app.IsStartupCompleted())
                return;
            if (away && !done) {
                done = true;
                director->ShowSchedulerView();
                window->showMinimized();
            }
            const std::string state = "state view=" + std::to_string(director->GetActiveView()) +
                " minimized=" + std::to_string(window->isMinimized() ? 1 : 0);
            if (state != last)
                note(last = state);
        });
        timer->start(kStatePollMs);
    });
}
