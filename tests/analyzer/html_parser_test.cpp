// The page analyzer object: one collection per top-level navigation that
// gathers the objects of every frame, NavigateComplete once the page is
// complete and again for each later frame, downloads reported and never
// performed, the browser's connection points reached through the analyzer,
// the analyzer sets, and its registration.
#include "analyzer_session.h"

#include "support/com_test_support.h"

#include "com/bstr.h"
#include "com/connection.h"
#include "com/errorinfo.h"

#include <gtest/gtest.h>

namespace {

using orvane::test::AnalyzerSession;
using orvane::test::BrowserEvents;
using orvane::test::CFakeBrowser;
using orvane::test::FoundObject;

const std::string kPage = "http://radio.test/index.html";
const std::string kFrameOne = "http://radio.test/left.html";
const std::string kFrameTwo = "http://radio.test/right.html";

// The apartment member is constructed before SetUp and destroyed after TearDown, so both
// registration and CoFreeUnusedLibraries run within its lifetime. Sessions are locals of the test
// bodies and have gone by the time TearDown runs.
class HtmlParserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvane::test::RegisterPagetools(ORVANE_PAGETOOLS_MODULE)); }
    void TearDown() override { CoFreeUnusedLibraries(); }

    // Reduces found objects to their addresses in collection order, so a test can compare what was
    // gathered without spelling out names, types and marks.
    std::vector<std::string> urlsOf(const std::vector<FoundObject>& found)
    {
        std::vector<std::string> urls;
        for (const FoundObject& object : found)
            urls.push_back(object.url);
        return urls;
    }

    ocom::test::Apartment apartment;
};

}  // namespace

// Walks one top-level navigation with two frames, one completing before the page and one after it,
// and then a second page. The order of the Begin and Complete calls is the point of the test:
// BeginTop opens a collection, while BeginFrame leaves the current one in place.
TEST_F(HtmlParserTest, FramesGatherInOneCollectionPerTopLevelNavigation)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    auto& events = session.events;
    CFakeBrowser& browser = *session.browser;

    // Before any navigation there is no collection: nothing is reported.
    browser.CompleteTop("<a href=early.pls>Early</a>", kPage);
    // The early page is not kept for later either: early.pls is absent from the lists checked
    // further down.
    EXPECT_TRUE(events.completed.empty());

    browser.BeginTop(kPage);
    browser.BeginFrame(kFrameOne);
    browser.CompleteFrame("<a href=one.pls>One</a>", kFrameOne);
    // The frame's link is gathered silently. It shows up in the first event below, which the top
    // page triggers.
    EXPECT_TRUE(events.completed.empty()) << "a frame that completes before the page reports nothing";

    // A frame's navigation keeps the collection.
    browser.BeginFrame(kFrameTwo);
    browser.CompleteTop("<frameset><frame src=left.html><frame src=right.html></frameset>", kPage);
    // The frameset page has no anchors of its own, so the single address in this event can only
    // have come from the left frame that completed earlier.
    ASSERT_EQ(events.completed.size(), 1u);
    EXPECT_EQ(events.completed[0].url, kPage);
    EXPECT_EQ(urlsOf(events.completed[0].found), std::vector<std::string>{"http://radio.test/one.pls"});

    // This frame repeats one.pls, which is already in the collection under the same resolved
    // address, so only two.m3u is added and the count goes from one to two.
    browser.CompleteFrame("<a href=two.m3u>Two</a><a href=one.pls>Again</a>", kFrameTwo);
    ASSERT_EQ(events.completed.size(), 2u);
    EXPECT_EQ(events.completed[1].url, kFrameTwo);
    // Pointer equality shows that no new collection was made. The found list of the first event
    // still has one entry because the listener copied the contents when that event arrived.
    EXPECT_EQ(events.completed[1].objects.p, events.completed[0].objects.p) << "the same collection, grown";
    EXPECT_EQ(urlsOf(events.completed[1].found),
              (std::vector<std::string>{"http://radio.test/one.pls", "http://radio.test/two.m3u"}));

    // The next page starts afresh; the listener keeps the old collection.
    browser.LoadPage("<a href=next.asx>Next</a>", "http://radio.test/next.html");
    ASSERT_EQ(events.completed.size(), 3u);
    // The listener's reference keeps the old collection alive, so its address cannot be reused for
    // the new one and the inequality means something.
    EXPECT_NE(events.completed[2].objects.p, events.completed[1].objects.p);
    EXPECT_EQ(urlsOf(events.completed[2].found), std::vector<std::string>{"http://radio.test/next.asx"});
    // Reads the old collection again instead of its earlier copy, to show that starting a new page
    // neither emptied nor extended it.
    EXPECT_EQ(urlsOf(orvane::test::ReadObjects(events.completed[1].objects)),
              (std::vector<std::string>{"http://radio.test/one.pls", "http://radio.test/two.m3u"}));
}

