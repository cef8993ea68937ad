/*
 * Drives one dial-up from the first attempt to the closing of its dialog. Dial starts an attempt
 * and the service answers through OnRASDialEvent; success notifies the observers and ends in
 * Finish, while failure goes through OnFailedAttempt, which hangs up, notifies, shows the error
 * and may start the countdown that leads back to Dial. These steps share the attempt counter, the
 * connection handle and the timer. Once Finish has set m_bFinished, late events, ticks and clicks
 * return at once.
 */
#include "views/scheduler/ras_progress_dlg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kButtonGap = 10;  // pixels between the buttons and the centre
constexpr int kHangUpPollMs = 20;

// Null for a state without a text; OnRASDialEvent then leaves the previous status on show.
const char* stateText(UINT state)
{
    switch (state) {
    case ras::RASCS_OpenPort: return "Opening port...";
    case ras::RASCS_PortOpened: return "Port opened";
    case ras::RASCS_ConnectDevice: return "Connecting device...";
    case ras::RASCS_DeviceConnected: return "Device connected";
    case ras::RASCS_Authenticate: return "Authentification...";
    case ras::RASCS_AuthAck: return "Authentification acknowledged";
    case ras::RASCS_ReAuthenticate: return "Reauthentification";
    case ras::RASCS_Authenticated: return "Authentificated";
    case ras::RASCS_WaitForModemReset: return "Waiting for modem reset...";
    case ras::RASCS_WaitForCallback: return "Waiting for callback...";
    case ras::RASCS_Connected: return "Connected";
    default: return nullptr;
    }
}

}  // namespace

ras::IRasService& GetProgramRasService()
{
    // Made on the first call and shared by every later caller until the program ends.
    static std::unique_ptr<ras::IRasService> service = ras::CreateNetworkManagerRas();
    return *service;
}

bool IsDialUpAvailable(ras::IRasService* pRas)
{
    std::vector<ras::RASCONN> conns;
    // Only this one error means that the service is out of reach; another error still counts as
    // available. The list itself is not used.
    return pRas && pRas->RasEnumConnections(&conns) != ras::ERROR_RASMAN_CANNOT_INITIALIZE;
}

// Create it with new: Finish schedules the dialog's own deletion. A service passed in must outlive
// the dialog, since the destructor may still call it.
CRASProgressDlg::CRASProgressDlg(const std::string& entry, UINT nRedialAttempts, int nTaskId, QWidget* pParent,
                                 ras::IRasService* pRas)
    : QDialog(pParent),
      m_pRas(pRas ? pRas : &GetProgramRasService()),
      m_strEntry(entry),
      m_nTaskId(nTaskId),
      m_nMaxAttempts(nRedialAttempts),
      m_pStatus(new QLabel(this)),
      m_pError(new QLabel(this)),
      m_pRedial(new QLabel(this)),
      m_pButtons(new QWidget(this)),
      m_pDialButton(new QPushButton(tr("Dial"), m_pButtons)),
      m_pCancelButton(new QPushButton(tr("Cancel"), m_pButtons))
{
    setWindowTitle(QStringLiteral("Connecting "));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    m_pError->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pError);
    layout->addWidget(m_pRedial);
    // The button container has no layout of its own, so it needs a minimum height to keep room for
    // the buttons that PlaceButtons sets by hand.
    m_pButtons->setMinimumHeight(m_pCancelButton->sizeHint().height());
    layout->addWidget(m_pButtons);
    m_pDialButton->hide();
    m_pCancelButton->setDefault(true);
    resize(372, 120);
    connect(m_pDialButton, &QPushButton::clicked, this, [this] { Dial(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(ID_TIMER_REDIAL); });
    OnInitDialog();
}

CRASProgressDlg::~CRASProgressDlg()
{
    // A dial still running must not call into a dialog that is gone.
    if (m_bDialling)
        m_pRas->RasHangUp(m_hRasConn);
}

CRASProgressDlg* CRASProgressDlg::Open(const std::string& entry, UINT nRedialAttempts, int nTaskId, QWidget* pParent,
                                       ras::IRasService* pRas)
{
    auto* dialog = new CRASProgressDlg(entry, nRedialAttempts, nTaskId, pParent, pRas);
    dialog->show();
    return dialog;
}

