/*
 * Keeps the list of MP3 files to be burned and fills it from files, folders and playlists while
 * the window stays responsive. The UI thread queues requests in m_requests; a loader thread walks
 * them, asks a media object for time and rates, and queues finished records in m_ready. Drain,
 * posted to the event loop, turns those records into rows, and a null record marks the end of a
 * request. m_mutex guards both queues with m_bQuit and m_bDrainPosted, while the rows, the total
 * time and the pending count are handled on the UI thread. A row owns its record until DeleteRow
 * or the destructor frees it.
 */
#include "views/library/library_view.h"

#include "views/library/burn_playlist.h"

#include "TagprobeLib.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "app/framework/frame_wnd.h"
#include "app/main_director.h"
#include "app/registry_work_flow.h"
#include "app/resource.h"

#include "com/bstr.h"
#include "com/ptr.h"
#include "com/runtime.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QDesktopServices>
#include <QDrag>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Counted once per track in the total. OnAddItem adds it and DeleteRow takes it off again, so the
// two must use the same value.
constexpr int kGapSeconds = 2;
// Folders and playlists nested deeper than this are not walked.
constexpr int kMaxDepth = 32;
// Milliseconds of rows added per turn of the event loop.
constexpr int kDrainSliceMs = 15;
// Marks a drag that began in such a list. The drag handlers look for it before they look for URLs,
// so a row being moved is not taken for a file being added.
constexpr const char* kRowFormat = "Strandel Clipboard format";
constexpr const char* kPlaylistFilter = "Winamp List (*.m3u);;Play List (*.pls)";
// The name Save offers first.
constexpr const char* kPlaylistName = "Playlist.m3u";

// The order fixes the column numbers used elsewhere: OnAddItem fills cells 1 to 3 by index and
// MoveSelected carries exactly four texts. A new column needs both changed.
COLUMN_DESC g_columns[] = {
    {"Name", 350, LVCFMT_LEFT, 0, SORT_TEXT_NOCASE},
    // Wide enough for "320 kbps" in the desktop's font.
    {"Bitrate", 70, LVCFMT_LEFT, 1, SORT_TEXT_NOCASE},
    {"Time", 55, LVCFMT_LEFT, 2, SORT_TEXT_NOCASE},
    {"Format", 55, LVCFMT_LEFT, 3, SORT_TEXT_NOCASE},
};

// One runner shared by all the lists, built at first use. While it is empty the burn command stays
// disabled and OnBurn does nothing.
CLibraryView::BurnDialogRunner& BurnRunner()
{
    static CLibraryView::BurnDialogRunner runner;
    return runner;
}

std::string Upper(std::string text)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The type by the last three characters of the name, as the list has always
// judged it: "MP3", "M3U", "PLS" or something else.
std::string TypeOf(const std::string& path)
{
    // The length test comes first because size() - 3 is unsigned: for a shorter path it would wrap
    // and substr would throw.
    return path.size() < 3 ? std::string() : Upper(path.substr(path.size() - 3));
}

