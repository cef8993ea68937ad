// The program driven by the keyboard alone, as a user without a mouse meets
// it: from start the focus is in the station list; Tab reaches every
// control, each showing its focus; a station plays and stops; the options,
// About, tip of the day, Open and Save As dialogs open, are walked field by
// field in order (the options' pages switched from the tree) and close; the
// equalizer's bands move by keys. Then the window at its smallest size,
// where every pane keeps its room, and a command's prompt in the status
// bar, which leaves the other panes as they were.
#include "app/app_paths.h"
#include "app/controls/mac_slider_ctrl.h"
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/navigation_bar.h"
#include "app/options_dlg.h"
#include "app/output_list.h"
#include "app/resource.h"
#include "app/status_bar.h"
#include "app/tip_dlg.h"
#include "program/plug_views.h"
#include "views/radio/location_list.h"

#include "capturehub_test_support.h"
#include "equalizer_test_support.h"
#include "shell_test_support.h"
#include "support/com_test_support.h"
#include "support/qt_test_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kBoundMs = 20000;

bool RunUntil(const std::function<bool()>& done, int boundMs = kBoundMs)
{
    return orvane::test::qtRunUntil(done, boundMs);
}

std::string NameOf(const QWidget* widget)
{
    if (!widget)
        return "(none)";
    const QString name = widget->objectName();
    return std::string(widget->metaObject()->className()) + (name.isEmpty() ? "" : " " + name.toStdString());
}

// The window a window manager makes active again once a menu or a dialog
// has gone (the offscreen platform leaves none): the modal dialog, else the
// main window.
void Reactivate()
{
    // Window system events still on their way (a menu's activation) first.
    QTest::qWait(10);
    QWidget* active = QApplication::activeWindow();
    if (QApplication::activePopupWidget() || (active && active->isVisible()))
        return;
    QWidget* wanted = QApplication::activeModalWidget();
    if (!wanted && AfxGetApp())
        wanted = AfxGetApp()->m_pMainWnd.data();
    if (!wanted)
        return;
    wanted->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(wanted)) << NameOf(wanted);
}

// A key as the user presses it: to the open menu, else to the focus.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    Reactivate();
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    ASSERT_TRUE(target) << "no window takes keys";
    // A key may close the window it went to; its release then goes nowhere.
    QPointer<QWidget> alive(target);
    QTest::keyPress(target, key, modifiers);
    if (alive)
        QTest::keyRelease(target, key, modifiers);
    Reactivate();
}

// Runs body on the modal dialog that the keys of open() bring up; body
// closes it.
void WithModalDialog(const std::function<void(QWidget* dialog)>& body, const std::function<void()>& open)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || seen)
            return;
        seen = true;
        poll.stop();
        RunUntil([dialog] { return QApplication::activeWindow() == dialog; }, 3000);
        body(dialog);
        if (QApplication::activeModalWidget() == dialog) {
            ADD_FAILURE() << "the dialog stayed open: " << NameOf(dialog);
            dialog->close();
        }
    });
    poll.start();
    open();
    RunUntil([&] { return seen && !QApplication::activeModalWidget(); }, 5000);
    poll.stop();
    EXPECT_TRUE(seen) << "no dialog came up";
}

// The controls Tab reaches from the focus, in order, once round (at most
// limit): each with a picture of it while it has the focus and one after it
// lost it.
struct TAB_STOP {
    QWidget* widget;
    QImage focused;
    QImage unfocused;
};
std::vector<TAB_STOP> TabRound(int limit = 60)
{
    // There and back, as a user who has started with the keyboard.
    Key(Qt::Key_Tab);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    std::vector<TAB_STOP> stops;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < limit && QApplication::focusWidget(); ++i) {
        QWidget* widget = QApplication::focusWidget();
        stops.push_back({widget, widget->grab().toImage(), {}});
        Key(Qt::Key_Tab);
        RunUntil([] { return false; }, 10);
        stops.back().unfocused = widget->grab().toImage();
        if (QApplication::focusWidget() == first)
            break;
    }
    return stops;
}

