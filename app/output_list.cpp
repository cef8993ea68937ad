/*
 * Shows log messages as a coloured table in which one message may fill several rows. Text arrives
 * through a message window or a direct AddString call, becomes a reference-counted CLogItem, and
 * is split into lines that the model stores as rows. The rows of one message share that item and
 * hold one reference each, so it lives until its last row goes. The delegate paints from the model
 * and uses the shared pointer to see where one message ends. On destruction the message window
 * must go before the rows, so that queued texts are freed while the pane still works.
 */
#include "app/output_list.h"

#include "app/controls/list_view_ex.h"

#include "app/framework/frame_wnd.h"
#include "app/palette_tint.h"
#include "app/resource.h"

#include "win32/debug.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cctype>

namespace {

// Numbers entries for the whole run; "Clear All" does not reset it.
int g_nEntryCounter = 0;

// makeKindIcon draws with fixed coordinates that fit a 16 pixel square, so a new size needs new
// coordinates there.
constexpr int kIconSize = 16;

// The room a cell's text keeps free at each side: two blanks.
int CellInset(const QFontMetrics& metrics) { return 2 * metrics.horizontalAdvance(QLatin1Char(' ')); }
// How much of its tint a coloured row's background takes, and how much of
// the text the lines take.
constexpr double kRowTint = 0.125;
constexpr double kLineShare = 0.25;
// The lightness of a kind's text on a dark palette.
constexpr double kDarkThemeTextLightness = 0.8;

struct KindColors {
    COLORREF text;
    COLORREF background;
};

// Other kinds, LOG_INFO among them, get CLR_DEFAULT, which stands for the system colour until
// toColor resolves it.
KindColors colorsOf(int kind)
{
    switch (kind) {
    case LOG_ERROR: return {RGB(204, 0, 0), RGB(255, 224, 224)};
    case LOG_SUCCESS: return {RGB(51, 102, 0), RGB(224, 255, 224)};
    case LOG_NOTE: return {RGB(0, 0, 102), RGB(224, 244, 255)};
    default: return {CLR_DEFAULT, CLR_DEFAULT};
    }
}

// A COLORREF keeps red in the lowest byte, the reverse of Qt's order: RGB(204, 0, 0) is 0x0000CC
// and gives red 204. CLR_DEFAULT has to be tested first, since its bits would otherwise be read as
// a colour.
QColor toColor(COLORREF color, const QColor& system)
{
    if (color == CLR_DEFAULT)
        return system;
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Leading line breaks count as white space and go too, so a text that starts with "\n" does not
// open with an empty line. Trailing blanks stay.
std::string trimLeft(const std::string& text)
{
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    return text.substr(first);
}

// Gives local time. The formats used here need ten characters at most, well within the buffer.
std::string formatTime(time_t time, const char* format)
{
    struct tm local {};
    localtime_r(&time, &local);
    char text[64] = {};
    strftime(text, sizeof text, format, &local);
    return text;
}

// The artwork of the four kinds: a coloured badge with a sign.
QIcon makeKindIcon(int kind)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Indexed by the kind itself, so the order must match the LOG_ constants, and a kind outside
    // LOG_ERROR to LOG_NOTE would read past the table.
    const QColor colors[] = {QColor(204, 0, 0), QColor(40, 90, 200), QColor(51, 140, 0), QColor(0, 0, 102)};
    painter.setBrush(colors[kind]);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 2));
    // The signs are a cross for an error, an "i" for information, a tick for success and an
    // exclamation mark for the rest.
    switch (kind) {
    case LOG_ERROR:
        painter.drawLine(QPointF(5, 5), QPointF(11, 11));
        painter.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    case LOG_INFO:
        painter.drawLine(QPointF(8, 7), QPointF(8, 12));
        painter.drawPoint(QPointF(8, 4.5));
        break;
    case LOG_SUCCESS:
        painter.drawLine(QPointF(4.5, 8), QPointF(7, 11));
        painter.drawLine(QPointF(7, 11), QPointF(11.5, 5));
        break;
    default:
        painter.drawLine(QPointF(8, 4), QPointF(8, 9));
        painter.drawPoint(QPointF(8, 12));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

// Only the text colour comes from colorsOf; the background is mixed from the palette's own base,
// so rows suit light and dark desktops. Kinds without a tint get the plain palette colours.
LOG_ROW_COLOURS LogRowColours(int nKind, const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    QColor tint;
    switch (nKind) {
    case LOG_ERROR: tint = Qt::red; break;
    case LOG_SUCCESS: tint = Qt::green; break;
    case LOG_NOTE: tint = palette.color(QPalette::Highlight); break;
    default: return {palette.color(QPalette::Text), base};
    }
    QColor text = toColor(colorsOf(nKind).text, palette.color(QPalette::Text));
    // On a dark base the kind's colour keeps its hue and saturation and just becomes lighter. The
    // error red (204, 0, 0) has lightness 0.4; raised to 0.8 it becomes about (255, 153, 153).
    if (base.lightnessF() < 0.5)
        text = QColor::fromHslF(text.hslHueF(), text.hslSaturationF(), static_cast<float>(kDarkThemeTextLightness));
    return {text, PaletteTint(base, tint, kRowTint)};
}

QColor LogLineColour(const QPalette& palette)
{
    return PaletteTint(palette.color(QPalette::Base), palette.color(QPalette::Text), kLineShare);
}

// The time is taken when the item is built, so a message that waited in the queue shows when it
// was handled, not when it was posted.
CLogItem::CLogItem(const std::string& text, int nKind)
    : m_time(std::time(nullptr)),
      m_nKind(nKind),
      m_strText(trimLeft(text)),
      m_clrText(colorsOf(nKind).text),
      m_clrBk(colorsOf(nKind).background)
{
}

CLogItem::~CLogItem() = default;

// The item deletes itself on the last release, so it must live on the heap and the caller must not
// touch it afterwards.
void CLogItem::Release()
{
    if (--m_nRefCount == 0)
        delete this;
}

// Rewinds the cursor that GetNextLine advances. The cursor belongs to the item, so two walks over
// the same item cannot run side by side.
BOOL CLogItem::GetFirstLine(std::string& line)
{
    m_nLineCursor = 0;
    return GetNextLine(line);
}

// Gives one line for each call, and FALSE with an empty line once the text is used up. A run of
// separators counts as one break: "a\r\n\r\nb" yields "a" and then "b", and a trailing "\n" adds
// no extra line.
BOOL CLogItem::GetNextLine(std::string& line)
{
    line.clear();
    if (m_nLineCursor >= m_strText.size())
        return FALSE;
    bool separatorSeen = false;
    // The loop reads the line, then swallows the separators after it, and stops on the first
    // character of the next line. The cursor stays there for the next call.
    for (; m_nLineCursor < m_strText.size(); ++m_nLineCursor) {
        const char c = m_strText[m_nLineCursor];
        if (c == '\0' || c == '\n' || c == '\r')
            separatorSeen = true;
        else if (separatorSeen)
            break;
        else
            line += c;
    }
    return TRUE;
}

std::string CLogItem::GetNumberText() const { return std::to_string(m_nNumber); }

// Month first. OnInitialUpdate sizes the column from a sample of this shape, so a longer format
// needs a change there as well.
std::string CLogItem::GetDateText() const { return formatTime(m_time, "%m/%d/%Y"); }

std::string CLogItem::GetTimeText() const { return formatTime(m_time, "%H:%M:%S"); }

COutputListModel::COutputListModel(QObject* parent) : QAbstractTableModel(parent)
{
    for (int kind = LOG_ERROR; kind <= LOG_NOTE; ++kind)
        m_icons[kind] = makeKindIcon(kind);
}

// One release for each row: an item shown on three rows is released three times, and the last one
// deletes it.
COutputListModel::~COutputListModel()
{
    for (Row& row : m_rows)
        row.pEntry->Release();
}

// A valid parent means a cell is being asked for children. A flat table has none, so the answer
// must be 0.
int COutputListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int COutputListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant COutputListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(row.cells[index.column()]);
    case Qt::DecorationRole:
        // Continuation rows carry the image number -1, fail this range test and show no icon.
        if (index.column() == COLUMN_ICON && row.nImage >= LOG_ERROR && row.nImage <= LOG_NOTE)
            return m_icons[row.nImage];
        return {};
    default: return {};
    }
}

