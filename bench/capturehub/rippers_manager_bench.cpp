// Records an ICY stream (titles changing every 20 blocks, a short silence
// every 5 s where the split search can cut), served as fast as it is read
// by a scripted server in a child process, three ways in each run:
// through the rippers manager made by ProgID over the real MP3 ripper, with
// the engine's rip manager alone, and with `ffmpeg -i URL -c copy -f mp3
// FILE`. Recording only: track splitting on, nothing played, no relay, the
// same settings for the manager and the engine alone. Reports the CPU time
// of this process (the manager, the loader and the engine's threads; the
// engine's threads alone) and of ffmpeg per hour of audio, medians of the
// runs, and the ratio of the manager to the engine alone.
//   rippers_manager_bench [minutes of audio, default 30] [kbit/s, default 128] [runs, default 5]
#include "bench/engine_capture.h"
#include "bench/peer_cost.h"

#include "capturehub_test_support.h"

#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include "com/bstr.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
namespace Dispid = RipperEventDispid;

namespace {

constexpr int kMetaInterval = 16000;
constexpr double kPieceSeconds = 60;  // encoded once, served repeatedly
constexpr int kBlocksPerTitle = 20;
constexpr LONG kCookie = 1;
constexpr unsigned kStartWaitMs = 10000;

// Dispatches this thread's messages until done(), waking only for a
// message (or now and then to look at the clock), as a program's main
// thread does; false when boundMs passed first.
bool pumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    MSG message;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 500)),
                                  QS_ALLINPUT);
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }
    return true;
}

bool registerModules()
{
    return SUCCEEDED(capturehub::test::RegisterModule(TAPLINE_MODULE)) &&
        SUCCEEDED(capturehub::test::RegisterModule(FORKLINE_MODULE)) &&
        SUCCEEDED(capturehub::test::RegisterCapturehub());
}

struct Manager {
    CComPtr<IRippersManager> manager;
    CComPtr<capturehub::test::CEventRecorder> recorder;

    size_t ends() const { return recorder->Count(Dispid::OnNetworkError) + recorder->Count(Dispid::OnDisconnected); }

    // One capture until the served stream ends (a read failure: with
    // reconnecting off it ends the capture). The CPU time is the whole
    // process's from the request to that end; a capture that did not start
    // or end leaves it negative.
    bench::Result record(const std::string& url, const std::string& records, int bitrateKbps)
    {
        bench::Result result;
        const size_t connected = recorder->Count(Dispid::OnConnected);
        const size_t tracks = recorder->Count(Dispid::OnRippingNewTrack);
        const size_t disconnected = recorder->Count(Dispid::OnDisconnected);
        const size_t ended = ends();
        const double wallStart = bench::now();
        const double cpuStart = bench::selfCpuSeconds();
        const char* failure = nullptr;
        if (FAILED(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(records.c_str()), kCookie)))
            failure = "the request failed";
        else if (!pumpUntil([&] { return recorder->Count(Dispid::OnConnected) > connected || ends() > ended; },
                            kStartWaitMs))
            failure = "no connection";
        else if (!pumpUntil([&] { return ends() > ended; }, 3600 * 1000))
            failure = "the capture did not end";
        result.cpu = bench::selfCpuSeconds() - cpuStart;
        result.wall = bench::now() - wallStart;
        LONG ripped = 0;
        manager->get_TotalRippedDataSize(&ripped);
        result.audioSeconds = ripped * 8.0 / (bitrateKbps * 1000.0);
        manager->AsyncStopRecord();
        if (!pumpUntil([&] { return recorder->Count(Dispid::OnDisconnected) > disconnected; }, kStartWaitMs) &&
            !failure)
            failure = "the stop did not end the capture";
        result.tracks = static_cast<int>(recorder->Count(Dispid::OnRippingNewTrack) - tracks);
        result.fingerprint = bench::fingerprintFolder(records);
        if (failure) {
            fprintf(stderr, "manager: %s\n", failure);
            result.cpu = -1;
        }
        return result;
    }
};

