/*
 * Tests how a command finds its handler in a frame window with two views and an application
 * object. Handlers append their names to one shared list, and each test compares that list with
 * the expected route: active view, then frame, then application. The same route answers probes for
 * a handler and updates the state of menu items, either when a menu opens or during idle time. The
 * tests need a running Qt application and a window that is really shown.
 */
#include "app/framework/cmd_target.h"
#include "app/framework/frame_wnd.h"
#include "app/framework/idle_driver.h"
#include "app/framework/win_app.h"

#include "qt_app.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The identifiers are chosen by who handles them: ID_SHARED has handlers in both the views and the
// frame, so the one that runs reveals the routing order, and ID_NOBODY has none at all.
constexpr UINT ID_SHARED = 100;
constexpr UINT ID_FRAME_ONLY = 101;
constexpr UINT ID_APP_ONLY = 102;
constexpr UINT ID_NOBODY = 103;
constexpr UINT ID_RANGE_FIRST = 200;
constexpr UINT ID_RANGE_LAST = 209;
constexpr UINT ID_CHECKED = 300;

// Shared by all the handlers and cleared in SetUp, since it outlives each test.
std::vector<std::string> g_calls;

class TestApp : public CWinApp {
public:
    TestApp()
    {
        AddCommand(ID_APP_ONLY, [] { g_calls.push_back("app"); });
    }
    // Counts the calls and passes them on. The base class must still run, because its return value
    // tells the idle driver whether more work remains.
    BOOL OnIdle(LONG lCount) override
    {
        ++idleCalls;
        return CWinApp::OnIdle(lCount);
    }
    int idleCalls = 0;
};

// A view: a widget that is a command target.
class TestView : public QLineEdit, public CCmdTarget {
public:
    TestView(const char* name, QWidget* parent) : QLineEdit(parent), name_(name)
    {
        AddCommand(ID_SHARED, [this] { g_calls.push_back(name_); });
        // One handler serves 200 to 209 and is told which identifier arrived, so 205 sent to the
        // left view is recorded as "left:205".
        AddCommandRange(ID_RANGE_FIRST, ID_RANGE_LAST,
                        [this](UINT id) { g_calls.push_back(name_ + ":" + std::to_string(id)); });
        AddUpdateCommandUI(ID_SHARED, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(allowed); });
    }
    bool allowed = true;

private:
    std::string name_;
};

class TestFrame : public CFrameWnd {
public:
    TestFrame()
    {
        AddCommand(ID_SHARED, [] { g_calls.push_back("frame"); });
        AddCommand(ID_FRAME_ONLY, [] { g_calls.push_back("frame-only"); });
        AddCommand(ID_CHECKED, [this] { checked = !checked; });
        AddUpdateCommandUI(ID_CHECKED, [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(checked); });
        auto* central = new QWidget(this);
        left = new TestView("left", central);
        right = new TestView("right", central);
        right->move(0, 40);
        setCentralWidget(central);
        menu = menuBar()->addMenu("&Test");
        // Makes one menu item per command, including the one nobody handles, so its disabled state
        // can be checked as well.
        for (UINT id : {ID_SHARED, ID_FRAME_ONLY, ID_APP_ONLY, ID_NOBODY, ID_CHECKED})
            actions[id] = AddCommandAction(menu->addAction(QString::number(id)), id);
        HookMenu(menu);
    }
    TestView* left;
    TestView* right;
    QMenu* menu;
    std::map<UINT, QAction*> actions;
    bool checked = false;
};

class CommandRouting : public ::testing::Test {
protected:
    // Waits until the window is exposed because the focus and menu tests depend on a window that
    // is really on screen.
    void SetUp() override
    {
        qtApp();
        g_calls.clear();
        frame_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame_));
    }
    // Declared first so that the QApplication exists before the frame, a widget, is constructed.
    // Members are initialized in this order.
    QApplication& qt_ = qtApp();
    TestApp app_;
    TestFrame frame_;
};

TEST_F(CommandRouting, GoesToTheActiveViewThenTheFrameThenTheApplication)
{
    frame_.SetActiveView(nullptr);
    // Without an active view the route starts at the frame, so the first entry is "frame" although
    // both views handle this command.
    frame_.actions[ID_SHARED]->trigger();  // no active view
    frame_.SetActiveView(frame_.left);
    frame_.actions[ID_SHARED]->trigger();
    frame_.actions[ID_FRAME_ONLY]->trigger();
    frame_.actions[ID_APP_ONLY]->trigger();
    // Falling off the end of the route gives false and adds nothing to the list, which is why the
    // expected list has five entries for six commands.
    EXPECT_FALSE(frame_.OnCmdMsg(ID_NOBODY, CN_COMMAND, nullptr, nullptr));
    EXPECT_TRUE(frame_.OnCmdMsg(205, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"frame", "left", "frame-only", "app", "left:205"}));
}

