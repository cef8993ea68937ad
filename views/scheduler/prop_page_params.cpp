/*
 * Lets the user pick an action and a station, and keeps telling a callback whether a station is
 * picked. Showing the page or calling EnsureCreated fills the list once from the host; from then
 * on GetLocationId answers from the list's selection instead of the preset id. List rows and
 * m_locations are filled together in the same order, so one row number indexes both. The timer
 * started by that filling drives the icon animation and the callback alike, until Reset stops it
 * and empties the list.
 */
#include "views/scheduler/prop_page_params.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIconSize = 16;
constexpr int kNameColumnWidth = 200;
constexpr int kUrlColumnWidth = 150;
// The name column takes at most this share of the width, in percent, and
// never less than kMinNameWidth pixels where there is room.
constexpr int kNameShareOfWidth = 60;
constexpr int kMinNameWidth = 120;
constexpr int kHeadingChars = 79;
constexpr double kPi = 3.14159265358979323846;

// Combo index <-> action.
constexpr int kActionOfIndex[3] = {ACTION_RECORD, ACTION_PLAY_RECORD, ACTION_PLAY};

// The reverse of kActionOfIndex, so the two must change together. An action not listed here falls
// to index 0, recording.
int indexOfAction(int nAction)
{
    switch (nAction) {
    case ACTION_PLAY_RECORD: return 1;
    case ACTION_PLAY: return 2;
    default: return 0;
    }
}

// Frame 0 is the resting icon; frames 1 to 9 turn a bright dot around it.
std::vector<QPixmap> makeFrames(int nFrames)
{
    std::vector<QPixmap> frames;
    for (int frame = 0; frame < nFrames; ++frame) {
        QPixmap pixmap(kIconSize, kIconSize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(70, 90, 140), 1.5));
        painter.setBrush(QColor(200, 215, 240));
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        if (frame > 0) {
            // With ten frames the nine moving ones stand 360 / 9 = 40 degrees apart, clockwise:
            // frame 1 has the dot at the top (8, 3.5). Frame 0 skips this step, so a count of 1
            // does not divide by zero.
            const double angle = 2 * kPi * (frame - 1) / (nFrames - 1);
            const QPointF dot(8 + 4.5 * std::sin(angle), 8 - 4.5 * std::cos(angle));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(220, 60, 60));
            painter.drawEllipse(dot, 2.5, 2.5);
        }
        frames.push_back(pixmap);
    }
    return frames;
}

}  // namespace

CCustomListCtrl::CCustomListCtrl(QWidget* pParent) : QTreeWidget(pParent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("URL")});
    // The header is out of sight, but GetToolTipText still reads its labels and its sections still
    // set the column widths.
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setIconSize(QSize(kIconSize, kIconSize));
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideRight);
    header()->resizeSection(0, kNameColumnWidth);
    header()->resizeSection(1, kUrlColumnWidth);
    header()->setStretchLastSection(true);
}

void CCustomListCtrl::FitColumns()
{
    const int widest = viewport()->width() * kNameShareOfWidth / 100;
    // std::clamp needs a lower bound that is not above the upper one, hence the inner min. A 400
    // pixel viewport gives bounds of 120 and 240, so a 300 pixel name gets 240; a 150 pixel
    // viewport gives 90 for both.
    header()->resizeSection(0, std::clamp(sizeHintForColumn(0), std::min(kMinNameWidth, widest), widest));
}

void CCustomListCtrl::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    FitColumns();
}

std::string CCustomListCtrl::GetToolTipText(int nRow) const
{
    QTreeWidgetItem* item = topLevelItem(nRow);
    if (nRow < 0 || !item)
        return {};
    std::string text;
    for (int column = 0; column < columnCount(); ++column) {
        if (column > 0)
            text += "\n\r";
        text += headerItem()->text(column).left(kHeadingChars).toStdString() + ": " + item->text(column).toStdString();
    }
    return text;
}

int CCustomListCtrl::GetSelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

// A row that does not exist leaves nothing selected. The item is also made current, so the arrow
// keys go on from it.
void CCustomListCtrl::SelectRow(int nRow)
{
    clearSelection();
    if (QTreeWidgetItem* item = topLevelItem(nRow)) {
        item->setSelected(true);
        setCurrentItem(item);
    }
}

// Answers tooltip requests itself, with one text for the whole row, and returns true so that the
// base class does not handle them too. The carriage returns from GetToolTipText are taken out
// here; the line feeds alone break the lines.
bool CCustomListCtrl::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const std::string text = index.isValid() ? GetToolTipText(index.row()) : std::string();
        if (text.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(text).remove(QLatin1Char('\r')), this,
                               visualRect(index));
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

