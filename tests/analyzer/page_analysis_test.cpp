// The analyzers over a table of small pages, without a browser: every
// anchor with an address becomes a link named by its text, whatever its
// scheme (the stream links among them are the link list's to choose), with
// its address resolved and trimmed; Windows Media and Flash objects are
// found by the analyzer of their kind; a mark numbers every element an
// analyzer visits.
#include "analyzer_session.h"

#include "support/com_test_support.h"

#include <gtest/gtest.h>

namespace {

using orvane::test::AnalyzerSession;
using orvane::test::FoundObject;

const std::string kPage = "http://radio.test/dir/page.html";
constexpr LONG kLink = WHOBJECT_LINK;
constexpr LONG kEmbedded = WHOBJECT_EMBEDDED;

// One row of the table. The text in what also becomes part of the test's name, analyzeType chooses
// the set of analyzers (1 for links and Windows Media, 0 for Flash), and expected lists the
// objects in collection order.
struct PageCase {
    const char* what;
    SHORT analyzeType;
    std::string body;
    std::vector<FoundObject> expected;
};

// Shared by the last two cases, which differ only in analyzer type. It must stay above kCases,
// which copies it during initialization. The five object elements are numbered 0 to 4: Flash is 1,
// the mplayer2 object is 2, the picture yields nothing, and the last repeats the address of the
// first and is dropped.
const std::string kObjects = R"~(<a href="page.html">Link</a>
<object classid="clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95"><param name="FileName" value="live.asx"></object>
<object classid="clsid:D27CDB6E-AE6D-11CF-96B8-444553540000"><param name="movie" value="player.swf"></object>
<object type="application/x-mplayer2" data="mms://media.test/show"></object>
<object data="picture.png"></object>
<object classid="clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95"><param name="FileName" value="live.asx"></object>)~";