size_t IndexIn(const std::vector<TAB_STOP>& stops, const std::function<bool(QWidget*)>& match)
{
    for (size_t i = 0; i < stops.size(); ++i)
        if (match(stops[i].widget))
            return i;
    return stops.size();
}

void WriteTips()
{
    if (std::FILE* tips = std::fopen((GetProgramFolder() + "/" + kTipsFileName).c_str(), "w")) {
        std::fputs("; hints\nThe first hint.\nThe second hint.\n", tips);
        std::fclose(tips);
    }
}

class Keyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        orvane::test::qtTestApp();
        ocom::test::Apartment apartment;
        ASSERT_EQ(equalizer::test::RegisterPanel(), S_OK);
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
        ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, false), S_OK);
    }

    // The program with the station list, the search and the scheduler, the
    // equalizer and the dialogs (no web navigator, no library); body runs
    // once its window is active.
    void Run(const std::function<void(CDunmereApp&, CMainFrame*)>& body)
    {
        std::remove(CLocationList::GetStationFilePath().c_str());
        CDunmereApp app;
        app.SetQuiet(TRUE);
        PlugViews(app);
        app.GetMainDirector()->RegisterViewFactory(VIEW_NAVIGATOR, {});
        app.GetMainDirector()->RegisterViewFactory(VIEW_LIBRARY, {});
        EXPECT_EQ(RunWithMainWindow(
                      app,
                      [&](CMainFrame* frame) {
                          frame->activateWindow();
                          EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
                          body(app, frame);
                      },
                      6 * kBoundMs),
                  0);
    }
};

TEST_F(Keyboard, FromStartTheStationListPlaysStopsAndTabShowsEveryStop)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        ASSERT_TRUE(list);
        EXPECT_EQ(QApplication::focusWidget(), list) << NameOf(QApplication::focusWidget());
        director->AddLocation("http://one.example/live", "One", "", "", "", FALSE, 0);
        director->AddLocation("http://two.example/live", "Two", "", "", "", FALSE, 0);

        // Home and Down walk the list.
        Key(Qt::Key_Home);
        EXPECT_EQ(list->GetNextSelectedItem(-1), 0);
        Key(Qt::Key_Down);
        EXPECT_EQ(list->GetNextSelectedItem(-1), 1);

        // Play with its shortcut; Stop from the Operation menu.
        Key(Qt::Key_Return, Qt::ControlModifier);
        CComPtr<IRipperDouble> ripper;
        ASSERT_TRUE(RunUntil([&] {
            ripper = capturehub::test::LatestDouble(kForklineDouble);
            return ripper && !capturehub::test::CallsOf(ripper, "AsyncPlay").empty();
        }));
        EXPECT_NE(capturehub::test::CallsOf(ripper, "AsyncPlay").front().find("http://two.example/live"),
                  std::string::npos);
        Key(Qt::Key_O, Qt::AltModifier);
        ASSERT_TRUE(RunUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        Key(Qt::Key_S);
        EXPECT_TRUE(RunUntil([&] { return !capturehub::test::CallsOf(ripper, "AsyncStop").empty(); }));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), list) << "the focus comes back to the list";

        // Tab goes round every control, each showing its focus.
        const std::vector<TAB_STOP> stops = TabRound();
        ASSERT_GE(stops.size(), 4u);
        EXPECT_EQ(QApplication::focusWidget(), list) << "round to the list";
        auto* column = dynamic_cast<COutLookBar*>(director->GetPane(PANE_OUTLOOKBAR));
        const size_t slider = IndexIn(stops, [&](QWidget* w) { return w == frame->GetStatusBar()->GetVolumeSlider(); });
        const size_t navigation = IndexIn(stops, [&](QWidget* w) { return w == column->GetOutlook(); });
        const size_t log = IndexIn(stops, [&](QWidget* w) { return w == director->GetPane(PANE_OUTPUT); });
        EXPECT_LT(slider, stops.size()) << "the volume slider is a stop";
        EXPECT_LT(navigation, stops.size()) << "the navigation column is a stop";
        EXPECT_LT(log, stops.size()) << "the log is a stop";
        for (const TAB_STOP& stop : stops)
            EXPECT_NE(stop.focused, stop.unfocused) << NameOf(stop.widget) << " shows no focus";

        // The volume slider moves by keys, as its focus shows.
        frame->GetStatusBar()->GetVolumeSlider()->setFocus(Qt::TabFocusReason);
        const int volume = frame->GetStatusBar()->GetVolumeSlider()->value();
        Key(volume > 0 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_NE(frame->GetStatusBar()->GetVolumeSlider()->value(), volume);
        EXPECT_EQ(app.GetOptions()->m_nVolume, frame->GetStatusBar()->GetVolumeSlider()->value());
    });
}