// Hidden means a leading dot. LoadPath asks this only for the children of a folder, so a hidden
// file that is named directly, or by a playlist, is still taken.
bool IsHidden(const fs::path& path)
{
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

std::vector<std::string> PathsOfDrop(const QMimeData* data)
{
    std::vector<std::string> paths;
    // Web addresses and other remote URLs are skipped; the loader works on file system paths only.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

}  // namespace

void CLibraryView::SetBurnDialogRunner(BurnDialogRunner runner) { BurnRunner() = std::move(runner); }

CLibraryView::CLibraryView(QWidget* parent, CMainDirector* pDirector) : CListViewEx(parent), m_pDirector(pDirector)
{
    if (!m_pDirector) {
        if (CDunmereApp* app = GetDunmereApp())
            m_pDirector = app->GetMainDirector();
    }
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAcceptDrops(true);

    AddCommand(ID_FILE_OPEN_PLAYLIST, [this] { OnFileOpen(); });
    AddUpdateCommandUI(ID_FILE_OPEN_PLAYLIST, [](CCmdUI* ui) { ui->Enable(TRUE); });
    AddCommand(ID_FILE_SAVE_PLAYLIST, [this] { OnFileSave(); });
    AddUpdateCommandUI(ID_FILE_SAVE_PLAYLIST, [](CCmdUI* ui) { ui->Enable(TRUE); });
    AddCommand(ID_ADD_FILES, [this] { OnAddFiles(); });
    // Needs the callback from SetShellListCtrl and at least one path from it, so the command stays
    // disabled until the list is connected.
    AddUpdateCommandUI(ID_ADD_FILES, [this](CCmdUI* ui) {
        ui->Enable(m_pShellList && m_selectedPaths && !m_selectedPaths().empty());
    });
    AddCommand(ID_REMOVE_FILES, [this] { OnRemoveFiles(); });
    AddUpdateCommandUI(ID_REMOVE_FILES, [this](CCmdUI* ui) { ui->Enable(GetSelectedCount() > 0); });
    AddCommand(ID_BURN, [this] { OnBurn(); });
    AddUpdateCommandUI(
        ID_BURN, [this](CCmdUI* ui) { ui->Enable(GetItemCount() > 0 && !m_bBusy && static_cast<bool>(BurnRunner())); });
    AddCommand(ID_LIBRARY_DELETE_ITEM, [this] { OnDeleteItem(); });
    AddCommand(ID_LIBRARY_PLAY, [this] { OnPlay(); });
    AddCommand(ID_LIBRARY_MOVE_UP, [this] { OnMoveUp(); });
    AddCommand(ID_LIBRARY_MOVE_DOWN, [this] { OnMoveDown(); });

    // Started last, when all members are built and the director is settled, because LoaderMain
    // uses them from its first moment.
    m_loader = std::thread([this] { LoaderMain(); });
}

// The quit flag is set under the mutex so that the loader cannot miss it between testing its
// condition and going to sleep. m_cancel ends a folder walk already under way; without it the join
// would wait for the whole tree.
CLibraryView::~CLibraryView()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_requests.clear();
    }
    m_cancel = true;
    m_wake.notify_all();
    if (m_loader.joinable())
        m_loader.join();
    for (int row = 0; row < GetItemCount(); ++row)
        delete GetItemData(row);
    // No lock is needed after the join. These records were delivered but never became rows, so
    // nothing else would free them; the null end markers among them are harmless to delete.
    for (ITEM_INFO* info : m_ready)
        delete info;
}

int CLibraryView::GetColumnCount() const { return static_cast<int>(std::size(g_columns)); }

COLUMN_DESC* CLibraryView::GetColumns() { return g_columns; }

void CLibraryView::OnInitialUpdate()
{
    CListViewEx::OnInitialUpdate();
    QIcon icon = GetFileTypeIcon(".mp3");
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/orvane/orvane.svg"));
    SetImageList({icon.pixmap(16, 16)});
}

void CLibraryView::OnDestroy() { CListViewEx::OnDestroy(); }

// TRUE means queued, not accepted: the path is checked later on the loader thread, and a bad one
// shows up only as a log entry.
BOOL CLibraryView::AddFile(const std::string& path)
{
    if (path.empty())
        return FALSE;
    Enqueue({path, {}});
    return TRUE;
}

void CLibraryView::LoadPlaylist(const std::string& path, const std::string& extension)
{
    // An empty extension in a Request means a plain path, so a playlist without one is passed as
    // "-". That matches neither reader, and the request ends with no rows.
    Enqueue({path, extension.empty() ? "-" : extension});
}

void CLibraryView::SetShellListCtrl(QAbstractItemView* pShellList,
                                    std::function<std::vector<std::string>()> selectedPaths)
{
    m_pShellList = pShellList;
    m_selectedPaths = std::move(selectedPaths);
}

// Called on the UI thread, as Drain is, which is why the count and the busy flag are changed
// outside the lock. Each request queued here is balanced by one null record from LoaderMain.
void CLibraryView::Enqueue(Request request)
{
    ++m_nPending;
    m_bBusy = TRUE;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_wake.notify_one();
}

// Runs on the loader thread and hands over the record. Only the first delivery after an empty
// queue posts Drain: if 200 records arrive before it runs, the event loop still gets a single
// call.
void CLibraryView::Deliver(ITEM_INFO* pInfo)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(pInfo);
        post = !std::exchange(m_bDrainPosted, true);
    }
    if (post)
        QMetaObject::invokeMethod(this, &CLibraryView::Drain, Qt::QueuedConnection);
}

