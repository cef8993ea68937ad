/*
 * Lets the user reorder the rows of a list by dragging. The dragged row travels as a four-byte
 * index in its own clipboard format. An event filter on the list's viewport passes drags of that
 * format to OnDragOver, which marks the row under the pointer, and drops to OnDrop, which decodes
 * the index and has MoveRow rebuild the row at its new place. Drags in other formats are left to
 * the list.
 */
#include "views/radio/drop_target.h"

#include "app/controls/list_view_ex.h"

#include <QByteArray>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>

#include <cstring>

namespace {

constexpr qsizetype kPayloadBytes = 4;

QString rowFormat() { return QString::fromUtf8(kStrandelClipboardFormat); }

// The row at point, or -1 below the last row and outside the list.
int rowAt(CListViewEx* pList, const QPoint& point)
{
    const QModelIndex index = pList->indexAt(point);
    return index.isValid() ? index.row() : -1;
}

void selectRow(CListViewEx* pList, int nRow)
{
    // In single selection mode the old selection is dropped before the new row is marked; in the
    // other modes the row is added to what is selected.
    if (pList->selectionMode() == QAbstractItemView::SingleSelection)
        pList->selectionModel()->clearSelection();
    pList->SetItemState(nRow, LVIS_SELECTED, LVIS_SELECTED);
}

}  // namespace

// The index is written lowest byte first, whatever the machine's byte order: row 258 becomes the
// bytes 02 01 00 00.
QByteArray MakeRowDragPayload(int32_t nRow)
{
    const uint32_t value = static_cast<uint32_t>(nRow);
    const char bytes[kPayloadBytes] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                                       static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    return QByteArray(bytes, kPayloadBytes);
}

// Reverses MakeRowDragPayload, starting at the highest byte: 02 01 00 00 gives 258 again. A
// shorter payload gives no value and bytes after the fourth are ignored. The range is not checked
// here, so a negative index can come out; MoveRow rejects it.
std::optional<int32_t> ReadRowDragPayload(const QByteArray& payload)
{
    if (payload.size() < kPayloadBytes)
        return std::nullopt;
    uint32_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // bits already gathered.
    for (int i = kPayloadBytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(payload[i]);
    return static_cast<int32_t>(value);
}

CDropTarget::CDropTarget() = default;

CDropTarget::~CDropTarget() { Revoke(); }

// One target serves one list at a time: a previous list loses its filter first, and null only
// revokes.
void CDropTarget::Register(CListViewEx* pList)
{
    Revoke();
    m_pList = pList;
    if (!pList)
        return;
    pList->setAcceptDrops(true);
    pList->viewport()->setAcceptDrops(true);
    // Qt delivers the drag and drop events of a scrolling view to its viewport, so the filter has
    // to sit there and not on the list.
    pList->viewport()->installEventFilter(this);
}

void CDropTarget::Revoke()
{
    if (m_pList)
        m_pList->viewport()->removeEventFilter(this);
    m_pList = nullptr;
}

// The point is in viewport coordinates, as indexAt expects.
int CDropTarget::OnDragOver(CListViewEx* pList, const QMimeData* pData, const QPoint& point)
{
    if (!pList || !pData || !pData->hasFormat(rowFormat()))
        return DROPEFFECT_NONE;
    const int row = rowAt(pList, point);
    if (row == -1)
        return DROPEFFECT_NONE;
    selectRow(pList, row);
    return DROPEFFECT_MOVE;
}

int CDropTarget::OnDrop(CListViewEx* pList, const QMimeData* pData, int, const QPoint& point)
{
    if (!pList || !pData || !pData->hasFormat(rowFormat()))
        return FALSE;
    const std::optional<int32_t> source = ReadRowDragPayload(pData->data(rowFormat()));
    const int target = rowAt(pList, point);
    // An index that names no row of this list moves nothing; the drop is
    // still taken, as is one outside every row.
    if (source && target != -1)
        MoveRow(pList, *source, target);
    return TRUE;
}

// Moves a row by inserting a copy and deleting the original, so that it ends at index nTarget.
// With five rows, moving 1 to 3 inserts at 4, deletes 1, and the copy slides up to 3. Moving 3 to
// 1 inserts at 1, which pushes the source to 4, where it is deleted. FALSE, with nothing changed,
// when either index is outside the list.
BOOL CDropTarget::MoveRow(CListViewEx* pList, int nSource, int nTarget)
{
    const int count = pList->GetItemCount();
    if (nSource < 0 || nSource >= count || nTarget < 0 || nTarget >= count)
        return FALSE;
    // These are read before the insert, while nSource still names the source row.
    const int image = pList->GetItemImage(nSource);
    ITEM_TEXT* data = pList->GetItemData(nSource);
    const std::string first = pList->GetItemText(nSource, 0);

    int insertAt = nTarget;
    int oldRow = nSource;
    // A downward move inserts below the target because the later delete closes the gap above it. A
    // row dropped on itself takes this path too and ends where it was.
    if (nTarget >= nSource)
        insertAt = nTarget + 1;
    else
        ++oldRow;  // the new row above pushes the source down

    const int moved = pList->InsertItem(insertAt, first, image);
    // Column 0 went in with the insert, so the copy starts at 1.
    for (int position = 1; position < pList->GetHeaderItemCount(); ++position)
        pList->SetItemText(moved, position, pList->GetItemText(oldRow, position));
    // The record (with the texts of hidden columns) moves with the row; the
    // old row lets go of it before it is deleted.
    pList->SetRowData(oldRow, nullptr);
    pList->SetRowData(moved, data);
    pList->SetItemImage(moved, image);
    pList->DeleteItem(oldRow);
    // Deleting a row above the copy shifts it up by one.
    const int newRow = moved > oldRow ? moved - 1 : moved;
    selectRow(pList, newRow);
    pList->SetItemState(newRow, LVIS_FOCUSED, LVIS_FOCUSED);
    return TRUE;
}

// Returning true ends the event here; false passes it on to the viewport.
bool CDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_pList || watched != m_pList->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The cast holds for both cases, as QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasFormat(rowFormat()))
            return false;  // not a row: the list's default handling (dropped files)
        const int effect = OnDragOver(m_pList, drag->mimeData(), drag->position().toPoint());
        // A row is only ever moved, so a drag whose source does not offer a move is refused even
        // over a valid row.
        if (effect == DROPEFFECT_MOVE && (drag->possibleActions() & Qt::MoveAction)) {
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasFormat(rowFormat()))
            return false;
        OnDrop(m_pList, drop->mimeData(), DROPEFFECT_MOVE, drop->position().toPoint());
        // The drop is reported as a move even when OnDrop found no row to move.
        drop->setDropAction(Qt::MoveAction);
        drop->accept();
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}
