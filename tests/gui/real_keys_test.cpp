// The program's dialogs under a window manager, driven by keys as a keyboard
// sends them (xdotool through the X server): the page keys turn the pages
// of every paged dialog both ways and land on a field that takes keys; a
// focused default button looks other than an unfocused one; the first
// focus of a dialog or view shows its mark before any Tab; Escape in a file
// dialog opened from a dialog closes only the file dialog; the labels'
// mnemonics reach their fields. Runs on a display (tests/gui/on_display.sh).
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/options_dlg.h"
#include "app/output_list.h"
#include "app/resource.h"
#include "views/library/write_cd_dlg.h"
#include "views/radio/location_list.h"
#include "views/scheduler/schedule_entry_dlg.h"

#include "capturehub_test_support.h"
#include "dialog_drive.h"
#include "shell_test_support.h"
#include "support/com_test_support.h"
#include "support/qt_test_app.h"
#include "support/screen_shots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kBoundMs = 10000;

bool RunUntil(const std::function<bool()>& done, int boundMs = kBoundMs)
{
    return orvane::test::qtRunUntil(done, boundMs);
}

// Lets the window take in and draw what came.
void Settle(int ms = 150)
{
    RunUntil([] { return false; }, ms);
}

// Keys as a keyboard presses them, in xdotool's names ("ctrl+shift+Tab",
// "alt+h t" for one after the other), to the window with the input focus;
// the program's loop runs meanwhile.
void Press(const QString& keys)
{
    QProcess xdotool;
    QStringList arguments = {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")};
    arguments += keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(RunUntil([&] { return xdotool.state() == QProcess::NotRunning; })) << keys.toStdString();
    ASSERT_EQ(xdotool.exitCode(), 0) << keys.toStdString();
    Settle();
}

// Keys pressed with the focus on widget.
void PressOn(QWidget* widget, const char* keys)
{
    widget->setFocus();
    Press(QString::fromUtf8(keys));
}

// Text typed on the keyboard.
void Type(const QString& text, int delayMs = 20)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
    ASSERT_TRUE(RunUntil([&] { return xdotool.state() == QProcess::NotRunning; }));
    Settle();
}

// With ORVANE_KEYS_SHOTS set to a folder (the screenshot tour), a picture
// of the screen there as NAME-keys.png.
void Shoot(std::string name)
{
    std::replace(name.begin(), name.end(), ' ', '-');
    if (const char* folder = std::getenv("ORVANE_KEYS_SHOTS"))
        orvane::test::shoot(folder, name, "keys");
}

// Waits until window is the one the window manager made active.
bool Active(QWidget* window)
{
    return RunUntil([window] { return QApplication::activeWindow() == window; });
}

QImage Picture(QWidget* widget)
{
    Settle(50);
    return widget->grab().toImage();
}

// Tabs until widget has the focus; false when it never comes.
bool TabTo(QWidget* widget, int limit = 30)
{
    for (int i = 0; i < limit && QApplication::focusWidget() != widget; ++i)
        Press(QStringLiteral("Tab"));
    return QApplication::focusWidget() == widget;
}

class RealKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        orvane::test::qtTestApp();
        ocom::test::Apartment apartment;
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
        ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, false), S_OK);
    }

    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a display with a window manager: run through tests/gui/on_display.sh";
    }

    // The program with the station list, the search and the scheduler (no
    // web navigator, no library); body runs once its window is active.
    void Run(const std::function<void(CDunmereApp&, CMainFrame*)>& body)
    {
        QGuiApplication::clipboard()->clear();
        RunStationProgram(
            [&](CDunmereApp& app, CMainFrame* frame) {
                ASSERT_TRUE(Active(frame));
                body(app, frame);
            },
            20 * kBoundMs);
    }
};