CPropPageParams::CPropPageParams(ISchedulerHost* pHost, std::function<void(bool)> onSelection, QWidget* pParent)
    : QWidget(pParent),
      m_pAction(new QComboBox(this)),
      m_list(new CCustomListCtrl(this)),
      m_pHost(pHost),
      m_onSelection(std::move(onSelection))
{
    m_pAction->addItems({tr("Record"), tr("Record & Play"), tr("Play")});
    auto* group = new QGroupBox(this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(m_pAction);
    inner->addWidget(m_list, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    m_timer.setInterval(kAnimatePeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // Connected after the items are added, so the index change that adding them causes does not
    // reach OnSelchangeAction.
    connect(m_pAction, &QComboBox::currentIndexChanged, this, [this](int index) { OnSelchangeAction(index); });
}

CPropPageParams::~CPropPageParams() { m_timer.stop(); }

std::vector<QWidget*> CPropPageParams::Fields() const { return {m_pAction, m_list}; }

void CPropPageParams::showEvent(QShowEvent* event)
{
    EnsureCreated();
    QWidget::showEvent(event);
}

void CPropPageParams::EnsureCreated()
{
    if (m_bCreated)
        return;
    // Set before the filling, so a nested call returns at once and GetLocationId already reads the
    // list.
    m_bCreated = true;
    OnInitDialog();
}

// The selection must be read while m_bCreated is still true and the rows are still there. With
// nothing selected, -1 replaces the preset id. The drawn frames are kept for the next filling.
void CPropPageParams::Reset()
{
    if (!m_bCreated)
        return;
    // Keep the chosen station for the next opening.
    m_nLocationId = GetLocationId();
    m_timer.stop();
    m_list->clear();
    m_locations.clear();
    m_bCreated = false;
}

void CPropPageParams::OnInitDialog()
{
    // An action other than the three offered becomes recording, so that the box and GetAction
    // agree.
    if (m_nAction != ACTION_PLAY_RECORD && m_nAction != ACTION_PLAY)
        m_nAction = ACTION_RECORD;
    m_pAction->setCurrentIndex(indexOfAction(m_nAction));

    m_list->clear();
    m_locations.clear();
    if (m_frames.empty())
        m_frames = makeFrames(kAnimationFrames);
    std::list<LOCATION_ENTRY*> stations;
    m_pHost->GetAllLocations(stations);
    for (LOCATION_ENTRY* station : stations) {
        // The page takes over each entry from the host; the unique_ptr deletes it when m_locations
        // is cleared. Keep this paired with the row added below, or row numbers would point at the
        // wrong station.
        m_locations.emplace_back(station);
        auto* item =
            new QTreeWidgetItem({QString::fromStdString(station->Description), QString::fromStdString(station->URL)});
        item->setIcon(0, QIcon(m_frames[0]));
        // In the station list's order, from the top.
        m_list->addTopLevelItem(item);
    }
    // The rows are new, so OnTimer must not put back the icon of a row remembered from the old
    // list.
    m_nAnimatedRow = -1;
    m_nFrame = 0;
    m_list->FitColumns();
    if (m_nLocationId != -1) {
        for (size_t row = 0; row < m_locations.size(); ++row) {
            // The first entry with the id wins. If none has it, nothing is selected and
            // GetLocationId answers -1, not the preset id.
            if (static_cast<int>(m_locations[row]->ID) == m_nLocationId) {
                m_list->SelectRow(static_cast<int>(row));
                // Scrolling waits for the event loop, because the list may not have its final size
                // while the page is first being shown. The list is the context object, so the call
                // is dropped if the list is destroyed first.
                QMetaObject::invokeMethod(
                    m_list,
                    [list = m_list, row] {
                        list->scrollToItem(list->topLevelItem(static_cast<int>(row)),
                                           QAbstractItemView::PositionAtCenter);
                    },
                    Qt::QueuedConnection);
                break;
            }
        }
    }
    m_timer.start();
}

int CPropPageParams::GetLocationId() const
{
    if (!m_bCreated)
        return m_nLocationId;
    const int row = m_list->GetSelectedRow();
    if (row < 0)
        return -1;
    return static_cast<int>(m_locations[static_cast<size_t>(row)]->ID);
}

BOOL CPropPageParams::GetLocationName(std::string& name) const
{
    if (!m_bCreated)
        return FALSE;
    const int row = m_list->GetSelectedRow();
    if (row < 0)
        return FALSE;
    name = m_list->topLevelItem(row)->text(0).toStdString();
    return TRUE;
}

void CPropPageParams::OnSelchangeAction(int nIndex)
{
    // A combo box reports -1 when it has no current item; the action then stays as it was.
    if (nIndex >= 0 && nIndex < 3)
        m_nAction = kActionOfIndex[nIndex];
}

void CPropPageParams::UpdatePages()
{
    if (m_onSelection)
        m_onSelection(m_list->GetSelectedRow() >= 0);
}

void CPropPageParams::OnTimer()
{
    // Runs on each tick, with or without a selection, so the callback must cope with hearing the
    // same answer again and again.
    UpdatePages();
    const int row = m_list->GetSelectedRow();
    if (row < 0)
        return;
    // Frames run from 0 to 9 and start over, so one turn takes 10 x 200 ms = 2 seconds. The return
    // above also covers a tick before the first filling, when m_frames is empty and the modulus
    // would divide by zero.
    m_nFrame = (m_nFrame + 1) % static_cast<int>(m_frames.size());
    m_list->topLevelItem(row)->setIcon(0, QIcon(m_frames[m_nFrame]));
    // When the selection has moved, the row animated before gets its resting icon back. m_nFrame
    // is not restarted, so the new row carries on from the same frame.
    if (m_nAnimatedRow != row && m_nAnimatedRow >= 0 && m_nAnimatedRow < m_list->topLevelItemCount())
        m_list->topLevelItem(m_nAnimatedRow)->setIcon(0, QIcon(m_frames[0]));
    m_nAnimatedRow = row;
}
