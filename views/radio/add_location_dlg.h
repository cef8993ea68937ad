// The add and modify station dialog: a station's address (with the address
// history), description, genre and track recognition, and for a new station
// whether the default action runs at once. "..." fetches the playlist the
// address names and puts the stream address found in it into the address
// box; the fetch runs on a worker, so the dialog stays live, and Cancel stops
// it. The dialog only collects values: the caller makes or changes the
// station. The station list's Add and Modify, the search results and the
// navigator's results bar use it. UI thread, except the worker.
#pragma once

#include "views/radio/playlist_fetch.h"

#include "app/main_options.h"
#include "app/station_address.h"
#include "app/services/station_services.h"
#include "app/services/view_factories.h"

#include <QDialog>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
namespace Profile {
class CProfileStream;
}

class CAddLocationDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids (also the object names of the controls, "Control<id>").
    static constexpr int IDC_ADDRESS = 1024;
    static constexpr int IDC_RETRIEVE = 1158;
    static constexpr int IDC_DESCRIPTION = 1135;
    static constexpr int IDC_GENRE = 1146;
    static constexpr int IDC_DEFAULT_ACTION = 1213;
    static constexpr int IDC_RECOGNIZE_TRACKS = 1214;
    // The longest address, description and genre taken, in characters.
    static constexpr int kMaxTextChars = 1024;
    // The addresses the history keeps, the newest first.
    static constexpr int kHistorySize = 25;
    static constexpr const char* kHistoryName = "LOCATION_HISTORY";
    static constexpr const char* kRetrievingText = "Retrieving Radio URL...";
    static constexpr const char* kCannotFetch = "Cannot fetch radio URL";

    // nTrackRecognition: -1 takes the "RecognizeTracks" option. The dialog
    // opens in Add mode for an empty address or bNewLocation, else in Modify
    // mode. pOptions and pProfile: null for the program's (a default record
    // and the registry's profile outside the program).
    CAddLocationDlg(const std::string& url, const std::string& genre, const std::string& description, QWidget* parent,
                    BOOL bNewLocation, int nTrackRecognition, CMainOptions* pOptions = nullptr,
                    Profile::CProfileStream* pProfile = nullptr);
    // Stops a running fetch and waits for its worker.
    ~CAddLocationDlg() override;

    // IDOK or IDCANCEL.
    int DoModal();
    // Fills the controls; DoModal runs it before the dialog shows.
    void OnInitDialog();

    // The values read at OK.
    const std::string& GetUrl() const { return m_strUrl; }
    // Without its leading '-' and blanks and trailing white space.
    std::string GetGenre() const { return CutGenre(m_strGenre); }
    const std::string& GetDescription() const { return m_strDescription; }
    BOOL IsDefaultActionNow() const;
    BOOL IsRecognizeTracks() const;
    // URL, Description, Genre (as GetGenre) and TrackRecognition into the
    // entry; null does nothing.
    void FillLocation(LOCATION_ENTRY* pEntry) const;

    static std::string CutGenre(const std::string& genre);
    // The address names a playlist "..." can fetch.
    static bool IsPlaylistAddress(const std::string& text);

    // "...": fetches the playlist of the address box's text on the worker.
    void OnRetrieveFromPlaylist();
    bool IsFetching() const { return m_worker.joinable(); }
    // Bounds of the fetches started from now on.
    void SetFetchLimits(const PLAYLIST_FETCH_LIMITS& limits) { m_limits = limits; }
    // The addresses of the box's list, as shown.
    std::vector<std::string> GetHistory() const;

public slots:
    // Stops a running fetch first.
    void reject() override;

private:
    struct FETCH_JOB;

    void OnOK();
    void UpdateRetrieveButton(const QString& text);
    void LoadHistory();
    // The address at the front of the stored history, the rest kept.
    void SaveHistory(const std::string& url);
    // The worker's end, posted to the UI thread.
    void OnFetchDone();
    void StopFetch();
    void ShowFetchError(const std::string& reason);
    // Why the address box's text cannot be a station; the dialog stays open.
    void ShowAddressError(const STATION_ADDRESS& address);
    Profile::CProfileStream* Profile();

    std::string m_strUrl;
    std::string m_strGenre;
    std::string m_strDescription;
    BOOL m_bNewLocation;
    int m_nTrackRecognition;
    CMainOptions* m_pOptions;
    Profile::CProfileStream* m_pProfile;
    std::unique_ptr<Profile::CProfileStream> m_pOwnProfile;
    CMainOptions m_defaultOptions;

    QComboBox* m_pAddress;
    QPushButton* m_pRetrieve;
    QLineEdit* m_pDescription;
    QComboBox* m_pGenre;
    QCheckBox* m_pDefaultAction;
    QCheckBox* m_pRecognizeTracks;
    QPushButton* m_pOk;

    PLAYLIST_FETCH_LIMITS m_limits;
    std::shared_ptr<FETCH_JOB> m_pJob;  // the running fetch; shared with its worker
    std::thread m_worker;
    std::string m_strSavedUrl;  // the address box's text before the fetch
};

// Runs the dialog in Add mode over a found station's fields (in and out):
// the search results and the navigator's results bar call it. FALSE when
// the user cancels.
BOOL RunAddFoundLocationDialog(QWidget* pParent, std::string& url, std::string& genre, std::string& description,
                               BOOL& bRecognizeTracks, BOOL& bDefaultActionNow);
