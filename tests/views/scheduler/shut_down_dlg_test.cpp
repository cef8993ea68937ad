/*
 * Checks the shutdown countdown dialog by calling its timer handler by hand, so a thirty second
 * delay passes at once, and compares the text shown with the action handed to the power control.
 * The fixture's fake control answers from values the test sets and records what it is told to do;
 * one test leaves it out and lets the real timer and control reach a mock logind. The dialog
 * deletes itself after closing, so tests hold it in a QPointer and gone() waits for that to turn
 * null.
 */
#include "views/scheduler/shut_down_dlg.h"

#include "views/scheduler/ras_progress_dlg.h"
#include "views/scheduler/schedule_entry.h"
#include "views/scheduler/sys_auth_dlg.h"

#include "scheduler_test_host.h"

#include "app/dialog_look.h"

#include "support/private_bus.h"
#include "support/wait.h"
#include "support/qt_test_app.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using power::Permission;
using power::PowerAction;

namespace {

// The dialog keeps a pointer to this, so a test can change the answers while a dialog is open; it
// has to outlive the dialogs.
class FakePower : public power::IPowerControl {
public:
    Permission Can(PowerAction action) override
    {
        // An action without an entry is permitted. Looking it up with find adds no entry, so
        // asking never changes the table.
        auto it = permissions.find(action);
        return it == permissions.end() ? Permission::Yes : it->second;
    }
    bool Do(PowerAction action, std::string* error) override
    {
        // Recorded before the outcome is known, so a failed attempt is in the list too.
        done.push_back(action);
        if (!failure.empty())
            *error = failure;
        return failure.empty();
    }
    std::map<PowerAction, Permission> permissions;
    std::vector<PowerAction> done;
    // Empty means that Do succeeds; other text makes it fail with that text as the error.
    std::string failure;
};

class ShutDownDlg : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        orvane::test::qtTestApp();
        InstallDialogLook();  // as the program does
    }

    // True once the dialog has closed and deleted itself.
    static bool gone(const QPointer<CShutDownDlg>& dialog)
    {
        return orvane::test::waitUntil(
            [&] {
                // processEvents alone does not carry out a deleteLater posted outside a running
                // event loop, so these deletions are sent by hand. The call after it also serves
                // timers, which the test with the real countdown depends on.
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QApplication::processEvents();
                return dialog.isNull();
            },
            5000);
    }

    FakePower power;
};

}  // namespace

TEST_F(ShutDownDlg, CountsDownAndActsAtTheEnd)
{
    QPointer<CShutDownDlg> dialog = CShutDownDlg::Open(SHUTDOWN_RESTART, 30, nullptr, &power);
    EXPECT_EQ(dialog->GetText(), "Restart in 30 sec");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog->isModal());
    for (int left = 29; left >= 1; --left) {
        dialog->OnTimer(CShutDownDlg::kCountdownTimer);
        ASSERT_EQ(dialog->GetText(), "Restart in " + std::to_string(left) + " sec");
    }
    dialog->OnTimer(CShutDownDlg::kCountdownTimer + 1);  // another timer: ignored
    EXPECT_TRUE(power.done.empty());
    // The thirtieth tick: 29 ticks took the text from 30 to 1 without acting, and this one reaches
    // zero.
    dialog->OnTimer(CShutDownDlg::kCountdownTimer);
    EXPECT_EQ(power.done, std::vector<PowerAction>{PowerAction::Reboot});
    EXPECT_TRUE(gone(dialog));
}

TEST_F(ShutDownDlg, ShortDelaysActAtTheFirstTick)
{
    struct Case {
        int kind;
        int delay;
        const char* text;
        PowerAction action;
    } const cases[] = {
        {SHUTDOWN_POWEROFF, 1, "Power Off in 1 sec", PowerAction::PowerOff},
        {SHUTDOWN_SUSPEND, 0, "Suspend in 0 sec", PowerAction::Suspend},
        {SHUTDOWN_HIBERNATE, 0, "Hibernate in 0 sec", PowerAction::Hibernate},
        {SHUTDOWN_LOGOFF, 2, "Log off in 2 sec", PowerAction::LogOff},
    };
    for (const Case& c : cases) {
        // The list is compared whole below, so the action of the case before must not remain.
        power.done.clear();
        QPointer<CShutDownDlg> dialog = CShutDownDlg::Open(c.kind, c.delay, nullptr, &power);
        EXPECT_EQ(dialog->GetText(), c.text);
        // Opening never acts by itself, so a delay of 0 needs one tick just as 1 does; a delay of
        // 2 needs two.
        for (int tick = 0; tick < std::max(c.delay, 1); ++tick)
            dialog->OnTimer(CShutDownDlg::kCountdownTimer);
        EXPECT_EQ(power.done, std::vector<PowerAction>{c.action}) << c.text;
        EXPECT_TRUE(gone(dialog));
    }
}

