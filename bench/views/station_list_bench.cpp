// Fills the station list with 10,000 stations as the station file would
// (every cell set), then sorts it by each column, both ways, and scrolls it
// page by page, painting each page. Reports the times against the target of
// a list that never makes the user wait: a sort under 100 ms.
//   station_list_bench [stations, default 10000]
// The display is the one of the environment, else Qt's offscreen platform.
#include "views/radio/location_list.h"

#include "app/framework/view.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Compared with the slowest single sort of either direction, not with an average, so one slow
// column is enough to miss it.
constexpr double kSortTargetMs = 100;
constexpr double kPageTargetMs = 16;  // one frame at 60 Hz
constexpr int kPagesScrolled = 200;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds the rows from a fixed seed, so repeated runs of one build sort the same data and their
// times can be compared. The words repeat often, which gives the sorts many equal cells, but each
// URL ends in the row index and is therefore unique.
std::vector<LOCATION_ENTRY> makeStations(int count)
{
    const char* words[] = {"Jazz",   "Rock", "Classic", "Radio", "FM",    "Lounge", "Night",   "City", "Wave", "Deep",
                           "Groove", "Talk", "News",    "Dance", "Blues", "Metal",  "Ambient", "Über", "Café", "Noir"};
    const char* statuses[] = {"", "Finished", "Failed", "Play"};
    std::mt19937 random(20240521);
    // Captures by reference, so each call advances the one generator that the number cells also
    // draw from.
    auto word = [&] { return std::string(words[random() % std::size(words)]); };
    std::vector<LOCATION_ENTRY> stations(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        LOCATION_ENTRY& entry = stations[static_cast<size_t>(i)];
        // The port cycles through 8000 to 8099 as i grows; row 250, for example, gets 8050.
        entry.URL = "http://" + word() + std::to_string(random() % 100000) +
            ".example.com:" + std::to_string(8000 + i % 100) + "/station" + std::to_string(i);
        entry.Description = word() + " " + word() + " " + word();
        // Gives 32 to 320 in steps of 32: a draw of 13 leaves 3, and 32 * (1 + 3) is 128.
        entry.Bitrate = std::to_string(32 * (1 + random() % 10));
        entry.Size = std::to_string(random() % 100000) + " K";
        entry.Status = statuses[random() % std::size(statuses)];
        entry.TrackInfo = word() + " - " + word() + " " + word();
        entry.Genre = word();
        entry.Rating = static_cast<int>(random() % 6);
        entry.RunCount = static_cast<int>(random() % 500);
        entry.LastRunned = 40000.0 + (random() % 8000) + (random() % 1000) / 1000.0;
    }
    return stations;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi yields 0 for text that is not a number, and max raises that, like a negative count, to
    // one station.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    // This has to come before QApplication is constructed, since Qt picks its platform plugin
    // there. An explicit QT_QPA_PLATFORM is left as it is.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // Declared before the list, so it is destroyed after it, and the entry addresses handed to
    // AddLocation stay valid for the list's whole life.
    std::vector<LOCATION_ENTRY> stations = makeStations(count);

    CStationListHost host;
    CLocationList list(nullptr, &host);
    list.resize(1200, 700);
    list.show();
    SendInitialUpdate(&list);
    QApplication::processEvents();

    // The clock starts once the stations are built and the window is shown, which keeps both costs
    // out of the load time.
    Clock::time_point start = Clock::now();
    for (LOCATION_ENTRY& entry : stations)
        list.AddLocation(&entry);
    // Runs the events that adding the rows has queued, so that work is counted in the load time
    // too.
    QApplication::processEvents();
    const double loadMs = millisecondsSince(start);
    // A short list would make the later times look better than they are, so the run ends here with
    // exit code 1.
    if (list.GetItemCount() != count) {
        std::fprintf(stderr, "station_list_bench: %d rows listed of %d\n", list.GetItemCount(), count);
        return 1;
    }
    std::printf("stations: %d\nload (add every station, cells set): %.1f ms\n", count, loadMs);

    double worstSort = 0;
    std::printf("sort, by column (ascending / descending):\n");
    for (int position = 0; position < list.GetHeaderItemCount(); ++position) {
        double times[2];
        // Clicks the same column twice: the first time is printed as ascending, the second as
        // descending.
        for (double& time : times) {
            start = Clock::now();
            list.OnColumnClick(position);
            QApplication::processEvents();
            time = millisecondsSince(start);
            worstSort = std::max(worstSort, time);
        }
        const std::string heading = list.model()->headerData(position, Qt::Horizontal).toString().toStdString();
        std::printf("  %-12s %7.1f ms %7.1f ms\n", heading.c_str(), times[0], times[1]);
    }

    // Scrolling: each step moves a page down and paints what shows.
    QScrollBar* bar = list.verticalScrollBar();
    // A page step of 0 would leave the scroll position fixed, hence at least 1.
    const int page = std::max(1, bar->pageStep());
    double worstPage = 0;
    start = Clock::now();
    for (int step = 0; step < kPagesScrolled; ++step) {
        const Clock::time_point pageStart = Clock::now();
        // Wraps round at the end of the list: with a page of 30 and a maximum of 100 the positions
        // run 0, 30, 60, 90, 20. When every row fits, maximum is 0 and max avoids a modulo by
        // zero.
        bar->setValue((step * page) % std::max(1, bar->maximum()));
        // grab paints the viewport into a pixmap before it returns, so the painting falls inside
        // the measured time instead of waiting for a paint event.
        const QPixmap shown = list.viewport()->grab();
        worstPage = std::max(worstPage, millisecondsSince(pageStart));
    }
    const double scrollMs = millisecondsSince(start) / kPagesScrolled;

    std::printf("scroll, a page painted: %.2f ms on average, %.2f ms at worst\n", scrollMs, worstPage);
    std::printf("worst sort: %.1f ms (target under %.0f ms): %s\n", worstSort, kSortTargetMs,
                worstSort < kSortTargetMs ? "met" : "MISSED");
    // A missed target changes the printed word and not the exit code, which stays 0.
    std::printf("worst page: %.2f ms (target under %.0f ms): %s\n", worstPage, kPageTargetMs,
                worstPage < kPageTargetMs ? "met" : "MISSED");
    list.OnDestroy();
    return 0;
}
