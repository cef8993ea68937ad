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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
namespace Dispid = RipperEventDispid;

namespace {

constexpr LONG kCookie = 1;
constexpr unsigned kStartWaitMs = 20000;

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
    bench::ServerChild station;
    if (!station.start([&] { return std::make_unique<test::MmshTestServer>(file); })) {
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
    bench::Peer copy, decode;
    const double cpuStart = bench::selfCpuSeconds();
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
    const double ripperCpu = bench::selfCpuSeconds() - cpuStart;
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
