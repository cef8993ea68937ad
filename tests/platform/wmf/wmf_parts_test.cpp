// The layer's own parsers, on the inputs a server or a user can give them:
// stream addresses, the chunks of MMS over HTTP and ASF headers.
#include "asf_header.h"
#include "http.h"
#include "mmsh_chunk.h"

#include "wmf_test_support.h"

#include <gtest/gtest.h>

#include <map>

using namespace owmf;

namespace {

void PutLe(std::string& bytes, size_t at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(StreamUrlTest, SplitsTheAddressesStationsUse)
{
    const struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
        const char* user;
        const char* password;
    } cases[] = {
        {"mms://media.example.com/live", true, "mms", "media.example.com", 0, "/live", "", ""},
        {"MMS://Host:8080/a/b.asf?x=1&y=2#frag", true, "mms", "Host", 8080, "/a/b.asf?x=1&y=2", "", ""},
        {"http://127.0.0.1:9", true, "http", "127.0.0.1", 9, "/", "", ""},
        {"http://host?only=query", true, "http", "host", 0, "/?only=query", "", ""},
        {"mmsh://user:p%40ss@[::1]:81/x", true, "mmsh", "::1", 81, "/x", "user", "p@ss"},
        {"mms://a:b:c@host/x", true, "mms", "host", 0, "/x", "a", "b:c"},
        {"mms:/no-host", false, "", "", 0, "", "", ""},
        {"://nothing", false, "", "", 0, "", "", ""},
        {"mms://", false, "", "", 0, "", "", ""},
        {"mms://host:0/x", false, "", "", 0, "", "", ""},
        {"mms://host:65536/x", false, "", "", 0, "", "", ""},
        {"mms://host:80x/x", false, "", "", 0, "", "", ""},
        {"mms://[::1/x", false, "", "", 0, "", "", ""},
        {"mms://ho st/x", false, "", "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parseStreamUrl(c.text);
        ASSERT_EQ(url.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
    }
    EXPECT_EQ(parseStreamUrl("mms://[::1]:81/x")->authority(), "[::1]:81");
}

TEST(StreamUrlTest, PasswordsNeverReachATrace)
{
    EXPECT_EQ(withoutPassword("mms://user:secret@host:8080/live"), "mms://user:***@host:8080/live");
    EXPECT_EQ(withoutPassword("mms://user@host/live"), "mms://user@host/live");
    EXPECT_EQ(withoutPassword("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(withoutPassword("not a url"), "not a url");
    EXPECT_TRUE(isLocalHost("127.0.0.1"));
    EXPECT_TRUE(isLocalHost("LocalHost"));
    EXPECT_FALSE(isLocalHost("128.0.0.1"));
    EXPECT_EQ(basicCredentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basicRealm("Basic realm=\"Orvane Test\""), "Orvane Test");
    EXPECT_FALSE(basicRealm("Digest realm=\"x\", nonce=\"y\"").has_value());
}

TEST(MmshChunkTest, FramesAndParsesChunksThatArriveInPieces)
{
    const std::string stream =
        mmsh::frameChunk(mmsh::kHeader, 0, "HEADER") + mmsh::frameChunk(mmsh::kData, 7, "abc") + mmsh::frameEnd();
    EXPECT_EQ(stream.substr(0, 4), std::string("$H\x0E\x00", 4));
    // The end: a reason of 0 and no packet head, as players read it.
    EXPECT_EQ(mmsh::frameEnd(), std::string("$E\x04\x00\x00\x00\x00\x00", 8));
    mmsh::ChunkParser parser;
    std::vector<std::pair<char, std::string>> chunks;
    for (char byte : stream) {
        parser.feed(&byte, 1);
        char type = 0;
        std::string payload;
        while (parser.next(&type, &payload))
            chunks.emplace_back(type, payload);
    }
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (std::pair<char, std::string>{'H', "HEADER"}));
    EXPECT_EQ(chunks[1], (std::pair<char, std::string>{'D', "abc"}));
    EXPECT_EQ(chunks[2].first, 'E');
    EXPECT_FALSE(parser.bad());

    // What is no chunk stream, or a data chunk too short for its head.
    for (const std::string& bad : {std::string("HTTP/1.0 200"), std::string("$D\x04\x00xxxx", 8)}) {
        mmsh::ChunkParser broken;
        broken.feed(bad.data(), bad.size());
        char type = 0;
        std::string payload;
        EXPECT_FALSE(broken.next(&type, &payload));
        EXPECT_TRUE(broken.bad());
    }
}

class AsfHeaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir();
        file_ = new orvane::test::AsfFile();
        ready_ = owmf::test::MakeTaggedWma(dir_->file("tone.asf"), 1, file_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete file_;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "ffmpeg missing or failed";
    }

    static orvane::test::TempDir* dir_;
    static orvane::test::AsfFile* file_;
    static bool ready_;
};

orvane::test::TempDir* AsfHeaderTest::dir_ = nullptr;
orvane::test::AsfFile* AsfHeaderTest::file_ = nullptr;
bool AsfHeaderTest::ready_ = false;

TEST_F(AsfHeaderTest, ReadsPacketSizeStreamsAndAttributes)
{
    const std::string& header = file_->header;
    EXPECT_EQ(asfHeaderLength(header.substr(0, 30)), header.size());
    const auto parsed = parseAsfHeader(header);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->packetSize, file_->packetSize);
    EXPECT_FALSE(parsed->broadcast);
    ASSERT_EQ(parsed->streams.size(), 1u);
    EXPECT_EQ(parsed->streams[0].number, 1);
    EXPECT_TRUE(parsed->streams[0].isAudio);
    EXPECT_EQ(parsed->streams[0].bitrate, 64000u);
    std::map<std::string, std::string> texts;
    for (const AsfAttribute& attribute : parsed->attributes) {
        if (attribute.type == WMT_TYPE_STRING)
            texts[attribute.name] = fromAttributeString(attribute.value);
    }
    EXPECT_EQ(texts["Title"], "News: 24/7");
    EXPECT_EQ(texts["Author"], "Orvane Test");
    EXPECT_EQ(texts["WM/AlbumTitle"], "An Album");
    EXPECT_EQ(texts["WM/Genre"], "Talk");
    EXPECT_EQ(toAttributeString("Hi"), std::string("H\0i\0\0\0", 6));
}

// Every length in a header comes from the server: none may take the parser
// past the bytes it has (the address sanitizer watches).
TEST_F(AsfHeaderTest, RefusesHeadersWhoseLengthsDoNotAddUp)
{
    const std::string& good = file_->header;
    const size_t firstObject = 30;
    const struct Case {
        const char* name;
        size_t at;
        uint64_t value;
        int bytes;
    } cases[] = {
        {"header larger than its bytes", 16, good.size() * 2, 8},
        {"header smaller than its head", 16, 10, 8},
        {"header of 2 GB", 16, 0x80000000ull, 8},
        {"first object past the header", firstObject + 16, 0x7FFFFFFFull, 8},
        {"object smaller than its head", firstObject + 16, 8, 8},
        {"more objects than there are", 24, 1000, 4},
        {"not an ASF header", 0, 0x12345678, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = good;
        PutLe(damaged, c.at, c.value, c.bytes);
        EXPECT_FALSE(parseAsfHeader(damaged).has_value());
    }
    // Cut anywhere in the header object, it is refused, never read past its end.
    const size_t headerObject = good.size() - 50;
    for (size_t length = 0; length < headerObject; length += 7)
        EXPECT_FALSE(parseAsfHeader(good.substr(0, length)).has_value()) << length;
    EXPECT_EQ(asfHeaderLength(std::string(29, 'x')), 0u);
}
