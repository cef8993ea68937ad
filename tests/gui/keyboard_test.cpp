// The program driven by the keyboard alone, as a user without a mouse meets
// it: from start the focus is in the station list; Tab reaches every
// control, each showing its focus; a station plays and stops; the options,
// About, tip of the day, Open and Save As dialogs open, are walked field by
// field in order and close; the options start in their page tree, turn
// pages by Ctrl+Tab and Ctrl+PgDn, enter a group of option buttons on its
// checked one and apply only a change; in every dialog Enter presses OK
// whatever button had the focus before, and a focused button presses only
// itself; the search bar is walked in its order on screen; the equalizer's
// bands move by keys. Then the window at its smallest size, where every
// pane keeps its room, and a command's prompt in the status bar, which
// leaves the other panes as they were.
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
#include "views/library/write_cd_dlg.h"
#include "views/radio/add_location_dlg.h"
#include "views/radio/auth_dlg.h"
#include "views/radio/location_list.h"
#include "views/scheduler/schedule_entry_dlg.h"
#include "views/scheduler/sys_auth_dlg.h"

#include "capturehub_test_support.h"
#include "dialog_drive.h"
#include "equalizer_test_support.h"
#include "shell_test_support.h"
#include "support/com_test_support.h"
#include "support/qt_test_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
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

// Where a key goes: to the open menu, else to the focus.
QWidget* KeyTarget()
{
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    return target;
}

// A key as the user presses it. Its release goes where keys go by then: a
// key that opened a dialog has its release go to the dialog.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    Reactivate();
    QWidget* target = KeyTarget();
    ASSERT_TRUE(target) << "no window takes keys";
    QTest::keyPress(target, key, modifiers);
    if (QWidget* release = KeyTarget())
        QTest::keyRelease(release, key, modifiers);
    Reactivate();
}

