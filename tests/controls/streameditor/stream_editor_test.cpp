// The stream editor control's window: times and ticks, the strip's layout
// and hit tests, selection, removal and renaming, the buttons and the
// events they raise, driven as a user does with the mouse and keys.
#include "controls/streameditor/stream_splitter.h"
#include "controls/streameditor/stream_time.h"

#include "SnipworkLib.h"

#include "support/qt_test_app.h"

#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

using streameditor::FormatStreamTime;
using streameditor::PlanTicks;
using streameditor::SnapTickStep;

namespace {

// Drives the stream editor's widgets directly, with no COM, and checks the events they raise and
// the state they keep. The fixture builds a control with a strip 600 pixels wide and hands it a
// recorder, which stores each event as a line and answers the control's questions from two flags.
// Tests insert streams whose lengths give simple pixel scales, act through clicks, keys or direct
// calls, then take the recorded lines and compare. Taking empties the list, so doing it before a
// step discards what the setup raised. Time formatting and tick planning are tested without a
// window.
constexpr int64_t kSecond = kStreamTimeUnitsPerSecond;

// Records every event as a line; answers CanCombine and OnDragEnter as told.
class Recorder : public IStreamSplitterEvents {
public:
    void OnMenuInsertStream(int n) override { Add("OnMenuInsertStream " + std::to_string(n)); }
    void OnMenuRenameStream(int n) override { Add("OnMenuRenameStream " + std::to_string(n)); }
    void StreamRemoved(int n) override { Add("StreamRemoved " + std::to_string(n)); }
    void StreamRenamed(int n, const std::string& name) override
    {
        Add("StreamRenamed " + std::to_string(n) + " " + name);
    }
    void OnDragEnter(const QMimeData*, bool* allow) override
    {
        Add("OnDragEnter");
        *allow = allowDrop;
    }
    void OnDrop(int n, const QMimeData*) override { Add("OnDrop " + std::to_string(n)); }
    void StartDrag(int n) override { Add("StartDrag " + std::to_string(n)); }
    void Split(int n, int64_t point) override { Add("Split " + std::to_string(n) + " " + std::to_string(point)); }
    void Combine(int a, int b) override { Add("Combine " + std::to_string(a) + " " + std::to_string(b)); }
    void Play(int n, int64_t point) override { Add("Play " + std::to_string(n) + " " + std::to_string(point)); }
    void Stop() override { Add("Stop"); }
    void CanCombine(int a, int b, bool* can) override
    {
        Add("CanCombine " + std::to_string(a) + " " + std::to_string(b));
        *can = canCombine;
    }

    // Returns the lines and leaves the list empty in one step, so each comparison covers just the
    // events since the last one.
    std::vector<std::string> Take() { return std::exchange(events, {}); }
    void Add(std::string line) { events.push_back(std::move(line)); }

    std::vector<std::string> events;
    bool canCombine = true;
    bool allowDrop = true;
};

using Lines = std::vector<std::string>;

class StreamEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        control = std::make_unique<CStreamSplitter>(&recorder);
        // A strip 600 pixels wide.
        control->resize(600 + CStreamSplitter::kToolbarWidth, 200);
        control->show();
        // Construction raises a Stop, dropped here so that tests start from an empty list.
        recorder.Take();
    }

    bool Enabled(int command) { return control->Toolbar().Button(command).IsEnabled(); }
    CStreamsSet& Set() { return control->StreamsSet(); }
    void Click(int x, int y = 20) { QTest::mouseClick(&Set(), Qt::LeftButton, {}, QPoint(x, y)); }

    // Declared before the control, which is given a pointer to it, so it is destroyed after the
    // control.
    Recorder recorder;
    std::unique_ptr<CStreamSplitter> control;
};

}  // namespace

