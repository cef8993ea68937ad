/*
 * Builds three option pages from Qt widgets and moves values between those widgets and the shared
 * options object. OnInitDialog creates the controls, wires the signals that grey out dependent
 * fields, and loads the stored values last. Where a page has a Validate, it checks the typed text
 * and shows a message without storing anything; ApplyChanges then writes the widgets back. The
 * return value of ApplyChanges differs by page, so a caller cannot read it as plain success. The
 * free functions at the top and middle hold the text, folder, port and address checks the pages
 * rely on.
 */
#include "app/options_pages_stream.h"

#include "app/main_director.h"
#include "app/main_options.h"
#include "app/resource.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include <cctype>
#include <cstdio>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;
constexpr int kMaxPort = 65535;

// The cast to unsigned char matters: tolower is undefined for negative values, which plain char
// gives for bytes above 127. An empty prefix matches any text.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The result is UTF-8, which is what toStdString gives and fromStdString expects on the way back.
std::string textOf(const QLineEdit* edit) { return edit->text().toStdString(); }

// stat follows symbolic links, so a link to a folder counts as a folder. An empty path is refused,
// and so is one that stat cannot reach, for instance for lack of permission.
bool isFolder(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A disc or a file system mounted read-only: recordings cannot go there.
bool isUnwritableDisk(const std::string& path)
{
    // The file system type tells a disc apart by its magic number. If statfs fails, the check
    // falls through to the mount flags.
    struct statfs disk {};
    if (statfs(path.c_str(), &disk) == 0 &&
        (static_cast<long>(disk.f_type) == kIso9660Magic || static_cast<long>(disk.f_type) == kUdfMagic))
        return true;
    // A failure here yields false, so a disk that cannot be queried counts as writable and brings
    // no warning.
    struct statvfs mount {};
    return statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0;
}

// The folder as the options keep it: absolute, ending in '/'.
std::string normalisedFolder(std::string folder)
{
    // The folder must not be empty, since front() has no meaning then; ApplyChanges ensures this
    // by calling isFolder first. With /home/user as the current directory, "music" becomes
    // "/home/user/music/". If getcwd fails the path stays relative and just gains its slash.
    if (folder.front() != '/') {
        char current[PATH_MAX] = {};
        if (getcwd(current, sizeof current))
            folder = QFileInfo(QString::fromUtf8(current) + '/' + QString::fromStdString(folder))
                         .absoluteFilePath()
                         .toStdString();
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// The box starts without a parent. It gets one when it joins the page's layout, directly or
// through a nested one, and Qt then deletes it with the page.
QGroupBox* group(const char* title) { return new QGroupBox(QString::fromUtf8(title)); }

}  // namespace

// The list entry is the text searched and the stored value is the prefix, so a shortened stored
// value still finds its full entry.
int FindClientIdentification(const std::string& text)
{
    const int count = static_cast<int>(kClientIdentifications.size());
    // Steps 1 to 5 visit indexes 1, 2, 3, 4 and then 0. "winamp" therefore gives 1, although 2 and
    // 3 begin with it too, and "XMMS" is found at the last step as 0.
    for (int step = 1; step <= count; ++step) {
        const int index = step % count;
        if (startsWithIgnoringCase(kClientIdentifications[static_cast<size_t>(index)], text))
            return index;
    }
    return -1;
}

bool IsPortText(const std::string& text)
{
    // The length limit also protects stoi below, which throws on values too large for an int. Five
    // digits reach 99999 at most.
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    // Leading zeros are accepted: "00080" reads as 80. "0" and "70000" pass the digit test and
    // fail here.
    const int port = std::stoi(text);
    return port >= 1 && port <= kMaxPort;
}

// inet_pton takes just the full four-part form, so "127.1" and host names are refused. It returns
// 0 for malformed text, hence the comparison with 1. That the address belongs to this computer is
// not checked.
bool IsRelayAddress(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Cancelling leaves m_strFolder as it was, so GetFolder is meaningful only after IDOK. The dialog
// reports a cancel as an empty string.
int CMyBrowseForFolder::DoModal(const std::string& initialFolder)
{
    const QString chosen = QFileDialog::getExistingDirectory(
        m_pOwner, QStringLiteral("Choose the work folder"), QString::fromStdString(initialFolder),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty())
        return IDCANCEL;
    m_strFolder = chosen.toStdString();
    return IDOK;
}

void CPropPageOptionsPlay::OnInitDialog()
{
    auto* play = group("Play");
    m_pDefaultPlayer = new QRadioButton(QStringLiteral(" Default system player"));
    m_pExternalPlayer = new QRadioButton(QStringLiteral(" External player"));
    m_pInternalPlayer = new QRadioButton(QStringLiteral(" Internal player"));
    auto* players = new QButtonGroup(this);
    for (QRadioButton* button : {m_pDefaultPlayer, m_pExternalPlayer, m_pInternalPlayer}) {
        players->addButton(button);
        // A switch between two players emits toggled twice, once for the button going off and once
        // for the one going on. UpdateEnabling reads the current state of the buttons, so the
        // repeat does no harm.
        connect(button, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });
    }
    m_pPath = new QLineEdit;
    m_pBrowse = new QPushButton(QStringLiteral("..."));
    connect(m_pBrowse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select the external player"), QString(),
                                                          QStringLiteral("Programs (*);;All files (*)"));
        // A cancelled dialog returns an empty path, and the text already in the field is kept.
        if (!path.isEmpty())
            m_pPath->setText(path);
    });
    auto* buffer = group("Streaming Data Buffer");
    m_pBuffer = new QSlider(Qt::Horizontal);
    // The slider works in bytes, 0 to 1048576. A tick and a page step are 104857 bytes, so ten
    // steps cover nearly the whole range.
    m_pBuffer->setRange(0, kMaxBufferSize);
    m_pBuffer->setTickInterval(kBufferTickStep);
    m_pBuffer->setTickPosition(QSlider::TicksBelow);
    m_pBuffer->setPageStep(kBufferTickStep);
    auto* scale = new QHBoxLayout;
    scale->addWidget(new QLabel(QStringLiteral("0")));
    scale->addWidget(m_pBuffer, 1);
    scale->addWidget(new QLabel(QStringLiteral("1Mb")));
    auto* hint = new QLabel(QStringLiteral("Increase this value to give better skip protection on slower connection"));
    hint->setWordWrap(true);
    auto* bufferLayout = new QVBoxLayout(buffer);
    bufferLayout->addLayout(scale);
    bufferLayout->addWidget(hint);

    auto* path = new QHBoxLayout;
    path->setContentsMargins(20, 0, 0, 0);
    path->addWidget(m_pPath, 1);
    path->addWidget(m_pBrowse);
    auto* playLayout = new QVBoxLayout(play);
    playLayout->addWidget(m_pDefaultPlayer);
    playLayout->addWidget(m_pExternalPlayer);
    playLayout->addLayout(path);
    playLayout->addWidget(m_pInternalPlayer);
    auto* bufferIndent = new QHBoxLayout;
    bufferIndent->setContentsMargins(20, 0, 0, 0);
    bufferIndent->addWidget(buffer);
    playLayout->addLayout(bufferIndent);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(play);
    layout->addStretch(1);

    // The stored state goes in after the path, browse button and slider exist, because setChecked
    // can fire toggled and UpdateEnabling dereferences all three. The button group is exclusive:
    // if several flags are set, the last one checked wins.
    m_pDefaultPlayer->setChecked(m_pOptions->m_bDefaultPlayer != 0);
    m_pExternalPlayer->setChecked(m_pOptions->m_bExternalPlayer != 0);
    m_pInternalPlayer->setChecked(m_pOptions->m_bInternalPlayer != 0);
    m_pPath->setText(QString::fromStdString(m_pOptions->m_strExternalPlayerPath));
    m_pBuffer->setValue(m_pOptions->m_nStreamingBufferSize);
    // Needed even after the setChecked calls: with no flag set no button changes state, toggled
    // does not fire, and the fields would stay enabled.
    UpdateEnabling();
}

