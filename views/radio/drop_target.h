// The drop half of a row drag inside one list view: the list that starts a
// drag offers kStrandelClipboardFormat holding the dragged row's index (a
// 32-bit little-endian integer), move only; the drop target of the list under
// the cursor moves that row, with its image, texts and row data, before or
// after the row it is dropped on. The owning list registers it on itself.
// Works on any CListViewEx. UI thread only.
#pragma once

#include "win32/types.h"

#include <QObject>

#include <cstdint>
#include <optional>

class CListViewEx;
class QByteArray;
class QDropEvent;
class QMimeData;
class QPoint;

// The registered format of a row drag (the MIME type of its payload).
inline constexpr const char* kStrandelClipboardFormat = "Strandel Clipboard format";

// The payload of a row drag, and back (nullopt when it is not one).
QByteArray MakeRowDragPayload(int32_t nRow);
std::optional<int32_t> ReadRowDragPayload(const QByteArray& payload);

class CDropTarget : public QObject {
    Q_OBJECT
public:
    enum DROPEFFECT : int { DROPEFFECT_NONE = 0, DROPEFFECT_MOVE = 2 };

    CDropTarget();
    ~CDropTarget() override;

    // Takes the list's drag and drop events from now on.
    void Register(CListViewEx* pList);
    void Revoke();

    // What a drag at point (viewport coordinates) may do: DROPEFFECT_MOVE
    // over a row with the row format offered (the row is selected), else
    // DROPEFFECT_NONE.
    int OnDragOver(CListViewEx* pList, const QMimeData* pData, const QPoint& point);
    // Moves the dragged row to the row at point; TRUE when the drop was
    // taken (also when nothing moved), FALSE without the row format.
    int OnDrop(CListViewEx* pList, const QMimeData* pData, int nDropEffect, const QPoint& point);

    // Moves row nSource before nTarget, or after it when nTarget is not
    // above nSource; the moved row is selected. FALSE for a row that does
    // not exist (nothing moves).
    static BOOL MoveRow(CListViewEx* pList, int nSource, int nTarget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CListViewEx* m_pList = nullptr;
};
