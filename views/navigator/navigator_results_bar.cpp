/*
 * Keeps one link list per page analyzer and turns clicked links and intercepted downloads into
 * stations. A tab's index in WM_TAB_ACTIVATED is used directly as an index into m_lists, while
 * Unadvise finds the entry by its analyzer, so lists and tabs must stay in the same order. Clicks,
 * menu choices and downloads all meet in Offer, which only queues; ShowOffers later drains the
 * queue from the event loop and AddFoundStation runs the modal dialog for one offer after the
 * other. OnDestroy ends all of this once, before the message window goes.
 */
#include "views/navigator/navigator_results_bar.h"

#include "views/navigator/navigator_frame.h"
#include "views/navigator/navigator_host.h"

#include "app/app_messages.h"
#include "app/log_text.h"

#include "com/bstr.h"

#include <QEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

constexpr const char* kAddedFoundUrl = "Added found URL for station \"%1\"";
constexpr int kCaptionHeight = 22;
constexpr int kCaptionTop = 3;
constexpr int kCaptionInset = 4;
constexpr int kTextLeft = 3;
constexpr int kTextTop = 6;
constexpr int kTextRoom = 20;  // kept free right of the text
constexpr int kCaptionFontPixels = 11;
// The bar's size before the user sets one.
constexpr QSize kClientSize(250, 140);

// The bar's client area: the shown list is fitted to it.
class CResultsClient : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return kClientSize; }
};

// The bar's caption: its title on a band of the face colour, cut from the
// end until it fits.
class CResultsCaption : public QWidget {
public:
    explicit CResultsCaption(QDockWidget* bar) : QWidget(bar), m_pBar(bar)
    {
        QFont font(QStringLiteral("Microsoft Sans Serif"));
        font.setPixelSize(kCaptionFontPixels);
        font.setWeight(QFont::DemiBold);
        font.setStyleHint(QFont::SansSerif);
        setFont(font);
    }
    // The width of 0 leaves the bar's width to its client; only the height is fixed.
    QSize sizeHint() const override { return QSize(0, kCaptionHeight); }
    QSize minimumSizeHint() const override { return QSize(0, kCaptionHeight); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (width() <= 0)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        auto* frame = qobject_cast<QMainWindow*>(m_pBar->parentWidget());
        // Docked at the right, the band ends one pixel earlier than at the bottom.
        const bool vertical = frame && frame->dockWidgetArea(m_pBar) == Qt::RightDockWidgetArea;
        // Both corners are inclusive: a 250 pixel wide caption gets a band from x 4 to 245 at the
        // bottom, or to 244 at the right, and from y 3 to 21.
        QRect band(QPoint(kCaptionInset, kCaptionTop),
                   QPoint(width() - 1 - (vertical ? kCaptionInset + 1 : kCaptionInset), kCaptionHeight - 1));
        painter.fillRect(band, palette().color(QPalette::Button));
        QString text = m_pBar->windowTitle();
        const QFontMetrics metrics(font());
        // A band of 242 pixels leaves 222 for the title. The title loses its last character until
        // it fits, possibly down to nothing, and no dots mark the cut.
        while (!text.isEmpty() && metrics.horizontalAdvance(text) > band.width() - kTextRoom)
            text.chop(1);
        painter.setPen(palette().color(QPalette::ButtonText));
        // drawText takes the baseline, so the ascent is added to place the top of the text at
        // kTextTop.
        painter.drawText(QPoint(band.left() + kTextLeft, kTextTop + metrics.ascent()), text);
    }

private:
    QDockWidget* m_pBar;
};

}  // namespace

