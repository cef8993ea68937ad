/*
 * Builds the column of view list, spectrum display and equalizer button, and feeds the display
 * from the rippers manager's events. A click on an item routes its command, and RedrawAll sets the
 * highlighted item from the director's active view. Audio takes another path: Connect registers a
 * sink with the manager, and the sink unpacks the event and calls OnDecodedAudio while holding its
 * lock. Disconnect has to run before the column is gone, which the destructor ensures.
 */
#include "app/navigation_bar.h"

#include "app/controls/spectrum_analizator.h"
#include "app/dunmere_app.h"
#include "app/focus_mark.h"
#include "app/framework/frame_wnd.h"
#include "app/main_director.h"
#include "app/main_frame.h"
#include "app/palette_tint.h"
#include "app/resource.h"

#include "TaplineLib.h"
#include "com/object.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <mutex>

namespace {

// Band and list background, light text (0x00BBGGRR in the colour tables).
const QColor kBandColour(0x36, 0x43, 0x6E);
const QColor kLightText(0xC5, 0xCE, 0xEC);
constexpr int kEqualizerButtonLeft = 57;
constexpr int kEqualizerButtonSize = 22;
constexpr int kItemSpacing = 6;
// What the list keeps free beside an item's title.
constexpr int kTitleMargin = 8;

// Ties a view to its list item: nCommand is stored in the item and routed on a click, while nView
// is compared with the director's active view.
struct NAVIGATION_ITEM {
    int nView;
    UINT nCommand;
    const char* title;
    const char* icon;
    const char* tooltip;
};
// The order here is the order in the list. RedrawAll uses the list row as an index into this
// table, so sorting the list or adding items elsewhere would break the match.
constexpr NAVIGATION_ITEM kItems[] = {
    {VIEW_RADIO, ID_VIEW_RADIO, "Radio", ":/orvane/view_radio.svg", "Go to radio view"},
    {VIEW_SEARCH, ID_VIEW_SEARCH, "Search", ":/orvane/view_search.svg", "Go to search view"},
    {VIEW_LIBRARY, ID_VIEW_LIBRARY, "Library", ":/orvane/view_library.svg", "Go to library view"},
    {VIEW_SCHEDULER, ID_VIEW_SCHEDULER, "Scheduler", ":/orvane/view_scheduler.svg", "Go to scheduler view"},
    {VIEW_NAVIGATOR, ID_VIEW_NAVIGATOR, "Navigator", ":/orvane/view_navigator.svg", "Go to WEB navigator view"},
};

// A value may come directly or as a reference to another variant, so one level of reference is
// followed. Types other than the two integers give 0, which for the wave header means a null
// pointer.
LONG_PTR integerArgument(const VARIANT& argument)
{
    const VARIANT* value = argument.vt == (VT_BYREF | VT_VARIANT) ? argument.pvarVal : &argument;
    switch (value->vt) {
    case VT_I8: return static_cast<LONG_PTR>(value->llVal);
    case VT_I4: return value->lVal;
    default: return 0;
    }
}

// The list's items with the column's own focus mark: the style's, a shade of
// the highlight, is lost on the highlight and the band. The mark runs round
// the item, between the band and the highlight behind the item's title.
class NavigationItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The focus flag is cleared in a copy, so the style draws no mark while the original option
    // still tells who has the focus. The mark is drawn last, or the highlight would cover it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item = option;
        item.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, item, index);
        if (option.state & QStyle::State_HasFocus)
            DrawFocusMark(painter, option.rect,
                          FocusMarkColour({kBandColour, option.palette.color(QPalette::Highlight)}, kLightText));
    }
};

