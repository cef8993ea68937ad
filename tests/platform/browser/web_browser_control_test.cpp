// The browser control on a real engine (offscreen, software rendering)
// showing pages from a web server on 127.0.0.1: the events of a load in
// their order, a document for the page and for each frame, downloads
// offered to the client site and never performed, new windows only in a
// control the sink gives, a page closing its window told from the event
// loop, no address handed to another program, and hostile pages read in
// bounded time.
#include "web_engine_support.h"

#include "support/http_page_server.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <filesystem>

namespace {

using orvane::test::BrowserEventLog;
using orvane::test::CDownloadSite;
using orvane::test::HttpPageServer;
using orvane::test::PumpFor;
using orvane::test::PumpUntil;

// An upper bound, not an expected time: PumpUntil returns as soon as its condition holds, so only
// a failing wait costs the whole 60 seconds.
constexpr int kLoadTimeoutMs = 60000;

// Gives a test one fresh control, the log of its events and a page server. The tests start a load
// with navigate and then pump the event loop, because Navigate returns before the load is done.
class WebBrowserControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A skip leaves SetUp at once, so control, browserInterface and log stay empty and the
        // test body does not run.
        if (!orvane::test::WebEngineReady(&why))
            GTEST_SKIP() << "no web engine: " << why;
        CoInitialize(nullptr);
        ASSERT_EQ(browser::CreateWebBrowserControl(nullptr, &control), S_OK);
        browserInterface = CComQIPtr<IWebBrowser2>(control.p);
        ASSERT_NE(browserInterface, nullptr);
        log = std::make_unique<BrowserEventLog>(control);
    }
    void TearDown() override
    {
        // The log goes first: its destructor needs the control to unadvise the sink, and it holds
        // a reference of its own that would keep the control alive past the releases below.
        log.reset();
        browserInterface.Release();
        control.Release();
        // Runs deletions the control left to the event loop while COM is still initialized.
        PumpFor(50);
        CoUninitialize();
    }

    HRESULT navigate(const std::string& url)
    {
        return browserInterface->Navigate(CComBSTR(url), nullptr, nullptr, nullptr, nullptr);
    }
    // Takes the log as a parameter so that a second control can be waited for too. It looks
    // through the whole log, so an address that has completed before makes it return at once; use
    // a new address for each load that is waited for.
    bool completed(BrowserEventLog& events, const std::string& url)
    {
        return PumpUntil([&] { return events.Find(DISPID_DOCUMENTCOMPLETE, url) != nullptr; }, kLoadTimeoutMs);
    }

    HttpPageServer server;
    CComPtr<IUnknown> control;
    CComPtr<IWebBrowser2> browserInterface;
    std::unique_ptr<BrowserEventLog> log;
};

// The download folder of the engine's profile must not get the file.
bool downloadedAnywhere(const std::string& name)
{
    // The location can be a list of folders, so the name is looked for in each of them.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::DownloadLocation)) {
        if (std::filesystem::exists(std::filesystem::path(folder.toStdString()) / name))
            return true;
    }
    return false;
}

// A playlist the server asks the browser to save as fileName.
HttpPageServer::Response PlaylistToSave(const std::string& fileName)
{
    HttpPageServer::Response playlist;
    playlist.contentType = "audio/x-scpls";
    playlist.body = "[playlist]\nFile1=http://127.0.0.1:1/stream\nNumberOfEntries=1\nVersion=2\n";
    // The attachment disposition makes the answer a download instead of a page to show, whatever
    // the content type is.
    playlist.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
    return playlist;
}

}  // namespace

