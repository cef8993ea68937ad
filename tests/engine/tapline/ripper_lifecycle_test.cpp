// Whole lives of a ripper object on one thread, with events pumped, against
// Icecast2 on 127.0.0.1: fifty of create, play, record, stop, shut down and
// release, and objects let go as soon as a capture that ended on its own
// says so. Meant for the address and thread sanitizer builds as much as for
// the plain one.
#include "ripper_client.h"

#include "com/bstr.h"
#include "support/icecast_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

using namespace orvane::test;

namespace {

constexpr int kLives = 50;

size_t threadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

}  // namespace

// A live station on a private Icecast2 and the registered module.
class RipperLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!IcecastServer::available()) {
            GTEST_SKIP() << "icecast2, ffmpeg or curl missing";
        }
        IcecastMount mount;
        mount.name = "/radio";
        mount.metaInterval = 8000;
        server_ = std::make_unique<IcecastServer>(std::vector<IcecastMount>{mount});
        ASSERT_TRUE(server_->start() && server_->feed("/radio")) << server_->errorLog();
        ASSERT_TRUE(RegisterTapline());
        url = server_->listenUrl("/radio");
    }

    // A ripper with a sink, and a record folder of its own.
    void NewLife(int life, CComPtr<IXStreamRipper>& ripper, CComPtr<CRipperSink>& sink, std::string& folder)
    {
        folder = dir.file("records" + std::to_string(life));
        std::filesystem::create_directories(folder);
        ripper = CreateRipper();
        ASSERT_TRUE(ripper);
        sink = CRipperSink::AdviseOn(ripper);
        ASSERT_TRUE(sink);
    }

    std::unique_ptr<IcecastServer> server_;
    Apartment apartment;
    TempDir dir;
    std::string url;
};

TEST_F(RipperLifecycle, FiftyLivesOnOneThread)
{
    for (int life = 0; life < kLives; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        CComPtr<IXStreamRipper> ripper;
        CComPtr<CRipperSink> sink;
        std::string folder;
        ASSERT_NO_FATAL_FAILURE(NewLife(life, ripper, sink, folder));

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

TEST_F(RipperLifecycle, ReleasedAtTheDisconnectOfACaptureThatEndedOnItsOwn)
{
    // Counted after a first object came and went: a sanitizer starts a
    // thread of its own with the first thread of the process.
    CreateRipper().Release();
    const size_t threadsBefore = threadCount();

    // A file size limit stands in for a full disk: the first track's file
    // fails and the capture ends by itself, its rip thread still posting
    // its last notices as the disconnect is raised.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction = {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction), 0);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (int life = 0; life < 10; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        CComPtr<IXStreamRipper> ripper;
        CComPtr<CRipperSink> sink;
        std::string folder;
        ASSERT_NO_FATAL_FAILURE(NewLife(life, ripper, sink, folder));
        rlimit limit = saved;
        limit.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        ASSERT_EQ(ripper->Record(CComBSTR(url), CComBSTR(folder), life), S_OK);
        const bool ended = PumpUntil([&] { return sink->Count(RipperEventDispid::OnDisconnected) > 0; });
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(ended) << Describe(sink->Events());
        // Let go at once: the release joins every engine thread, the rip
        // thread included (a joined thread leaves the task list a moment
        // later).
        sink.Release();
        ripper.Release();
        // At most as many as before: a thread of the first object may still
        // have been leaving the task list when they were counted.
        EXPECT_TRUE(PumpUntil([&] { return threadCount() <= threadsBefore; }, 2000))
            << threadCount() << " threads, " << threadsBefore << " before";
    }
    sigaction(SIGXFSZ, &oldAction, nullptr);
}