TEST_F(RealKeys, PageKeysTurnTheOptionsPagesBothWays)
{
    Run([](CDunmereApp&, CMainFrame*) {
        WithModalDialog(
            [](QWidget* widget) {
                auto* dialog = qobject_cast<COptionsDlg*>(widget);
                ASSERT_TRUE(dialog);
                ASSERT_EQ(QApplication::focusWidget(), dialog->GetTree());
                const struct {
                    const char* keys;
                    int page;
                } turns[] = {
                    {"ctrl+Tab", OPTIONS_PAGE_PLAY},           {"ctrl+Next", OPTIONS_PAGE_RECORD},
                    {"ctrl+shift+Tab", OPTIONS_PAGE_PLAY},     {"ctrl+shift+Tab", OPTIONS_PAGE_GENERAL},
                    {"ctrl+shift+Tab", OPTIONS_PAGE_CUSTOM},   {"ctrl+Prior", OPTIONS_PAGE_FILE_TYPES},
                    {"ctrl+shift+Next", OPTIONS_PAGE_NETWORK}, {"ctrl+Tab", OPTIONS_PAGE_FILE_TYPES},
                };
                for (const auto& turn : turns) {
                    Press(QString::fromUtf8(turn.keys));
                    EXPECT_EQ(dialog->GetActivePage(), turn.page) << turn.keys;
                    EXPECT_EQ(QApplication::focusWidget(), dialog->GetTree()) << turn.keys;
                }
                // From a field of a page the keys go on in the next page's
                // first field.
                Press(QStringLiteral("ctrl+Tab"));
                ASSERT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_CUSTOM);
                Press(QStringLiteral("Tab"));
                ASSERT_TRUE(dialog->GetPage(OPTIONS_PAGE_CUSTOM)->isAncestorOf(QApplication::focusWidget()));
                Press(QStringLiteral("ctrl+shift+Tab"));
                EXPECT_EQ(dialog->GetActivePage(), OPTIONS_PAGE_FILE_TYPES);
                EXPECT_TRUE(dialog->GetPage(OPTIONS_PAGE_FILE_TYPES)->isAncestorOf(QApplication::focusWidget()))
                    << NameOf(QApplication::focusWidget());
                Press(QStringLiteral("Escape"));
            },
            [] { Press(QStringLiteral("ctrl+p")); });
    });
}

TEST_F(RealKeys, PageKeysTurnTheSchedulePagesAndLandOnAFieldThatTakesKeys)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        director->AddLocation("http://127.0.0.1:1846/one", "One", "", "", "", FALSE, 0);
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        ASSERT_TRUE(list && list->GetItemCount() > 0);
        const int station = static_cast<int>(list->GetLocationId(0));
        WithModalDialog(
            [](QWidget* widget) {
                auto* dialog = qobject_cast<CScheduleEntryDlg*>(widget);
                ASSERT_TRUE(dialog);
                QTabWidget* sheet = dialog->Sheet();
                ASSERT_TRUE(RunUntil([sheet] { return sheet->count() == 3; }));
                const struct {
                    const char* keys;
                    int page;
                } turns[] = {
                    {"ctrl+Tab", 1},        {"ctrl+Tab", 2},       {"ctrl+shift+Tab", 1},
                    {"ctrl+shift+Tab", 0},  {"ctrl+shift+Tab", 2}, {"ctrl+Prior", 1},
                    {"ctrl+shift+Next", 0}, {"ctrl+Next", 1},      {"ctrl+Next", 2},
                };
                for (const auto& turn : turns) {
                    Press(QString::fromUtf8(turn.keys));
                    EXPECT_EQ(sheet->currentIndex(), turn.page) << turn.keys;
                    QWidget* focus = QApplication::focusWidget();
                    ASSERT_TRUE(focus);
                    EXPECT_TRUE(sheet->currentWidget()->isAncestorOf(focus)) << turn.keys << ": " << NameOf(focus);
                    EXPECT_TRUE(focus->isEnabled()) << turn.keys << ": " << NameOf(focus);
                }
                Shoot("schedule-advanced-by-page-keys");
                // On the advanced page (dial-up greyed: no connection) Space
                // works the field the keys landed on.
                auto* check = qobject_cast<QCheckBox*>(QApplication::focusWidget());
                ASSERT_TRUE(check) << NameOf(QApplication::focusWidget());
                const bool checked = check->isChecked();
                Press(QStringLiteral("space"));
                EXPECT_NE(check->isChecked(), checked) << check->text().toStdString();
                Press(QStringLiteral("Escape"));
            },
            [&] {
                CScheduleEntryDlg entry(frame, station);
                entry.exec();
            });
    });
}

