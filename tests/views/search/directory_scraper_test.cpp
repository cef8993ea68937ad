/*
 * Feeds hand-made result pages to CDirectoryScraper and compares the rows and page numbers it
 * returns. scrapeCases pairs each page with what should be read from it, and one test walks that
 * list with a new scraper per case. Two more tests cover a scraper used for a second page and a
 * name too long to keep whole. Throughout, a row counts only once its name, link and bitrate have
 * been read, and a page without usable page text gives 0 for both numbers.
 */
#include "views/search/directory_scraper.h"

#include "result_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using search_test::PageRow;
using search_test::playlistUrl;
using search_test::resultPage;
using search_test::rowMarkup;

constexpr const char* kHost = "dir.test";

// Turns UTF-8 into one byte per character by joining the low two bits of the lead byte with the
// six of the next: "é" is C3 A9, which gives C0 | 29 = E9. The text must be valid UTF-8.
std::string latin1(const std::string& utf8)
{
    // Only the two-byte sequences of U+0080..U+00FF occur in these tests.
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC2 || c == 0xC3) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One page and what the scraper should make of it. For "Page 2 of 12", page is 2 and count is 12;
// both are 0 when the page states no numbers.
struct ScrapeCase {
    const char* what;
    std::string body;
    std::vector<DIRECTORY_ROW> rows;
    int page;
    int count;
};

// The rows the scraper should read from a page of numberedRows with the same arguments. The links
// are full addresses here, while the markup holds relative ones with "&amp;".
std::vector<DIRECTORY_ROW> expectedNumbered(int n, int first)
{
    std::vector<DIRECTORY_ROW> rows;
    for (const PageRow& row : search_test::numberedRows(n, first)) {
        // Skips the eight characters of "Station " to get the number back: "Station 121" gives 121
        // and so rn=1121, matching the link numberedRows wrote.
        const int rn = 1000 + std::stoi(row.name.substr(8));
        rows.push_back({row.name, playlistUrl(kHost, rn), row.bitrate, row.track});
    }
    return rows;
}

std::vector<ScrapeCase> scrapeCases()
{
    std::vector<ScrapeCase> cases;
    cases.push_back({"a full page of 30 rows", resultPage(search_test::numberedRows(30), "Page 1 of 5"),
                     expectedNumbered(30, 1), 1, 5});
    // Four full pages of 30 come before this one, so its rows begin at 121.
    cases.push_back({"the last page", resultPage(search_test::numberedRows(7, 121), "Page 5 of 5"),
                     expectedNumbered(7, 121), 5, 5});
    cases.push_back({"no results", resultPage({}, ""), {}, 0, 0});
    cases.push_back({"the page text in a longer text",
                     resultPage({}, "List of stations - Page 2 of 12 (360 stations)"),
                     {},
                     2,
                     12});
    cases.push_back({"a page text without numbers", resultPage({}, "Home Page of the directory"), {}, 0, 0});
    // Entities are decoded in the link as well as in the visible text; an "&amp;" left in the
    // address would spoil its second parameter.
    cases.push_back({"entities in names, tracks and links",
                     resultPage({{"Rock &amp; Roll FM", "sbin/shoutcast-playlist.pls?rn=7&amp;file=filename.pls", "128",
                                  "Simon &amp; Garfunkel &lt;live&gt;"}},
                                "Page 1 of 1"),
                     {{"Rock & Roll FM", playlistUrl(kHost, 7), "128", "Simon & Garfunkel <live>"}},
                     1,
                     1});
    cases.push_back(
        {"names with non-ASCII text",
         resultPage({{"Rádio Žižkov", "sbin/shoutcast-playlist.pls?rn=1&file=filename.pls", "96", "Dvořák – Largo"},
                     {"東京 FM", "sbin/shoutcast-playlist.pls?rn=2&file=filename.pls", "64", ""}},
                    "Page 1 of 1"),
         {{"Rádio Žižkov", playlistUrl(kHost, 1), "96", "Dvořák – Largo"},
          {"東京 FM", playlistUrl(kHost, 2), "64", ""}},
         1,
         1});
    // The bytes are Latin-1 and the page declares that charset, yet the expected texts are UTF-8:
    // the scraper has to convert by the declaration.
    cases.push_back(
        {"a Latin-1 page",
         latin1(resultPage({{"Café Müller", "sbin/shoutcast-playlist.pls?rn=3&file=filename.pls", "56", "Señor"}}, "",
                           "iso-8859-1")),
         {{"Café Müller", playlistUrl(kHost, 3), "56", "Señor"}},
         0,
         0});
    // Tag and attribute names are in capitals here and must be recognised all the same.
    cases.push_back({"upper-case markup",
                     "<HTML><BODY><TABLE><TR>\n<TD><A HREF=\"sbin/shoutcast-playlist.pls?rn=9&file=filename.pls\">"
                     "Tune</A></TD>\n<TD><A ID=\"listlinks\">Loud</A><BR><B>Now Playing:</B> X</TD>\n<TD>g</TD>\n"
                     "<TD>1/2</TD>\n<TD>x</TD>\n<TD>32</TD>\n<TD>end</TD>\n</TR></TABLE></BODY></HTML>",
                     {{"Loud", playlistUrl(kHost, 9), "32", "X"}},
                     0,
                     0});
    // A link from the root gets the directory's host, just like a relative one, while a full
    // address keeps its own host.
    cases.push_back({"links written from the root or in full",
                     resultPage({{"Root", "/sbin/shoutcast-playlist.pls?rn=4&file=filename.pls", "64", ""},
                                 {"Full", "http://other.test/shoutcast-playlist.pls?rn=5", "64", ""}},
                                ""),
                     {{"Root", playlistUrl(kHost, 4), "64", ""},
                      {"Full", "http://other.test/shoutcast-playlist.pls?rn=5", "64", ""}},
                     0,
                     0});
    // A promotion row with a playlist link but no station name, then a
    // regular row: the regular row keeps its own address and cells.
    cases.push_back({"a row without a name does not shift the next",
                     "<table>\n<tr>\n<td><a href=\"sbin/shoutcast-playlist.pls?rn=666&file=filename.pls\">Ad</a>"
                     "</td>\n<td>Sponsored</td>\n</tr>\n" +
                         rowMarkup({"Real", "sbin/shoutcast-playlist.pls?rn=8&file=filename.pls", "128", "Y"}) +
                         "</table>",
                     {{"Real", playlistUrl(kHost, 8), "128", "Y"}},
                     0,
                     0});
    // The directory's cells are separated by line breaks; without them the
    // bitrate is never taken, so no row is complete.
    std::string compact = resultPage(search_test::numberedRows(3), "Page 1 of 1");
    // Removes every line feed from the page. The page numbers are still expected, since they do
    // not depend on the table's cells.
    std::erase(compact, '\n');
    cases.push_back({"a page without line breaks between cells", compact, {}, 1, 1});
    std::string cut = resultPage(search_test::numberedRows(3), "Page 1 of 1");
    // The cut falls after the third row's playlist link but before its name. Rows 1 and 2 stay
    // complete, and the page text comes before the table, so it survives.
    cut.resize(cut.find("Station 3"));
    cases.push_back({"a page cut off inside a row", cut, expectedNumbered(2, 1), 1, 1});
    cases.push_back({"markup that is not a page", "<<<>>>&&&;</td></tr><td>Page x of</a>\x01\x02", {}, 0, 0});
    cases.push_back({"an empty body", "", {}, 0, 0});
    return cases;
}