TEST_F(WebBrowserControlTest, PageLoadRaisesItsEventsWithADocumentForThePageAndEachFrame)
{
    // The second frame comes from the same server and port but under the name localhost, so it has
    // another origin than the page on 127.0.0.1. Its document must be readable all the same.
    server.setPage("/index.html",
                   "<html><head><title>Radio page</title></head><body>"
                   "<a href=\"list.pls\">List</a><a href=\"/live/stream\">Live</a>"
                   "<iframe src=\"frame.html\"></iframe>"
                   "<iframe src=\"http://localhost:" +
                       std::to_string(server.port()) + "/other.html\"></iframe></body></html>");
    server.setPage("/frame.html", "<html><body><a href=\"inner.m3u\">Inner</a></body></html>");
    server.setPage("/other.html", "<html><body><a href=\"far.asx\">Far</a></body></html>");
    const std::string page = server.url("/index.html");
    const std::string frame = server.url("/frame.html");
    const std::string other = "http://localhost:" + std::to_string(server.port()) + "/other.html";

    ASSERT_EQ(navigate(page), S_OK);
    ASSERT_TRUE(completed(*log, page));
    // The frames are waited for apart from the page, so the test assumes no order between the
    // three completions.
    ASSERT_TRUE(PumpUntil(
        [&] { return log->Find(DISPID_DOCUMENTCOMPLETE, frame) && log->Find(DISPID_DOCUMENTCOMPLETE, other); },
        kLoadTimeoutMs))
        << "every frame completes";

    // The order of a load: before navigate, download begin and complete,
    // then the page's document.
    const int before = log->IndexOf(DISPID_BEFORENAVIGATE2, page);
    // This has to stop the test on failure: the -1 of a missing entry would become a huge index in
    // the next line.
    ASSERT_GE(before, 0);
    EXPECT_TRUE(log->entries[static_cast<size_t>(before)].fromControl);
    const std::vector<BrowserEventLog::Entry> begins = log->Of(DISPID_DOWNLOADBEGIN);
    // Cannot be -1 here, since completed() has already found the same entry.
    const int complete = log->IndexOf(DISPID_DOCUMENTCOMPLETE, page);
    int lastDownloadComplete = -1;
    // Keeps the last download complete in front of the page's document. With before navigate at 0,
    // begin at 1, complete at 2 and the document at 3 it gives 2, which is above 0. When there is
    // none, the -1 fails the check below.
    for (size_t i = 0; i < static_cast<size_t>(complete); ++i) {
        if (log->entries[i].dispid == DISPID_DOWNLOADCOMPLETE)
            lastDownloadComplete = static_cast<int>(i);
    }
    EXPECT_FALSE(begins.empty());
    EXPECT_GT(lastDownloadComplete, before);
    EXPECT_TRUE(log->entries[static_cast<size_t>(complete)].fromControl);
    EXPECT_NE(log->Find(DISPID_TITLECHANGE, "Radio page"), nullptr);

    // The page's document, and one for each frame from the frame itself.
    CComPtr<IDispatch> document;
    ASSERT_EQ(browserInterface->get_Document(&document), S_OK);
    EXPECT_EQ(orvane::test::LinksOf(CComQIPtr<IHTMLDocument2>(document.p)),
              (std::vector<std::string>{server.url("/list.pls"), server.url("/live/stream")}));
    // Not null, as the wait above asked for the same entry. It points into log->entries, so it
    // holds only until the next event is recorded.
    const BrowserEventLog::Entry* inner = log->Find(DISPID_DOCUMENTCOMPLETE, frame);
    EXPECT_FALSE(inner->fromControl);
    EXPECT_EQ(orvane::test::LinksOf(orvane::test::DocumentOf(inner->frame)),
              std::vector<std::string>{server.url("/inner.m3u")});
    const BrowserEventLog::Entry* far = log->Find(DISPID_DOCUMENTCOMPLETE, other);
    EXPECT_EQ(orvane::test::LinksOf(orvane::test::DocumentOf(far->frame)),
              std::vector<std::string>{"http://localhost:" + std::to_string(server.port()) + "/far.asx"});
    // A frame announces its own navigation, with the frame and not the control as the sender.
    const BrowserEventLog::Entry* frameBefore = log->Find(DISPID_BEFORENAVIGATE2, frame);
    ASSERT_NE(frameBefore, nullptr);
    EXPECT_FALSE(frameBefore->fromControl);

    // A sink can cancel a navigation.
    server.setPage("/cancelled.html", "<html><body>never</body></html>");
    // The log answers each later navigation with cancel from now on, so this step has to be the
    // last of the test.
    log->cancelNavigations = true;
    ASSERT_EQ(navigate(server.url("/cancelled.html")), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return log->Find(DISPID_BEFORENAVIGATE2, server.url("/cancelled.html")); }));
    // A request that must not come cannot be waited for, so it gets half a second to show up. A
    // count of 0 then means the cancel took effect before the page was fetched.
    PumpFor(500);
    EXPECT_EQ(server.requestCount("/cancelled.html"), 0);
}

