/*
 * Keeps the rows of a station list, each pairing cell texts with a heap-allocated ITEM_DATA that
 * carries the station's id, state flags and last play. Stations enter through AddStation, which
 * checks and completes the address, looks for a row that already has it and selects the new or
 * found row. Address look-ups rest on hashed keys that SetCellText, ForgetUrlKey and DeleteRowData
 * keep in step with the rows, so row data and address cells must change through them. The state
 * flags decide which row counts as active, its colour and its animation frame. OnInitialUpdate
 * must run before the list holds stations, and OnDestroy saves them before it frees their data.
 */
#include "views/radio/location_list.h"

#include "views/radio/location_list_sink.h"
#include "views/radio/station_images.h"

#include "app/app_messages.h"
#include "app/resource.h"
#include "app/secret_text.h"
#include "app/station_address.h"

#include <QDateTime>
#include <QItemSelectionModel>
#include <QLocale>
#include <QSignalBlocker>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// The column table: one writable array for the view class (the list view
// base keeps the widths it loads in it).
// The narrow columns are wide enough for their heading and values in the
// desktop's font (a bitrate, a status, five rating stars, a date and time).
COLUMN_DESC g_columns[CLocationList::kColumnCount] = {
    {"Location", 150, LVCFMT_LEFT, COLUMN_LOCATION, SORT_TEXT},
    {"Description", 140, LVCFMT_LEFT, COLUMN_DESCRIPTION, SORT_TEXT},
    {"Bitrate", 55, LVCFMT_LEFT, COLUMN_BITRATE, SORT_INTEGER},
    {"Status", 90, LVCFMT_LEFT, COLUMN_STATUS, SORT_TEXT},
    {"Size", 70, LVCFMT_LEFT, COLUMN_SIZE, SORT_TEXT},
    {"Track Info", 179, LVCFMT_LEFT, COLUMN_TRACK_INFO, SORT_TEXT},
    {"Genre/Info", 80, LVCFMT_LEFT, COLUMN_GENRE, SORT_TEXT},
    {"Rating", 96, LVCFMT_LEFT, COLUMN_RATING, SORT_RATING},
    {"Play Count", 75, LVCFMT_CENTER, COLUMN_PLAY_COUNT, SORT_INTEGER},
    {"Last Played", 150, LVCFMT_LEFT, COLUMN_LAST_PLAYED, SORT_TEXT},
};

// OLE dates the list shows: the years 100 to 9999.
constexpr double kFirstOleDate = -657434.0;
constexpr double kLastOleDate = 2958465.999999;
constexpr double kSecondsPerDay = 86400.0;
// The first station id that no longer fits a signed 32-bit lParam.
constexpr UINT kFirstInvalidId = 0x80000000u;

// Day zero of an OLE date; the whole part of the number counts days from here.
QDate oleEpoch() { return QDate(1899, 12, 30); }

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool isAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Local date and time as days since the epoch plus the fraction of the day gone: at 18:00 that is
// 64800 / 86400 = 0.75.
OLE_DATE currentOleDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    const double days = static_cast<double>(oleEpoch().daysTo(now.date()));
    return days + now.time().msecsSinceStartOfDay() / 1000.0 / kSecondsPerDay;
}

}  // namespace

// Only wires the view: no station is read and no manager is connected until OnInitialUpdate.
CLocationList::CLocationList(QWidget* parent, CStationListHost* host) : CListViewEx(parent), m_pHost(host)
{
    // Without a given host the view makes and owns one, so m_pHost is never null afterwards and
    // the text helpers use it unchecked.
    if (!m_pHost) {
        m_pOwnHost = std::make_unique<CStationListHost>();
        m_pHost = m_pOwnHost.get();
    }
    setObjectName(QStringLiteral("LocationList"));
    // The list's own style: one station selected at a time; columns past
    // the right edge are scrolled to.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Sets the period only; the timer ticks once StartActiveRowTimer is called.
    m_activeRowTimer.setInterval(kActiveRowPeriodMs);
    connect(&m_activeRowTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_ACTIVE_ROW); });

    AddCommand(ID_PLAY, [this] { OnPlay(); });
    AddCommand(ID_RECORD, [this] { OnRecord(); });
    AddCommand(ID_STOP, [this] { OnStop(); });
    AddUpdateCommandUI(ID_PLAY, [this](CCmdUI* pCmdUI) { OnUpdatePlay(pCmdUI); });
    AddUpdateCommandUI(ID_RECORD, [this](CCmdUI* pCmdUI) { OnUpdateRecord(pCmdUI); });
    AddUpdateCommandUI(ID_STOP, [this](CCmdUI* pCmdUI) { OnUpdateStop(pCmdUI); });
    AddCommandRange(ID_RATING_0, ID_RATING_5, [this](UINT nID) { OnRating(nID); });
    AddFileCommands();
    WatchRowChanges();
}

