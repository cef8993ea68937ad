/*
 * Turns the rows of a list into audio tracks or an ISO track and has one background job write them
 * to the chosen drive. The first show connects to the writing library and fills the drive box;
 * OnOK then goes through OpenDrive and BurnAudioCd or BurnDataCd to StartJob. From there the timer
 * calls PollJob, which carries the job's state to the log and the bar until Finish reports the
 * result and closes the dialog. A non-null m_job marks a running write. The job uses raw pointers
 * to what m_hDevice and m_isoTrack own, so it must end before they are released.
 */
#include "views/library/write_cd_dlg.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/profile.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"

#include "play/cdaudio/mp3_track_source.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace {

// LoadLabels and SaveLabels share this section name; a change here makes them lose sight of the
// labels stored so far.
constexpr const char* kLabelSection = "CDLABELS";
constexpr const char* kArtist = "Orvane CDA";
// The image's name when the disc has no label.
constexpr const char* kDefaultImageName = "Orvane CD";
// The library that writes the discs, as the log names it.
constexpr const char* kWritingLibrary = "libburn";
// Shown for a write to a real drive; an image file gets a text with its path instead.
constexpr const char* kBurnSucceededText = "The CD was written successfully.";
// Milliseconds between two looks at the job, so the log and the bar lag behind the write by about
// a tenth of a second at most while the UI thread is free.
constexpr int kPollMs = 100;
// What the label box takes, in bytes.
constexpr size_t kMaxLabelBytes = 254;

// Where a finished image is: for an audio disc the cue sheet, whose audio
// lies beside it.
std::string ImageLocation(const std::string& path, bool dataCd)
{
    // For an audio image "/tmp/a.cue" the text becomes "/tmp/a.cue (its audio in a.bin beside
    // it)"; a data image's path is returned as it is.
    std::string text = path;
    if (!dataCd)
        text += " (its audio in " + std::filesystem::path(path).replace_extension(".bin").filename().string() +
            " beside it)";
    return text;
}

std::string Lower(std::string text)
{
    // Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined
    // for negative values, which UTF-8 bytes above 0x7F are where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// text cut to at most bytes, on a whole UTF-8 character.
std::string CutUtf8(std::string text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte that would be dropped. While it is a continuation byte
    // (10xxxxxx) the cut lies inside a character, so it moves back to that character's start. With
    // a limit of 2, "a" followed by a two-byte letter has a continuation byte at index 2, so end
    // goes to 1 and only "a" is left.
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The caller does not own the stream: it is the application's, or without an application a static
// one that lives until the program ends.
Profile::CProfileStream* LabelStore()
{
    if (CDunmereApp* app = GetDunmereApp())
        return app->GetProfileStream();
    static Profile::CRegistryStream fallback;
    return &fallback;
}

// The folder the image dialog opens in: the record folder, made when it is
// the default one and not there yet; the home folder when it is gone.
std::string ImageFolder()
{
    // The folder is made only when the path equals the default one; a folder the user set is not
    // created here, and WorkFolderOrHome decides what to use if it is missing.
    CDunmereApp* app = GetDunmereApp();
    std::string folder = app ? app->GetOptions()->m_strWorkFolder : GetDefaultWorkFolder();
    if (folder == GetDefaultWorkFolder())
        MakeWorkFolder(folder);
    return WorkFolderOrHome(folder);
}

// Null when there is no application object; ShowMessage then drops its lines unless a sink is set.
CMainDirector* DefaultDirector()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetMainDirector() : nullptr;
}

}  // namespace

// The rows are read once, here, so later changes to the list do not reach the dialog. A null list
// gives no rows, which OnOK reports when Burn is pressed.
CWriteCDDlg::CWriteCDDlg(CLibraryView* pList, QWidget* parent, CMainDirector* pDirector)
    : CWriteCDDlg(pList ? pList->GetBurnItems() : std::vector<CLibraryView::BURN_ITEM>{}, parent, pDirector)
{
}

