// What the web navigator uses of the program around it: the director's
// services (log, status bar, progress, new stations), the options, the
// profile, the add-station dialog, and the browser controls and page
// analyzers its tabs are made of. The program's host forwards each to the
// application and the COM runtime; a test gives the navigator a host of its
// own. UI thread only.
#pragma once

#include "app/main_options.h"
#include "app/profile.h"

#include "PagetoolsLib.h"

#include <functional>
#include <string>

class QWidget;

// The log's note when the web engine starts without its sandbox.
inline constexpr const char* kNoSandboxAsRootText =
    "Orvane runs as root: the navigator's web engine runs without its sandbox";

// What the add-station dialog shows of a found stream and gives back.
struct FOUND_STATION {
    std::string url;
    std::string genre;
    std::string description;
    BOOL bRecognizeTracks = TRUE;  // starts from the RecognizeTracks option
    BOOL bDefaultActionNow = TRUE;  // run the new-address action on the station
};

// Runs the add-station dialog modally over the fields (in and out); FALSE
// when the user cancels.
using AddStationDialog = std::function<BOOL(QWidget* pParent, FOUND_STATION& station)>;

class CNavigatorHost {
public:
    CNavigatorHost();
    virtual ~CNavigatorHost();
    CNavigatorHost(const CNavigatorHost&) = delete;
    CNavigatorHost& operator=(const CNavigatorHost&) = delete;

    // Never null: a navigator outside the program reads a default record.
    virtual CMainOptions* GetOptions();
    // Where the address history and the results bar's state are kept; null
    // keeps them for the run only.
    virtual Profile::CProfileStream* GetProfile();

    virtual void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog);
    // The navigator's own status texts and progress: they show while the
    // navigator does. nMode: 0 none, 1 to 3 the animations.
    virtual void SetStatusText(const std::string& text, int nPane);
    virtual void SetProgressMode(int nMode, BOOL bManual);
    // TRUE when the station is new to the station list.
    virtual BOOL AddLocation(const std::string& url, const std::string& description, const std::string& trackInfo,
                             const std::string& genre, const std::string& bitrate, BOOL bApplyNewUrlAction,
                             int nTrackRecognition);

    // The dialog set with SetAddStationDialog; without one, a question that
    // shows the address and its description.
    virtual BOOL RunAddStationDialog(QWidget* pParent, FOUND_STATION& station);
    void SetAddStationDialog(AddStationDialog dialog) { m_addStationDialog = std::move(dialog); }

    // A web browser control whose window is a child of pParent. Run as root,
    // the first one turns the engine's sandbox off and notes it in the log.
    virtual HRESULT CreateBrowserControl(QWidget* pParent, IUnknown** ppControl);
    // A page analyzer: the HtmlParser class through the COM runtime.
    virtual HRESULT CreatePageAnalyzer(IHtmlParser** ppParser);

private:
    CMainOptions m_defaultOptions;
    AddStationDialog m_addStationDialog;
};