// A view that was never initialized has nothing to save or disconnect, so only the row data is
// freed. Otherwise OnDestroy does the whole teardown, and its own flag makes a second call
// harmless.
CLocationList::~CLocationList()
{
    if (IsInitialized())
        OnDestroy();
    else
        DeleteAllRowData();
}

int CLocationList::GetColumnCount() const { return kColumnCount; }

COLUMN_DESC* CLocationList::GetColumns() { return g_columns; }

void CLocationList::OnInitialUpdate()
{
    CListViewEx::OnInitialUpdate();
    ConnectToManager();
    // Repeated after the base's initial update, so the list ends up with single selection whatever
    // the base set there.
    setSelectionMode(QAbstractItemView::SingleSelection);
    SetImageList(MakeStationImages());
    LoadLocations();
    m_dropTarget.Register(this);
}

// The order matters. The timer and the manager's events stop first, so neither meets rows whose
// data is gone; the stations are saved while ids and last plays still exist in the row data; only
// then is that data freed. The flag at the top keeps a second call from saving rows already
// stripped of their data.
void CLocationList::OnDestroy()
{
    if (m_bDestroyCalled)
        return;
    m_bDestroyCalled = TRUE;
    KillActiveRowTimer();
    DisconnectFromManager();
    SaveLocations();
    DeleteAllRowData();
    m_dropTarget.Revoke();
    SetImageList({});
    CListViewEx::OnDestroy();
}

// The rows themselves stay, so the indexes do not shift during the loop.
void CLocationList::DeleteAllRowData()
{
    for (int row = 0; row < GetItemCount(); ++row)
        DeleteRowData(row);
}

// --- Adding and finding stations ----------------------------------------------

int CLocationList::AddLocation(LOCATION_ENTRY* pEntry) { return AddStation(pEntry, FALSE); }