TEST_F(Keyboard, TheOptionsDialogIsWalkedInOrderAndItsPagesSwitchFromTheTree)
{
    Run([](CDunmereApp&, CMainFrame*) {
        WithModalDialog(
            [](QWidget* widget) {
                auto* dialog = qobject_cast<COptionsDlg*>(widget);
                ASSERT_TRUE(dialog);
                ASSERT_TRUE(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
                EXPECT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(), "OK");
                // OK, Cancel, Apply, the tree, then the page's own fields.
                const std::vector<TAB_STOP> stops = TabRound();
                ASSERT_GE(stops.size(), 4u);
                const auto text = [](QWidget* w) {
                    auto* button = qobject_cast<QAbstractButton*>(w);
                    return button ? button->text().toStdString() : std::string();
                };
                EXPECT_EQ(text(stops[1].widget), "Cancel");
                EXPECT_EQ(text(stops[2].widget), "Apply");
                EXPECT_EQ(stops[3].widget, dialog->GetTree());
                for (size_t i = 4; i < stops.size(); ++i)
                    EXPECT_TRUE(dialog->GetPage(OPTIONS_PAGE_GENERAL)->isAncestorOf(stops[i].widget))
                        << NameOf(stops[i].widget);
                for (const TAB_STOP& stop : stops)
                    EXPECT_NE(stop.focused, stop.unfocused) << NameOf(stop.widget) << " shows no focus";

                // Down the tree: every page in turn, at one size, each marked.
                dialog->GetTree()->setFocus(Qt::TabFocusReason);
                const QSize size = dialog->size();
                for (int page = OPTIONS_PAGE_PLAY; page < OPTIONS_PAGE_COUNT; ++page) {
                    Key(Qt::Key_Down);
                    EXPECT_EQ(dialog->GetActivePage(), page);
                    EXPECT_EQ(dialog->size(), size) << page;
                }
                // Into the page shown: its first field comes after the tree.
                Key(Qt::Key_Tab);
                EXPECT_TRUE(dialog->GetPage(OPTIONS_PAGE_CUSTOM)->isAncestorOf(QApplication::focusWidget()))
                    << NameOf(QApplication::focusWidget());
                Key(Qt::Key_Escape);
            },
            [] { Key(Qt::Key_P, Qt::ControlModifier); });
    });
}

