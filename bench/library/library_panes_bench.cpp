// The program's cost while it records a station, with the Library's folder
// panes on the folder being recorded into, beside its cost for the same
// recording with the Library never shown. The program is the real one (its
// views, the real rippers manager, loader and engine registered in a private
// hive), started with the station's address as a user does, the new station
// recorded at once; it runs under the desktop's icon theme (XDG_CURRENT_DESKTOP,
// GNOME when unset). Each run is a process of its own; the CPU time of the
// whole process is taken over the measured seconds, after a warm-up.
//   library_panes_bench [seconds, default 20] [rounds, default 3]
// The display is the one of the environment, else Qt's offscreen platform
// (which gives no desktop icon theme). The folder tree shows the folders
// above the record folder too, made in TMPDIR: their changes per second are
// reported with each run, as a busy one adds the tree's work of its own.
#include "capturehub_test_support.h"
#include "program/plug_views.h"

#include "app/dunmere_app.h"
#include "app/main_director.h"
#include "app/program_main.h"
#include "app/services/library_services.h"
#include "support/icy_script_server.h"
#include "support/radio_program.h"
#include "support/temp_dir.h"
#include "win32/registry.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildSwitch = "--measure";
constexpr const char* kLibraryMode = "library";
constexpr const char* kNeverMode = "never";
constexpr const char* kResultPrefix = "cost ";
constexpr double kWarmUpSeconds = 3;
constexpr double kRecordingBoundSeconds = 30;
constexpr int kPollMs = 100;
constexpr int kTickMs = 100;
constexpr double kTrackSeconds = 6;
constexpr double kSilenceSeconds = 1;
constexpr double kTargetRatio = 1.5;
constexpr const char* kOptionsKey = "Software\\Quellix\\Orvane\\Options";
constexpr const char* kTipKey = "Software\\Quellix\\Orvane\\Tip";

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The folder the track being recorded grows in, once there is one.
std::string incompleteFolder(const std::string& recordFolder)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(recordFolder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && it->path().filename() == "incomplete")
            return it->path().string();
    return {};
}

int filesUnder(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        count += it->is_regular_file(error) ? 1 : 0;
    return count;
}

// One run, in a process of its own: the program records the station at
// url; once the recording runs, the Library is shown with its panes on the
// folder being written (in library mode), and the process's CPU time over
// the measured seconds goes to stdout.
int measure(char** argv)
{
    const bool library = std::strcmp(argv[2], kLibraryMode) == 0;
    const double seconds = std::atof(argv[3]);
    const std::string recordFolder = argv[4];
    // The program sees its own name and the address only.
    char* programArgs[] = {argv[0], argv[5], nullptr};

    enum class Stage { WaitingForRecording, WarmingUp, Measuring };
    Stage stage = Stage::WaitingForRecording;
    const Clock::time_point started = Clock::now();
    Clock::time_point stageStart = started;
    double cpuAtStart = 0;
    int result = 1;
    return RunOrvane(
               2, programArgs,
               [&](CDunmereApp& app) {
                   PlugViews(app);
                   auto* timer = new QTimer(qApp);
                   QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
                       switch (stage) {
                       case Stage::WaitingForRecording: {
                           const std::string folder = incompleteFolder(recordFolder);
                           if (folder.empty()) {
                               if (secondsSince(started) > kRecordingBoundSeconds) {
                                   std::fprintf(stderr, "the station was not recorded\n");
                                   timer->stop();
                                   app.RequestExit();
                               }
                               return;
                           }
                           if (library) {
                               CMainDirector* director = app.GetMainDirector();
                               director->ShowLibraryView();
                               if (auto* tree = dynamic_cast<IFolderTree*>(director->GetPane(PANE_SHELLTREE)))
                                   tree->SelectPath(folder);
                           }
                           stage = Stage::WarmingUp;
                           stageStart = Clock::now();
                           return;
                       }
                       case Stage::WarmingUp:
                           if (secondsSince(stageStart) < kWarmUpSeconds)
                               return;
                           stage = Stage::Measuring;
                           stageStart = Clock::now();
                           cpuAtStart = cpuSeconds();
                           return;
                       case Stage::Measuring:
                           if (secondsSince(stageStart) < seconds)
                               return;
                           std::printf("%s%.3f %.3f %d\n", kResultPrefix, cpuSeconds() - cpuAtStart,
                                       secondsSince(stageStart), filesUnder(recordFolder));
                           std::fflush(stdout);
                           result = 0;
                           timer->stop();
                           app.RequestExit();
                           return;
                       }
                   });
                   timer->start(kPollMs);
               },
               PrepareViews) == 0
        ? result
        : 1;
}