// A key that opens a dialog on its press: its release goes to the dialog,
// which has no use for it.
void PressOnly(QWidget* widget, Qt::Key key)
{
    widget->setFocus(Qt::TabFocusReason);
    Reactivate();
    QTest::keyPress(widget, key);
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

// Tabs on until the focus has passed button and come to a field of the
// dialog that is not a push button; false when it never does.
bool TabPastToAField(QWidget* dialog, QWidget* button, int limit = 40)
{
    bool passed = false;
    for (int i = 0; i < limit; ++i) {
        Key(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (focus == button)
            passed = true;
        else if (passed && focus && dialog->isAncestorOf(focus) && !qobject_cast<QPushButton*>(focus) &&
                 !qobject_cast<QToolButton*>(focus))
            return true;
    }
    return false;
}

// While it lives, a message box or file dialog that comes up over the
// dialog (what an OK may show) is closed at once.
class CloseBoxesOver {
public:
    explicit CloseBoxesOver(QWidget* dialog)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [dialog] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != dialog && (qobject_cast<QMessageBox*>(modal) || qobject_cast<QFileDialog*>(modal)))
                modal->close();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

std::string FocusText(const QWidget* widget)
{
    auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button ? button->text().remove('&').trimmed().toStdString() : NameOf(widget);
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
        RunStationProgram(
            [&](CDunmereApp& app, CMainFrame* frame) {
                frame->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
                body(app, frame);
            },
            6 * kBoundMs);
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

TEST_F(Keyboard, TheOptionsStartInTheTreeTurnPagesByKeysAndApplyOnlyAChange)
{
    Run([](CDunmereApp& app, CMainFrame*) {
        CMainOptions* options = app.GetOptions();
        options->m_nDisplayType = 1;  // "Task Bar"
        options->m_nNewURLAction = 0;  // "Start Playing"
        WithModalDialog(
            [options](QWidget* widget) {
                auto* dialog = qobject_cast<COptionsDlg*>(widget);
                ASSERT_TRUE(dialog);
                QAbstractButton* apply = ButtonOf(dialog, "Apply");
                ASSERT_TRUE(apply);
                EXPECT_EQ(QApplication::focusWidget(), dialog->GetTree()) << NameOf(QApplication::focusWidget());
                EXPECT_FALSE(apply->isEnabled()) << "nothing changed yet";

                // The tree, the page's fields (the General page has none),
                // OK and Cancel; each shows its focus.
                const std::vector<TAB_STOP> stops = TabRound();
                ASSERT_EQ(stops.size(), 3u);
                EXPECT_EQ(stops[0].widget, dialog->GetTree());
                EXPECT_EQ(FocusText(stops[1].widget), "OK");
                EXPECT_EQ(FocusText(stops[2].widget), "Cancel");
                for (const TAB_STOP& stop : stops)
                    EXPECT_NE(stop.focused, stop.unfocused) << NameOf(stop.widget) << " shows no focus";

                // Down the tree: every page in turn, at one size.
                const QSize size = dialog->size();
                for (int page = OPTIONS_PAGE_PLAY; page < OPTIONS_PAGE_COUNT; ++page) {
                    Key(Qt::Key_Down);
                    EXPECT_EQ(dialog->GetActivePage(), page);
                    EXPECT_EQ(dialog->size(), size) << page;
                }
                Key(Qt::Key_Home);
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_GENERAL);

                // Page keys turn the pages round the tree's order; the
                // focus stays in the tree, which marks the page.
                const struct {
                    Qt::Key key;
                    Qt::KeyboardModifiers modifiers;
                    int page;
                } turns[] = {
                    {Qt::Key_Tab, Qt::ControlModifier, OPTIONS_PAGE_PLAY},
                    {Qt::Key_PageDown, Qt::ControlModifier, OPTIONS_PAGE_RECORD},
                    {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, OPTIONS_PAGE_PLAY},
                    {Qt::Key_PageUp, Qt::ControlModifier, OPTIONS_PAGE_GENERAL},
                    {Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier, OPTIONS_PAGE_CUSTOM},
                };
                for (const auto& turn : turns) {
                    Key(turn.key, turn.modifiers);
                    EXPECT_EQ(dialog->GetActivePage(), turn.page) << turn.page;
                    EXPECT_EQ(QApplication::focusWidget(), dialog->GetTree());
                    EXPECT_EQ(dialog->GetTree()->currentItem()->data(0, Qt::UserRole).toInt(), turn.page);
                }

                // Tab enters each group of option buttons on its checked
                // one, so Space there changes nothing.
                QWidget* custom = dialog->GetPage(OPTIONS_PAGE_CUSTOM);
                Key(Qt::Key_Tab);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Task Bar");
                Key(Qt::Key_Space);
                Key(Qt::Key_Tab);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Start Playing");
                Key(Qt::Key_Space);
                EXPECT_FALSE(apply->isEnabled()) << "Space on the checked option changed something";
                Key(Qt::Key_Tab);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "OK");
                // Back into the group: again on its checked option.
                Key(Qt::Key_Backtab, Qt::ShiftModifier);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Start Playing");
                EXPECT_TRUE(custom->isAncestorOf(QApplication::focusWidget()));

                // From a field the page keys go on in the next page's first
                // field, or in the tree when the page has none.
                Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_FILE_TYPES);
                EXPECT_TRUE(dialog->GetPage(OPTIONS_PAGE_FILE_TYPES)->isAncestorOf(QApplication::focusWidget()))
                    << NameOf(QApplication::focusWidget());
                Key(Qt::Key_Tab, Qt::ControlModifier);
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_CUSTOM);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Task Bar");
                Key(Qt::Key_Tab, Qt::ControlModifier);
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_GENERAL);
                EXPECT_EQ(QApplication::focusWidget(), dialog->GetTree());
                EXPECT_FALSE(apply->isEnabled());

                // A change turns Apply on; Apply stores it and goes off.
                Key(Qt::Key_PageUp, Qt::ControlModifier);
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_CUSTOM);
                Key(Qt::Key_Tab);
                Key(Qt::Key_Tab);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Start Playing");
                Key(Qt::Key_Down);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Start Recording");
                EXPECT_TRUE(apply->isEnabled());
                EXPECT_EQ(options->m_nNewURLAction, 0) << "stored before Apply";
                for (int i = 0; i < 3 && QApplication::focusWidget() != apply; ++i)
                    Key(Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), apply);
                Key(Qt::Key_Space);
                EXPECT_EQ(options->m_nNewURLAction, 1);
                EXPECT_FALSE(apply->isEnabled());
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "OK");
                // The group's Tab stop followed the new choice.
                Key(Qt::Key_Backtab, Qt::ShiftModifier);
                EXPECT_EQ(FocusText(QApplication::focusWidget()), "Start Recording");
                Key(Qt::Key_Escape);
            },
            [] { Key(Qt::Key_P, Qt::ControlModifier); });
        options->m_nNewURLAction = 0;
    });
}

