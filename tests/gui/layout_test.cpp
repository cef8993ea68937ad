// The window's panes across views, from layouts as a real quit leaves them
// in the profile: quit while maximised, or with the log dragged up to take
// most of the window. At the next start, at the window's smallest size and
// maximised, every view shows each of its panes at least at the size it can
// be used at, inside the window, whatever another view's splitter did, and
// the View menu's tick always matches the log's visibility.
#include "app/dunmere_app.h"
#include "app/framework/cmd_target.h"
#include "app/main_frame.h"
#include "app/my_splitter.h"
#include "app/resource.h"
#include "program/plug_views.h"
#include "views/radio/location_list.h"

#include "registry_helpers.h"
#include "shell_test_support.h"
#include "support/qt_test_app.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kBoundMs = 60000;

void Settle(int ms = 100)
{
    orvane::test::qtRunUntil([] { return false; }, ms);
}

// The panes each view shows (the navigator is left to the screenshot tour:
// its pages need the web engine).
struct VIEW_PANES {
    UINT command;
    const char* name;
    std::vector<int> panes;
};
const VIEW_PANES kViews[] = {
    {ID_VIEW_SEARCH, "Search", {PANE_SEARCHBAR, PANE_SEARCHVIEW}},
    {ID_VIEW_LIBRARY, "Library", {PANE_LIBRARY, PANE_EDITOR, PANE_SHELLTREE, PANE_SHELLLIST}},
    {ID_VIEW_SCHEDULER, "Scheduler", {PANE_SCHEDULER}},
    {ID_VIEW_RADIO, "Radio", {PANE_LOCATIONLIST}},
};

CMySplitter* WorkSplitter(CMainDirector* director)
{
    QWidget* log = director->GetPane(PANE_OUTPUT);
    return log ? qobject_cast<CMySplitter*>(log->parentWidget()->parentWidget()) : nullptr;
}

// The tick of View, Program Log as the menu shows it.
bool LogTicked(CMainFrame* frame)
{
    QMenu* view = frame->GetViewMenu();
    UpdateMenuCommandUI(view, frame);
    for (QAction* action : view->actions())
        if (GetCommandId(action) == ID_VIEW_LOG)
            return action->isChecked();
    ADD_FAILURE() << "no Program Log in the View menu";
    return false;
}

// Every view at the window's size now: its panes and the log usable and
// inside the window, the tick as the log shows.
void ExpectEveryViewUsable(CMainFrame* frame, const std::string& where)
{
    CMainDirector* director = GetDunmereApp()->GetMainDirector();
    for (const VIEW_PANES& view : kViews) {
        SCOPED_TRACE(where + ", " + view.name);
        frame->OnCmdMsg(view.command, CN_COMMAND, nullptr, nullptr);
        Settle();
        const QRect window = frame->rect();
        QWidget* log = director->GetPane(PANE_OUTPUT);
        EXPECT_TRUE(director->IsOutputPaneVisible());
        EXPECT_TRUE(log->isVisible());
        EXPECT_EQ(LogTicked(frame), log->isVisible());
        std::vector<int> panes = view.panes;
        panes.push_back(PANE_OUTPUT);
        for (int index : panes) {
            QWidget* pane = director->GetPane(index);
            ASSERT_NE(pane, nullptr) << index;
            EXPECT_TRUE(pane->isVisible()) << pane->metaObject()->className();
            EXPECT_GE(pane->height(), pane->minimumSizeHint().height()) << pane->metaObject()->className();
            EXPECT_GE(pane->width(), pane->minimumSizeHint().width()) << pane->metaObject()->className();
            const QRect place(pane->mapTo(frame, QPoint(0, 0)), pane->size());
            EXPECT_TRUE(window.contains(place)) << pane->metaObject()->className() << " lies outside the window";
        }
    }
}

class Layout : public ::testing::Test {
protected:
    // Each test starts from a fresh profile.
    void SetUp() override
    {
        orvane::test::qtTestApp();
        RegisterShellServers();
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane");
    }

    // One run of the program with every view but the navigator.
    void Run(const std::function<void(CDunmereApp&, CMainFrame*)>& body)
    {
        std::remove(CLocationList::GetStationFilePath().c_str());
        CDunmereApp app;
        app.SetQuiet(TRUE);
        PlugViews(app);
        app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, {});
        EXPECT_EQ(RunWithMainWindow(
                      app, [&](CMainFrame* frame) { body(app, frame); }, kBoundMs),
                  0);
    }

    // Starts from the stored layout, then looks at every view at the
    // smallest size and maximised, and back at the smallest.
    void ExpectUsableFromStoredLayout()
    {
        Run([](CDunmereApp&, CMainFrame* frame) {
            Settle(200);
            frame->showNormal();
            frame->resize(frame->minimumSize());
            Settle(200);
            ExpectEveryViewUsable(frame, "smallest");
            frame->showMaximized();
            Settle(200);
            ExpectEveryViewUsable(frame, "maximised");
            frame->showNormal();
            frame->resize(frame->minimumSize());
            Settle(200);
            ExpectEveryViewUsable(frame, "smallest again");
        });
    }
};

TEST_F(Layout, AfterAQuitWhileMaximisedEveryViewKeepsItsPanesAndTheLog)
{
    Run([](CDunmereApp&, CMainFrame* frame) {
        frame->showMaximized();
        Settle(200);
    });
    ASSERT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "wndpl.showCmd"), 3u);
    ExpectUsableFromStoredLayout();
}

TEST_F(Layout, AfterTheLogWasDraggedUpEveryViewKeepsItsPanes)
{
    int logHeight = 0;
    Run([&](CDunmereApp& app, CMainFrame* frame) {
        Settle(200);
        // The bar between the list and the log dragged up to a third of
        // the window, as the mouse does it.
        CMySplitter* work = WorkSplitter(app.GetMainDirector());
        ASSERT_NE(work, nullptr);
        const QPoint bar(work->width() / 2, work->GetPlacedRowSize(0) + work->GetRowGap() / 2);
        QTest::mousePress(work, Qt::LeftButton, {}, bar);
        const QPoint third(bar.x(), frame->height() / 3 - work->mapTo(frame, QPoint()).y());
        QTest::mouseMove(work, third);
        QTest::mouseRelease(work, Qt::LeftButton, {}, third);
        Settle();
        logHeight = work->GetPlacedRowSize(1);
        EXPECT_GT(logHeight, work->GetPlacedRowSize(0));
    });
    ASSERT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("splitter"), "OutputPaneHeight"), static_cast<DWORD>(logHeight));
    ExpectUsableFromStoredLayout();

    // The log gives the library its room for as long as it shows, and is
    // back at the height the user gave it in the Radio view.
    Run([&](CDunmereApp& app, CMainFrame* frame) {
        frame->resize(800, 600);
        Settle(200);
        QWidget* log = app.GetMainDirector()->GetPane(PANE_OUTPUT);
        const int radioLog = log->height();
        frame->OnCmdMsg(ID_VIEW_LIBRARY, CN_COMMAND, nullptr, nullptr);
        Settle();
        EXPECT_LT(log->height(), radioLog);
        frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
        Settle();
        EXPECT_EQ(log->height(), radioLog);
    });
}

}  // namespace
