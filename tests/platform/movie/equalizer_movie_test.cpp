// The equalizer panel as a user meets it in the player's window: its
// buttons, title bar and sliders send their commands, and the state handed
// back through "Verb" sets every control exactly as eq.xml holds it.
#include "equalizer_panel.h"
#include "movie_test_support.h"

#include "movie/movie.h"
#include "movie/ole_control.h"
#include "movie/player.h"

#include "support/qt_test_app.h"
#include "support/dispatch_recorder.h"
#include "support/temp_dir.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using movie::test::LoadMovie;
using movie::test::MakePlayer;
using orvane::test::CDispatchRecorder;
using orvane::test::DispatchCall;

namespace {

using movie::test::kPanelSliders;
using movie::test::PanelSliderX;
constexpr QPoint kClose = movie::test::kPanelClose;
constexpr QPoint kTitle = movie::test::kPanelTitle;
constexpr QPoint kPower = movie::test::kPanelPower;
constexpr QPoint kPresets = movie::test::kPanelPresets;
constexpr QPoint kPresetsBelow = movie::test::kPanelPresetsBelow;
constexpr int kTrackTop = movie::test::kPanelTrackTop;
constexpr int kTrackBottom = movie::test::kPanelTrackBottom;

class EqualizerMovieTest : public ::testing::Test {
protected:
    // The recorder is connected before the movie is loaded so that commands sent during loading
    // are not missed. The first FSCommand is the sign that the movie is running; the log is then
    // cleared, so each test sees only the commands it causes itself.
    void SetUp() override
    {
        orvane::test::qtTestApp();
        player = MakePlayer();
        ASSERT_TRUE(player);
        events = CDispatchRecorder::Create(DIID__IMoviePlayerEvents);
        ASSERT_EQ(events->Advise(player), S_OK);
        ASSERT_EQ(LoadMovie(player, folder, movie::kEqualizerMovie), S_OK);
        ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !events->CallsOf(PlayerDispid::FSCommand).empty(); }));
        events->Clear();

        host = std::make_unique<QWidget>();
        host->resize(267, 141);
        host->show();
        CComQIPtr<IOleObject> object(player.p);
        // The same size as the host, so the control covers it entirely.
        const RECT place{0, 0, 267, 141};
        ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, host.get(), &place), S_OK);
        CComQIPtr<IOleWindow> oleWindow(player.p);
        // A borrowed pointer: the window belongs to the control and is gone some time after Close.
        ASSERT_EQ(oleWindow->GetWindow(&window), S_OK);
    }
    // The screen place "x$y" of a point of the panel.
    std::string ScreenPlace(QPoint point) const
    {
        // If the window's corner is at 100,200 on the screen, the point 5,7 becomes "105$207".
        const QPoint screen = window->mapToGlobal(point);
        return std::to_string(screen.x()) + "$" + std::to_string(screen.y());
    }

    // Events are disconnected first so that closing the player cannot add to the log. Both checks
    // are needed because SetUp may stop early and a test may already have released either object.
    void TearDown() override
    {
        if (events)
            events->Unadvise();
        if (CComQIPtr<IOleObject> object{player.p})
            object->Close(OLECLOSE_NOSAVE);
    }

    // The commands sent, as "command args".
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> sent;
        // The space is added even when a command has no arguments, hence the trailing one in "quit
        // ".
        for (const DispatchCall& call : events->CallsOf(PlayerDispid::FSCommand))
            sent.push_back(call.Text(0) + " " + call.Text(1));
        return sent;
    }

    std::string Variable(const char* name)
    {
        CComBSTR value;
        // A failed read gives a marker text, so a comparison fails visibly instead of matching an
        // empty value.
        if (FAILED(player->GetVariable(CComBSTR(name), &value)))
            return "<none>";
        return value.ToUtf8();
    }

    orvane::test::TempDir folder;
    CComPtr<IMoviePlayer> player;
    CComPtr<CDispatchRecorder> events;
    std::unique_ptr<QWidget> host;
    QWidget* window = nullptr;
};

}  // namespace

TEST_F(EqualizerMovieTest, ButtonsAndTitleBarSendTheirCommands)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, kClose);
    QTest::mouseClick(window, Qt::LeftButton, {}, kPresets);
    QTest::mouseClick(window, Qt::LeftButton, {}, kPower);
    // The second click switches back, which gives "enable true" and then "enable false" in the
    // list below.
    QTest::mouseClick(window, Qt::LeftButton, {}, kPower);
    // A press that leaves the button before it is let go does nothing.
    QTest::mousePress(window, Qt::LeftButton, {}, kPresets);
    // The point is off the presets button, so the press and the release do not make a click.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(150, 130));
    // Only the left button works the panel.
    QTest::mouseClick(window, Qt::RightButton, {}, kClose);
    QTest::mouseClick(window, Qt::MiddleButton, {}, kPower);
    // The preset menu's place is under its button, wherever the pointer was.
    EXPECT_EQ(
        Commands(),
        (std::vector<std::string>{"quit ", "presets " + ScreenPlace(kPresetsBelow), "enable true", "enable false"}));

    events->Clear();
    // The command is checked before the button is released, so it has to come from the press
    // itself; a window drag must begin while the button is still down.
    QTest::mousePress(window, Qt::LeftButton, {}, kTitle);
    EXPECT_EQ(Commands(), std::vector<std::string>{"drag " + ScreenPlace(kTitle)});
    QTest::mouseRelease(window, Qt::LeftButton, {}, kTitle);
}