// Returns the station's row, or -1 when nothing was added. An address already in the list just
// selects its row: the entry's other fields are ignored and its ID is not written back. For a new
// row the ID in the entry becomes the one the row really got.
int CLocationList::AddStation(LOCATION_ENTRY* pEntry, BOOL bOwnFile)
{
    if (!pEntry || pEntry->URL.empty())
        return -1;
    // Blanks are cut from both ends: a leading one would reach the server.
    STATION_ADDRESS address = CheckStationAddress(pEntry->URL);
    if (address.url.empty())
        return -1;  // nothing but blanks: no address to complete
    if (address.IsValid()) {
        // One without a scheme gets one (a host and its port as well).
        address.url = CompleteStationAddress(address.url);
    } else {
        if (!bOwnFile) {
            Log("The station " + PrintableAddress(address.url) + " was not added: " + address.reason, LOG_ERROR, TRUE);
            return -1;
        }
        // The user's own station is never dropped: it stays as it was saved,
        // and Play and Record refuse it.
        Log("The station " + PrintableAddress(pEntry->URL) + " cannot be played: " + address.reason +
                "; it stays in the list as it is",
            LOG_NOTE);
        address.url = pEntry->URL;
    }
    const std::string& url = address.url;

    // The look-up uses the completed address, the same form that is stored, so an address typed
    // without its scheme still meets the row that has it.
    int row = FindByUrl(url);
    if (row == -1) {
        auto data = std::make_unique<ITEM_DATA>();
        // An id that would be negative as an event's lParam (-1 among them,
        // which marks "not a station of the list") takes the next one.
        if (pEntry->ID != 0 && pEntry->ID < kFirstInvalidId) {
            data->ID = pEntry->ID;
        } else {
            // The counter starts at 1, which leaves 0 free to mean "no station", and it stops at
            // 0x7FFFFFFF, the highest id that is still positive as an lParam.
            data->ID = m_nNextId;
            if (m_nNextId + 1 < kFirstInvalidId)
                ++m_nNextId;
        }
        data->TrackRecognition = pEntry->TrackRecognition;
        const int image = pEntry->TrackRecognition ? kTrackRecognitionImages : 0;
        row = InsertItem(GetItemCount(), url, image);
        // The data must be on the row before the address is written: SetCellText finds it there
        // and counts the address key. Without that key FindByUrl would answer -1 for this row. The
        // unique_ptr lets go only once the row holds the pointer.
        SetRowData(row, data.get());
        ITEM_DATA* own = data.release();
        pEntry->ID = own->ID;
        // The address is kept in the row's texts like every other cell.
        SetCellText(row, COLUMN_LOCATION, url);
        SetCellText(row, COLUMN_DESCRIPTION, pEntry->Description);
        SetCellText(row, COLUMN_BITRATE, pEntry->Bitrate);
        SetCellText(row, COLUMN_SIZE, pEntry->Size);
        SetCellText(row, COLUMN_STATUS, pEntry->Status);
        SetCellText(row, COLUMN_TRACK_INFO, TrackInfoText(pEntry->TrackInfo));
        SetCellText(row, COLUMN_GENRE, pEntry->Genre);
        SetCellText(row, COLUMN_RATING, std::to_string(pEntry->Rating));
        SetCellText(row, COLUMN_PLAY_COUNT, std::to_string(pEntry->RunCount));
        if (pEntry->LastRunned) {
            const std::string shown = FormatLastPlayed(*pEntry->LastRunned);
            // A date that cannot be shown is dropped altogether: the cell stays blank and
            // LastRunned stays empty, so text and stored date agree.
            if (!shown.empty()) {
                own->LastRunned = pEntry->LastRunned;
                SetCellText(row, COLUMN_LAST_PLAYED, shown);
            }
        }
        // EnsureVisible(row);
    }
    SelectOnly(row);
    return row;
}

// The key table answers for new addresses at once. For a known key the rows are scanned: a
// different UrlKey skips the row cheaply, and the folded texts are still compared because two
// addresses can share a hash. A row without data has no key to skip by, so its text is compared
// directly.
int CLocationList::FindByUrl(const std::string& url) const
{
    const std::string folded = FoldedUrl(url);
    const size_t key = std::hash<std::string>{}(folded);
    // A new address, the common case when a list is filled, needs no scan.
    if (!m_urlKeys.contains(key))
        return -1;
    for (int row = 0; row < GetItemCount(); ++row) {
        const ITEM_DATA* data = GetRowData(row);
        if (data && data->UrlKey != key)
            continue;
        if (FoldedUrl(GetCellText(row, COLUMN_LOCATION)) == folded)
            return row;
    }
    return -1;
}