CNavigatorResultsBar::CNavigatorResultsBar(CNavigatorFrame* pFrame, CNavigatorHost* pHost)
    : QDockWidget(pFrame), m_pFrame(pFrame), m_pHost(pHost), m_pClient(new CResultsClient(this))
{
    setObjectName(QString::number(kBarId));
    // Docked at the bottom or the right only; it cannot float or be closed
    // from its caption (the View menu hides it).
    setFeatures(QDockWidget::DockWidgetMovable);
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::RightDockWidgetArea);
    setTitleBarWidget(new CResultsCaption(this));
    m_pClient->setAutoFillBackground(true);
    m_pClient->setBackgroundRole(QPalette::Base);
    // Resizes of the client reach this bar through eventFilter, which fits the shown list.
    m_pClient->installEventFilter(this);
    setWidget(m_pClient);
    SetCaption(kNoTabCaption);
    // The tab strip and the lists send to this window's handle; their messages come in through
    // WindowProc.
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
    if (m_pFrame)
        m_pFrame->AddEventsHandler(this);
}

// The lists go before the message window, since they were given its handle in Advise.
CNavigatorResultsBar::~CNavigatorResultsBar()
{
    OnDestroy();
    m_wnd.DestroyWindow();
}

void CNavigatorResultsBar::OnDestroy()
{
    if (m_bDestroyed)
        return;
    // Set first, so that Offer takes nothing more and the loop in ShowOffers stops after the
    // dialog it may have open. A second call, as from the destructor, does nothing.
    m_bDestroyed = TRUE;
    // m_pShowing is left alone: AddFoundStation reads its strings by reference while a dialog is
    // open.
    m_offers.clear();
    for (std::unique_ptr<LIST_ENTRY>& entry : m_lists)
        TearDownList(*entry);
    m_lists.clear();
    if (m_pFrame)
        m_pFrame->RemoveEventsHandler(this);
}

LRESULT CNavigatorResultsBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TAB_ACTIVATED: return OnTabActivated(wParam, lParam);
    case WM_LINK_CLICKED: return OnLinkClicked(wParam, lParam);
    default: return 0;
    }
}

// Null for an index out of range and for a list that Qt has already deleted.
CListCtrlLink* CNavigatorResultsBar::GetList(int nIndex) const
{
    return nIndex >= 0 && nIndex < GetListCount() ? m_lists[nIndex]->pList.data() : nullptr;
}

CListCtrlLink* CNavigatorResultsBar::GetShownList() const
{
    CListCtrlLink* list = GetList(m_nShown);
    // isVisibleTo asks about the list relative to the client area, so the shown list is found even
    // while the whole bar is hidden.
    return list && list->isVisibleTo(m_pClient) ? list : nullptr;
}

void CNavigatorResultsBar::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
    // The caption widget draws the title itself and has to be told to repaint.
    if (QWidget* title = titleBarWidget())
        title->update();
}

// Connects both event sinks before it makes a list, so a failure leaves m_lists as it was.
HRESULT CNavigatorResultsBar::Advise(IUnknown* pAnalyzer)
{
    if (!pAnalyzer)
        return E_POINTER;
    auto entry = std::make_unique<LIST_ENTRY>();
    entry->pParserEvents = std::make_unique<ParserEvents>(this);
    entry->pBrowserEvents = std::make_unique<BrowserEvents>(this);
    HRESULT hr = entry->pParserEvents->Advise(pAnalyzer);
    if (SUCCEEDED(hr))
        hr = entry->pBrowserEvents->Advise(pAnalyzer);
    // When the second connection fails, the first is already made and is undone here.
    if (FAILED(hr)) {
        // No sink of a bar without a list for the tab stays behind.
        if (entry->pParserEvents->IsAdvised())
            entry->pParserEvents->Unadvise(pAnalyzer);
        return hr;
    }

    auto* list = new CListCtrlLink(m_pHost, m_pClient);
    // Stays hidden until WM_TAB_ACTIVATED names its index.
    list->hide();
    list->setGeometry(m_pClient->rect());
    list->SetLinkIcon(QIcon(QStringLiteral(":/navigator/link.svg")));
    list->Init(GetSafeHwnd());
    list->setAccessibleName(QString::fromUtf8(kListColumn));
    list->Advise(pAnalyzer);
    entry->pList = list;
    // The analyzer must live until Unadvise or OnDestroy, because TearDownList calls through this
    // pointer.
    entry->pAnalyzer = pAnalyzer;
    m_lists.push_back(std::move(entry));
    return S_OK;
}

