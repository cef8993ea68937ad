// Records a 128 kbit/s ICY stream (titles changing every 20 blocks, a short
// silence every 5 s where the split search can cut), served
// as fast as it is read by a scripted server in a child process, through the
// rippers manager made by ProgID over the real MP3 ripper: track splitting on,
// relay on with one curl listener. Reports this process's CPU time per hour
// of audio (the manager, the loader and the engine's threads), the
// listener's own, and `ffmpeg -i URL -c copy -f mp3 FILE` on the same stream
// in the same run.
//   rippers_manager_bench [minutes of audio, default 30]
#include "bench/peer_cost.h"

#include "capturehub_test_support.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include "com/bstr.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace orvane;
namespace Dispid = RipperEventDispid;

namespace {

constexpr int kBitrateKbps = 128;
constexpr int kMetaInterval = 16000;
constexpr double kPieceSeconds = 60;  // encoded once, served repeatedly
constexpr int kBlocksPerTitle = 20;
constexpr LONG kCookie = 1;
constexpr unsigned kStartWaitMs = 10000;

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::cpuSeconds(usage);
}

// The scripted server runs in a child forked before this process starts
// any thread, so that its CPU time stays out of the manager's. It serves
// until the parent closes its end of the pipe.
struct ServerChild {
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1;

