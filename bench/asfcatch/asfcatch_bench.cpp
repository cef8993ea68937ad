// Plays and records a live 64 kbit/s WMA station (a tone made by ffmpeg,
// served in real time over MMS over HTTP by a server in a child process)
// through the Windows Media ripper made by ProgID: relay, player into the
// null sound device, file writer. Beside it, on the same server at the same
// time, `ffmpeg -i mmsh://... -c copy FILE` (what recording does) and
// `ffmpeg -i mmsh://... -f null -` (what playing does). Reports the CPU time
// of each per hour of audio; the ripper's should be no more than the two
// ffmpeg runs together.
//   asfcatch_bench [minutes of audio, default 2]
#include "bench/peer_cost.h"

#include "capturehub_test_support.h"

#include "AsfcatchLib.h"

#include "support/asf_stream_server.h"
#include "support/child_process.h"
#include "support/mmsh_test_server.h"
#include "support/temp_dir.h"

#include "com/bstr.h"
#include "com/runtime.h"
#include "win32/message.h"
#include "win32/sync.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace orvane;
namespace Dispid = RipperEventDispid;

namespace {

constexpr LONG kCookie = 1;
constexpr unsigned kStartWaitMs = 20000;

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::cpuSeconds(usage);
}

// The station runs in a child forked before this process starts any
// thread, so that its CPU time stays out of the ripper's. It serves until
// the parent closes its end of the pipe.
struct StationChild {
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1;

    bool start(const test::AsfFile& file)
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
                test::MmshTestServer server(file);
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

    std::string url(const char* scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/bench";
    }

    ~StationChild()
    {
        if (keepAlive >= 0)
            close(keepAlive);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// Counts the ripper's events, and nothing more, as a light sink does.
class CEventCounter : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CEventCounter)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IXStreamRipperEvents)
    END_COM_MAP()

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (dispid > 0 && dispid < static_cast<DISPID>(std::size(counts)))
            ++counts[dispid];
        return S_OK;
    }

    size_t counts[23] = {};
};

// Serves this thread's messages until done() holds or boundMs passed,
// waking for messages only.
bool Serve(const std::function<bool()>& done, unsigned boundMs)
{
    const double deadline = bench::now() + boundMs / 1000.0;
    while (!done()) {
        if (bench::now() > deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }
    return true;
}

// A peer started now and waited for later, with its own CPU time.
struct Peer {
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
        if (pid <= 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return bench::cpuSeconds(usage);
    }
};

void report(const char* name, double cpu, double audioSeconds)
{
    printf("%-16s cpu %7.3f s  cpu per hour of audio %8.3f s\n", name, cpu, cpu / (audioSeconds / 3600));
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 2;
    test::TempDir folder;
    setenv("ORVANE_REGISTRY", folder.file("registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", folder.path().c_str(), 1);
    // The sound device that costs nothing: the player still plays in real
    // time, as the reader paces what it hands over.
    setenv("ORVANE_AUDIO", "null:fast", 1);

    const std::string wma = folder.file("station.asf");
    test::AsfFile file;
    if (!test::makeWmaAsf(wma, minutes * 60) || !test::splitAsf(test::readFile(wma), file)) {
        fprintf(stderr, "ffmpeg could not make the station\n");
        return 1;
    }
    const double audioSeconds = test::asfPlaySeconds(file);
    StationChild station;
    if (!station.start(file)) {
        fprintf(stderr, "cannot start the station\n");
        return 1;
    }

    if (FAILED(CoInitialize(nullptr)) || FAILED(capturehub::test::RegisterModule(ASFCATCH_MODULE)) ||
        FAILED(capturehub::test::RegisterModule(PCMSINK_MODULE))) {
        fprintf(stderr, "cannot register the modules\n");
        return 1;
    }
    CLSID clsid{};
    CComPtr<IXStreamRipper> ripper;
    if (FAILED(ocom::CLSIDFromProgID(kMMSStreamRipperIndependentProgId, &clsid)) ||
        FAILED(ripper.CoCreateInstance(clsid))) {
        fprintf(stderr, "cannot create the Windows Media ripper\n");
        return 1;
    }
    CComObject<CEventCounter>* counter = nullptr;
    CComObject<CEventCounter>::CreateInstance(&counter);
    CComPtr<IDispatch> sink(static_cast<_IXStreamRipperEvents*>(counter));
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (FAILED(ripper.QueryInterface(&container)) ||
        FAILED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)) ||
        FAILED(point->Advise(sink, &cookie))) {
        fprintf(stderr, "cannot advise on the ripper's events\n");
        return 1;
    }
    const std::string records = folder.file("records");
    std::filesystem::create_directories(records);
    ripper->put_RelayPort(0);
    ripper->put_DateTimeDirs(0);

    printf("64 kbit/s WMA station, %.1f s of audio, played and recorded in real time\n", audioSeconds);
    Peer copy, decode;
    const double cpuStart = selfCpuSeconds();
    const CComBSTR url(station.url("mms").c_str()), path(records.c_str());
    if (FAILED(ripper->AsyncRecord(url, path, kCookie)) || FAILED(ripper->AsyncPlay(url, path, kCookie))) {
        fprintf(stderr, "the ripper refused the station\n");
        return 1;
    }
    copy.start({"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", station.url("mmsh"), "-c", "copy",
                folder.file("ffmpeg.asf")});
    decode.start({"ffmpeg", "-nostdin", "-v", "quiet", "-i", station.url("mmsh"), "-f", "null", "-"});
    const bool ended = Serve([&] { return counter->counts[Dispid::OnDisconnected] > 0; },
                             static_cast<unsigned>((audioSeconds + 60) * 1000));
    const double ripperCpu = selfCpuSeconds() - cpuStart;
    const size_t decoded = counter->counts[Dispid::OnDecodedAudio];
    point->Unadvise(cookie);
    ripper->ShutDown();
    ripper.Release();
    const double copyCpu = copy.wait();
    const double decodeCpu = decode.wait();

    if (!ended || counter->counts[Dispid::OnPlayingNewTrack] == 0)
        fprintf(stderr, "the station was not played to its end\n");
    report("ripper", ripperCpu, audioSeconds);
    report("ffmpeg -c copy", copyCpu, audioSeconds);
    report("ffmpeg -f null", decodeCpu, audioSeconds);
    report("ffmpeg together", copyCpu + decodeCpu, audioSeconds);
    printf("ripper / ffmpeg together: %.2f  (%zu played blocks reported)\n", ripperCpu / (copyCpu + decodeCpu),
           decoded);
    CoUninitialize();
    return ended && copyCpu >= 0 && decodeCpu >= 0 ? 0 : 1;
}
