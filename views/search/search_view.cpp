/*
 * Runs each directory search on a worker thread and shows its rows in the list. StartSearch packs
 * everything the worker needs into one parameter block; SearchThreadProc fetches and parses the
 * page, then posts numbered commands that event() carries out on the UI thread, so the worker does
 * not touch the list itself. The search number sorts out commands of a replaced search, and the
 * finished command ends each run. The view owns the data attached to its rows. Selected rows go to
 * the director as new locations.
 */
#include "views/search/search_view.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "app/framework/frame_wnd.h"
#include "app/log_text.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/resource.h"

#include "views/search/directory_scraper.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

#include <cstdio>

// What a worker needs for one search; the view makes it, the worker takes it.
struct SEARCH_THREAD_PARAMS {
    std::string strQuery;  // not yet escaped
    std::string strText;  // the genre's name or the keyword
    int nMode = SEARCH_BY_GENRE;
    int nMaxBitrate = 0;
    // Counts from 0, unlike the page number reported to the bar.
    int nPage = 0;
    // Shared with the view, which cancels through its own copy while the worker polls this one.
    std::shared_ptr<CHttpFetchCancel> pCancel;
    CSearchView* pView = nullptr;
    SearchAPI::ISearch* pSearch = nullptr;
    int nSearch = 0;
    CMainDirector* pDirector = nullptr;
    std::string strHost;
    // The options are copied on the UI thread, so later changes to them do not reach a running
    // worker.
    HTTP_PROXY proxy;
    DIRECTORY_LIMITS limits;
    // Both counters live in the view. They stay valid because the view joins the worker before it
    // is destroyed.
    std::atomic<int>* pPageNumber = nullptr;
    std::atomic<int>* pPageCount = nullptr;
};

namespace {

constexpr const char* kAppName = "Orvane";
constexpr const char* kNoRecordsSelected = "No records selected";
constexpr const char* kAddedFoundUrl = "Added found URL for station \"%s\"";
constexpr const char* kCannotComplete = "Cannot complete search operation";
constexpr const char* kNoDirectory =
    "Cannot search: no station directory is set. Enter the directory's host (DirectoryHost) in the network options.";
constexpr const char* kAddLocations = "&Add Location(s)...";
constexpr const char* kRowIcon = ":/orvane/view_radio.svg";

// A worker's command on its way to the view (WM_COMMAND: the id and lParam).
constexpr QEvent::Type kSearchCommandEvent = static_cast<QEvent::Type>(QEvent::User + 0x111);

// Owns its row item, so a command that is dropped or not delivered frees the item and the row data
// inside it.
class CSearchCommandEvent : public QEvent {
public:
    CSearchCommandEvent(int nSearch, UINT nCommand, LPARAM nValue, std::unique_ptr<SEARCH_ITEM> pItem, std::string text)
        : QEvent(kSearchCommandEvent),
          m_nSearch(nSearch),
          m_nCommand(nCommand),
          m_nValue(nValue),
          m_pItem(std::move(pItem)),
          m_strText(std::move(text))
    {
    }
    int m_nSearch;
    UINT m_nCommand;
    LPARAM m_nValue;
    std::unique_ptr<SEARCH_ITEM> m_pItem;
    std::string m_strText;
};

COLUMN_DESC s_columns[] = {
    {"Description", 300, LVCFMT_LEFT, CSearchView::COLUMN_DESCRIPTION, SORT_TEXT},
    {"Bitrate", 56, LVCFMT_LEFT, CSearchView::COLUMN_BITRATE, SORT_INTEGER},
    {"Track Info", 200, LVCFMT_LEFT, CSearchView::COLUMN_TRACK_INFO, SORT_TEXT},
};

// The pattern must hold exactly one %s and nothing else to fill. The first call measures, the
// second writes; the extra byte in its size is for the terminating zero, which std::string already
// has room for.
std::string format(const char* pattern, const std::string& text)
{
    const int size = std::snprintf(nullptr, 0, pattern, text.c_str());
    std::string out(static_cast<size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, text.c_str());
    return out;
}

std::unique_ptr<SEARCH_ITEM> cellItem(int nRow, int nColumn, std::string text)
{
    auto item = std::make_unique<SEARCH_ITEM>();
    item->mask = SEARCH_ITEM::LVIF_TEXT;
    item->iItem = nRow;
    item->iSubItem = nColumn;
    item->pszText = std::move(text);
    return item;
}

}  // namespace

