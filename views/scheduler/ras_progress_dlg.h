// The dial-up progress dialog: opened by a scheduled run whose entry asks for
// a dial-up connection that is not up yet. It dials the named connection,
// shows each state, retries a failed dial after a ten-second countdown as
// often as the entry allows, and tells its observers when the connection is
// up or when an attempt failed or the user cancelled. Modeless; deletes
// itself when it closes. UI thread.
#pragma once

#include "ras/ras.h"
#include "win32/types.h"

#include <QDialog>
#include <QTimer>

#include <string>
#include <vector>

class QLabel;
class QPushButton;

// The observer of a dial-up: the scheduler view.
class IRASObserver {
public:
    virtual void OnRASConnected(int nTaskId) = 0;
    // dwError: the dial error, or kDialCancelled when the user cancelled.
    virtual void OnRASConnectFailed(DWORD dwError, int nTaskId) = 0;

protected:
    ~IRASObserver() = default;
};

inline constexpr DWORD kDialCancelled = 0xFFFFFFFFu;

// The program's dial-up service (NetworkManager on the system bus).
ras::IRasService& GetProgramRasService();
// Said where no dial-up service answers (no NetworkManager on this machine).
inline constexpr const char* kDialUpUnavailable = "Dial-up is not available (no NetworkManager)";
// False where the service cannot be reached at all; a null service counts so.
bool IsDialUpAvailable(ras::IRasService* pRas);

class CRASProgressDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr UINT ID_TIMER_REDIAL = 0x1234;
    static constexpr int kRedialSeconds = 10;
    static constexpr int kTickMs = 1000;
    // How long a hang-up may take to leave the service's list.
    static constexpr int kHangUpWaitMs = 3000;

    // pRas: borrowed; null for the program's service. The first dial starts
    // on the next turn of the event loop, so observers added right after
    // construction hear every attempt.
    CRASProgressDlg(const std::string& entry, UINT nRedialAttempts, int nTaskId, QWidget* pParent,
                    ras::IRasService* pRas = nullptr);
    ~CRASProgressDlg() override;

    // Makes and shows the dialog.
    static CRASProgressDlg* Open(const std::string& entry, UINT nRedialAttempts, int nTaskId, QWidget* pParent,
                                 ras::IRasService* pRas = nullptr);

    // FALSE when registered already. Not owned.
    BOOL AddObserver(IRASObserver* pObserver);
    // FALSE when it was not registered.
    BOOL RemoveObserver(IRASObserver* pObserver);
    // Closes the dialog once the last attempt failed, instead of waiting for
    // Cancel: for runs that nobody watches.
    void SetCloseWhenExhausted(bool bClose) { m_bCloseWhenExhausted = bClose; }
    // The countdown's tick (tests shorten it, or stretch it to tick by hand).
    void SetTickPeriod(int nMs) { m_timer.setInterval(nMs); }

    // The Dial button, and each attempt.
    void Dial();
    void OnRASDialEvent(UINT state, DWORD error);
    void OnTimer(UINT nIDEvent);
    // Cancel, or closing the window.
    void OnCancel();

    const std::string& GetStatus() const { return m_strStatus; }
    const std::string& GetError() const { return m_strError; }
    const std::string& GetRedial() const { return m_strRedial; }
    UINT GetAttempts() const { return m_nAttempts; }
    bool IsCounting() const { return m_timer.isActive(); }
    QPushButton* DialButton() const { return m_pDialButton; }
    QPushButton* CancelButton() const { return m_pCancelButton; }

protected:
    void reject() override { OnCancel(); }
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void OnFailedAttempt(DWORD error);
    void HangUp();
    void NotifyConnected();
    void NotifyConnectFailed(DWORD error);
    void ShowError(DWORD error);
    void ScheduleRedial();
    void HideDialButton();
    void PlaceButtons();
    void UpdateTexts();
    void Finish();

    std::string m_strStatus;
    std::string m_strError;
    std::string m_strRedial;
    ras::IRasService* m_pRas;
    ras::HRASCONN m_hRasConn;
    bool m_bDialling = false;
    bool m_bFinished = false;
    bool m_bCloseWhenExhausted = false;
    std::string m_strEntry;
    int m_nTaskId;
    UINT m_nAttempts = 0;
    UINT m_nMaxAttempts;
    int m_nCountdown = 0;
    std::vector<IRASObserver*> m_setObservers;
    QTimer m_timer;
    QLabel* m_pStatus;
    QLabel* m_pError;
    QLabel* m_pRedial;
    QWidget* m_pButtons;
    QPushButton* m_pDialButton;
    QPushButton* m_pCancelButton;
};
