#include "views/scheduler/prop_page_advanced.h"

#include "views/scheduler/schedule_entry.h"

#include "app/app_messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kMaxRedialAttempts = 99;
constexpr int kMaxShutdownDelay = 999;
constexpr size_t kErrorTextChars = 255;

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

QSpinBox* numberBox(int nMax, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(0, nMax);
    box->setAlignment(Qt::AlignRight);
    box->setGroupSeparatorShown(false);
    box->setEnabled(false);
    return box;
}

}  // namespace

CPropPageAdvanced::CPropPageAdvanced(ISchedulerHost* pHost, QWidget* pParent)
    : QWidget(pParent),
      m_pDialUpCheck(new QCheckBox(tr("Dial to the Internet"), this)),
      m_pConnections(new QComboBox(this)),
      m_pRedial(numberBox(kMaxRedialAttempts, this)),
      m_pHangUpCheck(new QCheckBox(tr("Hang Up connection"), this)),
      m_pShutdownCheck(new QCheckBox(tr("ShutDown"), this)),
      m_pShutdownKind(new QComboBox(this)),
      m_pDelay(numberBox(kMaxShutdownDelay, this)),
      m_pAuthorisationCheck(new QCheckBox(tr("Use authorisation"), this)),
      m_pLogin(new QLineEdit(this)),
      m_pPassword(new QLineEdit(this)),
      m_pHost(pHost)
{
    m_pConnections->setEnabled(false);
    m_pShutdownKind->addItems({tr("Power Off"), tr("Restart"), tr("Suspend"), tr("Hibernate"), tr("Log Off")});
    m_pShutdownKind->setEnabled(false);
    m_pLogin->setEnabled(false);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pPassword->setEnabled(false);

    auto* before = new QGroupBox(tr("Before action"), this);
    auto* beforeGrid = new QGridLayout(before);
    beforeGrid->addWidget(m_pDialUpCheck, 0, 0, 1, 2);
    beforeGrid->addWidget(new QLabel(tr("Connection"), before), 1, 0);
    beforeGrid->addWidget(m_pConnections, 1, 1);
    beforeGrid->addWidget(new QLabel(tr("Redial Attemts"), before), 2, 0);
    beforeGrid->addWidget(m_pRedial, 2, 1, Qt::AlignLeft);

    auto* after = new QGroupBox(tr("After action"), this);
    auto* afterGrid = new QGridLayout(after);
    afterGrid->addWidget(m_pHangUpCheck, 0, 0, 1, 3);
    afterGrid->addWidget(m_pShutdownCheck, 1, 0, 1, 3);
    afterGrid->addWidget(new QLabel(tr("Shutdown type"), after), 2, 0);
    afterGrid->addWidget(m_pShutdownKind, 2, 1, 1, 2);
    afterGrid->addWidget(new QLabel(tr("Delay before shutdown"), after), 3, 0);
    afterGrid->addWidget(m_pDelay, 3, 1, Qt::AlignLeft);
    afterGrid->addWidget(new QLabel(tr("sec"), after), 3, 2);

    auto* login = new QGroupBox(tr("Authorisation"), this);
    auto* loginGrid = new QGridLayout(login);
    loginGrid->addWidget(m_pAuthorisationCheck, 0, 0, 1, 2);
    loginGrid->addWidget(new QLabel(tr("Login"), login), 1, 0);
    loginGrid->addWidget(m_pLogin, 1, 1);
    loginGrid->addWidget(new QLabel(tr("Password"), login), 2, 0);
    loginGrid->addWidget(m_pPassword, 2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(before);
    layout->addWidget(after);
    layout->addWidget(login);
    layout->addStretch(1);

    connect(m_pDialUpCheck, &QCheckBox::clicked, this, [this] { OnDialUpClicked(); });
    connect(m_pHangUpCheck, &QCheckBox::clicked, this, [this] { m_bHangUp = !m_bHangUp; });
    connect(m_pShutdownCheck, &QCheckBox::clicked, this, [this] { OnShutdownClicked(); });
    connect(m_pAuthorisationCheck, &QCheckBox::clicked, this, [this] { OnAuthorisationClicked(); });
}

void CPropPageAdvanced::showEvent(QShowEvent* event)
{
    EnsureCreated();
    QWidget::showEvent(event);
}

void CPropPageAdvanced::EnsureCreated()
{
    if (m_bCreated)
        return;
    m_bCreated = true;
    OnInitDialog();
}

void CPropPageAdvanced::FillConnections()
{
    m_pConnections->clear();
    std::vector<std::string> names;
    ras::IRasService* service = m_pHost->GetRasService();
    const DWORD error = service ? service->RasEnumEntries(&names) : ras::ERROR_RASMAN_CANNOT_INITIALIZE;
    if (error != 0) {
        char text[400];
        std::snprintf(text, sizeof text, "RAS Error %u %s", static_cast<unsigned>(error),
                      ras::RasGetErrorString(error).substr(0, kErrorTextChars).c_str());
        m_pHost->AddLogEntry(text, LOG_ERROR, FALSE);
        return;
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    for (const std::string& name : names)
        m_pConnections->addItem(QString::fromStdString(name));
    if (m_pConnections->count() > 0)
        m_pConnections->setCurrentIndex(0);
}

void CPropPageAdvanced::OnInitDialog()
{
    FillConnections();
    m_pDialUpCheck->setChecked(m_bDialUp);
    m_pConnections->setEnabled(m_bDialUp);
    m_pRedial->setEnabled(m_bDialUp);
    if (m_bDialUp) {
        for (int i = 0; i < m_pConnections->count(); ++i) {
            if (startsWithNoCase(m_pConnections->itemText(i).toStdString(), m_strConnection)) {
                m_pConnections->setCurrentIndex(i);
                break;
            }
        }
    }
    m_pHangUpCheck->setChecked(m_bHangUp);
    const bool shutdown = m_nShutdown != SHUTDOWN_NONE;
    m_pShutdownKind->setCurrentIndex(shutdown ? std::clamp(m_nShutdown, 0, 4) : SHUTDOWN_POWEROFF);
    m_pShutdownCheck->setChecked(shutdown);
    m_pShutdownKind->setEnabled(shutdown);
    m_pDelay->setEnabled(shutdown);
    m_pAuthorisationCheck->setChecked(m_bAuthorisation);
    m_pLogin->setEnabled(m_bAuthorisation);
    m_pPassword->setEnabled(m_bAuthorisation);
    m_pRedial->setValue(static_cast<int>(std::min<UINT>(m_nRedialAttempts, kMaxRedialAttempts)));
    m_pDelay->setValue(static_cast<int>(std::min<UINT>(m_nShutdownDelay, kMaxShutdownDelay)));
    m_pLogin->setText(QString::fromStdString(m_strLogin));
    m_pPassword->setText(QString::fromStdString(m_strPassword));
}

void CPropPageAdvanced::ReadControls()
{
    if (!m_bCreated)
        return;
    m_nRedialAttempts = static_cast<UINT>(m_pRedial->value());
    m_nShutdownDelay = static_cast<UINT>(m_pDelay->value());
    m_strLogin = m_pLogin->text().toStdString();
    m_strPassword = m_pPassword->text().toStdString();
}

void CPropPageAdvanced::OnDialUpClicked()
{
    m_bDialUp = !m_bDialUp;
    m_pDialUpCheck->setChecked(m_bDialUp);
    m_pConnections->setEnabled(m_bDialUp);
    m_pRedial->setEnabled(m_bDialUp);
}

void CPropPageAdvanced::OnShutdownClicked()
{
    if (m_nShutdown == SHUTDOWN_NONE) {
        m_nShutdown = m_pShutdownKind->currentIndex();
    } else {
        m_nShutdown = SHUTDOWN_NONE;
    }
    const bool on = m_nShutdown != SHUTDOWN_NONE;
    m_pShutdownCheck->setChecked(on);
    m_pShutdownKind->setEnabled(on);
    m_pDelay->setEnabled(on);
}

void CPropPageAdvanced::OnAuthorisationClicked()
{
    m_bAuthorisation = !m_bAuthorisation;
    m_pAuthorisationCheck->setChecked(m_bAuthorisation);
    m_pLogin->setEnabled(m_bAuthorisation);
    m_pPassword->setEnabled(m_bAuthorisation);
}

std::string CPropPageAdvanced::GetConnection()
{
    if (m_bCreated)
        m_strConnection = m_bDialUp ? m_pConnections->currentText().toStdString() : std::string();
    return m_strConnection;
}

int CPropPageAdvanced::GetRedialAttempts()
{
    ReadControls();
    return static_cast<int>(m_nRedialAttempts);
}

int CPropPageAdvanced::GetShutdown()
{
    if (m_nShutdown != SHUTDOWN_NONE && m_bCreated)
        m_nShutdown = m_pShutdownKind->currentIndex();
    return m_nShutdown;
}

int CPropPageAdvanced::GetShutdownDelay()
{
    ReadControls();
    return static_cast<int>(m_nShutdownDelay);
}

std::string CPropPageAdvanced::GetLogin()
{
    ReadControls();
    return m_strLogin;
}

std::string CPropPageAdvanced::GetPassword()
{
    ReadControls();
    return m_strPassword;
}
