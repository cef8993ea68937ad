/*
 * Counts down in a small window and then carries out a power action, unless the user cancels
 * first. The timer's last tick and the OK button meet in OnOK, which stops the timer, asks the
 * power control for permission and then acts. A refusal or failure keeps the window open with the
 * reason as its text; success or Cancel closes it, and closing deletes it.
 */
#include "views/scheduler/shut_down_dlg.h"

#include "views/scheduler/schedule_entry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// A kind that is not listed gives no action; OnOK then just closes the window without touching the
// power control.
std::optional<power::PowerAction> actionOf(int nKind)
{
    switch (nKind) {
    case SHUTDOWN_POWEROFF: return power::PowerAction::PowerOff;
    case SHUTDOWN_RESTART: return power::PowerAction::Reboot;
    case SHUTDOWN_SUSPEND: return power::PowerAction::Suspend;
    case SHUTDOWN_HIBERNATE: return power::PowerAction::Hibernate;
    case SHUTDOWN_LOGOFF: return power::PowerAction::LogOff;
    default: return std::nullopt;
    }
}

}  // namespace

// A null pPower makes the dialog own a logind control; a given one is borrowed and must outlive
// the dialog. m_pPower is set from m_pOwnPower, so m_pOwnPower has to be declared before it in the
// class.
CShutDownDlg::CShutDownDlg(int nShutdownKind, int nDelay, QWidget* pParent, power::IPowerControl* pPower)
    : QDialog(pParent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_nShutdownKind(nShutdownKind),
      m_nDelay(nDelay),
      m_pOwnPower(pPower ? nullptr : std::make_unique<power::CLogindPowerControl>()),
      m_pPower(pPower ? pPower : m_pOwnPower.get()),
      m_pText(new QLabel(this))
{
    setWindowTitle(tr("System is going to shut down..."));
    // The dialog deletes itself when closed, so it must be created with new, as Open does, and a
    // pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    m_pText->setMinimumWidth(280);
    m_pText->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_pOkButton = buttons->button(QDialogButtonBox::Ok);
    m_pCancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(m_pOkButton, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    layout->addWidget(buttons);

    m_timer.setInterval(kCountdownPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kCountdownTimer); });
    // Shown at once, because the first tick comes a full period later.
    SetText(std::string(GetShutdownText(m_nShutdownKind)) + " in " + std::to_string(m_nDelay) + " sec");
    m_timer.start();
}

CShutDownDlg::~CShutDownDlg() = default;

CShutDownDlg* CShutDownDlg::Open(int nShutdownKind, int nDelay, QWidget* pParent, power::IPowerControl* pPower)
{
    auto* dialog = new CShutDownDlg(nShutdownKind, nDelay, pParent, pPower);
    dialog->adjustSize();
    dialog->show();
    dialog->raise();
    return dialog;
}

void CShutDownDlg::SetText(const std::string& text)
{
    m_strText = text;
    m_pText->setText(QString::fromStdString(text));
}

void CShutDownDlg::OnTimer(UINT nIDEvent)
{
    // Ignores a tick that arrives after OK or Cancel has stopped the timer.
    if (nIDEvent != kCountdownTimer || !m_timer.isActive())
        return;
    // Decrements before testing: a delay of 3 shows 2, then 1, and acts on the third tick. A delay
    // of 0 or less acts on the first.
    if (--m_nDelay <= 0) {
        OnOK();
        return;
    }
    SetText(std::string(GetShutdownText(m_nShutdownKind)) + " in " + std::to_string(m_nDelay) + " sec");
}

void CShutDownDlg::OnOK()
{
    // Stopped before anything else, so that no later tick repeats the action or overwrites an
    // error text. After a failure the user can press OK to try again.
    m_timer.stop();
    const std::optional<power::PowerAction> action = actionOf(m_nShutdownKind);
    if (action) {
        const power::Permission permission = m_pPower->Can(*action);
        std::string error;
        // Challenge means the action is possible once the user authenticates, so it goes ahead
        // like Yes.
        if (permission != power::Permission::Yes && permission != power::Permission::Challenge) {
            SetText(std::string(GetShutdownText(m_nShutdownKind)) + " is " +
                    (permission == power::Permission::NotAvailable ? "not available on this machine"
                                                                   : "not permitted for this user"));
            return;
        }
        if (!m_pPower->Do(*action, &error)) {
            SetText(std::string(GetShutdownText(m_nShutdownKind)) + " failed: " + error);
            return;
        }
    }
    accept();
    close();
}

void CShutDownDlg::OnCancel()
{
    m_timer.stop();
    // The qualified call goes straight to the base class and cannot come back through an override.
    // The power control is not called on this path.
    QDialog::reject();
    close();
}
