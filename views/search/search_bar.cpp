/*
 * Collects a query from the combo boxes, hands it to the director and keeps a copy of it, so that
 * paging repeats the query that ran and not what the controls show now. Results come back as
 * calls: SetPageInfo arrives on the worker and is posted to the bar as an event, while OnSearchEnd
 * refreshes the buttons. The page index moves when such a report arrives, not when a page is asked
 * for. Event filters on the controls let Enter start or stop a search and keep captions and
 * enabled states current. The keyword history is loaded in OnInitialUpdate and saved in OnDestroy.
 */
#include "views/search/search_bar.h"

#include "app/main_director.h"
#include "app/services/station_genres.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kAppName = "Orvane";
constexpr const char* kNoSearchValue = "You must supply a search value";
constexpr const char* kHistoryName = "SEARCH_COMBOBOX_TEXT";
constexpr int kHistorySize = 20;
// An index into kBitrates, so it must follow any change in that table's order.
constexpr int kAllBitrates = 5;  // "All Bitrates", selected at start

// The bar's own message: the worker's page report (wParam the page index,
// lParam the count), taken on the UI thread.
constexpr int WM_SET_PAGE_INFO = 0x680;
constexpr QEvent::Type kSetPageInfoEvent = static_cast<QEvent::Type>(QEvent::User + WM_SET_PAGE_INFO);

// Carries the report by value through Qt's event queue, so worker and bar share no page fields.
// The queue owns the event and deletes it after delivery.
class CSetPageInfoEvent : public QEvent {
public:
    CSetPageInfoEvent(int nIndex, int nCount) : QEvent(kSetPageInfoEvent), m_nIndex(nIndex), m_nCount(nCount) {}
    int m_nIndex;
    int m_nCount;
};

// Where the controls sit: left to right from the bar's left edge, the page
// controls from its right edge, each at least as wide as given here and as
// wide as its text needs in the desktop's font.
constexpr int kMargin = 3;
constexpr int kGap = 3;
constexpr int kControlTop = 3;
constexpr int kButtonTop = 4;
constexpr int kControlHeight = 21;
constexpr int kButtonHeight = 20;
constexpr int kModeWidth = 90;
constexpr int kGenreWidth = 150;
constexpr int kBitrateWidth = 90;
constexpr int kButtonWidth = 52;
constexpr int kPageWidth = 52;
constexpr int kBarHeight = 27;

// Built on the first call and kept for the program's life. The entries point into the names of
// STATION_GENRES or at literals, so the pointers handed out stay valid.
const std::array<SEARCH_GENRE, STATION_GENRES.size()>& genres()
{
    // The directory's value of a genre: its name without the sub-genre mark,
    // except where the directory files it under another word.
    static const auto table = [] {
        std::array<SEARCH_GENRE, STATION_GENRES.size()> rows{};
        for (size_t i = 0; i < STATION_GENRES.size(); ++i) {
            const char* name = STATION_GENRES[i];
            // Skips the two characters of the mark: "- Name" asks for "Name". The comparisons
            // below use the full name with its mark, and override this value.
            const char* query = std::strncmp(name, "- ", 2) == 0 ? name + 2 : name;
            if (std::strcmp(name, "-=[Top 25 Streams]=-") == 0)
                query = "TopTen";
            else if (std::strcmp(name, "Hip-Hop/Rap") == 0)
                query = "Hip Hop";
            else if (std::strcmp(name, "- Reggae/Island") == 0)
                query = "Reggae";
            else if (std::strcmp(name, "- Film/Show") == 0)
                query = "Film";
            rows[i] = {name, query};
        }
        return rows;
    }();
    return table;
}

// The first and last rows share the limit 999, so both send the same query; they differ in the
// text shown.
constexpr SEARCH_BITRATE kBitrates[] = {
    {"DSL/Cable/LAN", 999}, {"28.8 Modem", 24},    {"33.6 Modem", 32},
    {"56K Modem", 56},      {"128kbps ISDN", 128}, {"All Bitrates", 999},
};

enum class Glyph { Prev, Next, Go };

// The buttons' 16 x 16 pictures: arrows for the pages, a lens for Go.
QIcon glyphIcon(Glyph glyph)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x1F, 0x5F, 0xA8);
    if (glyph == Glyph::Go) {
        painter.setPen(QPen(ink, 2));
        painter.drawEllipse(QRectF(2, 2, 8, 8));
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10, 10), QPointF(14, 14));
    } else {
        QPainterPath arrow;
        if (glyph == Glyph::Prev) {
            arrow.moveTo(11, 3);
            arrow.lineTo(4, 8);
            arrow.lineTo(11, 13);
        } else {
            arrow.moveTo(5, 3);
            arrow.lineTo(12, 8);
            arrow.lineTo(5, 13);
        }
        arrow.closeSubpath();
        painter.fillPath(arrow, ink);
    }
    return QIcon(pixmap);
}

