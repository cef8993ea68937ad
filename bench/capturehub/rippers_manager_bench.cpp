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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
    const double cpuStart = bench::selfCpuSeconds();
    if (FAILED(manager->AsyncRecord(CComBSTR(server.url("http").c_str()), CComBSTR(records.c_str()), kCookie)) ||
        !capturehub::test::PumpUntil([&] { return recorder->Count(Dispid::OnConnected) > 0; }, kStartWaitMs)) {
        fprintf(stderr, "the capture did not start\n");
        return 1;
    }
    const std::string relayed = folder.file("relayed.mp3");
    bench::Peer listener;
    listener.start({"curl", "-s", "-o", relayed, "http://127.0.0.1:" + std::to_string(relayPort) + "/"});
    // The served stream's end is a read failure: with reconnecting off it
    // ends the capture with that error.
    const bool ended = capturehub::test::PumpUntil(
        [&] { return recorder->Count(Dispid::OnNetworkError) > 0 || recorder->Count(Dispid::OnDisconnected) > 0; },
        static_cast<unsigned>(streamSeconds * 1000));
    managerResult.cpu = bench::selfCpuSeconds() - cpuStart;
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
    Result listenerResult{listener.wait(false), managerResult.wall, managerResult.audioSeconds};

    Result ffmpegResult;
    const bench::Cost ffmpeg = bench::runPeer({"ffmpeg", "-nostdin", "-v", "error", "-i", server.url("http"), "-c",
                                               "copy", "-f", "mp3", "-y", folder.file("ffmpeg.mp3")});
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
