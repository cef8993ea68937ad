// The ICY client and the stream reader against a real Icecast2 server on
// 127.0.0.1, fed live by ffmpeg with a tone that falls silent for 300 ms
// every 1.5 s.
#include "engine/findsep.h"
#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/ripstream.h"
#include "support/icecast_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace orvane::engine;
using orvane::test::IcecastMount;
using orvane::test::IcecastServer;

namespace {

const std::string kLogin(60, 'u');  // 69 bytes with the colon and password
constexpr const char* kPassword = "password";
constexpr int kMetaInterval = 8000;  // half a second at 128 kbit/s

// One Icecast server with its three mounts serves the whole suite: it is started once, and each
// test opens its own connections to it. The static pointer owns the server from SetUpTestSuite to
// TearDownTestSuite.
class IcecastCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves server_ null. SetUp therefore has to make the same check and skip
        // before it reaches server_->errorLog().
        if (!IcecastServer::available()) {
            return;
        }
        IcecastMount open;
        open.name = "/stream";
        open.metaInterval = kMetaInterval;
        IcecastMount secret = open;
        secret.name = "/secret";
        secret.user = kLogin;
        secret.password = kPassword;
        IcecastMount full = open;
        full.name = "/full";
        // With no listener allowed, the mount refuses even the first one; the HTTP_403 expectation
        // rests on this.
        full.maxListeners = 0;
        server_ = new IcecastServer({open, secret, full});
        // The chain stops at the first step that fails and leaves ready_ false, so each test then
        // fails in SetUp with the server's error log.
        ready_ = server_->start() && server_->feed("/stream") && server_->feed("/secret") && server_->feed("/full");
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!IcecastServer::available()) {
            GTEST_SKIP() << "icecast2, ffmpeg or curl missing";
        }
        ASSERT_TRUE(ready_) << server_->errorLog();
    }

    static IcecastServer* server_;
    static bool ready_;
};

IcecastServer* IcecastCapture::server_ = nullptr;
bool IcecastCapture::ready_ = false;

// Opens a source on construction and closes it on destruction, whatever the status, so a test may
// return early from a failed ASSERT. The unique_ptr and the destructor rule out copies and moves,
// so a socket is not closed twice through a second object.
struct Opened {
    SourceSocket source;
    std::unique_ptr<StreamHeader> header = std::make_unique<StreamHeader>();
    int status = 0;

    explicit Opened(const std::string& url)
    {
        source.read_timeout_ms = 10000;
        source.header_timeout_ms = 10000;
        status = icy_open_source(&source, url.c_str(), nullptr, header.get(), "Orvane test", 0);
    }
    ~Opened() { socklib_close(&source); }
};

// strncpy pads with zeros up to its count, so both strings end properly as long as they are
// shorter than kCredentialSize - 1. Keep that in mind when making kLogin longer.
int giveLogin(CredentialsRequest*, void*, char* login, char* password)
{
    strncpy(login, kLogin.c_str(), kCredentialSize - 1);
    strncpy(password, kPassword, kCredentialSize - 1);
    return 1;
}

// The sum stops at the end of the samples but is still divided by the full count, so a range that
// runs past the end reads as quieter than it is. count must not be zero.
double rms(const std::vector<int16_t>& samples, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

TEST_F(IcecastCapture, HeaderOfALiveMount)
{
    Opened opened(server_->listenUrl("/stream"));
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.header->kind, STREAM_MP3);
    EXPECT_EQ(opened.header->http_code, 200);
    EXPECT_EQ(opened.header->meta_interval, kMetaInterval);
    EXPECT_STREQ(opened.header->name, "Orvane Test Radio");
    EXPECT_STREQ(opened.header->url, "http://127.0.0.1/home");
    EXPECT_EQ(std::string(opened.header->server).rfind("Icecast 2.", 0), 0u) << opened.header->server;
    // This value is kept raw, with the space after the colon and the carriage return before the
    // line feed.
    EXPECT_STREQ(opened.header->content_type, " audio/mpeg\r");
    // Icecast announces no bitrate for this source; its icy-genre line is
    // not read.
    EXPECT_EQ(opened.header->bitrate, 0);
    EXPECT_STREQ(opened.header->genre, "");
}

