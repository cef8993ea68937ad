/*
 * Asks the user for a station's address, description and genre, and can fetch a playlist to find
 * the stream address inside it. DoModal fills the controls from the options, the stored history
 * and the clipboard, then runs the dialog; OnOK checks the address before it stores anything. A
 * fetch runs on one worker thread that shares a FETCH_JOB with the dialog, and ends either in
 * OnFetchDone, called from the event loop, or in StopFetch, which reject and the destructor call.
 * Both join the worker, give the address box and OK back, and clear m_pJob, so another fetch can
 * start.
 */
#include "views/radio/add_location_dlg.h"

#include "app/dunmere_app.h"
#include "app/profile.h"
#include "app/secret_text.h"
#include "app/station_address.h"
#include "app/services/station_genres.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

constexpr const char* kAddCaption = "Add Location";
constexpr const char* kModifyCaption = "Modify Location";
constexpr const char* kRetrieveTip = "Retrieve IP from the playlist";
constexpr const char* kDefaultActionText = "Default  Action Now";
constexpr const char* kErrorCaption = "Error";
// The default action box's text by the NewURLAction option; 3 hides it.
constexpr const char* kActionTexts[] = {"Play now", "Record now", "Play & Record now"};
// Also the number of entries in kActionTexts, so the test against it in OnInitDialog keeps the
// index inside the array.
constexpr int kNoAction = 3;
constexpr const char* kPlaylistExtensions[] = {".pls", ".m3u", ".asx", ".ram"};
// The address box shows a typical stream address whole.
constexpr int kAddressChars = 56;

QString controlName(int id) { return QStringLiteral("Control%1").arg(id); }

// The default action box's key, N, on the "now" its texts end with.
const QString kActionKey = QStringLiteral(" now");
const QString kActionMnemonic = QStringLiteral(" &now");