void CLibraryView::Drain()
{
    // A slice of rows per turn of the event loop, so that the window keeps
    // answering while hundreds arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainSliceMs);
    bool added = false, more = false;
    for (;;) {
        ITEM_INFO* info = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ready.empty()) {
                // Cleared under the same lock that found the queue empty. A record delivered just
                // afterwards therefore posts a new Drain instead of waiting unseen.
                m_bDrainPosted = false;
                break;
            }
            // Tested before a record is taken, so nothing is lost when the slice ends.
            // m_bDrainPosted stays true in that case, because this method posts its own
            // continuation below.
            if (std::chrono::steady_clock::now() > until) {
                more = true;
                break;
            }
            info = m_ready.front();
            m_ready.pop_front();
        }
        // A null record closes a request. The queue keeps its order, so the list stops being busy
        // only after the rows of the last pending request are in.
        if (info) {
            OnAddItem(info);
            added = true;
        } else if (--m_nPending == 0) {
            m_bBusy = FALSE;
        }
    }
    if (added) {
        // Scrolling and the status text are done once per slice rather than once per row.
        EnsureVisible(GetItemCount() - 1);
        ShowTotal();
    }
    if (more)
        QMetaObject::invokeMethod(this, &CLibraryView::Drain, Qt::QueuedConnection);
}

// Reached from the loader thread through LoadPath and from the UI thread through OnFileSave, so a
// sink must cope with both. A sink replaces the director's log; with neither, the text is dropped.
void CLibraryView::Log(const std::string& text)
{
    if (m_logSink)
        m_logSink(text);
    else if (m_pDirector)
        m_pDirector->AddLogEntry(text, LOG_ERROR, FALSE);
}

// Serves one request at a time until m_bQuit is set. The inner block makes the media object go out
// of scope before CoUninitialize, as COM requires.
void CLibraryView::LoaderMain()
{
    CoInitialize(nullptr);
    {
        // An object of the loader's own: it is asked on this thread only.
        CComPtr<IMediaSourceInfo> info;
        CoCreateInstance(CLSID_MediaSourceInfo, nullptr, CLSCTX_ALL, IID_IMediaSourceInfo,
                         reinterpret_cast<void**>(&info));
        for (;;) {
            Request request;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_bQuit || !m_requests.empty(); });
                if (m_bQuit)
                    break;
                request = std::move(m_requests.front());
                m_requests.pop_front();
            }
            // Paths are remembered for one request only, so adding the same folder again later
            // lists it again.
            m_visited.clear();
            // Calls one getter of the media object for a path. The value is written even on
            // failure, so callers must go by the result; it is false for every file when the
            // object could not be created.
            auto ask = [&info](auto getter, const std::string& path, int* value) {
                CComBSTR source;
                source.m_str = ocom::ToBSTR(path);
                LONG answer = 0;
                const bool ok = info && SUCCEEDED(((*info).*getter)(source.m_str, &answer));
                *value = static_cast<int>(answer);
                return ok;
            };
            m_askMedia = [&](const std::string& path, ITEM_INFO* item) {
                return ask(&IMediaSourceInfo::get_MediaTime, path, &item->nTime) &&
                    ask(&IMediaSourceInfo::get_MediaBitRate, path, &item->nBitRate) &&
                    ask(&IMediaSourceInfo::get_MediaSampleRate, path, &item->nSampleRate);
            };
            if (!request.playlistExtension.empty())
                LoadPlaylistEntries(request.path, request.playlistExtension, 0);
            else
                LoadPath(request.path, 0);
            // The function holds references to locals of this loop turn, so it must not outlive
            // them.
            m_askMedia = nullptr;
            Deliver(nullptr);  // the request is done
        }
    }
    CoUninitialize();
}