// Gaps in the marks are deliberate. In the first case the anchor without an address takes 10, so
// the script link after it is orvane11. In the duplicate case the second and third anchors resolve
// to the first one's address and take 1 and 2, leaving orvane3 for LIST.PLS, which is distinct
// because addresses are compared with their case. Links and embedded objects are counted by
// separate analyzers, so orvane0 can appear twice in one collection.
const PageCase kCases[] = {
    {"links of every kind",
     1,
     R"~(<a href="list.pls">PLS list</a>
        <a href="http://radio.test/tune.m3u">M3U</a>
        <a href="show.asx">ASX</a>
        <a href="clip.ram">Real</a>
        <a href="mms://media.test/live">MMS live</a>
        <a href="http://radio.test:8000/stream">Stream</a>
        <a href="video.asf">ASF</a>
        <a href="list.pls?id=7">PLS with a query</a>
        <a href="rtsp://media.test/x">RTSP</a>
        <a href="page2.html">Next page</a>
        <a name="anchor">No address</a>
        <a href="javascript:play()">Script</a>
        <a href="mailto:dj@radio.test">Mail</a>)~",
     {{"PLS list", "http://radio.test/dir/list.pls", kLink, "orvane0"},
      {"M3U", "http://radio.test/tune.m3u", kLink, "orvane1"},
      {"ASX", "http://radio.test/dir/show.asx", kLink, "orvane2"},
      {"Real", "http://radio.test/dir/clip.ram", kLink, "orvane3"},
      {"MMS live", "mms://media.test/live", kLink, "orvane4"},
      {"Stream", "http://radio.test:8000/stream", kLink, "orvane5"},
      {"ASF", "http://radio.test/dir/video.asf", kLink, "orvane6"},
      {"PLS with a query", "http://radio.test/dir/list.pls?id=7", kLink, "orvane7"},
      {"RTSP", "rtsp://media.test/x", kLink, "orvane8"},
      {"Next page", "http://radio.test/dir/page2.html", kLink, "orvane9"},
      {"Script", "javascript:play()", kLink, "orvane11"},
      {"Mail", "mailto:dj@radio.test", kLink, "orvane12"}}},
    {"relative addresses against the page's base",
     1,
     R"~(<base href="http://cdn.test/radio/">
        <a href="a.pls">A</a><a href="/root.m3u">Root</a><a href="../up.asx">Up</a>
        <a href="//other.test/x.ram">Other host</a><a href="  spaced.pls  ">Spaced</a><a href="?list=1">Query</a>)~",
     {{"A", "http://cdn.test/radio/a.pls", kLink, "orvane0"},
      {"Root", "http://cdn.test/root.m3u", kLink, "orvane1"},
      {"Up", "http://cdn.test/up.asx", kLink, "orvane2"},
      {"Other host", "http://other.test/x.ram", kLink, "orvane3"},
      {"Spaced", "http://cdn.test/radio/spaced.pls", kLink, "orvane4"},
      {"Query", "http://cdn.test/radio/?list=1", kLink, "orvane5"}}},
    {"one object per address, named after the first anchor",
     1,
     R"~(<a href="list.pls">First name</a><a href=" list.pls ">Second name</a>
        <a href="http://radio.test/dir/list.pls">Third name</a><a href="LIST.PLS">Upper case</a>)~",
     {{"First name", "http://radio.test/dir/list.pls", kLink, "orvane0"},
      {"Upper case", "http://radio.test/dir/LIST.PLS", kLink, "orvane3"}}},
    {"entities and non-ASCII text",
     1,
     "<a href=\"a.pls?x=1&amp;y=2\">Rock &amp; Roll &#8211; Caf&eacute;</a>"
     "<a href=\"Stra&szlig;e.m3u\">Stra\xC3\x9F"
     "e FM \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC</a>"
     "<a href=\"x.pls\"><b>Bold</b>\n   name<img src=logo.png></a><a href=\"y.pls\"><img src=only-a-picture.png></a>",
     {{"Rock & Roll \xE2\x80\x93 Caf\xC3\xA9", "http://radio.test/dir/a.pls?x=1&y=2", kLink, "orvane0"},
      {"Stra\xC3\x9F"
       "e FM \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
       "http://radio.test/dir/Stra%C3%9Fe.m3u", kLink, "orvane1"},
      {"Bold name", "http://radio.test/dir/x.pls", kLink, "orvane2"},
      {"", "http://radio.test/dir/y.pls", kLink, "orvane3"}}},
    {"broken markup",
     1,
     R"~(<A HREF=UPPER.PLS>Upper</A><a href='single.m3u'>Single<a href=unquoted.asx>Unquoted</a>
        <p><a href="open.ram">Open <b>bold</p><table><tr><a href="in-table.pls">In table</a></td></table>
        <div><a href="last.pls">Last</div>)~",
     {{"Upper", "http://radio.test/dir/UPPER.PLS", kLink, "orvane0"},
      {"Single", "http://radio.test/dir/single.m3u", kLink, "orvane1"},
      {"Unquoted", "http://radio.test/dir/unquoted.asx", kLink, "orvane2"},
      {"Open bold", "http://radio.test/dir/open.ram", kLink, "orvane3"},
      {"In table", "http://radio.test/dir/in-table.pls", kLink, "orvane4"},
      {"Last", "http://radio.test/dir/last.pls", kLink, "orvane5"}}},
    {"links and Windows Media objects",
     1,
     kObjects,
     {{"Link", "http://radio.test/dir/page.html", kLink, "orvane0"},
      {"WMObject", "http://radio.test/dir/live.asx", kEmbedded, "orvane0"},
      {"WMObject", "mms://media.test/show", kEmbedded, "orvane2"}}},
    {"Flash movie objects only",
     0,
     kObjects,
     {{"FlashObject", "http://radio.test/dir/player.swf", kEmbedded, "orvane1"}}},
};

// Runs once per table row with a fresh fixture, so marks and collections cannot carry over from
// one page to the next.
class PageAnalysis : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override { ASSERT_TRUE(orvane::test::RegisterPagetools(ORVANE_PAGETOOLS_MODULE)); }
    void TearDown() override { CoFreeUnusedLibraries(); }

    ocom::test::Apartment apartment;
};

}  // namespace

TEST_P(PageAnalysis, FindsTheObjectsOfThePage)
{
    const PageCase& c = GetParam();
    // The type goes in when the session is made, before any page is loaded, so the whole page is
    // seen by one set of analyzers.
    AnalyzerSession session(c.analyzeType);
    ASSERT_TRUE(session.ok());
    // The fragment is always placed inside a complete document, so the rows hold only the markup
    // they are about. The base element of the second case therefore sits in the body and still has
    // to take effect.
    session.browser->LoadPage("<html><head><title>t</title></head><body>" + c.body + "</body></html>", kPage);
    // Stops the test unless there is exactly one event, because the lines below index the first
    // one.
    ASSERT_EQ(session.events.completed.size(), 1u);
    EXPECT_EQ(session.events.completed[0].url, kPage);
    // Compares name, address, type and mark of each object as well as their order, so an extra,
    // missing or reordered object fails the row.
    EXPECT_EQ(session.events.completed[0].found, c.expected);
}

// Builds the test name from the row's description. GoogleTest requires these names to be unique
// and free of spaces and punctuation, so two rows must not have descriptions that differ only in
// such characters.
INSTANTIATE_TEST_SUITE_P(Pages, PageAnalysis, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             // As an example, "links of every kind" becomes links_of_every_kind.
                             std::string name;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative values, which a plain char can hold for non-ASCII
                             // text.
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });
