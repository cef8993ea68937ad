// The program Orvane: an Internet radio player and recorder. Here the shell
// meets the views that plug into it.
#include "app/dunmere_app.h"
#include "views/equalizer/equalizer_dlg.h"
#include "views/library/library_frame.h"
#include "views/library/write_cd_dlg.h"
#include "views/navigator/navigator_frame.h"
#include "views/radio/location_list.h"
#include "views/scheduler/schedule_list_view.h"
#include "views/scheduler/task_manager.h"
#include "views/search/search_bar.h"
#include "views/search/search_view.h"

#include "browser/browser_control.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program like closing its window, so settings
// are saved when the session ends. Installed first, so no signal is lost.
void catchTerminationSignals()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when its display platform finds no display; say what is
// missing instead. A platform chosen on purpose (offscreen, vnc...) is left
// to Qt.
bool hasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
        return true;
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Orvane needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are not "
                     "set).\nStart it from a desktop session, or with a virtual display: xvfb-run -a ./orvane\n");
        return 1;
    }
    catchTerminationSignals();
    // The web navigator's engine shares its GL contexts: set up before the application.
    browser::PrepareApplication();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Quellix"));

    QSocketNotifier terminate(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] ssize_t got = read(g_signalPipe[0], &byte, 1);
        QApplication::closeAllWindows();
        QApplication::quit();
    });

    CDunmereApp app;
    // The views of the later floors register their factories here; a view
    // without one shows as an empty, labelled pane.
    app.GetMainDirector()->RegisterViewFactory(VIEW_RADIO, CreateLocationList);
    app.GetMainDirector()->RegisterTaskManagerFactory(&CreateTaskManager);
    app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, &CreateNavigatorFrame);
    app.GetMainDirector()->RegisterViewFactory(VIEW_LIBRARY,
                                               [](QWidget* parent) -> QWidget* { return new CLibraryFrame(parent); });
    CLibraryView::SetBurnDialogRunner([](CLibraryView* list, QWidget* parent) {
        CWriteCDDlg dialog(list, parent);
        dialog.exec();
    });
    app.GetMainDirector()->RegisterViewFactory(
        VIEW_SCHEDULER, [](QWidget* parent) -> QWidget* { return new CScheduleListView(parent); });
    app.GetMainDirector()->RegisterEqualizerDialogFactory([&app](WINDOWPLACEMENT* placement) -> QWidget* {
        return CEqualizerDlg::Create(app.m_pMainWnd, placement, app.GetRippersManager());
    });
    app.GetMainDirector()->RegisterSearchBarFactory([&app](QWidget* parent) -> QWidget* {
        return new CSearchBar(app.GetMainDirector(), app.GetProfileStream(), parent);
    });
    app.GetMainDirector()->RegisterViewFactory(VIEW_SEARCH, [&app](QWidget* parent) -> QWidget* {
        return new CSearchView(app.GetMainDirector(), app.GetOptions(), parent);
    });
    return app.Run();
}