TEST_F(WebBrowserControlTest, DownloadsAreOfferedToTheSiteAndNeverPerformed)
{
    const HttpPageServer::Response playlist = PlaylistToSave("orvane-test-list.pls");
    server.setPage("/list.pls", playlist);
    server.setPage("/pushed.pls", playlist);
    server.setPage("/pushes.html", "<html><body><script>location.href = 'pushed.pls';</script></body></html>");
    // A file left from an earlier run would make the same check at the end fail for the wrong
    // reason.
    ASSERT_FALSE(downloadedAnywhere("orvane-test-list.pls"));

    CComPtr<CDownloadSite> site = CDownloadSite::Make();
    CComQIPtr<IOleObject> object(control.p);
    ASSERT_EQ(object->SetClientSite(site), S_OK);

    // Asked for by the user, and started by a page on its own.
    ASSERT_EQ(navigate(server.url("/list.pls")), S_OK);
    // The manager's list is the only sign of an offered download, as no document completes for it
    // here.
    ASSERT_TRUE(PumpUntil([&] { return site->downloads.size() == 1; }, kLoadTimeoutMs));
    EXPECT_EQ(site->downloads[0], server.url("/list.pls"));
    ASSERT_EQ(navigate(server.url("/pushes.html")), S_OK);
    // The page itself loads normally; its script then moves to the playlist, which adds the second
    // offer.
    ASSERT_TRUE(PumpUntil([&] { return site->downloads.size() == 2; }, kLoadTimeoutMs));
    EXPECT_EQ(site->downloads[1], server.url("/pushed.pls"));

    // Without a site the download is dropped.
    ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
    ASSERT_EQ(navigate(server.url("/list.pls")), S_OK);
    // No offer can mark the end of this step, so the server's count does: one request from the
    // first navigation and one from this. The pump after it leaves time for an offer that must not
    // come.
    ASSERT_TRUE(PumpUntil([&] { return server.requestCount("/list.pls") == 2; }, kLoadTimeoutMs));
    PumpFor(500);
    // Still the two offers made while the site was set.
    EXPECT_EQ(site->downloads.size(), 2u);
    EXPECT_FALSE(downloadedAnywhere("orvane-test-list.pls"));
}

