// The real main window, driven as a user drives it: view switches by
// command, navigation item and keyboard with the toolbar and caption that
// follow; the director's status, progress and tooltip messages landing in
// their panes from any thread; layout, placement and volume kept through a
// restart; the volume reaching the rippers manager; shut-down in order.
#include "app/about_dlg.h"
#include "app/caption_view.h"
#include "app/controls/mac_slider_ctrl.h"
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/my_splitter.h"
#include "app/navigation_bar.h"
#include "app/output_list.h"
#include "app/resource.h"
#include "app/status_bar.h"
#include "app/tool_bar.h"

#include "qt_app.h"
#include "registry_helpers.h"
#include "shell_test_support.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

using capturehub::test::CallsOf;
using capturehub::test::LatestDouble;
using capturehub::test::LiveDoubleCount;

struct VIEW_CASE {
    int view;
    UINT command;
    Qt::Key key;
    int navigationRow;
    const char* caption;
    std::vector<UINT> shown;  // of the view-specific buttons
};

const std::vector<UINT> kViewSpecific = {
    ID_ADD_LOCATION,      ID_REMOVE_LOCATION,      ID_ADD_FILES,   ID_REMOVE_FILES,       ID_BURN,
    ID_ADD_SCHEDULE_TASK, ID_REMOVE_SCHEDULE_TASK, ID_ADD_RESULTS, ID_ADD_NAVIGATOR_LINKS};

const VIEW_CASE kViews[] = {
    {VIEW_LIBRARY, ID_VIEW_LIBRARY, Qt::Key_3, 2, "Library", {ID_ADD_FILES, ID_REMOVE_FILES, ID_BURN}},
    {VIEW_SEARCH, ID_VIEW_SEARCH, Qt::Key_2, 1, "Search", {ID_ADD_RESULTS}},
    {VIEW_SCHEDULER, ID_VIEW_SCHEDULER, Qt::Key_4, 3, "Scheduler", {ID_ADD_SCHEDULE_TASK, ID_REMOVE_SCHEDULE_TASK}},
    {VIEW_NAVIGATOR, ID_VIEW_NAVIGATOR, Qt::Key_5, 4, "WEB Navigator", {ID_ADD_NAVIGATOR_LINKS}},
    {VIEW_RADIO, ID_VIEW_RADIO, Qt::Key_1, 0, "Radio", {ID_ADD_LOCATION, ID_REMOVE_LOCATION}},
};

// The view-specific buttons the toolbar shows.
std::vector<UINT> shownButtons(CMainFrame* frame)
{
    std::vector<UINT> shown;
    for (UINT id : kViewSpecific)
        if (!frame->GetToolBar()->IsButtonHidden(id))
            shown.push_back(id);
    return shown;
}

void clickNavigationItem(CMainFrame* frame, int row)
{
    auto* column = dynamic_cast<COutLookBar*>(GetDunmereApp()->GetMainDirector()->GetPane(PANE_OUTLOOKBAR));
    ASSERT_NE(column, nullptr);
    QListWidget* list = column->GetOutlook();
    const QRect item = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    (void)frame;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        RegisterShellServers();
    }
};

TEST_F(MainWindow, EveryViewSwitchesByCommandNavigationItemAndKeyboard)
{
    CDunmereApp app;
    const int result = RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        // The first showing leaves the Radio set.
        EXPECT_EQ(director->GetActiveView(), VIEW_RADIO);
        EXPECT_EQ(shownButtons(frame), (std::vector<UINT>{ID_ADD_LOCATION, ID_REMOVE_LOCATION}));
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));

        for (int how = 0; how < 3; ++how) {
            for (const VIEW_CASE& view : kViews) {
                SCOPED_TRACE(std::string(view.caption) + " by " + (how == 0 ? "command" : how == 1 ? "item" : "key"));
                if (how == 0)
                    EXPECT_TRUE(frame->OnCmdMsg(view.command, CN_COMMAND, nullptr, nullptr));
                else if (how == 1)
                    clickNavigationItem(frame, view.navigationRow);
                else
                    QTest::keyClick(frame, view.key, Qt::ControlModifier);
                EXPECT_EQ(director->GetActiveView(), view.view);
                EXPECT_EQ(shownButtons(frame), view.shown);
                EXPECT_STREQ(CLabelView::GetViewCaption(director->GetActiveView()), view.caption);
                auto* column = dynamic_cast<COutLookBar*>(director->GetPane(PANE_OUTLOOKBAR));
                EXPECT_EQ(column->GetOutlook()->currentRow(), view.navigationRow);
                // The menu item of the active view carries the check mark.
                CCmdUI state(view.command);
                state.DoUpdate(frame, TRUE);
                EXPECT_EQ(state.m_nCheck, 1);
            }
        }
        // A second switch to the active view changes nothing, the toolbar included.
        EXPECT_FALSE(director->ShowRadioView());
        frame->GetToolBar()->HideButton(ID_ADD_LOCATION, TRUE);
        frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
        EXPECT_TRUE(frame->GetToolBar()->IsButtonHidden(ID_ADD_LOCATION));
    });
    EXPECT_EQ(result, 0);
}

