// Two ripper loaders record two Icecast2 mounts at once in one process, each
// in its own copy of the engine module: both recordings come out whole and
// apart, and after shut-down no copy, file or engine thread is left.
#include "support/loader_fixture.h"

#include "support/com_test_support.h"
#include "support/icecast_server.h"
#include "support/media_fixtures.h"

#include "com/bstr.h"
#include "com/connection.h"
#include "com/object.h"
#include "com/variant.h"

#include "win32/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace forkline::test {
namespace {

namespace fs = std::filesystem;
using orvane::test::IcecastMount;
using orvane::test::IcecastServer;

struct RipperEvent {
    DISPID dispid;
    std::string text;  // the event's first text argument, if any
    LONG lParam;
};

// Records every ripper event it is sent. Events come on the apartment
// thread, OnDecodedAudio on the engine's wave-out thread.
class CRipperEventLog : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CRipperEventLog)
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
    STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        RipperEvent event{dispid, {}, 0};
        if (params && params->cArgs > 0) {
            // Arguments come last first: lParam is the first of the array.
            event.lParam = V_VT(&params->rgvarg[0]) == VT_I4 ? V_I4(&params->rgvarg[0]) : -1;
            for (UINT i = params->cArgs; i-- > 1;) {
                if (V_VT(&params->rgvarg[i]) == VT_BSTR) {
                    event.text = ocom::FromBSTR(V_BSTR(&params->rgvarg[i]));
                    break;
                }
            }
        }
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        return S_OK;
    }

    bool Has(DISPID dispid, const std::string& text = {})
    {
        std::lock_guard lock(mutex_);
        return std::any_of(events_.begin(), events_.end(), [&](const RipperEvent& event) {
            return event.dispid == dispid && (text.empty() || event.text == text);
        });
    }
    std::vector<RipperEvent> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<RipperEvent> events_;
};

// One mount and the loader that records it.
struct Station {
    std::string mount;
    orvane::test::FeedOptions feed;
    LONG lParam = 0;
    std::string outputDir;
    CComPtr<IXMp3Forkline> loader;
    CComPtr<IXStreamRipper> ripper;
    CComPtr<IConnectionPoint> point;
    CComObject<CRipperEventLog>* log = nullptr;
    CComPtr<IDispatch> sink;
    DWORD cookie = 0;

    // Track titles of this mount start with its name: "Orvane one - Middle".
    std::string Prefix() const { return "Orvane " + mount.substr(1); }
    std::string Title(const char* part) const { return Prefix() + " - " + part; }

    // In the rippers manager's order: the ripper references go, then
    // ShutDownEx, then the loader.
    void Release()
    {
        ripper.Release();
        if (point) {
            EXPECT_EQ(point->Unadvise(cookie), S_OK);
            point.Release();
        }
        if (loader) {
            EXPECT_EQ(loader->ShutDownEx(), S_OK);
            loader.Release();
        }
    }
};

constexpr unsigned kTrackWaitMs = 30000;
// A title change is seen once the engine's buffer has filled again after the
// last split: some seconds apart.
constexpr DWORD kTrackSpacingMs = 5000;

