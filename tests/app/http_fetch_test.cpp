// The shared HTTP fetch against servers on 127.0.0.1: the body bound to the
// byte, a slow but steady server that is no stalled one, and a stop that
// races the end of the transfer. What each caller makes of the result is
// tested with the caller.
#include "app/http_fetch.h"

#include "support/http_page_server.h"
#include "support/icy_script_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using orvane::test::HttpPageServer;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;

class HttpFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
};

TEST_F(HttpFetch, ABodyUpToTheBoundComesWholeAndOneByteMoreEndsTheTransfer)
{
    constexpr size_t kBound = 64 * 1024;
    HttpPageServer server;
    server.setPage("/at", std::string(kBound, 'a'), "audio/x-scpls");
    server.setPage("/over", std::string(kBound + 1, 'o'));
    HTTP_FETCH_LIMITS limits;
    limits.maxBodyBytes = kBound;
    HTTP_BODY body;

    HTTP_FETCH_RESULT result = FetchHttp(server.url("/at"), {}, limits, nullptr, &body);
    EXPECT_TRUE(result.Succeeded()) << result.error;
    EXPECT_FALSE(result.bOverLimit);
    EXPECT_EQ(body.Data, std::string(kBound, 'a'));
    EXPECT_EQ(result.contentType, "audio/x-scpls");

    result = FetchHttp(server.url("/over"), {}, limits, nullptr, &body);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.end, HTTP_FETCH_END::Transferred);
    EXPECT_EQ(result.nCode, CURLE_WRITE_ERROR);
    EXPECT_TRUE(result.bOverLimit);
    EXPECT_LE(body.Data.size(), kBound);
}

TEST_F(HttpFetch, AServerThatSendsSlowlyButSteadilyIsNotStalled)
{
    // The header and the body come a byte at a time, the whole far slower
    // than the stall bound; every byte restarts the stall clock.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n" + std::string(20, 'b');
    IcyScriptServer server;
    server.addScript(IcyScript().drip(answer, 40));
    HTTP_FETCH_LIMITS limits;
    limits.stallTimeoutMs = 1500;
    HTTP_BODY body;
    const HTTP_FETCH_RESULT result = FetchHttp(server.url("/"), {}, limits, nullptr, &body);
    EXPECT_EQ(result.end, HTTP_FETCH_END::Transferred);
    EXPECT_TRUE(result.Succeeded()) << result.error;
    EXPECT_EQ(body.Data, std::string(20, 'b'));
}

TEST_F(HttpFetch, AStopThatRacesTheEndOfTheTransferEndsItOneWayOrTheOther)
{
    HttpPageServer server;
    server.setPage("/page", std::string(4096, 'p'));
    // The stop comes while the worker sets up, registers with the stop
    // request, transfers or has just ended: any moment of it.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        CHttpFetchCancel cancel;
        HTTP_BODY body;
        HTTP_FETCH_RESULT result;
        std::thread worker([&] { result = FetchHttp(server.url("/page"), {}, {}, &cancel, &body); });
        for (int spin = 0; spin < round * 100; ++spin)
            std::this_thread::yield();
        cancel.Cancel();
        worker.join();
        // Later stops touch nothing of the ended transfer.
        cancel.Cancel();
        if (result.end == HTTP_FETCH_END::Cancelled) {
            EXPECT_EQ(result.nCode, CURLE_ABORTED_BY_CALLBACK);
        } else {
            EXPECT_TRUE(result.Succeeded()) << result.error;
            EXPECT_EQ(body.Data.size(), 4096u);
        }
    }
}

}  // namespace