// Disconnects the list before deleting it. The list may be gone already; the bar's own sinks are
// still disconnected then, each only if it is connected.
void CNavigatorResultsBar::TearDownList(LIST_ENTRY& entry)
{
    if (CListCtrlLink* list = entry.pList) {
        list->Unadvise(entry.pAnalyzer);
        delete list;
    }
    if (entry.pAnalyzer) {
        if (entry.pParserEvents && entry.pParserEvents->IsAdvised())
            entry.pParserEvents->Unadvise(entry.pAnalyzer);
        if (entry.pBrowserEvents && entry.pBrowserEvents->IsAdvised())
            entry.pBrowserEvents->Unadvise(entry.pAnalyzer);
    }
}

HRESULT CNavigatorResultsBar::Unadvise(IUnknown* pAnalyzer)
{
    if (!pAnalyzer)
        return E_POINTER;
    auto it = std::find_if(m_lists.begin(), m_lists.end(), [pAnalyzer](const std::unique_ptr<LIST_ENTRY>& entry) {
        return entry->pAnalyzer == pAnalyzer;
    });
    if (it == m_lists.end())
        return S_FALSE;
    const int removed = static_cast<int>(it - m_lists.begin());
    // The entry leaves m_lists before it is torn down, so a call that comes back into the bar
    // meanwhile no longer finds it.
    std::unique_ptr<LIST_ENTRY> entry = std::move(*it);
    m_lists.erase(it);
    TearDownList(*entry);
    if (m_lists.empty()) {
        SetCaption(kNoTabCaption);
        return S_OK;
    }
    // Keeps the same list shown when an earlier one goes: with list 2 shown, removing list 1 makes
    // it list 1. When the shown list itself goes, its left neighbour stands in, or the new first
    // one, until the tab strip announces its current tab.
    if (m_nShown >= removed)
        m_nShown = std::max(0, m_nShown - 1);
    ShowList(m_nShown);
    return S_OK;
}

// Fits the list before showing it, as resizes pass hidden lists by. Hiding the previous list and
// updating m_nShown are left to the caller.
void CNavigatorResultsBar::ShowList(int nIndex)
{
    CListCtrlLink* list = GetList(nIndex);
    if (!list)
        return;
    list->setGeometry(m_pClient->rect());
    list->show();
}

LRESULT CNavigatorResultsBar::OnTabActivated(WPARAM wParam, LPARAM lParam)
{
    const int nIndex = static_cast<int>(wParam);
    if (nIndex < 0 || nIndex >= GetListCount())
        return 0;
    // The old list is hidden while m_nShown still names it. The same index again, as after a title
    // change, only renews the caption and the fit.
    if (nIndex != m_nShown)
        if (CListCtrlLink* shown = GetList(m_nShown))
            shown->hide();
    const char* title = reinterpret_cast<const char*>(lParam);
    SetCaption(title ? title : "");
    ShowList(nIndex);
    m_nShown = nIndex;
    return 0;
}

LRESULT CNavigatorResultsBar::OnLinkClicked(WPARAM wParam, LPARAM lParam)
{
    auto* list = reinterpret_cast<CListCtrlLink*>(lParam);
    // The pointer comes out of a message, so it is compared with the bar's own lists before it is
    // used.
    const bool ours = std::any_of(m_lists.begin(), m_lists.end(),
                                  [list](const std::unique_ptr<LIST_ENTRY>& entry) { return entry->pList == list; });
    const int nRow = static_cast<int>(wParam);
    if (!ours || nRow < 0 || nRow >= list->count())
        return 1;
    const CListCtrlLink::LINK_ITEM* link = list->GetLinkItem(nRow);
    if (!link)
        return 1;
    // The offer carries its own strings and does not depend on the list once queued. The result is
    // 0 even if Offer drops it as a duplicate.
    Offer({link->URL, link->Name}, false);
    return 0;
}

HRESULT CNavigatorResultsBar::OnDownload(BSTR strURL)
{
    // Returns to the analyzer without waiting for the dialog.
    Offer({ocom::FromBSTR(strURL), {}}, true);
    return S_OK;
}