TEST_F(EqualizerMovieTest, ASliderSendsWholeValuesOfTheEqualizerScaleAndSkipsOneEitherSideOfZero)
{
    for (int slider = 0; slider < 11; ++slider) {
        events->Clear();
        const int x = PanelSliderX(slider);
        // Starts three pixels above the track and ends five below it, so both ends are also tested
        // for clamping: the first value must be 25 and the last -25.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(x, kTrackTop - 3));
        for (int y = kTrackTop; y <= kTrackBottom + 5; ++y)
            QTest::mouseMove(window, QPoint(x, y));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(x, kTrackBottom + 5));

        const auto calls = events->CallsOf(PlayerDispid::FSCommand);
        ASSERT_FALSE(calls.empty()) << kPanelSliders[slider];
        std::vector<int> values;
        for (const DispatchCall& call : calls) {
            EXPECT_EQ(call.Text(0), kPanelSliders[slider]);
            values.push_back(std::stoi(call.Text(1)));
        }
        EXPECT_EQ(values.front(), 25) << kPanelSliders[slider];
        EXPECT_EQ(values.back(), -25) << kPanelSliders[slider];
        // Strictly falling values also rule out repeats: a mouse move that does not change the
        // value must not send a command again.
        for (size_t i = 1; i < values.size(); ++i) {
            EXPECT_LT(values[i], values[i - 1]) << kPanelSliders[slider] << ": each value once, downwards";
            EXPECT_NE(std::abs(values[i]), 1) << kPanelSliders[slider];
        }
        // The scale from 25 down to -25 has 51 whole values, and leaving out 1 and -1 makes 49.
        // Moving one pixel at a time may therefore miss no more than four of them.
        EXPECT_GE(values.size(), 45u) << "a pixel moves less than two steps";
        EXPECT_EQ(Variable(kPanelSliders[slider]), "-25");
    }
}

TEST_F(EqualizerMovieTest, TheKeyboardWorksEveryControlWithItsFocusShown)
{
    EXPECT_EQ(window->focusPolicy(), Qt::StrongFocus);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The window took the focus with its host; without it, no ring.
    window->clearFocus();
    // The picture without a focus ring, for comparison with the one taken after the window gets
    // the focus.
    const QImage unfocused = window->grab().toImage();
    window->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window->hasFocus());
    // The condition is never true, so this simply runs the event loop until the time is up and
    // lets pending focus and paint work finish.
    orvane::test::qtRunUntil([] { return false; }, 20);
    const QImage onPower = window->grab().toImage();
    EXPECT_NE(onPower, unfocused) << "the focus shows";

    // Keys go to the panel's window itself, which keeps its own focus among the controls it draws;
    // they are not separate widgets.
    auto key = [&](Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, which, modifiers);
    };
    // The buttons: the focus starts on on/off.
    key(Qt::Key_Space);
    // Moves from on/off to presets, where Return must press the button just as Space does.
    key(Qt::Key_Tab);
    EXPECT_NE(window->grab().toImage(), onPower) << "the focus moved on";
    key(Qt::Key_Return);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"enable true", "presets " + ScreenPlace(kPresetsBelow)}));
    events->Clear();

    // The preamp: one step a key, past 1 and -1 as the mouse goes; five a page.
    key(Qt::Key_Tab);
    // From 0, Up skips 1 and gives 2, then 3. Down gives 2, skips 1 to reach 0, then skips -1 to
    // reach -2. PageUp adds five and ends at 3.
    for (Qt::Key which : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_PageUp})
        key(which);
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"PreAmp 2", "PreAmp 3", "PreAmp 2", "PreAmp 0", "PreAmp -2", "PreAmp 3"}));
    EXPECT_EQ(Variable("PreAmp"), "3");
    events->Clear();

    // Right and Left step through the bands; Home and End go to the ends.
    key(Qt::Key_Right);
    // Right has moved from PreAmp to band 60, and End takes it to 25. Further on, Home sends 170
    // to -25, Left returns to 60, and PageDown takes it from 25 to 20.
    key(Qt::Key_End);
    key(Qt::Key_Up);  // already at the top: nothing
    key(Qt::Key_Right);
    key(Qt::Key_Home);
    key(Qt::Key_Left);
    key(Qt::Key_PageDown);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"60 25", "170 -25", "60 20"}));
    events->Clear();

    // Shift+Tab goes back round the start to close, which Space presses.
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Backtab, Qt::ShiftModifier);
    // The focus was on band 60, so the four steps back are PreAmp, presets, on/off and close.
    key(Qt::Key_Space);
    EXPECT_EQ(Commands(), std::vector<std::string>{"quit "});
    events->Clear();

    // Keys the panel has no use for go on to its container: Escape, and
    // arrows on a button.
    for (Qt::Key which : {Qt::Key_Escape, Qt::Key_Up, Qt::Key_Home}) {
        // Built and sent by hand so that the accepted flag can be read afterwards. A QKeyEvent
        // starts out accepted, so the panel has to ignore it explicitly for the container to get
        // it. The focus is on the close button here, so Up and Home have no slider to move.
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        EXPECT_FALSE(press.isAccepted()) << which;
    }
    EXPECT_TRUE(Commands().empty());
    // Taken while close has the focus, so the only change to the picture should be the ring going
    // away.
    const QImage focused = window->grab().toImage();
    window->clearFocus();
    orvane::test::qtRunUntil([] { return false; }, 20);
    EXPECT_NE(window->grab().toImage(), focused) << "without the focus, no ring";
}

