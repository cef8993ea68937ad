#include "engine/pls_entry.h"
#include "engine/rip_playlist.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane::engine;

TEST(PlaylistEntry, FileLinesGiveTheirUrl)
{
    struct Case {
        const char* line;
        int accepted;
        const char* url;
    };
    const Case cases[] = {
        {"File1=http://radio.example:8000/stream", 1, "http://radio.example:8000/stream"},
        {"File12=http://radio.example/a", 1, "http://radio.example/a"},
        {"File01=http://radio.example/b", 1, "http://radio.example/b"},
        // Saved with CR LF: the carriage return is not part of the address.
        {"File1=http://radio.example/c\r", 1, "http://radio.example/c"},
        {"File1= http://radio.example/d \t", 1, "http://radio.example/d"},
        {"File1=a=b", 1, "a=b"},
        {"Title1=Radio", 0, ""},
        {"NumberOfEntries=2", 0, ""},
        {"[playlist]", 0, ""},
        {"file1=http://lower.case/", 0, ""},
        {"File1", 0, ""},
        {"File1=\r", 0, ""},
    };
    for (const Case& c : cases) {
        char url[128] = "";
        EXPECT_EQ(pls_file_entry(c.line, url, sizeof url), c.accepted) << c.line;
        EXPECT_STREQ(url, c.url) << c.line;
    }
    EXPECT_TRUE(pls_is_file_line("File"));
    EXPECT_FALSE(pls_is_file_line(" File1=x"));
    // The caller's buffer bounds the copy.
    char small[8];
    EXPECT_EQ(pls_file_entry("File1=http://long.example/", small, sizeof small), 1);
    EXPECT_STREQ(small, "http://");
}

TEST(PlaylistEntry, FirstStreamOfAPlaylist)
{
    const std::string pls = "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://one.example/\r\nTitle1=One\r\n"
                            "File2=http://two.example/\r\n";
    EXPECT_EQ(rip_parse_pls(pls), "http://one.example/");
    // The last line counts without a line feed.
    EXPECT_EQ(rip_parse_pls("[playlist]\nFile1=http://last.example/"), "http://last.example/");
    EXPECT_EQ(rip_parse_pls("[playlist]\nTitle1=nothing\n"), "");
    EXPECT_EQ(rip_parse_pls(""), "");

    // An M3U list names its streams line by line.
    EXPECT_EQ(rip_parse_m3u("#EXTM3U\r\n#EXTINF:-1,Radio\r\nhttp://m3u.example/live\r\n"), "http://m3u.example/live");
    EXPECT_EQ(rip_parse_m3u("File1=http://entry.example/\nhttp://plain.example/\n"), "http://entry.example/");
    EXPECT_EQ(rip_parse_m3u("#EXTM3U\nnot an address\n"), "");
}

TEST(PlaylistEntry, WindowsMediaAddressesEndAtAQuote)
{
    const std::string asx = "<asx version=\"3.0\"><entry><ref href=\"http://wm.example/live\"/>"
                            "<ref href=\"mms://wm.example/broken mms://wm.example/late\"/></entry></asx>";
    std::string url;
    // The first mms address ends at a blank, so it is dropped; the search
    // goes on after it and finds the next one.
    ASSERT_TRUE(rip_find_url(asx, "mms://", url));
    EXPECT_EQ(url, "mms://wm.example/late");
    ASSERT_TRUE(rip_find_url(asx, "mmst://", url));
    EXPECT_EQ(url, "");
    ASSERT_TRUE(rip_find_url(asx, "http://", url));
    EXPECT_EQ(url, "http://wm.example/live");
    // Too short after the prefix, or never closed by a quote.
    ASSERT_TRUE(rip_find_url("\"mms://a\"", "mms://", url));
    EXPECT_EQ(url, "");
    ASSERT_TRUE(rip_find_url("href=\"mms://host/path", "mms://", url));
    EXPECT_EQ(url, "");
}