// Tabs on to a field of dialog that is not a push button.
bool TabToAField(QWidget* dialog, int limit = 30)
{
    for (int i = 0; i < limit; ++i) {
        Press(QStringLiteral("Tab"));
        QWidget* focus = QApplication::focusWidget();
        if (focus && dialog->isAncestorOf(focus) && !qobject_cast<QPushButton*>(focus))
            return true;
    }
    return false;
}

// The dialogs with a default button, each brought up as the program does.
struct DIALOG {
    const char* name;
    const char* ok;  // the default button
    std::function<void()> open;  // returns when the dialog is gone
};
std::vector<DIALOG> DialogsOf(CDunmereApp& app, CMainFrame* frame)
{
    CMainDirector* director = app.GetMainDirector();
    director->AddLocation("http://127.0.0.1:1846/one", "One", "", "", "", FALSE, 0);
    auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
    const int station = list && list->GetItemCount() > 0 ? static_cast<int>(list->GetLocationId(0)) : -1;
    WriteTips();
    return {
        {"options", "OK", [] { Press(QStringLiteral("ctrl+p")); }},
        {"add station", "Add", [list] { PressOn(list, "Insert"); }},
        {"schedule entry", "OK",
         [frame, station] {
             CScheduleEntryDlg entry(frame, station);
             entry.exec();
         }},
        {"burn", "Burn",
         [frame, director] {
             CWriteCDDlg burn(std::vector<CLibraryView::BURN_ITEM>{}, frame, director);
             burn.exec();
         }},
        {"tip of the day", "OK", [] { Press(QStringLiteral("alt+h t")); }},
    };
}

TEST_F(RealKeys, TabOntoTheDefaultButtonShowsItsFocus)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        for (const DIALOG& each : DialogsOf(app, frame)) {
            SCOPED_TRACE(each.name);
            WithModalDialog(
                [&](QWidget* dialog) {
                    auto* ok = qobject_cast<QPushButton*>(ButtonOf(dialog, each.ok));
                    ASSERT_TRUE(ok);
                    // The schedule entry's OK waits for its station.
                    ASSERT_TRUE(RunUntil([ok] { return ok->isEnabled(); }));
                    ASSERT_TRUE(TabToAField(dialog));
                    ASSERT_TRUE(ok->isDefault());
                    const QImage unfocused = Picture(ok);
                    ASSERT_TRUE(TabTo(ok));
                    Shoot(std::string("default-focused-") + each.name);
                    EXPECT_NE(Picture(ok), unfocused) << "a focused " << each.ok << " looks as an unfocused one";
                    Press(QStringLiteral("Escape"));
                },
                each.open);
        }
    });
}

// The focus's first picture, the picture once Tab took the focus away and
// the one once Shift+Tab brought it back.
struct FIRST_FOCUS {
    QWidget* widget;
    QImage first, away, back;
};
FIRST_FOCUS FirstFocus()
{
    FIRST_FOCUS look{QApplication::focusWidget(), {}, {}, {}};
    if (!look.widget)
        return look;
    look.first = Picture(look.widget);
    Press(QStringLiteral("Tab"));
    look.away = Picture(look.widget);
    Press(QStringLiteral("shift+Tab"));
    EXPECT_EQ(QApplication::focusWidget(), look.widget) << NameOf(QApplication::focusWidget());
    look.back = Picture(look.widget);
    return look;
}

TEST_F(RealKeys, TheFirstFocusOfADialogOrViewShowsItsMark)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        // The station list as the window comes back to a user with
        // stations, then the search view's first field once it shows.
        const std::vector<DIALOG> dialogs = DialogsOf(app, frame);
        for (const char* view : {"", "ctrl+2"}) {
            SCOPED_TRACE(view);
            if (*view)
                Press(QString::fromUtf8(view));
            const FIRST_FOCUS look = FirstFocus();
            ASSERT_TRUE(look.widget);
            EXPECT_NE(look.first, look.away) << NameOf(look.widget) << " shows no focus";
            EXPECT_EQ(look.first, look.back) << NameOf(look.widget) << " has no mark until the first Tab";
        }
        Press(QStringLiteral("ctrl+1"));
        for (const DIALOG& each : dialogs) {
            SCOPED_TRACE(each.name);
            WithModalDialog(
                [&](QWidget*) {
                    const FIRST_FOCUS look = FirstFocus();
                    ASSERT_TRUE(look.widget);
                    EXPECT_NE(look.first, look.away) << NameOf(look.widget) << " shows no focus";
                    EXPECT_EQ(look.first, look.back) << NameOf(look.widget) << " has no mark until the first Tab";
                    Press(QStringLiteral("Escape"));
                },
                each.open);
        }
    });
}

