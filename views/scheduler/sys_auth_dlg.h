// The task account dialog: asks for the account name and password a task is
// to run under, where the task store wants one. The caller sets both fields
// before exec() and reads them after Accepted; the password is shown masked
// and never written anywhere. UI thread.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

class CSysAuthDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSysAuthDlg(QWidget* parent);
    ~CSysAuthDlg() override;

    QLineEdit* AccountEdit() const { return m_pAccountEdit; }
    QLineEdit* PasswordEdit() const { return m_pPasswordEdit; }

    std::string m_strAccount;
    std::string m_strAccountPassword;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Fills the edits; looks the current user up when no account is set.
    void OnInitDialog();
    void OnOK();

    QLineEdit* m_pAccountEdit;
    QLineEdit* m_pPasswordEdit;
    bool m_bInitialized = false;
};

// The name of the user running the program; empty when none is found.
std::string GetCurrentUserName();