void CPropPageOptionsPlay::UpdateEnabling()
{
    m_pPath->setEnabled(m_pExternalPlayer->isChecked());
    m_pBrowse->setEnabled(m_pExternalPlayer->isChecked());
    m_pBuffer->setEnabled(m_pInternalPlayer->isChecked());
}

int CPropPageOptionsPlay::ApplyChanges()
{
    // TRUE means neither the player choice nor the path differs from what was stored. The buffer
    // size has no part in this answer.
    int answer = TRUE;
    const int checks[3] = {m_pDefaultPlayer->isChecked(), m_pExternalPlayer->isChecked(),
                           m_pInternalPlayer->isChecked()};
    int* stored[3] = {&m_pOptions->m_bDefaultPlayer, &m_pOptions->m_bExternalPlayer, &m_pOptions->m_bInternalPlayer};
    // Both arrays must keep the same order, since the index pairs a button with its field. The
    // comparison is by truth value, so a stored 2 and a checked button count as equal.
    for (int i = 0; i < 3; ++i) {
        if ((*stored[i] != 0) != (checks[i] != 0))
            answer = FALSE;
        *stored[i] = checks[i];
    }
    const std::string path = textOf(m_pPath);
    if (path != m_pOptions->m_strExternalPlayerPath) {
        m_pOptions->m_strExternalPlayerPath = path;
        answer = FALSE;
    }
    m_pOptions->m_nStreamingBufferSize = m_pBuffer->value();
    char tip[64];
    // Whole kilobytes, rounded down: 104857 bytes show as 102 and the full range as 1024.
    std::snprintf(tip, sizeof tip, kBufferTipFormat, m_pOptions->m_nStreamingBufferSize / 1024);
    if (m_pDirector)
        m_pDirector->SetStatusPaneTip(ID_INDICATOR_BUFFER, tip);
    return answer;
}