QVariant COutputListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    static const char* const texts[COLUMN_COUNT] = {"  ", "N", "Date", "Time", "Event"};
    if (role == Qt::DisplayRole && section >= 0 && section < COLUMN_COUNT)
        return QString::fromLatin1(texts[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            (section >= COLUMN_NUMBER && section <= COLUMN_TIME ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

// Takes over one reference that the caller already holds and does not add one itself. The insert
// must lie between the begin and end calls, or attached views lose track of the rows.
void COutputListModel::AppendRow(CLogItem* pEntry, int nImage, const std::string (&cells)[COLUMN_COUNT])
{
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    Row row{pEntry, nImage, {}};
    std::copy(std::begin(cells), std::end(cells), std::begin(row.cells));
    m_rows.push_back(std::move(row));
    endInsertRows();
}

// Drops one row, not a whole message; the remaining lines of that message keep its item alive. The
// release comes after endRemoveRows, so views have let go of the row before the item can be
// deleted.
void COutputListModel::RemoveFirstRow()
{
    if (m_rows.empty())
        return;
    beginRemoveRows(QModelIndex(), 0, 0);
    CLogItem* entry = m_rows.front().pEntry;
    m_rows.pop_front();
    endRemoveRows();
    entry->Release();
}

void COutputListModel::RemoveAll()
{
    beginResetModel();
    // The rows move to a local queue so that the model is already empty when views hear of the
    // reset. The items are released after that.
    std::deque<Row> rows;
    rows.swap(m_rows);
    endResetModel();
    for (Row& row : rows)
        row.pEntry->Release();
}

// Returns nullptr outside the table. The delegate depends on this when it asks for the row before
// the first and the one after the last. The pointer carries no extra reference.
CLogItem* COutputListModel::GetEntry(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[static_cast<size_t>(row)].pEntry : nullptr;
}

std::string COutputListModel::GetText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= COLUMN_COUNT)
        return {};
    return m_rows[static_cast<size_t>(row)].cells[column];
}

// The -1 for a row outside the table is also the value continuation rows hold, so it does not tell
// the two apart.
int COutputListModel::GetImage(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[static_cast<size_t>(row)].nImage : -1;
}

void COutputListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast is unchecked: the delegate works only on a view whose model is COutputListModel
    // itself, not on a proxy placed in between.
    const auto* model = static_cast<const COutputListModel*>(index.model());
    const auto* list = qobject_cast<const QAbstractItemView*>(option.widget);
    const int row = index.row();
    // The neighbouring items decide which separator lines this row gets.
    CLogItem* entry = model->GetEntry(row);
    CLogItem* previous = model->GetEntry(row - 1);
    CLogItem* next = model->GetEntry(row + 1);

    // Selection always shows; without the focus in the lost-focus colours.
    const bool highlighted = option.state & QStyle::State_Selected;
    const bool focused = list && list->hasFocus();
    const QPalette& palette = option.palette;
    QColor text = palette.color(QPalette::Text);
    painter->save();
    if (highlighted) {
        const QColor background = focused ? palette.color(QPalette::Highlight) : palette.color(QPalette::Button);
        text = focused ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
        painter->fillRect(option.rect, background);
    } else if (entry) {
        const LOG_ROW_COLOURS colours = LogRowColours(entry->GetKind(), palette);
        painter->fillRect(option.rect, colours.background);
        text = colours.text;
    }

    const int offset = CellInset(option.fontMetrics);
    QRect cell = option.rect;
    if (index.column() == COutputListModel::COLUMN_ICON) {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull()) {
            const QRect iconRect(cell.left(), cell.top() + (cell.height() - kIconSize) / 2, kIconSize, kIconSize);
            icon.paint(painter, iconRect);
        }
    } else {
        const QString value = index.data(Qt::DisplayRole).toString();
        if (!value.isEmpty()) {
            // The same width limits the drawing and the shortening, so a long text ends in an
            // ellipsis inside the cell. helpEvent uses the same inset to decide whether the text
            // was cut.
            const QRect textRect = cell.adjusted(offset, 0, -offset, 0);
            painter->setPen(text);
            painter->setFont(option.font);
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(value, Qt::ElideRight, textRect.width()));
        }
    }

    painter->setPen(QPen(LogLineColour(palette), 1, Qt::SolidLine));
    // Rows of one message share the item pointer, so a line appears just where a new message
    // starts. The first row has no predecessor and gets no line above it.
    if (entry && previous && entry != previous)
        painter->drawLine(cell.topLeft(), cell.topRight());
    // The last row closes the table with a line at its lower edge.
    if (!next)
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->restore();
}