CWriteCDDlg::CWriteCDDlg(std::vector<CLibraryView::BURN_ITEM> items, QWidget* parent, CMainDirector* pDirector)
    : QDialog(parent), m_items(std::move(items)), m_pDirector(pDirector ? pDirector : DefaultDirector())
{
    setWindowTitle("Burn files to CD");
    setModal(true);
    // The default questions to the user. Both are plain function objects, so GetDialogs can
    // replace them before the dialog is used.
    m_dialogs.message = [](QWidget* owner, const std::string& text) {
        QMessageBox::information(owner, "Burn files to CD", QString::fromStdString(text));
    };
    m_dialogs.chooseImage = [](QWidget* owner, const std::string& initial, bool audio) {
        const QString filter = audio ? "Cue Sheets (*.cue);;All Files (*)" : "Disc Images (*.iso);;All Files (*)";
        return QFileDialog::getSaveFileName(owner, "Image file", QString::fromStdString(initial), filter).toStdString();
    };

    auto* options = new QGroupBox("Options", this);
    m_cbLabel = new QComboBox(options);
    m_cbLabel->setEditable(true);
    // Enter in the edit field must not add the text to the list by itself: OnOK does that through
    // AddLabel, which also keeps out repeats and limits the length.
    m_cbLabel->setInsertPolicy(QComboBox::NoInsert);
    m_cbFormat = new QComboBox(options);
    // The order matters: OnOK takes index 1 as the data disc and any other index as audio.
    m_cbFormat->addItems({"CDA - more quality", "MP3 - more capacity"});
    m_cbDrive = new QComboBox(options);
    auto* form = new QFormLayout(options);
    form->addRow("CD &Label", m_cbLabel);
    form->addRow("CD &format:", m_cbFormat);
    form->addRow("&Drive:", m_cbDrive);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->hide();
    m_btnBurn = new QPushButton("&Burn", this);
    m_btnBurn->setDefault(true);
    m_btnCancel = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnBurn);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(options);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    connect(m_btnBurn, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { PollJob(); });

    m_cbFormat->setCurrentIndex(0);
    for (const std::string& label : LoadLabels())
        m_cbLabel->addItem(QString::fromStdString(label));
    // An empty combo box makes the first item added to it current, so without this line the dialog
    // would open with the latest label filled in.
    m_cbLabel->setCurrentText(QString());
}

void CWriteCDDlg::OnInitDialog()
{
    // A dialog can be shown more than once, and a second run would add the drives to the box
    // again.
    if (!m_bInitialised)
        InitNeroApi();
}

void CWriteCDDlg::showEvent(QShowEvent* event)
{
    // Done before the base handler, so the drive box is filled by the time the window appears.
    OnInitDialog();
    QDialog::showEvent(event);
}

CWriteCDDlg::~CWriteCDDlg()
{
    // The order is fixed: no more polls, then the job ended, then the track and device it works
    // on, and the library last, since the earlier steps still use it.
    m_poll.stop();
    if (m_job) {
        m_job->Cancel();
        m_job.reset();  // waits for the write's end
    }
    m_isoTrack.reset();
    m_hDevice.reset();
    ReleaseNeroApi();
}

void CWriteCDDlg::ShowMessage(const std::string& text)
{
    // A sink replaces the director's log, it does not add to it. With neither, the text is
    // dropped.
    if (m_logSink)
        m_logSink(text);
    else if (m_pDirector)
        m_pDirector->AddLogEntry(text, LOG_INFO, TRUE);
}

void CWriteCDDlg::InitNeroApi()
{
    m_bAbort = false;
    // Set before the connection is tried, so a failed one is not tried again at the next show; the
    // drive box then stays empty and OpenDrive refuses to go on.
    m_bInitialised = true;
    if (!BurnConnect()) {
        // The reason (which library is missing) is in the error log.
        ShowMessage("Cannot open NeroAPI.DLL");
        ShowMessage(NeroGetErrorLog());
        NeroClearErrors();
        return;
    }
    ShowMessage("Retrieving version information.");
    int major = 0, minor = 0, release = 0, build = 0;
    NeroGetAPIVersionEx(&major, &minor, &release, &build);
    char version[96];
    std::snprintf(version, sizeof version, "CD writing library: %s %d.%d.%d", kWritingLibrary, major, minor, release);
    ShowMessage(version);
    const int answer = NeroInit();
    if (answer == kBurnInitOk)
        ShowMessage(std::string("Initialization of ") + kWritingLibrary + " successful.");
    else if (answer == kBurnInitInvalidArguments)
        ShowMessage("The arguments are not valid.");
    else
        ShowMessage("An error occurred. The type of error cannot be determined.");
    m_pDrives = NeroGetAvailableDrivesEx(kBurnMediaCd);
    if (!m_pDrives) {
        ShowMessage("No available devices.");
        return;
    }
    // Each entry carries its index in m_pDrives as item data, which OpenDrive uses to find the
    // device again.
    for (size_t i = 0; i < m_pDrives->devices.size(); ++i)
        m_cbDrive->addItem(QString::fromStdString(m_pDrives->devices[i].name), static_cast<int>(i));
    if (m_cbDrive->count() > 0)
        m_cbDrive->setCurrentIndex(0);
    // Drives the user may not open are named in the error log.
    const std::string errors = NeroGetErrorLog();
    if (!errors.empty())
        ShowMessage(errors);
    // The error log is shared by the calls to the library, so it is emptied once shown; otherwise
    // the next failure would report these lines again.
    NeroClearErrors();
}

