/*
 * Tests how a splitter shares its length among rows, first through the free functions LayoutRowCol
 * and GiveLeastSizes with tables of numbers, then through real CMySplitter windows of two rows.
 * LayoutRowCol works from each record's minimum and ideal size and may rewrite them, while
 * GiveLeastSizes adjusts a plain list of sizes to what the views need. The window tests combine
 * both: sizes set by SetRowInfo or by dragging persist in the records, whereas room lent to a
 * needy view changes only what is on screen. Most window tests therefore fill the panes and set
 * the row sizes before showAt runs the first visible layout.
 */
#include "app/my_splitter.h"

#include "qt_app.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>

namespace {

std::vector<int> currentSizes(const std::vector<CRowColInfo>& info)
{
    std::vector<int> sizes;
    for (const CRowColInfo& record : info)
        sizes.push_back(record.nCurSize);
    return sizes;
}

// The bar of 4 comes off the size before the rows share it. In the first case 304 leaves 300: the
// first row gets its ideal 100 and the last gets 200, whatever its own ideal. When resizing, the
// row with a minimum is served first instead: 400 - 4 - 120 leaves 276 for the other.
TEST(LayoutRowCol, DistributesSizeByTheRules)
{
    struct Case {
        const char* name;
        std::vector<CRowColInfo> records;  // min, ideal, cur
        int size;
        // Tells a change of window size from an ordinary layout. Only the former protects the
        // minimum of the last row; in the drag case below the ordinary layout lowers it from 120
        // to the 80 that remain.
        BOOL resizing;
        std::vector<int> expectSizes;
        std::vector<int> expectMins;
    };
    const Case cases[] = {
        {"last takes the rest", {{0, 100, 0}, {0, 50, 0}}, 304, FALSE, {100, 200}, {0, 0}},
        {"ideal raised to minimum", {{80, 50, 0}, {0, 0, 0}}, 204, FALSE, {80, 120}, {80, 0}},
        {"resize keeps the minimum row", {{0, 360, 0}, {120, 120, 0}}, 400, TRUE, {276, 120}, {0, 120}},
        {"growing goes to the row without minimum", {{0, 360, 0}, {120, 120, 0}}, 600, TRUE, {476, 120}, {0, 120}},
        {"layout after a drag lowers the minimum", {{0, 496, 0}, {120, 120, 0}}, 580, FALSE, {496, 80}, {0, 80}},
        {"collapsed row stays collapsed", {{0, 0, 0}, {0, 0, 0}}, 104, FALSE, {0, 100}, {0, 0}},
        {"nothing to lay out", {{0, 100, 0}, {50, 50, 0}}, 0, FALSE, {0, 0}, {0, 0}},
        {"negative size counts as none", {{0, 100, 0}, {0, 50, 0}}, -20, FALSE, {0, 0}, {0, 0}},
        // The record without room for its bar gives that room up, less two borders.
        {"first record bigger than the space", {{0, 500, 0}, {0, 0, 0}}, 300, FALSE, {298, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because LayoutRowCol writes current sizes and minimums into the records while
        // the cases are const.
        std::vector<CRowColInfo> records = c.records;
        LayoutRowCol(records, c.size, 4, c.resizing);
        EXPECT_EQ(currentSizes(records), c.expectSizes);
        std::vector<int> mins;
        for (const CRowColInfo& record : records)
            mins.push_back(record.nMinSize);
        EXPECT_EQ(mins, c.expectMins);
    }
}

TEST(LayoutRowCol, ResizedDistributionHoldsAtTheNextLayout)
{
    std::vector<CRowColInfo> records = {{0, 360, 0}, {120, 120, 0}};
    LayoutRowCol(records, 600, 4, TRUE);
    // The resizing pass has to leave its result in the ideal sizes too. With the first ideal still
    // at 360, this ordinary pass would give the last row the remaining 236 instead of 120.
    LayoutRowCol(records, 600, 4, FALSE);  // a view switch, say
    EXPECT_EQ(currentSizes(records), (std::vector<int>{476, 120}));
    EXPECT_EQ(records[1].nMinSize, 120);
}

// Works in two steps: short sizes are raised from what others have above their least, then any
// excess over the space is taken off. With sizes 0 and 320, least 60 and 70 and space 196, the
// first takes 60 from the second, leaving 260. The sum of 320 is 124 too much, and the first is
// already at its least, so the second drops to 136.
TEST(GiveLeastSizes, RaisesShortSizesFromTheOthersSpareRoomLastFirst)
{
    struct Case {
        const char* name;
        std::vector<int> sizes;
        std::vector<int> least;
        // Room for the rows alone, with the bars already taken off.
        int space;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"all have their least", {100, 200}, {50, 50}, 300, {100, 200}},
        {"a short view takes from the log", {60, 300}, {200, 90}, 360, {200, 160}},
        {"the others give no more than their spare", {60, 100}, {200, 90}, 160, {70, 90}},
        {"the last gives first", {10, 100, 100}, {50, 0, 0}, 210, {50, 100, 60}},
        {"a short last row takes from the first", {300, 20}, {100, 90}, 320, {230, 90}},
        {"what does not fit comes off the first that can give", {0, 320}, {60, 70}, 196, {60, 136}},
        {"the first gives way to fit", {298, 120}, {60, 70}, 416, {296, 120}},
        {"below the least of all, nothing more is taken", {100, 100}, {120, 120}, 150, {100, 100}},
        {"nothing is needed", {0, 0}, {0, 0}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> sizes = c.sizes;
        GiveLeastSizes(sizes, c.least, c.space);
        EXPECT_EQ(sizes, c.expect);
    }
}

// A view that needs a height to be used.
class NeedsHeight : public QLabel {
public:
    explicit NeedsHeight(int height) : QLabel("view"), m_height(height) {}
    // This hint is where the splitter learns the least height of a view; the width of 10 plays no
    // part in these row tests.
    QSize minimumSizeHint() const override { return QSize(10, m_height); }

private:
    int m_height;
};

// A 2 x 1 splitter shown in a top-level window of the given height.
class SplitterWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        splitter_ = new CMySplitter(nullptr, fixed_);
        splitter_->CreateStatic(nullptr, 2, 1);
    }
    void TearDown() override { delete splitter_; }
    // An ASSERT that fails in here returns from this helper only; the calling test carries on.
    void showAt(int width, int height)
    {
        splitter_->resize(width, height);
        splitter_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(splitter_));
    }
    CMySplitter* splitter_ = nullptr;
    // Read once, when SetUp constructs the splitter, so a derived fixture must change it before
    // calling the base SetUp.
    BOOL fixed_ = FALSE;
};

