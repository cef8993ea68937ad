/*
 * Checks what the account dialog proposes when shown and what it hands back when closed. The
 * account and password members are both input and output: they fill the fields at the start and
 * take the fields' text on OK alone.
 */
#include "views/scheduler/sys_auth_dlg.h"

#include "support/qt_test_app.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

class SysAuthDlg : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orvane::test::qtTestApp(); }
};

TEST_F(SysAuthDlg, ProposesTheCurrentUserAndFocusesThePassword)
{
    CSysAuthDlg dialog(nullptr);
    dialog.show();
    QApplication::processEvents();
    EXPECT_FALSE(GetCurrentUserName().empty());
    EXPECT_EQ(dialog.AccountEdit()->text().toStdString(), GetCurrentUserName());
    EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(QApplication::focusWidget(), dialog.PasswordEdit());
}

TEST_F(SysAuthDlg, OkTakesBothFieldsAndCancelNeither)
{
    for (bool ok : {true, false}) {
        CSysAuthDlg dialog(nullptr);
        dialog.m_strAccount = "earlier";
        dialog.m_strAccountPassword = "old";
        // exec() blocks, so the checks and the click are queued beforehand and run inside its
        // loop, once the fields have been filled.
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_EQ(dialog.AccountEdit()->text(), QStringLiteral("earlier"));  // no lookup
            EXPECT_EQ(dialog.PasswordEdit()->text(), QStringLiteral("old"));
            dialog.AccountEdit()->setText(QStringLiteral("radio"));
            dialog.PasswordEdit()->setText(QStringLiteral("s3cret"));
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        // Ends a dialog that no button closed: -1 is neither Accepted nor Rejected, so the test
        // fails instead of hanging.
        QTimer::singleShot(10000, &dialog, [&] { dialog.done(-1); });
        const int result = dialog.exec();
        EXPECT_EQ(result, ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.m_strAccount, ok ? "radio" : "earlier");
        EXPECT_EQ(dialog.m_strAccountPassword, ok ? "s3cret" : "old");
    }
}
