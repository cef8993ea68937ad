// A window's placement as the profile keeps it: the normal rectangle it had
// before it was maximised, however the window system told the maximised
// size, and a stored rectangle kept on the screen.
#include "app/framework/window_placement.h"

#include "qt_app.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Longer than a window manager takes between the maximised size and the
// word that the window is maximised.
constexpr int kSettledMs = 700;

QRect Area()
{
    qtApp();
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect NormalOf(const QWidget& window)
{
    WINDOWPLACEMENT placement;
    EXPECT_TRUE(GetWindowPlacement(&window, &placement));
    const RECT& r = placement.rcNormalPosition;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Pump(int ms = 50)
{
    runUntil([] { return false; }, ms);
}

std::unique_ptr<QWidget> PlacedWindow(const QRect& rect, UINT showCmd = SW_SHOWNORMAL)
{
    qtApp();
    auto window = std::make_unique<QWidget>();
    window->setMinimumSize(100, 80);
    WINDOWPLACEMENT placement;
    placement.showCmd = showCmd;
    placement.rcNormalPosition = {rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
    SetWindowPlacement(window.get(), &placement);
    Pump();
    return window;
}

TEST(WindowPlacement, TheNormalRectangleIsTheOneBeforeTheWindowWasMaximised)
{
    const QRect area = Area();
    const QRect first(area.left() + 40, area.top() + 30, 320, 240);
    const QRect moved = first.translated(25, 15);
    struct Case {
        const char* what;
        bool moveFirst;  // the window was moved and left a while before
        bool sizeBeforeState;  // the maximised size came before the state
    } cases[] = {
        {"maximised by the program", false, false},
        {"maximised by the window manager, its size told first", false, true},
        {"moved, then maximised by the window manager", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = PlacedWindow(first);
        ASSERT_EQ(window->geometry(), first);
        QRect expected = first;
        if (c.moveFirst) {
            window->setGeometry(moved);
            Pump(kSettledMs);
            expected = moved;
        }
        if (c.sizeBeforeState) {
            window->setGeometry(area);
            Pump();
        }
        window->setWindowState(Qt::WindowMaximized);
        Pump();
        ASSERT_TRUE(window->isMaximized());
        EXPECT_EQ(NormalOf(*window), expected);
        WINDOWPLACEMENT placement;
        GetWindowPlacement(window.get(), &placement);
        EXPECT_EQ(placement.showCmd, SW_SHOWMAXIMIZED);
        // Restored: the window's own rectangle again.
        window->setWindowState(Qt::WindowNoState);
        window->setGeometry(expected);
        Pump();
        EXPECT_EQ(NormalOf(*window), expected);
    }
}

TEST(WindowPlacement, AWindowShownMaximisedKeepsItsStoredRectangleAndAMinimisedOneItsLast)
{
    const QRect area = Area();
    const QRect stored(area.left() + 60, area.top() + 50, 300, 200);
    auto maximised = PlacedWindow(stored, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(maximised->isMaximized());
    EXPECT_EQ(NormalOf(*maximised), stored);

    auto minimised = PlacedWindow(stored);
    const QRect resized(stored.topLeft(), QSize(340, 220));
    minimised->setGeometry(resized);
    Pump();
    minimised->setWindowState(Qt::WindowMinimized);
    Pump();
    EXPECT_EQ(NormalOf(*minimised), resized);
}

TEST(WindowPlacement, AFrameIsKeptOnTheScreen)
{
    const QRect a = Area();
    const struct Case {
        const char* what;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"inside", {a.left() + 10, a.top() + 10, 300, 200}, {a.left() + 10, a.top() + 10, 300, 200}},
        {"partly past the corner, enough shows",
         {a.right() - 99, a.bottom() - 99, 300, 200},
         {a.right() - 99, a.bottom() - 99, 300, 200}},
        {"too little shows", {a.right() - 9, a.top() + 10, 300, 200}, {a.right() + 1 - 300, a.top() + 10, 300, 200}},
        {"on a screen that has gone",
         {a.right() + 5000, a.bottom() + 5000, 300, 200},
         {a.right() + 1 - 300, a.bottom() + 1 - 200, 300, 200}},
        {"larger than the screen", {a.left(), a.top() + 24, a.width() + 896, a.height() + 288}, a},
        {"wider than the screen, high enough",
         {a.left() + 30, a.top() + 40, a.width() + 10, 200},
         {a.left(), a.top() + 40, a.width(), 200}},
    };
    qtApp();
    for (const Case& c : cases)
        EXPECT_EQ(FitFrameOnScreen(c.frame), c.expected) << c.what;

    // A stored rectangle larger than the screen: the window, its frame
    // included, fits it.
    auto window = PlacedWindow(QRect(a.left(), a.top() + 24, a.width() * 2, a.height() * 2));
    EXPECT_EQ(window->frameGeometry(), a);
}

}  // namespace