bool COutputListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The tip concerns the Event text whichever column the mouse is over.
    const QModelIndex line = index.siblingAtColumn(COutputListModel::COLUMN_EVENT);
    const QString text = line.data(Qt::DisplayRole).toString();
    // With a blank of 3 pixels the inset is 6 on each side, so a column 100 pixels wide has room
    // for 88. The tip appears only when the text is wider than that.
    const int room = view->visualRect(line).width() - 2 * CellInset(option.fontMetrics);
    if (!text.isEmpty() && option.fontMetrics.horizontalAdvance(text) > room)
        QToolTip::showText(event->globalPos(), text, view->viewport());
    else
        QToolTip::hideText();
    return true;
}

COutputList::COutputList(QWidget* parent) : QTreeView(parent), m_pModel(new COutputListModel(this))
{
    setModel(m_pModel);
    setItemDelegate(new COutputListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setIndentation(0);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(kIconSize, kIconSize));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Must follow setModel, because the header has no sections to size before the model is
    // attached.
    OnInitialUpdate();

    AddCommand(ID_LOG_COPY, [this] { OnCopy(); });
    AddCommand(ID_LOG_COPY_ALL, [this] { OnCopyAll(); });
    AddCommand(ID_LOG_SELECT_ALL, [this] { OnSelectAll(); });
    AddCommand(ID_LOG_CLEAR_ALL, [this] { OnClearAll(); });
    // Copy needs a selection, while the other three commands need at least one row.
    AddUpdateCommandUI(ID_LOG_COPY, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(selectionModel()->hasSelection()); });
    for (UINT id : {ID_LOG_COPY_ALL, ID_LOG_SELECT_ALL, ID_LOG_CLEAR_ALL})
        AddUpdateCommandUI(id, [this](CCmdUI* pCmdUI) { pCmdUI->Enable(m_pModel->rowCount() > 0); });

    // Created last, since messages can arrive once the handle exists and their handler needs the
    // model in place.
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
}