void CPropPageOptionsRecord::OnInitDialog()
{
    auto* record = group("Record");
    m_pFolder = new QLineEdit;
    m_pBrowse = new QPushButton(QStringLiteral("..."));
    connect(m_pBrowse, &QPushButton::clicked, this, [this] {
        CMyBrowseForFolder picker(this);
        // The picker opens at the folder now in the field, which may not have been applied yet.
        // Choosing one changes just the field; the options follow in ApplyChanges.
        if (picker.DoModal(textOf(m_pFolder)) == IDOK)
            m_pFolder->setText(QString::fromStdString(picker.GetFolder()));
    });
    m_pSeparateFolder = new QCheckBox(QStringLiteral("Record each track to a separate dir"));
    m_pOverwriteTrack = new QCheckBox(QStringLiteral("Overwrite existing tracks"));
    m_pDatetimeFolder = new QCheckBox(QStringLiteral("DateTime dirs ( like MyRadio(11-10-2003) )"));
    auto* folder = new QHBoxLayout;
    folder->addWidget(m_pFolder, 1);
    folder->addWidget(m_pBrowse);
    auto* recordLayout = new QVBoxLayout(record);
    recordLayout->addWidget(new QLabel(QStringLiteral("Work folder:")));
    recordLayout->addLayout(folder);
    recordLayout->addWidget(m_pSeparateFolder);
    recordLayout->addWidget(m_pOverwriteTrack);
    recordLayout->addWidget(m_pDatetimeFolder);

    auto* recognition = group("Track recognition");
    m_pRecognizeTracks = new QCheckBox(QStringLiteral("Recognize tracks"));
    auto* explanation = new QLabel(
        QStringLiteral("Track recognition enables Orvane to split \nincoming radio stream into separate files."));
    explanation->setWordWrap(true);
    auto* recognitionLayout = new QVBoxLayout(recognition);
    recognitionLayout->addWidget(m_pRecognizeTracks);
    recognitionLayout->addWidget(explanation);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(record);
    layout->addWidget(recognition);
    layout->addStretch(1);

    m_pSeparateFolder->setChecked(m_pOptions->m_bSeparateFolder != 0);
    m_pOverwriteTrack->setChecked(m_pOptions->m_bOverwriteTrack != 0);
    m_pDatetimeFolder->setChecked(m_pOptions->m_bDatetimeFolder != 0);
    m_pRecognizeTracks->setChecked(m_pOptions->m_bRecognizeTracks != 0);
    m_pFolder->setText(QString::fromStdString(m_pOptions->m_strWorkFolder));
}