bool setProfileValue(const char* keyPath, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool set = RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

bool setProfileNumber(const char* keyPath, const char* name, DWORD value)
{
    return setProfileValue(keyPath, name, REG_DWORD, &value, sizeof value);
}

// A station that sends a program of tones in real time, a new title at each
// silence, so the recording makes a file per track.
bool startStation(double seconds, orvane::test::IcyScriptServer& server)
{
    const int tracks = static_cast<int>(std::ceil(seconds / (kTrackSeconds + kSilenceSeconds)));
    orvane::test::RadioProgram program;
    if (!orvane::test::makeRadioProgram(std::vector<double>(static_cast<size_t>(tracks), kTrackSeconds),
                                        kSilenceSeconds, program))
        return false;
    orvane::test::StationPlan plan;
    plan.titleChanges = orvane::test::titleChangesNearSilences(program, {0.0});
    const std::string body = orvane::test::stationBody(program, plan, 0, program.mp3.size());
    const double programSeconds = static_cast<double>(program.mp3.size()) / orvane::test::RadioProgram::kByteRate;
    const size_t ticks = static_cast<size_t>(programSeconds * 1000 / kTickMs);
    const size_t perTick = body.size() / ticks + 1;
    orvane::test::IcyScript script;
    script.send(orvane::test::stationHeader(plan));
    for (size_t at = 0; at < body.size(); at += perTick)
        script.send(body.substr(at, perTick)).pause(kTickMs);
    server.addScript(script);
    return true;
}

// Changes in the folders above the record folder while a run lasts, of the
// kinds the file panes hear of: the folder tree shows those folders too, so
// a busy one adds its own work to the Library's.
class ChangesAbove {
public:
    explicit ChangesAbove(const fs::path& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        constexpr uint32_t kChanges = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
        for (fs::path above = folder.parent_path(); m_fd >= 0; above = above.parent_path()) {
            inotify_add_watch(m_fd, above.c_str(), kChanges);
            if (above == above.root_path())
                break;
        }
    }
    ~ChangesAbove()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ChangesAbove(const ChangesAbove&) = delete;
    ChangesAbove& operator=(const ChangesAbove&) = delete;

    // The changes since the last call.
    int Take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t got; m_fd >= 0 && (got = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += 1;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return count;
    }

private:
    int m_fd;
};

struct Run {
    double cpu = -1;
    double wall = 0;
    int files = 0;
};

Run runOnce(const char* self, const char* mode, double seconds, const std::string& recordFolder, const std::string& url,
            const std::string& log)
{
    Run run;
    int output[2];
    if (pipe(output) != 0)
        return run;
    const std::string duration = std::to_string(seconds);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        if (FILE* errors = std::fopen(log.c_str(), "w"))
            dup2(fileno(errors), STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        execl(self, self, kChildSwitch, mode, duration.c_str(), recordFolder.c_str(), url.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t at = text.find(kResultPrefix);
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a %s run failed (status %d): %s\n%s\n", mode, status, text.c_str(),
                     orvane::test::readFile(log).c_str());
        return run;
    }
    std::sscanf(text.c_str() + at + std::strlen(kResultPrefix), "%lf %lf %d", &run.cpu, &run.wall, &run.files);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], kChildSwitch) == 0)
        return measure(argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // A home of the program's own: its settings and station list in a
    // folder beside the record folder's, as in a user's home.
    orvane::test::TempDir sandbox;
    const std::string config = sandbox.file("config");
    fs::create_directories(config + "/orvane");
    setenv("ORVANE_REGISTRY", (config + "/orvane/registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", (config + "/orvane").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string runtime = sandbox.file("run");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("ORVANE_AUDIO", "null", 1);
    // A desktop that gives the program its icon theme.
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 0);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    for (const char* module : {ORVANE_MODULES})
        if (FAILED(capturehub::test::RegisterModule(module))) {
            std::fprintf(stderr, "cannot register %s\n", module);
            return 1;
        }
    // The station is recorded as soon as it is added; no tip of the day.
    constexpr DWORD kRecordNewStation = 1;
    constexpr DWORD kNoTipAtStart = 1;
    const std::string recordFolder = sandbox.file("Music/Orvane");
    fs::create_directories(recordFolder);
    if (!setProfileValue(kOptionsKey, "WorkFolder", REG_SZ, recordFolder.c_str(),
                         static_cast<DWORD>(recordFolder.size() + 1)) ||
        !setProfileNumber(kOptionsKey, "NewURLAction", kRecordNewStation) ||
        !setProfileNumber(kTipKey, "StartUp", kNoTipAtStart)) {
        std::fprintf(stderr, "cannot write the profile\n");
        return 1;
    }

    orvane::test::IcyScriptServer station;
    if (!startStation(seconds + kRecordingBoundSeconds + kWarmUpSeconds, station)) {
        std::fprintf(stderr, "ffmpeg could not make the station's program\n");
        return 1;
    }

    std::vector<double> never, shown;
    ChangesAbove changesAbove(recordFolder);
    for (int round = 0; round < rounds; ++round) {
        for (const char* mode : {kNeverMode, kLibraryMode}) {
            fs::remove_all(recordFolder);
            fs::create_directory(recordFolder);
            changesAbove.Take();
            const Clock::time_point start = Clock::now();
            const Run run =
                runOnce(argv[0], mode, seconds, recordFolder, station.url("/live"), config + "/program.log");
            if (run.cpu < 0)
                return 1;
            std::printf("round %d, Library %-5s: %6.2f s CPU in %5.1f s (%5.1f %% of a core), %d files recorded, "
                        "%.1f changes/s in the folders above\n",
                        round + 1, std::strcmp(mode, kLibraryMode) == 0 ? "shown" : "never", run.cpu, run.wall,
                        100 * run.cpu / run.wall, run.files, changesAbove.Take() / secondsSince(start));
            (std::strcmp(mode, kLibraryMode) == 0 ? shown : never).push_back(100 * run.cpu / run.wall);
        }
    }
    const double neverShown = median(never), libraryShown = median(shown);
    const double ratio = libraryShown / std::max(neverShown, 0.01);
    std::printf("recording, Library never shown: median %5.1f %% of a core\n", neverShown);
    std::printf("recording, panes on its folder: median %5.1f %% of a core\n", libraryShown);
    std::printf("ratio %.2f (target within %.1fx: %s)  desktop %s, platform %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "MISSED", std::getenv("XDG_CURRENT_DESKTOP"),
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "of the display");
    return 0;
}