TEST_F(MainWindow, EachViewShowsItsOwnEmptyPaneUntilAViewIsRegistered)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        for (const VIEW_CASE& view : kViews) {
            director->ShowView(view.view);
            QWidget* empty = app.m_pMainWnd->findChild<QWidget*>(QStringLiteral("EmptyView%1").arg(view.view));
            ASSERT_NE(empty, nullptr) << view.caption;
            EXPECT_TRUE(empty->isVisible()) << view.caption;
        }
    });
}

TEST_F(MainWindow, StatusTextsProgressAndTipsLandInTheirPanesFromAnyThread)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        CRadioStatusBar* bar = frame->GetStatusBar();
        director->SetStatusText("Connecting", 1);
        director->SetStatusText("Artist - Title", 2);
        director->SetStatusText("64 Kb", 3);
        director->SetStatusText("128 kbps", 5);
        EXPECT_EQ(bar->GetPaneText(1), "Connecting");
        EXPECT_EQ(bar->GetPaneText(2), "Artist - Title");
        EXPECT_EQ(bar->GetPaneText(3), "64 Kb");
        EXPECT_EQ(bar->GetPaneText(5), "128 kbps");

        director->SetProgressMode(2, TRUE);
        EXPECT_EQ(director->GetProgressMode(), 2);
        director->SetProgressPos(50);
        EXPECT_EQ(bar->GetProgress()->GetPos(), 50);
        director->SetStatusPaneTip(ID_INDICATOR_BUFFER, "Buffer size 64 Kb");
        EXPECT_EQ(bar->GetPaneTip(ID_INDICATOR_BUFFER), "Buffer size 64 Kb");
        // A pane without a tool of its own keeps none.
        director->SetStatusPaneTip(ID_INDICATOR_STATUS, "ignored");
        EXPECT_EQ(bar->GetPaneTip(ID_INDICATOR_STATUS), "");

        // A worker thread: the calls arrive, and asking the mode never waits.
        int modeSeenByWorker = -1;
        std::thread worker([&] {
            director->SetStatusText("from a worker", 1);
            director->SetProgressMode(3, FALSE);
            director->SetStatusPaneTip(ID_INDICATOR_FREE_SPACE, "worker tip");
            director->SetProgressMode(1, FALSE);
            modeSeenByWorker = director->GetProgressMode();
        });
        worker.join();
        EXPECT_EQ(modeSeenByWorker, 2);  // the mode shown when it asked
        EXPECT_TRUE(runUntil([&] { return bar->GetProgressMode() == 1; }));
        EXPECT_EQ(bar->GetPaneText(1), "from a worker");
        EXPECT_EQ(bar->GetPaneTip(ID_INDICATOR_FREE_SPACE), "worker tip");
        EXPECT_EQ(director->GetProgressMode(), 1);

        // A text longer than its pane is shortened and shown whole in the tip.
        const std::string longText(400, 'x');
        director->SetStatusText(longText, 1);
        CStatusPane* pane = bar->GetPane(1);
        EXPECT_EQ(bar->GetPaneText(1), longText);
        EXPECT_LT(pane->text().size(), static_cast<int>(longText.size()));
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->contentsRect().width());
        EXPECT_EQ(pane->toolTip().toStdString(), longText);

        // Once the window closes, the services are no-ops.
        director->SetClosing(TRUE);
        director->SetStatusText("too late", 1);
        director->SetProgressMode(0, FALSE);
        EXPECT_EQ(bar->GetPaneText(1), longText);
        EXPECT_EQ(bar->GetProgressMode(), 1);
        EXPECT_EQ(director->GetProgressMode(), 0);
    });
}