// An unchanged folder passes even if it no longer exists, so a missing disk does not stop the user
// from changing other settings.
BOOL CPropPageOptionsRecord::Validate()
{
    const std::string folder = textOf(m_pFolder);
    if (folder == m_pOptions->m_strWorkFolder || isFolder(folder))
        return TRUE;
    ShowOptionsMessage(this, kPathDoesNotExistText, OptionsMessageIcon::Error);
    return FALSE;
}

int CPropPageOptionsRecord::ApplyChanges()
{
    // Three answers are possible: 1 when nothing changed, 0 when a flag or the folder changed, and
    // 2 when the folder was refused.
    int answer = 1;
    const int checks[4] = {m_pSeparateFolder->isChecked(), m_pOverwriteTrack->isChecked(),
                           m_pDatetimeFolder->isChecked(), m_pRecognizeTracks->isChecked()};
    int* stored[4] = {&m_pOptions->m_bSeparateFolder, &m_pOptions->m_bOverwriteTrack, &m_pOptions->m_bDatetimeFolder,
                      &m_pOptions->m_bRecognizeTracks};
    // The flags are stored before the folder is looked at, so they stay applied even when the
    // answer is 2.
    for (int i = 0; i < 4; ++i) {
        if ((*stored[i] != 0) != (checks[i] != 0))
            answer = 0;
        *stored[i] = checks[i];
    }
    std::string folder = textOf(m_pFolder);
    if (folder == m_pOptions->m_strWorkFolder)
        return answer;
    // The folder is tested again because ApplyChanges does not depend on Validate having run, and
    // the folder may have gone since. The stored folder is left alone on failure.
    if (!isFolder(folder)) {
        ShowOptionsMessage(this, kPathDoesNotExistText, OptionsMessageIcon::Error);
        return 2;
    }
    folder = normalisedFolder(folder);
    // The disk warning does not stop the change: the folder is stored below in either case. The
    // free space watch moves to the new folder only when no warning was given.
    if (isUnwritableDisk(folder))
        ShowOptionsMessage(this, kCantWriteOnDiskText, OptionsMessageIcon::Warning);
    else if (m_pDirector)
        m_pDirector->RestartFreeSpaceWatch(folder);
    m_pOptions->m_strWorkFolder = folder;
    // The field takes the normalised form so that the next apply finds both texts equal. Otherwise
    // "/music" would differ from the stored "/music/" and count as a new change.
    m_pFolder->setText(QString::fromStdString(folder));
    if (m_pDialog)
        m_pDialog->NotifyWorkFolderChanged();
    return 0;
}

