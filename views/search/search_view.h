// The directory search results below the search bar: one row per station the
// directory returned (description, bitrate, track, with its playlist address
// in the row's data), filled by the search worker through posted commands,
// and added to the station list on request. The view owns the worker: one
// search at a time, started and stopped here (a stop cuts the transfer short
// and joins the worker). UI thread, except SearchThreadProc and PostCommand.
#pragma once

#include "app/controls/list_view_ex.h"
#include "app/services/search_services.h"

#include "views/search/directory_query.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CMainDirector;
class CMainOptions;
class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;

// What the add-station dialog shows for one found station and gives back.
struct ADD_LOCATION_FIELDS {
    std::string url;
    std::string genre;
    std::string description;
    BOOL bRecognizeTracks = TRUE;
    BOOL bDefaultActionNow = TRUE;
};
// Runs the add-station dialog over the fields (in and out); FALSE when the
// user cancels.
using AddLocationDialog = std::function<BOOL(QWidget* pParent, ADD_LOCATION_FIELDS& fields)>;

struct SEARCH_THREAD_PARAMS;

// A result row's data: the texts of its cells and the station behind it.
struct SEARCH_ITEM_DATA : ITEM_TEXT {
    std::string URL;  // the station's playlist on the directory
    std::string strSearchText;  // the genre or keyword that found it
    std::string strDescription;  // the station's name
};

// A row or a cell as the worker hands it over to the view, in the fields of
// a list item record; the view takes the record and the row data with it.
struct SEARCH_ITEM {
    static constexpr UINT LVIF_TEXT = 0x1;
    static constexpr UINT LVIF_IMAGE = 0x2;
    static constexpr UINT LVIF_PARAM = 0x4;
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;  // the column id
    std::string pszText;
    int iImage = 0;
    std::unique_ptr<SEARCH_ITEM_DATA> lParam;
};

class CSearchView : public CListViewEx, public ISearchResults {
    Q_OBJECT
public:
    // Commands the worker posts to the view, in the order it posts them.
    static constexpr UINT ID_SEARCH_CLEAR = 1616;
    static constexpr UINT ID_SEARCH_INSERT_ROW = 1617;
    static constexpr UINT ID_SEARCH_SET_CELL = 1618;
    static constexpr UINT ID_SEARCH_SET_REDRAW = 1620;
    static constexpr UINT ID_SEARCH_SORT = 1622;
    static constexpr UINT ID_SEARCH_FINISHED = 1224;

    enum COLUMN : int { COLUMN_DESCRIPTION = 0, COLUMN_BITRATE = 1, COLUMN_TRACK_INFO = 2 };

    using ITEM_DATA = SEARCH_ITEM_DATA;

    CSearchView(CMainDirector* pDirector, CMainOptions* pOptions, QWidget* parent = nullptr);
    ~CSearchView() override;

    void SetSearchBar(SearchAPI::ISearch* pSearch) override;
    // Stops a running search first; nPage counts from 0.
    void StartSearch(const std::string& query, const std::string& text, int nMode, int nMaxBitrate, int nPage) override;
    // Returns once the worker has ended; at once when there is none.
    void StopSearch() override;
    // From the start until the worker's end has been handled here.
    BOOL IsSearching() override;
    int GetPageCount() override;

    int GetColumnCount() const override;
    COLUMN_DESC* GetColumns() override;
    void OnInitialUpdate() override;
    // Stops the search, drops the rows, closes the director, saves the columns.
    void OnDestroy() override;

    // "Add Results to List...": the selected rows to the station list.
    void OnAddResultsToList();
    // The dialog a single chosen row goes through; without one it is added
    // as it is, like several rows.
    void SetAddLocationDialog(AddLocationDialog dialog) { m_addLocationDialog = std::move(dialog); }
    // Bounds of the fetch for the searches started from now on.
    void SetLimits(const DIRECTORY_LIMITS& limits) { m_limits = limits; }

    ITEM_DATA* GetRowData(int nRow) const;
    // The genre or keyword of the rows shown.
    const std::string& GetLastSearchText() const { return m_strLastText; }

    // Any thread: queues a worker's command for this view.
    void PostCommand(int nSearch, UINT nCommand, LPARAM nValue = 0, std::unique_ptr<SEARCH_ITEM> pItem = {});

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Enter adds the chosen rows, as a double click does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    static void SearchThreadProc(std::unique_ptr<SEARCH_THREAD_PARAMS> pParams);
    void OnSearchCommand(UINT nCommand, LPARAM nValue, std::unique_ptr<SEARCH_ITEM> pItem, std::string text);
    void OnSearchFinished();
    void DeleteRows();

    CMainDirector* m_pDirector;
    CMainOptions* m_pOptions;
    SearchAPI::ISearch* m_pSearch = nullptr;
    std::thread m_worker;
    BOOL m_bSearchActive = FALSE;  // from the start until the worker's end is handled
    int m_nSearch = 0;  // the running search's number; commands of others are dropped
    std::shared_ptr<CHttpFetchCancel> m_pCancel;  // the running search's stop request
    std::string m_strLastText;
    // Written by the worker, read by the bar through the director.
    std::atomic<int> m_nPageNumber{1};
    std::atomic<int> m_nPageCount{1};
    DIRECTORY_LIMITS m_limits;
    AddLocationDialog m_addLocationDialog;
};
