/*
 * Sets up the real search bar and search view in a frame window beside a fake station list, so
 * tests can search as a user would. The constructor registers the factories, builds the layout and
 * fetches the panes; the search methods then fill in the bar, click its button and run events
 * until the view is idle. Results are read back from the view's cells, the fake list and the
 * output log. Meanwhile a timer answers message boxes and records their texts.
 */
#include "search_area.h"

#include "app/output_list.h"
#include "app/station_address.h"

#include "support/qt_test_app.h"
#include "support/quiet_station_list.h"

#include <QComboBox>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

namespace search_test {

bool runUntil(const std::function<bool()>& done, int boundMs) { return orvane::test::qtRunUntil(done, boundMs); }

// Runs the action and returns the last message box text recorded during it, or an empty string if
// there was none. The recording is done by the constructor's timer, which fires while a modal box
// runs its own event loop.
std::string SearchArea::answerMessageBox(const std::function<void()>& action)
{
    const size_t before = messages.size();
    action();
    return messages.size() > before ? messages.back() : std::string();
}

// Keeps added stations in memory and notes which of them had their default action run.
class FakeStations : public QWidget, public QuietStationList {
public:
    using QWidget::QWidget;
    std::vector<AddedStation> added;

    // A station the list has already is not added again, and an address
    // its check refuses is not added at all, as in the list.
    int AddLocation(LOCATION_ENTRY* pEntry) override
    {
        if (!CheckStationAddress(pEntry->URL).IsValid())
            return -1;
        for (size_t row = 0; row < added.size(); ++row)
            if (added[row].entry.URL == pEntry->URL)
                return static_cast<int>(row);
        // IDs start at 1 while rows start at 0. The ID is written to the caller's entry before the
        // copy is taken, so both carry it.
        pEntry->ID = static_cast<UINT>(added.size()) + 1;
        added.push_back({*pEntry, false});
        return static_cast<int>(added.size()) - 1;
    }
    // at() throws for a row that does not exist, including the -1 of a refused address, which
    // becomes a huge index.
    void RunDefaultAction(int nRow) override { added.at(static_cast<size_t>(nRow)).defaultAction = true; }
};

SearchArea::SearchArea()
{
    // Comes first because Qt widgets and running timers need the application object.
    orvane::test::qtTestApp();
    m_pump = std::make_unique<CMessagePump>();
    // Every message box is answered, so none can hang a test.
    QObject::connect(&m_boxes, &QTimer::timeout, [this] {
        // The cast gives null when no modal window is open or when it is not a message box; other
        // dialogs are left alone.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messages.push_back(box->text().toStdString());
            box->accept();
        }
    });
    m_boxes.start(10);
    director.RegisterViewFactory(VIEW_RADIO, [this](QWidget* parent) -> QWidget* {
        // Kept so that added() can read the list later; added() relies on this factory having run.
        m_stations = new FakeStations(parent);
        return m_stations;
    });
    director.RegisterSearchBarFactory(
        [this](QWidget* parent) -> QWidget* { return new CSearchBar(&director, nullptr, parent); });
    director.RegisterViewFactory(
        VIEW_SEARCH, [this](QWidget* parent) -> QWidget* { return new CSearchView(&director, &options, parent); });
    m_frame = new CFrameWnd;
    director.CreateLayout(m_frame);
    bar = dynamic_cast<CSearchBar*>(director.GetPane(PANE_SEARCHBAR));
    view = dynamic_cast<CSearchView*>(director.GetPane(PANE_SEARCHVIEW));
    m_frame->resize(900, 600);
    SendInitialUpdate(m_frame);
    director.ShowSearchView();
    m_frame->show();
}

SearchArea::~SearchArea()
{
    SendDestroy(m_frame);
    delete m_frame;
}

const std::vector<AddedStation>& SearchArea::added() const { return m_stations->added; }

// Gives the event column from top to bottom, or no lines when the output pane is absent.
std::vector<std::string> SearchArea::logLines() const
{
    std::vector<std::string> lines;
    auto* log = dynamic_cast<COutputList*>(director.GetPane(PANE_OUTPUT));
    if (!log)
        return lines;
    COutputListModel* model = log->GetModel();
    for (int row = 0; row < model->rowCount(); ++row)
        lines.push_back(model->GetText(row, COutputListModel::COLUMN_EVENT));
    return lines;
}

// Matches a whole line exactly, not a part of one.
bool SearchArea::logHas(const std::string& line) const
{
    const std::vector<std::string> lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool SearchArea::waitForEnd()
{
    return runUntil([this] { return !view->IsSearching(); });
}

// Takes the label shown in the list, not the value sent to the directory. For an unknown label
// findText gives -1, which clears the selection.
bool SearchArea::searchByGenre(const std::string& genre)
{
    bar->OnSelectSearchMode(0);
    QComboBox* genres = bar->GetCombo(CSearchBar::IDC_SEARCH_GENRE);
    genres->setCurrentIndex(genres->findText(QString::fromStdString(genre)));
    bar->GetButton(CSearchBar::IDC_SEARCH_GO)->click();
    return waitForEnd();
}

bool SearchArea::searchByKeyword(const std::string& keyword)
{
    bar->GetCombo(CSearchBar::IDC_SEARCH_MODE)->setCurrentIndex(1);
    // Called directly as well, so the switch to keyword mode does not depend on which signal the
    // combo box emits for a change made in code.
    bar->OnSelectSearchMode(1);
    bar->GetCombo(CSearchBar::IDC_SEARCH_KEYWORD)->setEditText(QString::fromStdString(keyword));
    bar->GetButton(CSearchBar::IDC_SEARCH_GO)->click();
    return waitForEnd();
}

// Gives one cell per row, in the view's current row order.
std::vector<std::string> SearchArea::column(int nColumnId) const
{
    std::vector<std::string> cells;
    for (int row = 0; row < view->GetItemCount(); ++row)
        cells.push_back(view->GetCellText(row, nColumnId));
    return cells;
}

}  // namespace search_test