CSearchView::CSearchView(CMainDirector* pDirector, CMainOptions* pOptions, QWidget* parent)
    : CListViewEx(parent), m_pDirector(pDirector), m_pOptions(pOptions)
{
    setObjectName(QStringLiteral("SearchView"));
    AddCommand(ID_ADD_SEARCH_RESULTS, [this] { OnAddResultsToList(); });
    // Without a selection the command is disabled, which also applies to the context menu's entry.
    AddUpdateCommandUI(ID_ADD_SEARCH_RESULTS, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(GetSelectedCount() > 0); });
    // Playlists are opened and saved in the station list, not here.
    AddUpdateCommandUI(ID_FILE_OPEN_PLAYLIST, [](CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); });
    AddUpdateCommandUI(ID_FILE_SAVE_PLAYLIST, [](CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); });
}

CSearchView::~CSearchView()
{
    // Without the frame's OnDestroy (a view made alone), end as it would.
    StopSearch();
    DeleteRows();
}

int CSearchView::GetColumnCount() const { return static_cast<int>(std::size(s_columns)); }

COLUMN_DESC* CSearchView::GetColumns() { return s_columns; }

void CSearchView::OnInitialUpdate()
{
    CListViewEx::OnInitialUpdate();
    InitShellResources();
    SetImageList({QIcon(QString::fromUtf8(kRowIcon)).pixmap(16, 16)});
}

// The worker is joined before the rows go, so it can post nothing more while the view is taken
// down. The destructor repeats both steps; they do nothing when there is no worker and no row.
void CSearchView::OnDestroy()
{
    StopSearch();
    DeleteRows();
    if (m_pDirector)
        m_pDirector->SetClosing(TRUE);
    CListViewEx::OnDestroy();
}

void CSearchView::SetSearchBar(SearchAPI::ISearch* pSearch) { m_pSearch = pSearch; }

void CSearchView::StartSearch(const std::string& query, const std::string& text, int nMode, int nMaxBitrate, int nPage)
{
    // The old worker must be joined first: assigning to a std::thread that is still joinable ends
    // the program. It also leaves the counters below without a second writer.
    StopSearch();
    // Until a page says otherwise, the page asked for is the one fetched.
    m_nPageNumber.store(nPage + 1);
    // Page 0 starts a new query with one known page. A later page keeps the known count and raises
    // it if needed: index 4 leaves 12 as it is, but turns 1 into 5.
    if (nPage == 0)
        m_nPageCount.store(1);
    else if (m_nPageCount.load() < nPage + 1)
        m_nPageCount.store(nPage + 1);

    auto params = std::make_unique<SEARCH_THREAD_PARAMS>();
    params->strQuery = query;
    params->strText = text;
    params->nMode = nMode;
    params->nMaxBitrate = nMaxBitrate;
    params->nPage = nPage;
    params->pCancel = std::make_shared<CHttpFetchCancel>();
    params->pView = this;
    params->pSearch = m_pSearch;
    // The new number makes commands still queued from the previous search stale; event() drops
    // them.
    params->nSearch = ++m_nSearch;
    params->pDirector = m_pDirector;
    // Without options the host stays empty, and the worker ends with the message about the missing
    // directory.
    if (m_pOptions) {
        params->strHost = m_pOptions->m_strDirectoryHost;
        params->proxy.bUse = m_pOptions->m_bUseProxy != 0;
        params->proxy.address = m_pOptions->m_strProxyAddress;
        params->proxy.port = m_pOptions->m_strProxyPort;
        params->proxy.login = m_pOptions->m_strProxyLogin;
        params->proxy.password = m_pOptions->m_strProxyPassword;
    }
    params->limits = m_limits;
    params->pPageNumber = &m_nPageNumber;
    params->pPageCount = &m_nPageCount;
    m_pCancel = params->pCancel;
    // Set before the thread starts and cleared in OnSearchFinished, both on the UI thread. A
    // search that is replaced leaves it set, because its finished command is dropped.
    m_bSearchActive = TRUE;
    m_worker = std::thread(&CSearchView::SearchThreadProc, std::move(params));
}

