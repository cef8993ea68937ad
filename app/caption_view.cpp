/*
 * Paints the strip that names the active view and turns mouse input on it into commands for the
 * main window. Each paint asks the director for the active view and looks up its name and icon in
 * one constant table, so no copy of that state is held here. Without a director, or with an index
 * outside the table, the band stays bare.
 */
#include "app/caption_view.h"

#include "app/framework/frame_wnd.h"
#include "app/main_director.h"
#include "app/main_frame.h"
#include "app/mem_dc.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kBandColour(0x36, 0x43, 0x6E);
const QColor kLightText(0xC5, 0xCE, 0xEC);
const QColor kTextShadow(0x61, 0x67, 0x76);
constexpr int kBandInset = 2;
constexpr int kFontPixels = 16;
constexpr int kIconSize = 16;
constexpr int kIconFromRight = 22;
constexpr int kIconTop = 7;
constexpr int kTextLeft = 8;

struct CAPTION {
    const char* text;
    const char* icon;
};
// Indexed by view number, so the entries must follow the order of the view indices; index 2 gives
// "Search".
constexpr CAPTION kCaptions[VIEW_COUNT] = {
    {"Radio", ":/orvane/view_radio.svg"},
    {"Library", ":/orvane/view_library.svg"},
    {"Search", ":/orvane/view_search.svg"},
    {"Scheduler", ":/orvane/view_scheduler.svg"},
    {"WEB Navigator", ":/orvane/view_navigator.svg"},
};

}  // namespace

CLabelView::CLabelView(CMainDirector* pDirector, QWidget* parent) : QWidget(parent), m_pDirector(pDirector)
{
    setObjectName(QStringLiteral("CaptionView"));
    // Qt no longer clears the background, so paintEvent must cover the whole client area, as its
    // first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CLabelView::~CLabelView() = default;

const char* CLabelView::GetViewCaption(int nViewId)
{
    return nViewId >= 0 && nViewId < VIEW_COUNT ? kCaptions[nViewId].text : "";
}

void CLabelView::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    const QRect client = rect();
    CMemDC dc(&target, &client);
    dc->fillRect(client, palette().color(QPalette::Button));
    const QRect band = client.adjusted(0, kBandInset, 0, -kBandInset);
    dc->setPen(palette().color(QPalette::Button));
    dc->setBrush(kBandColour);
    // The outline adds a pixel at the right and bottom, hence the -1. Drawn in the button colour,
    // it leaves the dark fill one pixel smaller on each side.
    dc->drawRect(band.adjusted(0, 0, -1, -1));

    const int view = m_pDirector ? m_pDirector->GetActiveView() : -1;
    if (view < 0 || view >= VIEW_COUNT)
        return;
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(kFontPixels);
    font.setBold(true);
    dc->setFont(font);
    const QPixmap icon = QIcon(QString::fromUtf8(kCaptions[view].icon)).pixmap(kIconSize, kIconSize);
    dc->drawPixmap(client.right() + 1 - kIconFromRight, kIconTop, icon);

    // The text, centred in the band, with its shadow 2 pixels down and right.
    const QString text = QString::fromUtf8(kCaptions[view].text);
    // A strip 200 pixels wide leaves 200 - 8 - 22 - 4 = 166 for the text; a very narrow one gives
    // 0 instead of a negative width.
    const QRect textRect(kTextLeft, 0, std::max(0, client.width() - kTextLeft - kIconFromRight - 4), client.height());
    dc->setPen(kTextShadow);
    dc->drawText(textRect.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    dc->setPen(kLightText);
    dc->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void CLabelView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pDirector)
        m_pDirector->ToggleOutlookBar();
    QWidget::mouseDoubleClickEvent(event);
}

// Accepting the release keeps Qt from passing it on to the parent widget.
void CLabelView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void CLabelView::contextMenuEvent(QContextMenuEvent* event)
{
    if (auto* frame = dynamic_cast<CMainFrame*>(CFrameWnd::GetParentFrame(this)))
        frame->TrackViewMenu(event->globalPos());
}
