// What the shell, the task queue and the scheduler ask of the station list
// (the Radio view), and the records that travel with those calls. The
// station list implements IStationList and ITaskObserver's callers; the
// director finds it in PANE_LOCATIONLIST. UI thread only.
#pragma once

#include "win32/types.h"

#include <list>
#include <optional>
#include <string>

// An OLE date: days since 30 December 1899, the fraction the time of day.
using OLE_DATE = double;

// The station record: carries a station into the list (import, add dialog,
// director) and out of it (scheduler pages).
struct LOCATION_ENTRY {
    UINT ID = 0;  // 0: the list gives the next station id
    std::string URL;
    std::string Description;
    std::string Bitrate;
    std::string Size;
    std::string Status;
    std::string TrackInfo;
    std::string Genre;
    int TrackRecognition = 1;
    int Rating = 0;
    int RunCount = 0;
    std::optional<OLE_DATE> LastRunned;  // empty: no valid date
};

// The login pair handed in with a play or record request. The password is
// held only in memory; it is never shown, logged or written in the clear.
struct LOGON_INFO {
    std::string Login;
    std::string Password;
};

// Told of station runs by the station list, in registration order. The
// task queue and the scheduler view implement it.
class ITaskObserver {
public:
    virtual void OnPlayStarted(long nStationId) = 0;
    virtual void OnRecordStarted(long nStationId) = 0;
    // bFailed: the station was still playing or recording when it ended.
    virtual void OnLocationStopped(long nStationId, BOOL bFailed) = 0;

protected:
    ~ITaskObserver() = default;
};

// Row arguments of the operations below: -1 is the selected row, -2 the
// active row (the first one that plays or records).
inline constexpr int kSelectedRow = -1;
inline constexpr int kActiveRow = -2;

// The station list's column ids.
enum LOCATION_COLUMN : int {
    COLUMN_LOCATION = 0,
    COLUMN_DESCRIPTION = 1,
    COLUMN_BITRATE = 2,
    COLUMN_STATUS = 3,
    COLUMN_SIZE = 4,
    COLUMN_TRACK_INFO = 5,
    COLUMN_GENRE = 6,
    COLUMN_RATING = 7,
    COLUMN_PLAY_COUNT = 8,
    COLUMN_LAST_PLAYED = 9,
};

// The station list as the rest of the program reaches it.
class IStationList {
public:
    // Imports radios.xml as the list's own stations, then the command line's
    // location, when one was given, as a foreign list.
    virtual void LoadLocations() = 0;
    // The row of the station (new, or the one already listing the address);
    // -1 when the entry has no address. A new station's id is written to
    // pEntry->ID.
    virtual int AddLocation(LOCATION_ENTRY* pEntry) = 0;
    // The NewURLAction option on the row: 0 play, 1 record, 2 both, 3 nothing.
    virtual void RunDefaultAction(int nRow) = 0;
    // A playlist file, a station-list file or an http: or mms: address; a
    // foreign list (bOwnList FALSE) keeps no ids or statistics of its own.
    virtual void ImportList(const std::string& pathOrUrl, BOOL bOwnList) = 0;
    virtual BOOL IsPlaying(int nRow) = 0;
    virtual BOOL IsRecording(int nRow) = 0;
    // Selects every row that plays or records; the number of rows.
    virtual int SelectActiveItems() = 0;
    // The row's address; "" when there is no such row.
    virtual std::string GetLocationUrl(int nRow) = 0;
    // Appends one new entry per row (ID, URL, Description, Bitrate, Size,
    // Status, TrackInfo); the caller deletes them. The row count.
    virtual int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) = 0;
    // FALSE when no row has the station.
    virtual BOOL GetLocation(UINT nStationId, LOCATION_ENTRY* pEntry) = 0;
    // The row's station id (kSelectedRow, kActiveRow as above); 0 when
    // there is no such row.
    virtual UINT GetLocationId(int nRow) = 0;
    // FALSE when the observer is registered already. Not owned.
    virtual BOOL AddObserver(ITaskObserver* pObserver) = 0;

    // The task queue's entry points. The four ...Location calls do nothing
    // for a station that is not listed; the logon pair is copied.
    virtual int FindById(long nStationId) = 0;
    virtual BOOL CanPlay() = 0;
    virtual BOOL CanRecord(int nRow) = 0;
    virtual void PlayLocation(long nStationId, const LOGON_INFO* pLogon) = 0;
    virtual void RecordLocation(long nStationId, const LOGON_INFO* pLogon) = 0;
    virtual void StopPlayLocation(long nStationId) = 0;
    virtual void StopRecordLocation(long nStationId) = 0;

protected:
    ~IStationList() = default;
};
