// The shutdown countdown: opened when a scheduled run ends and its entry
// asks for a system action afterwards. It counts the delay down second by
// second, then powers off, restarts, suspends, hibernates or logs off; OK
// acts at once, Cancel (or closing the window) calls it off. Where the
// action is not permitted or the request fails, the dialog says so and stays
// open with nothing counting, so the user can try again or close it.
// Modeless, on top, and deletes itself when it closes. UI thread.
#pragma once

#include "power/power_control.h"
#include "win32/types.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QLabel;
class QPushButton;

class CShutDownDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr UINT kCountdownTimer = 294;
    static constexpr int kCountdownPeriodMs = 1000;

    // pPower: borrowed; null for the login manager's power control.
    CShutDownDlg(int nShutdownKind, int nDelay, QWidget* pParent, power::IPowerControl* pPower = nullptr);
    ~CShutDownDlg() override;

    // Shows the dialog modeless and on top, centred on its parent, counting.
    static CShutDownDlg* Open(int nShutdownKind, int nDelay, QWidget* pParent, power::IPowerControl* pPower = nullptr);

    void OnTimer(UINT nIDEvent);
    // The OK button, or the end of the countdown.
    void OnOK();
    void OnCancel();

    const std::string& GetText() const { return m_strText; }
    bool IsCounting() const { return m_timer.isActive(); }
    QPushButton* OkButton() const { return m_pOkButton; }
    QPushButton* CancelButton() const { return m_pCancelButton; }

protected:
    void reject() override { OnCancel(); }

private:
    void SetText(const std::string& text);

    int m_nShutdownKind;
    int m_nDelay;
    std::string m_strText;
    std::unique_ptr<power::IPowerControl> m_pOwnPower;
    power::IPowerControl* m_pPower;
    QTimer m_timer;
    QLabel* m_pText;
    QPushButton* m_pOkButton;
    QPushButton* m_pCancelButton;
};
