/*
 * Shows one line of a text file at a time and remembers in the profile where reading stopped, so
 * the next dialog goes on from there. The constructor reads the profile, opens the file and
 * fetches the first tip before it builds the controls; the Next button reads on through the same
 * open file, and the destructor stores the position and closes it. The start-up choice is written
 * by OnOK alone. Without a profile the dialog still works but remembers nothing.
 */
#include "app/tip_dlg.h"

#include "app/app_paths.h"
#include "app/dunmere_app.h"
#include "app/framework/cmd_target.h"
#include "app/options_dlg.h"
#include "app/resource.h"
#include "app/services/view_factories.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

namespace {

constexpr const char* kSection = "Tip";
constexpr const char* kStartUpValue = "StartUp";
constexpr const char* kFilePosValue = "FilePos";
constexpr const char* kTimeStampValue = "TimeStamp";

// Judged by the first character alone: an empty line, an indented line and one starting with ';'
// are no tips.
bool isSkipped(char first) { return first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == ';'; }

std::string trimmedEnd(std::string text)
{
    // Takes off the line break that fgets keeps and the one that ctime_r appends.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// May return null when there is neither a given stream nor an application, so each use of
// m_pStream is guarded. A stream that is used has to outlive the dialog, whose destructor writes
// to it.
Profile::CProfileStream* profileOf(Profile::CProfileStream* given)
{
    if (given)
        return given;
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetProfileStream() : nullptr;
}

}  // namespace

CTipDlg::CTipDlg(QWidget* pParent, Profile::CProfileStream* pStream) : QDialog(pParent), m_pStream(profileOf(pStream))
{
    int startUp = 0;
    long position = 0;
    std::string timeStamp;
    if (m_pStream) {
        m_pStream->BeginRead(kSection);
        startUp = m_pStream->ReadInt(kStartUpValue, 0);
        position = m_pStream->ReadInt(kFilePosValue, 0);
        timeStamp = m_pStream->ReadString(kTimeStampValue, "");
        m_pStream->EndRead();
    }
    // The profile holds the opposite of the tick box: 0, or no entry, means that tips are shown at
    // start-up.
    m_bStartup = !startUp;

    const std::string path = GetProgramFolder() + "/" + kTipsFileName;
    m_pTipFile = std::fopen(path.c_str(), "r");
    if (!m_pTipFile) {
        m_strTip = kNoTipsFileText;
    } else {
        struct stat info {};
        if (fstat(fileno(m_pTipFile), &info) == 0) {
            char text[64] = {};
            // st_ctime is the time of the last status change, which also moves when the file is
            // renamed or its permissions change, not just its contents.
            const time_t changed = info.st_ctime;
            if (ctime_r(&changed, text)) {
                const std::string fileTime = trimmedEnd(text);
                // A different time counts, not just a later one, because the saved offset belongs
                // to the old contents. On a first run the stored stamp is empty, so reading starts
                // at the top and the stamp is written.
                if (fileTime != timeStamp) {
                    position = 0;
                    if (m_pStream) {
                        m_pStream->BeginWrite(kSection);
                        m_pStream->WriteString(kTimeStampValue, fileTime);
                        m_pStream->EndWrite();
                    }
                }
            }
        }
        // An offset past the end is no error to fseek; the first read then fails and
        // GetNextTipString starts over at the top.
        if (position < 0 || std::fseek(m_pTipFile, position, SEEK_SET) != 0)
            ShowOptionsMessage(this, kTipsTroubleText, OptionsMessageIcon::Error);
        else
            GetNextTipString(m_strTip);
    }
    // Comes last because it copies the tip, the start-up choice and whether the file is open into
    // the controls.
    BuildControls();
}

CTipDlg::~CTipDlg()
{
    if (!m_pTipFile)
        return;
    // Points just after the last line read, so the next dialog begins with the following tip. It
    // is saved however the dialog was closed; the -1 of a failed ftell is not.
    const long position = std::ftell(m_pTipFile);
    if (m_pStream && position >= 0) {
        m_pStream->BeginWrite(kSection);
        m_pStream->WriteInt(kFilePosValue, static_cast<int>(position));
        m_pStream->EndWrite();
    }
    std::fclose(m_pTipFile);
}

void CTipDlg::GetNextTipString(std::string& tip)
{
    tip.clear();
    // A line in the file must be shorter than kMaxLine to be read as one tip.
    char line[kMaxLine];
    bool rewound = false;
    for (;;) {
        if (!std::fgets(line, sizeof line, m_pTipFile)) {
            // A file without any hint line is read through once, not forever.
            if (rewound)
                return;
            // At the end, reading wraps round to the first tip. The fseek also clears the
            // end-of-file state, which could otherwise make the next fgets fail again.
            if (std::fseek(m_pTipFile, 0, SEEK_SET) != 0) {
                ShowOptionsMessage(this, kTipsTroubleText, OptionsMessageIcon::Error);
                return;
            }
            rewound = true;
            continue;
        }
        if (line[0] == '\0' || isSkipped(line[0]))
            continue;
        tip = trimmedEnd(line);
        return;
    }
}

void CTipDlg::BuildControls()
{
    setWindowTitle(QStringLiteral("Tip of the Day"));
    auto* page = new QFrame;
    page->setObjectName(QStringLiteral("tipPage"));
    // The #tipPage selector limits the border and background to this frame; a style without it
    // would pass to the labels inside.
    page->setStyleSheet(QStringLiteral("#tipPage { background: palette(base); border: 1px solid palette(mid); }"));
    auto* bulb = new QLabel;
    bulb->setPixmap(QIcon(QStringLiteral(":/orvane/tip_bulb.svg")).pixmap(26, 32));
    bulb->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    bulb->setFixedWidth(48);
    bulb->setStyleSheet(QStringLiteral("background: palette(mid); padding-top: 8px;"));
    auto* heading = new QLabel(QString::fromUtf8(kDidYouKnowText));
    QFont headingFont(QStringLiteral("Times"));
    headingFont.setPixelSize(22);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    m_pTipText = new QLabel;
    QFont tipFont(QStringLiteral("Arial"));
    tipFont.setPixelSize(16);
    m_pTipText->setFont(tipFont);
    m_pTipText->setWordWrap(true);
    m_pTipText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_pTipText->setMinimumSize(320, 110);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(10, 8, 10, 8);
    text->addWidget(heading);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    text->addWidget(rule);
    text->addWidget(m_pTipText, 1);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(bulb);
    pageLayout->addLayout(text, 1);

    m_pStartup = new QCheckBox(QStringLiteral("&Show tips on startup"));
    m_pNext = new QPushButton(QStringLiteral("Next Tip"));
    m_pOk = new QPushButton(QStringLiteral("OK"));
    m_pOk->setDefault(true);
    // Without a file there is nothing to step through.
    m_pNext->setEnabled(m_pTipFile != nullptr);
    connect(m_pNext, &QPushButton::clicked, this, &CTipDlg::OnNextTip);
    connect(m_pOk, &QPushButton::clicked, this, &CTipDlg::OnOK);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pStartup);
    buttons->addStretch(1);
    buttons->addWidget(m_pNext);
    buttons->addWidget(m_pOk);
    // A layout made on the dialog gives it ownership of the widgets created without a parent
    // above.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page, 1);
    layout->addLayout(buttons);

