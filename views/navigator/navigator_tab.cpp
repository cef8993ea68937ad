/*
 * Runs a strip of browser tabs along the bottom edge, with the current tab's window filling the
 * room above it. m_tabs, m_nCurrent and m_nOffset are the whole state; changes to them go through
 * AjustTabs, which recomputes the rectangles that drawing, hit testing and scrolling read. Browser
 * windows report titles and closings as messages, and the strip passes activations and closings on
 * to its listeners synchronously. A closing is announced before the tab is removed, an activation
 * after the strip has its new state.
 */
#include "views/navigator/navigator_tab.h"

#include "views/navigator/navigator_events.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kCloseButtonId = static_cast<int>(ID_CLOSE_TAB);
constexpr int kRowPadding = 8;  // above and below the title
constexpr int kMinRowHeight = 20;
constexpr int kTitlePadding = 12;  // beside the title, inside the slants
constexpr int kScrollWaitMs = 1000;  // before a held scroll button repeats
constexpr int kScrollRepeatMs = 100;

// The first kMaxTitleChars characters (not bytes) and "...", or the title
// whole; *cut tells which.
QString shortTitle(const QString& title, bool* cut)
{
    // Counted in whole code points, so a character that takes two UTF-16 units is never cut in
    // half.
    const QList<uint> characters = title.toUcs4();
    *cut = characters.size() > CNavigatorTab::kMaxTitleChars;
    if (!*cut)
        return title;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), CNavigatorTab::kMaxTitleChars) +
        QStringLiteral("...");
}

QToolButton* makeButton(QWidget* parent, int id, const QString& tip)
{
    auto* button = new QToolButton(parent);
    // The id serves as the object name, by which the button can be looked up.
    button->setObjectName(QString::number(id));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // A click on the button leaves the keyboard focus where it was, for example in the page.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(9, 9));
    return button;
}

}  // namespace

CNavigatorTab::CNavigatorTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QString::number(kStripId));
    // Qt no longer clears the background, so DrawTabs has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_pScrollLeft = makeButton(this, kScrollLeftId, QStringLiteral("Scroll Left"));
    m_pScrollLeft->setArrowType(Qt::LeftArrow);
    m_pScrollRight = makeButton(this, kScrollRightId, QStringLiteral("Scroll Right"));
    m_pScrollRight->setArrowType(Qt::RightArrow);
    for (QToolButton* scroll : {m_pScrollLeft, m_pScrollRight}) {
        // A held button clicks again after one second and then ten times a second, each click
        // scrolling by one tab.
        scroll->setAutoRepeat(true);
        scroll->setAutoRepeatDelay(kScrollWaitMs);
        scroll->setAutoRepeatInterval(kScrollRepeatMs);
    }
    m_pClose = makeButton(this, kCloseButtonId, QStringLiteral("Close Active Window"));
    m_pClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    connect(m_pScrollLeft, &QToolButton::clicked, this, [this] { Scroll(-1); });
    connect(m_pScrollRight, &QToolButton::clicked, this, [this] { Scroll(+1); });
    connect(m_pClose, &QToolButton::clicked, this, [this] { OnCloseTab(); });
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
    // Places the buttons; with no tabs yet, all three come out disabled.
    AjustTabs();
}

CNavigatorTab::~CNavigatorTab()
{
    // The window goes first, so no message reaches a strip that is being taken apart.
    m_wnd.DestroyWindow();
    m_listeners.clear();
}

LRESULT CNavigatorTab::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_BROWSER_TITLE: return OnBrowserTitle(wParam, lParam);
    case WM_BROWSER_CLOSING: return OnBrowserClosing(wParam, lParam);
    case WM_COMMAND:
        // The command id is in the low word of wParam.
        if (LOWORD(wParam) == ID_CLOSE_TAB)
            OnCloseTab();
        return 0;
    default: return 0;
    }
}

BOOL CNavigatorTab::AddListener(HWND hWnd)
{
    // A handle is listed once, so a listener gets each notification once.
    if (!hWnd || std::find(m_listeners.begin(), m_listeners.end(), hWnd) != m_listeners.end())
        return FALSE;
    m_listeners.push_back(hWnd);
    return TRUE;
}

BOOL CNavigatorTab::RemoveListener(HWND hWnd)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), hWnd);
    if (it == m_listeners.end())
        return FALSE;
    m_listeners.erase(it);
    return TRUE;
}

