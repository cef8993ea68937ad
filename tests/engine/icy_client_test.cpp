// The ICY client's parsing and request building (no network).
#include "engine/icy_client.h"
#include "engine/util.h"
#include "engine/rip_errors.h"
#include "engine/rip_post.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvane::engine;

namespace {

// Collects what the engine posts through the status callback.
struct Posted {
    std::vector<std::pair<unsigned, std::string>> items;

    Posted() { rip_set_status_callback(&Posted::record, this); }
    ~Posted() { rip_set_status_callback(nullptr, nullptr); }

    static void record(unsigned status, void* data, void* context)
    {
        auto* self = static_cast<Posted*>(context);
        if (status == RIP_STATUS_ERROR) {
            auto* error = static_cast<RipErrorRecord*>(data);
            self->items.emplace_back(status, std::to_string(error->code) + " " + error->text);
        } else {
            self->items.emplace_back(status, static_cast<const char*>(data));
        }
    }

    std::string last(unsigned status) const
    {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->first == status) {
                return it->second;
            }
        }
        return {};
    }
};

std::string response(const std::string& lines) { return lines + "\r\n\r"; }

}  // namespace

TEST(IcyParseUrl, SplitsUrlsIntoTheirParts)
{
    struct Case {
        const char* text;
        int status;
        int kind;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://joe:secret@radio.example:8000/stream", 0, URL_HTTP, "radio.example", 8000, "/stream", "joe", "secret"},
        {"http://radio.example", 0, URL_HTTP, "radio.example", 80, "/", "", ""},
        {"http://radio.example:/live", 0, URL_HTTP, "radio.example", 80, "/live", "", ""},
        {"http://radio.example:0/", 0, URL_HTTP, "radio.example", 80, "/", "", ""},
        {"HTTP://Radio.example/x", 0, URL_HTTP, "Radio.example", 80, "/x", "", ""},
        {"mms://media.example/live", 0, URL_MMS, "media.example", 1755, "/live", "", ""},
        {"mms://media.example:8080/live", 0, URL_MMS, "media.example", 8080, "/live", "", ""},
        {"http://[::1]:8000/a", 0, URL_HTTP, "::1", 8000, "/a", "", ""},
        {"http://host/path/with:colon@and-at", 0, URL_HTTP, "host", 80, "/path/with:colon@and-at", "", ""},
        {"http://user:p@ss@host/", 0, URL_HTTP, "host", 80, "/", "user", "p@ss"},
        {"http://host?id=7", 0, URL_HTTP, "host", 80, "/?id=7", "", ""},
        {"http://host/a b#frag", 0, URL_HTTP, "host", 80, "/a%20b", "", ""},
        {"file:///tmp/x.mp3", 0, URL_FILE, "/tmp/x.mp3", 0, "/", "", ""},
        {"radio.example:8000/stream", INVALID_URL, 0, "", 0, "", "", ""},
        {"ftp://radio.example/", INVALID_URL, 0, "", 0, "", "", ""},
        {"https://radio.example/stream", INVALID_URL, 0, "", 0, "", "", ""},
        {"mms://x/http", 0, URL_MMS, "x", 1755, "/http", "", ""},
        {"xhttp://radio.example/", INVALID_URL, 0, "", 0, "", "", ""},
        {"http://:8000/", INVALID_URL, 0, "", 0, "", "", ""},
        {"http://host:70000/", INVALID_URL, 0, "", 0, "", "", ""},
        {"http://host:80x/", INVALID_URL, 0, "", 0, "", "", ""},
        {"http://host/\r\nX-Injected: 1", INVALID_URL, 0, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        auto url = std::make_unique<SourceUrl>();
        ASSERT_EQ(icy_parse_url(c.text, url.get()), c.status) << c.text;
        if (c.status != 0) {
            continue;
        }
        EXPECT_EQ(url->kind, c.kind) << c.text;
        EXPECT_STREQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_STREQ(url->path, c.path) << c.text;
        EXPECT_STREQ(url->user, c.user) << c.text;
        EXPECT_STREQ(url->password, c.password) << c.text;
    }
}

TEST(IcyParseUrl, StripsCredentialsForDisplay)
{
    EXPECT_EQ(icy_strip_credentials("http://joe:secret@radio.example:8000/s"), "http://radio.example:8000/s");
    EXPECT_EQ(icy_strip_credentials("http://radio.example/a@b"), "http://radio.example/a@b");
    EXPECT_EQ(icy_strip_credentials("http://a:p@ss@host"), "http://host");
    EXPECT_EQ(icy_strip_credentials("no scheme@host"), "no scheme@host");
}

TEST(IcyParseResponse, ReadsKindCodeAndInterval)
{
    struct Case {
        const char* name;
        std::string text;
        int status;
        int kind;
        int metaInterval;
        int code;
    };
    const Case cases[] = {
        {"icy with metadata", response("ICY 200 OK\r\nicy-metaint:8192"), 0, STREAM_MP3, 8192, 200},
        {"icy hexadecimal interval", response("ICY 200 OK\r\nicy-metaint:0x2000"), 0, STREAM_MP3, 8192, 200},
        {"icy without metadata", response("ICY 200 OK\r\nicy-name:x"), 0, STREAM_MP3, -1, 200},
        {"zero interval", response("ICY 200 OK\r\nicy-metaint:0"), NO_META_INTERVAL, STREAM_MP3, 0, 200},
        {"negative interval", response("ICY 200 OK\r\nicy-metaint:-5"), NO_META_INTERVAL, STREAM_MP3, 0, 200},
        {"huge interval", response("ICY 200 OK\r\nicy-metaint:99999999999"), NO_META_INTERVAL, STREAM_MP3, 0, 200},
        {"interval past the bound", response("ICY 200 OK\r\nicy-metaint:1048577"), NO_META_INTERVAL, STREAM_MP3, 0,
         200},
        {"http mpeg", response("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg"), 0, STREAM_MP3, -1, 200},
        {"http page", response("HTTP/1.1 200 OK\r\nContent-Type: text/html"), 0, STREAM_TEXT, -1, 200},
        {"http page with length", response("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10"), 0,
         STREAM_PLAYLIST, -1, 200},
        {"playlist by type", response("HTTP/1.0 200 OK\r\ncontent-type: audio/x-scpls"), 0, STREAM_PLAYLIST, -1, 200},
        {"playlist by etag", response("HTTP/1.0 200 OK\r\nContent-type: audio/x-mpegurl\r\nETag: \"1\""), 0,
         STREAM_PLAYLIST, -1, 200},
        {"windows media", response("HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf"), 0, STREAM_ASF, -1, 200},
        {"unknown type", response("HTTP/1.0 200 OK\r\nContent-Type: audio/aacp"), 0, STREAM_UNKNOWN, -1, 200},
        {"leading blank line", response("\r\nICY 200 OK"), 0, STREAM_MP3, -1, 200},
        {"400", response("ICY 400 Server Full"), HTTP_400, STREAM_MP3, 0, 400},
        {"403", response("HTTP/1.0 403 Forbidden"), HTTP_403, STREAM_UNKNOWN, 0, 403},
        {"404", response("HTTP/1.0 404 File Not Found"), HTTP_404, STREAM_UNKNOWN, 0, 404},
        {"407", response("HTTP/1.1 407 Proxy Authentication Required"), HTTP_407, STREAM_UNKNOWN, 0, 407},
        {"502", response("HTTP/1.1 502 Bad Gateway"), HTTP_502, STREAM_UNKNOWN, 0, 502},
        {"other error", response("HTTP/1.1 500 Internal Server Error"), NO_ICY_CODE, STREAM_UNKNOWN, 0, 500},
        {"no status code", response("HTTP/1.0 OK"), NO_ICY_CODE, STREAM_UNKNOWN, 0, 0},
        {"not a response", response("SOURCE /mount ICE/1.0"), NO_RESPOSE_HEADER, STREAM_UNKNOWN, 0, 0},
        {"icy in a value is no status line", response("HTTP/1.0 404 Not Found\r\nicy-name:ICY 200 Radio"), HTTP_404,
         STREAM_UNKNOWN, 0, 404},
    };
    Posted posted;
    for (const Case& c : cases) {
        StreamHeader header;
        EXPECT_EQ(icy_parse_response(c.text.c_str(), &header), c.status) << c.name;
        EXPECT_EQ(header.kind, c.kind) << c.name;
        EXPECT_EQ(header.http_code, c.code) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(header.meta_interval, c.metaInterval) << c.name;
        }
    }
}

