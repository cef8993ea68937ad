/*
 * Shows streams as a row of segments and turns clicks, keys and drags into list changes and calls
 * to the host. The owner keeps the total length and the list here keeps the single lengths; a
 * change of the list updates that total before RecalcLayout, which reads it to find the length
 * units per pixel. Hit tests, the drop index and painting then work from the rectangles the layout
 * stored. Renaming in place uses one shared edit box that commits when it loses focus. The host's
 * event pointer may be null and is tested before use.
 */
#include "controls/streameditor/streams_set.h"

#include "controls/streameditor/stream_splitter.h"
#include "controls/streameditor/stream_time.h"

#include "SnipworkLib.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <cstdlib>

namespace {

const QColor kStripColor(0x64, 0x9B, 0xC8);
const QColor kSelectedColor(0x50, 0x73, 0x87);
// The empty editor: a tint of the palette's base towards its highlight,
// its text halfway between the palette's text and highlight, so both read
// in light and dark themes.
constexpr int kEmptyTintPercent = 12;
constexpr int kEmptyTextTintPercent = 45;
const QColor kMarkColor(0, 0, 0, 0x64);
constexpr int kMarkWidth = 5;
constexpr int kTriangle = 7;
constexpr int kMaxNameChars = 260;

// Moves each colour channel the given percentage of the way, in whole numbers: 12 percent from 255
// to 55 is 255 - 24 = 231. The result is opaque, as alpha is not carried over.
QColor Towards(const QColor& from, const QColor& to, int percent)
{
    auto channel = [percent](int a, int b) { return a + (b - a) * percent / 100; };
    return {channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue())};
}

QFont Font(const char* family, int pixels, int weight = QFont::Bold)
{
    // The size is in pixels because the text rows in the segments sit at fixed pixel offsets. The
    // style hint steers the fallback to a sans serif face where the family is not installed.
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// One grip dot: nine single pixels of a small embossed square.
void DrawGrip(QPainter& painter, int x, int y)
{
    static const QColor dots[3][3] = {
        {QColor(0, 0, 0, 0x1F), QColor(0, 0, 0, 0x19), QColor(0, 0, 0, 0x07)},
        {QColor(0, 0, 0, 0x19), QColor(0, 0, 0, 0x00), QColor(0xFF, 0xFF, 0xFF, 0x28)},
        {QColor(0, 0, 0, 0x07), QColor(0xFF, 0xFF, 0xFF, 0x28), QColor(0xFF, 0xFF, 0xFF, 0x43)},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            painter.fillRect(QRect(x + column, y + row, 1, 1), dots[row][column]);
    }
}

}  // namespace

CStreamDescription::CStreamDescription(CStreamsSet* pOwner, std::string name, std::string description, int64_t nLength)
    : m_pOwner(pOwner), m_name(std::move(name)), m_description(std::move(description)), m_nLength(nLength)
{
}

CStreamDescription::~CStreamDescription() = default;

// Paints one segment inside the rectangle from the last layout. Segments after the first give up
// their left 4 pixels to a column of grip dots, which marks the border with the neighbour.
void CStreamDescription::Draw(QPainter& painter, bool bFirst) const
{
    QRect r = m_rect;
    if (!bFirst) {
        // setX moves the left edge and leaves the right edge in place, so the segment gets
        // narrower rather than shifting.
        r.setX(r.x() + 4);
    }
    painter.fillRect(r, m_bSelected ? kSelectedColor : kStripColor);
    if (!bFirst) {
        // At least 1, because a strip lower than 6 pixels would give a step of 0 and the loop
        // would not end. A height of 40 gives a step of 6 and 7 dots.
        const int step = std::max(m_rect.height() / 6, 1);
        for (int y = m_rect.y(); y < m_rect.y() + m_rect.height(); y += step)
            DrawGrip(painter, m_rect.x(), y);
    }
    const int64_t total = m_pOwner->GetTotal();
    // The clip keeps long names out of the next segment. Save and restore confine it, with the
    // font and pen, to this stream.
    painter.save();
    painter.setClipRect(r);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    painter.setFont(Font("Arial", 10));
    painter.setPen(Qt::black);
    painter.drawText(r.adjusted(2, 1, 0, 0), flags, QString::fromStdString(m_name));
    painter.setFont(Font("Arial", 8));
    painter.setPen(QColor(0, 0, 0, 0x78));
    painter.drawText(r.adjusted(2, 13, 0, 0), flags, QString::fromStdString(m_description));
    // Passing the total gives the segments one common format: 90 seconds read 0:01:30 when the
    // whole is two hours long.
    painter.drawText(r.adjusted(2, 23, 0, 0), flags,
                     QString::fromStdString(streameditor::FormatStreamTime(m_nLength / kStreamTimeUnitsPerSecond,
                                                                           total / kStreamTimeUnitsPerSecond)));
    painter.restore();
}

