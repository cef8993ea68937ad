/*
 * Builds and runs a modal login form that turns four string members into an entered user name and
 * password. The caller fills the members and calls DoModal, which copies them into the controls
 * and then blocks in exec. OK goes through OnOK, which writes the two edits back into the members
 * before the dialog closes. Cancel goes straight to reject, so the members keep what the caller
 * put there.
 */
#include "views/radio/auth_dlg.h"

#include "app/services/view_factories.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr const char* kCaption = "Media login required";
constexpr const char* kPrompt = "Please enter your user name and password for the\nfollowing server.";
constexpr int kIconSize = 32;
constexpr int kEditWidth = 240;

// The limit counts QString's UTF-16 units, not the bytes of the result: 1023 letters "é" pass
// uncut and become 2046 bytes of UTF-8.
std::string cut(const QString& text) { return text.left(CAuthDlg::kMaxCredentialChars).toStdString(); }

}  // namespace

// The controls are created without a parent; the layouts below give them one, and with it an owner
// that deletes them.
CAuthDlg::CAuthDlg(QWidget* parent)
    : QDialog(parent),
      m_pServer(new QLabel),
      m_pRealm(new QLabel),
      m_pUserName(new QLineEdit),
      m_pPassword(new QLineEdit)
{
    setWindowTitle(QString::fromUtf8(kCaption));
    setObjectName(QStringLiteral("AuthDlg"));

    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(kIconSize, kIconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* prompt = new QLabel(QString::fromUtf8(kPrompt));

    m_pServer->setObjectName(QStringLiteral("Server"));
    m_pRealm->setObjectName(QStringLiteral("Realm"));
    m_pUserName->setObjectName(QStringLiteral("UserName"));
    m_pPassword->setObjectName(QStringLiteral("Password"));
    // Plain text keeps a server or realm string that contains tags from being rendered as markup,
    // which a QLabel would otherwise detect by itself.
    for (QLabel* text : {m_pServer, m_pRealm}) {
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setTextFormat(Qt::PlainText);
    }
    m_pUserName->setMaxLength(kMaxCredentialChars);
    m_pPassword->setMaxLength(kMaxCredentialChars);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pUserName->setMinimumWidth(kEditWidth);

    auto* logon = new QGroupBox(QStringLiteral("Logon"));
    logon->setObjectName(QStringLiteral("Logon"));
    auto* fields = new QFormLayout(logon);
    fields->addRow(QStringLiteral("Server:"), m_pServer);
    fields->addRow(QStringLiteral("Realm:"), m_pRealm);
    fields->addRow(QStringLiteral("User Name:"), m_pUserName);
    fields->addRow(QStringLiteral("Password:"), m_pPassword);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Enter in either edit then acts as OK.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAuthDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(prompt, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(logon);
    layout->addWidget(buttons);
    // The dialog follows its layout's size hint and cannot be resized by hand, so it still fits
    // when OnInitDialog sets longer server and realm texts later.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CAuthDlg::~CAuthDlg() = default;

int CAuthDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Runs before exec, so each DoModal starts from the current members, including a pair left by an
// earlier OK.
void CAuthDlg::OnInitDialog()
{
    m_pServer->setText(QString::fromStdString(m_strServer));
    m_pRealm->setText(QString::fromStdString(m_strRealm));
    m_pUserName->setText(QString::fromStdString(m_strUserName).left(kMaxCredentialChars));
    m_pPassword->setText(QString::fromStdString(m_strPassword).left(kMaxCredentialChars));
    m_pUserName->setFocus();
}

// Focus is set again once the base class has handled the show, so typing starts in the user name
// even when that field is already filled.
void CAuthDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_pUserName->setFocus();
}

void CAuthDlg::OnOK()
{
    m_strUserName = cut(m_pUserName->text());
    m_strPassword = cut(m_pPassword->text());
    // The edits let the password go as soon as it is read.
    m_pPassword->clear();
    // Accepting comes last because it ends the exec in DoModal, after which the caller reads the
    // members.
    accept();
}
