// The directory fetch against servers on 127.0.0.1: pages, error answers,
// hostile and silent servers, proxies, and a stop at any point.
#include "views/search/directory_query.h"

#include "support/http_page_server.h"
#include "support/icy_script_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using orvane::test::HttpPageServer;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using Clock = std::chrono::steady_clock;

// Far above every time-out a test sets, far below CTest's.
constexpr auto kBound = std::chrono::seconds(20);

std::string host(int port) { return "127.0.0.1:" + std::to_string(port); }

// Undoes percent codes in one pass, so a request target can be compared with the typed keyword:
// "%26" becomes "&", and "%2520" becomes "%20", not a space. A percent sign with fewer than two
// characters after it is copied as text; std::stoi throws when no hex digit follows it.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Moves to the code's second digit; the loop's own increment then steps past it.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The stall limit is the shortest, so a silent server is reported as stalled before the total of
// 2000 ms is reached. A server that keeps trickling bytes does not stall and runs into the total
// instead. The 600 also appears in the reasons the tests expect, so the two must change together.
DIRECTORY_LIMITS shortLimits()
{
    DIRECTORY_LIMITS limits;
    limits.stallTimeoutMs = 600;
    limits.totalTimeoutMs = 2000;
    limits.connectTimeoutMs = 2000;
    return limits;
}

class DirectoryFetch : public ::testing::Test {
protected:
    // libcurl takes proxies from the environment, so a variable set on the machine could divert
    // these loopback requests. This runs before each test of the fixture, and the variables stay
    // unset afterwards.
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
};

TEST_F(DirectoryFetch, FetchesThePageAndTheQueryReachesTheServerIntact)
{
    HttpPageServer server;
    server.setPage("/directory/", "<html>results</html>");
    // Characters that would damage a query if sent raw: "&" would end the value early, "#" would
    // cut off the rest as a fragment, and "%" would start a code. The last words add multi-byte
    // UTF-8.
    const std::string keyword = "rock & roll #1 100% \"live\" Žižkov 東京";
    HTTP_BODY body;
    const DIRECTORY_RESULT result =
        QueryDirectory(BuildQueryUrl(host(server.port()), 2, EscapeQuery(keyword), 128, 60), {}, {}, nullptr, &body);
    EXPECT_TRUE(result.Succeeded()) << result.reason;
    EXPECT_EQ(body.Data, "<html>results</html>");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string target = server.requests()[0];
    const std::string prefix = "/directory/?s=";
    // A match of rfind from position 0 can only be at the start, so this is a starts-with test.
    ASSERT_EQ(target.rfind(prefix, 0), 0u) << target;
    // The keyword's own "&" travels as %26, so the first "&numresult=" marks the end of the value.
    const size_t end = target.find("&numresult=");
    ASSERT_NE(end, std::string::npos) << target;
    EXPECT_EQ(percentDecoded(target.substr(prefix.size(), end - prefix.size())), keyword);
    EXPECT_EQ(target.substr(end), "&numresult=30&maxbitrate=128&startat=60");
}