BOOL CRASProgressDlg::AddObserver(IRASObserver* pObserver)
{
    if (std::find(m_setObservers.begin(), m_setObservers.end(), pObserver) != m_setObservers.end())
        return FALSE;
    m_setObservers.push_back(pObserver);
    return TRUE;
}

BOOL CRASProgressDlg::RemoveObserver(IRASObserver* pObserver)
{
    auto it = std::find(m_setObservers.begin(), m_setObservers.end(), pObserver);
    if (it == m_setObservers.end())
        return FALSE;
    m_setObservers.erase(it);
    return TRUE;
}

void CRASProgressDlg::OnInitDialog()
{
    setWindowTitle(QString::fromStdString("Connecting " + m_strEntry + "..."));
    m_strStatus = "Connecting...";
    UpdateTexts();
    m_nAttempts = 0;
    HideDialButton();
    // With this dialog as the context object, the queued dial is dropped if the dialog is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { Dial(); }, Qt::QueuedConnection);
}

void CRASProgressDlg::Dial()
{
    if (m_bFinished)
        return;
    // The Dial button can be pressed during a countdown; a timer left running would start a second
    // dial over this one.
    m_timer.stop();
    m_strError.clear();
    m_strRedial.clear();
    UpdateTexts();
    // Counted before anything can fail, and for manual dials too, so ScheduleRedial compares the
    // number of attempts made so far.
    ++m_nAttempts;
    // Forgets the previous attempt's handle, so that a failure before RasDial leaves HangUp
    // nothing to hang up.
    m_hRasConn.clear();
    // An entry that is gone counts as a failed attempt, so an unattended run
    // ends instead of waiting for a Cancel nobody gives.
    if (DWORD error = m_pRas->RasGetEntryDialParams(m_strEntry)) {
        OnFailedAttempt(error);
        return;
    }
    const DWORD error = m_pRas->RasDial(
        m_strEntry, [this](UINT state, DWORD dialError) { OnRASDialEvent(state, dialError); }, &m_hRasConn);
    if (error == 0) {
        m_bDialling = true;
        HideDialButton();
    } else {
        OnFailedAttempt(error);
    }
}

void CRASProgressDlg::OnRASDialEvent(UINT state, DWORD error)
{
    if (m_bFinished)
        return;
    // An error decides the outcome whatever the state says, so the state is not looked at.
    if (error != 0) {
        m_bDialling = false;
        OnFailedAttempt(error);
        return;
    }
    if (const char* text = stateText(state))
        m_strStatus = text;
    UpdateTexts();
    if (state == ras::RASCS_Connected) {
        m_bDialling = false;  // the connection stays up
        NotifyConnected();
        Finish();
    }
}

// Hangs up first, so that the old connection has had time to go before observers hear of the
// failure or a redial starts. The closing test comes last: observers have been told and the error
// text is set by then.
void CRASProgressDlg::OnFailedAttempt(DWORD error)
{
    HangUp();
    NotifyConnectFailed(error);
    ShowError(error);
    ScheduleRedial();
    if (m_nAttempts >= m_nMaxAttempts && m_bCloseWhenExhausted)
        Finish();
}

// Blocks the UI thread while it waits, at most about kHangUpWaitMs plus one poll. The status is
// asked before the first sleep, so a connection already gone costs no delay. The handle keeps its
// value until the next Dial clears it.
void CRASProgressDlg::HangUp()
{
    m_bDialling = false;
    if (m_hRasConn.empty())
        return;
    m_pRas->RasHangUp(m_hRasConn);
    // Wait, bounded, for the connection to leave the service's list.
    QElapsedTimer waited;
    waited.start();
    UINT state = 0;
    while (m_pRas->RasGetConnectStatus(m_hRasConn, &state) != ras::ERROR_INVALID_HANDLE_RAS &&
           waited.elapsed() < kHangUpWaitMs)
        QThread::msleep(kHangUpPollMs);
}

void CRASProgressDlg::NotifyConnected()
{
    // Iterates over a copy, because an observer may add or remove observers from inside the call.
    // One removed during the round is still called in it, so it must stay alive until the round
    // ends.
    const std::vector<IRASObserver*> observers = m_setObservers;
    for (IRASObserver* observer : observers)
        observer->OnRASConnected(m_nTaskId);
}

