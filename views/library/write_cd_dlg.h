// "Burn files to CD": writes the rows of the burn list, in list order, as an
// audio CD (one track per file) or a data CD (the MP3 files in an ISO file
// system), to a CD writer or, through the image recorder, to an image file.
// Every step and answer of the writer goes to the program's log. The write
// runs on a job thread of its own; the dialog polls it on a timer, so the
// window stays live and nothing else runs inside the write. UI thread.
#pragma once

#include "views/library/library_view.h"

#include "burn/burn_job.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainDirector;
class QComboBox;
class QProgressBar;
class QPushButton;

class CWriteCDDlg : public QDialog {
    Q_OBJECT
public:
    // What the dialog asks of the user; set by tests.
    struct Dialogs {
        // A message box with an OK button.
        std::function<void(QWidget* owner, const std::string& text)> message;
        // The image file to write, initial name given; empty when cancelled.
        std::function<std::string(QWidget* owner, const std::string& initial, bool audio)> chooseImage;
    };
    static constexpr int kMaxLabels = 10;

    // pDirector: the log (the application's when null).
    CWriteCDDlg(std::vector<CLibraryView::BURN_ITEM> items, QWidget* parent, CMainDirector* pDirector = nullptr);
    CWriteCDDlg(CLibraryView* pList, QWidget* parent, CMainDirector* pDirector = nullptr);
    ~CWriteCDDlg() override;

    Dialogs& GetDialogs() { return m_dialogs; }
    // Where the log lines go; the director's log by default.
    void SetLogSink(std::function<void(const std::string&)> sink) { m_logSink = std::move(sink); }

    QComboBox* LabelBox() const { return m_cbLabel; }
    QComboBox* FormatBox() const { return m_cbFormat; }
    QComboBox* DriveBox() const { return m_cbDrive; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* BurnButton() const { return m_btnBurn; }
    bool IsBurning() const { return m_job != nullptr; }

    // The label history: the text first unless an entry begins with it
    // (case ignored), at most kMaxLabels entries. Kept under "CDLABELS".
    static std::vector<std::string> AddLabel(std::vector<std::string> history, const std::string& label);
    static std::vector<std::string> LoadLabels();
    static void SaveLabels(const std::vector<std::string>& labels);
    // The image file's name for a label: the label with '/' and control
    // characters made '_', ".cue" for an audio disc, ".iso" for a data disc.
    static std::string ImageFileName(const std::string& label, bool audio);

    // Readies the writer and fills the drive list; the first show does it.
    void OnInitDialog();
    // Burn: starts the write of the chosen format on the chosen drive.
    void OnOK();
    // Cancel: stops a running write, then closes.
    void OnCancel();
    // Enter and Escape, and closing the window.
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void InitNeroApi();
    void ReleaseNeroApi();
    void ShowMessage(const std::string& text);
    // Start the write of the rows on the opened device.
    void BurnAudioCd(const std::string& label, BurnDevicePtr device);
    void BurnDataCd(const std::string& label, BurnDevicePtr device);
    // Opens the chosen drive (asking for the image file of the image
    // recorder); null with the message shown when it cannot, and
    // *pImageCancelled set when the user cancelled the image's file dialog.
    BurnDevicePtr OpenDrive(bool audio, bool* pImageCancelled);
    void StartJob(BurnDevicePtr device, BurnWriteRecord record, BurnIsoTrackPtr isoTrack, bool dataCd);
    void PollJob();
    void EnableControls(bool enable);
    void Finish(int result);

    std::vector<CLibraryView::BURN_ITEM> m_items;
    CMainDirector* m_pDirector = nullptr;
    Dialogs m_dialogs;
    std::function<void(const std::string&)> m_logSink;

    QComboBox* m_cbLabel = nullptr;
    QComboBox* m_cbFormat = nullptr;
    QComboBox* m_cbDrive = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btnBurn = nullptr;
    QPushButton* m_btnCancel = nullptr;

    bool m_bInitialised = false;
    bool m_bAbort = false;
    std::unique_ptr<BurnDeviceList> m_pDrives;
    // One write: the device, the data disc's file system and the job.
    BurnDevicePtr m_hDevice;
    BurnIsoTrackPtr m_isoTrack;
    std::unique_ptr<BurnJob> m_job;
    // The image file the image recorder writes; empty for a drive.
    std::string m_imagePath;
    bool m_bDataCd = false;
    std::string m_phase;
    QTimer m_poll;
};
