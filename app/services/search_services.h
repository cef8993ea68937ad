// What the shell asks of the directory search: the search bar's report
// interface and the results view in PANE_SEARCHVIEW, which owns the search
// worker. The director builds the search area (bar over results) and hands
// the bar to the results view. UI thread, except where a line says otherwise.
#pragma once

#include "win32/types.h"

#include <string>

// Command of the results view: adds the selected results as stations.
inline constexpr UINT ID_ADD_SEARCH_RESULTS = 32844;

namespace SearchAPI {

// Implemented by the search bar; the worker and the results view report
// through it (the worker from its own thread).
class ISearch {
public:
    // A query is about to be sent.
    virtual void OnSearchStart() = 0;
    // The search ended: succeeded, failed or cancelled.
    virtual void OnSearchEnd() = 0;
    // The fetched page is nPage (from 1) of nCount.
    virtual void SetPageInfo(int nPage, int nCount) = 0;

protected:
    ~ISearch() = default;
};

}  // namespace SearchAPI

// Search mode of a query.
enum SEARCH_MODE : int {
    SEARCH_BY_GENRE = 1,
    SEARCH_BY_KEYWORD = 2,
};

// The results view as the shell reaches it.
class ISearchResults {
public:
    // Stores the bar the search reports to (null allowed).
    virtual void SetSearchBar(SearchAPI::ISearch* pSearch) = 0;
    // Stops a running search, then starts a worker for the query.
    virtual void StartSearch(const std::string& query, const std::string& text, int nMode, int nMaxBitrate,
                             int nPage) = 0;
    // Returns once the worker has ended.
    virtual void StopSearch() = 0;
    virtual BOOL IsSearching() = 0;
    // The page count of the last result page.
    virtual int GetPageCount() = 0;

protected:
    ~ISearchResults() = default;
};
