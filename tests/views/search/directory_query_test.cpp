/*
 * Checks the steps around a directory search that need no network. On the way out, a genre's query
 * value or a typed keyword is escaped once by EscapeQuery, and BuildQueryUrl then inserts it as it
 * stands. On the way back, the answer's pieces are gathered in an HTTP_BODY by the write callback,
 * which stops the transfer at a limit. The genre and bitrate tables and the host check are pinned
 * down as well.
 */
#include "views/search/directory_query.h"

#include "app/http_body.h"
#include "views/search/search_bar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

TEST(SearchGenres, EveryGenreAsksTheDirectoryForItsOwnValue)
{
    int count = 0;
    const SEARCH_GENRE* genres = GetSearchGenres(&count);
    ASSERT_EQ(count, 77);
    // Samples where the label and the value asked for may differ: "- Reggae/Island" asks for
    // "Reggae", and "Hip-Hop/Rap" for "Hip Hop".
    const std::map<std::string, std::string> expected = {
        {"-=[Top 25 Streams]=-", "TopTen"},
        {"Alternative", "Alternative"},
        {"- Industrial", "Industrial"},
        {"Hip-Hop/Rap", "Hip Hop"},
        {"R&B/Soul", "R&B/Soul"},
        {"- Reggae/Island", "Reggae"},
        {"- Film/Show", "Film"},
        {"- Instrumental", "Instrumental"},
    };
    // Counts the samples met in the table. Without it, a label missing from the table would simply
    // not be compared and the test would still pass.
    size_t seen = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(std::strncmp(genres[i].query, "- ", 2), 0) << genres[i].name;
        EXPECT_GT(std::strlen(genres[i].query), 0u) << genres[i].name;
        auto found = expected.find(genres[i].name);
        if (found != expected.end()) {
            EXPECT_EQ(genres[i].query, found->second);
            ++seen;
        }
    }
    EXPECT_EQ(seen, expected.size());
    EXPECT_STREQ(genres[0].name, "-=[Top 25 Streams]=-");
    EXPECT_STREQ(genres[count - 1].name, "- Instrumental");

    const SEARCH_BITRATE* bitrates = GetSearchBitrates(&count);
    ASSERT_EQ(count, 6);
    EXPECT_STREQ(bitrates[0].text, "DSL/Cable/LAN");
    EXPECT_EQ(bitrates[0].maxBitrate, 999);
    EXPECT_STREQ(bitrates[5].text, "All Bitrates");
    EXPECT_EQ(bitrates[5].maxBitrate, 999);
}

TEST(EscapeQuery, EncodesTheReservedCharactersOnceAndNothingElse)
{
    // Bytes above ASCII and "$" pass through unchanged, while control characters are encoded. A
    // line break in a keyword therefore becomes %0D%0A and cannot start a header line of its own.
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"rock & roll", "rock%20%26%20roll"},
        {"100%", "100%25"},
        {"%20", "%2520"},  // a typed percent code is text, not a code
        {"%;/?:@&=+ \"#<>!*'(),", "%25%3B%2F%3F%3A%40%26%3D%2B%20%22%23%3C%3E%21%2A%27%28%29%2C"},
        {"-._~$AZaz09", "-._~$AZaz09"},
        {"Žižkov 東京", "Žižkov%20東京"},
        {"Hip Hop", "Hip%20Hop"},
        {"R&B/Soul", "R%26B%2FSoul"},
        {"a\r\nHost: evil\t\x7f", "a%0D%0AHost%3A%20evil%09%7F"},
        {"   ", "%20%20%20"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeQuery(c.value), c.escaped) << c.value;
}

TEST(BuildQueryUrl, GenreAndKeywordSearchesUseTheirKeysAndPagesStartAtMultiplesOf30)
{
    EXPECT_EQ(BuildQueryUrl("dir.test", 1, "Jazz", 999, 0),
              "http://dir.test/directory/?sgenre=Jazz&numresult=30&maxbitrate=999&startat=0");
    // Pages are counted from 0, so the third page starts at 2 * 30 = 60.
    EXPECT_EQ(BuildQueryUrl("127.0.0.1:8080", 2, "rock%20%26%20roll", 56, 2 * kResultsPerPage),
              "http://127.0.0.1:8080/directory/?s=rock%20%26%20roll&numresult=30&maxbitrate=56&startat=60");
    // Mode 1 gives the sgenre key; 2 and also 7 give s.
    EXPECT_EQ(BuildQueryUrl("dir.test", 7, "x", 24, 30),
              "http://dir.test/directory/?s=x&numresult=30&maxbitrate=24&startat=30");
}

TEST(IsDirectoryHost, TakesHostsWithPortsAndRefusesAddressesAndLogins)
{
    for (const char* host : {"dir.example.org", "127.0.0.1:8080", "[::1]:80", "my-host_1"})
        EXPECT_TRUE(IsDirectoryHost(host)) << host;
    for (const char* host : {"", "http://dir.test", "dir.test/", "user:pw@dir.test", "dir test", "a?b", "d#x"})
        EXPECT_FALSE(IsDirectoryHost(host)) << host;
}

TEST(HttpBody, KeepsEveryByteOfEveryPiece)
{
    HTTP_BODY body;
    char first[] = "Rock &";
    char second[] = "amp; Roll & more";
    // The entity is split across two pieces, so the joined text is right only if nothing is
    // dropped or decoded at the seam.
    EXPECT_EQ(HttpBodyWriteCallback(first, 1, 6, &body), 6u);
    EXPECT_EQ(HttpBodyWriteCallback(second, 1, 16, &body), 16u);
    EXPECT_EQ(body.Data, "Rock &amp; Roll & more");
    EXPECT_FALSE(body.bOverLimit);
}

TEST(HttpBody, EndsTheTransferAtItsLimit)
{
    HTTP_BODY body;
    // 2 * 3 = 6 bytes and then 4 fill the limit of 10 exactly, which is still allowed. One byte
    // more is refused, and returning less than was offered makes libcurl end the transfer.
    body.Limit = 10;
    char piece[] = "0123456789";
    EXPECT_EQ(HttpBodyWriteCallback(piece, 2, 3, &body), 6u);
    EXPECT_EQ(HttpBodyWriteCallback(piece, 1, 4, &body), 4u);
    EXPECT_EQ(HttpBodyWriteCallback(piece, 1, 1, &body), 0u);
    EXPECT_TRUE(body.bOverLimit);
    EXPECT_EQ(body.Data.size(), 10u);
    // A size and count whose product overflows is past any limit.
    HTTP_BODY huge;
    // The piece has only a few bytes, so the refusal must come before any are read.
    EXPECT_EQ(HttpBodyWriteCallback(piece, SIZE_MAX / 2, 3, &huge), 0u);
    EXPECT_TRUE(huge.bOverLimit);
    EXPECT_TRUE(huge.Data.empty());
    // Reset clears the data and the flag but keeps the limit, so the body can be used again under
    // the same rule.
    body.Reset();
    EXPECT_TRUE(body.Data.empty());
    EXPECT_FALSE(body.bOverLimit);
    EXPECT_EQ(body.Limit, 10u);
}

}  // namespace