// The equalizer button, drawn on the band in the band's colours whatever the
// palette: a lighter band under the mouse and lighter still while on. Its
// focus mark runs a pixel inside its edge, so its own colours surround the
// mark and not the spectrum's bars beside it.
class EqualizerButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Computed once at the first paint, which is enough because these colours come from
        // constants and not from the palette.
        static const QColor hover = PaletteTint(kBandColour, kLightText, 0.15);
        static const QColor on = PaletteTint(kBandColour, kLightText, 0.3);
        static const QColor mark = FocusMarkColour({kBandColour, hover, on}, kLightText);
        QPainter painter(this);
        // Pressed or checked wins over hover, so a button that is on does not change under the
        // mouse.
        painter.fillRect(rect(), isDown() || isChecked() ? on : underMouse() ? hover : kBandColour);
        const QSize size = iconSize();
        icon().paint(&painter, QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                     Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        if (hasFocus())
            DrawFocusMark(&painter, rect().adjusted(1, 1, -1, -1), mark);
    }
};

}  // namespace

// The column's sink of the rippers manager's events: only OnDecodedAudio is
// taken. The column detaches it before it goes, and a call in flight on the
// playback thread finishes before Detach returns.
class CDecodedAudioSink : public CComObjectRootEx<CComMultiThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CDecodedAudioSink)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IXStreamRipperEvents)
    END_COM_MAP()

    static CComPtr<CDecodedAudioSink> Create(COutLookBar* target)
    {
        // CreateInstance hands out an object with a reference count of 0, and the CComPtr takes
        // the first reference. If creation fails the result is null, which Connect checks.
        CComObject<CDecodedAudioSink>* sink = nullptr;
        CComObject<CDecodedAudioSink>::CreateInstance(&sink);
        CComPtr<CDecodedAudioSink> held(sink);
        if (held)
            held->m_pTarget = target;
        return held;
    }

    // Waits for the lock that Invoke holds during its call into the column. The mutex is not
    // recursive, so a call from inside OnDecodedAudio would deadlock.
    void Detach()
    {
        std::lock_guard lock(m_mutex);
        m_pTarget = nullptr;
    }

    // The sink offers no type information or name lookup; the source has to call Invoke with the
    // dispatch id.
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override
    {
        if (typeInfo)
            *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The column answers this one event; the others are not its own.
        if (dispid != RipperEventDispid::OnDecodedAudio)
            return DISP_E_MEMBERNOTFOUND;
        // The count is checked before the array is indexed. The arguments are stored in reverse,
        // so args[4] is the first one, the wave header.
        if (!params || params->cArgs != 5)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT* args = params->rgvarg;  // last argument first
        // Held until the column has returned, so the pointer cannot be cleared between the test
        // and the call.
        std::lock_guard lock(m_mutex);
        if (m_pTarget)
            m_pTarget->OnDecodedAudio(integerArgument(args[4]), static_cast<long>(integerArgument(args[3])),
                                      static_cast<long>(integerArgument(args[2])),
                                      static_cast<long>(integerArgument(args[1])),
                                      static_cast<long>(integerArgument(args[0])));
        return S_OK;
    }

private:
    std::mutex m_mutex;
    COutLookBar* m_pTarget = nullptr;  // guarded by m_mutex
};