TEST_F(Keyboard, EveryOptionsPageEntersItsGroupsOnTheCheckedOption)
{
    Run([](CDunmereApp& app, CMainFrame*) {
        // A choice other than the first of each group (the internal player
        // is the last of its own).
        CMainOptions* options = app.GetOptions();
        const CMainOptions stored = *options;
        options->m_nDisplayType = 2;
        options->m_nNewURLAction = 1;
        WithModalDialog(
            [](QWidget* widget) {
                auto* dialog = qobject_cast<COptionsDlg*>(widget);
                ASSERT_TRUE(dialog);
                for (int turn = 0; turn < OPTIONS_PAGE_COUNT; ++turn) {
                    Key(Qt::Key_PageDown, Qt::ControlModifier);
                    const int page = dialog->GetActivePage();
                    SCOPED_TRACE(page);
                    // Each group is met once, on its checked option.
                    std::vector<QRadioButton*> met;
                    for (int i = 0; i < 30 && FocusText(QApplication::focusWidget()) != "OK"; ++i) {
                        Key(Qt::Key_Tab);
                        if (auto* option = qobject_cast<QRadioButton*>(QApplication::focusWidget())) {
                            EXPECT_TRUE(option->isChecked()) << FocusText(option);
                            met.push_back(option);
                        }
                    }
                    for (QRadioButton* option : dialog->GetPage(page)->findChildren<QRadioButton*>()) {
                        if (option->isChecked()) {
                            EXPECT_EQ(std::count(met.begin(), met.end(), option), 1) << FocusText(option);
                        }
                    }
                    dialog->GetTree()->setFocus(Qt::TabFocusReason);
                }
                Key(Qt::Key_Escape);
            },
            [] { Key(Qt::Key_P, Qt::ControlModifier); });
        options->m_nDisplayType = stored.m_nDisplayType;
        options->m_nNewURLAction = stored.m_nNewURLAction;
    });
}

TEST_F(Keyboard, EnterAfterTabbingPastCancelAddsTheStationTyped)
{
    QGuiApplication::clipboard()->clear();
    Run([](CDunmereApp& app, CMainFrame*) {
        CMainDirector* director = app.GetMainDirector();
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        ASSERT_TRUE(list);
        const int before = list->GetItemCount();
        WithModalDialog(
            [](QWidget* dialog) {
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("http://127.0.0.1:1846/typed"));
                // Round the dialog, past Cancel, to the description.
                QWidget* cancel = ButtonOf(dialog, "Cancel");
                bool passed = false;
                for (int i = 0; i < 20; ++i) {
                    Key(Qt::Key_Tab);
                    passed = passed || QApplication::focusWidget() == cancel;
                    if (passed && QApplication::focusWidget()->objectName() == "Control1135")
                        break;
                }
                ASSERT_TRUE(passed);
                ASSERT_EQ(QApplication::focusWidget()->objectName(), "Control1135") << "the description";
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed Radio"));
                Key(Qt::Key_Return);
            },
            [list] { PressOnly(list, Qt::Key_Insert); });
        ASSERT_EQ(list->GetItemCount(), before + 1) << "what was typed is lost";
        const int row = list->FindById(list->GetLocationId(before));
        bool found = false;
        for (int position = 0; position < 8; ++position)
            found = found || list->GetItemText(row, position) == "Typed Radio";
        EXPECT_TRUE(found);
    });
}