void CWriteCDDlg::ReleaseNeroApi()
{
    // The drive list goes before the library is shut down. The flag makes a second call, or one
    // for a dialog that was never shown, end here.
    m_pDrives.reset();
    if (!m_bInitialised)
        return;
    NeroClearErrors();
    NeroDone();
    m_bInitialised = false;
}

std::string CWriteCDDlg::ImageFileName(const std::string& label, bool audio)
{
    // "AC/DC" becomes "AC_DC.cue" for audio. The cast keeps UTF-8 text whole: as a signed char, a
    // byte above 0x7F would be less than a space and turn into '_'.
    std::string name;
    for (char c : label)
        name += c == '/' || static_cast<unsigned char>(c) < ' ' ? '_' : c;
    // Leading dots go too, as they would make the file hidden on Unix. A label such as " .." loses
    // all its characters here and gets the default name.
    while (!name.empty() && (name.front() == ' ' || name.front() == '.'))
        name.erase(name.begin());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = kDefaultImageName;
    return name + (audio ? ".cue" : ".iso");
}

std::vector<std::string> CWriteCDDlg::AddLabel(std::vector<std::string> history, const std::string& label)
{
    // An entry counts as a match if it begins with the new label, not the other way round. With
    // "Road Trip 2" in the history, "road" adds nothing, while "Road Trip 22" is put in front. An
    // empty label would match any entry, and OnOK does not pass one.
    const std::string prefix = Lower(label);
    bool found = false;
    for (const std::string& entry : history)
        found = found || Lower(entry).compare(0, prefix.size(), prefix) == 0;
    if (!found)
        history.insert(history.begin(), label);
    // The new label is in front, so the oldest entry is the one cut off: ten entries and a new one
    // make eleven, and the last is dropped.
    if (history.size() > static_cast<size_t>(kMaxLabels))
        history.resize(kMaxLabels);
    return history;
}

std::vector<std::string> CWriteCDDlg::LoadLabels()
{
    std::vector<std::string> labels;
    Profile::CProfileStream* store = LabelStore();
    if (!store->BeginRead(kLabelSection))
        return labels;
    // The stored count is not relied on: 50 is read as 10, and a negative one makes the loop run
    // zero times. Empty or absent entries are skipped, so fewer labels than the count may come
    // back.
    const int count = std::min(store->ReadInt("Count", 0), kMaxLabels);
    for (int i = 0; i < count; ++i) {
        const std::string label = store->ReadString("Label" + std::to_string(i), {});
        if (!label.empty())
            labels.push_back(label);
    }
    store->EndRead();
    return labels;
}

void CWriteCDDlg::SaveLabels(const std::vector<std::string>& labels)
{
    Profile::CProfileStream* store = LabelStore();
    if (!store->BeginWrite(kLabelSection))
        return;
    // Count limits what LoadLabels reads, so entries left in the store from a longer history are
    // ignored.
    const int count = static_cast<int>(std::min(labels.size(), static_cast<size_t>(kMaxLabels)));
    store->WriteInt("Count", count);
    for (int i = 0; i < count; ++i)
        store->WriteString("Label" + std::to_string(i), labels[i]);
    store->EndWrite();
}

void CWriteCDDlg::OnOK()
{
    // Enter reaches this method through accept() as well, even while the Burn button is disabled.
    if (m_job)
        return;  // one write at a time
    const std::string label = CutUtf8(m_cbLabel->currentText().toStdString(), kMaxLabelBytes);
    std::vector<std::string> history;
    for (int i = 0; i < m_cbLabel->count(); ++i)
        history.push_back(m_cbLabel->itemText(i).toStdString());
    // The history is rebuilt from the box, not from the store. Since clear() also empties the edit
    // field, the label read above is put back afterwards. An empty label is burnt as it is but not
    // remembered.
    if (!label.empty()) {
        history = AddLabel(std::move(history), label);
        m_cbLabel->clear();
        for (const std::string& entry : history)
            m_cbLabel->addItem(QString::fromStdString(entry));
        m_cbLabel->setCurrentText(QString::fromStdString(label));
        SaveLabels(history);
    }
    const bool audio = m_cbFormat->currentIndex() != 1;
    // Tells the one failure that keeps the dialog open, a cancelled file dialog, from the others.
    bool imageCancelled = false;
    if (m_items.empty()) {
        ShowMessage("You have to choose files before you can start burning!");
    } else if (BurnDevicePtr device = OpenDrive(audio, &imageCancelled)) {
        if (audio)
            BurnAudioCd(label, std::move(device));
        else
            BurnDataCd(label, std::move(device));
    }
    // Nothing was started: the dialog closes, unless the user only left
    // the image's file dialog and goes on here.
    if (!m_job && !imageCancelled)
        done(QDialog::Accepted);
}