TEST(IcyParseResponse, ReadsStationFields)
{
    struct Case {
        const char* name;
        std::string text;
        const char* stationName;
        const char* genre;
        const char* url;
        int bitrate;
        const char* server;
        const char* location;
    };
    const Case cases[] = {
        {"shoutcast",
         response("ICY 200 OK\r\nicy-notice1:<BR>This stream requires Winamp<BR>\r\nicy-notice2:SHOUTcast "
                  "Distributed Network Audio Server/Linux v1.9.8<BR>\r\nicy-name: Radio One \r\nicy-genre:Rock\r\n"
                  "icy-url:http://one.example\r\nicy-br:128\r\nicy-metaint:8192"),
         "Radio One", "", "http://one.example", 128, "SHOUTcast/Linux v1.9.8", ""},
        {"icecast 1",
         response("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nx-audiocast-name:Ice Radio\r\n"
                  "x-audiocast-genre:Jazz\r\nx-audiocast-server-url:http://ice.example\r\nx-audiocast-bitrate:64\r\n"
                  "x-audiocast-description:icecast version 1.3.12<BR>"),
         "Ice Radio", "Jazz", "http://ice.example", 64, "icecast/1.3.12", ""},
        {"icecast 2",
         response("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\nContent-Type: audio/mpeg\r\nicy-br:320\r\n"
                  "icy-genre:Pop\r\nicy-name:Two\r\nicy-url:http://two.example\r\nicy-metaint:16000"),
         "Two", "", "http://two.example", 320, "Icecast 2.4.4", ""},
        {"zwitterion", response("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nX-Note: Zwitterion v2.1<br>"), "", "",
         "", 0, "Zwitterion v2.1", ""},
        {"redirect", response("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.example/live"), "", "", "", 0, "",
         "http://elsewhere.example/live"},
        {"content-location is no redirect",
         response("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Location: /other"), "", "", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        StreamHeader header;
        ASSERT_EQ(icy_parse_response(c.text.c_str(), &header), 0) << c.name;
        EXPECT_STREQ(header.name, c.stationName) << c.name;
        EXPECT_STREQ(header.genre, c.genre) << c.name;
        EXPECT_STREQ(header.url, c.url) << c.name;
        EXPECT_EQ(header.bitrate, c.bitrate) << c.name;
        EXPECT_STREQ(header.server, c.server) << c.name;
        EXPECT_STREQ(header.location, c.location) << c.name;
    }
}

TEST(IcyParseResponse, ContentTypeKeepsItsBlankAndCarriageReturn)
{
    StreamHeader header;
    ASSERT_EQ(icy_parse_response(response("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nX: y").c_str(), &header), 0);
    EXPECT_STREQ(header.content_type, " audio/mpeg\r");
}

TEST(IcyParseResponse, UnauthorizedPostsTheResponseText)
{
    Posted posted;
    StreamHeader header;
    const std::string text =
        response("HTTP/1.0 401 Authentication Required\r\nWWW-Authenticate: Basic realm=\"Radio\"");
    EXPECT_EQ(icy_parse_response(text.c_str(), &header), HTTP_401);
    EXPECT_EQ(posted.last(RIP_STATUS_ERROR), "-34 " + text.substr(0, text.size() - 3));
}

TEST(IcyHeaderValue, CopiesToLineEndAndLeavesMissingKeysAlone)
{
    char value[16] = "untouched";
    icy_header_value("a: 1\r\nicy-name:Long station name here\r\n", "icy-name:", value, sizeof value);
    EXPECT_STREQ(value, "Long station na");
    strcpy(value, "untouched");
    icy_header_value("a: 1\r\n", "icy-name:", value, sizeof value);
    EXPECT_STREQ(value, "untouched");
}

TEST(IcyBase64, EncodesOnOneLine)
{
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"user:pass", "dXNlcjpwYXNz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icy_base64_encode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out);
    }
    // A 69-byte login encodes to 92 characters with no line feed in them.
    const std::string login(60, 'u');
    const std::string pair = login + ":password";
    const std::string encoded = icy_base64_encode(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
    EXPECT_EQ(encoded.size(), 92u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(IcyBuildRequest, FormsTheRequestLines)
{
    Posted posted;
    std::string request;
    ASSERT_EQ(icy_build_request("http://radio.example:8000/live", nullptr, "", "", request, "", 0), 0);
    EXPECT_EQ(request,
              "GET /live HTTP/1.0\r\nHost: radio.example:8000\r\nUser-Agent: xmms/1.2.5\r\n"
              "Icy-MetaData:1\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(posted.last(RIP_STATUS_MESSAGE_OUT), request);

    ASSERT_EQ(icy_build_request("http://radio.example/live", nullptr, "", "", request, "Player/2\r\nX-Evil: 1", 1), 0);
    EXPECT_EQ(request,
              "GET /live HTTP/1.0\r\nHost: radio.example:80\r\nUser-Agent: Player/2  X-Evil: 1\r\n"
              "x-audiocast-udpport: 1277\r\n\r\n");

    ASSERT_EQ(icy_build_request("http://radio.example:8000/live", "http://pu:pp@proxy.example:3128", "joe", "secret",
                                request, "Agent", 0),
              0);
    EXPECT_EQ(request,
              "GET http://radio.example:8000/live HTTP/1.0\r\nHost: radio.example:8000\r\n"
              "User-Agent: Agent\r\nIcy-MetaData:1\r\nAccept: */*\r\n"
              "Proxy-Authorization: Basic cHU6cHA=\r\nAuthorization: Basic am9lOnNlY3JldA==\r\n\r\n");
    // The posted copy shows no secret.
    const std::string shown = posted.last(RIP_STATUS_MESSAGE_OUT);
    EXPECT_EQ(shown.find("cHU6cHA="), std::string::npos);
    EXPECT_EQ(shown.find("am9lOnNlY3JldA=="), std::string::npos);
    EXPECT_NE(shown.find("Authorization: Basic ********\r\n"), std::string::npos);

    EXPECT_EQ(icy_build_request("radio.example/live", nullptr, "", "", request, "", 0), INVALID_URL);
    EXPECT_EQ(icy_build_request("http://radio.example/", "proxy.example:3128", "", "", request, "", 0), INVALID_URL);
}

TEST(IcyRelayHeader, ListsTheSetFieldsInOrder)
{
    StreamHeader header{};
    header.http_code = 200;
    strcpy(header.name, "[relay stream] Radio\rOne");
    strcpy(header.server, "Icecast 2.4.4");
    strcpy(header.location, "http://joe:secret@host/next");
    header.bitrate = 128;
    header.meta_interval = -1;
    char output[8192];
    ASSERT_EQ(icy_build_relay_header(&header, output, sizeof output), 0);
    EXPECT_STREQ(output,
                 "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nLocation:http://host/next\r\nServer:Icecast 2.4.4\r\n"
                 "icy-name:[relay stream] Radio One\r\nicy-br:128\r\n\r\n");
    header.meta_interval = 8192;
    strcpy(header.genre, "Rock");
    strcpy(header.content_type, " audio/aacp ");
    header.location[0] = '\0';
    ASSERT_EQ(icy_build_relay_header(&header, output, sizeof output), 0);
    EXPECT_STREQ(output,
                 "HTTP/1.0 200 OK\r\nContent-Type: audio/aacp\r\nServer:Icecast 2.4.4\r\nicy-name:[relay stream] "
                 "Radio One\r\nicy-br:128\r\nicy-genre:Rock\r\nicy-metaint:8192\r\n\r\n");
    EXPECT_EQ(icy_build_relay_header(nullptr, output, sizeof output), INVALID_PARAM);
    EXPECT_EQ(icy_build_relay_header(&header, output, 0), INVALID_PARAM);
    EXPECT_EQ(icy_build_relay_header(&header, output, 20), BUFFER_TOO_SMALL);
}

TEST(IcyTexts, LoginsInPostedTextsAreMasked)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Location: http://joe:secret@host:8000/x\r\n", "Location: http://********@host:8000/x\r\n"},
        {"two http://a:b@one/ and mms://c@two?x", "two http://********@one/ and mms://********@two?x"},
        {"no login http://host/a@b", "no login http://host/a@b"},
        {"http://host?x=a@b", "http://host?x=a@b"},
        {"plain text @ here", "plain text @ here"},
        {"end http://u:p@", "end http://********@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util_mask_logins(c.text), c.shown) << c.text;
    }
}

TEST(Traces, ControlBytesOfTitlesAreEscaped)
{
    // A title with a terminal's clear-screen sequence and a carriage return.
    char line[128];
    snprintf(line, sizeof line, "-->> SONG id = %d name = %s nchunks = %d\n", 3, "A\x1b[2J\rB\x7f", 0);
    EXPECT_EQ(util_trace_line(line), "-->> SONG id = 3 name = A\\x1B[2J\\x0DB\\x7F nchunks = 0\n");
    EXPECT_EQ(util_trace_line("tab\tkept\n"), "tab\tkept\n");
    EXPECT_EQ(util_trace_line("inner\nline\n"), "inner\\x0Aline\n");
}
