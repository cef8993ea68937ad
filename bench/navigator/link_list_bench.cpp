// Times what the user interface thread does when a page of many links
// completes in a tab of the web navigator: the page analyzer's pass with
// the tab's link list rebuilt from what it found (every link a stream, so
// every link is a row), then the next pass of the event loop, which lays
// out and paints the list. The browser control is a fake that hands the
// analyzer a document parsed beforehand (the web engine reads the page in
// its own process); the analyzer and the busy animation are the real
// servers, registered in a private hive. Offscreen.
//   link_list_bench [links, default 10000] [rounds, default 10]
#include "navigator_test_support.h"

#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "support/qt_test_app.h"
#include "bench/stopwatch.h"
#include "support/temp_dir.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using orvane::bench::Stopwatch;
using orvane::bench::Timing;

std::string makePage(int links)
{
    static const char* const kKinds[] = {".pls", ".m3u", ".asx", ".ram"};
    std::string html = "<html><head><title>Stations</title></head><body><table>\n";
    for (int i = 0; i < links; ++i) {
        html += "<tr><td><a href=\"";
        html += i % 5 == 4 ? "mms://media" + std::to_string(i) + ".test/live"
                           : "station/" + std::to_string(i) + kKinds[i % 4];
        html += "\">Station " + std::to_string(i) + " &amp; Caf&eacute; \xE2\x80\x94 Rock</a></td></tr>\n";
    }
    return html + "</table></body></html>\n";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int links = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    orvane::test::TempDir sandbox;
    setenv("ORVANE_REGISTRY", sandbox.file("registry.reg").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    orvane::test::qtTestApp();
    ocom::test::Apartment apartment;
    if (!orvane::test::RegisterNavigatorModules()) {
        std::fprintf(stderr, "link_list_bench: cannot register the page analyzer or the animation\n");
        return 1;
    }

    const std::string url = "http://radio.test/list.html";
    const std::string page = makePage(links);
    Timing analysis, paint;
    int rows = 0;
    for (int round = 0; round < rounds; ++round) {
        auto owned = std::make_unique<orvane::test::CTestNavigatorHost>("Software\\Quellix\\LinkListBench");
        orvane::test::CTestNavigatorHost* host = owned.get();
        CNavigatorFrame frame(nullptr, std::move(owned));
        frame.resize(1000, 700);
        frame.show();
        SendInitialUpdate(&frame);
        frame.GetView()->Navigate(url);
        QApplication::processEvents();
        CComPtr<IHTMLDocument2> document = orvane::test::ParsePage(page, url);
        orvane::test::CFakeBrowser* browser = host->browsers.at(0);
        browser->BeginTop(url);
        QApplication::processEvents();

        Stopwatch watch;
        browser->CompleteTopWith(document, url);
        watch.stop(&analysis.wall, &analysis.cpu);
        watch.start();
        QApplication::processEvents();
        watch.stop(&paint.wall, &paint.cpu);
        rows = frame.GetResultsBar()->GetShownList()->count();
    }

    std::printf("page of %d stream links (%zu bytes), %d rounds, median wall and CPU times:\n", links, page.size(),
                rounds);
    auto row = [](const char* what, const Timing& timing) {
        std::printf("  %-40s %8.2f ms %8.2f ms\n", what, median(timing.wall), median(timing.cpu));
    };
    row("analyse and rebuild the link list", analysis);
    row("next event loop pass (layout, paint)", paint);
    std::printf("  %-40s %8.2f ms %8.2f ms  (%d rows)\n", "on the UI thread in all",
                median(analysis.wall) + median(paint.wall), median(analysis.cpu) + median(paint.cpu), rows);
    return 0;
}
