// Puts the program's window on the screen with the web navigator showing a
// served page of stream links and a pop-up tab, for look.sh to take
// pictures of: the modules registered in a private hive, the page served on
// 127.0.0.1, the navigator shown through its view command, the busy
// animation held over the link list once the page is in. Prints "ready"
// when each picture can be taken and waits for a line on its input before
// going on; ends when its input closes or a bound passes.
#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/resource.h"

#include "browser/browser_control.h"
#include "support/http_page_server.h"

#include "com/runtime.h"
#include "win32/module.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

constexpr int kBoundMs = 90000;

bool Register(const char* path)
{
    HMODULE module = LoadLibrary(path);
    auto entry = module ? ocom::FunctionCast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    const bool done = entry && SUCCEEDED(entry());
    if (module)
        FreeLibrary(module);
    return done;
}

bool runUntil(const std::function<bool()>& done, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Says "ready" and waits for the picture to be taken (a line on stdin).
void picture(const char* name)
{
    runUntil([] { return false; }, 700);
    std::printf("ready %s\n", name);
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        std::exit(0);
}

const char kPage[] = R"(<!DOCTYPE html>
<html><head><title>Orvane test radio: stations of the week</title>
<style>body{font-family:sans-serif;margin:24px} li{margin:6px 0}</style></head>
<body><h1>Stations of the week</h1>
<p>Listen to our stations in your favourite player.</p>
<ul>
<li><a href="/listen/rock.pls">Rock Antenna</a> (128 kbps)</li>
<li><a href="/listen/jazz.m3u">Late Night Jazz</a></li>
<li><a href="mms://media.example.org/talk">Talk Live (Windows Media)</a></li>
<li><a href="/listen/classic.asx"></a></li>
<li><a href="/about.html">About us</a></li>
<li><a href="/popup.html" target="_blank">Programme guide (opens a window)</a></li>
</ul>
<script>setTimeout(function () { if (location.hash == "#guide") window.open("/popup.html"); }, 300);</script>
</body></html>)";

const char kPopup[] = R"(<!DOCTYPE html><html><head><title>Programme guide</title></head>
<body><h2>Programme guide</h2><p>Mornings: <a href="/listen/morning.pls">Morning show</a></p></body></html>)";

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/orvane-navigator-look-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string home = folder;
    setenv("ORVANE_REGISTRY", (home + "/registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("ORVANE_AUDIO", "null", 1);

    orvane::test::HttpPageServer server;
    server.setPage("/", kPage);
    server.setPage("/popup.html", kPopup);

    browser::PrepareApplication();
    QApplication application(argc, argv);
    CoInitialize(nullptr);
    for (const char* module :
         {TAPLINE_MODULE, CAPTUREHUB_MODULE, FORKLINE_MODULE, PAGETOOLS_MODULE, VECTORSTAGE_MODULE})
        if (!Register(module)) {
            std::fprintf(stderr, "%s did not register\n", module);
            return 1;
        }

    int result = 1;
    {
        CDunmereApp app;
        app.SetQuiet(TRUE);
        app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, &CreateNavigatorFrame);
        QTimer::singleShot(0, [&] {
            auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
            if (!frame) {
                QCoreApplication::exit(1);
                return;
            }
            app.GetOptions()->m_strHomePageUrl = server.url("/");
            frame->OnCmdMsg(ID_VIEW_NAVIGATOR, CN_COMMAND, nullptr, nullptr);
            auto* navigator = dynamic_cast<CNavigatorFrame*>(app.GetMainDirector()->GetPane(PANE_NAVIGATOR));
            CNavigatorResultsBar* results = navigator->GetResultsBar();
            runUntil(
                [&] {
                    CListCtrlLink* list = results->GetShownList();
                    return list && list->count() > 1 && !list->GetAnimation();
                },
                30000);
            picture("page");

            // The page opens its programme guide, which becomes a tab of its own.
            CWebNavigatorView* view = navigator->GetView();
            view->Navigate(server.url("/#guide"));
            runUntil(
                [&] {
                    CListCtrlLink* list = results->GetShownList();
                    return view->GetTabCount() == 2 && list && list->GetLinkItem(0) && !list->GetAnimation();
                },
                30000);
            CListCtrlLink* list = results->GetShownList();
            if (list)
                list->OnDownloadBegin();
            picture("busy");
            if (list)
                list->OnDownloadComplete();
            frame->close();
        });
        QTimer::singleShot(kBoundMs, &application, &QApplication::quit);
        result = app.Run();
    }
    CoUninitialize();
    std::filesystem::remove_all(home);
    return result;
}