QFont barFont(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    // A size in pixels does not change with the desktop's DPI, and the control heights above are
    // fixed in pixels too.
    font.setPixelSize(14);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

}  // namespace

// The array belongs to this code and must not be freed. pCount is written without a check, so it
// must point to an int.
const SEARCH_GENRE* GetSearchGenres(int* pCount)
{
    *pCount = static_cast<int>(genres().size());
    return genres().data();
}

const SEARCH_BITRATE* GetSearchBitrates(int* pCount)
{
    *pCount = static_cast<int>(std::size(kBitrates));
    return kBitrates;
}

CSearchBar::CSearchBar(CMainDirector* pDirector, Profile::CProfileStream* pProfile, QWidget* parent)
    : QWidget(parent), m_pDirector(pDirector), m_pProfile(pProfile)
{
    // Made in their order on screen, which Tab follows.
    m_pMode = new QComboBox(this);
    m_pGenre = new QComboBox(this);
    m_pKeyword = new QComboBox(this);
    m_pBitrate = new QComboBox(this);
    m_pGo = new QToolButton(this);
    m_pPrev = new QToolButton(this);
    m_pPage = new QComboBox(this);
    m_pNext = new QToolButton(this);
    setObjectName(QStringLiteral("SearchBar"));
    // Read before the palette is changed, so both roles get the parent style's Midlight.
    // paintEvent later fills the bar with the Window role.
    const QColor light = palette().color(QPalette::Midlight);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, light);
    colours.setColor(QPalette::Button, light);
    setPalette(colours);

    struct Button {
        QToolButton* button;
        const char* name;
    };
    for (const Button& b : {Button{m_pGo, "Go"}, Button{m_pPrev, "Prev"}, Button{m_pNext, "Next"}}) {
        b.button->setObjectName(QString::fromUtf8(b.name));
        b.button->setFont(barFont(true));
        b.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b.button->setAutoRaise(false);
        // Tab reaches the buttons, but a click leaves the focus where it was, for instance in the
        // keyword box.
        b.button->setFocusPolicy(Qt::TabFocus);
        b.button->installEventFilter(this);
    }
    struct Combo {
        QComboBox* combo;
        const char* name;
    };
    for (const Combo& c : {Combo{m_pMode, "Mode"}, Combo{m_pGenre, "Genre"}, Combo{m_pKeyword, "Keyword"},
                           Combo{m_pBitrate, "Bitrate"}, Combo{m_pPage, "Page"}}) {
        c.combo->setObjectName(QString::fromUtf8(c.name));
        c.combo->setFont(barFont(false));
        c.combo->installEventFilter(this);
    }
    m_pPage->setToolTip(QStringLiteral("Result page"));
    m_pPage->setAccessibleName(QStringLiteral("Result page"));
    m_pKeyword->setEditable(true);
    // Keeps Qt from adding typed text on Enter by itself. RememberKeyword adds it instead, and so
    // controls order, duplicates and length.
    m_pKeyword->setInsertPolicy(QComboBox::NoInsert);
    // The line edit is an object of its own, so events sent to it do not pass the filter on the
    // combo box. It exists only once the combo is editable.
    m_pKeyword->lineEdit()->installEventFilter(this);
    m_pKeyword->hide();
    m_pGenre->setMaxVisibleItems(20);

    connect(m_pGo, &QToolButton::clicked, this, [this] { OnStartSearch(); });
    connect(m_pPrev, &QToolButton::clicked, this, [this] { OnPrevPage(); });
    connect(m_pNext, &QToolButton::clicked, this, [this] { OnNextPage(); });
    // activated is sent for a user's choice and not for setCurrentIndex. OnSetPageInfo can
    // therefore refill and select in this list without starting another search.
    connect(m_pPage, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnSelectPage(index); });
    connect(m_pMode, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnSelectSearchMode(index); });
    setFixedHeight(kBarHeight);
    SetCaptions();
    LayoutControls();
}

CSearchBar::~CSearchBar() = default;