void report(const char* name, const bench::Result& result)
{
    printf("  %-8s audio %7.1f s  wall %6.2f s  cpu %7.3f s  cpu per hour of audio %7.3f s  (%.0fx real time)", name,
           result.audioSeconds, result.wall, result.cpu, result.perHour(),
           result.wall > 0 ? result.audioSeconds / result.wall : 0);
    if (result.fingerprint != 0)
        printf("  %d tracks, fingerprint %016llx", result.tracks, static_cast<unsigned long long>(result.fingerprint));
    printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 30;
    const int bitrateKbps = argc > 2 ? atoi(argv[2]) : 128;
    const int runs = std::max(1, argc > 3 ? atoi(argv[3]) : 5);
    test::TempDir folder;
    setenv("ORVANE_REGISTRY", folder.file("registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", folder.path().c_str(), 1);
    setenv("ORVANE_AUDIO", "null", 1);

    // A tone that falls silent for 0.3 s every 5 s, as music with gaps does.
    const int repeats = std::max(1, static_cast<int>(minutes * 60 / kPieceSeconds + 0.5));
    const std::string piece = folder.file("piece.mp3");
    if (bitrateKbps <= 0 ||
        !test::makeMp3(piece, test::toneSilenceExpression(4.7, 0.3, 5), kPieceSeconds, bitrateKbps)) {
        fprintf(stderr, "ffmpeg could not make the piece\n");
        return 1;
    }
    std::string audio = test::readFile(piece);
    audio.resize(audio.size() - audio.size() % kMetaInterval);
    const size_t blocks = audio.size() / kMetaInterval;
    std::string stream = "ICY 200 OK\r\nicy-name:Bench\r\nicy-br:" + std::to_string(bitrateKbps) +
        "\r\nicy-metaint:" + std::to_string(kMetaInterval) + "\r\nContent-Type: audio/mpeg\r\n\r\n";
    for (int round = 0; round < repeats; ++round) {
        std::vector<std::string> titles(blocks);
        for (size_t block = 0; block < blocks; block += kBlocksPerTitle) {
            titles[block] = test::streamTitle("Bench - Track " + std::to_string(round) + "." +
                                              std::to_string(block / kBlocksPerTitle));
        }
        stream += test::icyStream(audio, kMetaInterval, titles);
    }
    const double streamSeconds = repeats * audio.size() * 8.0 / (bitrateKbps * 1000.0);

    bench::ServerChild server;
    const auto makeServer = [&] {
        auto made = std::make_unique<test::IcyScriptServer>();
        made->addScript(test::IcyScript().send(stream));
        return made;
    };
    if (!server.start(makeServer)) {
        fprintf(stderr, "cannot start the scripted server\n");
        return 1;
    }
    stream.clear();
    stream.shrink_to_fit();

    if (FAILED(CoInitialize(nullptr)) || !registerModules()) {
        fprintf(stderr, "cannot register the modules\n");
        return 1;
    }
    Manager manager;
    if (FAILED(capturehub::test::CreateRippersManager(&manager.manager))) {
        fprintf(stderr, "cannot create the rippers manager\n");
        return 1;
    }
    manager.recorder = capturehub::test::CEventRecorder::Create();
    manager.recorder->Advise(manager.manager);

    // The same settings for the manager and the engine alone.
    const std::string records = folder.file("records");
    std::filesystem::create_directories(records);
    manager.manager->put_OutputDir(CComBSTR(records.c_str()));
    manager.manager->put_RecognizeTrackNames(1);
    manager.manager->put_SeperateDirs(1);
    manager.manager->put_DateTimeDirs(0);
    manager.manager->put_OverWriteExistingTracks(0);
    manager.manager->put_RelayPort(0);  // no relay
    manager.manager->put_SearchPortsForRelay(0);
    // Off: the end of the served stream ends the capture.
    manager.manager->put_AutoReconnect(0);
    const auto engineSettings = [](engine::RipOptions& options) {
        options.recognize_track_names = 1;
        options.seperate_dirs = 1;
        options.date_time_dirs = 0;
        options.over_write_existing_tracks = 0;
        options.relay_port = -1;
        options.search_ports_for_relay = 0;
        options.auto_reconnect = 0;
    };

    printf("%d kbit/s stream, %d x %.0f s of audio, metadata every %d bytes, a title change every %d blocks, %d runs\n",
           bitrateKbps, repeats, kPieceSeconds, kMetaInterval, kBlocksPerTitle, runs);
    const std::string url = server.url("http");
    const std::string copy = folder.file("ffmpeg.mp3");
    std::vector<bench::Result> managerRuns, engineRuns;
    std::vector<bench::Cost> ffmpegRuns;
    for (int run = 0; run < runs; ++run) {
        managerRuns.push_back(manager.record(url, records, bitrateKbps));
        engineRuns.push_back(bench::recordWithEngine(url, records, bitrateKbps, engineSettings).process);
        ffmpegRuns.push_back(
            bench::runPeer({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", "-f", "mp3", "-y", copy}));
    }
    manager.recorder->Unadvise();
    manager.manager->ShutDown();
    manager.manager.Release();

    const bench::Result managerResult = bench::median(managerRuns, "manager");
    const bench::Result engineResult = bench::median(engineRuns, "engine");
    const bench::Cost ffmpegCost = bench::medianCost(ffmpegRuns);
    bench::Result ffmpegResult;
    ffmpegResult.cpu = ffmpegCost.cpu;
    ffmpegResult.wall = ffmpegCost.wall;
    ffmpegResult.audioSeconds = streamSeconds;
    report("manager", managerResult);
    report("engine", engineResult);
    report("ffmpeg", ffmpegResult);
    const auto ratio = [](const bench::Result& ours, const bench::Result& peer) {
        return peer.perHour() > 0 ? ours.perHour() / peer.perHour() : 0;
    };
    printf("  manager / engine alone: %.2fx (%+.3f s of CPU per hour of audio), %s\n",
           ratio(managerResult, engineResult), managerResult.perHour() - engineResult.perHour(),
           managerResult.fingerprint == engineResult.fingerprint ? "the same files recorded"
                                                                 : "the recorded files differ");
    printf("  manager / ffmpeg -c copy: %.2fx, engine alone / ffmpeg -c copy: %.2fx\n",
           ratio(managerResult, ffmpegResult), ratio(engineResult, ffmpegResult));
    CoUninitialize();
    return managerResult.cpu >= 0 && engineResult.cpu >= 0 && ffmpegCost.cpu >= 0 ? 0 : 1;
}