CStreamsSet::CStreamsSet(CStreamSplitter* pOwner, QWidget* parent) : QWidget(parent), m_pOwner(pOwner), m_edit(this)
{
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    m_edit.setFont(Font("Arial", 14, QFont::Medium));
    m_edit.setMaxLength(kMaxNameChars);
    m_edit.hide();
    // The filter lets this widget see the edit box's keys and its loss of focus, the two ways a
    // rename ends.
    m_edit.installEventFilter(this);
}

CStreamsSet::~CStreamsSet() = default;

int64_t CStreamsSet::GetTotal() const { return m_pOwner->GetLength(); }

// A position outside the list, -1 included, appends. That matches the drop index, where -1 stands
// for the end. The host is not notified.
void CStreamsSet::Insert(int nPosition, const std::string& name, const std::string& description, int64_t nLength)
{
    auto stream = std::make_unique<CStreamDescription>(this, name, description, nLength);
    if (nPosition < 0 || nPosition >= GetCount())
        m_streams.push_back(std::move(stream));
    else
        m_streams.insert(m_streams.begin() + nPosition, std::move(stream));
    // The total has to include the new stream before the layout runs, or the scale would be too
    // small for the segments to fit.
    m_pOwner->SetTotalLength(m_pOwner->GetLength() + nLength);
    RecalcLayout();
}

// Removes without telling the host; RemoveWithEvent is the variant that reports. An index outside
// the list changes nothing but still repaints.
void CStreamsSet::RemoveAt(int nIndex)
{
    if (nIndex >= 0 && nIndex < GetCount()) {
        // The length is read before the erase destroys the stream. It may be larger than the one
        // inserted, since the layout can raise it, and the total contains the raised value.
        const int64_t length = m_streams[nIndex]->m_nLength;
        m_streams.erase(m_streams.begin() + nIndex);
        m_pOwner->SetTotalLength(m_pOwner->GetLength() - length);
        RecalcLayout();
    }
    update();
}

// Changes the name without an event, unlike CommitRename, which reports the new name to the host.
void CStreamsSet::Rename(int nIndex, const std::string& name)
{
    if (nIndex >= 0 && nIndex < GetCount())
        m_streams[nIndex]->m_name = name;
    update();
}

int CStreamsSet::SegmentX(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetCount())
        return -1;
    return m_streams[nIndex]->m_rect.x();
}

int CStreamsSet::GetPointAt(int nColumn, int64_t* pOffset) const
{
    const int index = HitTest(nColumn);
    *pOffset = 0;
    if (index != -1)
        *pOffset = static_cast<int64_t>(nColumn - m_streams[index]->m_rect.x()) * static_cast<int64_t>(m_scale);
    return index;
}

// The outputs are filled in while counting, so a false result can leave one or both of them
// written. A third selected stream ends the search at once.
bool CStreamsSet::GetSelectedPair(int* pFirst, int* pSecond) const
{
    int found = 0;
    for (int i = 0; i < GetCount(); ++i) {
        if (!m_streams[i]->m_bSelected)
            continue;
        if (found == 0)
            *pFirst = i;
        else if (found == 1)
            *pSecond = i;
        else
            return false;
        ++found;
    }
    return found == 2;
}