COutputList::~COutputList()
{
    // Frees the texts still queued for the pane while this object is whole.
    m_wnd.DestroyWindow();
    // The model is a child object that still exists here. Its rows are released now, and its own
    // destructor then finds none left.
    Clear();
}

QSize COutputList::minimumSizeHint() const
{
    return QSize(QTreeView::minimumSizeHint().width(), ListHeightFor(this, kLeastLines));
}

void COutputList::OnInitialUpdate()
{
    // The number, date and time columns are at least as wide as their texts
    // in the font the desktop gives, so none shows cut.
    const QFontMetrics metrics = fontMetrics();
    const int padding = 4 * metrics.horizontalAdvance(QLatin1Char(' ')) + 6;  // the insets, and a margin
    // With digits 8 pixels wide and a blank of 4, "8888" takes 32 plus 22 of padding, so the
    // number column gets 54 instead of the minimum 35. The last value is a placeholder that
    // FitLastColumn replaces.
    const int widths[COutputListModel::COLUMN_COUNT] = {
        19, std::max(35, metrics.horizontalAdvance(QStringLiteral("8888")) + padding),
        std::max(70, metrics.horizontalAdvance(QStringLiteral("88/88/8888")) + padding),
        std::max(70, metrics.horizontalAdvance(QStringLiteral("88:88:88")) + padding), 100};
    QHeaderView* header = this->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(true);
    // A minimum of 0 lets FitLastColumn shrink the last column to nothing in a narrow pane.
    header->setMinimumSectionSize(0);
    for (int column = 0; column < COutputListModel::COLUMN_COUNT; ++column)
        header->resizeSection(column, widths[column]);
    FitLastColumn();
}