// Takes a file, folder or playlist and delivers a record for each MP3 found, in order. Depth is 0
// for the requested path and grows by one for each folder or playlist entered. MP3 files are not
// checked against m_visited, so a playlist naming a track twice gives two rows.
void CLibraryView::LoadPath(const fs::path& path, int depth)
{
    if (m_cancel)
        return;
    const std::string text = path.string();
    struct stat info {};
    if (stat(text.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
        Log("Wrong file type or file attributes: " + text);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        std::error_code ec;
        // stat follows symbolic links, so a link may lead back to a folder above. Comparing
        // canonical paths stops that loop, and also lists a folder reached by two links just once
        // per request.
        const fs::path canonical = fs::canonical(path, ec);
        if (ec || depth > kMaxDepth || std::find(m_visited.begin(), m_visited.end(), canonical) != m_visited.end())
            return;
        m_visited.push_back(canonical);
        std::vector<fs::path> children;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            if (!IsHidden(entry.path()))
                children.push_back(entry.path());
        }
        // The directory iterator promises no order; sorting makes the order of the tracks the same
        // each time.
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children)
            LoadPath(child, depth + 1);
        return;
    }
    const std::string type = TypeOf(text);
    if (type == "M3U" || type == "PLS") {
        LoadPlaylistEntries(path, Lower(type), depth);
        return;
    }
    if (type != "MP3") {
        Log("Wrong file type: " + text);
        return;
    }
    auto item = std::make_unique<ITEM_INFO>();
    item->szPath = text;
    // A failure of any one of the three values rejects the file, and the unfinished record is
    // freed by its unique_ptr.
    if (!m_askMedia || !m_askMedia(text, item.get())) {
        Log("Wrong file format: " + text);
        return;
    }
    item->szName = path.filename().string();
    // A rate of 320000 gives "320 kbps"; below, a time of 245 gives 245 / 60 = 4 and 245 % 60 = 5,
    // shown as "4:05".
    item->szBitRate = std::to_string(item->nBitRate / 1000) + " kbps";
    char time[32];
    std::snprintf(time, sizeof time, "%d:%02d", item->nTime / 60, item->nTime % 60);
    item->szTime = time;
    Deliver(item.release());
}

// Reads the entries and sends each through LoadPath, so a playlist may name tracks, folders and
// further playlists. The extension may come in any case, since OnFileOpen passes it as the file
// has it.
void CLibraryView::LoadPlaylistEntries(const fs::path& path, const std::string& extension, int depth)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    // A playlist that names itself, or two that name each other, is read once.
    if (depth > kMaxDepth || std::find(m_visited.begin(), m_visited.end(), canonical) != m_visited.end())
        return;
    m_visited.push_back(canonical);
    std::vector<std::string> entries;
    const std::string kind = Lower(extension);
    if (kind == "m3u")
        library::ReadM3uPlaylist(entries, path);
    else if (kind == "pls")
        library::ReadPlsPlaylist(entries, path);
    // Entries are resolved against the playlist's own folder, not the current directory of the
    // process.
    const fs::path folder = path.parent_path();
    for (const std::string& entry : entries)
        LoadPath(library::ResolvePlaylistEntry(folder, entry), depth + 1);
}

// Runs on the UI thread and gives the record to the new row, which from here on owns it.
void CLibraryView::OnAddItem(ITEM_INFO* pInfo)
{
    const int row = InsertItem(GetItemCount(), pInfo->szName, 0);
    SetRowData(row, pInfo);
    SetCellText(row, 1, pInfo->szBitRate);
    SetCellText(row, 2, pInfo->szTime);
    SetCellText(row, 3, pInfo->szFormat);
    SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    // Tracks of 200 and 100 seconds make 202 + 102 = 304, which GetTotalText shows as "5:04".
    m_nTotalTime += pInfo->nTime + kGapSeconds;
    emit itemAdded();
}

// The sum covers every row, selected or not. Minutes do not roll over into hours: 3700 seconds
// reads "61:40".
std::string CLibraryView::GetTotalText() const
{
    char text[64];
    std::snprintf(text, sizeof text, "Selected items' time: %d:%02d", m_nTotalTime / 60, m_nTotalTime % 60);
    return text;
}

void CLibraryView::ShowTotal()
{
    if (m_pDirector)
        m_pDirector->SetViewStatusText(VIEW_LIBRARY, GetTotalText(), 1);
}

