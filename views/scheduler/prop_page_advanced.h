// The "Advanced options" page of the schedule entry dialog: dial a
// connection before the action and how often to retry, hang it up after,
// shut the machine down after a delay, and the stream's login. The
// connection list is read from the dial-up service each time the page is
// first shown; where there is no such service the page says that dial-up is
// not available, and another failure to read it goes to the program log.
// The password is shown masked and kept only here and in the entry. Every
// getter answers from the stored values until the page has been shown. UI
// thread.
#pragma once

#include "views/scheduler/scheduler_host.h"

#include "win32/types.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class CPropPageAdvanced : public QWidget {
    Q_OBJECT
public:
    // pHost: borrowed; the log and the dial-up service.
    explicit CPropPageAdvanced(ISchedulerHost* pHost, QWidget* pParent = nullptr);

    void SetDialUp(BOOL bDialUp) { m_bDialUp = bDialUp; }
    void SetConnection(const std::string& name) { m_strConnection = name; }
    void SetRedialAttempts(int nAttempts) { m_nRedialAttempts = static_cast<UINT>(nAttempts); }
    void SetHangUp(BOOL bHangUp) { m_bHangUp = bHangUp; }
    void SetShutdown(int nKind) { m_nShutdown = nKind; }
    void SetShutdownDelay(int nSeconds) { m_nShutdownDelay = static_cast<UINT>(nSeconds); }
    void SetAuthorisation(BOOL bOn) { m_bAuthorisation = bOn; }
    void SetLogin(const std::string& login) { m_strLogin = login; }
    void SetPassword(const std::string& password) { m_strPassword = password; }

    BOOL GetDialUp() const { return m_bDialUp; }
    BOOL GetHangUp() const { return m_bHangUp; }
    BOOL GetAuthorisation() const { return m_bAuthorisation; }
    // The selected connection while dial-up is ticked; empty otherwise.
    std::string GetConnection();
    int GetRedialAttempts();
    int GetShutdown();
    int GetShutdownDelay();
    std::string GetLogin();
    std::string GetPassword();

    bool IsCreated() const { return m_bCreated; }
    // The page is taken off the dialog: the next show starts anew.
    void Reset() { m_bCreated = false; }
    void EnsureCreated();
    // The page's fields in the order the keyboard goes through them.
    std::vector<QWidget*> Fields() const;

    // Controls, for the dialog's tests.
    QCheckBox* m_pDialUpCheck;
    QComboBox* m_pConnections;
    QSpinBox* m_pRedial;
    QLabel* m_pDialUpNote;  // shown where dial-up is not available
    QCheckBox* m_pHangUpCheck;
    QCheckBox* m_pShutdownCheck;
    QComboBox* m_pShutdownKind;
    QSpinBox* m_pDelay;
    QCheckBox* m_pAuthorisationCheck;
    QLineEdit* m_pLogin;
    QLineEdit* m_pPassword;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillConnections();
    void OnInitDialog();
    void ReadControls();
    void OnDialUpClicked();
    void OnShutdownClicked();
    void OnAuthorisationClicked();

    ISchedulerHost* m_pHost;
    UINT m_nRedialAttempts = 99;
    UINT m_nShutdownDelay = 30;
    std::string m_strLogin;
    std::string m_strPassword;
    BOOL m_bDialUp = FALSE;
    BOOL m_bHangUp = FALSE;
    int m_nShutdown = 5;  // SHUTDOWN_NONE
    BOOL m_bAuthorisation = FALSE;
    std::string m_strConnection;
    bool m_bDialUpAvailable = true;
    bool m_bCreated = false;
};