// Blocks the caller until the worker has ended. IsSearching still answers TRUE afterwards, until
// the finished command, already in the queue, is delivered.
void CSearchView::StopSearch()
{
    if (m_pCancel)
        m_pCancel->Cancel();
    if (m_worker.joinable())
        m_worker.join();
}

BOOL CSearchView::IsSearching() { return m_bSearchActive; }

// Atomic because the worker stores the count while the UI thread may read it.
int CSearchView::GetPageCount() { return m_nPageCount.load(); }

void CSearchView::PostCommand(int nSearch, UINT nCommand, LPARAM nValue, std::unique_ptr<SEARCH_ITEM> pItem)
{
    QCoreApplication::postEvent(this, new CSearchCommandEvent(nSearch, nCommand, nValue, std::move(pItem), {}));
}

void CSearchView::SearchThreadProc(std::unique_ptr<SEARCH_THREAD_PARAMS> pParams)
{
    // The worker takes over the whole block, so the strings and the cancel token live until it
    // returns.
    const SEARCH_THREAD_PARAMS params = std::move(*pParams);
    pParams.reset();
    CSearchView* view = params.pView;
    const int search = params.nSearch;
    auto log = [&params](const std::string& text, int nKind = LOG_INFO, BOOL bShowLog = FALSE) {
        if (params.pDirector)
            params.pDirector->AddLogEntry(text, nKind, bShowLog);
    };
    // Every road ends here: the view forgets the worker on this command.
    auto finish = [view, search] { view->PostCommand(search, ID_SEARCH_FINISHED); };

    // Called on the worker, before the host is checked, so even a search that fails at once
    // reports its start.
    if (params.pSearch)
        params.pSearch->OnSearchStart();
    if (params.strHost.empty()) {
        log(kNoDirectory, LOG_ERROR, TRUE);
        finish();
        return;
    }
    if (!IsDirectoryHost(params.strHost)) {
        log(format("Cannot search: the station directory's host \"%s\" is not a host name.", params.strHost), LOG_ERROR,
            TRUE);
        finish();
        return;
    }

    const std::string escaped = EscapeQuery(params.strQuery);
    log("Initializing search engine ...");
    // The directory is asked for a row offset: page index 2 begins at twice kResultsPerPage.
    const std::string url =
        BuildQueryUrl(params.strHost, params.nMode, escaped, params.nMaxBitrate, params.nPage * kResultsPerPage);
    if (params.proxy.bUse)
        log("Searching via proxy server [http://" + params.proxy.login + "@" + params.proxy.address + ":" +
            params.proxy.port + "] ...");
    else
        log("Searching ...");
    HTTP_BODY body;
    const DIRECTORY_RESULT result = QueryDirectory(url, params.proxy, params.limits, params.pCancel.get(), &body);
    // Checked before the result, so a search the user stopped is not logged as a failure.
    if (params.pCancel->IsCancelled()) {
        log("Search finished");
        finish();
        return;
    }
    // The old rows stay in the list here, since the clear command is posted only after a
    // successful fetch.
    if (!result.Succeeded()) {
        log(kCannotComplete, LOG_ERROR);
        if (!result.reason.empty())
            log(result.reason, LOG_NOTE);
        finish();
        return;
    }

    log("Formating result...");
    // Drawing stays off while the rows come in. The matching command follows the sort, and
    // OnSearchFinished turns drawing on for a search that ends earlier.
    view->PostCommand(search, ID_SEARCH_SET_REDRAW, 0);
    // The search text travels with the clear command, so m_strLastText changes together with the
    // rows it describes.
    QCoreApplication::postEvent(view, new CSearchCommandEvent(search, ID_SEARCH_CLEAR, 0, {}, params.strText));
    CDirectoryScraper scraper(params.strHost);
    const DIRECTORY_PAGE page = scraper.Parse(body.Data);
    body.Reset();

    for (size_t i = 0; i < page.rows.size(); ++i) {
        // A stop between two rows ends the posting. Rows posted before it are still inserted,
        // unless a new search makes them stale.
        if (params.pCancel->IsCancelled()) {
            log("Finished");
            finish();
            return;
        }
        const DIRECTORY_ROW& row = page.rows[i];
        const int index = static_cast<int>(i);
        auto item = std::make_unique<SEARCH_ITEM>();
        item->mask = SEARCH_ITEM::LVIF_TEXT | SEARCH_ITEM::LVIF_IMAGE | SEARCH_ITEM::LVIF_PARAM;
        item->iItem = index;
        item->pszText = row.name;
        item->lParam = std::make_unique<SEARCH_ITEM_DATA>();
        item->lParam->URL = row.url;
        item->lParam->strSearchText = params.strText;
        item->lParam->strDescription = row.name;
        view->PostCommand(search, ID_SEARCH_INSERT_ROW, 0, std::move(item));
        // Cells are addressed by row number, so they rely on the row's insert command coming first
        // and on no sorting in between.
        view->PostCommand(search, ID_SEARCH_SET_CELL, 0, cellItem(index, COLUMN_BITRATE, row.bitrate));
        view->PostCommand(search, ID_SEARCH_SET_CELL, 0, cellItem(index, COLUMN_TRACK_INFO, row.track));
    }
    // Sorting waits for the last cell; earlier it would move rows away from the numbers the cell
    // commands carry.
    view->PostCommand(search, ID_SEARCH_SORT);
    view->PostCommand(search, ID_SEARCH_SET_REDRAW, 1);

    // A page without page text leaves the values StartSearch stored, so page index 2 is still
    // reported as page 3.
    if (page.nPage > 0) {
        params.pPageNumber->store(page.nPage);
        params.pPageCount->store(page.nCount);
    }
    const int number = params.pPageNumber->load();
    const int count = params.pPageCount->load();
    // Sent before the finished command, so the bar has its page values when OnSearchEnd refreshes
    // the buttons.
    if (params.pSearch)
        params.pSearch->SetPageInfo(number, count);
    log("Page " + std::to_string(number) + " of " + std::to_string(count));
    finish();
}

