// The Radio view: the main window's station list, one row per station, from
// which the user plays, records, stops and rates stations. It is the
// program's sink of the rippers manager's events (every row follows its
// station's run), the station list that the director, the task queue and the
// scheduler reach through IStationList, and an observer of option changes.
//
// The class is split by concern: location_list.cpp holds the list itself
// (columns, rows, look-ups, colours, the active row's animation, ratings,
// creation and destruction), location_list_run.cpp playing, recording and
// stopping, location_list_events.cpp the ripper events and the login
// prompt, location_list_file.cpp the station file, imports and exports,
// location_list_commands.cpp the file and editing commands,
// location_list_gestures.cpp the popup menu, the drag of a row and what
// other programs drop on the list. UI thread only;
// the rippers manager raises its events there too.
#pragma once

#include "views/radio/drop_target.h"
#include "views/radio/station_file.h"
#include "views/radio/station_file_saver.h"
#include "views/radio/station_list_host.h"

#include "app/controls/list_view_ex.h"
#include "app/services/observers.h"
#include "app/services/station_services.h"

#include "TaplineLib.h"
#include "com/ptr.h"
#include "com/variant.h"

#include <QPoint>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CLocationListSink;
class CCmdUI;
class QKeyEvent;
class QMenu;
class QMouseEvent;
namespace xml {
class Document;
}

// Commands of the view (the director routes the first four to it whatever
// view is active).
inline constexpr UINT ID_RATING_0 = 32860;  // to 32865: the selected row's rating 0 to 5
inline constexpr UINT ID_RATING_5 = 32865;
inline constexpr UINT ID_SCHEDULE_LOCATION = 61323;

// Status column texts.
inline constexpr const char* kStatusPlay = "Play";
inline constexpr const char* kStatusRecord = "Record";
inline constexpr const char* kStatusRecordPlay = "Record/Play";
inline constexpr const char* kStatusFinished = "Finished";
inline constexpr const char* kStatusFailed = "Failed";
// What a running row says, as the status bar does, while nothing can be
// heard or while its station is tried again after its connection was lost.
inline constexpr const char* kStatusNoSound = "No sound";
inline constexpr const char* kStatusRecordNoSound = "Record, no sound";
inline constexpr const char* kStatusReconnecting = "Reconnecting";

// Asked before Play on another station stops a recording.
inline constexpr const char* kStopRecordingQuestion = "Your action will stop current recording. Are you sure?";
inline constexpr const char* kNoDefaultPlayerText = "No default player found";
// The engine's name of a track before the stream has given a title.
inline constexpr const char* kUntitledTrack = "?~???";

class CLocationList : public CListViewEx, public IStationList, public IOptionsChangeObserver {
    Q_OBJECT
public:
    // A row's data besides its texts: the row owns it (made when the row is
    // added, deleted when the row is removed or the view goes).
    struct ITEM_DATA : ITEM_TEXT {
        UINT ID = 0;  // the station id: lParam of every ripper call and event
        int State = 0;  // STATE_* flags
        int TrackRecognition = 1;
        LOGON_INFO Logon;  // the login of the running request; emptied when it ends
        // The last play as a date (the "Last Played" cell shows it in the
        // user's format), so the station file never reads it back from text.
        std::optional<OLE_DATE> LastRunned;
        // The row's login was given for the current connection; a second
        // request before the station connects goes to the login dialog.
        BOOL bLogonOffered = FALSE;
        // The hash of the address without regard to case (FoldedUrl), and
        // whether the list counts it among its keys.
        size_t UrlKey = 0;
        BOOL bUrlKeyCounted = FALSE;
    };

    enum STATE_FLAGS : int {
        STATE_PLAYING = 1,
        STATE_RECORDING = 2,
        STATE_STOPPING = 8,
        STATE_UNKNOWN = 15,  // a row without data yet: counts as every state
    };

    // The active row's animation timer and its period.
    static constexpr UINT TIMER_ACTIVE_ROW = 292;
    static constexpr int kActiveRowPeriodMs = 200;
    static constexpr int kColumnCount = 10;
    // Images of the small image list: frames 0..9 without track recognition,
    // 10..19 with it; a row at rest shows the first of its set.
    static constexpr int kImageCount = 20;
    static constexpr int kTrackRecognitionImages = 10;
    // Row backgrounds (RGB) of a station that plays and records, and of one
    // that does one of them.
    static constexpr QRgb kPlayRecordBackground = 0xE0FFE0;
    static constexpr QRgb kActiveBackground = 0xE0F4FF;
    // Status-bar panes the events write.
    static constexpr int kPaneConnection = 1;
    static constexpr int kPaneBuffer = 3;
    static constexpr int kPaneAudioFormat = 5;

