// The page analyzer attached to the real browser control, offscreen, on a
// page served from 127.0.0.1: it reports the stream links and media objects
// of the page and of its frame, reports the page's download without
// performing it, and passes the browser's events to its listeners.
#include "analyzer_session.h"
#include "web_engine_support.h"

#include "support/com_test_support.h"

#include "support/http_page_server.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using orvane::test::FoundObject;
using orvane::test::HttpPageServer;
using orvane::test::PumpUntil;

// Upper limit for each of the two page loads the test waits for.
constexpr int kLoadTimeoutMs = 60000;

// Compares the URL alone, so an object's text, kind and mark do not matter here.
bool holds(const std::vector<FoundObject>& found, const std::string& url)
{
    return std::any_of(found.begin(), found.end(), [&](const FoundObject& object) { return object.url == url; });
}

}  // namespace

TEST(AnalyzerOnWebEngine, ReportsTheStreamsAndDownloadsOfAServedPage)
{
    std::string why;
    if (!orvane::test::WebEngineReady(&why))
        GTEST_SKIP() << "no web engine: " << why;
    // Declared before the COM pointers so that it is destroyed after them, even when an assertion
    // ends the test early.
    ocom::test::Apartment apartment;
    ASSERT_TRUE(orvane::test::RegisterPagetools(ORVANE_PAGETOOLS_MODULE));

    HttpPageServer server;
    // The relative addresses check that links are resolved against the page, and "&amp;" checks
    // that link text is decoded.
    server.setPage("/index.html",
                   "<html><head><title>Radio links</title></head><body>"
                   "<a href=\"tune.pls\">Tune in</a> <a href=\"mms://media.test/live\">Live &amp; loud</a>"
                   "<a href=\"http://127.0.0.1:1/stream\">Stream</a> <a href=\"about.html\">About</a>"
                   "<object classid=\"clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95\">"
                   "<param name=\"FileName\" value=\"show.asx\"></object>"
                   "<iframe src=\"frame.html\"></iframe></body></html>");
    server.setPage("/frame.html", "<html><body><a href=\"frame.m3u\">In the frame</a></body></html>");
    // Served with an audio type instead of HTML, for the second navigation, which should end as a
    // download.
    HttpPageServer::Response playlist;
    playlist.contentType = "audio/x-scpls";
    playlist.body = "[playlist]\nFile1=http://127.0.0.1:1/stream\nNumberOfEntries=1\n";
    server.setPage("/list.pls", playlist);

    CComPtr<IUnknown> control;
    ASSERT_EQ(browser::CreateWebBrowserControl(nullptr, &control), S_OK);
    CComPtr<IHtmlParser> parser;
    ASSERT_EQ(parser.CoCreateInstance(CLSID_HtmlParser, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(parser->Attach(control), S_OK);
    orvane::test::ParserEvents events;
    orvane::test::BrowserEvents titles;
    // Both listeners are connected before the first Navigate, so no event of the load can be
    // missed.
    ASSERT_EQ(events.Advise(parser), S_OK);
    ASSERT_EQ(titles.Advise(parser), S_OK);

    ASSERT_EQ(parser->Navigate(CComBSTR(server.url("/index.html"))), S_OK);
    // Only frame.html contains frame.m3u, so its presence in the latest report shows that the
    // frame has been read. The empty check must come first, because back() needs an element.
    ASSERT_TRUE(PumpUntil(
        [&] { return !events.completed.empty() && holds(events.completed.back().found, server.url("/frame.m3u")); },
        kLoadTimeoutMs))
        << "the page and its frame are reported";
    // Marks depend on whether the frame or the page completed first.
    std::vector<FoundObject> found = events.completed.back().found;
    // The comparison below covers the whole object, and the expected entries have empty marks.
    for (FoundObject& object : found)
        object.mark.clear();
    for (const FoundObject& expected : {FoundObject{"Tune in", server.url("/tune.pls"), WHOBJECT_LINK, ""},
                                        FoundObject{"Live & loud", "mms://media.test/live", WHOBJECT_LINK, ""},
                                        FoundObject{"Stream", "http://127.0.0.1:1/stream", WHOBJECT_LINK, ""},
                                        FoundObject{"In the frame", server.url("/frame.m3u"), WHOBJECT_LINK, ""},
                                        FoundObject{"WMObject", server.url("/show.asx"), WHOBJECT_EMBEDDED, ""}})
        EXPECT_TRUE(std::find(found.begin(), found.end(), expected) != found.end()) << expected;
    // The ordinary link is reported too; only its address is checked.
    EXPECT_TRUE(holds(found, server.url("/about.html")));
    EXPECT_NE(std::find(titles.titles.begin(), titles.titles.end(), "Radio links"), titles.titles.end());

    ASSERT_EQ(parser->Navigate(CComBSTR(server.url("/list.pls"))), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !events.downloads.empty(); }, kLoadTimeoutMs));
    // Comparing the whole vector also fails if the download has been reported twice by now.
    EXPECT_EQ(events.downloads, std::vector<std::string>{server.url("/list.pls")});

    // The listeners leave while the analyzer is still alive, and the control is closed before the
    // last references go.
    events.Unadvise(parser);
    titles.Unadvise(parser);
    CComQIPtr<IOleObject>(control.p)->Close(OLECLOSE_NOSAVE);
    parser.Release();
    control.Release();
    // The apartment still exists here, so messages left over from the close can be handled before
    // it goes.
    orvane::test::PumpFor(50);
}
