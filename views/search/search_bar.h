// The strip of query controls above the search results: a search by genre
// or by keyword with a bitrate limit, Go (Stop while a search runs), and the
// page controls for the pages the directory reports. Does no network work:
// it hands each query to the director, which forwards it to the results
// view, and hears back through SearchAPI::ISearch. UI thread, except
// OnSearchStart and SetPageInfo, which the search worker calls.
#pragma once

#include "app/framework/view.h"
#include "app/profile.h"
#include "app/services/search_services.h"

#include <QWidget>

#include <string>

class CMainDirector;
class QComboBox;
class QToolButton;

// One genre of the genre list and the value the directory is asked for.
struct SEARCH_GENRE {
    const char* name;
    const char* query;
};
// One row of the bitrate list and the highest bitrate it asks for.
struct SEARCH_BITRATE {
    const char* text;
    int maxBitrate;
};
const SEARCH_GENRE* GetSearchGenres(int* pCount);
const SEARCH_BITRATE* GetSearchBitrates(int* pCount);

class CSearchBar : public QWidget, public CView, public SearchAPI::ISearch {
    Q_OBJECT
public:
    static constexpr UINT IDC_SEARCH_GO = 1004;
    static constexpr UINT IDC_SEARCH_NEXT = 1006;
    static constexpr UINT IDC_SEARCH_PREV = 1007;
    static constexpr UINT IDC_SEARCH_GENRE = 1027;
    static constexpr UINT IDC_SEARCH_KEYWORD = 1029;
    static constexpr UINT IDC_SEARCH_BITRATE = 1031;
    static constexpr UINT IDC_SEARCH_PAGE = 1215;
    static constexpr UINT IDC_SEARCH_MODE = 61313;
    // Captions of Go: its two states.
    static constexpr const char* kGoCaption = "Go   ";
    static constexpr const char* kStopCaption = "Stop ";

    // pProfile keeps the keyword history (may be null).
    CSearchBar(CMainDirector* pDirector, Profile::CProfileStream* pProfile, QWidget* parent = nullptr);
    ~CSearchBar() override;

    void OnInitialUpdate() override;
    // Saves the keyword history.
    void OnDestroy() override;

    // Worker thread: starts the main window's busy sweep unless something shows progress.
    void OnSearchStart() override;
    void OnSearchEnd() override;
    // Worker thread: page nPage (from 1) of nCount; the bar takes it on the UI thread.
    void SetPageInfo(int nPage, int nCount) override;

    // The commands of the controls.
    void OnStartSearch();
    void OnPrevPage();
    void OnNextPage();
    void OnSelectPage(int nIndex);
    void OnSelectSearchMode(int nSelection);
    // Caption and enabled state of Go, Prev, Next and the page list.
    void UpdateControls();

    int GetPageIndex() const { return m_nPageIndex; }
    int GetBarPageCount() const { return m_nPageCount; }
    QToolButton* GetButton(UINT nId) const;
    QComboBox* GetCombo(UINT nId) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetCaptions();
    // Places the controls for the bar's width (see the .cpp for the rules).
    void LayoutControls();
    void OnSetPageInfo(int nIndex, int nCount);
    void PageTo(int nPage);
    void RememberKeyword(const std::string& keyword);
    void LoadHistory();
    void SaveHistory();

    QToolButton* m_pGo = nullptr;
    QToolButton* m_pNext = nullptr;
    QToolButton* m_pPrev = nullptr;
    QComboBox* m_pGenre = nullptr;
    QComboBox* m_pBitrate = nullptr;
    QComboBox* m_pKeyword = nullptr;
    QComboBox* m_pMode = nullptr;
    QComboBox* m_pPage = nullptr;
    int m_nMode = SEARCH_BY_GENRE;
    int m_nLastMode = SEARCH_BY_GENRE;
    int m_nPageIndex = 0;
    int m_nPageCount = 1;
    std::string m_strLastValue;
    std::string m_strLastText;
    int m_nLastMaxBitrate = 0;
    CMainDirector* m_pDirector;
    Profile::CProfileStream* m_pProfile;
};