// SendMessage returns only after the listener has handled the message, so a title passed in lParam
// has to live just for the call; a listener that keeps it must copy it. A listener added meanwhile
// is first told of the next event.
void CNavigatorTab::Notify(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A listener may go while it is told; one that went is not told.
    const std::vector<HWND> listeners = m_listeners;
    for (HWND listener : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            ::SendMessage(listener, message, wParam, lParam);
}

// The new tab becomes the current one. pWindow may be null, which gives a tab without a window.
// The title is taken whole; only OnBrowserTitle shortens titles.
int CNavigatorTab::Addtab(QWidget* pWindow, const std::string& title, int)
{
    TAB tab;
    tab.window = pWindow;
    tab.text = title;
    m_tabs.push_back(std::move(tab));
    if (pWindow) {
        // setParent hides the window; ShowCurrentWindow shows it again.
        pWindow->setParent(this);
        pWindow->setGeometry(WindowAreaRect());
    }
    m_nCurrent = GetCount() - 1;
    ShowCurrentWindow();
    // The new tab has no rectangle until this call, and EnsureCurrentVisible reads it.
    AjustTabs();
    EnsureCurrentVisible();
    update();
    Notify(WM_TAB_ACTIVATED, static_cast<WPARAM>(m_nCurrent), reinterpret_cast<LPARAM>(title.c_str()));
    return GetCount() - 1;
}

// Takes the tab off the strip but does not delete its window, which is only hidden. An index out
// of range is ignored.
void CNavigatorTab::DeleteTab(int nTab)
{
    if (nTab < 0 || nTab >= GetCount())
        return;
    if (QWidget* window = m_tabs[nTab].window)
        window->hide();
    m_tabs.erase(m_tabs.begin() + nTab);
    // With tabs 0 to 3 and tab 2 current, deleting 0 makes the current index 1, still the same
    // window. Deleting 2 keeps the index, which now names the former tab 3. Deleting 3 while it is
    // current steps back to 2.
    if (m_tabs.empty())
        m_nCurrent = -1;
    else if (nTab < m_nCurrent || m_nCurrent >= GetCount())
        m_nCurrent = std::max(0, m_nCurrent - 1);
    ShowCurrentWindow();
    AjustTabs();
    EnsureCurrentVisible();
    update();
    // When the last tab goes, no activation is sent.
    if (m_nCurrent >= 0) {
        // A copy, because a listener may change m_tabs while it still reads the title.
        const std::string text = m_tabs[m_nCurrent].text;
        Notify(WM_TAB_ACTIVATED, static_cast<WPARAM>(m_nCurrent), reinterpret_cast<LPARAM>(text.c_str()));
    }
}

// Announces the tab even if it is current already; OnLButtonDown filters that case out.
void CNavigatorTab::SetCurtab(int nTab)
{
    if (nTab < 0 || nTab >= GetCount())
        return;
    m_nCurrent = nTab;
    ShowCurrentWindow();
    // Also lays the strip out again, as it ends in AjustTabs.
    EnsureCurrentVisible();
    update();
    const std::string text = m_tabs[nTab].text;
    Notify(WM_TAB_ACTIVATED, static_cast<WPARAM>(nTab), reinterpret_cast<LPARAM>(text.c_str()));
}

QWidget* CNavigatorTab::GetActiveWnd() const { return GetTabWnd(m_nCurrent); }

QWidget* CNavigatorTab::GetTabWnd(int nTab) const
{
    // Null for a bad index, including the -1 of an empty strip, and for a window that has been
    // deleted.
    return nTab >= 0 && nTab < GetCount() ? m_tabs[nTab].window.data() : nullptr;
}

std::string CNavigatorTab::GetTabText(int nTab) const
{
    return nTab >= 0 && nTab < GetCount() ? m_tabs[nTab].text : std::string();
}

std::string CNavigatorTab::GetTabTip(int nTab) const
{
    return nTab >= 0 && nTab < GetCount() ? m_tabs[nTab].tip : std::string();
}

QRect CNavigatorTab::GetTabRect(int nTab) const { return nTab >= 0 && nTab < GetCount() ? m_tabs[nTab].rect : QRect(); }

int CNavigatorTab::FindTab(const QWidget* pWindow) const
{
    // A tab without a window holds null, so a null argument would match it.
    if (!pWindow)
        return -1;
    for (int i = 0; i < GetCount(); ++i)
        if (m_tabs[i].window == pWindow)
            return i;
    return -1;
}

// Hides the other windows before it shows the current one, which first gets the present window
// area because AjustTabs sizes only the current tab's window.
void CNavigatorTab::ShowCurrentWindow()
{
    for (int i = 0; i < GetCount(); ++i) {
        QWidget* window = m_tabs[i].window;
        if (!window || i == m_nCurrent)
            continue;
        window->hide();
    }
    if (QWidget* current = GetActiveWnd()) {
        current->setGeometry(WindowAreaRect());
        current->show();
    }
}

LRESULT CNavigatorTab::OnBrowserTitle(WPARAM wParam, LPARAM lParam)
{
    // The window pointer from the message is only compared with the tabs, not followed.
    const int nTab = FindTab(reinterpret_cast<QWidget*>(lParam));
    const char* title = reinterpret_cast<const char*>(wParam);
    if (nTab < 0 || !title)
        return 0;
    bool cut = false;
    const QString full = QString::fromUtf8(title);
    const QString shown = shortTitle(full, &cut);
    TAB& tab = m_tabs[nTab];
    tab.text = shown.toStdString();
    if (cut) {
        tab.tip = full.toStdString();
        setToolTip(full);
    }
    // A new title changes the tab's width and with it the place of every tab to its right.
    AjustTabs();
    update();
    // The current tab is announced again so that listeners showing its title follow the change.
    // Other tabs change only their label.
    if (nTab == m_nCurrent) {
        const std::string text = tab.text;
        Notify(WM_TAB_ACTIVATED, static_cast<WPARAM>(nTab), reinterpret_cast<LPARAM>(text.c_str()));
    }
    return 0;
}

LRESULT CNavigatorTab::OnBrowserClosing(WPARAM, LPARAM lParam)
{
    const int nTab = FindTab(reinterpret_cast<QWidget*>(lParam));
    if (nTab < 0)
        return 0;
    // The same order as the close command: the listeners let go of the tab
    // while its index still names it, then the strip drops it and announces
    // the tab that is current afterwards.
    Notify(WM_TAB_CLOSING, static_cast<WPARAM>(nTab), 0);
    DeleteTab(nTab);
    return 0;
}

void CNavigatorTab::OnCloseTab()
{
    if (m_nCurrent < 0)
        return;
    // Held in a local so that the announcement and the deletion name the same tab, even if a
    // listener changes the current one in between.
    const int nTab = m_nCurrent;
    Notify(WM_TAB_CLOSING, static_cast<WPARAM>(nTab), 0);
    DeleteTab(nTab);
}

// Neighbouring rectangles overlap by one slant, and there the left tab wins, just as it is drawn
// over the right one. With a slant of 11, tabs at x 44 to 137 and from 127 on both contain x 130,
// and the first is chosen.
void CNavigatorTab::OnLButtonDown(const QPoint& point)
{
    for (int i = 0; i < GetCount(); ++i) {
        if (m_tabs[i].rect.contains(point) && TabRowRect().contains(point)) {
            m_bTabHit = TRUE;
            if (i != m_nCurrent)
                SetCurtab(i);
            return;
        }
    }
}

void CNavigatorTab::OnRButtonDown(const QPoint& point, const QPoint& globalPos)
{
    // Cleared here because OnLButtonDown only ever sets it; afterwards it tells whether this press
    // hit a tab.
    m_bTabHit = FALSE;
    OnLButtonDown(point);
    if (m_tabs.empty() || !m_bTabHit)
        return;
    // The press has already made the tab under the pointer current, so closing the current tab
    // closes the right one.
    if (TrackCloseMenu(globalPos) == ID_CLOSE_TAB)
        OnCloseTab();
}

UINT CNavigatorTab::TrackCloseMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    QAction* close = menu.addAction(QStringLiteral("&Close tab"));
    // exec returns null when the menu is dismissed, which gives 0.
    return menu.exec(globalPos) == close ? ID_CLOSE_TAB : 0;
}

void CNavigatorTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint(), event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

bool CNavigatorTab::event(QEvent* event)
{
    // Both can change the row height and the title widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        AjustTabs();
    return QWidget::event(event);
}

QRect CNavigatorTab::TabRowRect() const
{
    // A font 15 pixels high gives a row of 23. In a widget 300 high the row then starts at y 277
    // and the window area above it is 277 high; in a widget lower than the row, the window area is
    // empty.
    const int rowHeight = std::max(kMinRowHeight, fontMetrics().height() + kRowPadding);
    return QRect(0, std::max(0, height() - rowHeight), width(), rowHeight);
}

QRect CNavigatorTab::WindowAreaRect() const { return QRect(0, 0, width(), std::max(0, TabRowRect().top())); }

// Read from the scroll button's geometry, so it is right only after AjustTabs has placed the
// buttons. QRect::right() is the last pixel inside, so adding 2 leaves one pixel free.
int CNavigatorTab::TabsLeft() const { return m_pScrollRight->geometry().right() + 2; }

int CNavigatorTab::TabsRight() const { return m_pClose->geometry().left() - 2; }

// The width of the row with its overlaps taken off: widths 94 and 80 with an overlap of 11 give 83
// + 69 + 11 = 163. The last term restores the overlap that the final tab does not have.
int CNavigatorTab::TotalWidth() const
{
    const int overlap = TabRowRect().height() / 2;
    int total = 0;
    for (const TAB& tab : m_tabs)
        total += tab.width - overlap;
    return m_tabs.empty() ? 0 : total + overlap;
}