TEST_F(WebBrowserControlTest, ADownloadThatComesAfterItsPageWentIsDropped)
{
    // Long enough to close the control after the request has reached the server and before the
    // answer leaves it.
    constexpr int kAnswerDelayMs = 1500;
    server.setPage("/slow.pls", PlaylistToSave("orvane-test-slow.pls"));
    server.setDelay("/slow.pls", kAnswerDelayMs);
    // The download attribute makes the click a download request of its own, so the page stays
    // loaded while the answer is awaited.
    server.setPage("/starts.html",
                   "<html><body><script>var a = document.createElement('a'); a.href = 'slow.pls';"
                   "a.download = ''; document.body.appendChild(a); a.click();</script></body></html>");
    server.setPage("/other.html", "<html><body>other</body></html>");

    // Another control that stays, with a site of its own.
    CComPtr<IUnknown> other;
    // A live page beside the closing one: a download whose page is gone could be handed to it by
    // mistake, and otherSite would record that.
    ASSERT_EQ(browser::CreateWebBrowserControl(nullptr, &other), S_OK);
    CComPtr<CDownloadSite> otherSite = CDownloadSite::Make();
    ASSERT_EQ(CComQIPtr<IOleObject>(other.p)->SetClientSite(otherSite), S_OK);
    BrowserEventLog otherLog(other);
    ASSERT_EQ(CComQIPtr<IWebBrowser2>(other.p)->Navigate(CComBSTR(server.url("/other.html")), nullptr, nullptr, nullptr,
                                                         nullptr),
              S_OK);
    ASSERT_TRUE(completed(otherLog, server.url("/other.html")));

    CComPtr<CDownloadSite> site = CDownloadSite::Make();
    ASSERT_EQ(CComQIPtr<IOleObject>(control.p)->SetClientSite(site), S_OK);
    ASSERT_EQ(navigate(server.url("/starts.html")), S_OK);
    // The request has arrived but its answer is held back, so the download is pending when the
    // control closes.
    ASSERT_TRUE(PumpUntil([&] { return server.requestCount("/slow.pls") == 1; }, kLoadTimeoutMs));
    // The page goes while the server still thinks.
    log.reset();
    // The log has let go of its reference already. Closing and then releasing both pointers leaves
    // the test with no hold on the control; TearDown then finds them empty.
    EXPECT_EQ(CComQIPtr<IOleObject>(control.p)->Close(OLECLOSE_NOSAVE), S_OK);
    browserInterface.Release();
    control.Release();
    // 1500 + 2000 = 3500 ms, which passes the delayed answer by two seconds.
    PumpFor(kAnswerDelayMs + 2000);

    EXPECT_TRUE(site->downloads.empty());
    EXPECT_TRUE(otherSite->downloads.empty()) << "offered to a page that did not ask";
    EXPECT_FALSE(downloadedAnywhere("orvane-test-slow.pls"));
    // Listening ends before the close, so closing adds no entries. The destructor calls Detach
    // again and finds nothing left to do.
    otherLog.Detach();
    CComQIPtr<IOleObject>(other.p)->Close(OLECLOSE_NOSAVE);
}

TEST_F(WebBrowserControlTest, NewWindowsOpenOnlyInAControlTheSinkGives)
{
    server.setPage("/opener.html", "<html><body><script>window.open('popup.html');</script></body></html>");
    server.setPage("/popup.html",
                   "<html><head><title>Pop-up</title></head><body>"
                   "<a href=\"popup.pls\">Popup list</a>"
                   "<script>setTimeout(function () { window.close(); }, 300);</script></body></html>");
    server.setPage("/refused.html", "<html><body><script>window.open('never.html');</script></body></html>");

    CComPtr<IUnknown> popup;
    std::unique_ptr<BrowserEventLog> popupLog;
    // Runs inside the NewWindow2 event. The new control gets its log before it is handed over, so
    // the pop-up's load is recorded from its start.
    log->newWindow = [&] {
        EXPECT_EQ(browser::CreateWebBrowserControl(nullptr, &popup), S_OK);
        popupLog = std::make_unique<BrowserEventLog>(popup);
        // The page closes its own window: inside the event the sink lets go
        // of the control for good, as a tab that closes does.
        popupLog->onWindowClosing = [&] {
            // Both references have to go: the log keeps one of its own, so releasing popup alone
            // would leave the control alive.
            popupLog->Detach();
            popup.Release();
        };
        // Returns a copy with its own reference, from which NewWindow2 takes the dispatch
        // interface for the engine.
        return popup;
    };

    ASSERT_EQ(navigate(server.url("/opener.html")), S_OK);
    // popupLog is null until the new window is asked for, so it is tested before it is searched.
    ASSERT_TRUE(
        PumpUntil([&] { return popupLog && popupLog->Find(DISPID_DOCUMENTCOMPLETE, server.url("/popup.html")); },
                  kLoadTimeoutMs));
    EXPECT_EQ(log->Of(DISPID_NEWWINDOW2).size(), 1u);
    // Read before the loop runs again: the pop-up closes itself after 300 ms, and Detach then
    // releases the frames kept in the log, so DocumentOf would give null.
    EXPECT_EQ(orvane::test::LinksOf(
                  orvane::test::DocumentOf(popupLog->Find(DISPID_DOCUMENTCOMPLETE, server.url("/popup.html"))->frame)),
              std::vector<std::string>{server.url("/popup.pls")});
    // popup becomes empty only in onWindowClosing, so this also shows that the event was raised.
    ASSERT_TRUE(PumpUntil([&] { return !popup; }, kLoadTimeoutMs)) << "the pop-up closes itself";
    // Work put off until after the closing event runs here, while the control has already been let
    // go.
    PumpFor(300);

    // Cancelled, the window does not open and its page is not fetched.
    log->cancelNewWindows = true;
    ASSERT_EQ(navigate(server.url("/refused.html")), S_OK);
    // Two in all: the pop-up opened above and the one refused here.
    ASSERT_TRUE(PumpUntil([&] { return log->Of(DISPID_NEWWINDOW2).size() == 2; }, kLoadTimeoutMs));
    PumpFor(500);
    EXPECT_EQ(server.requestCount("/never.html"), 0);
}