// Fills the lists and brings the controls to their starting state. The texts go in before
// LayoutControls, because the combo widths come from their contents, and the page list is emptied
// first so that the layout hides it.
void CSearchBar::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    m_pMode->clear();
    m_pMode->addItem(QStringLiteral("By Genre"));
    m_pMode->addItem(QStringLiteral("By Keyword"));
    m_pMode->setCurrentIndex(0);
    m_pGenre->clear();
    for (const SEARCH_GENRE& genre : genres())
        m_pGenre->addItem(QString::fromUtf8(genre.name), QString::fromUtf8(genre.query));
    m_pGenre->setCurrentIndex(0);
    m_pBitrate->clear();
    for (const SEARCH_BITRATE& bitrate : kBitrates)
        m_pBitrate->addItem(QString::fromUtf8(bitrate.text), bitrate.maxBitrate);
    m_pBitrate->setCurrentIndex(kAllBitrates);

    SetCaptions();
    LoadHistory();
    m_pPrev->setEnabled(false);
    m_pNext->setEnabled(false);
    m_pPage->clear();
    LayoutControls();
    UpdateControls();
}

void CSearchBar::SetCaptions()
{
    m_pGo->setText(QString::fromUtf8(kGoCaption));
    m_pGo->setToolTip(QStringLiteral("Start search"));
    m_pGo->setIcon(glyphIcon(Glyph::Go));
    m_pPrev->setText(QStringLiteral("Prev "));
    m_pPrev->setToolTip(QStringLiteral("Previous page"));
    m_pPrev->setIcon(glyphIcon(Glyph::Prev));
    m_pNext->setText(QStringLiteral("Next "));
    m_pNext->setToolTip(QStringLiteral("Next page"));
    m_pNext->setIcon(glyphIcon(Glyph::Next));
}

void CSearchBar::LayoutControls()
{
    // Returns where the next control starts, so a chain of calls runs from left to right.
    auto place = [](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(left, top, width, height);
        return left + width + kGap;
    };
    auto comboWidth = [](QComboBox* combo, int least) { return std::max(least, combo->sizeHint().width()); };
    // Go is as wide as the wider of its two captions.
    const QString caption = m_pGo->text();
    int goWidth = kButtonWidth;
    for (const char* text : {kGoCaption, kStopCaption}) {
        // Both captions are tried on the button itself, because sizeHint measures the current
        // text. The caption in use is put back afterwards, so a resize during a search keeps
        // "Stop".
        m_pGo->setText(QString::fromUtf8(text));
        goWidth = std::max(goWidth, m_pGo->sizeHint().width());
    }
    m_pGo->setText(caption);

    int x = kMargin;
    x = place(m_pMode, x, kControlTop, comboWidth(m_pMode, kModeWidth), kControlHeight);
    const int genreWidth = comboWidth(m_pGenre, kGenreWidth);
    // The keyword box takes the same place as the genre list, since one of the two shows at a
    // time. The returned position is dropped so that x does not advance twice.
    place(m_pKeyword, x, kControlTop, genreWidth, kControlHeight);
    x = place(m_pGenre, x, kControlTop, genreWidth, kControlHeight);
    x = place(m_pBitrate, x, kControlTop, comboWidth(m_pBitrate, kBitrateWidth), kControlHeight);
    // place adds a gap for a following control; taking it off gives Go's real right edge.
    const int goRight = place(m_pGo, x, kButtonTop, goWidth, kButtonHeight) - kGap;

    // The page controls keep to the right edge, and each gives way when it
    // would come to overlap Go.
    const int pageWidth = std::max(kPageWidth, m_pPage->fontMetrics().horizontalAdvance(QStringLiteral("9999")) + 28);
    int right = width() - kMargin;
    for (QWidget* control : std::initializer_list<QWidget*>{m_pNext, m_pPage, m_pPrev}) {
        // The page list shows once a search has brought pages to choose from.
        if (control == m_pPage && m_pPage->count() == 0) {
            m_pPage->hide();
            // A hidden page list uses no space, so Prev moves up beside Next.
            continue;
        }
        const int controlWidth = control == m_pPage ? pageWidth : std::max(kButtonWidth, control->sizeHint().width());
        const int left = right - controlWidth;
        control->setGeometry(left, kButtonTop, controlWidth, kButtonHeight);
        // With the least widths, Go ends at 394. In a bar 500 wide without a page list, Next
        // starts at 445 and shows, while Prev would start at 390 and is hidden.
        control->setVisible(goRight < left);
        right = left - kGap;
    }
}

void CSearchBar::OnDestroy()
{
    SaveHistory();
    CView::OnDestroy();
}

QToolButton* CSearchBar::GetButton(UINT nId) const
{
    switch (nId) {
    case IDC_SEARCH_GO: return m_pGo;
    case IDC_SEARCH_NEXT: return m_pNext;
    case IDC_SEARCH_PREV: return m_pPrev;
    default: return nullptr;
    }
}