// The equalizer button is a child of the spectrum display, so m_pSpectrum has to be initialised
// before it. That order follows the member declarations in the class, not this list.
COutLookBar::COutLookBar(CMainDirector* pDirector, QWidget* parent)
    : QWidget(parent),
      m_pDirector(pDirector),
      m_pOutlook(new QListWidget(this)),
      m_pSpectrum(new CSpectrumAnalizator),
      m_pEqualizerButton(new EqualizerButton(m_pSpectrum))
{
    setObjectName(QStringLiteral("NavigationBar"));
    // Without this a plain child widget does not fill itself with the Window colour set below.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBandColour);
    colours.setColor(QPalette::Base, kBandColour);
    colours.setColor(QPalette::Text, kLightText);
    colours.setColor(QPalette::WindowText, kLightText);
    setPalette(colours);

    m_pOutlook->setObjectName(QStringLiteral("Outlook"));
    m_pOutlook->setViewMode(QListView::IconMode);
    m_pOutlook->setFlow(QListView::TopToBottom);
    m_pOutlook->setWrapping(false);
    m_pOutlook->setMovement(QListView::Static);
    m_pOutlook->setResizeMode(QListView::Adjust);
    m_pOutlook->setIconSize(QSize(kIconSize, kIconSize));
    m_pOutlook->setSpacing(kItemSpacing);
    m_pOutlook->setFrameShape(QFrame::NoFrame);
    m_pOutlook->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pOutlook->setPalette(colours);
    // Hands context menu requests on the list to the column, whose contextMenuEvent shows the
    // menu.
    m_pOutlook->setContextMenuPolicy(Qt::NoContextMenu);
    // The list does not take ownership of a delegate; making it the parent does.
    m_pOutlook->setItemDelegate(new NavigationItemDelegate(m_pOutlook));
    for (const NAVIGATION_ITEM& entry : kItems) {
        auto* item = new QListWidgetItem(QIcon(QString::fromUtf8(entry.icon)), QString::fromUtf8(entry.title));
        item->setToolTip(QString::fromUtf8(entry.tooltip));
        item->setData(Qt::UserRole, entry.nCommand);
        item->setTextAlignment(Qt::AlignHCenter);
        m_pOutlook->addItem(item);
    }
    m_pOutlook->setCurrentRow(0);
    connect(m_pOutlook, &QListWidget::itemClicked, this, &COutLookBar::OnItemClicked);
    // Activation covers the keyboard, where no click is sent.
    connect(m_pOutlook, &QListWidget::itemActivated, this, &COutLookBar::OnItemClicked);

    m_pSpectrum->Create(0, QRect(), this, ID_SPECTRUM);  // vertical bars
    m_pEqualizerButton->setObjectName(QStringLiteral("EqualizerButton"));
    m_pEqualizerButton->setIcon(QIcon(QStringLiteral(":/orvane/equalizer.svg")));
    m_pEqualizerButton->setToolTip(QStringLiteral("Show/Hide Equalizer"));
    m_pEqualizerButton->setAutoRaise(true);
    m_pEqualizerButton->setCheckable(true);
    m_pEqualizerButton->setFixedSize(kEqualizerButtonSize, kEqualizerButtonSize);
    connect(m_pEqualizerButton, &QToolButton::clicked, this, [this] {
        m_pDirector->ToggleEqualizer();
        // The click has already flipped the checked state; it is set again from the director so
        // that it shows whether the equalizer is really visible.
        m_pEqualizerButton->setChecked(m_pDirector->IsEqualizerVisible());
    });

    // Comes last because events may arrive on another thread once Advise succeeds, and they use
    // m_pSpectrum.
    Connect();
}

// After OnDestroy has disconnected, the null m_pSink makes this second call return at once.
COutLookBar::~COutLookBar() { Disconnect(); }

// On failure both pointers are released, so a non-null m_pSink means that Advise succeeded.
// IsConnected and Disconnect rely on this.
void COutLookBar::Connect()
{
    CDunmereApp* app = GetDunmereApp();
    m_pManager = app ? app->GetRippersManager() : CComPtr<IXStreamRipper>();
    if (!m_pManager)
        return;
    // A failed connection leaves the spectrum display without data.
    m_pSink = CDecodedAudioSink::Create(this);
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!m_pSink || FAILED(m_pManager->QueryInterface(&container)) ||
        FAILED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)) ||
        FAILED(point->Advise(static_cast<_IXStreamRipperEvents*>(m_pSink.p), &cookie))) {
        m_pSink.Release();
        m_pManager.Release();
        return;
    }
    m_dwCookie = cookie;
}

void COutLookBar::Disconnect()
{
    if (!m_pSink)
        return;
    // Comes first so that calls into the column stop even if the connection point cannot be
    // reached or keeps its reference to the sink for longer.
    m_pSink->Detach();
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    if (m_pManager && SUCCEEDED(m_pManager->QueryInterface(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)))
        point->Unadvise(m_dwCookie);
    m_dwCookie = 0;
    m_pSink.Release();
    m_pManager.Release();
}