TEST_F(SplitterWindow, ViewsOfAPaneShowOneAtATime)
{
    QWidget* views[3] = {new QLabel("a"), new QLabel("b"), new QLabel("c")};
    EXPECT_EQ(splitter_->AddView(0, 0, views[0], QSize(0, 100)), 0);
    EXPECT_EQ(splitter_->AddView(0, 0, views[1], QSize(0, 100)), 1);
    EXPECT_EQ(splitter_->AddView(0, 0, views[2], QSize(0, 100)), 2);
    splitter_->CreateView(1, 0, new QLabel("log"), QSize(0, 50));
    showAt(300, 300);
    // Each added view takes over the pane, so the last one added is showing.
    EXPECT_EQ(splitter_->GetPane(0, 0), views[2]);
    EXPECT_TRUE(views[2]->isVisible());

    EXPECT_TRUE(splitter_->ShowView(0));
    EXPECT_EQ(splitter_->GetPane(0, 0), views[0]);
    EXPECT_TRUE(views[0]->isVisible());
    EXPECT_FALSE(views[2]->isVisible());
    EXPECT_EQ(splitter_->GetView(1), views[1]);

    // An id outside the range is refused and leaves the current view in place.
    EXPECT_FALSE(splitter_->ShowView(3));
    EXPECT_FALSE(splitter_->ShowView(-1));
    EXPECT_EQ(splitter_->GetView(7), nullptr);
    EXPECT_EQ(splitter_->GetPane(0, 0), views[0]);
    // A view that could not be made changes nothing.
    EXPECT_EQ(splitter_->AddView(0, 0, nullptr, QSize()), -1);
    EXPECT_EQ(splitter_->GetPane(0, 0), views[0]);
    EXPECT_EQ(splitter_->AddView(5, 0, new QLabel("nowhere"), QSize()), -1);

    auto* nested = new CMySplitter(splitter_, TRUE);
    // The id is 3, right after the three views, so neither failed AddView above used one up.
    EXPECT_EQ(splitter_->AddSplitter(0, 0, 2, 1, nested), 3);
    EXPECT_EQ(splitter_->GetPane(0, 0), nested);
    EXPECT_EQ(nested->GetRowCount(), 2);
}