LRESULT COutputList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ADD_LOG_ENTRY: return OnAddLogEntry(wParam, lParam);
    case WM_DESTROY: {
        // Posts to the handle fail from now on; free what is still queued.
        MSG msg{};
        // The text travels in the message as a pointer, so a message that is merely discarded
        // would leak it. Taking it over without keeping the result frees it.
        while (PeekMessage(&msg, GetSafeHwnd(), WM_ADD_LOG_ENTRY, WM_ADD_LOG_ENTRY, PM_REMOVE))
            TakeMessageText(msg.wParam);
        return 0;
    }
    default: return 0;
    }
}

// The text is in wParam and the kind in lParam. The smart pointer frees the text on return, after
// AddString has copied it. A null text is replaced first, because a std::string cannot be built
// from a null pointer.
LRESULT COutputList::OnAddLogEntry(WPARAM wParam, LPARAM lParam)
{
    std::unique_ptr<char[]> text = TakeMessageText(wParam);
    AddString(text ? text.get() : "", static_cast<int>(lParam));
    return 0;
}

void COutputList::AddString(const std::string& text, int kind)
{
    // Painting is held back until all rows of the message are in, so the pane redraws once. Both
    // branches reach the line that turns it on again.
    setUpdatesEnabled(false);
    // Trimming happens before the new rows are added, so the table can exceed kMaxRows by the
    // lines of the newest message until the next call.
    while (m_pModel->rowCount() > kMaxRows)
        m_pModel->RemoveFirstRow();

    const std::string trimmed = trimLeft(text);
    if (trimmed.empty()) {
        OutputDebugString("     ERROR: <COutputList::AddString> Empty message adding\n");
    } else {
        auto* entry = new CLogItem(trimmed, kind);
        // Numbers start at 1. A message rejected as empty uses none up, because the counter moves
        // only in this branch.
        entry->SetNumber(++g_nEntryCounter);
        std::string first;
        entry->GetFirstLine(first);
        const std::string cells[COutputListModel::COLUMN_COUNT] = {"", entry->GetNumberText(), entry->GetDateText(),
                                                                   entry->GetTimeText(), first};
        // The first row takes the creator's reference.
        m_pModel->AppendRow(entry, kind, cells);
        // Queued, so the scroll runs from the event loop after the loop below has added the
        // remaining lines.
        QMetaObject::invokeMethod(this, &QTreeView::scrollToBottom, Qt::QueuedConnection);
        // Continues from the cursor GetFirstLine left behind. "Connected\nReady" gives one row
        // with number, date, time and icon, and a second row with just its text.
        for (std::string line; entry->GetNextLine(line);)
            AddSubString(line, entry);
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

void COutputList::AddSubString(const std::string& line, CLogItem* entry)
{
    const std::string trimmed = trimLeft(line);
    // A line of nothing but blanks gets no row, so "a\n  \nb" takes two rows.
    if (trimmed.empty()) {
        OutputDebugString("     ERROR: <COutputList::AddSubString> Empty message adding\n");
        return;
    }
    // The new row needs a reference of its own, as removing it will release one. Taking it after
    // the empty test keeps a skipped line from leaving the count too high.
    entry->AddRef();
    const std::string cells[COutputListModel::COLUMN_COUNT] = {"", "", "", "", trimmed};
    m_pModel->AppendRow(entry, -1, cells);
}

void COutputList::Clear() { m_pModel->RemoveAll(); }

// Gives the last column the room the others leave. In a viewport of 500 pixels with 19, 54, 90 and
// 80 taken, 257 remain, and the correction of 4 / 2 - 1 makes it 256. When the others already fill
// the pane the result is held at 0.
void COutputList::FitLastColumn()
{
    QHeaderView* header = this->header();
    const int last = header->count() - 1;
    if (last < 0)
        return;
    int width = viewport()->width();
    for (int column = 0; column < last; ++column)
        width -= header->sectionSize(column);
    width = width - last / 2 + 1;
    header->resizeSection(last, std::max(width, 0));
}

std::string COutputList::BuildCopyText(bool selectedOnly) const
{
    std::vector<int> rows;
    if (selectedOnly) {
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows.push_back(index.row());
        // The selection lists rows in the order they were selected, so sorting restores the order
        // on screen.
        std::sort(rows.begin(), rows.end());
    } else {
        for (int row = 0; row < m_pModel->rowCount(); ++row)
            rows.push_back(row);
    }
    std::string text;
    for (int row : rows) {
        // Starts after the icon column. A tab follows each cell, the last one included, so a
        // continuation row copies as three tabs, its text, a tab and the line end.
        for (int column = COutputListModel::COLUMN_NUMBER; column < COutputListModel::COLUMN_COUNT; ++column)
            text += m_pModel->GetText(row, column) + "\t";
        text += "\r\n";
    }
    return text;
}

void COutputList::CopyToClipboard(const std::string& text)
{
    // With nothing to copy, the clipboard keeps what it held.
    if (text.empty())
        return;
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

void COutputList::OnCopy() { CopyToClipboard(BuildCopyText(true)); }

void COutputList::OnCopyAll() { CopyToClipboard(BuildCopyText(false)); }

void COutputList::OnSelectAll()
{
    selectAll();
    viewport()->repaint();
}

void COutputList::OnClearAll() { Clear(); }

// The caller owns the menu. The part after the tab is just shown as a shortcut, and the command id
// stored in the action is what contextMenuEvent reads back.
std::unique_ptr<QMenu> COutputList::CreateLogMenu(QWidget* parent)
{
    auto menu = std::make_unique<QMenu>(parent);
    const std::pair<UINT, const char*> items[] = {
        {ID_LOG_COPY, "&Copy\tCtrl+C"},
        {ID_LOG_COPY_ALL, "Copy &All"},
        {ID_LOG_SELECT_ALL, "&Select All"},
        {ID_LOG_CLEAR_ALL, "C&lear All"},
    };
    for (const auto& [id, text] : items)
        SetCommandId(menu->addAction(QString::fromLatin1(text)), id);
    return menu;
}

void COutputList::contextMenuEvent(QContextMenuEvent* event)
{
    // The right click makes the pane the frame's active view, so the menu's
    // commands reach it through the frame's ordinary routing.
    if (CFrameWnd* frame = CFrameWnd::GetParentFrame(this))
        frame->SetActiveView(this);
    std::unique_ptr<QMenu> menu = CreateLogMenu(this);
    // Runs after the pane has become the active view and before the menu opens, so the items are
    // enabled according to this pane's state.
    UpdateMenuCommandUI(menu.get(), GetRoutingTarget(this));
    // exec returns null when the menu is dismissed, and then no command is sent.
    if (QAction* chosen = menu->exec(event->globalPos()))
        RouteCommand(this, GetCommandId(chosen));
}

void COutputList::focusInEvent(QFocusEvent* event)
{
    // When focus comes by keyboard and no row is current, the newest row becomes current so the
    // arrow keys have a starting point. NoUpdate keeps it from being selected. A mouse click picks
    // its own row and is left out.
    if (!currentIndex().isValid() && m_pModel->rowCount() > 0 && event->reason() != Qt::MouseFocusReason)
        selectionModel()->setCurrentIndex(m_pModel->index(m_pModel->rowCount() - 1, COutputListModel::COLUMN_EVENT),
                                          QItemSelectionModel::NoUpdate);
    QTreeView::focusInEvent(event);
}

bool COutputList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        FitLastColumn();
    return QTreeView::viewportEvent(event);
}

void COutputList::paintEvent(QPaintEvent* event)
{
    // The base class paints first; the column lines would otherwise be covered by the row
    // backgrounds.
    QTreeView::paintEvent(event);
    // Dotted lines between the columns.
    QPainter painter(viewport());
    painter.setPen(QPen(LogLineColour(palette()), 1, Qt::DotLine));
    const QHeaderView* header = this->header();
    const int right = viewport()->width();
    int x = -horizontalOffset();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Walks the columns in the order shown, since the user can drag them around. With the
        // widths from FitLastColumn's example the last line falls at 499, just inside the 500
        // pixel viewport, and is still drawn.
        x += header->sectionSize(header->logicalIndex(visual));
        if (x >= right)
            break;
        painter.drawLine(x, 0, x, viewport()->height());
    }
}