std::string CLocationList::FoldedUrl(const std::string& url)
{
    if (!isAscii(url))
        return QString::fromStdString(url).toCaseFolded().toStdString();
    std::string folded = url;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

BOOL CLocationList::SetCellText(int nRow, int nColumnId, const std::string& text)
{
    // The row's address is also kept as the key FindByUrl looks for.
    if (nColumnId == COLUMN_LOCATION)
        if (ITEM_DATA* data = GetRowData(nRow)) {
            // The old key is given up before the new one is counted; otherwise a row whose address
            // changes would leave its former key in the table for good.
            ForgetUrlKey(data);
            data->UrlKey = std::hash<std::string>{}(FoldedUrl(text));
            data->bUrlKeyCounted = TRUE;
            ++m_urlKeys[data->UrlKey];
        }
    // A hidden column keeps its text too, though the base answers FALSE then.
    const std::string before = GetCellText(nRow, nColumnId);
    // The text is compared before and after the call, so writing the same text again asks for no
    // save.
    const BOOL shown = CListViewEx::SetCellText(nRow, nColumnId, text);
    // A station's running figures change all the time it plays: they wait longer.
    if (GetCellText(nRow, nColumnId) != before)
        StationsChanged(nColumnId == COLUMN_SIZE || nColumnId == COLUMN_BITRATE ? CStationFileSaver::Urgency::Later
                                                                                : CStationFileSaver::Urgency::Soon);
    return shown;
}

// The flag makes this harmless to repeat: a row gives back its key once. With two rows on one key
// the count goes from 2 to 1 and the key stays; at 0 it is erased, and FindByUrl can again skip
// the scan.
void CLocationList::ForgetUrlKey(ITEM_DATA* pData)
{
    if (!pData || !pData->bUrlKeyCounted)
        return;
    pData->bUrlKeyCounted = FALSE;
    const auto found = m_urlKeys.find(pData->UrlKey);
    if (found != m_urlKeys.end() && --found->second <= 0)
        m_urlKeys.erase(found);
}

// The key is released while the data can still be read, and the row's pointer is cleared before
// the delete so that no look-up finds freed memory. A row without data passes through unchanged.
void CLocationList::DeleteRowData(int nRow)
{
    ITEM_DATA* data = GetRowData(nRow);
    ForgetUrlKey(data);
    SetRowData(nRow, nullptr);
    delete data;
}

// Ids given out by AddStation are positive as a long, so an event's -1 matches none of them.
int CLocationList::FindById(long nStationId)
{
    for (int row = 0; row < GetItemCount(); ++row) {
        const ITEM_DATA* data = GetRowData(row);
        if (data && static_cast<long>(data->ID) == nStationId)
            return row;
    }
    return -1;
}

// The cast holds only because AddStation attaches an ITEM_DATA to its rows; nothing of another
// type may be set as row data in this list.
CLocationList::ITEM_DATA* CLocationList::GetRowData(int nRow) const
{
    return static_cast<ITEM_DATA*>(GetItemData(nRow));
}

// Since -1 stands for the selected row, a failed look-up passed on unchecked to GetLocationUrl,
// IsPlaying or the like acts on the selection instead of on nothing. Any other number outside the
// list gives -1.
int CLocationList::ResolveRow(int nRow) const
{
    if (nRow == kSelectedRow)
        return GetNextSelectedItem(-1);
    if (nRow == kActiveRow)
        return GetActiveItem();
    return nRow >= 0 && nRow < GetItemCount() ? nRow : -1;
}

void CLocationList::SelectOnly(int nRow)
{
    // After an insert the view lays every row out again on a selection
    // change; a list filled with thousands of stations would do that once a
    // row. So the selection is made quietly, and shown, with its row
    // scrolled into view, once the event loop comes back.
    QItemSelectionModel* selection = selectionModel();
    const QModelIndex index = model()->index(nRow, 0);
    {
        // While blocked, the selection model tells nobody about the change. NoUpdate moves the
        // current index without touching the selection just made.
        const QSignalBlocker quiet(selection);
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // Many calls in a row share one pending update. It reads the current index when it runs, so
    // after a long load only the row selected last is scrolled to.
    if (m_bShowSelectionPending)
        return;
    m_bShowSelectionPending = TRUE;
    QTimer::singleShot(0, this, [this] {
        m_bShowSelectionPending = FALSE;
        EnsureVisible(selectionModel()->currentIndex().row());
        viewport()->update();
    });
}

// 0 means there is no such row or it has no data.
UINT CLocationList::GetLocationId(int nRow)
{
    const ITEM_DATA* data = GetRowData(ResolveRow(nRow));
    return data ? data->ID : 0;
}

std::string CLocationList::GetLocationUrl(int nRow)
{
    const int row = ResolveRow(nRow);
    return row == -1 ? std::string() : GetCellText(row, COLUMN_LOCATION);
}

int CLocationList::GetRowState(int nRow) const
{
    const ITEM_DATA* data = GetRowData(nRow);
    return data ? data->State : STATE_UNKNOWN;
}

// A row without data reports STATE_UNKNOWN, which contains both bits tested here, so it is
// returned as active too; callers that need its data must check for null.
int CLocationList::GetActiveItem() const
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING))
            return row;
    return -1;
}

int CLocationList::GetStoppingItem() const
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetRowState(row) & STATE_STOPPING)
            return row;
    return -1;
}

BOOL CLocationList::IsPlaying(int nRow)
{
    const int row = ResolveRow(nRow);
    return row != -1 && (GetRowState(row) & STATE_PLAYING) ? TRUE : FALSE;
}