bool CSearchView::event(QEvent* event)
{
    if (event->type() != kSearchCommandEvent)
        return CListViewEx::event(event);
    auto* command = static_cast<CSearchCommandEvent*>(event);
    // A command of an earlier search that was replaced: dropped with what it carries.
    if (command->m_nSearch == m_nSearch)
        OnSearchCommand(command->m_nCommand, command->m_nValue, std::move(command->m_pItem),
                        std::move(command->m_strText));
    return true;
}

void CSearchView::OnSearchCommand(UINT nCommand, LPARAM nValue, std::unique_ptr<SEARCH_ITEM> pItem, std::string text)
{
    switch (nCommand) {
    case ID_SEARCH_CLEAR:
        DeleteRows();
        m_strLastText = std::move(text);
        break;
    case ID_SEARCH_INSERT_ROW:
        if (pItem) {
            const int row = InsertItem(pItem->iItem, pItem->pszText, pItem->iImage);
            // The list takes the row data only when the insert succeeded. Otherwise it stays with
            // pItem and is freed with it. DeleteRows later deletes what is released here.
            if (row >= 0)
                SetRowData(row, pItem->lParam.release());
        }
        break;
    case ID_SEARCH_SET_CELL:
        // A cell whose row is not in the list is ignored.
        if (pItem && pItem->iItem < GetItemCount())
            SetCellText(pItem->iItem, pItem->iSubItem, pItem->pszText);
        break;
    case ID_SEARCH_SET_REDRAW: setUpdatesEnabled(nValue != 0); break;
    case ID_SEARCH_SORT: Resort(); break;
    case ID_SEARCH_FINISHED: OnSearchFinished(); break;
    default: break;
    }
}

void CSearchView::OnSearchFinished()
{
    // After StopSearch the thread is already joined, and joining it again would throw; hence the
    // test.
    if (m_worker.joinable())
        m_worker.join();  // it ended right after posting this
    m_pCancel.reset();
    // Cleared before OnSearchEnd, because the bar asks whether a search is running to choose
    // between Go and Stop.
    m_bSearchActive = FALSE;
    // A search stopped while its rows came in never turned drawing back on.
    setUpdatesEnabled(true);
    if (m_pSearch)
        m_pSearch->OnSearchEnd();
}