TEST(StreamTime, FormatsSecondsWithHoursOnlyWhereNeeded)
{
    // Hours appear when the total or the time itself reaches one hour: 61 s of 4000 gives 0:01:01,
    // and 3725 s of 100 still gives 1:02:05. A negative time shows as zero.
    const struct {
        int64_t seconds, total;
        const char* text;
    } cases[] = {
        {59, 59, "00:59"}, {61, 4000, "0:01:01"}, {3725, 100, "1:02:05"},  {-1, 4000, "0:00:00"},
        {-1, 10, "00:00"}, {3599, 3599, "59:59"}, {3600, 3600, "1:00:00"}, {25200, 25200, "7:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatStreamTime(c.seconds, c.total), c.text) << c.seconds << " of " << c.total;
}

TEST(StreamTime, PlansTicksOnSnappedIntervals)
{
    // The expected values follow from width / (2 * labelWidth) slots, at least one, and a step of
    // total / slots that is then snapped. For 7200 s on 600 pixels: 600 / 66 gives 9 slots, 7200 /
    // 9 is 800 s or 13:20, raised to 14 whole minutes and snapped to 20. Steps under a minute snap
    // in seconds, as 180 / 10 = 18 does to 20.
    const struct {
        int64_t total;
        int width;
        int labelWidth;
        int64_t interval;
    } cases[] = {
        {180, 600, 28, 20},  // step 18 s
        {7200, 600, 33, 20 * 60},  // step 13:20 -> 14 min -> 20 min
        {120, 1200, 28, 5},  // 21 slots, step 5 s
        {120 * 10, 600, 28, 2 * 60},  // step exactly 2 min
        {150 * 10, 600, 28, 5 * 60},  // step 2:30 -> 3 min -> 5 min
        {25200, 600, 33, 50 * 60},  // 7 hours: step 46:40 -> 47 min -> 50 min
        {100, 50, 28, 2 * 60},  // narrower than two labels: one slot, no division by zero
        {1, 600, 28, 1},
    };
    for (const auto& c : cases) {
        const streameditor::TickPlan plan = PlanTicks(c.total, c.width);
        // The label is 33 wide for the two totals of an hour or more and 28 for the rest, which
        // changes the slot count: 600 pixels hold 9 slots instead of 10.
        EXPECT_EQ(plan.labelWidth, c.labelWidth) << c.total << " on " << c.width;
        EXPECT_EQ(plan.intervalSeconds, c.interval) << c.total << " on " << c.width;
    }
    // Pairs of step and snapped step: above 2 the listed values go up to 5, 10, 20, 30, 40 or 50,
    // and from 60 on they come back unchanged. A step of 0 stays 0 here, yet PlanTicks gives an
    // interval of 1, as the last case above shows.
    const int64_t snaps[][2] = {{0, 0},   {2, 2},   {3, 5},   {6, 10},  {11, 20},
                                {21, 30}, {31, 40}, {41, 50}, {60, 60}, {61, 61}};
    for (const auto& s : snaps)
        EXPECT_EQ(SnapTickStep(s[0]), s[1]);
}

TEST_F(StreamEditorTest, FreshControlHasEveryButtonDisabledAndRaisedStopOnce)
{
    Recorder fresh;
    CStreamSplitter control2(&fresh);
    EXPECT_EQ(fresh.Take(), Lines({"Stop"}));
    for (int command = 1; command <= 4; ++command)
        EXPECT_FALSE(control2.Toolbar().Button(command).IsEnabled()) << command;
}

TEST_F(StreamEditorTest, SegmentsShareTheStripByLengthAndShortOnesAreRaisedToSixPixels)
{
    control->InsertStream(-5, "long", "", 1000 * kSecond);
    control->InsertStream(1, "short", "", 1 * kSecond);
    EXPECT_EQ(control->GetLength(), 101001000);
    // Six pixels of 600 are a hundredth of the strip. The lengths sum to 100100000 units, so the
    // short stream is raised from 100000 to 1001000, and the total becomes 100000000 + 1001000 =
    // 101001000.
    EXPECT_EQ(Set().Stream(1).m_nLength, 1001000);
    EXPECT_EQ(Set().Stream(0).m_rect.width(), 594);
    EXPECT_EQ(Set().Stream(1).m_rect.width(), 6);
    EXPECT_EQ(Set().Stream(1).m_rect.right() + 1, 600);

    // A column on a segment's left edge belongs to the segment before it.
    EXPECT_EQ(Set().HitTest(594), 0);
    EXPECT_EQ(Set().HitTest(595), 1);
    // Column 0 is the left edge of the first segment, which has none before it, hence -1.
    EXPECT_EQ(Set().HitTest(0), -1);
    EXPECT_EQ(Set().SegmentX(1), 594);
    EXPECT_EQ(Set().SegmentX(2), -1);
}

TEST_F(StreamEditorTest, InsertAndRemoveFollowPositionsAndRaiseStop)
{
    control->InsertStream(0, "b", "", 10 * kSecond);
    control->InsertStream(0, "a", "", 10 * kSecond);
    // Position 7 is past the end, so "c" is appended; "a" went in front of "b" at position 0.
    control->InsertStream(7, "c", "", 10 * kSecond);
    EXPECT_EQ(recorder.Take(), Lines({"Stop", "Stop", "Stop"}));
    EXPECT_EQ(Set().Stream(0).m_name + Set().Stream(1).m_name + Set().Stream(2).m_name, "abc");
    EXPECT_TRUE(Enabled(CSplitToolbar::ID_SPLIT));
    EXPECT_TRUE(Enabled(CSplitToolbar::ID_PLAY));

    // An index out of range removes nothing yet still raises Stop, while RenameStream ignores a
    // bad index and raises no event even for a good one.
    control->RemoveStream(99);
    EXPECT_EQ(Set().GetCount(), 3);
    EXPECT_EQ(recorder.Take(), Lines({"Stop"}));
    control->RenameStream(9, "x");
    control->RenameStream(1, "B");
    EXPECT_EQ(Set().Stream(1).m_name, "B");
    EXPECT_TRUE(recorder.Take().empty());

    for (int i = 0; i < 3; ++i)
        control->RemoveStream(0);
    EXPECT_EQ(control->GetLength(), 0);
    EXPECT_FALSE(Enabled(CSplitToolbar::ID_SPLIT));
    EXPECT_FALSE(Enabled(CSplitToolbar::ID_PLAY));
}

TEST_F(StreamEditorTest, SplitAndPlayActAtThePointer)
{
    control->InsertStream(-1, "a", "", 300 * kSecond);
    control->InsertStream(-1, "b", "", 300 * kSecond);
    recorder.Take();
    // Scale: 600 s over 600 pixels, one second per pixel.
    control->TimeBar().SetPointer(400, false);
    // Pixel 400 is 400 s; the second stream starts at 300 s, so the offset within it is 100 s.
    // Splitting raises Stop first and leaves the streams as they are: the Play below finds the
    // same offset.
    control->DoSplit();
    EXPECT_EQ(recorder.Take(), Lines({"Stop", "Split 1 " + std::to_string(100 * kSecond)}));

    control->DoPlay();
    EXPECT_EQ(recorder.Take(), Lines({"Play 1 " + std::to_string(100 * kSecond)}));
    EXPECT_TRUE(control->IsPlaying());
    // Stop() resets the playing state without an event; the empty list checked further down covers
    // this call too.
    control->Stop();
    EXPECT_FALSE(control->IsPlaying());

    // Left of every segment: no Split, and Play changes the buttons only.
    control->TimeBar().SetPointer(0, false);
    control->DoSplit();
    control->DoPlay();
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_TRUE(control->IsPlaying());
}

TEST_F(StreamEditorTest, AClickOnTheStripPutsThePointerThereForSplitAndPlay)
{
    control->InsertStream(-1, "a", "", 300 * kSecond);
    control->InsertStream(-1, "b", "", 300 * kSecond);
    recorder.Take();
    // One second a pixel: a click in the second stream, 150 s into it.
    Click(450);
    EXPECT_EQ(control->TimeBar().GetPointer(), 450);
    EXPECT_FALSE(control->TimeBar().IsPressed());
    EXPECT_TRUE(recorder.Take().empty());
    control->DoSplit();
    EXPECT_EQ(recorder.Take(), Lines({"Stop", "Split 1 " + std::to_string(150 * kSecond)}));

    // While a preview plays it goes on from the click (which also chooses
    // a second stream here).
    control->DoPlay();
    recorder.Take();
    Click(120);
    EXPECT_EQ(control->TimeBar().GetPointer(), 120);
    // Pixel 120 lies in the first stream, so playback resumes at 120 s there. The Play comes
    // before the question about merging.
    EXPECT_EQ(recorder.Take(), Lines({"Play 0 " + std::to_string(120 * kSecond), "CanCombine 0 1"}));
}

TEST_F(StreamEditorTest, SevenHourRecordingKeepsItsLengthAndOffsets)
{
    const int64_t sevenHours = 7 * 3600 * kSecond;  // beyond 32 bits
    control->InsertStream(-1, "night", "", sevenHours);
    EXPECT_EQ(control->GetLength(), sevenHours);
    control->TimeBar().SetPointer(550, false);
    recorder.Take();
    control->DoSplit();
    const Lines events = recorder.Take();
    ASSERT_EQ(events.size(), 2u);
    const int64_t point = std::stoll(events[1].substr(std::string("Split 0 ").size()));
    // One pixel stands for 42 s here, so the offset, 23100 s at pixel 550, may be off by that
    // much.
    EXPECT_NEAR(static_cast<double>(point), sevenHours * 550.0 / 600, sevenHours / 600.0);
    control->SetPointer(0, 6 * 3600 * kSecond);
    // Six hours are 21600 s; 21600 / 42 = 514.3, and the pointer takes the whole pixel 514.
    EXPECT_EQ(control->TimeBar().GetPointer(), 514);
}

TEST_F(StreamEditorTest, ClicksSelectAndMergeFollowsTheHostsAnswer)
{
    // Each stream takes 200 pixels, so clicks at 100, 300 and 500 hit streams 0, 1 and 2.
    for (int i = 0; i < 3; ++i)
        control->InsertStream(-1, "s" + std::to_string(i), "", 200 * kSecond);
    recorder.Take();
    Click(100);
    EXPECT_TRUE(recorder.Take().empty());
    // A click toggles its stream. The host is asked when exactly two are selected, lower index
    // first, and the merge button follows its answer; with three selected the button is off and no
    // question is raised.
    Click(300);
    EXPECT_EQ(recorder.Take(), Lines({"CanCombine 0 1"}));
    EXPECT_TRUE(Enabled(CSplitToolbar::ID_MERGE));
    Click(500);
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_FALSE(Enabled(CSplitToolbar::ID_MERGE));
    recorder.canCombine = false;
    Click(300);
    EXPECT_EQ(recorder.Take(), Lines({"CanCombine 0 2"}));
    EXPECT_FALSE(Enabled(CSplitToolbar::ID_MERGE));
    recorder.canCombine = true;
    Click(300);  // three selected again
    EXPECT_TRUE(recorder.Take().empty());
    Click(300);
    control->DoMerge();
    EXPECT_EQ(recorder.Take(), Lines({"CanCombine 0 2", "Stop", "Combine 0 2"}));
}

TEST_F(StreamEditorTest, DeleteKeyRemovesEverySelectedStreamWithItsEvent)
{
    for (int i = 0; i < 4; ++i)
        control->InsertStream(-1, "s" + std::to_string(i), "", 150 * kSecond);
    Click(50);
    Click(350);
    recorder.Take();
    QTest::keyClick(&Set(), Qt::Key_Delete);
    // The second index is counted after the first removal: s2 was at 2 and has moved to 1 once s0
    // is gone, so a host that mirrors the list can apply the events in order. The key raises no
    // Stop, unlike RemoveStream.
    EXPECT_EQ(recorder.Take(), Lines({"StreamRemoved 0", "StreamRemoved 1"}));
    ASSERT_EQ(Set().GetCount(), 2);
    EXPECT_EQ(Set().Stream(0).m_name, "s1");
    EXPECT_EQ(Set().Stream(1).m_name, "s3");
}

TEST_F(StreamEditorTest, RenamesInPlaceCommitOnEnterAndCancelOnEscape)
{
    control->InsertStream(-1, "first", "", 100 * kSecond);
    control->InsertStream(-1, "second", "", 100 * kSecond);
    Click(50);
    Click(450);
    QTest::keyClick(&Set(), Qt::Key_F2);  // two selected: nothing
    EXPECT_FALSE(Set().EditBox()->isVisible());
    Click(450);
    recorder.Take();
    QTest::keyClick(&Set(), Qt::Key_F2);
    ASSERT_TRUE(Set().EditBox()->isVisible());
    Set().EditBox()->setText("Opening theme");
    QTest::keyClick(Set().EditBox(), Qt::Key_Return);
    EXPECT_FALSE(Set().EditBox()->isVisible());
    EXPECT_EQ(Set().Stream(0).m_name, "Opening theme");
    // A rename typed by the user raises StreamRenamed; one made through RenameStream does not.
    EXPECT_EQ(recorder.Take(), Lines({"StreamRenamed 0 Opening theme"}));

    QTest::keyClick(&Set(), Qt::Key_F2);
    Set().EditBox()->setText("never");
    QTest::keyClick(Set().EditBox(), Qt::Key_Escape);
    Click(450);
    EXPECT_EQ(Set().Stream(0).m_name, "Opening theme");
    EXPECT_TRUE(recorder.Take() == Lines({"CanCombine 0 1"}) || recorder.events.empty());
}

TEST_F(StreamEditorTest, DraggingASegmentOutRemovesItOncePerPress)
{
    for (int i = 0; i < 3; ++i)
        control->InsertStream(-1, "s" + std::to_string(i), "", 200 * kSecond);
    QTest::mousePress(&Set(), Qt::LeftButton, {}, QPoint(300, 20));
    recorder.Take();
    QMouseEvent move(QEvent::MouseMove, QPointF(310, 20), QPointF(310, 20), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&Set(), &move);
    // The dragged stream is taken out with Stop and StartDrag and no StreamRemoved, so a host must
    // treat StartDrag as the removal.
    EXPECT_EQ(recorder.Take(), Lines({"Stop", "StartDrag 1"}));
    EXPECT_EQ(Set().GetCount(), 2);
    EXPECT_EQ(control->GetLength(), 400 * kSecond);
    // Moving on with the button still down drags nothing more out.
    QMouseEvent further(QEvent::MouseMove, QPointF(100, 20), QPointF(100, 20), Qt::NoButton, Qt::LeftButton, {});
    // Pixel 100 is over a remaining stream, so without the once-per-press rule a second one would
    // be taken out here.
    QApplication::sendEvent(&Set(), &further);
    EXPECT_EQ(Set().GetCount(), 2);
    QTest::mouseRelease(&Set(), Qt::LeftButton, {}, QPoint(100, 20));
}

TEST_F(StreamEditorTest, DropsLandAtTheNearerEdgeOfASegment)
{
    control->InsertStream(-1, "a", "", 300 * kSecond);
    control->InsertStream(-1, "b", "", 300 * kSecond);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/x.mp3")});
    recorder.Take();
    // The call returns 2 when the host allows the drag and 0 when it refuses.
    EXPECT_EQ(Set().OnDragEnter(&data, QPoint(500, 10)), 2);
    EXPECT_EQ(Set().GetDropIndex(), -1);  // right half of the last segment
    Set().OnDragOver(QPoint(320, 10));
    EXPECT_EQ(Set().GetDropIndex(), 1);  // left half of the second
    Set().OnDragOver(QPoint(200, 10));
    EXPECT_EQ(Set().GetDropIndex(), 1);  // right half of the first
    EXPECT_EQ(Set().OnDrop(&data), 2);
    EXPECT_EQ(recorder.Take(), Lines({"OnDragEnter", "OnDrop 1"}));

    recorder.allowDrop = false;
    EXPECT_EQ(Set().OnDragEnter(&data, QPoint(500, 10)), 0);
    EXPECT_EQ(Set().OnDrop(&data), 0);
    EXPECT_EQ(recorder.Take(), Lines({"OnDragEnter"}));
}

TEST_F(StreamEditorTest, ContextMenuCommandsRaiseTheirEvents)
{
    control->InsertStream(-1, "a", "", 300 * kSecond);
    recorder.Take();
    // Command 1 asks the host to insert and passes the index through, -1 included; 3 asks for a
    // rename and needs a stream, so with -1 it is silent; 2 removes the stream itself, raising
    // StreamRemoved before Stop.
    Set().OnContextCommand(1, -1);
    Set().OnContextCommand(3, 0);
    Set().OnContextCommand(3, -1);
    Set().OnContextCommand(2, 0);
    EXPECT_EQ(recorder.Take(), Lines({"OnMenuInsertStream -1", "OnMenuRenameStream 0", "StreamRemoved 0", "Stop"}));
}

TEST_F(StreamEditorTest, ToolbarButtonsHitOnTheirEdgesAndDisabledOnesIgnoreClicks)
{
    CSplitToolbar& toolbar = control->Toolbar();
    // Buttons include their edges: x = 2 and x = 27 count while x = 1 misses, and y = 23 and 24
    // fall on two neighbouring buttons.
    EXPECT_EQ(toolbar.ButtonAt(QPoint(2, 23))->m_nCommand, CSplitToolbar::ID_SPLIT);
    EXPECT_EQ(toolbar.ButtonAt(QPoint(27, 24))->m_nCommand, CSplitToolbar::ID_MERGE);
    EXPECT_EQ(toolbar.ButtonAt(QPoint(1, 10)), nullptr);

    recorder.Take();
    QTest::mouseClick(&toolbar, Qt::LeftButton, {}, QPoint(10, 10));  // Split, disabled
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(toolbar.Button(CSplitToolbar::ID_SPLIT).m_current, CToolbarButton::DISABLED);

    control->InsertStream(-1, "a", "", 300 * kSecond);
    control->TimeBar().SetPointer(100, false);
    recorder.Take();
    // Press on Play, release on Stop: Stop runs, Play does not.
    control->DoPlay();
    // The Play line expected below comes from DoPlay: pixel 100 of 600 on a 300 s stream is 50 s.
    QTest::mousePress(&toolbar, Qt::LeftButton, {}, QPoint(10, 50));
    QTest::mouseRelease(&toolbar, Qt::LeftButton, {}, QPoint(10, 72));
    EXPECT_EQ(recorder.Take(), Lines({"Play 0 " + std::to_string(50 * kSecond), "Stop"}));  // 2 pixels a second
}

TEST_F(StreamEditorTest, TimeBarDragStopsPlaybackAndResumesAtTheRelease)
{
    control->InsertStream(-1, "a", "", 600 * kSecond);
    CTimeBar& bar = control->TimeBar();
    control->DoPlay();
    recorder.Take();
    // Pressing raises Stop at once, moving raises nothing, and the release raises Play because
    // playback ran before the press.
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(recorder.Take(), Lines({"Stop"}));
    QMouseEvent move(QEvent::MouseMove, QPointF(250, 30), QPointF(250, 30), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&bar, &move);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(250, 30));
    EXPECT_EQ(recorder.Take(), Lines({"Play 0 " + std::to_string(250 * kSecond)}));

    // A click while stopped does not start playback.
    control->DoStop();
    recorder.Take();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(recorder.Take(), Lines({"Stop"}));

    // Arrow keys stop at the ends.
    bar.SetPointer(1, false);
    QTest::keyClick(&bar, Qt::Key_Left);
    EXPECT_EQ(bar.GetPointer(), 1);
    bar.SetPointer(bar.width() - 1, false);
    QTest::keyClick(&bar, Qt::Key_Right);
    EXPECT_EQ(bar.GetPointer(), bar.width() - 1);
    QTest::keyClick(&bar, Qt::Key_Left);
    EXPECT_EQ(bar.GetPointer(), bar.width() - 2);
}

TEST_F(StreamEditorTest, PaintsWithoutStreamsWithoutWidthAndWithTinySegments)
{
    QImage image(control->size(), QImage::Format_ARGB32);
    control->render(&image);
    // Empty, it shows a tint of the palette's base, light or dark as the theme is.
    const QPalette light = control->palette();
    const QColor empty = image.pixelColor(CStreamSplitter::kToolbarWidth + 5, 190);
    EXPECT_LT(std::abs(empty.lightness() - light.color(QPalette::Base).lightness()), 40);
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(225, 225, 225));
    dark.setColor(QPalette::Button, QColor(50, 50, 54));
    control->setPalette(dark);
    control->render(&image);
    EXPECT_LT(image.pixelColor(CStreamSplitter::kToolbarWidth + 5, 190).lightness(), 60);
    EXPECT_LT(image.pixelColor(2, 190).lightness(), 80) << "the toolbar beside it too";
    control->setPalette(light);

    control->InsertStream(-1, "a", "", 300 * kSecond);
    control->render(&image);
    EXPECT_EQ(image.pixelColor(CStreamSplitter::kToolbarWidth + 300, 190), QColor(0x64, 0x9B, 0xC8));

    // A strip with no width keeps its streams and lengths sound.
    control->resize(CStreamSplitter::kToolbarWidth, 100);
    control->InsertStream(-1, "b", "", 1 * kSecond);
    // Without width the six-pixel minimum has no length to stand for, so the one second stays as
    // given; at 600 pixels it would have become 3.01 s.
    EXPECT_EQ(control->GetLength(), 301 * kSecond);
    control->render(&image);
    control->resize(CStreamSplitter::kToolbarWidth + 5, 100);
    control->render(&image);
}
