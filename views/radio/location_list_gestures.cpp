// The station list's popup menu, the drag of a row to another place in the
// list, and the files and addresses other programs drop on it.
#include "views/radio/location_list.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/framework/frame_wnd.h"
#include "app/resource.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <sys/stat.h>

namespace {

constexpr const char* kWrongFileType = "Wrong file type: ";
// The form of a list of dropped links and files, one a line.
constexpr const char* kUriListFormat = "text/uri-list";

struct MenuItem {
    const char* text;  // null: a separator
    UINT id;  // 0: the rating submenu
};

constexpr MenuItem kSeparator = {nullptr, 0};
constexpr MenuItem kRatingMenu = {"Ra&ting", 0};
constexpr MenuItem kStop = {"&Stop", ID_STOP};
constexpr MenuItem kPlay = {"&Play\tCtrl+Enter", ID_PLAY};
constexpr MenuItem kRecord = {"&Record\tCtrl+Space", ID_RECORD};
constexpr MenuItem kAdd = {"&Add location...\tIns", ID_ADD_LOCATION};
constexpr MenuItem kRemove = {"Re&move\tDel", ID_REMOVE_LOCATION};
constexpr MenuItem kRemoveAll = {"Remove A&ll", ID_REMOVE_ALL};
constexpr MenuItem kSchedule = {"Sc&hedule...\tCtrl+H", ID_SCHEDULE_LOCATION};
constexpr MenuItem kProperties = {"Pr&operties\tAlt+Enter", ID_MODIFY_LOCATION};

const std::vector<MenuItem> kNoRowMenu = {kAdd, kSeparator, kRemoveAll};
const std::vector<MenuItem> kActiveRowMenu = {kStop,      kPlay,      kRecord,   kAdd,       kRemove,
                                              kRemoveAll, kSeparator, kSchedule, kSeparator, kRatingMenu};
const std::vector<MenuItem> kIdleRowMenu = {kPlay,      kRecord,   kSeparator, kAdd,        kRemove,    kRemoveAll,
                                            kSeparator, kSchedule, kSeparator, kRatingMenu, kSeparator, kProperties};

// The rating submenu: no stars, then one to five; each "@*" shows as a star.
constexpr const char* kRatingTexts[] = {"", "@*", "@*@*", "@*@*@*", "@*@*@*@*", "@*@*@*@*@*"};
constexpr const char* kStarMark = "@*";
constexpr const char* kStar = "\u2605";

// The dropped items: a local file as its path, a link as it was sent (a
// link the toolkit cannot parse, with a port out of range say, too, so the
// address check can say why it is refused).
std::vector<std::string> droppedItems(const QMimeData& data)
{
    std::vector<std::string> items;
    for (const QByteArray& line : data.data(QString::fromLatin1(kUriListFormat)).split('\n')) {
        const QByteArray item = line.trimmed();
        if (item.isEmpty() || item.startsWith('#'))
            continue;
        const QUrl url(QString::fromUtf8(item));
        items.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : item.toStdString());
    }
    return items;
}

}  // namespace

std::unique_ptr<QMenu> CLocationList::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    const int row = GetNextSelectedItem(-1);
    const std::vector<MenuItem>& items = row == -1 ? kNoRowMenu : IsActive(row) ? kActiveRowMenu : kIdleRowMenu;
    for (const MenuItem& item : items) {
        if (!item.text) {
            menu->addSeparator();
        } else if (item.id == 0) {
            QMenu* rating = menu->addMenu(QString::fromUtf8(item.text));
            for (UINT id = ID_RATING_0; id <= ID_RATING_5; ++id)
                SetCommandId(rating->addAction(
                                 // The count first, as the item's key.
                                 (QStringLiteral("&%1 ").arg(id - ID_RATING_0) +
                                  QString::fromUtf8(kRatingTexts[id - ID_RATING_0])
                                      .replace(QLatin1String(kStarMark), QString::fromUtf8(kStar)))
                                     .trimmed()),
                             id);
        } else {
            SetCommandId(menu->addAction(QString::fromUtf8(item.text)), item.id);
        }
    }
    // As the main window would show them; an item nobody handles stays
    // enabled.
    CCmdTarget* target = GetRoutingTarget(this);
    for (QAction* action : menu->actions()) {
        if (const UINT id = GetCommandId(action)) {
            CCmdUI state(id, action);
            state.DoUpdate(target, FALSE);
            // An item without its mark shows no empty box either.
            if (!action->isChecked())
                action->setCheckable(false);
        }
    }
    return menu;
}