// A station plays while the user looks at other views: its state shows in
// every view; a view's own texts and busy animation (the navigator's page
// loads, the library's burn time, a search) show while that view does and
// leave with it, in whatever order the calls come.
TEST_F(MainWindow, TheStatusBarShowsTheStationsStateAndTheActiveViewsOwnTexts)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        CRadioStatusBar* bar = frame->GetStatusBar();
        const auto shown = [&] {
            return bar->GetPaneText(1) + "|" + bar->GetPaneText(2) + "|" + bar->GetPaneText(3) + "|" +
                bar->GetPaneText(5) + "|" + std::to_string(bar->GetProgressMode());
        };
        director->SetProgressMode(2, TRUE);
        director->SetProgressPos(40);
        director->SetStatusText("Buffering...", 1);
        director->SetStatusText("40%", 3);
        director->SetProgressMode(3, FALSE);
        director->SetStatusText("Playing...", 1);
        director->SetStatusText("128b 44Khz 2c", 5);
        const std::string playing = "Playing...||40%|128b 44Khz 2c|3";
        EXPECT_EQ(shown(), playing);

        // The navigator loads its page while it shows.
        director->ShowNavigatorView();
        director->SetViewProgressMode(VIEW_NAVIGATOR, 1, FALSE);
        director->SetViewStatusText(VIEW_NAVIGATOR, "Navigating...", 1);
        director->SetViewStatusText(VIEW_NAVIGATOR, "http://127.0.0.1/link", 2);
        EXPECT_EQ(shown(), "Navigating...|http://127.0.0.1/link|40%|128b 44Khz 2c|1");
        director->SetViewProgressMode(VIEW_NAVIGATOR, 0, FALSE);
        director->SetViewStatusText(VIEW_NAVIGATOR, "Finished", 1);
        EXPECT_EQ(shown(), "Finished|http://127.0.0.1/link|40%|128b 44Khz 2c|3");

        // Other views show the station's state alone, and the navigator's
        // next page (loading while it is not shown) changes nothing there.
        director->ShowRadioView();
        EXPECT_EQ(shown(), playing);
        director->SetViewProgressMode(VIEW_NAVIGATOR, 1, FALSE);
        director->SetViewStatusText(VIEW_NAVIGATOR, "Navigating...", 1);
        director->ShowSchedulerView();
        EXPECT_EQ(shown(), playing);
        director->ShowNavigatorView();
        EXPECT_EQ(shown(), "Navigating...|http://127.0.0.1/link|40%|128b 44Khz 2c|1");
        director->SetViewProgressMode(VIEW_NAVIGATOR, 0, FALSE);
        director->SetViewStatusText(VIEW_NAVIGATOR, "", 2);
        EXPECT_EQ(shown(), "Navigating...||40%|128b 44Khz 2c|3");

        // The library's burn time, whole in its pane, leaves with the library.
        const std::string total = "Selected items' time: 123:45";
        director->ShowLibraryView();
        director->SetViewStatusText(VIEW_LIBRARY, total, 1);
        EXPECT_EQ(bar->GetPane(1)->text().toStdString(), total);
        director->ShowSearchView();
        EXPECT_EQ(shown(), playing);
        // A search's busy animation, from its worker thread.
        std::thread worker([&] { director->SetViewProgressMode(VIEW_SEARCH, 1, FALSE); });
        worker.join();
        EXPECT_TRUE(runUntil([&] { return bar->GetProgressMode() == 1; }));
        director->ShowRadioView();
        EXPECT_EQ(shown(), playing);

        // A station's news shows at once in any view, and stays when the view goes.
        director->ShowLibraryView();
        EXPECT_EQ(bar->GetPaneText(1), total);
        director->SetStatusText("Disconnected", 1);
        director->SetProgressMode(0, FALSE);
        EXPECT_EQ(bar->GetPaneText(1), "Disconnected");
        director->ShowRadioView();
        EXPECT_EQ(shown(), "Disconnected||40%|128b 44Khz 2c|0");
        // A manual progress comes back at its place.
        director->SetProgressMode(2, TRUE);
        director->SetProgressPos(70);
        director->ShowSearchView();
        EXPECT_EQ(bar->GetProgressMode(), 1);
        director->ShowRadioView();
        EXPECT_EQ(bar->GetProgressMode(), 2);
        EXPECT_EQ(bar->GetProgress()->GetPos(), 70);
    });
}