TEST_F(Keyboard, AboutAndTheTipOfTheDayOpenFromTheHelpMenuAndCloseByKeys)
{
    WriteTips();
    Run([](CDunmereApp&, CMainFrame* frame) {
        WithModalDialog(
            [frame](QWidget* dialog) {
                EXPECT_EQ(dialog->windowTitle(), "About Orvane");
                EXPECT_EQ(dialog->parentWidget(), frame);
                EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
                Key(Qt::Key_Return);
            },
            [] {
                Key(Qt::Key_H, Qt::AltModifier);
                Key(Qt::Key_A);
            });
        WithModalDialog(
            [frame](QWidget* widget) {
                auto* tip = qobject_cast<CTipDlg*>(widget);
                ASSERT_TRUE(tip);
                // Over the main window, not somewhere on the screen.
                EXPECT_EQ(tip->parentWidget(), frame);
                EXPECT_LE((tip->frameGeometry().center() - frame->frameGeometry().center()).manhattanLength(), 2);
                const std::vector<TAB_STOP> stops = TabRound();
                EXPECT_EQ(stops.size(), 3u);
                // The style outlines the default button (OK) focused or not.
                for (const TAB_STOP& stop : stops) {
                    if (stop.widget != tip->m_pOk) {
                        EXPECT_NE(stop.focused, stop.unfocused) << NameOf(stop.widget) << " shows no focus";
                    }
                }
                const std::string first = tip->GetTip();
                tip->m_pNext->setFocus(Qt::TabFocusReason);
                Key(Qt::Key_Space);
                EXPECT_NE(tip->GetTip(), first);
                Key(Qt::Key_Escape);
            },
            [] {
                Key(Qt::Key_H, Qt::AltModifier);
                Key(Qt::Key_T);
            });
    });
}

TEST_F(Keyboard, OpenAndSaveAsAreWalkedByTabAndCloseByEscape)
{
    Run([](CDunmereApp&, CMainFrame* frame) {
        for (bool save : {false, true}) {
            SCOPED_TRACE(save ? "Save As" : "Open");
            WithModalDialog(
                [&](QWidget* widget) {
                    auto* dialog = qobject_cast<QFileDialog*>(widget);
                    ASSERT_TRUE(dialog);
                    EXPECT_EQ(dialog->viewMode(), QFileDialog::Detail);
                    EXPECT_TRUE(frame->screen()->availableGeometry().contains(dialog->frameGeometry()));
                    const std::vector<TAB_STOP> stops = TabRound();
                    const auto reached = [&](const std::function<bool(QWidget*)>& match) {
                        return IndexIn(stops, match) < stops.size();
                    };
                    EXPECT_TRUE(reached([](QWidget* w) { return qobject_cast<QLineEdit*>(w); })) << "the name";
                    EXPECT_TRUE(reached([](QWidget* w) { return w->objectName() == "fileTypeCombo"; }));
                    EXPECT_TRUE(reached([](QWidget* w) {
                        auto* button = qobject_cast<QAbstractButton*>(w);
                        return button && button->text().remove('&') == "Cancel";
                    }));
                    if (save) {
                        EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), "Stations.xml");
                    }
                    Key(Qt::Key_Escape);
                },
                [save] { Key(save ? Qt::Key_S : Qt::Key_O, Qt::ControlModifier); });
        }
    });
}

TEST_F(Keyboard, TheEqualizerOpensItsBandsMoveByKeysAndEscapeClosesIt)
{
    Run([](CDunmereApp& app, CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        Key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(RunUntil([&] {
            QWidget* dialog = director->GetPane(PANE_EQUALIZER);
            return dialog && dialog->isVisible() && QApplication::activeWindow() == dialog;
        }));
        QWidget* dialog = director->GetPane(PANE_EQUALIZER);
        ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << NameOf(QApplication::focusWidget());
        CComPtr<IRipperDouble> ripper = capturehub::test::LatestDouble(kForklineDouble);
        ASSERT_TRUE(ripper);
        ripper->ClearCalls();

        // On/off, presets, then the preamp and the first band.
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        Key(Qt::Key_Up);
        Key(Qt::Key_Right);
        Key(Qt::Key_PageDown);
        EXPECT_EQ(capturehub::test::CallsOf(ripper, "Equalizer."),
                  (std::vector<std::string>{"Equalizer.put_Preamp|2", "Equalizer.SetBand|-5|0"}));
        QPointer<QWidget> gone(dialog);
        Key(Qt::Key_Escape);
        EXPECT_TRUE(RunUntil([&] { return !gone || !gone->isVisible(); }));
    });
}

