// Opening stream sources: the ICY client against a scripted server on
// 127.0.0.1 (redirects, logins, proxies and the faults a real server won't
// show), local files, and a stream read through it.
#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/ripstream.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace orvane::engine;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;

namespace {

constexpr const char* kIcyOk = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nicy-br:128\r\nicy-metaint:16\r\n\r\n";

// What the engine posted and what the credentials callback was asked, in
// the order it happened.
struct Journal {
    std::vector<std::string> lines;
    std::string login = "joe";
    std::string password = "secret";
    int answer = 1;

    Journal()
    {
        rip_set_status_callback(&Journal::posted, this);
        icy_set_credentials_callback(&Journal::credentials, this);
    }
    ~Journal()
    {
        rip_set_status_callback(nullptr, nullptr);
        icy_set_credentials_callback(nullptr, nullptr);
    }

    static void posted(unsigned status, void* data, void* context)
    {
        auto* self = static_cast<Journal*>(context);
        if (status == RIP_STATUS_ERROR) {
            self->lines.push_back("error " + std::to_string(static_cast<RipErrorRecord*>(data)->code));
        } else if (status == RIP_STATUS_MESSAGE_OUT) {
            self->lines.push_back(std::string("out ") + static_cast<const char*>(data));
        } else if (status == RIP_STATUS_MESSAGE_IN) {
            self->lines.push_back(std::string("in ") + static_cast<const char*>(data));
        } else if (status == RIP_STATUS_MESSAGE_INTERNAL) {
            self->lines.push_back(std::string("internal ") + static_cast<const char*>(data));
        }
    }

    static int credentials(CredentialsRequest* request, void* context, char* login, char* password)
    {
        auto* self = static_cast<Journal*>(context);
        self->lines.push_back(std::string("ask ") + request->host + " " + request->realm + " " +
                              std::to_string(request->kind));
        strncpy(login, self->login.c_str(), kCredentialSize - 1);
        strncpy(password, self->password.c_str(), kCredentialSize - 1);
        return self->answer;
    }