TEST_F(ShutDownDlg, CancelAndOkDuringTheCountdown)
{
    QPointer<CShutDownDlg> cancelled = CShutDownDlg::Open(SHUTDOWN_POWEROFF, 30, nullptr, &power);
    cancelled->OnTimer(CShutDownDlg::kCountdownTimer);
    cancelled->CancelButton()->click();
    EXPECT_TRUE(gone(cancelled));

    QPointer<CShutDownDlg> closed = CShutDownDlg::Open(SHUTDOWN_POWEROFF, 30, nullptr, &power);
    closed->close();  // the window's close box
    EXPECT_TRUE(gone(closed));
    EXPECT_TRUE(power.done.empty());

    QPointer<CShutDownDlg> early = CShutDownDlg::Open(SHUTDOWN_SUSPEND, 30, nullptr, &power);
    early->OkButton()->click();
    EXPECT_EQ(power.done, std::vector<PowerAction>{PowerAction::Suspend});
    EXPECT_TRUE(gone(early));
}

// A refused or failed action is said in the dialog, which stays open with
// nothing counting until the user tries again or closes it.
TEST_F(ShutDownDlg, RefusalsAndFailuresAreShown)
{
    power.permissions[PowerAction::PowerOff] = Permission::No;
    QPointer<CShutDownDlg> refused = CShutDownDlg::Open(SHUTDOWN_POWEROFF, 1, nullptr, &power);
    refused->OnTimer(CShutDownDlg::kCountdownTimer);
    EXPECT_EQ(refused->GetText(), "Power Off is not permitted for this user");
    EXPECT_FALSE(refused->IsCounting());
    EXPECT_TRUE(refused->isVisible());
    EXPECT_TRUE(power.done.empty());
    // A tick arriving after the refusal must neither ask again nor replace the message with a
    // countdown.
    refused->OnTimer(CShutDownDlg::kCountdownTimer);
    EXPECT_EQ(refused->GetText(), "Power Off is not permitted for this user");
    // An empty table permits everything. The click on OK asks for permission afresh instead of
    // remembering the refusal.
    power.permissions.clear();
    refused->OkButton()->click();  // allowed now
    EXPECT_EQ(power.done, std::vector<PowerAction>{PowerAction::PowerOff});
    EXPECT_TRUE(gone(refused));

    power.done.clear();
    power.failure = "Operation inhibited";
    QPointer<CShutDownDlg> failed = CShutDownDlg::Open(SHUTDOWN_RESTART, 0, nullptr, &power);
    failed->OnTimer(CShutDownDlg::kCountdownTimer);
    EXPECT_EQ(failed->GetText(), "Restart failed: Operation inhibited");
    EXPECT_TRUE(failed->isVisible());
    failed->CancelButton()->click();
    EXPECT_TRUE(gone(failed));

    power.done.clear();
    // The failure text is still set, but with no action to take Do is not called, so no message
    // keeps the dialog open.
    QPointer<CShutDownDlg> none = CShutDownDlg::Open(SHUTDOWN_NONE, 0, nullptr, &power);
    none->OnTimer(CShutDownDlg::kCountdownTimer);
    EXPECT_TRUE(power.done.empty());
    EXPECT_TRUE(gone(none));
}

// As a user meets it: the real countdown timer, the real power control,
// logind (a mock on a private bus) asked to restart.
TEST_F(ShutDownDlg, RestartsThroughLogindWhenTheCountdownEnds)
{
    orvane::test::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.startMock("logind", "org.freedesktop.login1"));
    // Without a fourth argument the dialog uses the real power control, so the bus and the mock
    // have to be running first.
    QPointer<CShutDownDlg> dialog = CShutDownDlg::Open(SHUTDOWN_RESTART, 1, nullptr);
    EXPECT_TRUE(gone(dialog));
    const std::string log = bus.callLog();
    EXPECT_NE(log.find("CanReboot"), std::string::npos) << log;
    // False is logind's interactive argument: the user is not to be asked for authentication.
    EXPECT_NE(log.find("Reboot False"), std::string::npos) << log;
}

// The countdown, the dial-up progress and the account question are dialog
// windows without minimise or maximise, centred on the window of the view
// that opens them.
TEST_F(ShutDownDlg, TheSchedulersDialogsAreCentredDialogWindows)
{
    QWidget window;
    window.setGeometry(120, 90, 900, 640);
    auto* view = new QWidget(&window);
    // The view sits off centre on purpose: its middle is 100 pixels right of and 30 below the
    // window's, so a dialog centred on the view would miss the limit of 2 by far.
    view->setGeometry(300, 200, 500, 300);
    window.show();
    orvane::test::FakeRas ras;
    QPointer<CShutDownDlg> countdown = CShutDownDlg::Open(SHUTDOWN_RESTART, 30, view, &power);
    QPointer<CRASProgressDlg> dialUp = CRASProgressDlg::Open("Office DSL", 1, 1, view, &ras);
    // On the stack although it has a parent: declared after the window, it is destroyed first and
    // leaves its parent before that deletes its children.
    CSysAuthDlg account(view);
    account.show();
    for (QDialog* dialog : std::initializer_list<QDialog*>{countdown, dialUp, &account}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        EXPECT_EQ(dialog->windowType(), Qt::Dialog);
        EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_LE((dialog->geometry().center() - window.geometry().center()).manhattanLength(), 2);
    }
    countdown->OnCancel();
    dialUp->OnCancel();
    EXPECT_TRUE(gone(countdown));
    EXPECT_TRUE(power.done.empty());
}