TEST_F(MainWindow, StatusCallsAfterTheWindowIsGoneReachNothing)
{
    CDunmereApp app;
    std::thread worker;
    RunWithMainWindow(app, [&](CMainFrame* frame) { frame->close(); });
    CMainDirector* director = app.GetMainDirector();
    EXPECT_TRUE(director->IsClosing());
    std::thread late([director] {
        director->SetStatusText("late", 1);
        director->SetProgressMode(1, FALSE);
        EXPECT_EQ(director->GetProgressMode(), 0);
    });
    late.join();
    director->SetStatusText("late", 1);
    director->SetTrayTip("late");
    director->UpdateTitle();
    EXPECT_EQ(director->GetProgressMode(), 0);
}

TEST_F(MainWindow, LayoutSizesAndSwitchesRoundTripThroughARestart)
{
    int workHeight = 0, logHeight = 0;
    QSize size;
    {
        CDunmereApp app;
        RunWithMainWindow(app, [&](CMainFrame* frame) {
            CMainDirector* director = app.GetMainDirector();
            QWidget* log = director->GetPane(PANE_OUTPUT);
            auto* work = qobject_cast<CMySplitter*>(log->parentWidget()->parentWidget());
            ASSERT_NE(work, nullptr);
            // The first start: log 120 high, navigation column 80 wide (or as
            // wide as its titles need in the font), caption 30 high.
            EXPECT_EQ(work->GetRowSize(1), 120);
            QWidget* column = director->GetPane(PANE_OUTLOOKBAR);
            EXPECT_EQ(column->width(), std::max(80, column->minimumSizeHint().width()));
            EXPECT_EQ(director->GetPane(PANE_CAPTION)->height(), 30);
            // As wide as the tests' screen allows: it is narrower than the
            // window's smallest width.
            size = QSize(frame->minimumWidth(), 700);
            frame->resize(size);
            QCoreApplication::processEvents();
            work->TrackRowSize(work->GetRowSize(0) - 50, 0);
            work->RecalcLayout();
            workHeight = work->GetRowSize(0);
            logHeight = work->GetRowSize(1);
            EXPECT_EQ(logHeight, 170);
            director->ToggleCaptionBar();
            director->ToggleOutlookBar();
        });
    }
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("splitter"), "OutputPaneHeight"), static_cast<DWORD>(logHeight));
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "FolderBar"), 0u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "OrvaneBar"), 0u);
    CDunmereApp again;
    RunWithMainWindow(again, [&](CMainFrame* frame) {
        CMainDirector* director = again.GetMainDirector();
        EXPECT_EQ(frame->size(), size);
        QWidget* log = director->GetPane(PANE_OUTPUT);
        auto* work = qobject_cast<CMySplitter*>(log->parentWidget()->parentWidget());
        EXPECT_EQ(work->GetRowSize(1), logHeight);
        // The caption strip is hidden now, so the work area has its 30 pixels more.
        EXPECT_EQ(work->GetRowSize(0), workHeight + 30);
        EXPECT_FALSE(director->IsCaptionBarVisible());
        EXPECT_FALSE(director->IsOutlookBarVisible());
        EXPECT_FALSE(director->GetPane(PANE_OUTLOOKBAR)->isVisible());
        EXPECT_FALSE(director->GetPane(PANE_CAPTION)->isVisible());
    });
}