BOOL COutLookBar::IsConnected() const { return m_pSink ? TRUE : FALSE; }

void COutLookBar::OnDestroy()
{
    CView::OnDestroy();
    Disconnect();
}

// Runs on the thread that raised the event with the sink's lock held, so slow work here delays
// Detach and with it the column's destruction. The header's address travels as an integer and
// becomes a pointer again here.
void COutLookBar::OnDecodedAudio(LONG_PTR lpWaveHeader, long nHertz, long nChannels, long nAvgBytesPerSec, long)
{
    m_pSpectrum->SetWaveData(reinterpret_cast<const WAVEHDR*>(lpWaveHeader), nHertz, nChannels, nAvgBytesPerSec);
}

void COutLookBar::RedrawAll(BOOL)
{
    // The item of the active view stands out.
    const int view = m_pDirector->GetActiveView();
    // A view without an entry in the table leaves the current item as it was.
    for (int row = 0; row < m_pOutlook->count(); ++row) {
        if (kItems[row].nView != view)
            continue;
        // Setting the row from code would otherwise emit the list's current-item signals.
        const QSignalBlocker quiet(m_pOutlook);
        m_pOutlook->setCurrentRow(row);
    }
    m_pOutlook->viewport()->update();
    m_pSpectrum->update();
    m_pEqualizerButton->update();
    update();
}

void COutLookBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int listHeight = std::max(0, height() - kSpectrumHeight);
    m_pOutlook->setGeometry(0, 0, width(), listHeight);
    m_pSpectrum->setGeometry(0, listHeight, width(), kSpectrumHeight);
    // These are the spectrum's coordinates, as the button is its child. In a column 100 wide it
    // stands at 57, in one 70 wide it moves left to 48, and below 22 it stays at 0.
    m_pEqualizerButton->move(std::min(kEqualizerButtonLeft, std::max(0, width() - kEqualizerButtonSize)),
                             (kSpectrumHeight - kEqualizerButtonSize) / 2);
    m_pEqualizerButton->raise();
    // Items as wide as the column, so titles are never cut.
    m_pOutlook->setGridSize(ItemSize(width()));
    RedrawAll(TRUE);
}

// The width leaves the spacing free on both sides but does not go below the icon's; the height has
// room for the icon and two lines of text.
QSize COutLookBar::ItemSize(int nColumnWidth) const
{
    return {std::max(nColumnWidth - 2 * kItemSpacing, kIconSize), kIconSize + 2 * fontMetrics().height()};
}

// The width is the longest title, or the icon if wider, plus 4 * 6 + 8 = 32 pixels. The height
// holds the items with their spacing and the spectrum below them, so at this size the list need
// not scroll.
QSize COutLookBar::minimumSizeHint() const
{
    int titles = 0;
    for (const NAVIGATION_ITEM& entry : kItems)
        titles = std::max(titles, fontMetrics().horizontalAdvance(QString::fromUtf8(entry.title)));
    // The list's own margins round an item's text, on both sides.
    const int width = std::max(titles, kIconSize) + 4 * kItemSpacing + kTitleMargin;
    const int count = static_cast<int>(std::size(kItems));
    const int items = count * (ItemSize(width).height() + kItemSpacing) + kItemSpacing + 2 * m_pOutlook->frameWidth();
    return {width, items + kSpectrumHeight};
}

// Without a main frame above the column no menu is shown.
void COutLookBar::contextMenuEvent(QContextMenuEvent* event)
{
    if (auto* frame = dynamic_cast<CMainFrame*>(CFrameWnd::GetParentFrame(this)))
        frame->TrackViewMenu(event->globalPos());
}

// The constructor stored the command id under UserRole.
void COutLookBar::OnItemClicked(QListWidgetItem* item)
{
    if (item)
        RouteCommand(this, item->data(Qt::UserRole).toUInt());
}