std::string FfprobeField(const std::string& path, const std::string& entry)
{
    auto result = orvane::test::runProgram(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of", "csv=p=0", path}, 60);
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

class ForklineIcecastTest : public LoaderTest {
protected:
    ForklineIcecastTest() { engineModule_ = TAPLINE_MODULE; }

    void SetUp() override
    {
        if (!IcecastServer::available() || !orvane::test::haveProgram("mpg123") ||
            !orvane::test::haveProgram("ffprobe"))
            GTEST_SKIP() << "icecast2, ffmpeg, mpg123 or ffprobe missing";
        // Two different streams, so that a mix-up shows in the files.
        stations_[0].mount = "/one";
        stations_[0].feed.sampleRate = 44100;
        stations_[0].feed.bitrateKbps = 128;
        stations_[0].lParam = 11;
        stations_[1].mount = "/two";
        stations_[1].feed.sampleRate = 22050;
        stations_[1].feed.bitrateKbps = 64;
        stations_[1].lParam = 22;
        std::vector<IcecastMount> mounts(stations_.size());
        for (size_t i = 0; i < stations_.size(); ++i) {
            mounts[i].name = stations_[i].mount;
            stations_[i].feed.name = "Station" + stations_[i].mount;
        }
        // Made before the loaders get their own temp folder, which the
        // server's user could not reach.
        server_ = std::make_unique<IcecastServer>(mounts);
        ASSERT_TRUE(server_->start()) << server_->errorLog();
        LoaderTest::SetUp();
    }

    void TearDown() override
    {
        for (Station& station : stations_)
            station.Release();
        LoaderTest::TearDown();
        server_.reset();
    }

    bool PumpUntil(const std::function<bool()>& done, unsigned boundMs = kTrackWaitMs)
    {
        return ocom::test::PumpUntil(done, boundMs);
    }

    std::unique_ptr<IcecastServer> server_;
    std::array<Station, 2> stations_;
};

TEST_F(ForklineIcecastTest, TwoLoadersRecordTwoMountsAtOnceAndLeaveNothingBehind)
{
    IcecastServer& server = *server_;
    std::array<Station, 2>& stations = stations_;
    for (Station& station : stations) {
        ASSERT_TRUE(server.feed(station.mount, station.feed)) << server.errorLog();
        ASSERT_TRUE(server.setTitle(station.mount, station.Title("Opening")));
        station.outputDir = scratchFolder() + station.mount;
        fs::create_directories(station.outputDir);
    }

    const size_t threadsBefore = ThreadCount();
    for (Station& station : stations) {
        SCOPED_TRACE(station.mount);
        ASSERT_EQ(CreateLoader(&station.loader), S_OK);
        ASSERT_EQ(station.loader.QueryInterface(&station.ripper), S_OK);
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(station.loader.QueryInterface(&container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &station.point), S_OK);
        ASSERT_EQ(CComObject<CRipperEventLog>::CreateInstance(&station.log), S_OK);
        station.sink = station.log;
        ASSERT_EQ(station.point->Advise(station.sink, &station.cookie), S_OK);

        CComBSTR folder(station.outputDir.c_str());
        station.ripper->put_OutputDir(folder);
        station.ripper->put_SeperateDirs(0);
        station.ripper->put_DateTimeDirs(0);
        CComBSTR url(server.listenUrl(station.mount).c_str());
        ASSERT_EQ(station.ripper->AsyncRecord(url, folder, station.lParam), S_OK);
    }

    // Both mounts change titles at the same moments; each ripper follows its own.
    auto waitForTrack = [&](const char* part) {
        return PumpUntil([&] {
            return std::all_of(stations.begin(), stations.end(), [&](Station& station) {
                return station.log->Has(RipperEventDispid::OnRippingNewTrack, station.Title(part));
            });
        });
    };
    ASSERT_TRUE(waitForTrack("Opening"));
    std::vector<std::chrono::steady_clock::time_point> changes;
    for (const char* part : {"Middle", "Closing"}) {
        PumpUntil([] { return false; }, kTrackSpacingMs);
        changes.push_back(std::chrono::steady_clock::now());
        for (Station& station : stations)
            ASSERT_TRUE(server.setTitle(station.mount, station.Title(part)));
        ASSERT_TRUE(waitForTrack(part)) << part;
    }
    const double middleSeconds = std::chrono::duration<double>(changes[1] - changes[0]).count();
    for (Station& station : stations)
        EXPECT_EQ(station.ripper->AsyncStopRecord(), S_OK);
    EXPECT_TRUE(PumpUntil([&] {
        return std::all_of(stations.begin(), stations.end(),
                           [](Station& station) { return station.log->Has(RipperEventDispid::OnFinishRippingTrack); });
    }));

    for (Station& station : stations) {
        SCOPED_TRACE(station.mount);
        for (const RipperEvent& event : station.log->Events()) {
            EXPECT_NE(event.dispid, RipperEventDispid::OnRippingError) << event.text;
            EXPECT_NE(event.dispid, RipperEventDispid::OnNetworkError) << event.text;
            if (event.dispid != RipperEventDispid::OnDecodedAudio) {
                EXPECT_EQ(event.lParam, station.lParam);
            }
        }
        // The middle track was seen from start to end: a whole file of this
        // mount's audio, and nothing of the other mount's.
        const std::string middle = station.outputDir + "/" + station.Title("Middle") + ".mp3";
        ASSERT_TRUE(fs::exists(middle));
        for (const auto& entry : fs::recursive_directory_iterator(station.outputDir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(entry.is_directory() || name.rfind(station.Prefix(), 0) == 0) << name;
        }
        const std::string file = orvane::test::readFile(middle);
        EXPECT_EQ(file.substr(0, 3), "ID3");
        EXPECT_EQ(file.substr(file.size() - 128, 3), "TAG");
        EXPECT_EQ(FfprobeField(middle, "stream=sample_rate"), std::to_string(station.feed.sampleRate));
        const double seconds = std::stod(FfprobeField(middle, "format=duration"));
        // Cut in the silences near the title changes, one period apart at most.
        EXPECT_NEAR(seconds, middleSeconds, 2 * station.feed.periodSeconds);
        auto decoded = orvane::test::runProgram({"mpg123", "-q", "-t", middle}, 60);
        EXPECT_EQ(decoded.exitCode, 0);
    }

    for (Station& station : stations)
        station.Release();
    ExpectNoCopyLeft();
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() == threadsBefore; }, 5000))
        << ThreadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
}  // namespace forkline::test