BOOL CLibraryView::WaitIdle(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count falls only in Drain, which needs this thread's event loop, so events are processed
    // here instead of sleeping. Other handlers can run during the wait, and the list may change
    // under the caller.
    while (m_nPending > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return FALSE;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return TRUE;
}

// The record is fetched before the row goes, since the row number means another track afterwards,
// and is freed last.
void CLibraryView::DeleteRow(int nRow)
{
    ITEM_INFO* info = GetRowInfo(nRow);
    if (!info)
        return;
    m_nTotalTime -= info->nTime + kGapSeconds;
    ShowTotal();
    DeleteItem(nRow);
    delete info;
}

void CLibraryView::RemoveSelected()
{
    int last = -1;
    // Starts from the top each time because deleting shifts the rows below. With rows 1 and 3 of
    // five selected, row 1 goes, the other is then row 2, and last ends as 2.
    for (int row = GetNextSelectedItem(); row != -1; row = GetNextSelectedItem()) {
        DeleteRow(row);
        last = row;
    }
    if (GetItemCount() == 0 || last == -1)
        return;
    // Selects the row that moved up into the last gap, or the new last row when the end of the
    // list was deleted, so that Delete can be pressed again.
    SetItemState(std::min(last, GetItemCount() - 1), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Moves the first selected row by taking it out and inserting it anew with the same record. It
// avoids DeleteRow and OnAddItem, so the total stays as it is and the record is not freed.
void CLibraryView::MoveSelected(int nStep)
{
    const int row = GetNextSelectedItem();
    const int target = row + nStep;
    if (row == -1 || target < 0 || target >= GetItemCount())
        return;
    ITEM_TEXT* data = GetItemData(row);
    std::string texts[4];
    for (int column = 0; column < 4; ++column)
        texts[column] = GetCellText(row, column);
    // The record goes with the row: take it off before the row goes.
    SetRowData(row, nullptr);
    DeleteItem(row);
    // The target needs no correction for the removed row: moving B down in A, B, C leaves A, C,
    // and inserting at 2 gives A, C, B.
    const int inserted = InsertItem(target, texts[0], 0);
    SetRowData(inserted, data);
    for (int column = 1; column < 4; ++column)
        SetCellText(inserted, column, texts[column]);
    // Only the moved row stays selected, so a repeated move command takes the same track again.
    for (int other = GetNextSelectedItem(); other != -1; other = GetNextSelectedItem(other))
        SetItemState(other, 0, LVIS_SELECTED);
    SetItemState(inserted, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// The extension picks the format, in any case of letters; any other returns FALSE and writes
// nothing. Entries are made with the target's folder in hand, the counterpart of resolving them in
// LoadPlaylistEntries.
BOOL CLibraryView::SavePlaylist(const std::string& path)
{
    const fs::path target(path);
    const std::string extension = Lower(target.extension().string());
    std::vector<std::string> entries;
    for (int row = 0; row < GetItemCount(); ++row)
        entries.push_back(library::MakePlaylistEntry(target.parent_path(), GetRowInfo(row)->szPath));
    if (extension == ".m3u")
        return library::SavePlaylistM3u(entries, target);
    if (extension == ".pls")
        return library::SavePlaylistPls(entries, target);
    return FALSE;
}

std::vector<CLibraryView::BURN_ITEM> CLibraryView::GetBurnItems() const
{
    std::vector<BURN_ITEM> items;
    for (int row = 0; row < GetItemCount(); ++row)
        items.push_back({GetRowInfo(row)->szPath, GetCellText(row, 0)});
    return items;
}

void CLibraryView::OnFileOpen()
{
    // The dialog belongs to the UI thread; the worker reads what was chosen.
    const QString path = QFileDialog::getOpenFileName(this, "Open", QString(), kPlaylistFilter);
    if (path.isEmpty())
        return;
    LoadPlaylist(path.toStdString(), fs::path(path.toStdString()).extension().string().substr(1));
}

void CLibraryView::OnFileSave()
{
    QString path = QFileDialog::getSaveFileName(this, "Save", kPlaylistName, kPlaylistFilter);
    if (path.isEmpty())
        return;
    // "mix" becomes "mix.m3u", but "mix.v2" counts as having an extension, so SavePlaylist refuses
    // it and the failure is logged.
    if (fs::path(path.toStdString()).extension().empty())
        path += ".m3u";
    if (!SavePlaylist(path.toStdString()))
        Log("Cannot write the playlist " + path.toStdString());
}

void CLibraryView::OnAddFiles()
{
    if (!m_selectedPaths)
        return;
    for (const std::string& path : m_selectedPaths())
        AddFile(path);
}

void CLibraryView::OnBurn()
{
    // Repeats the test of the command's update handler, so a command that arrives while rows are
    // still loading does not burn half a list.
    if (GetItemCount() > 0 && !m_bBusy && BurnRunner())
        BurnRunner()(this, window());
}

// Removes the first selected row only, whereas the Delete key removes the whole selection through
// RemoveSelected.
void CLibraryView::OnDeleteItem()
{
    const int row = GetNextSelectedItem();
    if (row != -1)
        DeleteRow(row);
}

void CLibraryView::OnPlay()
{
    const int row = GetNextSelectedItem();
    if (row != -1)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(GetRowInfo(row)->szPath)));
}

void CLibraryView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete)
        RemoveSelected();
    CListViewEx::keyPressEvent(event);
}

void CLibraryView::contextMenuEvent(QContextMenuEvent* event)
{
    if (header()->geometry().contains(event->pos()) || GetSelectedCount() == 0)
        return;
    QMenu menu(this);
    const std::pair<const char*, UINT> items[] = {
        {"&Delete", ID_LIBRARY_DELETE_ITEM}, {nullptr, 0},
        {"&Play", ID_LIBRARY_PLAY},          {nullptr, 0},
        {"Move &UP", ID_LIBRARY_MOVE_UP},    {"Move D&OWN", ID_LIBRARY_MOVE_DOWN}};
    for (const auto& [text, id] : items) {
        if (!text) {
            menu.addSeparator();
            continue;
        }
        SetCommandId(menu.addAction(text), id);
    }
    // Null when the menu is dismissed. The choice is routed as a command, so it reaches the
    // handlers registered in the constructor.
    if (QAction* chosen = menu.exec(event->globalPos()))
        RouteCommand(this, GetCommandId(chosen));
}

void CLibraryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    CListViewEx::mouseDoubleClickEvent(event);
    OnPlay();
}