BurnDevicePtr CWriteCDDlg::OpenDrive(bool audio, bool* pImageCancelled)
{
    const int index = m_cbDrive->currentIndex();
    if (!m_pDrives || index < 0 || index >= static_cast<int>(m_pDrives->devices.size())) {
        ShowMessage("Device could not be opened: no drive chosen");
        return nullptr;
    }
    // The reference points into m_pDrives, which must stay unchanged until this method returns.
    const BurnDevice& device = m_pDrives->devices[static_cast<size_t>(m_cbDrive->itemData(index).toInt())];
    std::string image;
    // Forgets the path of an earlier attempt; Finish takes a non-empty path as the sign that an
    // image was written.
    m_imagePath.clear();
    if (device.isImageRecorder) {
        const std::string initial = ImageFolder() + "/" + ImageFileName(LabelBox()->currentText().toStdString(), audio);
        // A missing chooseImage function counts as a cancel, like an empty answer.
        image = m_dialogs.chooseImage ? m_dialogs.chooseImage(this, initial, audio) : "";
        if (image.empty()) {
            ShowMessage("BurnCD: Operation aborted");
            *pImageCancelled = true;
            return nullptr;
        }
    }
    BurnDevicePtr handle = NeroOpenDevice(device, image);
    // The path is kept only once the device is open, so a failed open cannot leave one behind.
    m_imagePath = handle ? image : std::string();
    if (!handle) {
        ShowMessage("Device could not be opened: " + device.name);
        const std::string errors = NeroGetErrorLog();
        if (!errors.empty())
            ShowMessage(errors);
        NeroClearErrors();
        return nullptr;
    }
    // The image recorder has no disc to look at. For a drive the user gets one chance to change
    // the disc, and the state is read again since the first answer no longer holds. A disc that is
    // still not blank is logged, and the device is returned all the same.
    if (!device.isImageRecorder) {
        BurnDiscInfo disc = BurnGetDiscInfo(handle.get());
        if (disc.status != BurnDiscStatus::Blank) {
            if (m_dialogs.message)
                m_dialogs.message(this, "Please insert a blank CD-R into " + device.name + ".");
            disc = BurnGetDiscInfo(handle.get());
            if (disc.status != BurnDiscStatus::Blank)
                ShowMessage("The disc in " + device.name + " is not blank (" + disc.mediaName + ").");
        }
    }
    return handle;
}

void CWriteCDDlg::BurnAudioCd(const std::string& label, BurnDevicePtr device)
{
    std::vector<std::string> paths;
    for (const CLibraryView::BURN_ITEM& item : m_items)
        paths.push_back(item.path);
    BurnWriteRecord record;
    record.artist = kArtist;
    record.title = label;
    // The tracks follow the order of the rows, and the label, which may be empty, becomes the
    // disc's title.
    record.tracks = MakeMp3AudioTracks(paths);
    record.mediaType = kBurnMediaCd;
    StartJob(std::move(device), std::move(record), nullptr, false);
}

void CWriteCDDlg::BurnDataCd(const std::string& label, BurnDevicePtr device)
{
    std::vector<BurnIsoItem> items;
    for (const CLibraryView::BURN_ITEM& item : m_items)
        items.push_back({item.name, item.path});
    BurnIsoTrackPtr isoTrack = NeroCreateIsoTrackEx(items, label);
    // No job exists yet, so after this return OnOK closes the dialog, and the device is released
    // with the parameter.
    if (!isoTrack) {
        ShowMessage(NeroGetErrorLog());
        NeroClearErrors();
        ShowMessage(BurnResultText(kBurnFailed));
        return;
    }
    BurnWriteRecord record;
    // The record only borrows the track. Ownership moves to StartJob and on to m_isoTrack, which
    // keeps the object alive for as long as the job runs.
    record.isoTrack = isoTrack.get();
    record.mediaType = kBurnMediaCd;
    StartJob(std::move(device), std::move(record), std::move(isoTrack), true);
}