TEST_F(IcecastCapture, RefusalsCarryTheirCodes)
{
    // Without a callback left over from another test, /secret gets no login and must answer 401.
    icy_set_credentials_callback(nullptr, nullptr);
    EXPECT_EQ(Opened(server_->listenUrl("/nothing-here")).status, HTTP_404);
    EXPECT_EQ(Opened(server_->listenUrl("/full")).status, HTTP_403);
    EXPECT_EQ(Opened(server_->listenUrl("/secret")).status, HTTP_401);
}

TEST_F(IcecastCapture, LongLoginThroughTheCredentialsCallback)
{
    icy_set_credentials_callback(&giveLogin, nullptr);
    Opened opened(server_->listenUrl("/secret"));
    // Cleared before the first ASSERT, which could return and leave the callback set for later
    // tests.
    icy_set_credentials_callback(nullptr, nullptr);
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.header->kind, STREAM_MP3);
}

TEST_F(IcecastCapture, TitleChangeIsCutInTheSilence)
{
    // Set before connecting, so that "Second" later arrives as a change of title.
    ASSERT_TRUE(server_->setTitle("/stream", "First"));
    Opened opened(server_->listenUrl("/stream"));
    ASSERT_EQ(opened.status, 0);

    std::vector<std::string> starts;
    std::string secondTrack;
    TrackCallbacks callbacks;
    callbacks.put_data = [&](const unsigned char* data, size_t length, const char*, const char*) {
        // Bytes count only while "Second" is the latest title started; whatever belongs to earlier
        // tracks is dropped.
        if (!starts.empty() && starts.back() == "Second") {
            secondTrack.append(reinterpret_cast<const char*>(data), length);
        }
        return 0;
    };
    callbacks.track_start = [&](const char* title) {
        starts.emplace_back(title);
        return 0;
    };
    callbacks.track_done = [](const char*) { return 0; };
    BlockReader reader;
    SourceSocket* source = &opened.source;
    ASSERT_EQ(
        icymeta_open([source](unsigned char* buffer, size_t count) { return socklib_read(source, buffer, count); },
                     &reader, opened.header->meta_interval, opened.header->name, 1),
        0);
    ASSERT_EQ(ripstream_open(6, &reader, &callbacks, opened.header->name, RIPSTREAM_TRACKS, 1), 0);

    // Each step waits for up to half a second of live audio (less on a busy
    // machine, whose reads may come short); the bound is a minute of it.
    bool titleSent = false;
    // Stops early at 16000 bytes of the second track, one second at 128 kbit/s.
    for (int step = 0; step < 120 && secondTrack.size() < 2u * kMetaInterval; ++step) {
        const int status = ripstream_rip();
        ASSERT_TRUE(status == 0 || status == 1) << status;
        // A change while the ring buffer fills starts no split: the new
        // title goes out once blocks flow.
        if (!titleSent && status == 0) {
            ASSERT_TRUE(server_->setTitle("/stream", "Second"));
            titleSent = true;
        }
    }
    ripstream_close();
    icymeta_close();
    std::string seen;
    for (const std::string& title : starts) {
        seen += "[" + title + "]";
    }
    ASSERT_FALSE(starts.empty());
    ASSERT_EQ(starts.back(), "Second") << seen;
    ASSERT_GE(secondTrack.size(), 2u * kMetaInterval);

    // The new track begins inside the silence: its first 100 ms of sound are
    // quiet, and the tone comes back within the next half second.
    std::vector<int16_t> samples;
    ASSERT_EQ(decode_buffer(reinterpret_cast<const unsigned char*>(secondTrack.data()), secondTrack.size(), samples),
              0);
    // Mixing works in place and returns the number of pairs, so the resize drops the stale second
    // half. From here one sample is one moment in time, and 4410 of them are 100 ms.
    const size_t mono = findsep_mix_mono(samples.data(), samples.size());
    samples.resize(mono);
    const size_t tenthOfASecond = 4410;
    // 16000 bytes hold about 38 frames of 1152 samples, some 43700 in all, well above the 26460
    // needed here. This also keeps the windows below from running past the end.
    ASSERT_GT(mono, 6 * tenthOfASecond);
    EXPECT_LT(rms(samples, 0, tenthOfASecond), 300.0);
    double loudest = 0;
    // Fifty windows of 441 samples, 10 ms each, cover 100 ms to 600 ms. Windows this short let the
    // tone show its full level without silence averaged in.
    for (size_t at = tenthOfASecond; at < 6 * tenthOfASecond; at += tenthOfASecond / 10) {
        loudest = std::max(loudest, rms(samples, at, tenthOfASecond / 10));
    }
    EXPECT_GT(loudest, 5000.0);
}