void CSearchView::DeleteRows()
{
    for (int row = 0; row < GetItemCount(); ++row) {
        delete GetItemData(row);
        // The pointer is cleared at once, so the list holds no deleted data when DeleteAllItems
        // runs.
        SetRowData(row, nullptr);
    }
    DeleteAllItems();
}

// Gives null for a row without data or with data of another type, so callers must test the result.
CSearchView::ITEM_DATA* CSearchView::GetRowData(int nRow) const { return dynamic_cast<ITEM_DATA*>(GetItemData(nRow)); }

void CSearchView::OnAddResultsToList()
{
    const int selected = GetSelectedCount();
    if (selected == 0) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppName), QString::fromUtf8(kNoRecordsSelected),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    std::vector<int> rows;
    // The row numbers are gathered first, so the loop below knows which row is the last.
    for (int row = GetNextSelectedItem(-1); row != -1; row = GetNextSelectedItem(row))
        rows.push_back(row);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        ITEM_DATA* data = GetRowData(row);
        if (!data)
            continue;
        BOOL bDefaultActionNow = TRUE;
        BOOL bRecognizeTracks = TRUE;
        // The dialog opens for a single row, and only if one has been set. Several rows are added
        // directly with the defaults above.
        if (selected == 1 && m_addLocationDialog) {
            ADD_LOCATION_FIELDS fields;
            fields.url = data->URL;
            fields.genre = m_strLastText;
            fields.description = GetCellText(row, COLUMN_DESCRIPTION);
            fields.bRecognizeTracks = m_pOptions ? m_pOptions->m_bRecognizeTracks : TRUE;
            if (!m_addLocationDialog(this, fields))
                return;
            // The edits are kept in the row's data, so adding the same row again offers the
            // changed URL. The list's cells are not changed, and the description is offered from
            // its cell.
            data->URL = fields.url;
            data->strSearchText = fields.genre;
            data->strDescription = fields.description;
            bDefaultActionNow = fields.bDefaultActionNow;
            bRecognizeTracks = fields.bRecognizeTracks;
        }
        // The default action applies to the last row at most: with three rows selected, the first
        // two pass FALSE and the third TRUE.
        const BOOL bApply = bDefaultActionNow && i + 1 == rows.size();
        if (!m_pDirector)
            continue;
        const BOOL added =
            m_pDirector->AddLocation(data->URL, data->strDescription, GetCellText(row, COLUMN_TRACK_INFO),
                                     data->strSearchText, GetCellText(row, COLUMN_BITRATE), bApply, bRecognizeTracks);
        const std::string line = added ? format(kAddedFoundUrl, data->strDescription) : NotAddedText(data->URL);
        // NotAddedText may return an empty string, and then nothing is logged.
        if (!line.empty())
            m_pDirector->AddLogEntry(line, LOG_INFO, FALSE);
    }
}

void CSearchView::contextMenuEvent(QContextMenuEvent* event)
{
    if (GetSelectedCount() == 0)
        return;
    QMenu menu(this);
    QAction* add = menu.addAction(QString::fromUtf8(kAddLocations));
    SetCommandId(add, ID_ADD_SEARCH_RESULTS);
    // Brings the new entry's enabled state up to date through the update handlers before the menu
    // opens.
    UpdateMenuCommandUI(&menu, this);
    // The command goes the way of every command: the frame routes it back here.
    connect(add, &QAction::triggered, this, [this] {
        // If no one takes the routed command, the view carries it out itself.
        if (!RouteCommand(this, ID_ADD_SEARCH_RESULTS))
            OnAddResultsToList();
    });
    menu.exec(event->globalPos());
}

void CSearchView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && GetSelectedCount() > 0)
        OnAddResultsToList();
}

void CSearchView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, so that flag is masked out. With Ctrl,
    // Shift or Alt held, or nothing selected, the key goes to the base list.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && GetSelectedCount() > 0) {
        OnAddResultsToList();
        return;
    }
    CListViewEx::keyPressEvent(event);
}