// Follows the mark counter across pages. The first page's three anchors use up 0, 1 and 2, the
// middle one included although it has no address and yields no object, so the only anchor of the
// second page gets orvane3.
TEST_F(HtmlParserTest, MarksCountEveryElementAndKeepRisingFromPageToPage)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    session.browser->LoadPage("<a href=a.pls>A</a><a name=x>no address</a><a href=b.pls>B</a>", kPage);
    session.browser->LoadPage("<a href=c.pls>C</a>", kPage);
    ASSERT_EQ(session.events.completed.size(), 2u);
    ASSERT_EQ(session.events.completed[1].found.size(), 1u);
    EXPECT_EQ(session.events.completed[1].found[0].mark, "orvane3");

    // Setting the same type keeps the analyzers; another type and back
    // makes new ones, whose marks start at 0.
    ASSERT_EQ(session.parser->put_AnalyzeType(1), S_OK);
    session.browser->LoadPage("<a href=d.pls>D</a>", kPage);
    // The count goes on from orvane3 because putting the value already in force did not replace
    // the analyzers. The at call throws on an empty list, so a missing object fails the test
    // instead of reading out of bounds.
    EXPECT_EQ(session.events.completed.back().found.at(0).mark, "orvane4");
    ASSERT_EQ(session.parser->put_AnalyzeType(0), S_OK);
    ASSERT_EQ(session.parser->put_AnalyzeType(1), S_OK);
    session.browser->LoadPage("<a href=e.pls>E</a>", kPage);
    // No page was loaded while the type was 0. The change of type alone discards the old counter,
    // which would otherwise have given orvane5 here.
    EXPECT_EQ(session.events.completed.back().found.at(0).mark, "orvane0");
}

TEST_F(HtmlParserTest, AnalyzeTypeTakesZeroOrOneOnly)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    // Starts at a value the property refuses, so reading 1 proves that the getter wrote its result
    // and that 1 is the type a session has by default.
    SHORT type = -1;
    ASSERT_EQ(session.parser->get_AnalyzeType(&type), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(session.parser->get_AnalyzeType(nullptr), E_POINTER);
    // Values on both sides of the range are refused, and the read that follows shows that a
    // refused put leaves the earlier type in force.
    EXPECT_EQ(session.parser->put_AnalyzeType(2), E_INVALIDARG);
    EXPECT_EQ(session.parser->put_AnalyzeType(-1), E_INVALIDARG);
    ASSERT_EQ(session.parser->get_AnalyzeType(&type), S_OK);
    EXPECT_EQ(type, 1);

    // Through IDispatch as a script would set it.
    CComQIPtr<IDispatch> dispatch(session.parser.p);
    CComVariant zero(SHORT{0});
    // The property is addressed by its dispatch number, 5, for both put and get, so renumbering it
    // in the interface breaks this test as it would break callers bound to that number.
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 5, DISPATCH_PROPERTYPUT, nullptr, zero), S_OK);
    CComVariant result;
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 5, DISPATCH_PROPERTYGET, &result), S_OK);
    // The result must come back as a 16-bit integer, matching the SHORT of the property, and not
    // widened to a LONG.
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 0);
}