TEST_F(Keyboard, InEveryDialogEnterPressesOkAndAFocusedButtonOnlyItself)
{
    QGuiApplication::clipboard()->clear();
    Run([](CDunmereApp& app, CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        director->AddLocation("http://127.0.0.1:1846/one", "One", "", "", "", FALSE, 0);
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        ASSERT_TRUE(list && list->GetItemCount() > 0);
        const int station = static_cast<int>(list->GetLocationId(0));
        WriteTips();

        struct DIALOG {
            const char* name;
            const char* ok;
            const char* other;  // the button that has the focus before
            std::function<void()> open;  // brings the dialog up; returns when it is gone
        };
        const DIALOG dialogs[] = {
            {"add station", "Add", "Cancel", [list] { PressOnly(list, Qt::Key_Insert); }},
            {"modify station", "Modify", "Cancel",
             [&] {
                 CAddLocationDlg modify("http://127.0.0.1:1846/one", "", "One", frame, FALSE, 0, app.GetOptions());
                 modify.DoModal();
             }},
            {"options", "OK", "Cancel", [] { Key(Qt::Key_P, Qt::ControlModifier); }},
            {"schedule entry", "OK", "Cancel",
             [&] {
                 CScheduleEntryDlg entry(frame, station);
                 entry.exec();
             }},
            {"burn", "Burn", "Cancel",
             [&] {
                 CWriteCDDlg burn(std::vector<CLibraryView::BURN_ITEM>{}, frame, director);
                 burn.exec();
             }},
            {"login", "OK", "Cancel",
             [&] {
                 CAuthDlg login(frame);
                 login.m_strServer = "127.0.0.1";
                 login.DoModal();
             }},
            {"task account", "OK", "Cancel",
             [&] {
                 CSysAuthDlg account(frame);
                 account.exec();
             }},
            {"tip of the day", "OK", "Next Tip",
             [] {
                 Key(Qt::Key_H, Qt::AltModifier);
                 Key(Qt::Key_T);
             }},
        };
        for (const DIALOG& each : dialogs) {
            for (bool onTheButton : {false, true}) {
                SCOPED_TRACE(std::string(each.name) + (onTheButton ? ", Enter on " + std::string(each.other) : ""));
                WithModalDialog(
                    [&](QWidget* dialog) {
                        QAbstractButton* ok = ButtonOf(dialog, each.ok);
                        QAbstractButton* other = ButtonOf(dialog, each.other);
                        ASSERT_TRUE(ok && other);
                        if (!ok->isEnabled()) {
                            // The schedule entry's OK waits for its station.
                            ASSERT_TRUE(RunUntil([ok] { return ok->isEnabled(); }));
                        }
                        QSignalSpy okPressed(ok, &QAbstractButton::clicked);
                        QSignalSpy otherPressed(other, &QAbstractButton::clicked);
                        CloseBoxesOver boxes(dialog);
                        if (onTheButton) {
                            for (int i = 0; i < 40 && QApplication::focusWidget() != other; ++i)
                                Key(Qt::Key_Tab);
                            ASSERT_EQ(QApplication::focusWidget(), other);
                        } else {
                            ASSERT_TRUE(TabPastToAField(dialog, other));
                        }
                        const std::string focus = NameOf(QApplication::focusWidget());
                        Key(Qt::Key_Return);
                        EXPECT_EQ(okPressed.count(), onTheButton ? 0 : 1) << "Enter on " << focus;
                        EXPECT_EQ(otherPressed.count(), onTheButton ? 1 : 0) << "Enter on " << focus;
                        if (dialog->isVisible())
                            Key(Qt::Key_Escape);
                    },
                    each.open);
            }
        }
    });
}

TEST_F(Keyboard, TheSearchBarIsWalkedInItsOrderOnScreen)
{
    Run([](CDunmereApp& app, CMainFrame*) {
        Key(Qt::Key_2, Qt::ControlModifier);
        QWidget* bar = app.GetMainDirector()->GetPane(PANE_SEARCHBAR);
        ASSERT_TRUE(bar && bar->isVisible());
        const std::vector<TAB_STOP> stops = TabRound();
        std::vector<QWidget*> reached;
        for (const TAB_STOP& stop : stops)
            if (bar->isAncestorOf(stop.widget))
                reached.push_back(stop.widget);
        ASSERT_GE(reached.size(), 4u);
        for (size_t i = 0; i + 1 < reached.size(); ++i)
            EXPECT_LT(reached[i]->geometry().left(), reached[i + 1]->geometry().left())
                << NameOf(reached[i]) << " before " << NameOf(reached[i + 1]);
        const std::vector<std::string> names = {"QComboBox Mode", "QComboBox Genre", "QComboBox Bitrate",
                                                "QToolButton Go"};
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(NameOf(reached[i]), names[i]) << i;
        Key(Qt::Key_1, Qt::ControlModifier);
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
                for (const TAB_STOP& stop : stops)
                    EXPECT_NE(stop.focused, stop.unfocused) << NameOf(stop.widget) << " shows no focus";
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