TEST_F(DirectoryFetch, ErrorAnswersAndHostileServersFailWithAReasonWithinTheirTimeOut)
{
    // There is no Content-Length here, so a body sent after this header ends only when the
    // connection closes. That lets a script send without a declared end.
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    // The reason is a fragment looked for in the result's text. The first case keeps its promise
    // of length: 800 pieces of 65536 bytes make the 52428800 it announces, so it has to fail by
    // size and not by a short body.
    const struct {
        const char* what;
        IcyScript script;
        const char* reason;
    } cases[] = {
        {"a 50 MB page",
         IcyScript().send(header + "Content-Length: 52428800\r\n\r\n").repeat(std::string(64 * 1024, 'x'), 800),
         "The page is larger than 2 MB"},
        {"a page that never ends", IcyScript().send(header + "\r\n").repeat(std::string(64 * 1024, 'x'), 1000000),
         "The page is larger than 2 MB"},
        {"a page that trickles forever", IcyScript().send(header + "\r\n<html>").drip(std::string(20000, 'x'), 5),
         "timed out"},
        {"a server that stalls after its header", IcyScript().send(header + "\r\n<html>").stall(),
         "The directory sent nothing for 600 ms"},
        {"a server that never answers", IcyScript().stall(), "The directory sent nothing for 600 ms"},
        {"a redirect loop",
         IcyScript().send(
             "HTTP/1.1 302 Found\r\nLocation: /directory/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         "redirect"},
        {"a redirect to a local file",
         IcyScript().send(
             "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         "file"},
        {"a server error", IcyScript().send("HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\nerror"),
         "The directory answered HTTP 500"},
        {"an answer that is not HTTP", IcyScript().send("ICY 200 OK\r\n\r\n<html>"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IcyScriptServer server;
        server.addScript(c.script);
        HTTP_BODY body;
        const auto start = Clock::now();
        const DIRECTORY_RESULT result =
            QueryDirectory(BuildQueryUrl(host(server.port()), 1, "Jazz", 999, 0), {}, shortLimits(), nullptr, &body);
        EXPECT_LT(Clock::now() - start, kBound);
        EXPECT_FALSE(result.Succeeded());
        // An empty fragment is found in any text, so the last case asks only that the query fails,
        // whatever reason is given.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        // The size limit holds for failed transfers too: what was kept before the failure may not
        // exceed it.
        EXPECT_LE(body.Data.size(), kMaxResultPageBytes);
    }
}

TEST_F(DirectoryFetch, AClosedPortFailsAtOnce)
{
    // The server is destroyed at the end of the inner block and leaves behind a port number that
    // was just in use but should no longer have a listener.
    int port = 0;
    {
        HttpPageServer gone;
        port = gone.port();
    }
    HTTP_BODY body;
    const DIRECTORY_RESULT result =
        QueryDirectory(BuildQueryUrl(host(port), 1, "Jazz", 999, 0), {}, shortLimits(), nullptr, &body);
    // The exact code tells a refused connection from a time-out, which would also count as a
    // failure.
    EXPECT_EQ(result.nCode, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(result.reason.empty());
}

TEST_F(DirectoryFetch, AStopEndsTheTransferAtAnyPoint)
{
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const struct {
        const char* what;
        IcyScript script;
    } cases[] = {
        {"before the answer", IcyScript().stall()},
        {"after the header", IcyScript().send(header).stall()},
        {"inside the body", IcyScript().send(header).drip(std::string(100000, 'x'), 2)},
    };
    DIRECTORY_LIMITS patient;  // no time-out would end these soon
    // Ten minutes is far beyond kBound, so a transfer that ignored the stop would fail the time
    // check instead of passing through a time-out.
    patient.stallTimeoutMs = patient.totalTimeoutMs = 600000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IcyScriptServer server;
        server.addScript(c.script);
        CHttpFetchCancel cancel;
        // Waiting for the connection first keeps the stop from landing before the transfer has
        // begun; the further 200 ms let the script reach the point its case names. The thread uses
        // server and cancel by reference, so both must outlive it.
        std::thread stopper([&] {
            while (server.connections() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel.Cancel();
        });
        HTTP_BODY body;
        const auto start = Clock::now();
        const DIRECTORY_RESULT result =
            QueryDirectory(BuildQueryUrl(host(server.port()), 1, "Jazz", 999, 0), {}, patient, &cancel, &body);
        // The join comes before any check and before cancel and server leave scope. Destroying a
        // thread that is still joinable would end the whole process.
        stopper.join();
        EXPECT_LT(Clock::now() - start, kBound);
        // libcurl reports this code when a callback asks it to stop, which shows that the stop
        // ended the transfer and no limit did.
        EXPECT_EQ(result.nCode, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_FALSE(result.Succeeded());
    }
    // A stop before the transfer starts: nothing is sent.
    HttpPageServer server;
    CHttpFetchCancel cancel;
    cancel.Cancel();
    HTTP_BODY body;
    EXPECT_FALSE(
        QueryDirectory(BuildQueryUrl(host(server.port()), 1, "Jazz", 999, 0), {}, {}, &cancel, &body).Succeeded());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DirectoryFetch, GoesThroughTheProxyWithItsLoginAndOnlyWhenTheOptionsSaySo)
{
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n<html>";
    {
        IcyScriptServer proxy;
        proxy.addScript(IcyScript().send(page));
        // The password holds a colon on purpose: Basic login splits at the first colon, so
        // "sec:ret" has to arrive whole.
        HTTP_PROXY settings{true, "127.0.0.1", std::to_string(proxy.port()), "me", "sec:ret"};
        HTTP_BODY body;
        EXPECT_TRUE(QueryDirectory(BuildQueryUrl("dir.test", 2, "x", 999, 0), settings, shortLimits(), nullptr, &body)
                        .Succeeded());
        ASSERT_EQ(proxy.requests().size(), 1u);
        const std::string request = proxy.requests()[0];
        // A proxy is sent the full address in the request line, not just the path. The space at
        // the end of the expected text closes the target, so nothing may follow startat=0.
        EXPECT_EQ(request.rfind("GET http://dir.test/directory/?s=x&numresult=30&maxbitrate=999&startat=0 ", 0), 0u)
            << request;
        // base64("me:sec:ret")
        EXPECT_NE(request.find("Proxy-Authorization: Basic bWU6c2VjOnJldA=="), std::string::npos) << request;
    }
    {
        IcyScriptServer proxy;
        proxy.addScript(IcyScript().send(page));
        // With an empty user and password the proxy is still used, but no login header may be
        // sent.
        HTTP_PROXY settings{true, "127.0.0.1", std::to_string(proxy.port()), "", ""};
        HTTP_BODY body;
        EXPECT_TRUE(QueryDirectory(BuildQueryUrl("dir.test", 2, "x", 999, 0), settings, shortLimits(), nullptr, &body)
                        .Succeeded());
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0].find("Proxy-Authorization"), std::string::npos);
    }
    {
        // The environment names a proxy, the options none: the directory is asked directly.
        IcyScriptServer proxy;
        proxy.addScript(IcyScript().send(page));
        // Set here because SetUp has already cleared it. The checks up to unsetenv are EXPECTs,
        // which do not leave the test early, so the variable is removed even when the query fails.
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        HttpPageServer server;
        server.setPage("/directory/", "<html>direct</html>");
        HTTP_BODY body;
        EXPECT_TRUE(
            QueryDirectory(BuildQueryUrl(host(server.port()), 1, "Jazz", 999, 0), {}, shortLimits(), nullptr, &body)
                .Succeeded());
        unsetenv("http_proxy");
        EXPECT_EQ(body.Data, "<html>direct</html>");
        // Counting connections and not requests shows that the proxy was not even contacted.
        EXPECT_EQ(proxy.connections(), 0);
    }
}

}  // namespace
