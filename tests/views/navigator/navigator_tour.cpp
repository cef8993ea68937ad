// Drives the program's web navigator and saves a picture of the screen at
// each step, for people to look at: a served page of stream links with its
// found links in the results bar, the page's pop-up in a tab of its own,
// and the busy animation over a link list. Run by tests/gui/screenshot.sh
// under a virtual display, with the modules registered in the
// environment's registry; the pages are served on 127.0.0.1.
//   navigator_tour OUT_DIR SUFFIX
#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/resource.h"

#include "browser/browser_control.h"
#include "support/http_page_server.h"

#include "support/screen_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kPageBoundMs = 30000;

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

void shoot(const std::string& folder, const std::string& name, const std::string& suffix)
{
    orvane::test::shoot(folder, name, suffix, 500);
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
<li><a href="/guide.html" target="_blank">Programme guide (opens a window)</a></li>
</ul>
<script>if (location.hash == "#guide") setTimeout(function () { window.open("/guide.html"); }, 300);</script>
</body></html>)";

const char kGuide[] = R"(<!DOCTYPE html><html><head><title>Programme guide</title></head>
<body><h2>Programme guide</h2><p>Mornings: <a href="/listen/morning.pls">Morning show</a></p></body></html>)";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: navigator_tour OUT_DIR SUFFIX\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string suffix = argv[2];
    orvane::test::HttpPageServer server;
    server.setPage("/", kPage);
    server.setPage("/guide.html", kGuide);

    browser::PrepareApplication();
    QApplication application(argc, argv);
    CDunmereApp app;
    app.SetQuiet(TRUE);
    app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, &CreateNavigatorFrame);
    int result = 0;
    QTimer::singleShot(0, [&] {
        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd.data());
        if (!frame) {
            QCoreApplication::exit(1);
            return;
        }
        app.GetOptions()->m_strHomePageUrl = server.url("/");
        frame->OnCmdMsg(ID_VIEW_NAVIGATOR, CN_COMMAND, nullptr, nullptr);
        auto* navigator = dynamic_cast<CNavigatorFrame*>(app.GetMainDirector()->GetPane(PANE_NAVIGATOR));
        if (!navigator) {
            std::fprintf(stderr, "navigator_tour: the program has no navigator\n");
            result = 1;
            frame->close();
            return;
        }
        CNavigatorResultsBar* results = navigator->GetResultsBar();
        auto linksShown = [&](int rows) {
            CListCtrlLink* list = results->GetShownList();
            return list && list->count() == rows && list->GetLinkItem(0) && !list->GetAnimation();
        };
        if (!runUntil([&] { return linksShown(4); }, kPageBoundMs)) {
            std::fprintf(stderr, "navigator_tour: the page's links did not show\n");
            result = 1;
        }
        shoot(folder, "navigator-page", suffix);

        // The page opens its programme guide, which becomes a tab of its own.
        CWebNavigatorView* view = navigator->GetView();
        view->Navigate(server.url("/#guide"));
        if (!runUntil([&] { return view->GetTabCount() == 2 && linksShown(1); }, kPageBoundMs)) {
            std::fprintf(stderr, "navigator_tour: the pop-up did not open as a tab\n");
            result = 1;
        }
        shoot(folder, "navigator-popup", suffix);

        if (CListCtrlLink* list = results->GetShownList()) {
            list->OnDownloadBegin();
            shoot(folder, "navigator-busy", suffix);
            list->OnDownloadComplete();
        }
        frame->close();
    });
    const int exitCode = app.Run();
    return result ? result : exitCode;
}