TEST(DirectoryScraper, ReadsRowsAndPageTextFromResultPages)
{
    for (const ScrapeCase& c : scrapeCases()) {
        SCOPED_TRACE(c.what);
        CDirectoryScraper scraper(kHost);
        const DIRECTORY_PAGE page = scraper.Parse(c.body);
        // This has to stop the case on a mismatch, because the loop below indexes both lists by
        // the same number.
        ASSERT_EQ(page.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(page.rows[i].name, c.rows[i].name);
            EXPECT_EQ(page.rows[i].url, c.rows[i].url);
            EXPECT_EQ(page.rows[i].bitrate, c.rows[i].bitrate);
            EXPECT_EQ(page.rows[i].track, c.rows[i].track);
        }
        EXPECT_EQ(page.nPage, c.page);
        EXPECT_EQ(page.nCount, c.count);
    }
}

TEST(DirectoryScraper, EachPageStartsAfresh)
{
    CDirectoryScraper scraper(kHost);
    std::string cut = resultPage(search_test::numberedRows(2), "Page 1 of 2");
    // The second find starts at "Station 2", as the first row has the same cell. The cut leaves
    // that row with a link and a name but no bitrate, so only the first row counts.
    cut.resize(cut.find("<td>x</td>", cut.find("Station 2")));
    EXPECT_EQ(scraper.Parse(cut).rows.size(), 1u);
    // A page that ended inside a row leaves nothing behind for the next one.
    const DIRECTORY_PAGE next = scraper.Parse(resultPage(search_test::numberedRows(1, 31), "Page 2 of 2"));
    ASSERT_EQ(next.rows.size(), 1u);
    EXPECT_EQ(next.rows[0].name, "Station 31");
    EXPECT_EQ(next.nPage, 2);
}

TEST(DirectoryScraper, LongTextsAreCutWithoutBreakingACharacter)
{
    // Each "é" takes two bytes, so the loop ends at 3000 bytes, or 1500 characters.
    std::string longName;
    while (longName.size() < 3000)
        longName += "é";
    CDirectoryScraper scraper(kHost);
    const DIRECTORY_PAGE page =
        scraper.Parse(resultPage({{longName, "sbin/shoutcast-playlist.pls?rn=1&file=filename.pls", "64", ""}}, ""));
    ASSERT_EQ(page.rows.size(), 1u);
    const std::string& name = page.rows[0].name;
    EXPECT_LE(name.size(), 1023u);
    EXPECT_GT(name.size(), 1000u);
    // A plain cut at 1023 bytes would keep half of a two-byte character. An even length means the
    // cut fell between characters, so at most 1022 bytes can remain.
    EXPECT_EQ(name.size() % 2, 0u);
    EXPECT_EQ(name, longName.substr(0, name.size()));
}

}  // namespace