TEST_F(Keyboard, AtItsSmallestTheWindowKeepsEveryPaneAndAPromptLeavesThePanesInPlace)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        frame->resize(10, 10);
        RunUntil([] { return false; }, 100);
        EXPECT_EQ(frame->size(), frame->minimumSize());
        EXPECT_GE(frame->width(), CMainFrame::kMinWidth);
        EXPECT_GE(frame->height(), CMainFrame::kMinHeight);

        // The navigation column: every item whole, no scroll bar.
        auto* column = dynamic_cast<COutLookBar*>(director->GetPane(PANE_OUTLOOKBAR));
        QListWidget* items = column->GetOutlook();
        EXPECT_FALSE(items->verticalScrollBar()->isVisible());
        for (int row = 0; row < items->count(); ++row) {
            const QRect cell = items->visualItemRect(items->item(row));
            EXPECT_TRUE(items->viewport()->rect().contains(cell)) << row;
            EXPECT_LE(items->fontMetrics().horizontalAdvance(items->item(row)->text()), cell.width())
                << items->item(row)->text().toStdString();
        }
        // The list, the log and the status bar keep room to show something.
        QWidget* log = director->GetPane(PANE_OUTPUT);
        EXPECT_TRUE(log->isVisible());
        EXPECT_GE(log->height(), 4 * log->fontMetrics().height());
        EXPECT_GE(director->GetPane(PANE_LOCATIONLIST)->height(), 6 * frame->fontMetrics().height());
        CRadioStatusBar* status = frame->GetStatusBar();
        EXPECT_TRUE(status->isVisible());
        for (int index = 0; index < CRadioStatusBar::kPaneCount; ++index) {
            CStatusPane* pane = status->GetPane(index);
            EXPECT_TRUE(pane->isVisible()) << index;
            EXPECT_TRUE(status->rect().contains(pane->geometry())) << index;
            EXPECT_GE(pane->width(), pane->minimumWidth()) << index;
        }
        // The search bar keeps its Go button.
        Key(Qt::Key_2, Qt::ControlModifier);
        QWidget* bar = director->GetPane(PANE_SEARCHBAR);
        ASSERT_TRUE(bar);
        bool go = false;
        for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
            if (button->text().remove('&').trimmed() == "Go")
                go = button->isVisible() && bar->rect().contains(button->geometry());
        }
        EXPECT_TRUE(go);
        Key(Qt::Key_1, Qt::ControlModifier);

        // The panes' texts show whole, also while a prompt shows over the
        // two text panes; it goes and leaves them as they were.
        director->SetStatusText("Playing...", 1);
        director->SetStatusText("128b 44Khz 2c", 5);
        status->OnFreeSpaceChanged(1023ULL * 1073741824ULL + 990ULL * 10737418ULL, "/");
        const std::vector<int> whole = {1, 5, 6};
        for (int index : whole)
            EXPECT_EQ(status->GetPane(index)->text().toStdString(), status->GetPaneText(index)) << index;
        std::vector<QRect> places;
        for (int index = 0; index < CRadioStatusBar::kPaneCount; ++index)
            places.push_back(status->GetPane(index)->geometry());
        QStatusTipEvent prompt(QStringLiteral("Record media from current URL"));
        QApplication::sendEvent(frame, &prompt);
        EXPECT_TRUE(status->GetPrompt()->isVisible());
        EXPECT_EQ(status->GetPrompt()->text(), "Record media from current URL");
        EXPECT_GE(status->GetPrompt()->geometry().right(), status->GetPane(2)->geometry().right());
        for (int index = 0; index < CRadioStatusBar::kPaneCount; ++index) {
            EXPECT_TRUE(status->GetPane(index)->isVisible()) << index;
            EXPECT_EQ(status->GetPane(index)->geometry(), places[static_cast<size_t>(index)]) << index;
        }
        EXPECT_EQ(status->GetPaneText(5), "128b 44Khz 2c");
        QStatusTipEvent done{QString()};
        QApplication::sendEvent(frame, &done);
        EXPECT_FALSE(status->GetPrompt()->isVisible());
        EXPECT_EQ(status->GetPane(1)->text(), "Playing...");
    });
}

}  // namespace