TEST_F(HtmlParserTest, DownloadsAreReportedAndNeverPerformed)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    // The site must be there before a download is offered, since the rest of the test works
    // through it. ASSERT stops the test here so that a null site is not dereferenced below.
    ASSERT_NE(session.browser->site, nullptr) << "Attach makes the analyzer the control's client site";

    EXPECT_EQ(session.browser->OfferDownload("http://radio.test/list.pls"), S_OK);
    // The listener gets the address exactly once, while the offer itself is answered with S_OK.
    EXPECT_EQ(session.events.downloads, std::vector<std::string>{"http://radio.test/list.pls"});

    // The download manager is a service of the site and nothing else.
    CComQIPtr<IServiceProvider> services(session.browser->site.p);
    ASSERT_NE(services, nullptr);
    CComPtr<IUnknown> other;
    // This call pairs the right service with a wrong interface, and the next one a wrong service
    // with the right interface. Both identifiers have to match before anything is handed out.
    EXPECT_EQ(services->QueryService(SID_SDownloadManager, IID_IUnknown, reinterpret_cast<void**>(&other)),
              E_NOINTERFACE);
    EXPECT_EQ(services->QueryService(IID_IUnknown, IID_IDownloadManager, reinterpret_cast<void**>(&other)),
              E_NOINTERFACE);
    CComPtr<IDownloadManager> direct;
    // Asking the analyzer directly fails too, so QueryService is the way to the download manager
    // and QueryInterface is not.
    EXPECT_EQ(session.parser->QueryInterface(IID_IDownloadManager, reinterpret_cast<void**>(&direct)), E_NOINTERFACE);

    // Everything else of the site is not implemented.
    EXPECT_EQ(session.browser->site->SaveObject(), E_NOTIMPL);
    EXPECT_EQ(session.browser->site->ShowObject(), E_NOTIMPL);
    CComPtr<IOleContainer> container;
    EXPECT_EQ(session.browser->site->GetContainer(&container), E_NOTIMPL);
}

// Checks that the analyzer's connection point container offers two points: the browser's own,
// passed on as it is, and the one for the analyzer's events.
TEST_F(HtmlParserTest, BrowserConnectionPointsAreReachedThroughTheAnalyzer)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    CComQIPtr<IConnectionPointContainer> container(session.parser.p);
    ASSERT_NE(container, nullptr);

    CComPtr<IConnectionPoint> browserPoint;
    ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &browserPoint), S_OK);
    CComPtr<IConnectionPointContainer> owner;
    ASSERT_EQ(browserPoint->GetConnectionPointContainer(&owner), S_OK);
    // The point names the browser as its container, not the analyzer, so a listener advised on it
    // is connected to the browser directly. The cast picks one interface of the fake browser to
    // compare by.
    EXPECT_TRUE(owner.IsEqualObject(static_cast<IWebBrowser2*>(session.browser.p)));

    CComPtr<IConnectionPoint> ownPoint;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IHtmlParserEvents, &ownPoint), S_OK);
    ASSERT_EQ(ownPoint->GetConnectionPointContainer(&owner), S_OK);
    EXPECT_TRUE(owner.IsEqualObject(session.parser));

    CComPtr<IConnectionPoint> none;
    // An interface that neither side fires must give the standard error for a missing connection
    // point, not a null pointer with success.
    EXPECT_EQ(container->FindConnectionPoint(IID_IUnknown, &none), CONNECT_E_NOCONNECTION);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    std::vector<IID> interfaces;
    IConnectionPoint* point = nullptr;
    // COM allows the fetched count to be null only when one element is asked for at a time. Each
    // point arrives with a reference that the loop has to release, since a raw pointer receives
    // it.
    while (points->Next(1, &point, nullptr) == S_OK) {
        IID iid{};
        point->GetConnectionInterface(&iid);
        interfaces.push_back(iid);
        point->Release();
    }
    // The order is checked as well: the browser's point comes first and the analyzer's own
    // follows.
    EXPECT_EQ(interfaces, (std::vector<IID>{DIID_DWebBrowserEvents2, DIID__IHtmlParserEvents}));

    // A listener of the browser's events through the analyzer hears them.
    BrowserEvents titles;
    // The sink is given the analyzer, not the browser, and finds the browser's point through the
    // analyzer's container. Unadvise is given the same object.
    ASSERT_EQ(titles.Advise(session.parser), S_OK);
    session.browser->FireTitleChange("Radio page");
    EXPECT_EQ(titles.titles, std::vector<std::string>{"Radio page"});
    ASSERT_EQ(titles.Unadvise(session.parser), S_OK);
    session.browser->FireTitleChange("Later");
    // The count stays at one because the title fired after Unadvise no longer reaches the sink.
    EXPECT_EQ(titles.titles.size(), 1u);
}