BOOL CLocationList::IsRecording(int nRow)
{
    const int row = ResolveRow(nRow);
    return row != -1 && (GetRowState(row) & STATE_RECORDING) ? TRUE : FALSE;
}

BOOL CLocationList::IsActive(int nRow) { return IsPlaying(nRow) || IsRecording(nRow); }

BOOL CLocationList::HasSelection() const { return GetSelectedCount() > 0; }

BOOL CLocationList::HasRows() const { return GetItemCount() > 0; }

// STATE_STOPPING is not tested: a row that is only waiting for its station's end counts as idle.
BOOL CLocationList::IsSelectionIdle() const
{
    const int row = GetNextSelectedItem(-1);
    return row != -1 && !(GetRowState(row) & (STATE_PLAYING | STATE_RECORDING));
}

int CLocationList::SelectActiveItems()
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING))
            SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    return GetItemCount();
}

// Appends to the list without clearing it. The entries are allocated here and released to the
// caller, who must delete them.
int CLocationList::GetAllLocations(std::list<LOCATION_ENTRY*>& locations)
{
    for (int row = 0; row < GetItemCount(); ++row) {
        auto entry = std::make_unique<LOCATION_ENTRY>();
        FillEntry(row, entry.get());
        locations.push_back(entry.release());
    }
    return GetItemCount();
}

// On FALSE the entry is left untouched.
BOOL CLocationList::GetLocation(UINT nStationId, LOCATION_ENTRY* pEntry)
{
    const int row = FindById(static_cast<long>(nStationId));
    if (row == -1 || !pEntry)
        return FALSE;
    FillEntry(row, pEntry);
    return TRUE;
}

// Genre, rating, play count and last play are not written, so a reused entry keeps its former
// values there.
void CLocationList::FillEntry(int nRow, LOCATION_ENTRY* pEntry) const
{
    pEntry->ID = GetRowData(nRow) ? GetRowData(nRow)->ID : 0;
    pEntry->URL = GetCellText(nRow, COLUMN_LOCATION);
    pEntry->Description = GetCellText(nRow, COLUMN_DESCRIPTION);
    pEntry->Bitrate = GetCellText(nRow, COLUMN_BITRATE);
    pEntry->Size = GetCellText(nRow, COLUMN_SIZE);
    pEntry->Status = GetCellText(nRow, COLUMN_STATUS);
    pEntry->TrackInfo = GetCellText(nRow, COLUMN_TRACK_INFO);
}

BOOL CLocationList::AddObserver(ITaskObserver* pObserver)
{
    // A second registration is refused, as the observer would otherwise be in the list twice.
    if (!pObserver || std::find(m_observers.begin(), m_observers.end(), pObserver) != m_observers.end())
        return FALSE;
    m_observers.push_back(pObserver);
    return TRUE;
}

// --- Play count, dates, ratings -------------------------------------------------

void CLocationList::CountPlay(int nRow)
{
    // The row is checked here rather than resolved, so -1 counts nothing instead of the selected
    // station.
    if (nRow < 0 || nRow >= GetItemCount())
        return;
    // An empty cell reads as 0, so the first play gives 1; "41" becomes "42".
    const int count = std::atoi(GetCellText(nRow, COLUMN_PLAY_COUNT).c_str()) + 1;
    SetCellText(nRow, COLUMN_PLAY_COUNT, std::to_string(count));
    const OLE_DATE now = currentOleDate();
    if (ITEM_DATA* data = GetRowData(nRow))
        data->LastRunned = now;
    SetCellText(nRow, COLUMN_LAST_PLAYED, FormatLastPlayed(now));
}

std::string CLocationList::FormatLastPlayed(OLE_DATE date)
{
    // Checked before the conversion to an integer below, which is undefined for NaN or a number
    // out of range.
    if (!std::isfinite(date) || date < kFirstOleDate || date > kLastOleDate)
        return {};
    // The fraction is the time of day also before the epoch (-1.25 is
    // 29 December 1899, 6:00).
    const double whole = std::trunc(date);
    // A fraction of a day seldom holds whole seconds exactly, hence the rounding: 45000.75 gives
    // 64800 seconds, 15 March 2023 at 18:00. A fraction such as 0.999999 rounds up to 86400, which
    // is no valid time of day; adding the seconds to midnight carries it into the next day.
    const double seconds = std::round(std::fabs(date - whole) * kSecondsPerDay);
    QDateTime moment(oleEpoch().addDays(static_cast<qint64>(whole)), QTime(0, 0));
    moment = moment.addSecs(static_cast<qint64>(seconds));
    if (!moment.isValid())
        return {};
    return QLocale::system().toString(moment, QLocale::ShortFormat).toStdString();
}