// Stores the play pointer for the next paint. The column is in this widget's pixels and is not
// checked against its width.
void CStreamsSet::SetPointerMark(int nColumn, bool bPressed)
{
    m_nPointer = nColumn;
    m_bPointerPressed = bPressed;
    update();
}

// Gives each stream a rectangle in proportion to its length. It has to run after any change to the
// list, the total or the widget's size. It can also change lengths: streams too narrow to see or
// hit are made longer, and the owner's total with them.
void CStreamsSet::RecalcLayout()
{
    const int width = this->width();
    int64_t total = m_pOwner->GetLength();
    // Without width or length there is no scale: the segments have no room.
    if (width <= 0 || total <= 0) {
        // Rectangles of zero width match no column in HitTest, so while the scale is 0 no stream
        // can be clicked or dragged.
        m_scale = 0;
        for (auto& stream : m_streams)
            stream->m_rect = QRect(0, 0, 0, height());
        update();
        return;
    }
    m_scale = static_cast<double>(total) / width;
    // The scale of the first pass decides what is too narrow. With 1000 pixels for a total of
    // 1000000 the scale is 1000, so a stream of 2000 takes 2 pixels and is raised to 6000. The
    // total becomes 1004000 and the new scale 1004, which leaves that stream 5 whole pixels.
    // Raising to 6 pixels rather than 5 allows for this loss.
    for (auto& stream : m_streams) {
        if (static_cast<double>(stream->m_nLength) / m_scale < kNarrowestSegment) {
            total -= stream->m_nLength;
            stream->m_nLength = static_cast<int64_t>(m_scale * kRaisedSegment);
            total += stream->m_nLength;
        }
    }
    // The owner must learn of the raised total, as the time bar and the next layout read it from
    // there.
    if (total != m_pOwner->GetLength())
        m_pOwner->SetTotalLength(total);
    // The scale is taken again from the raised total; with the old one the widths would add up to
    // more than the widget has.
    m_scale = static_cast<double>(total) / width;
    int x = 0;
    for (auto& stream : m_streams) {
        const int segment = static_cast<int>(static_cast<double>(stream->m_nLength) / m_scale);
        stream->m_rect = QRect(x, 0, segment, height());
        x += segment;
    }
    // Widths are cut to whole pixels, so a few can be left over, and the last segment takes them.
    // Three equal streams on 100 pixels get 33, 33 and 34.
    if (!m_streams.empty()) {
        QRect& last = m_streams.back()->m_rect;
        last.setWidth(last.width() + width - x);
    }
    update();
}

// The left edge is excluded and the right one included, so a shared border belongs to one stream.
// With segments of 100 pixels, column 100 hits the first and 101 the second, while column 0 hits
// none.
int CStreamsSet::HitTest(int nColumn) const
{
    for (int i = 0; i < GetCount(); ++i) {
        const QRect& r = m_streams[i]->m_rect;
        if (r.x() < nColumn && nColumn <= r.x() + r.width())
            return i;
    }
    return -1;
}

// Turns a column into the index to insert before, with -1 for the end. Past the middle of a
// segment the place after it is meant: in one at 100 with a width of 50, column 125 still gives
// its own index and 126 the next. Behind the last stream, and where no stream is hit, the result
// is -1.
bool CStreamsSet::UpdateDropIndex(int nColumn)
{
    int index = HitTest(nColumn);
    if (index != -1 && nColumn - m_streams[index]->m_rect.x() > m_streams[index]->m_rect.width() / 2) {
        ++index;
        if (index == GetCount())
            index = -1;
    }
    const bool changed = index != m_nDropIndex;
    m_nDropIndex = index;
    return changed;
}

// The host hears of the removal first, while the index still refers to the stream in the list.
void CStreamsSet::RemoveWithEvent(int nIndex)
{
    if (IStreamSplitterEvents* events = m_pOwner->Events())
        events->StreamRemoved(nIndex);
    RemoveAt(nIndex);
}

