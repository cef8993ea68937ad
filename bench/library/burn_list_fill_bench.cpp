// Fills the burn list with a folder of 500 MP3 files through the real media
// information server and reports how long it took and the longest time the
// window's event loop went unserved meanwhile (it stays responsive because
// the files are read on the loader thread). Run by hand:
//   burn_list_fill_bench [files, default 500] [raw]
// With "raw" the files have no Xing/Info frame, as the engine's recordings,
// so that their length is counted frame by frame.
#include "views/library/library_view.h"

#include "app/main_director.h"

#include "com/runtime.h"

#include "support/child_process.h"
#include "support/com_test_support.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const bool raw = argc > 2 && std::string(argv[2]) == "raw";
    orvane::test::TempDir dir;
    setenv("ORVANE_REGISTRY", dir.file("registry.reg").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CoInitialize(nullptr);
    for (const char* module : {TAGPROBE_MODULE, TAPLINE_MODULE})
        ocom::test::CallRegistrationEntry(module, false);

    // One three-minute recording under many names (hard links: no disk space).
    const fs::path folder = fs::path(dir.path()) / "Burn folder";
    fs::create_directories(folder);
    const std::string first = (folder / "track 0000.mp3").string();
    if (!orvane::test::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=180", "-ac", "2", "-b:a", "128k", "-write_xing",
                                  raw ? "0" : "1", first})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    for (int i = 1; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track %04d.mp3", i);
        fs::create_hard_link(first, folder / name);
    }

    CMainDirector director;
    CLibraryView view(nullptr, &director);
    view.SetLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    view.OnInitialUpdate();
    view.resize(700, 500);
    view.show();

    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start();
    view.AddFile(folder.string());
    view.WaitIdle(10 * 60 * 1000);
    const qint64 total = clock.elapsed();

    std::printf("burn list: %d of %d files in %.2f s (%.2f ms a file), total time %s\n", view.GetItemCount(), files,
                total / 1000.0, static_cast<double>(total) / files, view.GetTotalText().c_str());
    std::printf("longest time the window's events waited: %lld ms\n", static_cast<long long>(longestStall));
    CoUninitialize();
    return view.GetItemCount() == files ? 0 : 1;
}