// The offset at which the last tab ends at TabsRight, or 0 when all tabs fit.
int CNavigatorTab::MaxOffset() const { return std::max(0, TabsLeft() + TotalWidth() - TabsRight()); }

// The order matters: the buttons bound the room for tabs, the widths decide the overflow, the
// offset is limited by both, and the rectangles come last.
void CNavigatorTab::AjustTabs()
{
    const QRect row = TabRowRect();
    const int side = std::max(1, row.height() - 2);
    // In a 23 pixel row the buttons are 21 square: at x 1 and 22 at the left, so tabs begin at 44,
    // and in a 400 pixel wide strip the close button stands at 378, so they end at 376.
    m_pScrollLeft->setGeometry(row.left() + 1, row.top() + 1, side, side);
    m_pScrollRight->setGeometry(m_pScrollLeft->geometry().right() + 1, row.top() + 1, side, side);
    m_pClose->setGeometry(row.right() - side, row.top() + 1, side, side);

    // Widths in the bold face the current tab is drawn in, so a tab keeps
    // its width when it becomes current.
    const int slant = row.height() / 2;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // A title 60 pixels wide gives 60 + 2 * 11 + 12 = 94, room for both slants and the padding.
    for (TAB& tab : m_tabs)
        tab.width = metrics.horizontalAdvance(QString::fromStdString(tab.text)) + 2 * slant + kTitlePadding;

    // Without overflow the first tab stands at the left; at the end of the
    // row only scrolling back makes sense.
    const bool overflow = TabsLeft() + TotalWidth() > TabsRight();
    if (!overflow)
        m_nOffset = 0;
    // Closing a tab or widening the strip can leave the offset past the new end; this pulls it
    // back.
    m_nOffset = std::clamp(m_nOffset, 0, MaxOffset());
    m_pScrollLeft->setEnabled(overflow && m_nOffset > 0);
    m_pScrollRight->setEnabled(overflow && m_nOffset < MaxOffset());
    m_pClose->setEnabled(!m_tabs.empty());

    // The scroll offset goes into the rectangles themselves, so hit testing and drawing need no
    // correction.
    int x = TabsLeft() - m_nOffset;
    for (TAB& tab : m_tabs) {
        tab.rect = QRect(x, row.top(), tab.width, row.height());
        // The next tab begins one slant before this one ends: after a 94 pixel tab at 44 it starts
        // at 127.
        x += tab.width - slant;
    }
    for (int i = 0; i < GetCount(); ++i)
        if (QWidget* window = m_tabs[i].window; window && i == m_nCurrent)
            window->setGeometry(WindowAreaRect());
}