// Places the edit box over the segment's name and gives it the focus. An index outside the list is
// ignored.
void CStreamsSet::BeginRename(int nIndex)
{
    if (nIndex < 0 || nIndex >= GetCount())
        return;
    const CStreamDescription& stream = *m_streams[nIndex];
    const QFontMetrics metrics(m_edit.font());
    const QString name = QString::fromStdString(stream.m_name);
    // Wide enough for the name, and never wider than the segment.
    const int wanted = metrics.horizontalAdvance(name) + 16;
    // A name 100 pixels wide wants 116; a segment of 90 allows 86, so the box gets 86. The floor
    // of 40 keeps the box usable on very narrow segments.
    const int room = std::max(stream.m_rect.width() - 4, 40);
    m_edit.setGeometry(stream.m_rect.x() + 2, stream.m_rect.y() + 2, std::min(wanted, room), metrics.height() + 6);
    m_edit.setText(name);
    m_edit.selectAll();
    m_edit.show();
    m_edit.setFocus();
    m_nRenaming = nIndex;
}

// Ends an open rename by committing it. Callers do this before they lay out, hit-test or open a
// menu, so the box is not left over segments that have moved.
void CStreamsSet::HideEditBox()
{
    if (m_edit.isVisible())
        setFocus();  // the edit box loses the focus, which commits
    // Still visible means that moving the focus sent the box no focus-out event, for example
    // because it did not have the focus. The commit is then made directly.
    if (m_edit.isVisible())
        CommitRename();
}

// Hides the box, stores its text as the stream's name and reports it. Without a valid renaming
// index the box is just hidden, with no change of name and no event.
void CStreamsSet::CommitRename()
{
    // The index is taken and cleared before the box is hidden, so a second commit set off by the
    // hiding finds nothing to rename.
    const int index = m_nRenaming;
    m_nRenaming = -1;
    m_edit.hide();
    if (index >= 0 && index < GetCount()) {
        const std::string text = m_edit.text().left(kMaxNameChars).toStdString();
        m_streams[index]->m_name = text;
        if (IStreamSplitterEvents* events = m_pOwner->Events())
            events->StreamRenamed(index, text);
    }
    update();
}