    // host: null for the program's own (the application's services); a
    // given host must outlive the view.
    explicit CLocationList(QWidget* parent = nullptr, CStationListHost* host = nullptr);
    ~CLocationList() override;

    // The column table.
    int GetColumnCount() const override;
    COLUMN_DESC* GetColumns() override;

    // IStationList
    void LoadLocations() override;
    int AddLocation(LOCATION_ENTRY* pEntry) override;
    void RunDefaultAction(int nRow) override;
    void ImportList(const std::string& pathOrUrl, BOOL bOwnList) override;
    BOOL IsPlaying(int nRow) override;
    BOOL IsRecording(int nRow) override;
    int SelectActiveItems() override;
    std::string GetLocationUrl(int nRow) override;
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) override;
    BOOL GetLocation(UINT nStationId, LOCATION_ENTRY* pEntry) override;
    UINT GetLocationId(int nRow) override;
    BOOL AddObserver(ITaskObserver* pObserver) override;
    int FindById(long nStationId) override;
    BOOL CanPlay() override;
    BOOL CanRecord(int nRow) override;
    void PlayLocation(long nStationId, const LOGON_INFO* pLogon) override;
    void RecordLocation(long nStationId, const LOGON_INFO* pLogon) override;
    void StopPlayLocation(long nStationId) override;
    void StopRecordLocation(long nStationId) override;

    // IOptionsChangeObserver
    void OnOptionsChanged() override;
    void OnWorkFolderChanged() override;

    // Look-ups. Row arguments: kSelectedRow (-1), kActiveRow (-2) where the
    // operation says so.
    // The first row whose address equals url without regard to case; -1.
    int FindByUrl(const std::string& url) const;
    // An address as FindByUrl compares it: case folded.
    static std::string FoldedUrl(const std::string& url);
    // As the base's; a row's address (column 0) changes only through here.
    BOOL SetCellText(int nRow, int nColumnId, const std::string& text) override;
    // The first row, from the top, that plays or records; -1.
    int GetActiveItem() const;
    // The first row waiting for its station's end; -1.
    int GetStoppingItem() const;
    // STATE_UNKNOWN for a row without data.
    int GetRowState(int nRow) const;
    BOOL IsActive(int nRow);
    BOOL HasSelection() const;
    BOOL HasRows() const;
    // A row is selected and it neither plays nor records.
    BOOL IsSelectionIdle() const;
    // A row is selected where the user sees it: the list shows in the
    // window, or the window is out of sight (Play and Record from the tray).
    BOOL IsSelectionInSight() const;
    // The row's data; null for a row that does not exist or has none.
    ITEM_DATA* GetRowData(int nRow) const;
    // Deletes the row's data (the row stays, without data); a row that is
    // removed lets its data go through here first.
    void DeleteRowData(int nRow);
    // Adds one to the row's play count and makes now its last play.
    void CountPlay(int nRow);
    // The texts of a date as the "Last Played" cell shows it; "" for an
    // invalid one.
    static std::string FormatLastPlayed(OLE_DATE date);
    // The Track Info text of a track name: nothing for a track without a
    // title yet, so the engine's placeholder is neither shown nor stored.
    static std::string TrackInfoText(const std::string& trackName);
    // The background a row in state draws on (window: the list's own).
    static QColor GetRowBackground(int nState, const QColor& window);

    // Playing, recording and stopping. nRow: kSelectedRow or a row; the
    // stops also take kActiveRow. pLogon is copied.
    void Play(int nRow, const LOGON_INFO* pLogon);
    void Record(int nRow, const LOGON_INFO* pLogon);
    void StopPlay(int nRow, BOOL bAsynchronous);
    void StopRecord(int nRow, BOOL bAsynchronous);
    // Writes the options' ripper settings into the manager, in order, until
    // one write fails; FALSE then.
    BOOL ConfigureRipper(IXStreamRipper* pManager, int nTrackRecognition);

    // Commands and their update handlers.
    void OnPlay();
    void OnRecord();
    void OnStop();
    void OnUpdatePlay(CCmdUI* pCmdUI);
    void OnUpdateRecord(CCmdUI* pCmdUI);
    void OnUpdateStop(CCmdUI* pCmdUI);
    void OnRating(UINT nID);
    // Open (import through the file dialog), Save (export), Remove, Remove
    // All (each asks first), Schedule (the selected station to the scheduler).
    void OnOpenList();
    void OnExportList();
    // Add and Modify through the add station dialog (Modify: the selected
    // idle row).
    void OnAddLocation();
    void OnEditLocation();
    void OnRemoveLocation();
    void OnRemoveAll();
    void OnSchedule();

    // The popup menu for the selection (none, an active row, an idle row),
    // its top-level items brought up to date through the main window's
    // command routing; every item carries its command id.
    std::unique_ptr<QMenu> CreateContextMenu();
    // Shows that menu at globalPoint and sends the chosen command through
    // the routing; nothing on the header, which has a menu of its own.
    void OnContextMenu(const QPoint& globalPoint);
    // Drags the selected row (move only, to this list's drop target) when
    // point, in viewport coordinates, lies on a cell outside the rating
    // column.
    void OnBeginDrag(const QPoint& point);
    // Dropped files and addresses: a path (absolute) is imported, a folder
    // or other non-file is refused; station addresses are added and the
    // default action runs on the last of them. Each item is refused or
    // taken on its own, with a log line for every refusal.
    void OnDropFiles(const std::vector<std::string>& items);

    // The active row's animation: one tick of timer nIDEvent.
    void OnTimer(UINT nIDEvent);
    BOOL IsActiveRowTimerRunning() const { return m_activeRowTimer.isActive(); }

    // The ripper events (dispids 1 to 17 and 19 of _IXStreamRipperEvents),
    // as the sink delivers them.
    HRESULT OnConnecting(BSTR MediaUrl, LONG lParam);
    HRESULT OnConnected(BSTR MediaUrl, LONG lParam);
    HRESULT OnDisconnected(BSTR MediaUrl, LONG lParam);
    HRESULT OnNetworkError(LONG ErrorCode, BSTR ErrorString, LONG lParam);
    HRESULT OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, LONG lParam);
    HRESULT OnStartBuffering(LONG lParam);
    HRESULT OnBufferContentChanged(LONG Percents, LONG lParam);
    HRESULT OnBufferFull(LONG lParam);
    HRESULT OnRipperInternalMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRipperIncomingMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRipperOutgoingMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRippingNewTrack(BSTR TrackName, LONG lParam);
    HRESULT OnPlayingNewTrack(BSTR TrackName, LONG lParam);
    HRESULT OnFinishRippingTrack(BSTR TrackName, LONG lParam);
    HRESULT OnRippingError(LONG ErrorCode, BSTR ErrorString, LONG lParam);
    HRESULT OnRippingProgress(LONG lParam);
    HRESULT OnAudioSettings(LONG SamplesPerSec, LONG Channels, LONG lParam);
    HRESULT OnAudioError(LONG AudioError, BSTR AudioErrorString, LONG lParam);

    // The station file (radios.xml beside the program): read at creation,
    // written a moment after each change of what it holds and when the view
    // goes. A file that cannot be read is moved aside (or, when it cannot be
    // moved, never saved over) and reported in the log.
    void SaveLocations();
    static std::string GetStationFilePath();
    // The rows in the station file's form, saved whole or not at all; 0 or
    // an errno value.
    int SaveLocationsXml(const std::string& path);
    // The same as text.
    int BuildStationFile(std::string* pText) const;
    // The rows as the station file holds them.
    std::vector<STATION_FILE_ROW> GetStationFileRows() const;
    // What keeps the station file up to date; null before the file is read,
    // after the view went, and while the file must not be saved over.
    CStationFileSaver* GetStationFileSaver() const { return m_pSaver.get(); }
    // The rows exported in the form the name's extension chooses (".xml",
    // ".m3u", ".pls", any case; a playlist leaves out the stations that
    // cannot be played); 0, or an errno value (EINVAL for another
    // extension, and nothing written).
    int ExportList(const std::string& path);

    // Creation and destruction, as the frame calls them.
    void OnInitialUpdate() override;
    void OnDestroy() override;

    BOOL IsConnectedToManager() const { return m_pSink ? TRUE : FALSE; }
    CDropTarget* GetDropTarget() { return &m_dropTarget; }
    CStationListHost* GetHost() const { return m_pHost; }

