// The link list of a tab: which found addresses count as streams, the rows
// rebuilt from what the tab's page analyzer found on each page, the log
// line, the placeholder, clicks, and the busy animation over the list
// while the tab's browser loads.
#include "navigator_test_support.h"

#include "views/navigator/list_ctrl_link.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "VectorstageLib.h"
#include "movie/ax_window.h"

#include "app/app_messages.h"

#include <QTest>

#include <filesystem>

namespace orvane::test {
namespace {

// The page is the address on which the link was found; it may be empty.
struct CLASSIFY_CASE {
    const char* link;
    const char* page;
    LINK_CLASS expected;
};

const CLASSIFY_CASE kClassifyCases[] = {
    {"mms://media.example/live", "http://radio.example/", LINK_STREAM},
    {"MMS://MEDIA.EXAMPLE/LIVE", "http://radio.example/", LINK_STREAM},
    {"http://other.example/list.PLS", "http://radio.example/", LINK_STREAM},
    {"http://radio.example/a.m3u", "http://radio.example/", LINK_STREAM},
    {"http://radio.example/a.asx", "http://radio.example/", LINK_STREAM},
    {"http://radio.example/a.Ram", "http://radio.example/", LINK_STREAM},
    // A query or fragment after the extension, .asf and rtsp: are not streams.
    {"http://radio.example/a.pls?id=3", "http://radio.example/", LINK_SAME_SITE},
    {"http://radio.example/a.m3u#top", "http://radio.example/", LINK_SAME_SITE},
    {"http://radio.example/a.asf", "http://radio.example/", LINK_SAME_SITE},
    {"rtsp://radio.example/live", "http://radio.example/", LINK_OTHER_SITE},
    {"http://radio.example:8000/stream", "http://radio.example:8000/index.html", LINK_SAME_SITE},
    // Scheme and host of the page, whatever its path; letter case aside.
    {"HTTP://Radio.Example/deep/page.html", "http://radio.example/a/b/c.html", LINK_SAME_SITE},
    {"http://other.example/page.html", "http://radio.example/a/b/c.html", LINK_OTHER_SITE},
    {"https://radio.example/page.html", "http://radio.example/", LINK_OTHER_SITE},
    // A page address without a path keeps its whole text as the site.
    {"http://radio.example/page.html", "http://radio.example", LINK_SAME_SITE},
    {"http://radio.example.evil/page.html", "http://radio.example", LINK_SAME_SITE},
    // Without a page address every link is of the same site.
    {"http://anything.example/", "", LINK_SAME_SITE},
    {"", "http://radio.example/", LINK_OTHER_SITE},
};

TEST(ClassifyLinkTest, StreamsByPrefixOrExtensionAndTheRestByThePagesSite)
{
    for (const CLASSIFY_CASE& c : kClassifyCases)
        EXPECT_EQ(CListCtrlLink::ClassifyLink(c.link, c.page), c.expected) << c.link << " on " << c.page;
}

// The tests start from one tab with its one list. A fatal failure in SetUp keeps the test body
// from running, so the bodies may use list 0 without checking it.
class LinkListTest : public NavigatorTest {
protected:
    void SetUp() override
    {
        NavigatorTest::SetUp();
        view()->Navigate("http://radio.example/");
        ASSERT_EQ(view()->GetTabCount(), 1);
        ASSERT_EQ(results()->GetListCount(), 1);
    }

    // Asked of the results bar anew on each call, so the tests hold no pointer to a list that has
    // been replaced.
    CListCtrlLink* list() const { return results()->GetList(0); }

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < list()->count(); ++i)
            rows.push_back(list()->item(i)->text().toStdString());
        return rows;
    }

    std::vector<LogLine> LinesFound() const
    {
        std::vector<LogLine> found;
        // The filter takes both "1 link found" and "3 links found", and leaves out what else the
        // navigator logs. It reads the whole log, so lines from earlier pages in the test count
        // too.
        for (const LogLine& line : host->log)
            if (line.text.ends_with(" found") && line.text.find(" link") != std::string::npos)
                found.push_back(line);
        return found;
    }
};

TEST_F(LinkListTest, AListsTheStreamLinksOfThePageInItsOrderAndLogsTheirNumber)
{
    // Of the ten links three are streams: a.pls and g.M3U by extension, the second in capitals,
    // and the mms address by its prefix. The query after e.pls, the .asf file and the rtsp address
    // keep those out.
    LoadPage(0,
             "<a href=a.pls>Rock FM</a> <a href=b.html>About</a> <a href='MMS://media.example/c'>Talk</a>"
             "<a href=d.asf>Old format</a> <a href='e.pls?x=1'>Query</a> <a href='rtsp://media.example/f'>Real</a>"
             "<a href=g.M3U></a> <a href=h.html>Home</a> <a href=i.jpg>Picture</a> <a href=j.html>Contact</a>",
             "http://radio.example/");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Rock FM", "Talk", "http://radio.example/g.M3U"}));
    ASSERT_NE(list()->GetLinkItem(0), nullptr);
    // The page gave the relative "a.pls"; the list holds it completed with the page's address, so
    // it can be opened without the page.
    EXPECT_EQ(list()->GetLinkItem(0)->URL, "http://radio.example/a.pls");
    EXPECT_EQ(list()->GetLinkItem(0)->Name, "Rock FM");
    EXPECT_EQ(list()->GetLinkItem(2)->Name, "http://radio.example/g.M3U")
        << "a link without a name goes by its address";
    EXPECT_EQ(LinesFound(), (std::vector<LogLine>{{"3 links found", LOG_INFO}}));
    EXPECT_TRUE(list()->item(0)->font().underline());
}