void CPropPageOptionsNetwork::OnInitDialog()
{
    auto* network = group("Network");
    m_pClient = new QComboBox;
    for (const char* client : kClientIdentifications)
        m_pClient->addItem(QString::fromUtf8(client));
    m_pUseRelay = new QCheckBox(QStringLiteral("Use relay port"));
    m_pRelayPort = new QLineEdit;
    // The pattern limits typing to five digits but still lets through an empty field, "0" or
    // "99999"; Validate settles the range. setText does not consult the validator, so stored text
    // appears as it is.
    m_pRelayPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), this));
    m_pRelayPort->setMaximumWidth(80);
    m_pSearchRelay = new QCheckBox(QStringLiteral("Search relay port"));
    m_pRelayAddress = new QLineEdit;
    m_pRelayAddress->setToolTip(
        QStringLiteral("127.0.0.1: only this computer can listen along; 0.0.0.0: every network"));
    connect(m_pUseRelay, &QCheckBox::toggled, this, [this] { UpdateRelayEnabling(); });
    auto* networkLayout = new QGridLayout(network);
    networkLayout->addWidget(new QLabel(QStringLiteral("Client Identification:")), 0, 0);
    networkLayout->addWidget(m_pClient, 0, 1);
    networkLayout->addWidget(m_pUseRelay, 1, 0);
    networkLayout->addWidget(m_pRelayPort, 1, 1, Qt::AlignLeft);
    networkLayout->addWidget(m_pSearchRelay, 2, 0);
    networkLayout->addWidget(new QLabel(QStringLiteral("Relay address:")), 3, 0);
    networkLayout->addWidget(m_pRelayAddress, 3, 1);
    m_pDirectoryHost = new QLineEdit;
    m_pDirectoryHost->setPlaceholderText(QStringLiteral("host or host:port"));
    m_pDirectoryHost->setToolTip(QStringLiteral("The station directory the Search view asks"));
    networkLayout->addWidget(new QLabel(QStringLiteral("Station directory:")), 4, 0);
    networkLayout->addWidget(m_pDirectoryHost, 4, 1);

    auto* proxy = group("Proxy Server");
    m_pUseProxy = new QCheckBox(QStringLiteral("Use proxy server for internet connections"));
    connect(m_pUseProxy, &QCheckBox::toggled, this, [this] { UpdateProxyEnabling(); });
    m_pProxyAddress = new QLineEdit;
    m_pProxyPort = new QLineEdit;
    m_pProxyPort->setMaximumWidth(70);
    m_pProxyLogin = new QLineEdit;
    m_pProxyPassword = new QLineEdit;
    m_pProxyPassword->setEchoMode(QLineEdit::Password);
    const char* labels[4] = {"Address:", "Port:", "Login:", "Password:"};
    for (size_t i = 0; i < m_proxyLabels.size(); ++i)
        m_proxyLabels[i] = new QLabel(QString::fromUtf8(labels[i]));
    auto* proxyLayout = new QGridLayout(proxy);
    proxyLayout->addWidget(m_pUseProxy, 0, 0, 1, 4);
    proxyLayout->addWidget(m_proxyLabels[0], 1, 0);
    proxyLayout->addWidget(m_pProxyAddress, 1, 1);
    proxyLayout->addWidget(m_proxyLabels[1], 1, 2);
    proxyLayout->addWidget(m_pProxyPort, 1, 3);
    proxyLayout->addWidget(m_proxyLabels[2], 2, 0);
    proxyLayout->addWidget(m_pProxyLogin, 2, 1, 1, 3);
    proxyLayout->addWidget(m_proxyLabels[3], 3, 0);
    proxyLayout->addWidget(m_pProxyPassword, 3, 1, 1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(network);
    layout->addWidget(proxy);
    layout->addStretch(1);

    // An index of -1 leaves the box with no selection. A stored "WinAmp" selects "WinAmp/1.0", and
    // that full text is what the next apply stores.
    m_pClient->setCurrentIndex(FindClientIdentification(m_pOptions->m_strClientIdentification));
    m_pUseRelay->setChecked(m_pOptions->m_bUseRelayPort != 0);
    m_pSearchRelay->setChecked(m_pOptions->m_bSearchRelayPort != 0);
    m_pUseProxy->setChecked(m_pOptions->m_bUseProxy != 0);
    m_pRelayPort->setText(QString::fromStdString(m_pOptions->m_strRelayPort));
    m_pRelayAddress->setText(QString::fromStdString(m_pOptions->m_strRelayBindAddress));
    m_pDirectoryHost->setText(QString::fromStdString(m_pOptions->m_strDirectoryHost));
    m_pProxyAddress->setText(QString::fromStdString(m_pOptions->m_strProxyAddress));
    m_pProxyPort->setText(QString::fromStdString(m_pOptions->m_strProxyPort));
    m_pProxyLogin->setText(QString::fromStdString(m_pOptions->m_strProxyLogin));
    m_pProxyPassword->setText(QString::fromStdString(m_pOptions->m_strProxyPassword));
    // An unchecked box that is set to unchecked emits no toggled, so both groups need this first
    // pass to be greyed out.
    UpdateRelayEnabling();
    UpdateProxyEnabling();
}