// Escape in the file dialog: it closes, its owner stays open as it was.
void EscapeLeavesOnlyTheFileDialog(QWidget* owner, const std::function<void()>& open)
{
    WithModalDialog(
        [](QWidget* files) {
            EXPECT_TRUE(qobject_cast<QFileDialog*>(files)) << NameOf(files);
            Press(QStringLiteral("Escape"));
        },
        open, owner);
    EXPECT_TRUE(owner->isVisible()) << NameOf(owner) << " closed with its file dialog";
    EXPECT_TRUE(Active(owner));
}

TEST_F(RealKeys, EscapeInAFileDialogOfADialogClosesOnlyTheFileDialog)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        // The image file of the image recorder, after a label was typed.
        WithModalDialog(
            [](QWidget* widget) {
                auto* burn = qobject_cast<CWriteCDDlg*>(widget);
                ASSERT_TRUE(burn);
                QComboBox* drives = burn->DriveBox();
                ASSERT_GE(drives->count(), 1);
                ASSERT_EQ(drives->itemText(drives->count() - 1), "Image Recorder");
                drives->setCurrentIndex(drives->count() - 1);
                burn->LabelBox()->setFocus(Qt::TabFocusReason);
                Type(QStringLiteral("Sendung 12"));
                EscapeLeavesOnlyTheFileDialog(burn, [] { Press(QStringLiteral("Return")); });
                EXPECT_EQ(burn->LabelBox()->currentText(), "Sendung 12");
                EXPECT_FALSE(burn->IsBurning());
                Press(QStringLiteral("Escape"));
            },
            [&] {
                CWriteCDDlg burn(std::vector<CLibraryView::BURN_ITEM>{{"/nowhere/eins.mp3", "eins.mp3"}}, frame,
                                 app.GetMainDirector());
                burn.exec();
            });
        // The options' folder and program choosers.
        WithModalDialog(
            [](QWidget* widget) {
                auto* dialog = qobject_cast<COptionsDlg*>(widget);
                ASSERT_TRUE(dialog);
                for (const char* keys : {"ctrl+Tab", "ctrl+Tab"}) {
                    Press(QString::fromUtf8(keys));
                    QWidget* page = dialog->GetPage(dialog->GetActivePage());
                    QAbstractButton* browse = nullptr;
                    for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
                        if (button->text() == "..." && button->isEnabled())
                            browse = button;
                    if (!browse)
                        continue;
                    SCOPED_TRACE(dialog->GetActivePage());
                    browse->setFocus(Qt::TabFocusReason);
                    EscapeLeavesOnlyTheFileDialog(dialog, [] { Press(QStringLiteral("space")); });
                    dialog->GetTree()->setFocus(Qt::TabFocusReason);
                }
                Press(QStringLiteral("Escape"));
            },
            [] { Press(QStringLiteral("ctrl+p")); });
    });
}

// The menu's items without a key of their own, or sharing one (then the
// key only moves between them): their texts.
std::vector<std::string> ItemsWithoutAKey(QMenu* menu)
{
    std::vector<std::string> faults;
    std::map<int, int> uses;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const int key = QKeySequence::mnemonic(action->text())[0].toCombined();
        if (!key)
            faults.push_back(action->text().toStdString());
        else if (++uses[key] > 1)
            faults.push_back(action->text().toStdString() + " (its key again)");
        if (action->menu())
            for (const std::string& inner : ItemsWithoutAKey(action->menu()))
                faults.push_back(action->text().toStdString() + " > " + inner);
    }
    return faults;
}