    bool has(const std::string& prefix) const
    {
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    int indexOf(const std::string& prefix) const
    {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

struct Opened {
    SourceSocket source;
    std::unique_ptr<StreamHeader> header = std::make_unique<StreamHeader>();
    int status = 0;

    Opened(const std::string& url, const char* proxy = nullptr, const char* agent = "TestAgent/1.0",
           bool allowLocalFile = true, int headerTimeoutMs = kHeaderTimeoutMs)
    {
        source.header_timeout_ms = headerTimeoutMs;
        status = icy_open_source(&source, url.c_str(), proxy, header.get(), agent, 0, allowLocalFile);
    }
    ~Opened() { socklib_close(&source); }
};

std::string redirectTo(const std::string& location)
{
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n";
}

std::string base64(const std::string& text)
{
    return icy_base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

TEST(IcyOpen, SendsTheRequestAndReadsTheHeader)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(kIcyOk).stall());
    Journal journal;
    Opened opened(server.url("/live"));
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.header->kind, STREAM_MP3);
    EXPECT_EQ(opened.header->meta_interval, 16);
    EXPECT_EQ(opened.header->bitrate, 128);
    EXPECT_STREQ(opened.header->name, "Scripted Radio");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /live HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: TestAgent/1.0\r\nIcy-MetaData:1\r\nAccept: */*\r\n\r\n");
}

TEST(IcyOpen, FollowsRedirects)
{
    IcyScriptServer target;
    target.addScript(IcyScript().send(kIcyOk).stall());
    IcyScriptServer server;
    server.addScript(IcyScript().send(redirectTo("/moved")));
    server.addScript(IcyScript().send(redirectTo(target.url("/final"))));
    Opened opened(server.url("/start"));
    ASSERT_EQ(opened.status, 0);
    EXPECT_STREQ(opened.header->name, "Scripted Radio");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].rfind("GET /moved HTTP/1.0\r\n", 0), 0u);
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].rfind("GET /final HTTP/1.0\r\n", 0), 0u);
}

TEST(IcyOpen, ALoginInARedirectIsNeverShown)
{
    IcyScriptServer target;
    target.addScript(IcyScript().send(kIcyOk));
    IcyScriptServer server;
    const std::string location = "http://joe:hunter2@127.0.0.1:" + std::to_string(target.port()) + "/final";
    server.addScript(IcyScript().send(redirectTo(location)));
    Journal journal;
    Opened opened(server.url("/start"));
    ASSERT_EQ(opened.status, 0);
    // The login is used, and every text posted on the way masks it.
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_NE(target.requests()[0].find("Authorization: Basic " + base64("joe:hunter2")), std::string::npos);
    bool sawLocation = false;
    for (const std::string& line : journal.lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find(base64("joe:hunter2")), std::string::npos) << line;
        sawLocation = sawLocation || line.find("Location: http://********@127.0.0.1:") != std::string::npos;
    }
    EXPECT_TRUE(sawLocation);
}

TEST(IcyOpen, RedirectFailuresAreReported)
{
    orvane::test::TempDir folder;
    const std::string secretFile = folder.file("secret.mp3");
    ASSERT_TRUE(orvane::test::writeFile(secretFile, "not for the server to pick"));
    struct Case {
        const char* name;
        std::string location;
        std::string next;
        int status;
    };
    const Case cases[] = {
        {"redirect to a missing page", "/gone", "HTTP/1.0 404 Not Found\r\n\r\n", HTTP_404},
        {"redirect to a local file", "file://" + secretFile, "", INVALID_URL},
        {"redirect to another scheme", "ftp://127.0.0.1/x", "", INVALID_URL},
        {"redirect to https", "https://127.0.0.1/x", "", INVALID_URL},
    };
    for (const Case& c : cases) {
        IcyScriptServer server;
        server.addScript(IcyScript().send(redirectTo(c.location)));
        if (!c.next.empty()) {
            server.addScript(IcyScript().send(c.next));
        }
        Opened opened(server.url("/"));
        EXPECT_EQ(opened.status, c.status) << c.name;
        EXPECT_STRNE(opened.header->server, "Local file system") << c.name;
    }
}

TEST(IcyOpen, RedirectLoopIsCutOff)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(redirectTo(server.url("/again"))));
    Journal journal;
    Opened opened(server.url("/"));
    EXPECT_EQ(opened.status, NO_ICY_CODE);
    EXPECT_EQ(server.connections(), kMaxRedirects + 1);
    EXPECT_TRUE(journal.has("internal Too many redirects"));
}

TEST(IcyOpen, AnswersUnauthorizedWithTheCallbacksLogin)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send("HTTP/1.0 401 Authentication Required\r\n"
                                      "WWW-Authenticate: Basic realm=\"Orvane Radio\"\r\n\r\n"));
    server.addScript(IcyScript().send(kIcyOk).stall());
    Journal journal;
    // 60 + 1 + 8 bytes: Base64 of more than 54 bytes must stay on one line.
    journal.login = std::string(60, 'u');
    journal.password = "password";
    Opened opened(server.url("/secret"));
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].find("Authorization"), std::string::npos);
    const std::string expected = "\r\nAuthorization: Basic " + base64(journal.login + ":password") + "\r\n";
    EXPECT_NE(server.requests()[1].find(expected), std::string::npos) << server.requests()[1];
    // The error is posted before the user is asked.
    const int error = journal.indexOf("error -34");
    const int ask = journal.indexOf("ask 127.0.0.1 \"Orvane Radio\" 1");
    ASSERT_GE(error, 0);
    ASSERT_GE(ask, 0);
    EXPECT_LT(error, ask);
    // The posted request shows no secret.
    for (const std::string& line : journal.lines) {
        EXPECT_EQ(line.find(base64(journal.login + ":password")), std::string::npos);
    }
}

TEST(IcyOpen, UnauthorizedWithoutRetry)
{
    struct Case {
        const char* name;
        std::string response;
        int answer;
        bool asked;
    };
    const Case cases[] = {
        {"declined", "HTTP/1.0 401 Authentication Required\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 0, true},
        {"unavailable", "HTTP/1.0 401 Service Unavailable\r\n\r\n", 1, false},
    };
    for (const Case& c : cases) {
        IcyScriptServer server;
        server.addScript(IcyScript().send(c.response));
        Journal journal;
        journal.answer = c.answer;
        Opened opened(server.url("/"));
        EXPECT_EQ(opened.status, HTTP_401) << c.name;
        EXPECT_EQ(journal.has("ask"), c.asked) << c.name;
        EXPECT_EQ(server.connections(), 1) << c.name;
    }
}

TEST(IcyOpen, LoginAttemptsAreBounded)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send("HTTP/1.0 401 Authentication Required\r\n\r\n"));
    Journal journal;
    Opened opened(server.url("/"));
    EXPECT_EQ(opened.status, HTTP_401);
    EXPECT_EQ(server.connections(), kMaxLoginAttempts);
}

TEST(IcyOpen, UrlCredentialsServeTheFirstRequestAndStayHidden)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(kIcyOk).stall());
    Journal journal;
    Opened opened("http://joe:pa55@127.0.0.1:" + std::to_string(server.port()) + "/live");
    ASSERT_EQ(opened.status, 0);
    EXPECT_NE(server.requests()[0].find("Authorization: Basic " + base64("joe:pa55") + "\r\n"), std::string::npos);
    for (const std::string& line : journal.lines) {
        EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
        EXPECT_EQ(line.find(base64("joe:pa55")), std::string::npos) << line;
    }
}

TEST(IcyOpen, AsksADarwinServerAgain)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send("HTTP/1.0 200 OK\r\nServer: DarwinStreamingServer/4.1\r\n"
                                      "Content-Type: audio/mpeg\r\n\r\n"));
    server.addScript(IcyScript().send("ICY 404 Not Found\r\n\r\n"));
    Opened opened(server.url("/d"), nullptr, "");
    // The second answer decides.
    EXPECT_EQ(opened.status, HTTP_404);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].find("x-audiocast-udpport: 1277\r\n"), std::string::npos);
    EXPECT_EQ(server.requests()[1].find("Icy-MetaData"), std::string::npos);
    EXPECT_NE(server.requests()[1].find("User-Agent: xmms/1.2.5\r\n"), std::string::npos);
}

TEST(IcyOpen, GoesThroughAProxy)
{
    IcyScriptServer proxy;
    proxy.addScript(IcyScript().send(kIcyOk).stall());
    Journal journal;
    const std::string proxyText = "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port());
    Opened opened("http://radio.invalid:8000/live", proxyText.c_str());
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(proxy.requests().size(), 1u);
    const std::string request = proxy.requests()[0];
    EXPECT_EQ(request.rfind("GET http://radio.invalid:8000/live HTTP/1.0\r\nHost: radio.invalid:8000\r\n", 0), 0u);
    EXPECT_NE(request.find("Proxy-Authorization: Basic " + base64("pu:pp") + "\r\n"), std::string::npos);
    EXPECT_TRUE(
        journal.has("internal Connecting via proxy server [127.0.0.1:" + std::to_string(proxy.port()) + "] ..."));
}

TEST(IcyOpen, RefusesWithoutConnecting)
{
    IcyScriptServer server;
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::string url;
        std::string proxy;
        int status;
    };
    const Case cases[] = {
        {"mms", "mms://127.0.0.1:" + port + "/live", "", UNKNOWN_MEDIA_TYPE},
        {"mms proxy", "http://127.0.0.1:" + port + "/", "mms://127.0.0.1:" + port, UNKNOWN_MEDIA_TYPE},
        {"file proxy", "http://127.0.0.1:" + port + "/", "file:///etc/hosts", INVALID_URL},
        {"proxy without scheme", "http://127.0.0.1:" + port + "/", "127.0.0.1:" + port, INVALID_URL},
        {"https", "https://127.0.0.1:" + port + "/", "", INVALID_URL},
        {"no scheme", "127.0.0.1:" + port + "/", "", INVALID_URL},
    };
    Journal journal;
    for (const Case& c : cases) {
        Opened opened(c.url, c.proxy.empty() ? nullptr : c.proxy.c_str());
        EXPECT_EQ(opened.status, c.status) << c.name;
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(journal.has("internal Secure (https) streams are not supported"));
}

TEST(IcyOpen, OpensLocalFilesTheUserNamed)
{
    orvane::test::TempDir folder;
    const std::string path = folder.file("song.mp3");
    ASSERT_TRUE(orvane::test::writeFile(path, "ID3 and frames"));
    const std::string url = "file://" + path;
    {
        Opened opened(url);
        ASSERT_EQ(opened.status, 0);
        EXPECT_EQ(opened.header->kind, STREAM_MP3);
        EXPECT_EQ(opened.header->meta_interval, -1);
        EXPECT_EQ(opened.header->http_code, 200);
        EXPECT_STREQ(opened.header->name, url.c_str());
        EXPECT_STREQ(opened.header->server, "Local file system");
        EXPECT_STREQ(opened.header->content_type, "audio/mpeg");
        unsigned char bytes[3];
        EXPECT_EQ(socklib_read(&opened.source, bytes, 3), 3);
    }
    {
        Opened fromPlaylist(url, nullptr, "", false);
        EXPECT_EQ(fromPlaylist.status, INVALID_URL);
    }
    {
        Opened missing("file://" + folder.file("missing.mp3"));
        EXPECT_EQ(missing.status, FILE_NOT_FOUND);
    }
}

TEST(IcyOpen, ServerFaults)
{
    struct Case {
        const char* name;
        IcyScript script;
        int status;
    };
    Case cases[] = {
        {"bad status line", IcyScript().send("HELLO\r\n\r\n"), NO_RESPOSE_HEADER},
        {"status without code", IcyScript().send("ICY OK\r\n\r\n"), NO_ICY_CODE},
        {"zero icy-metaint", IcyScript().send("ICY 200 OK\r\nicy-metaint:0\r\n\r\n"), NO_META_INTERVAL},
        {"huge icy-metaint", IcyScript().send("ICY 200 OK\r\nicy-metaint:4294967296\r\n\r\n"), NO_META_INTERVAL},
        {"oversized header", IcyScript().send("ICY 200 OK\r\nX: " + std::string(9000, 'x')), NO_HTTP_HEADER},
        {"disconnect mid-header", IcyScript().send("ICY 200 OK\r\nicy-na"), NO_HTTP_HEADER},
        {"stall", IcyScript().send("ICY 200 OK\r\n").stall(), RECV_FAILED},
        {"slow drip past the deadline", IcyScript().drip("ICY 200 OK\r\nicy-name:drip\r\n\r\n", 40), RECV_FAILED},
        {"server full", IcyScript().send("ICY 400 Server Full\r\n\r\n"), HTTP_400},
    };
    for (Case& c : cases) {
        IcyScriptServer server;
        server.addScript(c.script);
        Opened opened(server.url("/"), nullptr, "", true, 500);
        EXPECT_EQ(opened.status, c.status) << c.name;
    }
}

TEST(IcyOpen, OneHeaderTimeOutForTheWholeOpenAndItSaysSo)
{
    // A redirect and the station's header, each dripped in well under the
    // header time-out (about 2.2 s of 4 s), together past it: the open gives
    // up at the time-out and says it timed out.
    constexpr int kTimeoutMs = 4000;
    IcyScriptServer station;
    station.addScript(IcyScript()
                          .drip("ICY 200 OK\r\nicy-name:A slow station\r\nicy-metaint:8192\r\nicy-br:128\r\n\r\n", 40)
                          .stall());
    IcyScriptServer redirect;
    redirect.addScript(IcyScript().drip(redirectTo(station.url("/live")), 40).stall());
    Journal journal;
    const auto started = std::chrono::steady_clock::now();
    Opened opened(redirect.url("/"), nullptr, "", true, kTimeoutMs);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(opened.status, RECV_FAILED);
    EXPECT_EQ(station.connections(), 1) << "the redirect came in time";
    EXPECT_GE(tookMs, kTimeoutMs - 100);
    EXPECT_LT(tookMs, kTimeoutMs + 1500);
    EXPECT_EQ(rip_failure_text(RECV_FAILED),
              "Timed out: the station sent no whole response header in 4 s (RECV_FAILED)");
    rip_note_failure(0, nullptr);
}

TEST(IcyOpen, StreamReadThroughTheSource)
{
    using orvane::test::icyMetadataBlock;
    using orvane::test::streamTitle;
    const std::string block = "0123456789abcdef";
    const std::string one = icyMetadataBlock(streamTitle("One"));
    struct Read {
        int result;
        std::string title;  // after the read
    };
    struct Case {
        const char* name;
        IcyScript body;  // after the header
        std::vector<Read> reads;
    };
    const std::string station = "Scripted Radio";
    const Case cases[] = {
        {"disconnect mid-block: the part that came is kept",
         IcyScript().send(block + one + block.substr(0, 5)),
         {{16, "One"}, {5, "One"}, {RECV_FAILED, "One"}}},
        {"metadata without a title keeps going",
         IcyScript().send(block + one + block + icyMetadataBlock("StreamUrl='x';") + block + std::string(1, '\0')),
         {{16, "One"}, {16, "One"}, {16, "One"}, {RECV_FAILED, "One"}}},
        {"truncated metadata keeps its block",
         IcyScript().send(block + icyMetadataBlock(streamTitle("Long enough title")).substr(0, 9)),
         {{16, station}, {RECV_FAILED, station}}},
        {"a long metadata block cut off",
         IcyScript().send(block + std::string(1, '\xF0') + "StreamTitle='x';"),
         {{16, station}, {RECV_FAILED, station}}},
        {"the end right after a block",
         IcyScript().send(block + one + block),
         {{16, "One"}, {16, "One"}, {RECV_FAILED, "One"}}},
        {"the end right after a length byte",
         IcyScript().send(block + one.substr(0, 1)),
         {{16, station}, {RECV_FAILED, station}}},
        {"the length byte comes late",
         IcyScript().send(block).pause(50).send(one + block).pause(50).send(std::string(1, '\0') + block),
         {{16, "One"}, {16, "One"}, {16, "One"}, {RECV_FAILED, "One"}}},
        {"the metadata comes in pieces",
         IcyScript()
             .send(block + one.substr(0, 6))
             .pause(50)
             .send(one.substr(6, 10))
             .pause(50)
             .send(one.substr(16) + block + std::string(1, '\0')),
         {{16, "One"}, {16, "One"}, {RECV_FAILED, "One"}}},
        {"a byte at a time",
         IcyScript().drip(block + one + block + one + block, 1),
         {{16, "One"}, {16, "One"}, {16, "One"}, {RECV_FAILED, "One"}}},
    };
    for (const bool paired : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (paired ? ", block and length byte read together" : "");
            IcyScriptServer server;
            IcyScript script = IcyScript().send(kIcyOk);
            for (const IcyScript::Step& step : c.body.steps()) {
                switch (step.kind) {
                case IcyScript::Step::Kind::Send: script.send(step.bytes); break;
                case IcyScript::Step::Kind::Drip: script.drip(step.bytes, step.value); break;
                case IcyScript::Step::Kind::Pause: script.pause(step.value); break;
                default: FAIL() << name;
                }
            }
            server.addScript(script);
            Opened opened(server.url("/"));
            ASSERT_EQ(opened.status, 0) << name;
            BlockReader reader;
            SourceSocket* source = &opened.source;
            SourcePairReadFunction readPair;
            if (paired) {
                readPair = [source](unsigned char* first, size_t firstCount, unsigned char* second,
                                    size_t secondCount) {
                    return socklib_read_pair(source, first, firstCount, second, secondCount);
                };
            }
            ASSERT_EQ(icymeta_open(
                          [source](unsigned char* buffer, size_t count) { return socklib_read(source, buffer, count); },
                          &reader, opened.header->meta_interval, opened.header->name, 1, readPair),
                      0);
            char title[kTitleSize] = {};
            std::vector<unsigned char> buffer(reader.block_size);
            for (const Read& read : c.reads) {
                EXPECT_EQ(reader.read_block(buffer.data(), title), read.result) << name;
                EXPECT_EQ(std::string(title), read.title) << name;
                if (read.result > 0) {
                    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read.result), block.substr(0, read.result))
                        << name;
                }
            }
            icymeta_close();
        }
    }
}