// ReadRowPayload must read the same fields in the same order and widths: process, list, row.
QByteArray CLibraryView::MakeRowPayload(int nRow) const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << static_cast<qint64>(getpid()) << reinterpret_cast<quintptr>(this) << static_cast<qint32>(nRow);
    return payload;
}

// Returns -1 for a payload that is cut short, comes from another list or names a row past the end,
// such as 7 in a list of five. The process is compared too, since an address has meaning only
// within its own; the address is compared, never followed.
int CLibraryView::ReadRowPayload(const QByteArray& payload) const
{
    QDataStream in(payload);
    qint64 pid = 0;
    quintptr list = 0;
    qint32 row = -1;
    in >> pid >> list >> row;
    // Only a row of this very list, as it still stands.
    if (in.status() != QDataStream::Ok || pid != getpid() || list != reinterpret_cast<quintptr>(this) || row < 0 ||
        row >= GetItemCount())
        return -1;
    return row;
}

// Drags the first selected row only. The move itself happens in dropEvent, so nothing is removed
// after exec, unlike in QAbstractItemView's own version, which may delete the dragged rows.
void CLibraryView::startDrag(Qt::DropActions)
{
    const int row = GetNextSelectedItem();
    if (row == -1)
        return;
    auto* data = new QMimeData;
    data->setData(kRowFormat, MakeRowPayload(row));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

void CLibraryView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(kRowFormat) && event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);  // the file manager keeps its files
        event->accept();
    } else {
        event->ignore();
    }
}

// Qt asks again as the pointer moves, so this must accept by the same rules as dragEnterEvent or
// the drop would be refused over the rows.
void CLibraryView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(kRowFormat) && event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CLibraryView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(kRowFormat)) {
        const int source = ReadRowPayload(data->data(kRowFormat));
        const QModelIndex at = indexAt(event->position().toPoint());
        // A drop below the last row moves the track to the end.
        const int target = at.isValid() ? at.row() : GetItemCount() - 1;
        if (source != -1) {
            // Goes one step at a time through MoveSelected: from 1 to 3 the track moves to 2, then
            // 3, and the rows passed each shift by one. Dropping a row on itself does nothing.
            for (int step = source < target ? 1 : -1, row = source; row != target; row += step) {
                SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
                // MoveSelected takes the first selected row, so any other selected row above this
                // one would be moved in its place.
                for (int other = GetNextSelectedItem(); other != -1; other = GetNextSelectedItem(other)) {
                    if (other != row)
                        SetItemState(other, 0, LVIS_SELECTED);
                }
                MoveSelected(step);
            }
        }
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    // Dropped files join the end of the list wherever they are let go, once the loader has read
    // them.
    for (const std::string& path : PathsOfDrop(data))
        AddFile(path);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