namespace {

// Stands in for the program that would open an address. The desktop services call the slot by its
// name, which needs the Q_OBJECT macro and the moc file included at the end.
class ShellWatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

TEST_F(WebBrowserControlTest, NoAddressReachesAnotherProgramAndNoScriptRunsThroughNavigate)
{
    ShellWatcher shell;
    // While the handler is set, opening an mms address calls the watcher and starts no program.
    QDesktopServices::setUrlHandler(QStringLiteral("mms"), &shell, "open");
    // Without a margin and 400 by 300 in size, the link fills the view, so a click at (100, 100)
    // is sure to hit it.
    server.setPage("/links.html",
                   "<html><body style=\"margin:0\"><a href=\"mms://media.test/live\" "
                   "style=\"display:block;width:400px;height:300px\">Live</a></body></html>");

    // Refused by the return value, before any load. The second address has a leading space and
    // mixed case, so a plain comparison with "javascript:" would let it through.
    EXPECT_EQ(navigate("javascript:document.title='injected'"), E_ACCESSDENIED);
    EXPECT_EQ(navigate(" JavaScript:alert(1)"), E_ACCESSDENIED);

    QWidget* view = browser::ControlWidget(control);
    ASSERT_NE(view, nullptr);
    view->resize(400, 300);
    view->show();
    ASSERT_EQ(navigate(server.url("/links.html")), S_OK);
    ASSERT_TRUE(completed(*log, server.url("/links.html")));
    PumpFor(500);  // laid out and painted

    // A real click of the user on a link of a scheme the engine does not
    // know: the engine tries it (a load begins and ends) and stops there.
    const size_t loads = log->Of(DISPID_DOWNLOADCOMPLETE).size();
    // The widget that takes the input can be an inner one named as focus proxy, and the click must
    // be sent to that one.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
    // Without this wait a click that missed the page would also leave the watcher empty, and the
    // test would pass without having tried the link.
    ASSERT_TRUE(PumpUntil([&] { return log->Of(DISPID_DOWNLOADCOMPLETE).size() > loads; }, 10000))
        << "the click reached the page";
    PumpFor(1000);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mms"));
    // The message is built only on failure, so opened[0] is read only when there is an element.
    EXPECT_TRUE(shell.opened.empty()) << "handed to another program: " << shell.opened[0].toString().toStdString();
    EXPECT_EQ(log->Find(DISPID_TITLECHANGE, "injected"), nullptr);
}

TEST_F(WebBrowserControlTest, HostilePagesAreReadInBoundedTime)
{
    // Built by script, so the engine's own parser limits do not apply.
    server.setPage("/hostile.html", R"~(<html><body><script>
        var node = document.body;
        for (var i = 0; i < 1000; ++i) { var div = document.createElement('div'); node.appendChild(div); node = div; }
        var deep = document.createElement('a'); deep.href = 'deep.pls'; deep.textContent = 'Deep'; node.appendChild(deep);
        var many = document.createElement('a');
        many.href = 'many.pls';
        for (var j = 0; j < 20000; ++j) many.setAttribute('a' + j, '1');
        many.textContent = 'Many';
        document.body.appendChild(many);
        var huge = document.createElement('a');
        huge.href = 'huge.pls?' + 'x'.repeat(3 << 20);
        huge.textContent = 'Huge';
        document.body.appendChild(huge);
        var last = document.createElement('a'); last.href = 'last.pls'; last.textContent = 'Last';
        document.body.appendChild(last);
        </script></body></html>)~");
    // Deeper than the engine's layout can go: its page process gives up.
    server.setPage("/abyss.html", R"~(<html><body><script>
        var node = document.body;
        for (var i = 0; i < 50000; ++i) { var div = document.createElement('div'); node.appendChild(div); node = div; }
        node.textContent = 'bottom';
        </script></body></html>)~");
    server.setPage("/after.html", "<html><body><a href=\"after.pls\">After</a></body></html>");
    server.setRedirect("/loop", "/loop");

    ASSERT_EQ(navigate(server.url("/hostile.html")), S_OK);
    ASSERT_TRUE(completed(*log, server.url("/hostile.html")));
    CComPtr<IDispatch> document;
    ASSERT_EQ(browserInterface->get_Document(&document), S_OK);
    std::vector<std::string> links = orvane::test::LinksOf(CComQIPtr<IHTMLDocument2>(document.p));
    // One link each for depth, number of attributes and length, and a last one that shows reading
    // went on after them.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0], server.url("/deep.pls"));
    EXPECT_EQ(links[1], server.url("/many.pls"));
    // 9 + 3145728 = 3145737 characters, with no server address in front: the link comes back as
    // the page wrote it.
    EXPECT_EQ(links[2].size(), std::string("huge.pls?").size() + (3u << 20)) << "kept whole, too long to resolve";
    EXPECT_EQ(links[3], server.url("/last.pls"));

    // Whatever the engine makes of a page, the control goes on.
    const size_t loads = log->Of(DISPID_DOWNLOADCOMPLETE).size();
    ASSERT_EQ(navigate(server.url("/abyss.html")), S_OK);
    // Waits only for the end of the load, not for a document, since the page may never get one.
    ASSERT_TRUE(PumpUntil([&] { return log->Of(DISPID_DOWNLOADCOMPLETE).size() > loads; }, kLoadTimeoutMs));
    ASSERT_EQ(navigate(server.url("/after.html")), S_OK);
    ASSERT_TRUE(completed(*log, server.url("/after.html")));
    // Emptied before its address is passed again; otherwise the reference to the first document
    // would be overwritten.
    document.Release();
    ASSERT_EQ(browserInterface->get_Document(&document), S_OK);
    EXPECT_EQ(orvane::test::LinksOf(CComQIPtr<IHTMLDocument2>(document.p)),
              std::vector<std::string>{server.url("/after.pls")});

    // Endless redirects end in the engine's error page.
    ASSERT_EQ(navigate(server.url("/loop")), S_OK);
    // The error page is reported under the address that was asked for, so the usual wait works
    // here too.
    ASSERT_TRUE(completed(*log, server.url("/loop")));
    // More than one request shows that the redirect was followed before the engine gave up.
    EXPECT_GT(server.requestCount("/loop"), 1);
}

#include "web_browser_control_test.moc"