QComboBox* CSearchBar::GetCombo(UINT nId) const
{
    switch (nId) {
    case IDC_SEARCH_GENRE: return m_pGenre;
    case IDC_SEARCH_KEYWORD: return m_pKeyword;
    case IDC_SEARCH_BITRATE: return m_pBitrate;
    case IDC_SEARCH_PAGE: return m_pPage;
    case IDC_SEARCH_MODE: return m_pMode;
    default: return nullptr;
    }
}

void CSearchBar::OnSearchStart()
{
    // A progress display that is already running is left as it is.
    if (m_pDirector && m_pDirector->GetProgressMode() == 0)
        m_pDirector->SetViewProgressMode(VIEW_SEARCH, 1, FALSE);
}

// The results view clears its active flag before calling this, so UpdateControls finds the search
// over and puts Go's caption back.
void CSearchBar::OnSearchEnd()
{
    UpdateControls();
    if (m_pDirector)
        m_pDirector->SetViewProgressMode(VIEW_SEARCH, 0, FALSE);
}

void CSearchBar::SetPageInfo(int nPage, int nCount)
{
    // postEvent may be called from any thread. Page 3 of 12 travels as index 2 and count 12.
    QCoreApplication::postEvent(this, new CSetPageInfoEvent(nPage - 1, nCount));
}

void CSearchBar::OnStartSearch()
{
    if (!m_pDirector)
        return;
    // Go doubles as Stop: while a search runs, the click or Enter ends it and starts no new one.
    if (m_pDirector->IsSearching()) {
        m_pDirector->StopSearch();
        UpdateControls();
        return;
    }
    std::string value;
    std::string text;
    if (m_nMode == SEARCH_BY_GENRE) {
        value = m_pGenre->currentData().toString().toStdString();
        text = m_pGenre->currentText().toStdString();
    } else {
        value = text = m_pKeyword->currentText().toStdString();
    }
    if (value.empty()) {
        // Paging goes on with the last query that had a value.
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppName), QString::fromUtf8(kNoSearchValue),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    if (m_nMode == SEARCH_BY_KEYWORD)
        RememberKeyword(value);
    // From here on the query is fixed. These copies are written after the check for an empty
    // value, so a refused search leaves the previous query ready for paging.
    m_nLastMode = m_nMode;
    m_strLastValue = value;
    m_strLastText = text;
    // Provisional values for a new query, until the worker's page report replaces them.
    m_nPageIndex = 0;
    m_nPageCount = 1;
    m_nLastMaxBitrate = m_pBitrate->currentData().toInt();
    m_pDirector->StartSearch(m_strLastValue, m_strLastText, m_nLastMode, m_nLastMaxBitrate, 0);
    UpdateControls();
}

// nPage counts from 0. m_nPageIndex is not touched here, so when a page cannot be fetched the bar
// still stands on the last page reported.
void CSearchBar::PageTo(int nPage)
{
    if (m_pDirector)
        m_pDirector->StartSearch(m_strLastValue, m_strLastText, m_nLastMode, m_nLastMaxBitrate, nPage);
    UpdateControls();
}

void CSearchBar::OnPrevPage()
{
    if (m_nPageIndex > 0)
        PageTo(m_nPageIndex - 1);
}

void CSearchBar::OnNextPage()
{
    // Asks the director for the count, as UpdateControls does when it enables Next. On index 2 of
    // 3 pages, 3 < 3 fails and nothing happens.
    if (m_pDirector && m_nPageIndex + 1 < m_pDirector->GetSearchPageCount())
        PageTo(m_nPageIndex + 1);
}

void CSearchBar::OnSelectPage(int nIndex)
{
    if (nIndex >= 0)
        PageTo(nIndex);
}

void CSearchBar::OnSelectSearchMode(int nSelection)
{
    const bool byGenre = nSelection == 0;
    // Affects the next search from Go; paging keeps to m_nLastMode.
    m_nMode = byGenre ? SEARCH_BY_GENRE : SEARCH_BY_KEYWORD;
    // Visibility changes before the focus, because a hidden widget cannot take it.
    m_pKeyword->setVisible(!byGenre);
    m_pGenre->setVisible(byGenre);
    (byGenre ? m_pGenre : m_pKeyword)->setFocus();
}