TEST_F(LinkListTest, APageWithoutStreamsShowsThePlaceholderAndOneWithoutObjectsKeepsWhatIsShown)
{
    LoadPage(0, "<a href=a.html>A</a> <a href=b.html>B</a>", "http://radio.example/");
    // The placeholder is a real row, so the list counts one entry, but no link item belongs to it.
    // Code that takes a row for a link has to check for null.
    EXPECT_EQ(Rows(), std::vector<std::string>{CListCtrlLink::kNoLinks});
    EXPECT_EQ(list()->GetLinkItem(0), nullptr);
    EXPECT_TRUE(LinesFound().empty());

    LoadPage(0, "<p>nothing here</p>", "http://radio.example/empty.html");
    EXPECT_EQ(Rows(), std::vector<std::string>{CListCtrlLink::kNoLinks});
    EXPECT_TRUE(LinesFound().empty());

    // Links of the next page replace the placeholder; a page without
    // objects after it leaves them.
    LoadPage(0, "<a href=x.pls>X</a>", "http://radio.example/x.html");
    LoadPage(0, "<p>nothing</p>", "http://radio.example/y.html");
    EXPECT_EQ(Rows(), std::vector<std::string>{"X"});
    // Four pages were loaded and one line was logged: neither a page without streams nor one
    // without objects reports a count of zero.
    EXPECT_EQ(LinesFound(), (std::vector<LogLine>{{"1 link found", LOG_INFO}}));
}

TEST_F(LinkListTest, OnlyALinkRowIsOfferedWhenClicked)
{
    LoadPage(0, "<a href=a.html>A</a>", "http://radio.example/");
    // Qt's item views take mouse events on their viewport, so the click goes there, to the middle
    // of the row.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(0)).center());
    // An offer arrives through the event loop. Its absence can be shown just by letting the loop
    // run for a while first.
    RunFor(50);
    EXPECT_TRUE(host->offered.empty()) << "the placeholder is no link";

    LoadPage(0, "<a href=one.pls>One</a><a href=two.m3u>Two</a>", "http://radio.example/");
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(1)).center());
    ASSERT_TRUE(RunUntil([&] { return !host->offered.empty(); }));
    EXPECT_EQ(host->offered[0].url, "http://radio.example/two.m3u");
    EXPECT_EQ(host->offered[0].description, "Two");
    EXPECT_EQ(host->offered[0].genre, "");
}

TEST_F(LinkListTest, TheBusyAnimationPlaysCentredWhileThePageLoadsAndGoesWhenItEnds)
{
    list()->show();
    list()->resize(300, 200);
    BrowserOf(0)->FireDownloadBegin();
    // The second begin, without an end between, must find the animation already there and not make
    // another.
    BrowserOf(0)->FireDownloadBegin();
    QWidget* animation = list()->GetAnimation();
    ASSERT_NE(animation, nullptr);
    const QString animationName = QString::number(CListCtrlLink::kAnimationId);
    EXPECT_EQ(list()->viewport()->findChildren<QWidget*>(animationName).size(), 1u) << "made once";
    const QRect square = list()->CenterAnimationRect();
    EXPECT_EQ(square.width(), square.height());
    // Integer halves may round either way, so the centres may differ by one pixel.
    EXPECT_LE(std::abs(square.center().x() - list()->viewport()->width() / 2), 1);
    EXPECT_LE(std::abs(square.center().y() - list()->viewport()->height() / 2), 1);
    EXPECT_EQ(animation->geometry(), square);
    // The side is half the shorter viewport edge, made odd so that it has a middle pixel. For a
    // viewport of 296 by 196 this is min(148, 98) = 98, and 98 / 2 * 2 + 1 = 99.
    EXPECT_EQ(square.width(), std::min(list()->viewport()->width() / 2, list()->viewport()->height() / 2) / 2 * 2 + 1);

    // The render control plays the program's busy movie on the list's colour.
    CComPtr<IWFRCtrl> control;
    ASSERT_EQ(static_cast<movie::CAxWindow*>(animation)->QueryControl(&control), S_OK);
    LONG scaleMode = -1, quality = -1, colour = -1;
    CComBSTR align;
    control->get_ScaleMode(&scaleMode);
    control->get_Quality(&quality);
    control->get_AlignMode(&align);
    control->get_BackgroundColor(&colour);
    EXPECT_EQ(scaleMode, 1);
    EXPECT_EQ(quality, 3);
    EXPECT_EQ(align.ToUtf8(), "LT");
    const QColor window = list()->palette().color(QPalette::Base);
    // The control takes red in the high byte and blue in the low one; white gives 0xFFFFFF, or
    // 16777215.
    EXPECT_EQ(colour, (window.red() << 16) | (window.green() << 8) | window.blue());
    CComBSTR movieFile;
    control->get_Movie(&movieFile);
    EXPECT_FALSE(movieFile.ToUtf8().empty());
    // The control still names the file after its removal, so the path says where the movie came
    // from and is not one to open again.
    EXPECT_FALSE(std::filesystem::exists(movieFile.ToUtf8())) << "the movie's file is gone once it is read";

    list()->resize(500, 120);
    RunFor(20);
    EXPECT_EQ(animation->geometry(), list()->CenterAnimationRect()) << "it stays in the middle";

    // One completion ends the animation although two begins came before it, so the begins are not
    // counted.
    BrowserOf(0)->FireDownloadComplete();
    EXPECT_EQ(list()->GetAnimation(), nullptr);
    EXPECT_TRUE(list()->viewport()->findChildren<QWidget*>(animationName).empty());
}

}  // namespace
}  // namespace orvane::test