bool CStreamsSet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_edit) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // These keys are consumed here: Tab would otherwise move the focus on, and the others
            // would reach the edit box. Moving the focus normally commits through the focus-out
            // branch below.
            if (key == Qt::Key_Tab || key == Qt::Key_Return || key == Qt::Key_Enter) {
                setFocus();
                if (m_edit.isVisible())
                    CommitRename();
                return true;
            }
            if (key == Qt::Key_Escape) {
                m_nRenaming = -1;
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && m_edit.isVisible()) {
            CommitRename();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Draws a vertical line with a triangle at the top on each side that has a neighbour. At the end
// of the strip the right triangle is left out, at the start the left one.
void CStreamsSet::DrawInsertionMark(QPainter& painter) const
{
    int column = m_nDropIndex == -1 ? width() - 1 : m_streams[m_nDropIndex]->m_rect.x();
    bool left = true;
    const bool right = m_nDropIndex != -1;
    if (column <= 0) {
        column = 1;
        left = false;
    } else if (left && right) {
        // Between two segments the line moves to the middle of the 4-pixel grip column that Draw
        // leaves free.
        column += 2;
    }
    painter.setPen(QPen(kMarkColor, kMarkWidth));
    painter.drawLine(column, 5, column, height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(kMarkColor);
    if (left)
        painter.drawPolygon(QPolygon({QPoint(column - kTriangle, 0), QPoint(column, kTriangle), QPoint(column, 0)}));
    if (right)
        painter.drawPolygon(QPolygon({QPoint(column + kTriangle, 0), QPoint(column, kTriangle), QPoint(column, 0)}));
}

// Paints from back to front: strip colour, segments, insertion mark, then the pointer's line. The
// strip colour also shows behind the grip dots. An empty strip gets a tint and a hint text
// instead.
void CStreamsSet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(rect(), kStripColor);
    for (int i = 0; i < GetCount(); ++i)
        m_streams[i]->Draw(painter, i == 0);
    const QColor highlight = palette().color(QPalette::Highlight);
    if (m_streams.empty()) {
        painter.fillRect(rect(), Towards(palette().color(QPalette::Base), highlight, kEmptyTintPercent));
    } else if (m_nDragState != 0) {
        DrawInsertionMark(painter);
    }
    if (m_nPointer >= 0 && !m_streams.empty()) {
        // Half transparent, so the names below stay readable. Colour, width and the shift by one
        // pixel equal those in the time bar, which makes the two lines look like one.
        painter.setPen(QPen(m_bPointerPressed ? QColor(0, 0, 0xFF, 0x7F) : QColor(0x80, 0xFF, 0xFF, 0x7F), 5));
        painter.drawLine(m_nPointer - 1, 0, m_nPointer - 1, height());
        return;
    }
    m_nPointer = 7;
    painter.setPen(Towards(palette().color(QPalette::Text), highlight, kEmptyTextTintPercent));
    const int h = height();
    painter.setFont(Font("Tahoma", 16));
    painter.drawText(QRect(0, 0, width(), h / 3), Qt::AlignHCenter | Qt::AlignBottom, "Media splitter");
    painter.setFont(Font("Tahoma", 12));
    painter.drawText(QRect(0, h / 3 + 4, width(), h / 2), Qt::AlignHCenter | Qt::AlignTop,
                     "Drag-and-Drop file here to split it and extract your favourite media");
}

// An open rename is committed first, because the edit box is placed in BeginRename alone and would
// not follow its segment.
void CStreamsSet::resizeEvent(QResizeEvent*)
{
    HideEditBox();
    RecalcLayout();
}

// A left click toggles the selection of the stream it hits and leaves the others as they are, so
// several can be selected. A click beside the streams changes no selection.
void CStreamsSet::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    HideEditBox();
    const QPoint p = event->position().toPoint();
    const int index = HitTest(p.x());
    if (index != -1) {
        m_streams[index]->m_bSelected = !m_streams[index]->m_bSelected;
        // The play pointer goes where the click lands, as on the ruler; a
        // preview goes on from there.
        const bool playing = m_pOwner->IsPlaying();
        m_pOwner->TimeBar().SetPointer(p.x(), false);
        if (playing)
            m_pOwner->DoPlay();
    }
    // The merge button follows the selection. It is enabled when exactly two streams are selected
    // and the host agrees; without a host it stays disabled.
    int first = -1, second = -1;
    bool can = false;
    if (GetSelectedPair(&first, &second)) {
        if (IStreamSplitterEvents* events = m_pOwner->Events())
            events->CanCombine(first, second, &can);
    }
    m_pOwner->Toolbar().Button(CSplitToolbar::ID_MERGE).Enable(can);
    m_pOwner->Toolbar().update();
    update();
    // Remembered as the start of a possible drag, which mouseMoveEvent measures its distance from.
    m_press = p;
    setFocus();
}

// Starts dragging a stream out once the cursor is more than 4 pixels from the press in either
// direction. The stream taken is the one under the cursor at that moment.
void CStreamsSet::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_press == QPoint(-1, -1))
        return;
    const QPoint p = event->position().toPoint();
    const int index = HitTest(p.x());
    if (index == -1 ||
        (std::abs(p.x() - m_press.x()) <= kDragDistance && std::abs(p.y() - m_press.y()) <= kDragDistance))
        return;
    // One press drags one stream out; the next needs a press of its own.
    m_press = QPoint(-1, -1);
    // The stream leaves the list, the total and the layout before the host is called, so the index
    // passed to StartDrag is the place it had, not one it still has.
    const int64_t length = m_streams[index]->m_nLength;
    m_streams.erase(m_streams.begin() + index);
    m_pOwner->SetTotalLength(m_pOwner->GetLength() - length);
    RecalcLayout();
    m_pOwner->TimeBar().update();
    m_pOwner->DoStop();
    if (IStreamSplitterEvents* events = m_pOwner->Events())
        events->StartDrag(index);
}

// Forgetting the press keeps a later move with the button held from starting a drag.
void CStreamsSet::leaveEvent(QEvent*) { m_press = QPoint(-1, -1); }

