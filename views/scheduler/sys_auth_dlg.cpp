/*
 * Shows a modal form for an account name and a masked password. The two public strings are the
 * exchange with the caller: the first show copies them into the edits, and OK copies the edits
 * back before the dialog is accepted. After Cancel the strings do not hold what was typed, though
 * an empty account may already have been filled with the current user's name.
 */
#include "views/scheduler/sys_auth_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

#include <pwd.h>
#include <unistd.h>

std::string GetCurrentUserName()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // No matching user also returns 0, with found left null, so both are tested. pw_name points
    // into buffer, and the returned string copies it before buffer goes.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    char name[256];
    if (getlogin_r(name, sizeof name) == 0)
        return name;
    return {};
}

CSysAuthDlg::CSysAuthDlg(QWidget* parent)
    : QDialog(parent), m_pAccountEdit(new QLineEdit(this)), m_pPasswordEdit(new QLineEdit(this))
{
    setWindowTitle(tr("System Login Required"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* text =
        new QLabel(tr("Enter your user login and password. \nThis task will be scheduled to run for this user"), this);
    text->setWordWrap(true);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);

    auto* group = new QGroupBox(tr("Logon"), this);
    auto* fields = new QFormLayout(group);
    m_pPasswordEdit->setEchoMode(QLineEdit::Password);
    fields->addRow(tr("User Name:"), m_pAccountEdit);
    fields->addRow(tr("Password:"), m_pPasswordEdit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // OK goes through OnOK rather than straight to accept(), or the caller would read the old
    // strings.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

CSysAuthDlg::~CSysAuthDlg() { m_pPasswordEdit->clear(); }

void CSysAuthDlg::OnInitDialog()
{
    if (m_strAccount.empty())
        m_strAccount = GetCurrentUserName();
    m_pAccountEdit->setText(QString::fromStdString(m_strAccount));
    m_pPasswordEdit->setText(QString::fromStdString(m_strAccountPassword));
}

void CSysAuthDlg::showEvent(QShowEvent* event)
{
    // A dialog can be shown more than once; the flag keeps a later show from overwriting what the
    // user has typed.
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
    m_pPasswordEdit->setFocus();
}

void CSysAuthDlg::OnOK()
{
    m_strAccount = m_pAccountEdit->text().toStdString();
    m_strAccountPassword = m_pPasswordEdit->text().toStdString();
    accept();
}