// A text for a check box or button, its '&' shown as written.
QString plainLabel(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

std::string trimmedRight(std::string text)
{
    // The cast matters for bytes above 127, such as those of UTF-8 letters: isspace is undefined
    // for a negative char.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// What a fetched playlist gives: the stream address, or why there is none.
struct PLAYLIST_ANSWER {
    std::string url;
    std::string reason;
};

// Fills exactly one of the two fields: the address when there is one, otherwise the reason.
// OnFetchDone tells success from failure by whether url is empty.
PLAYLIST_ANSWER readPlaylist(const HTTP_BODY& body, const std::string& contentType)
{
    // The text ends at its first zero byte.
    const std::string text(body.Data.c_str());
    if (text.empty())
        return {{}, "The server sent nothing."};
    // Tested before the search for an address, so a link in a web page is not taken for the
    // stream.
    if (IsHtmlPage(text, contentType))
        return {{}, "The address gives a web page, not a playlist. Copy the stream's address from the page instead."};
    std::string url = FindStreamUrl(text);
    if (!url.empty())
        return {url, {}};
    // Asked only when no stream address was found, so a playlist that names both local files and a
    // stream still gives its stream.
    if (NamesLocalFiles(text))
        return {{}, "The playlist names files on a computer, not a stream: they cannot be a station."};
    return {{}, "The playlist holds no stream address."};
}

}  // namespace

// One fetch, shared by the dialog and its worker: the worker writes body and
// result, and the dialog reads them only after it has joined the worker.
struct CAddLocationDlg::FETCH_JOB {
    std::string url;
    HTTP_PROXY proxy;
    PLAYLIST_FETCH_LIMITS limits;
    // The one member both threads use at the same time: StopFetch sets it while the fetch is
    // running. The members above it are filled in before the worker starts and are not changed
    // afterwards.
    CHttpFetchCancel cancel;
    HTTP_BODY body;
    PLAYLIST_FETCH_RESULT result;
};

CAddLocationDlg::CAddLocationDlg(const std::string& url, const std::string& genre, const std::string& description,
                                 QWidget* parent, BOOL bNewLocation, int nTrackRecognition, CMainOptions* pOptions,
                                 Profile::CProfileStream* pProfile)
    : QDialog(parent),
      m_strUrl(url),
      m_strGenre(genre),
      m_strDescription(description),
      m_bNewLocation(bNewLocation),
      m_nTrackRecognition(nTrackRecognition),
      m_pOptions(pOptions),
      m_pProfile(pProfile),
      m_pAddress(new QComboBox),
      m_pRetrieve(new QPushButton(QStringLiteral("..."))),
      m_pDescription(new QLineEdit),
      m_pGenre(new QComboBox),
      m_pDefaultAction(new QCheckBox(QString::fromUtf8(kDefaultActionText))),
      m_pRecognizeTracks(new QCheckBox(QStringLiteral("Recognize &tracks")))
{
    // The caller's options come first, then the application's; without an application, as when the
    // dialog runs alone, its own default set is used.
    if (!m_pOptions) {
        CDunmereApp* app = GetDunmereApp();
        m_pOptions = app ? app->GetOptions() : &m_defaultOptions;
    }
    setObjectName(QStringLiteral("AddLocationDlg"));
    setWindowTitle(QStringLiteral("Open Location"));

    m_pAddress->setObjectName(controlName(IDC_ADDRESS));
    m_pAddress->setEditable(true);
    // Pressing Enter in the box adds no item, so GetHistory gives just the entries LoadHistory put
    // there.
    m_pAddress->setInsertPolicy(QComboBox::NoInsert);
    // Has to follow setEditable, since a combo box has no line edit before that.
    m_pAddress->lineEdit()->setMaxLength(kMaxTextChars);
    // As wide as a typical address, however long the ones in its history.
    m_pAddress->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pAddress->setMinimumContentsLength(kAddressChars);
    m_pRetrieve->setObjectName(controlName(IDC_RETRIEVE));
    m_pRetrieve->setToolTip(QString::fromUtf8(kRetrieveTip));
    // Otherwise Enter could press this button instead of the default one while it has the focus.
    m_pRetrieve->setAutoDefault(false);
    m_pRetrieve->setEnabled(false);
    m_pRetrieve->setFixedWidth(m_pRetrieve->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    m_pDescription->setObjectName(controlName(IDC_DESCRIPTION));
    m_pDescription->setMaxLength(kMaxTextChars);
    m_pGenre->setObjectName(controlName(IDC_GENRE));
    m_pGenre->setEditable(true);
    m_pGenre->setInsertPolicy(QComboBox::NoInsert);
    m_pGenre->lineEdit()->setMaxLength(kMaxTextChars);
    m_pGenre->setMaxVisibleItems(20);
    m_pDefaultAction->setObjectName(controlName(IDC_DEFAULT_ACTION));
    m_pDefaultAction->hide();
    m_pRecognizeTracks->setObjectName(controlName(IDC_RECOGNIZE_TRACKS));

    auto* location = new QGroupBox(QStringLiteral("&Location"));
    auto* locationRow = new QHBoxLayout(location);
    locationRow->addWidget(m_pAddress, 1);
    locationRow->addWidget(m_pRetrieve);
    auto* descriptionBox = new QGroupBox(QStringLiteral("&Description"));
    (new QVBoxLayout(descriptionBox))->addWidget(m_pDescription);
    auto* genreBox = new QGroupBox(QStringLiteral("&Genre/Info"));
    (new QVBoxLayout(genreBox))->addWidget(m_pGenre);

    auto* checks = new QHBoxLayout;
    checks->addWidget(m_pRecognizeTracks);
    checks->addStretch(1);
    checks->addWidget(m_pDefaultAction);

    auto* buttons = new QDialogButtonBox;
    m_pOk = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    m_pOk->setObjectName(QStringLiteral("Control1"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Control2"));
    m_pOk->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddLocationDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddLocationDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(location);
    layout->addWidget(descriptionBox);
    layout->addWidget(genreBox);
    layout->addLayout(checks);
    layout->addWidget(buttons);

    // textEdited reports the user's typing but not a text set by code, so the places that fill the
    // box themselves call UpdateRetrieveButton where the button should follow.
    connect(m_pAddress->lineEdit(), &QLineEdit::textEdited, this, &CAddLocationDlg::UpdateRetrieveButton);
    connect(m_pAddress, &QComboBox::textActivated, this, &CAddLocationDlg::UpdateRetrieveButton);
    connect(m_pRetrieve, &QPushButton::clicked, this, &CAddLocationDlg::OnRetrieveFromPlaylist);
}

// A std::thread that is destroyed while still joinable ends the program, and the worker posts to
// this dialog, so the fetch is stopped and joined first.
CAddLocationDlg::~CAddLocationDlg() { StopFetch(); }

int CAddLocationDlg::DoModal()
{
    // Fills the controls before the loop starts; calling exec alone would show the dialog without
    // its lists, texts and mode.
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CAddLocationDlg::OnInitDialog()
{
    // -1 means that the caller leaves the choice to the options; 0 and 1 override them. With -1
    // and the option on, the box starts checked, with 0 it starts unchecked whatever the option
    // says.
    const int recognition = m_nTrackRecognition == -1 ? m_pOptions->m_bRecognizeTracks : m_nTrackRecognition;
    m_pRecognizeTracks->setChecked(recognition != 0);
    m_pDescription->setText(QString::fromStdString(m_strDescription));
    // Cleared, as the address box is below, so that a second DoModal does not list the entries
    // twice.
    m_pGenre->clear();
    for (const char* genre : STATION_GENRES)
        m_pGenre->addItem(QString::fromUtf8(genre));
    // The first item added to an empty combo box becomes the current one, so the selection is
    // undone before the caller's genre is shown.
    m_pGenre->setCurrentIndex(-1);
    m_pGenre->setEditText(QString::fromStdString(m_strGenre));
    m_pAddress->clear();

    // An address given without the new-location flag means Modify; every other case is Add.
    if (m_strUrl.empty() || m_bNewLocation) {
        const int action = m_pOptions->m_nNewURLAction;
        if (action >= 0 && action < kNoAction) {
            // The '&' of the text is doubled first and the key added after it, so that the key's
            // own '&' is not doubled: "Play & Record now" becomes "Play && Record now" and then
            // "Play && Record &now".
            m_pDefaultAction->setText(plainLabel(kActionTexts[action]).replace(kActionKey, kActionMnemonic));
            m_pDefaultAction->setChecked(true);
            m_pDefaultAction->show();
        } else {
            // Unchecked as well as hidden, because IsDefaultActionNow looks at the check mark
            // alone.
            m_pDefaultAction->setChecked(false);
            m_pDefaultAction->hide();
        }
        m_pOk->setText(QStringLiteral("Add"));
        setWindowTitle(QString::fromUtf8(kAddCaption));
        LoadHistory();
        if (m_strUrl.empty()) {
            // The first line of text on the clipboard: an address the user
            // has just copied from a page.
            if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
                const QString text = clipboard->text().trimmed();
                // The second trim removes the carriage return of a Windows line end: "abc\r\nxyz"
                // is first cut to "abc\r" and then to "abc".
                m_strUrl = text.section(QLatin1Char('\n'), 0, 0).trimmed().left(kMaxTextChars).toStdString();
                // Set even when the clipboard held no text. A second DoModal thus stays in Add
                // mode, although m_strUrl may be filled by then.
                m_bNewLocation = TRUE;
            }
        }
        if (m_bNewLocation) {
            m_pAddress->setEditText(QString::fromStdString(m_strUrl));
            UpdateRetrieveButton(m_pAddress->currentText());
        }
    } else {
        m_pDefaultAction->setChecked(false);
        m_pDefaultAction->hide();
        m_pOk->setText(QStringLiteral("Modify"));
        setWindowTitle(QString::fromUtf8(kModifyCaption));
        m_pAddress->setEditText(QString::fromStdString(m_strUrl));
        UpdateRetrieveButton(m_pAddress->currentText());
    }
    m_pAddress->setFocus();
}

BOOL CAddLocationDlg::IsDefaultActionNow() const { return m_pDefaultAction->isChecked() ? TRUE : FALSE; }

BOOL CAddLocationDlg::IsRecognizeTracks() const { return m_pRecognizeTracks->isChecked() ? TRUE : FALSE; }

void CAddLocationDlg::FillLocation(LOCATION_ENTRY* pEntry) const
{
    if (!pEntry)
        return;
    // The address and description are the ones OnOK stored, so this belongs after an accepted
    // DoModal. The recognition flag is read from the check box, which keeps its state after the
    // dialog closes.
    pEntry->URL = m_strUrl;
    pEntry->Description = m_strDescription;
    pEntry->Genre = GetGenre();
    pEntry->TrackRecognition = IsRecognizeTracks();
}

// Strips leading dashes, blanks and tabs and trailing white space, and leaves dashes inside the
// name: "-- Hip-Hop " gives "Hip-Hop". A text of nothing but dashes gives an empty genre.
std::string CAddLocationDlg::CutGenre(const std::string& genre)
{
    size_t begin = 0;
    while (begin < genre.size() && (genre[begin] == '-' || genre[begin] == ' ' || genre[begin] == '\t'))
        ++begin;
    return trimmedRight(genre.substr(begin));
}

bool CAddLocationDlg::IsPlaylistAddress(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The extension may stand anywhere, not just at the end, so "LIST.PLS?id=1" counts once it is
    // in lower case.
    return std::any_of(std::begin(kPlaylistExtensions), std::end(kPlaylistExtensions),
                       [&lower](const char* extension) { return lower.find(extension) != std::string::npos; });
}

void CAddLocationDlg::UpdateRetrieveButton(const QString& text)
{
    m_pRetrieve->setEnabled(!IsFetching() && IsPlaylistAddress(text.toStdString()));
}

std::vector<std::string> CAddLocationDlg::GetHistory() const
{
    // Lists what the box shows, in its sorted order rather than newest first. It is empty before
    // DoModal and in Modify mode, which loads no history.
    std::vector<std::string> history;
    for (int i = 0; i < m_pAddress->count(); ++i)
        history.push_back(m_pAddress->itemText(i).toStdString());
    return history;
}

Profile::CProfileStream* CAddLocationDlg::Profile()
{
    // A stream from the caller wins over the application's. The registry stream is made on first
    // use and kept by the dialog, so callers must not delete the pointer they get.
    if (m_pProfile)
        return m_pProfile;
    if (CDunmereApp* app = GetDunmereApp())
        if (Profile::CProfileStream* stream = app->GetProfileStream())
            return stream;
    if (!m_pOwnProfile)
        m_pOwnProfile = std::make_unique<Profile::CRegistryStream>();
    return m_pOwnProfile.get();
}

namespace {

std::vector<std::string> readHistory(Profile::CProfileStream* profile)
{
    std::vector<std::string> history;
    if (!profile->BeginRead(CAddLocationDlg::kHistoryName))
        return history;
    // The stored count is not relied on: -5 becomes 0, and a number above kHistorySize is cut to
    // it.
    const int count = std::clamp(profile->ReadInt("Count", 0), 0, CAddLocationDlg::kHistorySize);
    for (int i = 0; i < count; ++i) {
        const std::string item = profile->ReadString("Item" + std::to_string(i), "");
        // Of two equal entries the first stays, which is the newer one in the stored order.
        if (!item.empty() && std::find(history.begin(), history.end(), item) == history.end())
            history.push_back(item);
    }
    profile->EndRead();
    return history;
}

}  // namespace

void CAddLocationDlg::LoadHistory()
{
    std::vector<std::string> history = readHistory(Profile());
    // Stored newest first, shown in order.
    std::sort(history.begin(), history.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string& url : history)
        m_pAddress->addItem(QString::fromStdString(url));
    // Adding items has made the first one current; this and the next line leave the box empty for
    // the caller's or the clipboard's address.
    m_pAddress->setCurrentIndex(-1);
    m_pAddress->setEditText(QString());
}

void CAddLocationDlg::SaveHistory(const std::string& url)
{
    // The history is kept in the clear: an address's login stays out of it.
    const std::string entry = WithoutUrlSecrets(url);
    if (entry.empty())
        return;
    Profile::CProfileStream* profile = Profile();
    // Merged into what is stored, so a Modify (which shows no history)
    // loses none of it.
    std::vector<std::string> history = readHistory(profile);
    // An address used again moves to the front instead of appearing twice: with A, B, C stored,
    // saving C gives C, A, B. When the list is full, the resize below drops the oldest.
    history.erase(std::remove(history.begin(), history.end(), entry), history.end());
    history.insert(history.begin(), entry);
    if (history.size() > static_cast<size_t>(kHistorySize))
        history.resize(kHistorySize);
    // When the profile cannot be written the history is left unsaved without a message, and OnOK
    // still accepts the dialog.
    if (!profile->BeginWrite(kHistoryName))
        return;
    profile->WriteInt("Count", static_cast<int>(history.size()));
    for (size_t i = 0; i < history.size(); ++i)
        profile->WriteString("Item" + std::to_string(i), history[i]);
    profile->EndWrite();
}

void CAddLocationDlg::OnOK()
{
    if (IsFetching())
        return;
    // An empty address goes back to the caller, which ignores it; any
    // other must be one a stream can be fetched from.
    const STATION_ADDRESS address = CheckStationAddress(m_pAddress->currentText().toStdString());
    if (!address.url.empty() && !address.IsValid()) {
        ShowAddressError(address);
        return;
    }
    // Stored only now that the address has passed: a refused one leaves the members and the
    // history as they were and the dialog open. The checked form of the address is kept, not the
    // text as typed.
    m_strUrl = address.url;
    m_strGenre = m_pGenre->currentText().toStdString();
    m_strDescription = m_pDescription->text().toStdString();
    SaveHistory(m_strUrl);
    accept();
}

void CAddLocationDlg::ShowAddressError(const STATION_ADDRESS& address)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kErrorCaption),
                                QString::fromStdString(PrintableAddress(address.url)) +
                                    QStringLiteral(" is not a stream address."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AddressError"));
    box->setInformativeText(QString::fromStdString("It cannot be played: " + address.reason + "."));
    // open() returns at once, so the box has to outlive this function; it deletes itself when the
    // user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Back in the address box, with the address chosen for retyping.
    connect(box, &QMessageBox::finished, this, [this] {
        m_pAddress->setFocus();
        m_pAddress->lineEdit()->selectAll();
    });
    box->open();
}

void CAddLocationDlg::OnRetrieveFromPlaylist()
{
    if (IsFetching())
        return;
    const STATION_ADDRESS address = CheckStationAddress(m_pAddress->currentText().toStdString());
    if (!address.IsValid()) {
        ShowAddressError(address);
        return;
    }
    // The text exactly as typed, because the box is about to show kRetrievingText. A failed or
    // stopped fetch puts it back.
    m_strSavedUrl = m_pAddress->currentText().toStdString();
    // Shared between the dialog, the worker and the call the worker posts, so the job lasts until
    // the last of them lets go.
    auto job = std::make_shared<FETCH_JOB>();
    job->url = address.url;
    job->limits = m_limits;
    // The proxy settings are copied here on the UI thread, so the worker does not read the options
    // while they may be changing.
    job->proxy.bUse = m_pOptions->m_bUseProxy != 0;
    job->proxy.address = m_pOptions->m_strProxyAddress;
    job->proxy.port = m_pOptions->m_strProxyPort;
    job->proxy.login = m_pOptions->m_strProxyLogin;
    job->proxy.password = m_pOptions->m_strProxyPassword;

    setCursor(Qt::BusyCursor);
    m_pAddress->setEditText(QString::fromUtf8(kRetrievingText));
    m_pAddress->setEnabled(false);
    m_pRetrieve->setEnabled(false);
    // OK would take the "Retrieving" text for the address.
    m_pOk->setEnabled(false);
    m_pJob = job;
    m_worker = std::thread([this, job] {
        job->result = FetchPlaylist(job->url, job->proxy, job->limits, &job->cancel, &job->body);
        // The dialog joins the worker before it goes, so it is there to post to;
        // a fetch it has stopped meanwhile is told apart by its job.
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                // StopFetch clears m_pJob, so a call that was already queued for a stopped fetch
                // finds null or a newer job and does nothing.
                if (job == m_pJob)
                    OnFetchDone();
            },
            Qt::QueuedConnection);
    });
}

void CAddLocationDlg::OnFetchDone()
{
    // The wait is short, as posting this call was the worker's last step. Without the join the
    // next fetch could not assign a new thread to m_worker, and the job's body and result may be
    // read only after it.
    m_worker.join();
    const std::shared_ptr<FETCH_JOB> job = std::move(m_pJob);
    m_pAddress->setEnabled(true);
    m_pOk->setEnabled(true);
    m_pRetrieve->setEnabled(false);
    unsetCursor();

    PLAYLIST_ANSWER answer;
    if (job->result.bSucceeded)
        answer = readPlaylist(job->body, job->result.contentType);
    else
        answer.reason = job->result.reason;
    // The answer holds its own copies, so the fetched text need not stay in memory while the
    // posted call still holds the job.
    job->body.Reset();
    if (answer.url.empty()) {
        m_pAddress->setEditText(QString::fromStdString(m_strSavedUrl));
        ShowFetchError(answer.reason);
        return;
    }
    // The found address replaces the playlist's but is not checked here; OnOK does that when the
    // user accepts it.
    m_pAddress->setEditText(QString::fromStdString(answer.url).left(kMaxTextChars));
}

void CAddLocationDlg::StopFetch()
{
    if (!m_worker.joinable())
        return;
    // Cancelled before the join, which would otherwise block the UI until the fetch ended by
    // itself. A joinable worker implies that m_pJob is set: both are set together and cleared
    // together.
    m_pJob->cancel.Cancel();
    m_worker.join();
    m_pJob.reset();
    m_pAddress->setEditText(QString::fromStdString(m_strSavedUrl));
    m_pAddress->setEnabled(true);
    m_pOk->setEnabled(true);
    UpdateRetrieveButton(m_pAddress->currentText());
    unsetCursor();
}

void CAddLocationDlg::ShowFetchError(const std::string& reason)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kErrorCaption),
                                QString::fromUtf8(kCannotFetch), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("FetchError"));
    box->setInformativeText(QString::fromStdString(reason));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and not waited for: the dialog's loop goes on.
    box->open();
}

void CAddLocationDlg::reject()
{
    // Escape and closing the window come through here as well as the Cancel button, so a running
    // fetch is ended before the dialog hides.
    StopFetch();
    QDialog::reject();
}

BOOL RunAddFoundLocationDialog(QWidget* pParent, std::string& url, std::string& genre, std::string& description,
                               BOOL& bRecognizeTracks, BOOL& bDefaultActionNow)
{
    // TRUE keeps the dialog in Add mode even though an address is given; an empty one is filled
    // from the clipboard. The flag is passed as 1 or 0, so the caller's choice holds and the -1
    // that defers to the options does not arise.
    CAddLocationDlg dialog(url, genre, description, pParent, TRUE, bRecognizeTracks ? 1 : 0);
    // On Cancel the caller's variables keep their values; they are written only after OK.
    if (dialog.DoModal() != IDOK)
        return FALSE;
    url = dialog.GetUrl();
    genre = dialog.GetGenre();
    description = dialog.GetDescription();
    bRecognizeTracks = dialog.IsRecognizeTracks();
    bDefaultActionNow = dialog.IsDefaultActionNow();
    return TRUE;
}