void CNavigatorTab::Scroll(int nDirection)
{
    // One tab per step: the row starts at the next tab's left edge, or at
    // the one before.
    const int slant = TabRowRect().height() / 2;
    // The fallback when no tab edge lies further in the wanted direction: the end of the row, or
    // its start.
    int target = nDirection > 0 ? MaxOffset() : 0;
    int start = 0;
    // Edges are counted from the start of the unscrolled row. Widths 94, 80 and 120 give edges 0,
    // 83 and 152. From offset 83 a step forward goes to 152, or to MaxOffset if that is less, and
    // a step back goes to 0.
    for (const TAB& tab : m_tabs) {
        if (nDirection > 0 && start > m_nOffset) {
            target = std::min(start, target);
            break;
        }
        // Does not stop at the first match: the last edge before the offset is the nearest one.
        if (nDirection < 0 && start < m_nOffset)
            target = start;
        start += tab.width - slant;
    }
    m_nOffset = target;
    AjustTabs();
    update();
}

void CNavigatorTab::EnsureCurrentVisible()
{
    if (m_nCurrent < 0)
        return;
    // Needs rectangles from an earlier AjustTabs; they do not move until the call at the end.
    const QRect tab = m_tabs[m_nCurrent].rect;
    // A tab that ends at 400 where the room ends at 376 scrolls the row by 24.
    if (tab.right() > TabsRight())
        m_nOffset += tab.right() - TabsRight();
    if (tab.left() < TabsLeft())
        m_nOffset -= TabsLeft() - tab.left();
    // Brings the new offset into range and moves the rectangles to it.
    AjustTabs();
}

void CNavigatorTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AjustTabs();
}

void CNavigatorTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawTabs(painter);
}

void CNavigatorTab::DrawTabs(QPainter& painter)
{
    const QRect row = TabRowRect();
    const QPalette& colours = palette();
    const QColor face = colours.color(QPalette::Window);
    const QColor shadow = colours.color(QPalette::Dark);
    painter.fillRect(rect(), colours.color(QPalette::Base));
    painter.fillRect(row, face);
    painter.setPen(shadow);
    painter.drawLine(row.left(), row.top(), row.right() + 1, row.top());
    // The strip's sunken frame: shadow top-left, highlight bottom-right.
    painter.setPen(shadow);
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(colours.color(QPalette::Light));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);

    painter.save();
    // Keeps partly scrolled tabs out of the gaps around the buttons.
    painter.setClipRect(QRect(QPoint(TabsLeft(), row.top()), QPoint(TabsRight(), row.bottom())));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int slant = row.height() / 2;
    const int bottom = row.bottom() - 1;
    // A trapezoid, full width along the top and one slant narrower on each side at the bottom.
    auto outline = [&](const QRect& tab) {
        QPolygon shape;
        shape << QPoint(tab.left(), row.top()) << QPoint(tab.left() + slant, bottom)
              << QPoint(tab.right() - slant, bottom) << QPoint(tab.right(), row.top());
        return shape;
    };
    // Other tabs first, from the right, so each overlaps the next one; the
    // current tab is drawn last, over its neighbours.
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (i == m_nCurrent)
            continue;
        painter.setPen(QPen(shadow, 1));
        painter.setBrush(face);
        painter.drawPolygon(outline(m_tabs[i].rect));
    }
    if (m_nCurrent >= 0) {
        const QRect tab = m_tabs[m_nCurrent].rect;
        painter.setPen(QPen(shadow, 1));
        painter.setBrush(colours.color(QPalette::Base));
        painter.drawPolygon(outline(tab));
        painter.setPen(colours.color(QPalette::Base));
        // Two lines in the fill colour just inside the top edge, the second one pixel shorter at
        // each end to follow the slants.
        painter.drawLine(tab.left() + 1, row.top() + 2, tab.right() - 1, row.top() + 2);
        painter.drawLine(tab.left() + 2, row.top() + 3, tab.right() - 2, row.top() + 3);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Titles are drawn after all the shapes, so no neighbour's slant covers one.
    for (int i = 0; i < GetCount(); ++i) {
        const QRect tab = m_tabs[i].rect;
        QFont font = painter.font();
        // Set for each tab, since the painter keeps the bold face from the one before.
        font.setBold(i == m_nCurrent);
        painter.setFont(font);
        painter.setPen(colours.color(i == m_nCurrent ? QPalette::Text : QPalette::WindowText));
        // Taking 2 pixels off the top moves the centred title down by one.
        painter.drawText(tab.adjusted(0, 2, 0, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromStdString(m_tabs[i].text));
    }
    // Drops the clip, font and pen set for the tabs.
    painter.restore();
}