    m_pStartup->setChecked(m_bStartup);
    m_pTipText->setText(QString::fromUtf8(m_strTip));
}

int CTipDlg::DoModal()
{
    // Without a tips file the dialog is never run: the caller gets a beep and the same IDOK as
    // after the OK button.
    if (!m_pTipFile) {
        QApplication::beep();
        return IDOK;
    }
    return exec();
}

void CTipDlg::OnNextTip()
{
    if (!m_pTipFile)
        return;
    GetNextTipString(m_strTip);
    m_pTipText->setText(QString::fromUtf8(m_strTip));
}

void CTipDlg::OnOK()
{
    // The box is read before the dialog ends, and its opposite is stored: ticked writes 0.
    m_bStartup = m_pStartup->isChecked();
    done(IDOK);
    if (m_pStream) {
        m_pStream->BeginWrite(kSection);
        m_pStream->WriteInt(kStartUpValue, !m_bStartup);
        m_pStream->EndWrite();
    }
}

// The tick box is not read here, so a changed start-up choice is dropped.
void CTipDlg::OnCancel() { done(IDCANCEL); }

void CTipDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        // The parent gets the help command if it can take commands; otherwise, or without a
        // parent, the main window does. dynamic_cast of a null pointer gives null, so a missing
        // window needs no test of its own.
        if (auto* owner = dynamic_cast<CCmdTarget*>(parentWidget()))
            owner->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        else if (CWinApp* app = AfxGetApp(); app && dynamic_cast<CCmdTarget*>(app->m_pMainWnd.data()))
            dynamic_cast<CCmdTarget*>(app->m_pMainWnd.data())->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        return;
    }
    QDialog::keyPressEvent(event);
}