void CLocationList::OnContextMenu(const QPoint& globalPoint)
{
    if (header()->isVisible() && header()->rect().contains(header()->mapFromGlobal(globalPoint)))
        return;
    // A click in a view makes it the one the main window's commands reach.
    if (CFrameWnd* frame = CFrameWnd::GetParentFrame(this))
        frame->SetActiveView(this);
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    const QAction* chosen = menu->exec(globalPoint);
    const UINT id = GetCommandId(chosen);
    menu.reset();
    if (id != 0 && !RouteCommand(this, id))
        OnCmdMsg(id, CN_COMMAND, nullptr, nullptr);
}

void CLocationList::contextMenuEvent(QContextMenuEvent* event)
{
    OnContextMenu(event->globalPos());
    event->accept();
}

void CLocationList::OnBeginDrag(const QPoint& point)
{
    const int row = GetNextSelectedItem(-1);
    int cellRow = -1, position = -1;
    if (row == -1 || !CellFromPoint(point.x(), point.y(), cellRow, position))
        return;
    // A drag on the stars sets the rating instead.
    const int id = GetColumnId(position);
    if (id < 0 || id >= GetColumnCount() || GetColumns()[id].sortType == SORT_RATING)
        return;
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromUtf8(kStrandelClipboardFormat), MakeRowDragPayload(row));
    m_pHost->DoDragDrop(this, std::move(data));
}

void CLocationList::mousePressEvent(QMouseEvent* event)
{
    m_bDragArmed = FALSE;
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        int row = -1, position = -1;
        const int id = CellFromPoint(point.x(), point.y(), row, position) ? GetColumnId(position) : -1;
        if (id >= 0 && id < GetColumnCount() && GetColumns()[id].sortType != SORT_RATING) {
            m_bDragArmed = TRUE;
            m_dragStart = point;
        }
    }
    CListViewEx::mousePressEvent(event);
}

void CLocationList::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragArmed && (event->buttons() & Qt::LeftButton)) {
        // The pressed row stays selected while the mouse moves off it.
        if ((event->position().toPoint() - m_dragStart).manhattanLength() >= QApplication::startDragDistance()) {
            m_bDragArmed = FALSE;
            OnBeginDrag(m_dragStart);
        }
        return;
    }
    m_bDragArmed = FALSE;
    CListViewEx::mouseMoveEvent(event);
}

void CLocationList::mouseReleaseEvent(QMouseEvent* event)
{
    m_bDragArmed = FALSE;
    CListViewEx::mouseReleaseEvent(event);
}

void CLocationList::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        CListViewEx::dragEnterEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);  // the other program keeps its files
    event->accept();
}

void CLocationList::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        CListViewEx::dragMoveEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CLocationList::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        CListViewEx::dropEvent(event);
        return;
    }
    const std::vector<std::string> items = droppedItems(*event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The other program waits for the drop to end: the imports, and the
    // questions a default action may ask, come after it.
    QMetaObject::invokeMethod(
        this, [this, items] { OnDropFiles(items); }, Qt::QueuedConnection);
}

void CLocationList::OnDropFiles(const std::vector<std::string>& items)
{
    int lastAddressRow = -1;
    for (const std::string& item : items) {
        if (item.empty())
            continue;
        if (item.front() == '/') {
            // A folder, a device or a pipe is no list; a path that cannot be
            // looked at goes on, and the import says why it fails.
            struct stat info {};
            if (stat(item.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
                Log(kWrongFileType + item, LOG_ERROR, TRUE);
                continue;
            }
            ImportList(item, FALSE);
            continue;
        }
        // The address check refuses what is no station, and says why.
        LOCATION_ENTRY entry;
        entry.URL = item;
        if (const int row = AddLocation(&entry); row != -1)
            lastAddressRow = row;
    }
    // One station starts, not one after the other for every link.
    if (lastAddressRow != -1)
        RunDefaultAction(lastAddressRow);
}