TEST_F(MainWindow, VolumeGoesToTheManagerAndComesBackAfterARestart)
{
    setDword(HKEY_CURRENT_USER, kOptions, "Volume", 31);
    {
        CDunmereApp app;
        RunWithMainWindow(app, [&](CMainFrame* frame) {
            CComPtr<IXStreamRipper> manager = app.GetRippersManager();
            LONG volume = 0;
            ASSERT_EQ(manager->get_Volume(&volume), S_OK);
            EXPECT_EQ(volume, 992);
            CMacSliderCtrl* slider = frame->GetStatusBar()->GetVolumeSlider();
            EXPECT_EQ(slider->value(), 31);
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_Home);
            ASSERT_EQ(manager->get_Volume(&volume), S_OK);
            EXPECT_EQ(volume, 0);
            EXPECT_EQ(app.GetOptions()->m_nVolume, 0);
            for (int i = 0; i < 10; ++i)
                QTest::keyClick(slider, Qt::Key_Right);
            ASSERT_EQ(manager->get_Volume(&volume), S_OK);
            EXPECT_EQ(volume, 320);
        });
    }
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, "Volume"), 10u);
    CDunmereApp again;
    RunWithMainWindow(again, [&](CMainFrame* frame) {
        EXPECT_EQ(frame->GetStatusBar()->GetVolumeSlider()->value(), 10);
        LONG volume = 0;
        again.GetRippersManager()->get_Volume(&volume);
        EXPECT_EQ(volume, 320);
    });
}

TEST_F(MainWindow, StoredVolumeOutOfRangeIsTakenAsTheNearestEnd)
{
    for (const auto& [stored, expected] : {std::pair{100, 31}, std::pair{-5, 0}}) {
        setDword(HKEY_CURRENT_USER, kOptions, "Volume", static_cast<DWORD>(stored));
        CDunmereApp app;
        RunWithMainWindow(app, [&, expected = expected](CMainFrame* frame) {
            LONG volume = -1;
            app.GetRippersManager()->get_Volume(&volume);
            EXPECT_EQ(volume, expected * 32);
            EXPECT_EQ(frame->GetStatusBar()->GetVolumeSlider()->value(), expected);
        });
    }
}

TEST_F(MainWindow, PlacementIsKeptAndAMinimisedCloseKeepsTheOneBefore)
{
    QRect placed;
    {
        CDunmereApp app;
        RunWithMainWindow(app, [&](CMainFrame* frame) {
            // The tests' screen is narrower than the window's smallest
            // width: the window keeps to its left edge.
            const QRect area = frame->screen()->availableGeometry();
            const int frameLeft = frame->geometry().left() - frame->frameGeometry().left();
            placed =
                QRect(area.left() + frameLeft, area.top() + 50, frame->minimumWidth(), frame->minimumHeight() + 30);
            frame->setGeometry(placed);
            QCoreApplication::processEvents();
        });
    }
    const QSize size = placed.size();
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "wndpl.rcNormalPosition.left"),
              static_cast<DWORD>(placed.left()));
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "wndpl.rcNormalPosition.right"),
              static_cast<DWORD>(placed.left() + size.width()));
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "wndpl.rcNormalPosition.bottom"),
              static_cast<DWORD>(placed.top() + size.height()));
    {
        CDunmereApp app;
        RunWithMainWindow(app, [&](CMainFrame* frame) {
            EXPECT_EQ(frame->geometry(), placed);
            // Smaller than the smallest size stops at it.
            frame->resize(200, 200);
            EXPECT_GE(frame->width(), CMainFrame::kMinWidth);
            EXPECT_GE(frame->height(), CMainFrame::kMinHeight);
            EXPECT_EQ(frame->size(), frame->minimumSize());
            frame->setGeometry(10, 10, size.width() - 20, size.height() - 10);
            frame->showMinimized();
            QCoreApplication::processEvents();
        });
    }
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, ProfileKey("Settings"), "wndpl.rcNormalPosition.left"),
              static_cast<DWORD>(placed.left()));
}

TEST_F(MainWindow, ShutDownReachesTheRippersOnceAndReleasesThem)
{
    CDunmereApp app;
    CComPtr<IRipperDouble> forkline;
    RunWithMainWindow(app, [&](CMainFrame*) {
        forkline = LatestDouble(kForklineDouble);
        ASSERT_TRUE(forkline);
        EXPECT_TRUE(CallsOf(forkline, "ShutDown").empty());
    });
    ASSERT_TRUE(forkline);
    // The manager does not answer the loader's interface, so the program
    // calls its ShutDown, which shuts its loader down.
    EXPECT_EQ(CallsOf(forkline, "ShutDownEx").size(), 1u);
    EXPECT_FALSE(app.GetRippersManager());
    forkline.Release();
    EXPECT_EQ(LiveDoubleCount(kForklineDouble), 0);
}