// Takes one analyzer through a chain of Attach calls. Each step relies on the state left by the
// one before, so the steps cannot be reordered, and the sink counts show which browser is being
// followed.
TEST_F(HtmlParserTest, AttachFollowsOneBrowserAtATime)
{
    CComPtr<IHtmlParser> parser;
    ASSERT_EQ(parser.CoCreateInstance(CLSID_HtmlParser, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(parser->Navigate(CComBSTR("http://radio.test/")), E_FAIL) << "no browser yet";

    CComPtr<CFakeBrowser> first = CFakeBrowser::Make();
    CComPtr<CFakeBrowser> second = CFakeBrowser::Make();
    // The cast settles which interface is passed, and Attach is expected to add exactly one sink
    // to the browser.
    ASSERT_EQ(parser->Attach(static_cast<IWebBrowser2*>(first.p)), S_OK);
    EXPECT_EQ(first->SinkCount(), 1u);
    ASSERT_EQ(parser->Attach(static_cast<IWebBrowser2*>(second.p)), S_OK);
    EXPECT_EQ(first->SinkCount(), 0u) << "the first browser is let go";
    EXPECT_EQ(second->SinkCount(), 1u);
    EXPECT_NE(second->site, nullptr);

    // Navigate goes to the browser and succeeds whatever it says.
    second->navigateResult = E_FAIL;
    // The browser's E_FAIL is swallowed, unlike the E_FAIL at the top of this test, which comes
    // from having no browser to pass the address to. The recorded address proves that the call did
    // reach the browser.
    EXPECT_EQ(parser->Navigate(CComBSTR("http://radio.test/a.html")), S_OK);
    EXPECT_EQ(second->navigated, std::vector<std::string>{"http://radio.test/a.html"});
    EXPECT_EQ(parser->Create(), S_OK);
    EXPECT_EQ(parser->Stop(), S_OK);

    // An object that is no browser is held, and nothing is connected.
    CComPtr<IHTMLDocument2> notABrowser = orvane::test::ParsePage("", kPage);
    EXPECT_EQ(parser->Attach(notABrowser), S_OK);
    // Attach succeeded with the document, yet the previous browser was still let go, so Navigate
    // has nothing to drive and fails as it did before the first Attach.
    EXPECT_EQ(second->SinkCount(), 0u);
    EXPECT_EQ(parser->Navigate(CComBSTR("http://radio.test/")), E_FAIL);

    // A browser without events cannot be followed; one that refuses the
    // site gives its own error and stays connected.
    CComPtr<CFakeBrowser> deaf = CFakeBrowser::Make();
    deaf->refuseEvents = true;
    EXPECT_EQ(parser->Attach(static_cast<IWebBrowser2*>(deaf.p)), E_FAIL);
    CComPtr<CFakeBrowser> refusing = CFakeBrowser::Make();
    refusing->siteResult = E_ACCESSDENIED;
    // The analyzer connects to the events before it sets the site, so the failure comes after the
    // sink is in place, and the sink count of one below records that.
    EXPECT_EQ(parser->Attach(static_cast<IWebBrowser2*>(refusing.p)), E_ACCESSDENIED);
    EXPECT_EQ(refusing->SinkCount(), 1u);

    parser->Attach(nullptr);
    // Attaching null is how a caller detaches, and it also removes the sink left by the Attach
    // that reported an error.
    EXPECT_EQ(refusing->SinkCount(), 0u);
    second->Close(0);
}

TEST_F(HtmlParserTest, DocumentCompleteFromSomethingElseFiresNothing)
{
    AnalyzerSession session;
    ASSERT_TRUE(session.ok());
    session.browser->BeginTop(kPage);
    // The event carries an object that is not a browser, so it cannot be matched to the page or a
    // frame, and the listener hears nothing even though a navigation has begun.
    session.browser->CompleteFromNonBrowser(kPage);
    EXPECT_TRUE(session.events.completed.empty());

    // A page without a document still completes, with nothing found.
    session.browser->BeginTop(kPage);
    session.browser->CompleteTop("", kPage);
    // The count is one, not two, so the completion from the non-browser was not merely delayed
    // until this page completed.
    ASSERT_EQ(session.events.completed.size(), 1u);
    EXPECT_TRUE(session.events.completed[0].found.empty());
}

TEST_F(HtmlParserTest, AnswersItsInterfacesAndErrorInfo)
{
    CComPtr<IHtmlParser> parser;
    ASSERT_EQ(parser.CoCreateInstance(CLSID_HtmlParser, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComQIPtr<ISupportErrorInfo> errorInfo(parser.p);
    ASSERT_NE(errorInfo, nullptr);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IHtmlParser), S_OK);
    // S_FALSE is a success code, so a caller must compare with S_OK and not use SUCCEEDED to learn
    // whether rich errors are supported.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    CComQIPtr<IOleClientSite> site(parser.p);
    CComQIPtr<IServiceProvider> services(parser.p);
    EXPECT_NE(site, nullptr);
    EXPECT_NE(services, nullptr);
}

TEST_F(HtmlParserTest, RegistersItsClassesUnderTheirProgIds)
{
    struct Class {
        std::string name;
        CLSID clsid;
    };
    const Class classes[] = {{"HtmlParser", CLSID_HtmlParser},
                             {"WHObjects", CLSID_WHObjects},
                             {"WHObject", CLSID_WHObject},
                             {"WHProperties", CLSID_WHProperties},
                             {"WHProperty", CLSID_WHProperty}};
    for (const Class& c : classes) {
        // Adds the class name to any failure in the loop body, since the expectations are the same
        // lines for each class.
        SCOPED_TRACE(c.name);
        const std::string key = "CLSID\\" + ocom::GuidToString(c.clsid);
        EXPECT_EQ(ocom::test::ReadClassesValue(key), c.name + " Class");
        EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\ProgID"), "Pagetools." + c.name + ".1");
        EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\VersionIndependentProgID"), "Pagetools." + c.name);
        EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\TypeLib"), "{414EAC76-174C-4AA3-BF15-E943BBB973CE}");
        EXPECT_EQ(ocom::test::ReadClassesValue("Pagetools." + c.name + "\\CurVer"), "Pagetools." + c.name + ".1");
        CLSID found{};
        // Closes the circle: the name without a version must lead back to the class identifier
        // that the loop started from.
        EXPECT_EQ(ocom::CLSIDFromProgID("Pagetools." + c.name, &found), S_OK);
        EXPECT_TRUE(IsEqualCLSID(found, c.clsid));
    }
}