void CRASProgressDlg::NotifyConnectFailed(DWORD error)
{
    const std::vector<IRASObserver*> observers = m_setObservers;
    for (IRASObserver* observer : observers)
        observer->OnRASConnectFailed(error, m_nTaskId);
}

void CRASProgressDlg::ShowError(DWORD error)
{
    std::string text = ras::RasGetErrorString(error);
    if (text.empty())
        text = "Unknown error";
    // The service's text is cut to 256 bytes; an error 5 without a text reads "Error(5): Unknown
    // error".
    m_strError = "Error(" + std::to_string(error) + "): " + text.substr(0, 256);
    UpdateTexts();
}

// The limit counts all dials, the first included: with 3, the failures of attempts 1 and 2 start a
// countdown, and the third leaves the Dial button visible but disabled. With 0 the first dial
// still takes place, but no redial follows.
void CRASProgressDlg::ScheduleRedial()
{
    if (m_nAttempts < m_nMaxAttempts) {
        m_pDialButton->setEnabled(true);
        m_nCountdown = kRedialSeconds;
        m_timer.start();
    } else {
        m_pDialButton->setEnabled(false);
    }
    m_pDialButton->show();
    PlaceButtons();
}

void CRASProgressDlg::HideDialButton()
{
    m_pDialButton->hide();
    PlaceButtons();
}

// Both buttons take Cancel's size. In a container 350 wide with buttons 80 wide, the centre is
// 175: Cancel starts at 185 and Dial covers 85 to 165, leaving 20 pixels between them. Cancel
// alone starts at 135.
void CRASProgressDlg::PlaceButtons()
{
    const QSize size = m_pCancelButton->sizeHint();
    const int centre = m_pButtons->width() / 2;
    // Asks whether the button would show along with the dialog; plain isVisible would be false for
    // as long as the dialog itself is hidden.
    if (m_pDialButton->isVisibleTo(this)) {
        m_pCancelButton->setGeometry(centre + kButtonGap, 0, size.width(), size.height());
        m_pDialButton->setGeometry(centre - kButtonGap - size.width(), 0, size.width(), size.height());
    } else {
        m_pCancelButton->setGeometry(centre - size.width() / 2, 0, size.width(), size.height());
    }
}

void CRASProgressDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // No layout moves the buttons, so a new width needs new positions.
    PlaceButtons();
}

void CRASProgressDlg::OnTimer(UINT nIDEvent)
{
    if (nIDEvent != ID_TIMER_REDIAL || m_bFinished)
        return;
    // Counts down before writing, so the first tick shows 9 and the tenth reaches 0 and dials.
    --m_nCountdown;
    m_strRedial = "Redial in " + std::to_string(m_nCountdown) + " sec";
    if (m_nCountdown <= 0) {
        m_timer.stop();
        HideDialButton();
        Dial();
    }
    // Dial may have failed at once and even called Finish; the members still exist here because
    // deletion is deferred. This call then shows whatever texts Dial left.
    UpdateTexts();
}

// Does nothing after Finish, so closing the window once connected neither hangs up nor reports a
// cancellation.
void CRASProgressDlg::OnCancel()
{
    if (m_bFinished)
        return;
    m_timer.stop();
    if (!m_hRasConn.empty())
        m_pRas->RasHangUp(m_hRasConn);
    HangUp();
    NotifyConnectFailed(kDialCancelled);
    Finish();
}

void CRASProgressDlg::UpdateTexts()
{
    m_pStatus->setText(QString::fromStdString(m_strStatus));
    m_pError->setText(QString::fromStdString(m_strError));
    m_pRedial->setText(QString::fromStdString(m_strRedial));
}

void CRASProgressDlg::Finish()
{
    m_bFinished = true;
    m_timer.stop();
    // Calls done rather than reject, which is overridden here to run OnCancel.
    QDialog::done(QDialog::Rejected);  // hides; WA_DeleteOnClose deletes later
    // Qt accepts repeated deleteLater calls; the object is deleted once, after control is back in
    // the event loop.
    deleteLater();
}