// Insert and rename are handed to the host, which gets the index; removal is done here. Insert
// also accepts -1, a click beside the streams, while the other two need a stream.
void CStreamsSet::OnContextCommand(int nCommand, int nIndex)
{
    IStreamSplitterEvents* events = m_pOwner->Events();
    switch (nCommand) {
    case 1:
        if (events)
            events->OnMenuInsertStream(nIndex);
        break;
    case 2:
        if (nIndex != -1)
            RemoveWithEvent(nIndex);
        break;
    case 3:
        if (events && nIndex != -1)
            events->OnMenuRenameStream(nIndex);
        break;
    default: break;
    }
}

void CStreamsSet::contextMenuEvent(QContextMenuEvent* event)
{
    HideEditBox();
    const int index = HitTest(event->pos().x());
    QMenu menu(this);
    QAction* insert = menu.addAction("&Insert...");
    QAction* remove = menu.addAction("&Remove");
    QAction* rename = menu.addAction("Re&name...");
    remove->setEnabled(index != -1);
    rename->setEnabled(index != -1);
    QAction* chosen = menu.exec(event->globalPos());
    // A menu closed without a choice returns null, which becomes command 0 and does nothing.
    OnContextCommand(chosen == insert ? 1 : chosen == remove ? 2 : chosen == rename ? 3 : 0, index);
}

// F2 renames when exactly one stream is selected; Delete removes all selected ones.
void CStreamsSet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2) {
        int selected = -1, count = 0;
        for (int i = 0; i < GetCount(); ++i) {
            if (m_streams[i]->m_bSelected) {
                selected = i;
                ++count;
            }
        }
        if (count == 1)
            BeginRename(selected);
    } else if (event->key() == Qt::Key_Delete) {
        // Each removal shifts the indices behind it, so the search starts over from the front
        // until no selected stream is left.
        for (;;) {
            int selected = -1;
            for (int i = 0; i < GetCount() && selected == -1; ++i) {
                if (m_streams[i]->m_bSelected)
                    selected = i;
            }
            if (selected == -1)
                break;
            RemoveWithEvent(selected);
        }
    }
    QWidget::keyPressEvent(event);
}

// Asks the host whether it takes the data. Without a host, or if it does not agree, the state
// becomes 0 and the following moves and the drop are refused.
int CStreamsSet::OnDragEnter(const QMimeData* pData, const QPoint& point)
{
    bool allow = false;
    if (IStreamSplitterEvents* events = m_pOwner->Events())
        events->OnDragEnter(pData, &allow);
    if (allow) {
        UpdateDropIndex(point.x());
        m_nDragState = 2;
        update();
    } else {
        m_nDragState = 0;
    }
    return m_nDragState;
}

int CStreamsSet::OnDragOver(const QPoint& point)
{
    // The repaint is limited to changes of the drop index, as move events come far more often than
    // the mark changes place.
    if (m_nDragState != 0 && UpdateDropIndex(point.x()))
        update();
    return m_nDragState;
}

void CStreamsSet::OnDragLeave()
{
    m_nDragState = 0;
    update();
}

// The state is cleared before the host is called, so a paint during its handler no longer shows
// the mark. The index comes from the last enter or move, and -1 asks for the end.
int CStreamsSet::OnDrop(const QMimeData* pData)
{
    const int effect = m_nDragState;
    m_nDragState = 0;
    if (effect != 0) {
        if (IStreamSplitterEvents* events = m_pOwner->Events())
            events->OnDrop(m_nDropIndex, pData);
    }
    update();
    return effect;
}

// Files dropped in are copied, never moved: the file manager must not
// delete what it handed over.
void CStreamsSet::dragEnterEvent(QDragEnterEvent* event)
{
    if (OnDragEnter(event->mimeData(), event->position().toPoint()) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CStreamsSet::dragMoveEvent(QDragMoveEvent* event)
{
    if (OnDragOver(event->position().toPoint()) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CStreamsSet::dragLeaveEvent(QDragLeaveEvent*) { OnDragLeave(); }

void CStreamsSet::dropEvent(QDropEvent* event)
{
    if (OnDrop(event->mimeData()) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}