TEST_F(RealKeys, MnemonicsReachEveryMenuItemAndTheFieldsOfTheDialogs)
{
    Run([](CDunmereApp& app, CMainFrame* frame) {
        CMainDirector* director = app.GetMainDirector();
        director->AddLocation("http://127.0.0.1:1846/one", "One", "", "", "", FALSE, 0);
        auto* list = dynamic_cast<CLocationList*>(director->GetPane(PANE_LOCATIONLIST));
        ASSERT_TRUE(list && list->GetItemCount() > 0);
        list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);

        // The menu bar, the tray's menu and the lists' menus.
        for (QAction* top : frame->menuBar()->actions()) {
            SCOPED_TRACE(top->text().toStdString());
            EXPECT_EQ(ItemsWithoutAKey(top->menu()), std::vector<std::string>{});
        }
        const std::pair<const char*, std::unique_ptr<QMenu>> menus[] = {
            {"tray", frame->CreateTrayMenu()},
            {"station", list->CreateContextMenu()},
            {"log", COutputList::CreateLogMenu(frame)},
        };
        for (const auto& [name, menu] : menus) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(menu);
            EXPECT_EQ(ItemsWithoutAKey(menu.get()), std::vector<std::string>{});
        }

        // From the menu bar: Alt+O, H opens the schedule entry.
        WithModalDialog(
            [](QWidget* dialog) {
                EXPECT_TRUE(qobject_cast<CScheduleEntryDlg*>(dialog)) << NameOf(dialog);
                Press(QStringLiteral("Escape"));
            },
            [] { Press(QStringLiteral("alt+o h")); });

        // Alt and a label's key: its field.
        const auto reach = [](QWidget* dialog, const char* keys, const char* field) {
            Press(QString::fromUtf8(keys));
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus && dialog->isAncestorOf(focus) && focus->objectName() == field)
                << keys << " reached " << NameOf(focus);
        };
        // A long address typed once (a page's address with its session);
        // the dialog keeps its width after it.
        int usual = 0;
        WithModalDialog(
            [&](QWidget* dialog) {
                usual = dialog->width();
                std::string url = "http://127.0.0.1:8000/stream?";
                while (url.size() < 422)
                    url += "session=0123456789abcdef&";
                Type(QString::fromStdString(url), 1);
                Press(QStringLiteral("Return"));
            },
            [list] { PressOn(list, "Insert"); });
        WithModalDialog(
            [&](QWidget* dialog) {
                EXPECT_EQ(dialog->width(), usual);
                EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
                Shoot("add-station-after-a-long-address");
                reach(dialog, "alt+d", "Control1135");
                reach(dialog, "alt+g", "Control1146");
                reach(dialog, "alt+l", "Control1024");
                auto* recognize = dialog->findChild<QCheckBox*>(QStringLiteral("Control1214"));
                ASSERT_TRUE(recognize);
                const bool checked = recognize->isChecked();
                Press(QStringLiteral("alt+t"));
                EXPECT_NE(recognize->isChecked(), checked);
                auto* action = dialog->findChild<QCheckBox*>(QStringLiteral("Control1213"));
                ASSERT_TRUE(action && action->isVisible());
                Press(QStringLiteral("alt+n"));
                EXPECT_FALSE(action->isChecked());
                Press(QStringLiteral("Escape"));
            },
            [list] { PressOn(list, "Insert"); });
        WithModalDialog(
            [&](QWidget* widget) {
                auto* burn = qobject_cast<CWriteCDDlg*>(widget);
                ASSERT_TRUE(burn);
                Shoot("burn-labels");
                const struct {
                    const char* keys;
                    QWidget* field;
                } labels[] = {{"alt+f", burn->FormatBox()}, {"alt+d", burn->DriveBox()}, {"alt+l", burn->LabelBox()}};
                for (const auto& label : labels) {
                    Press(QString::fromUtf8(label.keys));
                    QWidget* focus = QApplication::focusWidget();
                    EXPECT_TRUE(focus == label.field || label.field->isAncestorOf(focus))
                        << label.keys << " reached " << NameOf(focus);
                }
                Press(QStringLiteral("Escape"));
            },
            [&] {
                CWriteCDDlg burn(std::vector<CLibraryView::BURN_ITEM>{}, frame, director);
                burn.exec();
            });
    });
}

}  // namespace