TEST_F(SplitterWindow, HiddenRowComesBackWithItsSize)
{
    splitter_->CreateView(0, 0, new QLabel("work"), QSize(0, 200));
    QWidget* log = new QLabel("log");
    splitter_->CreateView(1, 0, log, QSize(0, 120));
    // The ideal size comes before the minimum here, the reverse of the order in the CRowColInfo
    // initialisers above.
    splitter_->SetRowInfo(0, 200, 0);
    splitter_->SetRowInfo(1, 120, 120);
    showAt(300, 400);
    EXPECT_EQ(splitter_->GetRowSize(1), 120);
    EXPECT_EQ(splitter_->GetRowSize(0), 400 - 120 - splitter_->GetRowGap());

    splitter_->HideRow(1);
    EXPECT_EQ(splitter_->GetRowCount(), 1);
    EXPECT_FALSE(log->isVisible());
    // With a single row left there is no bar, so the row gets the full 400 and not 400 less the
    // gap.
    EXPECT_EQ(splitter_->GetRowSize(0), 400);
    EXPECT_EQ(splitter_->GetRowSize(1), 120);  // the hidden row's record keeps its size

    splitter_->ShowRow(1);
    EXPECT_EQ(splitter_->GetRowCount(), 2);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(splitter_->GetRowSize(1), 120);
    EXPECT_EQ(log->height(), 120);
    EXPECT_EQ(splitter_->GetPane(1, 0), log);
}

TEST_F(SplitterWindow, RowHiddenBeforeTheFirstLayoutComesBackAtItsSize)
{
    splitter_->CreateView(0, 0, new QLabel("work"), QSize(0, 360));
    QWidget* log = new QLabel("log");
    splitter_->CreateView(1, 0, log, QSize(0, 120));
    splitter_->SetRowInfo(0, 360, 0);
    splitter_->SetRowInfo(1, 120, 120);
    // No layout has run yet, so the row has no current size to remember and must come back at the
    // 120 given by SetRowInfo.
    splitter_->HideRow(1);
    showAt(300, 560);
    splitter_->ShowRow(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter_->GetRowInfo(1).nCurSize, 120);
    EXPECT_EQ(log->height(), 120);
    EXPECT_EQ(splitter_->GetRowSize(0), splitter_->height() - 120 - splitter_->GetRowGap());
}

TEST_F(SplitterWindow, HiddenFirstRowMovesTheOthersUp)
{
    QWidget* caption = new QLabel("caption");
    QWidget* work = new QLabel("work");
    splitter_->CreateView(0, 0, caption, QSize(0, 30));
    splitter_->CreateView(1, 0, work, QSize(0, 300));
    showAt(200, 300);
    splitter_->HideRow(0);
    // Pane indexes count visible rows only, so the second row answers to index 0 until the first
    // returns.
    EXPECT_EQ(splitter_->GetPane(0, 0), work);
    EXPECT_EQ(work->geometry().top(), 0);
    splitter_->ShowRow(0);
    EXPECT_EQ(splitter_->GetPane(0, 0), caption);
    EXPECT_EQ(splitter_->GetPane(1, 0), work);
    EXPECT_EQ(caption->height(), 30);
}