// Two offers are equal when both address and name match. Downloads have no name, so among them the
// address alone decides; a named link to the same address is a separate offer.
void CNavigatorResultsBar::Offer(OFFER offer, bool fromPage)
{
    if (m_bDestroyed)
        return;
    // A page can start downloads without end and without the user; it gets
    // one dialog per address and a few waiting at most.
    if ((m_pShowing && *m_pShowing == offer) || std::find(m_offers.begin(), m_offers.end(), offer) != m_offers.end())
        return;
    // With four offers waiting, a fifth from a page is dropped. Clicked links have no such limit,
    // but they count towards the four.
    if (fromPage && m_offers.size() >= kMaxWaitingOffers)
        return;
    m_offers.push_back(std::move(offer));
    // One timer serves the whole queue. While a dialog is open none is needed, because the loop in
    // ShowOffers picks up what arrives.
    if (!m_bOffersQueued && !m_pShowing) {
        m_bOffersQueued = true;
        QTimer::singleShot(0, this, [this] { ShowOffers(); });
    }
}

void CNavigatorResultsBar::ShowOffers()
{
    m_bOffersQueued = false;
    if (m_pShowing)
        return;
    // The modal dialog runs an event loop in which offers can be added or the bar destroyed, so
    // both are checked again each time round.
    while (!m_offers.empty() && !m_bDestroyed) {
        // Kept in m_pShowing so that Offer can refuse a repeat of the address on screen.
        m_pShowing = std::make_unique<OFFER>(std::move(m_offers.front()));
        m_offers.pop_front();
        AddFoundStation(m_pShowing->url, m_pShowing->name);
        m_pShowing.reset();
    }
}

// Returns 0 when the user cancels and 1 after OK, whether or not the station was new to the list.
int CNavigatorResultsBar::AddFoundStation(const std::string& url, const std::string& name)
{
    FOUND_STATION station;
    station.url = url;
    station.description = name;
    station.bRecognizeTracks = m_pHost->GetOptions()->m_bRecognizeTracks ? TRUE : FALSE;
    if (!m_pHost->RunAddStationDialog(this, station))
        return 0;
    // From here on the values come from station, since the user may have edited them in the
    // dialog.
    const BOOL added = m_pHost->AddLocation(station.url, station.description, "", station.genre, "",
                                            station.bDefaultActionNow, station.bRecognizeTracks ? 1 : 0);
    const std::string line = added
        ? QString::fromUtf8(kAddedFoundUrl).arg(QString::fromStdString(station.description)).toStdString()
        : NotAddedText(station.url);
    // An empty text means there is nothing to log.
    if (!line.empty())
        m_pHost->AddLogEntry(line, LOG_INFO, FALSE);
    return 1;
}

BOOL CNavigatorResultsBar::HasSelectedLink() const
{
    const CListCtrlLink* list = GetShownList();
    if (!list)
        return FALSE;
    // Rows that carry no link can be selected too; they do not count.
    for (const QListWidgetItem* item : list->selectedItems())
        if (list->GetLinkItem(list->row(item)))
            return TRUE;
    return FALSE;
}

BOOL CNavigatorResultsBar::AddSelectedLinks()
{
    CListCtrlLink* list = GetShownList();
    BOOL offered = FALSE;
    if (!list)
        return FALSE;
    for (const QListWidgetItem* item : list->selectedItems())
        if (const CListCtrlLink::LINK_ITEM* link = list->GetLinkItem(list->row(item))) {
            // Offer opens no dialog here, so the selection cannot change under the loop.
            Offer({link->URL, link->Name}, false);
            offered = TRUE;
        }
    return offered;
}

// Fits only the first visible child; a hidden list gets its size in ShowList.
void CNavigatorResultsBar::FitVisibleList()
{
    for (QObject* child : m_pClient->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->isVisibleTo(m_pClient)) {
            widget->setGeometry(m_pClient->rect());
            return;
        }
    }
}

bool CNavigatorResultsBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pClient && event->type() == QEvent::Resize)
        FitVisibleList();
    // The resize is passed on, so the client still handles it itself.
    return QDockWidget::eventFilter(watched, event);
}