// Cancel is left out on purpose, as it must work during a write. The label box depends on
// m_bDataCd, so StartJob sets that flag before it calls this.
void CWriteCDDlg::EnableControls(bool enable)
{
    m_btnBurn->setEnabled(enable);
    m_cbDrive->setEnabled(enable);
    m_cbFormat->setEnabled(enable);
    // A data disc's label is in its file system already: the box stays usable.
    m_cbLabel->setEnabled(enable || m_bDataCd);
}

void CWriteCDDlg::StartJob(BurnDevicePtr device, BurnWriteRecord record, BurnIsoTrackPtr isoTrack, bool dataCd)
{
    // The members take over the device and the track before the job starts, because the job gets
    // bare pointers to them. The phase is cleared so that the first one is logged even if it
    // equals the last write's.
    m_hDevice = std::move(device);
    m_isoTrack = std::move(isoTrack);
    m_bDataCd = dataCd;
    m_phase.clear();
    m_job = std::make_unique<BurnJob>();
    EnableControls(false);
    m_progress->setValue(0);
    m_progress->show();
    // A job that does not start takes the same way out as a finished one, so the controls, the bar
    // and the members are reset in one place.
    if (!m_job->Start(m_hDevice.get(), std::move(record), 0)) {
        Finish(kBurnFunctionNotAllowed);
        return;
    }
    m_poll.start();
}

void CWriteCDDlg::PollJob()
{
    if (!m_job)
        return;
    // The state is taken before the log lines, so lines that come in between are still picked up.
    // The phase is logged only when it changes, not at each tick.
    const BurnJobState state = m_job->Poll();
    for (const BurnLogLine& line : m_job->TakeLogLines())
        ShowMessage(line.text);
    if (!state.phase.empty() && state.phase != m_phase) {
        m_phase = state.phase;
        ShowMessage("Phase: " + m_phase);
    }
    // QProgressBar ignores a value outside its range, so 103 would leave the bar where it was;
    // clamped, it shows 100.
    m_progress->setValue(std::clamp(state.percent, 0, 100));
    if (state.finished)
        Finish(state.result);
}

void CWriteCDDlg::Finish(int result)
{
    // The timer stops first: the message box below runs its own event loop, in which it would go
    // on firing.
    m_poll.stop();
    if (m_job) {
        // Lines written between the last poll and the job's end are fetched after the wait; once
        // the job is reset they are gone.
        m_job->Wait(5000);
        for (const BurnLogLine& line : m_job->TakeLogLines())
            ShowMessage(line.text);
        m_job.reset();
    }
    m_isoTrack.reset();
    m_hDevice.reset();
    EnableControls(true);
    m_progress->hide();
    m_progress->setValue(0);
    // The flag is copied and cleared before the message box and done(), so the dialog can be used
    // for another write.
    const bool aborted = m_bAbort;
    m_bAbort = false;
    // An image file is no CD: the user is told it was written, and where.
    const std::string image = result == kBurnOk && !m_imagePath.empty() ? ImageLocation(m_imagePath, m_bDataCd) : "";
    m_imagePath.clear();
    if (result != kBurnOk) {
        // Must be read before NeroClearErrors below empties the log.
        const std::string errors = NeroGetErrorLog();
        if (!errors.empty())
            ShowMessage(errors);
    } else if (m_dialogs.message) {
        m_dialogs.message(
            this, image.empty() ? std::string(kBurnSucceededText) : "The image file was written to " + image + ".");
    }
    NeroClearErrors();
    ShowMessage(image.empty() ? BurnResultText(result) : "BurnCD: image file written to " + image);
    // A cancelled write gives Rejected whatever its result, even if it was complete before the
    // cancel reached it.
    done(aborted ? QDialog::Rejected : QDialog::Accepted);
}

void CWriteCDDlg::OnCancel()
{
    // Ignores further presses while the first cancel waits for the job; Finish clears the flag.
    if (m_bAbort)
        return;
    m_bAbort = true;
    ShowMessage("BurnCD: Operation aborted");
    if (m_job) {
        // The write ends within a second; its result closes the dialog.
        m_job->Cancel();
        return;
    }
    // Without a job no Finish follows, so the flag is reset here; left set, it would block the
    // next Cancel.
    m_bAbort = false;
    done(QDialog::Rejected);
}

void CWriteCDDlg::keyPressEvent(QKeyEvent* event)
{
    // F1: the program's Help.
    CDunmereApp* app = GetDunmereApp();
    // With an application F1 ends here, even if the main window takes no commands. Other keys go
    // to QDialog, which turns Escape into reject() and so into OnCancel.
    if (event->key() == Qt::Key_F1 && app) {
        if (auto* frame = dynamic_cast<CCmdTarget*>(app->m_pMainWnd.data()))
            frame->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        return;
    }
    QDialog::keyPressEvent(event);
}