protected:
    void DrawItem(LIST_DRAW_ITEM* pItem) override;
    // Enter plays (or stops) the selected station.
    void keyPressEvent(QKeyEvent* event) override;
    // Insert adds a station, Delete removes the selected one.
    void keyReleaseEvent(QKeyEvent* event) override;
    // The popup menu, the drag of a row, and files and addresses dropped
    // from other programs (row drags go to the drop target).
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // On no row: Add; on an idle row: Modify; on an active row: nothing.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // kSelectedRow and kActiveRow resolved; -1 when there is no such row.
    int ResolveRow(int nRow) const;
    // Selects the row alone and brings it into view.
    void SelectOnly(int nRow);
    // ID, URL, Description, Bitrate, Size, Status and TrackInfo of the row.
    void FillEntry(int nRow, LOCATION_ENTRY* pEntry) const;
    void SetRestingImage(int nRow);
    void StartActiveRowTimer();
    void KillActiveRowTimer();
    void ConnectToManager();
    void DisconnectFromManager();
    void DeleteAllRowData();
    void ForgetUrlKey(ITEM_DATA* pData);
    // The texts shown outside the list (log, status bar, tray tip) never
    // carry an address's login.
    void Log(const std::string& text, int nKind, BOOL bShowLog = FALSE);
    void SetStatus(const std::string& text, int nPane);
    void SetTrayTip(const std::string& text);
    void LogErrorEvent(LONG nCode, BSTR text);
    // The status column text for a state.
    static const char* StatusText(int nState);
    // What the station's row does, for its status column and the status
    // bar alike: never that it plays while nothing can be heard, and that
    // it reconnects while it does.
    std::string ActivityText(LONG lStationId);
    // Play; when another station runs or has not ended, nQueuedAction is
    // queued for this one instead (TRUE then).
    BOOL PlayOrQueue(int nRow, const LOGON_INFO* pLogon, int nQueuedAction);
    // Plays with the outside player the options choose (not the internal one).
    void PlayOutside(int nRow, const std::string& url);
    // The row as it was before a start the manager refused.
    void RestoreAfterRefusedStart(int nRow, int nStateBefore);
    // StopPlay (nActivity STATE_PLAYING) and StopRecord (STATE_RECORDING).
    void Stop(int nRow, int nActivity, BOOL bAsynchronous);
    // Record, when the Record command would be allowed on the row.
    void RecordIfAllowed(int nRow);
    void AddFileCommands();
    // What the station file holds changed (a row came, went or moved, a
    // cell or a row's flag changed): it is saved after the urgency's delay.
    void StationsChanged(CStationFileSaver::Urgency urgency);
    void WatchRowChanges();
    // AddLocation; for the own station file (bOwnFile) a station whose
    // address the check refuses is kept as it is, with a log line.
    int AddStation(LOCATION_ENTRY* pEntry, BOOL bOwnFile);
    // FALSE, with the reason in the log, for an address the check refuses
    // (a station kept from the own file): it goes to no ripper or player.
    // action: "play" or "record".
    BOOL IsPlayableAddress(const std::string& url, const char* action);
    // The imports: a station list already parsed, and a playlist scanned for
    // addresses.
    void ImportXml(const xml::Document& document, const std::string& path, BOOL bOwnList);
    void ImportPlaylist(const std::string& path, BOOL bOwnList);
    BOOL AnswerCredentials(int nRow, VARIANT* pLogin, VARIANT* pPassword, const std::string& server,
                           const std::string& realm);

    CStationListHost* m_pHost;
    std::unique_ptr<CStationListHost> m_pOwnHost;
    CComPtr<IXStreamRipper> m_pRippersManager;
    CDropTarget m_dropTarget;
    UINT m_nNextId = 1;
    CComPtr<CLocationListSink> m_pSink;
    DWORD m_dwCookie = 0;
    std::vector<ITaskObserver*> m_observers;  // not owned; called in the order they came
    // The station whose run cannot be heard (its sound output did not
    // open), or -1: the status bar does not say it plays.
    LONG m_lSilentStation = -1;
    // The station whose run has had a track (a connection it begins after
    // that is a reconnect), and the one being reconnected; -1 for none.
    LONG m_lPlayedStation = -1;
    LONG m_lReconnectingStation = -1;
    // How many rows hold each address key: FindByUrl scans only for a key
    // listed here (a count too high costs a scan, never a wrong answer).
    std::unordered_map<size_t, int> m_urlKeys;
    QTimer m_activeRowTimer;
    int m_nFrameCount = 0;  // fixed at the first tick
    int m_nFrame = 0;
    BOOL m_bDestroyCalled = FALSE;
    BOOL m_bShowSelectionPending = FALSE;
    // Made once the station file is read; never when it could not be read
    // nor moved aside, so that it is not saved over.
    std::unique_ptr<CStationFileSaver> m_pSaver;
    // A left press on a cell that may start a row drag, and where it was.
    BOOL m_bDragArmed = FALSE;
    QPoint m_dragStart;
};

// Makes the Radio view for the director (VIEW_RADIO).
QWidget* CreateLocationList(QWidget* parent);