TEST_F(CommandRouting, ActiveViewFollowsTheFocus)
{
    frame_.activateWindow();
    frame_.right->setFocus();
    ASSERT_TRUE(runUntil([&] { return frame_.GetActiveView() == frame_.right; }));
    EXPECT_TRUE(RouteCommand(frame_.right, ID_SHARED));
    frame_.left->setFocus();
    ASSERT_TRUE(runUntil([&] { return frame_.GetActiveView() == frame_.left; }));
    // The command is sent from the right view but lands in the left one, because the active view
    // decides and not the window the call starts from.
    EXPECT_TRUE(RouteCommand(frame_.right, ID_SHARED));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"right", "left"}));
}

TEST_F(CommandRouting, HandlerProbeRunsNothing)
{
    frame_.SetActiveView(frame_.left);
    AFX_CMDHANDLERINFO info;
    EXPECT_TRUE(frame_.OnCmdMsg(ID_SHARED, CN_COMMAND, nullptr, &info));
    // The view is both a widget and a command target, so the cast selects the base whose address
    // the probe reports.
    EXPECT_EQ(info.pTarget, static_cast<CCmdTarget*>(frame_.left));
    EXPECT_TRUE(frame_.OnCmdMsg(ID_APP_ONLY, CN_COMMAND, nullptr, &info));
    EXPECT_EQ(info.pTarget, &app_);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CommandRouting, MenusAreUpdatedBeforeTheyShow)
{
    frame_.SetActiveView(frame_.left);
    frame_.left->allowed = false;
    frame_.checked = true;
    // Queued before the popup so that the menu closes by itself once events are processed. The
    // popup call does not wait for that, and the checks below run first.
    QTimer::singleShot(0, frame_.menu, [&] { frame_.menu->close(); });
    frame_.menu->popup(QPoint(10, 10));
    EXPECT_FALSE(frame_.actions[ID_SHARED]->isEnabled());  // the view's update handler
    EXPECT_TRUE(frame_.actions[ID_FRAME_ONLY]->isEnabled());  // handled, no update handler
    EXPECT_TRUE(frame_.actions[ID_APP_ONLY]->isEnabled());
    EXPECT_FALSE(frame_.actions[ID_NOBODY]->isEnabled());  // nobody handles it
    EXPECT_TRUE(frame_.actions[ID_CHECKED]->isChecked());
    runUntil([&] { return !frame_.menu->isVisible(); });
}

TEST_F(CommandRouting, IdleUpdatesCommandsAndThenGoesQuiet)
{
    app_.m_pMainWnd = &frame_;
    // Idle time reaches the application through this driver. It is a local, so it is gone before
    // the fixture's application and frame are destroyed.
    CIdleDriver idle([this](LONG lCount) { return app_.OnIdle(lCount); });
    frame_.checked = true;
    ASSERT_TRUE(runUntil([&] { return frame_.actions[ID_CHECKED]->isChecked(); }));
    EXPECT_FALSE(frame_.actions[ID_NOBODY]->isEnabled());

    // A quiet loop does not keep calling the idle handler.
    runUntil([] { return false; }, 300);
    const int calls = app_.idleCalls;
    runUntil([] { return false; }, 300);
    // Allows a few stray calls caused by window system events, while a loop that kept asking for
    // idle time would far exceed three in this span.
    EXPECT_LE(app_.idleCalls - calls, 3);

    // New work brings idle time back.
    frame_.checked = false;
    // Changing the flag alone wakes nothing. The posted event gives the quiet loop something to
    // process, and the idle pass after it picks up the new state.
    QCoreApplication::postEvent(&frame_, new QEvent(QEvent::User));
    ASSERT_TRUE(runUntil([&] { return !frame_.actions[ID_CHECKED]->isChecked(); }));
    // The frame is destroyed before the application object, which was declared ahead of it, so the
    // pointer is cleared while the frame still exists.
    app_.m_pMainWnd = nullptr;
}

// Command 1 has a handler and command 2 has none. With TRUE, a command without an update handler
// is enabled or disabled by whether a handler exists.
TEST(CommandUI, DoUpdateWithoutAnUpdateHandlerEnablesByHandlerPresence)
{
    class Target : public CCmdTarget {
    public:
        Target()
        {
            AddCommand(1, [] {});
        }
    } target;
    CCmdUI handled(1);
    // False means that no update handler ran, even though the item's state was set.
    EXPECT_FALSE(handled.DoUpdate(&target, TRUE));
    EXPECT_TRUE(handled.m_bEnabled);
    CCmdUI unhandled(2);
    unhandled.DoUpdate(&target, TRUE);
    EXPECT_FALSE(unhandled.m_bEnabled);
    CCmdUI untouched(2);
    // With FALSE the item is left alone: it keeps its initial enabled state and is not marked as
    // changed, although nothing handles command 2.
    untouched.DoUpdate(&target, FALSE);
    EXPECT_TRUE(untouched.m_bEnabled);
    EXPECT_FALSE(untouched.m_bEnableChanged);
}

}  // namespace
