// The list of stream links found on the page of one browser tab, shown in
// the "Navigator Results" bar: it listens to the tab's page analyzer, keeps
// the found links that ClassifyLink rates as streams, plays a busy
// animation over itself while the tab's browser loads, and tells its owner
// window (the results bar) of a click on a link row with WM_LINK_CLICKED.
// Made and destroyed with its tab by the results bar. UI thread only.
#pragma once

#include "PagetoolsLib.h"
#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <QIcon>
#include <QListWidget>
#include <QPointer>

#include <string>

class CNavigatorHost;

namespace movie {
class CAxWindow;
}

// How a found address relates to the page it was found on.
enum LINK_CLASS : int {
    LINK_SAME_SITE = 0,
    LINK_STREAM = 1,
    LINK_OTHER_SITE = 2,
};

// Sets a property by name through IDispatch, as a script would.
class CPropertyHelper {
public:
    // A put, or for an object, an array or a reference first a put by
    // reference; the failure of the name's look-up or the last call's result.
    static HRESULT PutProperty(IDispatch* pDispatch, const char* name, const VARIANT& value);
};

class CListCtrlLink : public QListWidget {
    Q_OBJECT
public:
    // The link a row shows.
    struct LINK_ITEM {
        std::string URL;
        std::string Name;
    };

    static constexpr int kListId = 123;
    static constexpr int kAnimationId = 4660;
    // The program's busy movie, resource "SWF" 228.
    static constexpr int kBusyMovieId = 228;
    static constexpr const char* kNoLinks = "No links found";

    explicit CListCtrlLink(CNavigatorHost* pHost, QWidget* parent = nullptr);
    // Drops the rows and the animation, and stops listening.
    ~CListCtrlLink() override;

    // Prepares the list: hot rows, underlined links, the owner that hears
    // of clicks.
    void Init(HWND hOwner);
    // The icon of link rows.
    void SetLinkIcon(const QIcon& icon) { m_linkIcon = icon; }
    // Listens to the analyzer's events and, through it, its browser's;
    // FALSE for a null analyzer. A connection that fails is not reported.
    BOOL Advise(IUnknown* pAnalyzer);
    // FALSE for a null analyzer.
    BOOL Unadvise(IUnknown* pAnalyzer);

    // Comparisons ignore case: "mms:" at the start or a playlist extension
    // (.m3u .pls .asx .ram) at the very end make a stream; otherwise the
    // link is of the page's site when it starts with the page's scheme and
    // host.
    static LINK_CLASS ClassifyLink(const std::string& link, const std::string& page);

    // The row's link; null for the placeholder row and a bad row.
    const LINK_ITEM* GetLinkItem(int nRow) const;
    // The busy animation's window while it plays; null otherwise.
    QWidget* GetAnimation() const;
    // Where the animation stands: a square in the middle, half the smaller
    // side of the list across.
    QRect CenterAnimationRect() const;

    OCOM_SINK_TABLE(CListCtrlLink)
    OCOM_DISP_METHOD(HtmlParserEventDispid::NavigateComplete, "NavigateComplete", OnNavigateComplete)
    OCOM_DISP_METHOD(DISPID_DOWNLOADCOMPLETE, "DownloadComplete", OnDownloadComplete)
    OCOM_DISP_METHOD(DISPID_DOWNLOADBEGIN, "DownloadBegin", OnDownloadBegin)
    OCOM_END_DISPATCH_TABLE();

    // Rebuilds the rows from the page's found objects (a collection without
    // objects leaves them as they are).
    HRESULT OnNavigateComplete(BSTR strURL, IDispatch* Objects);
    // The animation starts over the list, once.
    HRESULT OnDownloadBegin();
    HRESULT OnDownloadComplete();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Enter on a link row tells the owner as a click does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnClick(QListWidgetItem* item);
    void DeleteRows();
    void DestroyAnimation();
    LONG WindowColor() const;

    CNavigatorHost* m_pHost;
    HWND m_hOwner = nullptr;
    QFont m_underlined;
    QIcon m_linkIcon;
    QPointer<movie::CAxWindow> m_pAnimation;
    CDispEventSink<CListCtrlLink, &DIID__IHtmlParserEvents> m_parserEvents{this};
    CDispEventSink<CListCtrlLink, &DIID_DWebBrowserEvents2> m_browserEvents{this};
    CComPtr<IUnknown> m_pAnalyzer;  // while advised
};
