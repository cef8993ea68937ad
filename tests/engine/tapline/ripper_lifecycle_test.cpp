// Fifty whole lives of a ripper object on one thread, with events pumped:
// create, play, record, stop, shut down and release, against Icecast2 on
// 127.0.0.1. Meant for the address and thread sanitizer builds as much as
// for the plain one.
#include "ripper_client.h"

#include "com/bstr.h"
#include "support/icecast_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvane::test;

namespace {

constexpr int kLives = 50;

}  // namespace

TEST(RipperLifecycle, FiftyLivesOnOneThread)
{
    if (!IcecastServer::available()) {
        GTEST_SKIP() << "icecast2, ffmpeg or curl missing";
    }
    IcecastMount mount;
    mount.name = "/radio";
    mount.metaInterval = 8000;
    IcecastServer server({mount});
    ASSERT_TRUE(server.start() && server.feed("/radio")) << server.errorLog();
    ASSERT_TRUE(RegisterTapline());
    Apartment apartment;
    TempDir dir;
    const std::string url = server.listenUrl("/radio");

    for (int life = 0; life < kLives; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        const std::string folder = dir.file("records" + std::to_string(life));
        std::filesystem::create_directories(folder);
        CComPtr<IXStreamRipper> ripper = CreateRipper();
        ASSERT_TRUE(ripper);
        CComPtr<CRipperSink> sink = CRipperSink::AdviseOn(ripper);
        ASSERT_TRUE(sink);

        ASSERT_EQ(ripper->Play(CComBSTR(url), CComBSTR(folder), life), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return sink->Count(RipperEventDispid::OnStartBuffering) > 0; }))
            << Describe(sink->Events());
        ASSERT_EQ(ripper->Record(CComBSTR(url), CComBSTR(folder), life), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return sink->Count(RipperEventDispid::OnRippingProgress) > 0; }))
            << Describe(sink->Events());
        ASSERT_EQ(ripper->StopRecord(), S_OK);
        ASSERT_EQ(ripper->StopPlay(), S_OK);
        // What was queued for the window is dropped by the shut-down, which
        // raises nothing more.
        ASSERT_EQ(ripper->ShutDown(), S_OK);
        const size_t raised = sink->Events().size();
        PumpFor(20);
        EXPECT_EQ(sink->Events().size(), raised);
        for (const FiredEvent& event : sink->Events()) {
            ASSERT_EQ(event.lParam(), life) << EventName(event.id);
        }
        ripper.Release();
    }
}