TEST_F(EqualizerMovieTest, VerbSetsEveryControlAsTheEqualizerReadsTheFile)
{
    struct Case {
        const char* name;
        const char* verb;
        const char* enable;
        std::vector<std::string> values;  // PreAmp, then the bands
    };
    // The cases run in order on one player, and each builds on the state the last one left. In the
    // second, preamp 1 becomes 0, 40 is cut to 25, -1 becomes 0, 2.4 becomes 2 and -2.6 becomes
    // -3. The "other" element takes up no band's place, and "x" leaves the fifth band at the -2 of
    // the first case. Bands the document does not reach keep their values.
    const Case cases[] = {
        {"as the equalizer writes it",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<equalizer onoff=\"1\" preamp=\"-3\"><band name=\"60\" "
         "value=\"12\"/><band name=\"170\" value=\"-25\"/><band name=\"310\" value=\"25\"/><band name=\"600\" "
         "value=\"2\"/><band name=\"1000\" value=\"-2\"/><band name=\"3000\" value=\"0\"/><band name=\"6000\" "
         "value=\"7\"/><band name=\"12000\" value=\"-7\"/><band name=\"14000\" value=\"19\"/><band name=\"16000\" "
         "value=\"-19\"/></equalizer>",
         "true",
         {"-3", "12", "-25", "25", "2", "-2", "0", "7", "-7", "19", "-19"}},
        {"bands by their order, not their names; odd values as the equalizer keeps them",
         "<equalizer onoff=\"0\" preamp=\"1\"><band name=\"16000\" value=\"40\"/><band value=\"-1\"/><band "
         "value=\"2.4\"/><band value=\"-2.6\"/><other value=\"9\"/><band value=\"x\"/></equalizer>",
         "false",
         {"0", "25", "0", "2", "-3", "-2", "0", "7", "-7", "19", "-19"}},
        {"no equalizer document changes nothing",
         "<radios/>",
         "false",
         {"0", "25", "0", "2", "-3", "-2", "0", "7", "-7", "19", "-19"}},
        {"no XML changes nothing",
         "not xml at all",
         "false",
         {"0", "25", "0", "2", "-3", "-2", "0", "7", "-7", "19", "-19"}},
    };
    for (const Case& c : cases) {
        // The controls are read straight after this call with no event loop in between, so the new
        // state has to be applied before it returns.
        ASSERT_EQ(player->SetVariable(CComBSTR("Verb"), CComBSTR(c.verb)), S_OK) << c.name;
        EXPECT_EQ(Variable("enable"), c.enable) << c.name;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(Variable(kPanelSliders[i]), c.values[i]) << c.name << ": " << kPanelSliders[i];
    }
    // Sending it back would make the container treat its own update as a change by the user.
    EXPECT_TRUE(Commands().empty()) << "the state handed in is not sent back";
    // The variable keeps the text last assigned even when that text was not a usable document.
    EXPECT_EQ(Variable("Verb"), cases[3].verb);
}

TEST_F(EqualizerMovieTest, AContainerThatClosesThePlayerOnACommandLeavesNothingBehind)
{
    // The hook runs inside the event call, while the panel is still handling the mouse click. The
    // player therefore loses its window, its listener and this test's reference in the middle of
    // its own handler, and must get back out without touching anything already freed.
    events->SetHook([&](const DispatchCall& call) {
        if (call.Text(0) == "quit") {
            CComQIPtr<IOleObject>(player.p)->Close(OLECLOSE_NOSAVE);
            events->Unadvise();
            player.Release();
        }
    });
    // The window pointer must not be used after this click, as nothing here keeps the window
    // alive.
    QTest::mouseClick(window, Qt::LeftButton, {}, kClose);
    EXPECT_FALSE(player);
    orvane::test::qtRunUntil([] { return false; }, 50);  // the window goes once its handler has returned
    // The search takes in children at every depth, so any widget the player left in the host would
    // be found.
    EXPECT_TRUE(host->findChildren<QWidget*>().isEmpty());
    // With both pointers now null, TearDown does not disconnect or close a second time.
    events.Release();
}