TEST_F(SplitterWindow, ResizingKeepsTheLogRowAndDraggingLowersItsMinimum)
{
    splitter_->CreateView(0, 0, new QLabel("work"), QSize(0, 360));
    QWidget* log = new QLabel("log");
    splitter_->CreateView(1, 0, log, QSize(0, 120));
    splitter_->SetRowInfo(0, 360, 0);
    splitter_->SetRowInfo(1, 120, 120);
    showAt(300, 500);
    EXPECT_EQ(log->height(), 120);
    // Growing and shrinking are both tried: at 300 the upper row keeps 300 - 4 - 120 = 176, and
    // the log stays at 120 throughout.
    for (int height : {700, 300, 600}) {
        splitter_->resize(300, height);
        QCoreApplication::processEvents();
        EXPECT_EQ(log->height(), 120) << height;
    }

    // Drag the bar 40 pixels down with the mouse.
    const int barY = splitter_->GetRowSize(0) + 1;
    QTest::mousePress(splitter_, Qt::LeftButton, {}, QPoint(150, barY));
    QTest::mouseMove(splitter_, QPoint(150, barY + 40));
    QTest::mouseRelease(splitter_, Qt::LeftButton, {}, QPoint(150, barY + 40));
    EXPECT_EQ(log->height(), 80);
    // The drag has to lower the minimum as well, or the next resize would bring the log back to
    // 120.
    EXPECT_EQ(splitter_->GetRowInfo(1).nMinSize, 80);
    splitter_->resize(300, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(log->height(), 80);
}

// The log dragged up to leave a list 80 pixels: a view that needs more gets
// it from the log for as long as it shows, and the sizes the user chose
// hold for the others, whatever the view switches.
TEST_F(SplitterWindow, AViewShowsAtTheLeastItNeedsWhateverAnotherViewLeft)
{
    auto* list = new NeedsHeight(60);
    auto* library = new NeedsHeight(250);
    const int listId = splitter_->AddView(0, 0, list, QSize(0, 200));
    const int libraryId = splitter_->AddView(0, 0, library, QSize(0, 200));
    auto* log = new NeedsHeight(70);
    splitter_->CreateView(1, 0, log, QSize(0, 120));
    splitter_->SetRowInfo(0, 200, 0);
    splitter_->SetRowInfo(1, 120, 120);
    // TRUE counts the neediest view of each pane, shown or not; FALSE, used further down, counts
    // only the one showing, here the list with 60.
    EXPECT_EQ(splitter_->GetLeastSize(TRUE).height(), 250 + 4 + 70);
    splitter_->ShowView(listId);
    showAt(300, 404);
    // Tracking only records the new size; RecalcLayout then applies it. Of the 400 left beside the
    // bar, 80 go to the list and 320 to the log.
    splitter_->TrackRowSize(80, 0);
    splitter_->RecalcLayout();
    ASSERT_EQ(list->height(), 80);
    ASSERT_EQ(log->height(), 320);
    EXPECT_EQ(splitter_->GetLeastSize(FALSE).height(), 60 + 4 + 70);

    splitter_->ShowView(libraryId);
    // The library lacks 170 of its 250, so the log lends them and shows at 320 - 170 = 150.
    EXPECT_EQ(library->height(), 250);
    EXPECT_EQ(log->height(), 150);
    // The position is read from the log's parent, which is what the splitter places: 250 for the
    // library plus the bar of 4.
    EXPECT_EQ(log->parentWidget()->y(), 254);
    // What the user chose stays, for saving and for the other views.
    EXPECT_EQ(splitter_->GetRowSize(1), 320);
    EXPECT_EQ(splitter_->GetRowInfo(1).nMinSize, 320);
    splitter_->resize(300, 504);
    QCoreApplication::processEvents();
    EXPECT_EQ(library->height(), 250);
    // At 504 there are 500 to share. The log's chosen 320 would leave 180, so it now lends only
    // 70.
    EXPECT_EQ(log->height(), 250);

    splitter_->ShowView(listId);
    // The list is content with 180, so the loan ends and the log returns to its chosen height.
    EXPECT_EQ(log->height(), 320);
    EXPECT_EQ(list->height(), 180);

    // Too small for both: each gets what the other can spare.
    splitter_->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->height(), 60);
    // Of the 196 available the list gets its least, 60, and the log the rest, although its
    // recorded size is 320.
    EXPECT_EQ(log->height(), 136);
}

