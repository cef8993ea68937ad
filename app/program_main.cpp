#include "app/program_main.h"

#include "app/command_line_info.h"
#include "app/dunmere_app.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kUsageExitCode = 2;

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

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

}  // namespace

int RunOrvane(int argc, char** argv, const std::function<void(CDunmereApp& app)>& plugIn,
              const std::function<void()>& beforeApplication)
{
    CMyCommandLineInfo asked;
    ParseCommandLine(argumentsOf(argc, argv), asked);
    if (asked.m_bHelp) {
        std::fputs(GetCommandLineUsage().c_str(), stdout);
        return 0;
    }
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Orvane needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are not "
                     "set).\nStart it from a desktop session, or with a virtual display: xvfb-run -a ./orvane\n");
        return 1;
    }
    catchTerminationSignals();
    if (beforeApplication)
        beforeApplication();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Quellix"));

    // Qt has taken its own switches (-platform, -style...) out of argv.
    const std::vector<std::string> args = argumentsOf(argc, argv);
    CMyCommandLineInfo parsed;
    ParseCommandLine(args, parsed);
    const std::string unknown = GetUnknownSwitchMessage(parsed);
    if (!unknown.empty()) {
        std::fputs(unknown.c_str(), stderr);
        return kUsageExitCode;
    }

    CDunmereApp app;
    QSocketNotifier terminate(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, [&app] {
        char byte = 0;
        [[maybe_unused]] ssize_t got = read(g_signalPipe[0], &byte, 1);
        app.RequestExit();
    });

    app.SetCommandLine(args);
    app.SetInteractiveStart(TRUE);
    if (plugIn)
        plugIn(app);
    return app.Run();
}