std::string CLocationList::TrackInfoText(const std::string& trackName)
{
    return trackName == kUntitledTrack ? std::string() : trackName;
}

void CLocationList::OnRating(UINT nID)
{
    const int row = GetNextSelectedItem(-1);
    // The range check keeps the unsigned subtraction below within 0 to 5: command 32863 stores
    // "3".
    if (row == -1 || nID < ID_RATING_0 || nID > ID_RATING_5)
        return;
    SetCellText(row, COLUMN_RATING, std::to_string(nID - ID_RATING_0));
}

// --- Drawing and the active row's animation -----------------------------------

QColor CLocationList::GetRowBackground(int nState, const QColor& window)
{
    // Stopping alone gives no colour: state 8 keeps the window's background, 1 or 2 gets the
    // active one, 3 the play-and-record one. STATE_UNKNOWN has both bits and is coloured like 3.
    const int activity = nState & (STATE_PLAYING | STATE_RECORDING);
    if (activity == (STATE_PLAYING | STATE_RECORDING))
        return QColor::fromRgb(kPlayRecordBackground);
    if (activity)
        return QColor::fromRgb(kActiveBackground);
    return window;
}

void CLocationList::DrawItem(LIST_DRAW_ITEM* pItem)
{
    const QColor background = GetRowBackground(GetRowState(pItem->nRow), pItem->bkColor);
    // Rows without a state colour keep the text colour they came with; the base then draws with
    // whatever is set in the item.
    if (background != pItem->bkColor) {
        pItem->bkColor = background;
        // Dark text on the light row colours, whatever the desktop's theme.
        pItem->textColor = QColor(Qt::black);
    }
    CListViewEx::DrawItem(pItem);
}

// Each set has 20 / 2 = 10 frames, so m_nFrame runs from 0 to 9 and a full turn takes two seconds
// at 200 ms a tick. After 9 the increment reaches 10 and wraps to 0. With track recognition the
// same frame is shifted into images 10 to 19.
void CLocationList::OnTimer(UINT nIDEvent)
{
    if (nIDEvent != TIMER_ACTIVE_ROW)
        return;
    if (m_nFrameCount == 0)
        m_nFrameCount = kImageCount / 2;
    const int row = GetActiveItem();
    // With no active row the index is -1 and there is no data; the tick then changes nothing and
    // the frame stays where it was.
    const ITEM_DATA* data = GetRowData(row);
    if (!data)
        return;
    if (++m_nFrame >= m_nFrameCount)
        m_nFrame = 0;
    SetItemImage(row, m_nFrame + (data->TrackRecognition ? kTrackRecognitionImages : 0));
}

void CLocationList::StartActiveRowTimer() { m_activeRowTimer.start(); }

void CLocationList::KillActiveRowTimer() { m_activeRowTimer.stop(); }

void CLocationList::SetRestingImage(int nRow)
{
    if (const ITEM_DATA* data = GetRowData(nRow))
        SetItemImage(nRow, data->TrackRecognition ? kTrackRecognitionImages : 0);
}

// --- Texts shown outside the list ---------------------------------------------

void CLocationList::Log(const std::string& text, int nKind, BOOL bShowLog)
{
    // Logins are cut here and in the two methods below, just before the text reaches the host; a
    // new text for the log, status bar or tray should go through these rather than to m_pHost
    // directly.
    m_pHost->AddLogEntry(WithoutUrlSecrets(text), nKind, bShowLog);
}

void CLocationList::SetStatus(const std::string& text, int nPane)
{
    m_pHost->SetStatusText(WithoutUrlSecrets(text), nPane);
}

void CLocationList::SetTrayTip(const std::string& text) { m_pHost->SetTrayTip(WithoutUrlSecrets(text)); }

// No host is passed, so the view makes its own. A parent given here owns the view as usual in Qt;
// without one the caller must delete it.
QWidget* CreateLocationList(QWidget* parent) { return new CLocationList(parent); }