// Runs on the UI thread when the posted report is delivered. The list is rebuilt from 1 to nCount,
// so index 2 shows "3".
void CSearchBar::OnSetPageInfo(int nIndex, int nCount)
{
    m_nPageIndex = nIndex;
    m_nPageCount = nCount;
    m_pPage->clear();
    for (int page = 1; page <= nCount; ++page)
        m_pPage->addItem(QString::number(page));
    m_pPage->setCurrentIndex(nIndex);
    // Needed after the refill, because the layout shows the page list once it has entries.
    LayoutControls();
    UpdateControls();
}

// Derives every state from the director and the stored page values, so it can be called at any
// time and as often as needed. During a search, Prev, Next and the page list are disabled, while
// Go stays usable as Stop.
void CSearchBar::UpdateControls()
{
    const bool searching = m_pDirector && m_pDirector->IsSearching();
    const QString caption = m_pGo->text();
    if (searching && caption.compare(QString::fromUtf8(kGoCaption), Qt::CaseInsensitive) == 0)
        m_pGo->setText(QString::fromUtf8(kStopCaption));
    else if (!searching && caption == QString::fromUtf8(kStopCaption))
        m_pGo->setText(QString::fromUtf8(kGoCaption));
    m_pGo->setToolTip(searching ? QStringLiteral("Stop search") : QStringLiteral("Start search"));
    const int directorCount = m_pDirector ? m_pDirector->GetSearchPageCount() : 0;
    m_pPrev->setEnabled(m_nPageIndex >= 1 && !searching);
    m_pNext->setEnabled(m_nPageIndex + 1 < directorCount && !searching);
    m_pPage->setEnabled(m_nPageCount >= 2 && !searching);
}

bool CSearchBar::event(QEvent* event)
{
    if (event->type() == kSetPageInfoEvent) {
        auto* info = static_cast<CSetPageInfoEvent*>(event);
        OnSetPageInfo(info->m_nIndex, info->m_nCount);
        return true;
    }
    return QWidget::event(event);
}

bool CSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter starts (or stops) a search and then goes on as usual.
        // Only where the key lands first: it may travel on to a parent the bar also watches.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && watched == QApplication::focusWidget())
            OnStartSearch();
    }
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease ||
        event->type() == QEvent::FocusIn)
        UpdateControls();
    // The base filter returns false, so the watched control still receives the event.
    return QWidget::eventFilter(watched, event);
}

void CSearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void CSearchBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

// Moves the keyword to the front: with a, b, c in the list, searching b gives b, a, c. The match
// is case-sensitive, so "Jazz" and "jazz" are separate entries.
void CSearchBar::RememberKeyword(const std::string& keyword)
{
    const QString text = QString::fromStdString(keyword);
    const int found = m_pKeyword->findText(text);
    if (found >= 0)
        m_pKeyword->removeItem(found);
    m_pKeyword->insertItem(0, text);
    // Once the list holds 20 entries, a new keyword makes 21 and the oldest at the end is removed.
    while (m_pKeyword->count() > kHistorySize)
        m_pKeyword->removeItem(m_pKeyword->count() - 1);
    // Removing and inserting items can change the current entry, so the searched keyword is
    // selected again.
    m_pKeyword->setCurrentIndex(0);
}

void CSearchBar::LoadHistory()
{
    if (!m_pProfile || !m_pProfile->BeginRead(kHistoryName))
        return;
    // The stored count is not relied on: a negative value becomes 0 and a large one 20.
    const int count = std::clamp(m_pProfile->ReadInt("Count", 0), 0, kHistorySize);
    m_pKeyword->clear();
    for (int i = 0; i < count; ++i) {
        const std::string item = m_pProfile->ReadString("Item" + std::to_string(i), "");
        // Blank and repeated entries are skipped, so the list may end up shorter than the count.
        if (!item.empty() && m_pKeyword->findText(QString::fromStdString(item)) < 0)
            m_pKeyword->addItem(QString::fromStdString(item));
    }
    m_pProfile->EndRead();
    // Adding to an empty combo box selects its first entry. Clearing index and text lets the bar
    // start with an empty keyword.
    m_pKeyword->setCurrentIndex(-1);
    m_pKeyword->setEditText(QString());
}

// Writes the layout LoadHistory reads: Count, then Item0 onwards with the newest first. Without a
// profile, or when BeginWrite fails, nothing is saved.
void CSearchBar::SaveHistory()
{
    if (!m_pProfile || !m_pProfile->BeginWrite(kHistoryName))
        return;
    m_pProfile->WriteInt("Count", m_pKeyword->count());
    for (int i = 0; i < m_pKeyword->count(); ++i)
        m_pProfile->WriteString("Item" + std::to_string(i), m_pKeyword->itemText(i).toStdString());
    m_pProfile->EndWrite();
}