TEST(MainWindowStart, WithoutTheRippersManagerTheProgramEndsAndWritesNothing)
{
    qtApp();
    CDunmereApp app;
    app.SetQuiet(TRUE);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(app.IsStartupCompleted());
    EXPECT_EQ(app.m_pMainWnd.data(), nullptr);
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, ProfileKey("Settings")));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, ProfileKey("Options")));
}

TEST_F(MainWindow, TrayTipAndTitleNeverShowALoginAndKeepTheirLengths)
{
    setDword(HKEY_CURRENT_USER, kOptions, "DisplayType", CMainFrame::DISPLAY_BOTH);
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        QSystemTrayIcon* tray = director->GetTrayIcon();
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->toolTip(), QStringLiteral("Orvane"));
        director->SetTrayTip(std::string(200, 'n'));
        EXPECT_EQ(tray->toolTip().toStdString(), "Orvane - " + std::string(118, 'n'));
        director->SetTrayTip("http://listener:s3cret@radio.example:8000/live");
        EXPECT_EQ(tray->toolTip().toStdString(), "Orvane - http://radio.example:8000/live");

        EXPECT_EQ(frame->windowTitle().toStdString(), "No URL - Orvane");
        director->SetDocumentTitle("mms://user:pw@host/stream");
        EXPECT_EQ(frame->windowTitle().toStdString(), "mms://host/stream - Orvane");
        director->SetDocumentTitle(std::string(300, 't'));
        EXPECT_EQ(frame->GetDocument()->GetTitle(), std::string(259, 't'));
        // Nothing plays: the title says so.
        director->UpdateTitle();
        EXPECT_EQ(frame->windowTitle().toStdString(), "No URL - Orvane");
    });
}

TEST_F(MainWindow, CaptionDoubleClickTogglesTheColumnAndBothOfferTheViewMenu)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        QWidget* caption = director->GetPane(PANE_CAPTION);
        QTest::mouseDClick(caption, Qt::LeftButton);
        EXPECT_FALSE(director->IsOutlookBarVisible());
        EXPECT_FALSE(director->GetPane(PANE_OUTLOOKBAR)->isVisible());
        QTest::mouseDClick(caption, Qt::LeftButton);
        EXPECT_TRUE(director->IsOutlookBarVisible());
        EXPECT_TRUE(director->GetPane(PANE_OUTLOOKBAR)->isVisible());
        QMenu* view = frame->GetViewMenu();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title(), QStringLiteral("&View"));
        std::vector<UINT> ids;
        for (QAction* action : view->actions())
            ids.push_back(GetCommandId(action));
        EXPECT_NE(std::find(ids.begin(), ids.end(), ID_VIEW_ORVANE_BAR), ids.end());
        EXPECT_NE(std::find(ids.begin(), ids.end(), ID_VIEW_LOG), ids.end());
    });
}

TEST_F(MainWindow, StartUpIsLoggedAndTheAboutBoxShowsTheVersion)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame*) {
        auto* log = dynamic_cast<COutputList*>(app.GetMainDirector()->GetPane(PANE_OUTPUT));
        ASSERT_NE(log, nullptr);
        ASSERT_TRUE(runUntil([&] { return log->GetModel()->rowCount() >= 2; }));
        EXPECT_EQ(log->GetModel()->GetText(0, COutputListModel::COLUMN_EVENT),
                  "Orvane " ORVANE_VERSION_TEXT " started");
        EXPECT_NE(log->GetModel()->GetText(1, COutputListModel::COLUMN_EVENT).find("Rippers manager created"),
                  std::string::npos);
        std::string version;
        EXPECT_TRUE(CDunmereApp::GetProductVersion(version));
        EXPECT_EQ(version, ORVANE_VERSION_TEXT);
        CAboutDlg about;
        EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orvane"));
        EXPECT_EQ(about.GetVersionText(), "Version " ORVANE_VERSION_TEXT);
        // The About command is the application's.
        AFX_CMDHANDLERINFO info;
        EXPECT_TRUE(app.OnCmdMsg(ID_APP_ABOUT, CN_COMMAND, nullptr, &info));
    });
}

}  // namespace