    bool start(const std::string& script)
    {
        int portPipe[2], alivePipe[2];
        if (pipe(portPipe) != 0 || pipe(alivePipe) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(portPipe[0]);
            close(alivePipe[1]);
            {
                test::IcyScriptServer server;
                server.addScript(test::IcyScript().send(script));
                const int served = server.port();
                (void)!write(portPipe[1], &served, sizeof served);
                char byte;
                while (read(alivePipe[0], &byte, 1) > 0) {}
            }
            _exit(0);
        }
        close(portPipe[1]);
        close(alivePipe[0]);
        keepAlive = alivePipe[1];
        const bool got = read(portPipe[0], &port, sizeof port) == sizeof port;
        close(portPipe[0]);
        return got;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/bench"; }

    ~ServerChild()
    {
        if (keepAlive >= 0)
            close(keepAlive);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// A peer started now and waited for later, with its own CPU time.
struct Listener {
    pid_t pid = -1;

    bool start(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid > 0;
    }

    double wait()
    {
        int status = 0;
        rusage usage{};
        if (pid <= 0 || wait4(pid, &status, 0, &usage) < 0)
            return -1;
        return bench::cpuSeconds(usage);
    }
};

struct Result {
    double cpu = -1;
    double wall = 0;
    double audioSeconds = 0;
};

void report(const char* name, const Result& result)
{
    const double hours = result.audioSeconds / 3600;
    printf("%-9s audio %7.1f s  wall %6.2f s  cpu %7.3f s  cpu per hour of audio %8.3f s  (%.0fx real time)\n", name,
           result.audioSeconds, result.wall, result.cpu, hours > 0 ? result.cpu / hours : 0,
           result.wall > 0 ? result.audioSeconds / result.wall : 0);
}

bool registerModules()
{
    return SUCCEEDED(capturehub::test::RegisterModule(TAPLINE_MODULE)) &&
        SUCCEEDED(capturehub::test::RegisterModule(FORKLINE_MODULE)) &&
        SUCCEEDED(capturehub::test::RegisterCapturehub());
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 30;
    test::TempDir folder;
    setenv("ORVANE_REGISTRY", folder.file("registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", folder.path().c_str(), 1);
    setenv("ORVANE_AUDIO", "null", 1);

    // A tone that falls silent for 0.3 s every 5 s, as music with gaps does.
    const int repeats = std::max(1, static_cast<int>(minutes * 60 / kPieceSeconds));
    const std::string piece = folder.file("piece.mp3");
    if (!test::makeMp3(piece, test::toneSilenceExpression(4.7, 0.3, 5), kPieceSeconds, kBitrateKbps)) {
        fprintf(stderr, "ffmpeg could not make the piece\n");
        return 1;
    }
    std::string audio = test::readFile(piece);
    audio.resize(audio.size() - audio.size() % kMetaInterval);
    const size_t blocks = audio.size() / kMetaInterval;
    std::string stream = "ICY 200 OK\r\nicy-name:Bench\r\nicy-br:128\r\nicy-metaint:" + std::to_string(kMetaInterval) +
        "\r\nContent-Type: audio/mpeg\r\n\r\n";
    for (int round = 0; round < repeats; ++round) {
        std::vector<std::string> titles(blocks);
        for (size_t block = 0; block < blocks; block += kBlocksPerTitle) {
            titles[block] = test::streamTitle("Bench - Track " + std::to_string(round) + "." +
                                              std::to_string(block / kBlocksPerTitle));
        }
        stream += test::icyStream(audio, kMetaInterval, titles);
    }
    const double streamSeconds = repeats * audio.size() * 8.0 / (kBitrateKbps * 1000.0);

    ServerChild server;
    if (!server.start(stream)) {
        fprintf(stderr, "cannot start the scripted server\n");
        return 1;
    }
    stream.clear();
    stream.shrink_to_fit();

    if (FAILED(CoInitialize(nullptr)) || !registerModules()) {
        fprintf(stderr, "cannot register the modules\n");
        return 1;
    }
    CComPtr<IRippersManager> manager;
    if (FAILED(capturehub::test::CreateRippersManager(&manager))) {
        fprintf(stderr, "cannot create the rippers manager\n");
        return 1;
    }
    CComPtr<capturehub::test::CEventRecorder> recorder = capturehub::test::CEventRecorder::Create();
    recorder->Advise(manager);

    const std::string records = folder.file("records");
    std::filesystem::create_directories(records);
    const int relayPort = test::freeLocalPort();
    manager->put_OutputDir(CComBSTR(records.c_str()));
    manager->put_RecognizeTrackNames(1);
    manager->put_RelayPort(relayPort);
    manager->put_SearchPortsForRelay(0);
    // Off: the end of the served stream ends the capture.
    manager->put_AutoReconnect(0);

    printf("128 kbit/s stream, %d x %.0f s of audio, metadata every %d bytes, a title change every %d blocks\n",
           repeats, kPieceSeconds, kMetaInterval, kBlocksPerTitle);
    Result managerResult;
    const double wallStart = bench::now();
    const double cpuStart = selfCpuSeconds();
    if (FAILED(manager->AsyncRecord(CComBSTR(server.url().c_str()), CComBSTR(records.c_str()), kCookie)) ||
        !capturehub::test::PumpUntil([&] { return recorder->Count(Dispid::OnConnected) > 0; }, kStartWaitMs)) {
        fprintf(stderr, "the capture did not start\n");
        return 1;
    }
    const std::string relayed = folder.file("relayed.mp3");
    Listener listener;
    listener.start({"curl", "-s", "-o", relayed, "http://127.0.0.1:" + std::to_string(relayPort) + "/"});
    // The served stream's end is a read failure: with reconnecting off it
    // ends the capture with that error.
    const bool ended = capturehub::test::PumpUntil(
        [&] { return recorder->Count(Dispid::OnNetworkError) > 0 || recorder->Count(Dispid::OnDisconnected) > 0; },
        static_cast<unsigned>(streamSeconds * 1000));
    managerResult.cpu = selfCpuSeconds() - cpuStart;
    managerResult.wall = bench::now() - wallStart;
    LONG ripped = 0;
    manager->get_TotalRippedDataSize(&ripped);
    managerResult.audioSeconds = ripped * 8.0 / (kBitrateKbps * 1000.0);
    manager->AsyncStopRecord();
    capturehub::test::PumpUntil([&] { return recorder->Count(Dispid::OnDisconnected) > 0; }, kStartWaitMs);
    const size_t tracks = recorder->Count(Dispid::OnRippingNewTrack);
    recorder->Unadvise();
    manager->ShutDown();
    manager.Release();
    Result listenerResult{listener.wait(), managerResult.wall, managerResult.audioSeconds};

    Result ffmpegResult;
    const bench::Cost ffmpeg = bench::runPeer({"ffmpeg", "-nostdin", "-v", "error", "-i", server.url(), "-c", "copy",
                                               "-f", "mp3", "-y", folder.file("ffmpeg.mp3")});
    ffmpegResult.cpu = ffmpeg.cpu;
    ffmpegResult.wall = ffmpeg.wall;
    ffmpegResult.audioSeconds = streamSeconds;

    if (!ended)
        fprintf(stderr, "the capture did not end by itself\n");
    report("manager", managerResult);
    report("listener", listenerResult);
    report("ffmpeg", ffmpegResult);
    std::error_code error;
    printf("manager: %zu tracks started, %.1f MB relayed to the listener\n", tracks,
           static_cast<double>(std::filesystem::file_size(relayed, error)) / 1e6);
    CoUninitialize();
    return ended && ffmpeg.cpu >= 0 ? 0 : 1;
}