// A layout kept from a larger window (the work area saved maximised) shown
// smaller: switching views keeps the log at its height.
TEST_F(SplitterWindow, AViewSwitchChangesNoSizeTheUserSet)
{
    const int first = splitter_->AddView(0, 0, new QLabel("list"), QSize(0, 830));
    const int second = splitter_->AddView(0, 0, new QLabel("library"), QSize(0, 830));
    auto* log = new QLabel("log");
    splitter_->CreateView(1, 0, log, QSize(0, 120));
    splitter_->SetRowInfo(0, 830, 0);
    splitter_->SetRowInfo(1, 120, 120);
    showAt(300, 644);
    EXPECT_EQ(log->height(), 120);
    // The first row's ideal of 830 exceeds the 640 available. An ordinary layout led by ideal
    // sizes would squeeze out the log on a switch, so its height and its recorded minimum are both
    // checked each time.
    for (int id : {first, second, first}) {
        splitter_->ShowView(id);
        EXPECT_EQ(log->height(), 120) << id;
        EXPECT_EQ(splitter_->GetRowInfo(1).nMinSize, 120) << id;
    }
}

TEST_F(SplitterWindow, CollapsedRowReportsItsIdealSize)
{
    splitter_->CreateView(0, 0, new QLabel("a"), QSize(0, 300));
    splitter_->CreateView(1, 0, new QLabel("b"), QSize(0, 100));
    showAt(200, 200);
    EXPECT_EQ(splitter_->GetRowInfo(1).nCurSize, 0);
    // The first row's ideal of 300 fills the window and leaves this row nothing. GetRowSize then
    // reports the ideal size, not the current 0.
    EXPECT_EQ(splitter_->GetRowSize(1), 100);

    // Dragging a row below its minimum collapses it.
    splitter_->SetRowInfo(0, 100, 50);
    // 30 is under the minimum of 50, so the row collapses to an ideal of 0 instead of stopping at
    // 50.
    splitter_->TrackRowSize(30, 0);
    EXPECT_EQ(splitter_->GetRowInfo(0).nIdealSize, 0);
}

class FixedSplitterWindow : public SplitterWindow {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which passes the flag to the constructor.
        fixed_ = TRUE;
        SplitterWindow::SetUp();
    }
};

TEST_F(FixedSplitterWindow, IgnoresDragsOnItsBars)
{
    splitter_->CreateView(0, 0, new QLabel("a"), QSize(0, 100));
    QWidget* lower = new QLabel("b");
    splitter_->CreateView(1, 0, lower, QSize(0, 100));
    showAt(200, 300);
    const int barY = splitter_->GetRowSize(0) + 1;
    // A fixed splitter reports no hit even on the bar itself, so the press below has nothing to
    // start dragging.
    EXPECT_EQ(splitter_->HitTest(QPoint(100, barY)), CMySplitter::noHit);
    const int before = lower->height();
    QTest::mousePress(splitter_, Qt::LeftButton, {}, QPoint(100, barY));
    QTest::mouseMove(splitter_, QPoint(100, barY + 50));
    QTest::mouseRelease(splitter_, Qt::LeftButton, {}, QPoint(100, barY + 50));
    EXPECT_EQ(lower->height(), before);
}

TEST_F(SplitterWindow, BarsHitAndGapsFollowTheirSizes)
{
    splitter_->CreateView(0, 0, new QLabel("a"), QSize(0, 100));
    splitter_->CreateView(1, 0, new QLabel("b"), QSize(0, 100));
    showAt(200, 300);
    // The first row covers 0 to 99, so 101 falls on the bar below it.
    EXPECT_EQ(splitter_->HitTest(QPoint(10, 101)), CMySplitter::vSplitterBar1);
    EXPECT_EQ(splitter_->HitTest(QPoint(10, 50)), CMySplitter::noHit);
    splitter_->SetSplitterSize(0, 0);
    EXPECT_EQ(splitter_->GetRowGap(), 0);
    splitter_->SetBorderSize(1, 2);
    // With bars of no width the border alone makes the gap: the first argument goes to the
    // columns, the second to the rows.
    EXPECT_EQ(splitter_->GetRowGap(), 2);
    EXPECT_EQ(splitter_->GetColumnGap(), 1);
}

}  // namespace
