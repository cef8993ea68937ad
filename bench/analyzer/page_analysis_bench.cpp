// Times what the user interface thread does with a completed page of many
// links (the web engine reads the page in its own process): parsing the
// page's HTML into a document, the page analyzer's pass over it (links and
// Windows Media objects, NavigateComplete to a listener that only counts),
// and a listener reading every found object as the navigator's link list
// does. The page mixes stream links, other links, entities, non-ASCII
// names, tables and a few media objects. Runs the analyzer server through
// COM activation, registered in a private hive.
//   page_analysis_bench [links, default 10000] [rounds, default 20]
#include "analyzer_session.h"

#include "bench/stopwatch.h"
#include "support/temp_dir.h"

#include "com/runtime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvane::bench::Stopwatch;
using orvane::bench::Timing;

std::string makePage(int links)
{
    static const char* const kKinds[] = {".pls", ".m3u", ".asx", ".ram", ".html", "/stream", ".asf", ""};
    std::string html = "<html><head><title>Stations</title></head><body><table>\n";
    for (int i = 0; i < links; ++i) {
        const char* kind = kKinds[i % 8];
        html += "<tr><td>" + std::to_string(i) + "</td><td><a href=\"";
        html += i % 16 == 5 ? "mms://media" + std::to_string(i) + ".test/live" : "station/" + std::to_string(i) + kind;
        html += "\">Station " + std::to_string(i) + " &amp; Caf&eacute; \xE2\x80\x94 <b>Rock</b></a></td></tr>\n";
        if (i % 100 == 0)
            html += "<tr><td><object classid=\"clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95\"><param name=FileName "
                    "value=\"show" +
                std::to_string(i) + ".asx\"></object></td></tr>\n";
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
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    orvane::test::TempDir sandbox;
    setenv("ORVANE_REGISTRY", sandbox.file("registry.reg").c_str(), 1);
    CoInitialize(nullptr);
    if (!orvane::test::RegisterPagetools(ORVANE_PAGETOOLS_MODULE)) {
        std::fprintf(stderr, "page_analysis_bench: cannot register %s\n", ORVANE_PAGETOOLS_MODULE);
        return 1;
    }

    const std::string url = "http://radio.test/list.html";
    const std::string page = makePage(links);
    Timing parse, analysis, reading;
    size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        orvane::test::AnalyzerSession session;
        if (!session.ok())
            return 1;
        Stopwatch watch;
        CComPtr<IHTMLDocument2> document = orvane::test::ParsePage(page, url);
        watch.stop(&parse.wall, &parse.cpu);

        // The listener of the session copies every object; time the pass
        // with a listener that only counts.
        session.events.Unadvise(session.parser);
        watch.start();
        session.browser->BeginTop(url);
        session.browser->CompleteTopWith(document, url);
        watch.stop(&analysis.wall, &analysis.cpu);

        CComQIPtr<IConnectionPointContainer> container(session.parser.p);
        session.events.Advise(session.parser);
        session.browser->CompleteTopWith(document, url);  // fires again with the same collection
        watch.start();
        found = orvane::test::ReadObjects(session.events.completed.at(0).objects).size();
        watch.stop(&reading.wall, &reading.cpu);
    }

    std::printf("page of %d links (%zu bytes), %d rounds, median wall and CPU times:\n", links, page.size(), rounds);
    auto row = [](const char* what, const Timing& timing) {
        std::printf("  %-32s %8.2f ms %8.2f ms\n", what, median(timing.wall), median(timing.cpu));
    };
    row("parse HTML into a document", parse);
    row("analyse (links, media objects)", analysis);
    row("listener reads every object", reading);
    std::printf("  %-32s %8.2f ms %8.2f ms  (target: under 200 ms; %zu objects found)\n", "on the UI thread in all",
                median(parse.wall) + median(analysis.wall) + median(reading.wall),
                median(parse.cpu) + median(analysis.cpu) + median(reading.cpu), found);
    CoUninitialize();
    return 0;
}