void CPropPageOptionsNetwork::UpdateRelayEnabling()
{
    const bool relay = m_pUseRelay->isChecked();
    m_pRelayPort->setEnabled(relay);
    m_pSearchRelay->setEnabled(relay);
    m_pRelayAddress->setEnabled(relay);
}

// Disabling the fields keeps their text, and ApplyChanges still stores it, so address and login
// survive while the proxy is off.
void CPropPageOptionsNetwork::UpdateProxyEnabling()
{
    const bool proxy = m_pUseProxy->isChecked();
    for (QLineEdit* edit : {m_pProxyAddress, m_pProxyPort, m_pProxyLogin, m_pProxyPassword})
        edit->setEnabled(proxy);
    for (QLabel* label : m_proxyLabels)
        label->setEnabled(proxy);
}

BOOL CPropPageOptionsNetwork::Validate()
{
    const std::string relayPort = textOf(m_pRelayPort);
    // A port that is typed in is checked even while the relay is off, so "0" is refused either
    // way. An empty port is accepted only when the relay is off.
    if ((m_pUseRelay->isChecked() || !relayPort.empty()) && !IsPortText(relayPort)) {
        ShowOptionsMessage(this, kRelayPortRangeText, OptionsMessageIcon::Error);
        return FALSE;
    }
    if (m_pUseRelay->isChecked() && !IsRelayAddress(textOf(m_pRelayAddress))) {
        ShowOptionsMessage(this, kRelayAddressText, OptionsMessageIcon::Error);
        return FALSE;
    }
    const std::string proxyPort = textOf(m_pProxyPort);
    // An empty port passes here even with the proxy ticked, because ApplyChanges then turns the
    // proxy off. While the proxy is off the port is stored unchecked.
    if (m_pUseProxy->isChecked() && !proxyPort.empty() && !IsPortText(proxyPort)) {
        ShowOptionsMessage(this, kProxyPortRangeText, OptionsMessageIcon::Error);
        return FALSE;
    }
    return TRUE;
}

// Stores the fields without checking them, so Validate has to pass first. The answer is TRUE
// whether or not a value changed.
int CPropPageOptionsNetwork::ApplyChanges()
{
    m_pOptions->m_strClientIdentification = m_pClient->currentIndex() < 0 ? "" : m_pClient->currentText().toStdString();
    m_pOptions->m_strRelayPort = textOf(m_pRelayPort);
    m_pOptions->m_bUseRelayPort = m_pUseRelay->isChecked();
    m_pOptions->m_bAutoReconnect = 1;
    m_pOptions->m_bSearchRelayPort = m_pSearchRelay->isChecked();
    m_pOptions->m_strRelayBindAddress = textOf(m_pRelayAddress);
    m_pOptions->m_strDirectoryHost = m_pDirectoryHost->text().trimmed().toStdString();
    m_pOptions->m_strProxyAddress = textOf(m_pProxyAddress);
    m_pOptions->m_strProxyPort = textOf(m_pProxyPort);
    m_pOptions->m_strProxyLogin = textOf(m_pProxyLogin);
    m_pOptions->m_strProxyPassword = textOf(m_pProxyPassword);
    // Reads the address and port stored just above, so it must stay after them. With an address
    // but no port the flag becomes 0 even if the box is ticked.
    m_pOptions->m_bUseProxy =
        m_pOptions->m_strProxyAddress.empty() || m_pOptions->m_strProxyPort.empty() ? 0 : m_pUseProxy->isChecked();
    return TRUE;
}
