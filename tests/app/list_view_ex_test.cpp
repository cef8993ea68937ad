// The list view base as a derived view uses it: cell texts that survive a
// hidden column, the settings kept per view class, the header menu's column
// and grid commands with the sort mark that follows, typed sorting, rating
// cells set with the mouse, and the row tooltip.
#include "app/controls/list_view_ex.h"
#include "app/profile.h"

#include "qt_app.h"
#include "registry_helpers.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class StationsLikeView : public CListViewEx {
    Q_OBJECT
public:
    using CListViewEx::CListViewEx;
    int GetColumnCount() const override { return 5; }
    COLUMN_DESC* GetColumns() override { return s_columns; }
    static COLUMN_DESC s_columns[5];
};

COLUMN_DESC StationsLikeView::s_columns[5] = {
    {"Location", 150, LVCFMT_LEFT, 0, SORT_TEXT}, {"Bitrate", 35, LVCFMT_LEFT, 1, SORT_INTEGER},
    {"Gain", 40, LVCFMT_RIGHT, 2, SORT_REAL},     {"Genre", 60, LVCFMT_LEFT, 3, SORT_TEXT_NOCASE},
    {"Rating", 90, LVCFMT_LEFT, 4, SORT_RATING},
};
const COLUMN_DESC kOriginalColumns[5] = {
    {"Location", 150, LVCFMT_LEFT, 0, SORT_TEXT}, {"Bitrate", 35, LVCFMT_LEFT, 1, SORT_INTEGER},
    {"Gain", 40, LVCFMT_RIGHT, 2, SORT_REAL},     {"Genre", 60, LVCFMT_LEFT, 3, SORT_TEXT_NOCASE},
    {"Rating", 90, LVCFMT_LEFT, 4, SORT_RATING},
};

const std::string kSection = "Software\\Quellix\\Orvane\\StationsLikeView";

struct Row : ITEM_TEXT {
    int id = 0;
};

class ListViewEx : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        std::copy(std::begin(kOriginalColumns), std::end(kOriginalColumns), StationsLikeView::s_columns);
        view = std::make_unique<StationsLikeView>();
        view->resize(600, 300);
        view->OnInitialUpdate();
    }
    void TearDown() override
    {
        for (Row* row : rows)
            delete row;
    }

    // Adds a row with its data and the texts of columns 0..4.
    int addRow(const std::vector<std::string>& texts)
    {
        const int index = view->InsertItem(view->GetItemCount(), texts[0]);
        auto* row = new Row;
        row->id = index;
        rows.push_back(row);
        view->SetRowData(index, row);
        for (int id = 0; id < static_cast<int>(texts.size()); ++id)
            view->SetCellText(index, id, texts[id]);
        return index;
    }
    std::vector<std::string> column(int id)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < view->GetItemCount(); ++row)
            texts.push_back(view->GetCellText(row, id));
        return texts;
    }
    // Restarts the view as the program does: settings saved, a new view of
    // the class made and its settings loaded.
    void restart()
    {
        view->OnDestroy();
        reopen();
    }
    // A new view of the class with the stored settings, the old one not saved.
    void reopen()
    {
        view = std::make_unique<StationsLikeView>();
        view->resize(600, 300);
        view->OnInitialUpdate();
    }

    std::unique_ptr<StationsLikeView> view;
    std::vector<Row*> rows;
};

TEST_F(ListViewEx, FirstStartShowsEveryColumnWithGridBothAndNoSort)
{
    ASSERT_EQ(view->GetHeaderItemCount(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(view->GetColumnId(k), k);
        EXPECT_EQ(view->FindColumn(k), k);
    }
    EXPECT_EQ(view->GetColumnWidth(0), 150);
    EXPECT_EQ(view->GetColumnWidth(1), 35);
    EXPECT_EQ(view->GetGridMode(), CListViewEx::GRID_BOTH);
    EXPECT_EQ(view->GetSortColumn(), -1);
    EXPECT_EQ(view->GetSectionName(), "StationsLikeView");
}

TEST_F(ListViewEx, HiddenColumnsKeepTheirTextsInTheRowData)
{
    const int row = addRow({"http://a", "128", "1.5", "Jazz", "3"});
    const int bare = view->InsertItem(view->GetItemCount(), "http://bare");
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + 1);  // hide Bitrate
    EXPECT_EQ(view->FindColumn(1), -1);
    EXPECT_EQ(view->FindColumn(2), 1);
    EXPECT_EQ(view->GetColumnId(1), 2);
    EXPECT_EQ(view->GetCellText(row, 1), "128");
    EXPECT_FALSE(view->SetCellText(row, 1, "256"));  // stored, not shown
    EXPECT_EQ(view->GetCellText(row, 1), "256");
    // A row without data has no text for a hidden column.
    EXPECT_EQ(view->GetCellText(bare, 1), "ERROR");
    EXPECT_EQ(view->GetInsertPosition(1), 1);
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + 1);  // show it again
    EXPECT_EQ(view->FindColumn(1), 1);
    EXPECT_EQ(view->GetItemText(row, 1), "256");
    EXPECT_EQ(view->GetItemText(bare, 1), "");
    // New data takes over the texts of the data before it.
    auto* replacement = new Row;
    rows.push_back(replacement);
    view->SetRowData(row, replacement);
    EXPECT_EQ(view->GetItemData(row), replacement);
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + 3);
    EXPECT_EQ(view->GetCellText(row, 3), "Jazz");
}

TEST_F(ListViewEx, TheFirstColumnIsNeverOfferedNorHidden)
{
    std::unique_ptr<QMenu> menu = view->CreateHeaderMenu();
    std::vector<UINT> commands;
    for (QAction* action : menu->actions())
        if (UINT id = GetCommandId(action))
            commands.push_back(id);
    EXPECT_EQ(commands, (std::vector<UINT>{1025, 1026, 1027, 1028}));
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST);
    EXPECT_EQ(view->FindColumn(0), 0);
    // The dismissed menu changes nothing.
    view->OnHeaderMenuCommand(0);
    EXPECT_EQ(view->GetHeaderItemCount(), 5);
}

TEST_F(ListViewEx, TheSortMarkFollowsColumnsHiddenAndShown)
{
    struct CASE {
        int sortColumn;  // a position
        UINT command;  // hide or show
        int expected;
    };
    const CASE cases[] = {
        {2, 1026, -1},  // hiding the sort column clears the mark
        {3, 1025, 2},  // hiding a column left of it moves it left
        {1, 1028, 1},  // hiding one right of it keeps it
    };
    for (const CASE& test : cases) {
        SetUp();
        view->SetSortColumn(test.sortColumn, TRUE);
        view->OnHeaderMenuCommand(test.command);
        EXPECT_EQ(view->GetSortColumn(), test.expected) << test.command;
        EXPECT_TRUE(view->IsSortAscending());
    }
    // Showing a column at or left of the sort column moves the mark right.
    SetUp();
    view->OnHeaderMenuCommand(1025);
    view->SetSortColumn(2, FALSE);  // Genre
    view->OnHeaderMenuCommand(1025);
    EXPECT_EQ(view->GetSortColumn(), 3);
    EXPECT_EQ(view->GetColumnId(3), 3);
}

TEST_F(ListViewEx, SettingsRoundTripPerViewClass)
{
    view->SetColumnWidth(0, 200);
    view->OnHeaderMenuCommand(1026);  // hide Gain
    view->SetGridMode(CListViewEx::GRID_HORIZONTAL);
    view->OnColumnClick(1);  // Bitrate, ascending
    restart();
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Column#0"), 200u);
    // Hidden: bit 16 and the descriptor's width.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Column#2"), 0x10000u | 40u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Grid Settings"), 2u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Grid Sort State"), 1u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Grid Sort Column"), 1u);
    EXPECT_EQ(view->GetColumnWidth(0), 200);
    EXPECT_EQ(view->FindColumn(2), -1);
    EXPECT_EQ(view->GetHeaderItemCount(), 4);
    EXPECT_EQ(view->GetGridMode(), CListViewEx::GRID_HORIZONTAL);
    EXPECT_EQ(view->GetSortColumn(), 1);
    EXPECT_TRUE(view->IsSortAscending());
    // Shown again, it comes back at its id's place with its width.
    view->OnHeaderMenuCommand(1026);
    EXPECT_EQ(view->FindColumn(2), 2);
    EXPECT_EQ(view->GetColumnWidth(2), 40);
}

TEST_F(ListViewEx, AColumnResizedThenHiddenComesBackAtItsOpeningWidth)
{
    view->SetColumnWidth(1, 77);
    view->OnHeaderMenuCommand(1025);
    view->OnHeaderMenuCommand(1025);
    EXPECT_EQ(view->GetColumnWidth(1), 35);
    view->OnHeaderMenuCommand(1025);
    restart();
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Column#1"), 0x10000u | 35u);
}

TEST_F(ListViewEx, AColumnOfWidthZeroKeepsTheWidthStoredBefore)
{
    setDword(HKEY_CURRENT_USER, kSection, "Column#3", 99);
    reopen();
    EXPECT_EQ(view->GetColumnWidth(3), 99);
    view->SetColumnWidth(3, 0);
    restart();
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Column#3"), 99u);
}

TEST_F(ListViewEx, AStoredSortColumnThatNoLongerExistsSortsNothing)
{
    setDword(HKEY_CURRENT_USER, kSection, "Grid Sort Column", 12);
    setDword(HKEY_CURRENT_USER, kSection, "Column#0", 0x10000 | 150);  // hand-edited: the first column hidden
    reopen();
    EXPECT_EQ(view->GetSortColumn(), -1);
    EXPECT_EQ(view->FindColumn(0), 0);
}

TEST_F(ListViewEx, SortsByTheTypeOfTheClickedColumnAndFlipsTheDirection)
{
    addRow({"b", "9", "2.5", "abc", "1"});
    addRow({"c", "10", "-1", "ABD", "5"});
    addRow({"a", "x", "10", "ABC", "0"});
    struct CASE {
        int id;
        std::vector<std::string> ascending;
    };
    const CASE cases[] = {
        {0, {"a", "b", "c"}},
        {1, {"x", "9", "10"}},  // integers: a text that is no number counts 0
        {2, {"-1", "2.5", "10"}},
        {4, {"0", "1", "5"}},
    };
    for (const CASE& test : cases) {
        const int position = view->FindColumn(test.id);
        view->SetSortColumn(-1, FALSE);
        view->OnColumnClick(position);  // the opposite of descending: ascending
        EXPECT_TRUE(view->IsSortAscending());
        EXPECT_EQ(view->GetSortColumn(), position);
        EXPECT_EQ(column(test.id), test.ascending) << test.id;
        view->OnColumnClick(position);
        EXPECT_FALSE(view->IsSortAscending());
        std::vector<std::string> descending(test.ascending.rbegin(), test.ascending.rend());
        EXPECT_EQ(column(test.id), descending) << test.id;
    }
    // Another column also flips the direction.
    view->OnColumnClick(view->FindColumn(0));
    EXPECT_TRUE(view->IsSortAscending());
    // Each row's data travels with it.
    for (int row = 0; row < view->GetItemCount(); ++row)
        EXPECT_EQ(view->GetItemText(row, 0), view->GetCellText(row, 0));
    const std::string first = view->GetItemText(0, 0);
    EXPECT_EQ(static_cast<Row*>(view->GetItemData(0))->id, first == "b" ? 0 : first == "c" ? 1 : 2);
}

TEST_F(ListViewEx, CompareCellsFollowsTheSortTypes)
{
    struct CASE {
        const char* a;
        const char* b;
        int type;
        int relation;
        BOOL expected;
    };
    const CASE cases[] = {
        {"9", "10", SORT_INTEGER, 0, TRUE},
        {"9", "10", SORT_TEXT, 0, FALSE},
        {"abc", "ABC", SORT_TEXT_NOCASE, 4, TRUE},
        {"abc", "ABC", SORT_TEXT, 4, FALSE},
        {"2.50", "2.5", SORT_REAL, 4, TRUE},
        {" 7", "7", SORT_INTEGER, 4, TRUE},
        {"3", "3", SORT_RATING, 2, TRUE},
        {"b", "a", 17, 3, TRUE},
        {"straße", "STRASSE", SORT_TEXT_NOCASE, 4, TRUE},
    };
    for (const CASE& test : cases)
        EXPECT_EQ(CListViewEx::CompareCells(test.a, test.b, test.type, test.relation), test.expected)
            << test.a << " " << test.b << " " << test.type;
}

TEST_F(ListViewEx, SortKeepsTheSelectionOnItsRows)
{
    addRow({"b", "1", "", "", ""});
    addRow({"a", "2", "", "", ""});
    view->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    view->OnColumnClick(0);
    EXPECT_EQ(view->GetItemText(1, 0), "b");
    EXPECT_EQ(view->GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(view->GetItemState(0, LVIS_SELECTED), 0u);
    EXPECT_EQ(view->GetNextSelectedItem(), 1);
    EXPECT_EQ(view->GetSelectedCount(), 1);
}

TEST_F(ListViewEx, ARatingClickOnTheSelectedRowSetsItFromThePoint)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    addRow({"a", "1", "", "", "0"});
    addRow({"b", "1", "", "", "0"});
    const QRect cell0 = view->visualRect(view->model()->index(0, view->FindColumn(4)));
    const QRect first(view->header()->sectionViewportPosition(view->FindColumn(4)), cell0.top(),
                      view->GetColumnWidth(view->FindColumn(4)), cell0.height());
    // A click on a row that is not the selected one only selects it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 70, first.center().y()));
    EXPECT_EQ(view->GetCellText(0, 4), "0");
    EXPECT_EQ(view->GetNextSelectedItem(), 0);
    const std::pair<int, const char*> clicks[] = {{40, "2"}, {80, "5"}, {5, "0"}, {88, "5"}, {16, "1"}};
    for (const auto& [x, rating] : clicks) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(first.left() + x, first.center().y()));
        EXPECT_EQ(view->GetCellText(0, 4), rating) << x;
    }
}

TEST_F(ListViewEx, ARowsTooltipListsTheShownColumns)
{
    addRow({"http://a", "128", "1.5", "Jazz", "3"});
    view->OnHeaderMenuCommand(1026);
    view->OnHeaderMenuCommand(1027);
    view->OnHeaderMenuCommand(1028);
    EXPECT_EQ(view->GetRowTooltip(0), "Location: http://a\nBitrate: 128");
}

TEST_F(ListViewEx, GridCommandsSetTheModeThroughRouting)
{
    std::unique_ptr<QMenu> menu = view->CreateHeaderMenu();
    QMenu* grid = nullptr;
    for (QAction* action : menu->actions())
        if (action->menu())
            grid = action->menu();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->title(), QStringLiteral("Grid Settings"));
    ASSERT_EQ(grid->actions().size(), 4);
    EXPECT_TRUE(grid->actions().at(3)->isChecked());
    EXPECT_TRUE(view->OnCmdMsg(CListViewEx::ID_GRID_NONE + 1, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(view->GetGridMode(), CListViewEx::GRID_VERTICAL);
    // The column items count as handled, so they stay enabled.
    CCmdUI state(1027);
    state.DoUpdate(view.get(), TRUE);
    EXPECT_TRUE(state.m_bEnabled);
}

TEST_F(ListViewEx, AtTheFirstShowColumnsFitTheirTextsTheLastTakesTheRestAndStoredWidthsWinAfterwards)
{
    const std::string address = "http://127.0.0.1:45678/long-stream-path";
    const std::string genre = "Rock and Roll Forever";
    addRow({address, "128", "1.5", genre, "3"});
    addRow({"http://127.0.0.1:45679/b", "64", "2", "Jazz", "5"});
    view->resize(1400, 300);
    view->show();
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));
    const QFontMetrics metrics = view->viewport()->fontMetrics();
    // The address and the genre show whole; a narrow column keeps the
    // table's width, wide enough for its heading.
    EXPECT_GT(view->GetColumnWidth(0), metrics.horizontalAdvance(QString::fromStdString(address)));
    EXPECT_GT(view->GetColumnWidth(3), metrics.horizontalAdvance(QString::fromStdString(genre)));
    EXPECT_EQ(view->GetColumnWidth(1), std::max(35, view->header()->sectionSizeHint(1)));
    // The last column takes what the others leave, and gives it back when
    // the view narrows.
    const auto total = [&] {
        int sum = 0;
        for (int position = 0; position < view->GetHeaderItemCount(); ++position)
            sum += view->GetColumnWidth(position);
        return sum;
    };
    EXPECT_EQ(total(), view->viewport()->width());
    const int ownLast = view->GetOwnColumnWidth(4);
    EXPECT_GT(view->GetColumnWidth(4), ownLast);
    view->resize(300, 300);
    ASSERT_TRUE(runUntil([&] { return view->GetColumnWidth(4) == ownLast; }));
    EXPECT_GT(total(), view->viewport()->width());

    // A fitted width is no width of the column's own: none is stored, and
    // the next start fits its own texts. A width the user gave is stored
    // and wins at the next start, whatever its texts.
    const int fitted = view->GetColumnWidth(0);
    view->resize(1400, 300);
    view->SetColumnWidth(3, 70);
    restart();
    EXPECT_FALSE(getDword(HKEY_CURRENT_USER, kSection, "Column#0").has_value());
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kSection, "Column#3"), 70u);
    addRow({address + address, "1", "1", genre + genre, "1"});
    view->resize(1400, 300);
    view->show();
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));
    EXPECT_TRUE(view->IsColumnFollowingTexts(0));
    EXPECT_FALSE(view->IsColumnFollowingTexts(3));
    EXPECT_GT(view->GetColumnWidth(0), fitted);
    EXPECT_EQ(view->GetColumnWidth(3), 70);
}

// Stations come one by one after the list shows, and a station's texts
// change while it runs: a column without a width of its own widens to the
// longest text that came, so later, longer addresses do not read alike.
TEST_F(ListViewEx, ColumnsFollowTheTextsOfRowsAndCellsThatComeAfterTheFirstShow)
{
    view->resize(1400, 300);
    view->show();
    addRow({"http://127.0.0.1:1846/a", "64", "1", "Jazz", "1"});
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));
    const QFontMetrics metrics = view->viewport()->fontMetrics();
    const auto shownWhole = [&](int position, const std::string& text) {
        return view->GetColumnWidth(position) > metrics.horizontalAdvance(QString::fromStdString(text));
    };
    // All shorter than the column's limit.
    const std::vector<std::string> addresses = {"http://127.0.0.1:18461/longer-one", "http://127.0.0.1:18462/s",
                                                "http://127.0.0.1:18463/the-longest-one"};
    for (const std::string& address : addresses) {
        addRow({address, "128", "2", "Rock", "2"});
        ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));
        for (int row = 0; row < view->GetItemCount(); ++row)
            EXPECT_TRUE(shownWhole(0, view->GetCellText(row, 0))) << view->GetCellText(row, 0);
    }
    // A shorter text never narrows a column; a longer one in a cell widens it.
    const int genreWidth = view->GetColumnWidth(3);
    view->SetCellText(0, 3, "Pop");
    runUntil([] { return false; }, 50);
    EXPECT_EQ(view->GetColumnWidth(3), genreWidth);
    const std::string longGenre = "Progressive Rock and Folk";
    view->SetCellText(1, 3, longGenre);
    ASSERT_TRUE(runUntil([&] { return shownWhole(3, longGenre); }));

    // Once the user sizes a column it stays as the user left it.
    view->header()->resizeSection(0, 120);
    addRow({"http://127.0.0.1:18464/" + std::string(60, 'x'), "1", "1", "Jazz", "1"});
    runUntil([] { return false; }, 50);
    EXPECT_EQ(view->GetColumnWidth(0), 120);
    EXPECT_FALSE(view->IsColumnFollowingTexts(0));
}

TEST_F(ListViewEx, AFitStopsAtALimitWaitsForRowsAndLeavesTheUsersWidths)
{
    // Shown empty: the headings fit, the columns wait for rows.
    view->resize(1400, 300);
    view->show();
    ASSERT_TRUE(runUntil([&] { return view->GetColumnWidth(0) > 0 && view->IsColumnFitPending(0); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->IsColumnFitPending(3));
    // A width the user gives is kept.
    view->header()->resizeSection(3, 50);
    EXPECT_FALSE(view->IsColumnFitPending(3));
    addRow({std::string(300, 'w'), "1", "1", "A genre wider than fifty pixels", "1"});
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));
    EXPECT_EQ(view->GetColumnWidth(3), 50);
    // Texts beyond the limit are cut there (the tooltip shows them whole).
    const int limit = view->viewport()->fontMetrics().averageCharWidth() * CListViewEx::kFitChars;
    EXPECT_EQ(view->GetColumnWidth(0), limit + view->GetCellWidth(0, ""));
    EXPECT_NE(view->GetRowTooltip(0).find(std::string(300, 'w')), std::string::npos);
}

TEST_F(ListViewEx, AColumnHiddenBeforeRowsCameWaitsUnseenAndIsFittedWhenShownAgain)
{
    view->resize(1400, 300);
    view->show();
    ASSERT_TRUE(runUntil([&] { return view->GetColumnWidth(0) > 0 && view->IsColumnFitPending(0); }));
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + 3);  // hide Genre
    ASSERT_EQ(view->FindColumn(3), -1);
    const std::string genre = "A genre wider than its column";
    addRow({"http://127.0.0.1:45678/stream", "128", "1.5", genre, "3"});
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(0); }));

    // A change of a cell (a progress tick) looks at that row alone and
    // leaves the widths as they are while the texts fit.
    auto* fitTimer = view->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fitTimer, nullptr);
    runUntil([] { return false; }, 50);
    std::vector<int> widths;
    for (int position = 0; position < view->GetHeaderItemCount(); ++position)
        widths.push_back(view->GetColumnWidth(position));
    for (int tick = 0; tick < 5; ++tick) {
        view->SetCellText(0, 2, std::to_string(tick));
        QCoreApplication::processEvents();
    }
    runUntil([&] { return !fitTimer->isActive(); });
    for (int position = 0; position < view->GetHeaderItemCount(); ++position)
        EXPECT_EQ(view->GetColumnWidth(position), widths[static_cast<size_t>(position)]) << position;

    // Shown again, the column is fitted to its texts.
    view->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + 3);
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(3); }));
    const QFontMetrics metrics = view->viewport()->fontMetrics();
    EXPECT_GT(view->GetColumnWidth(view->FindColumn(3)), metrics.horizontalAdvance(QString::fromStdString(genre)));
}

TEST_F(ListViewEx, NoHeadingIsCutAtALargerFont)
{
    QFont large = view->font();
    large.setPointSizeF(large.pointSizeF() * 2.5);
    view->setFont(large);
    addRow({"http://a", "128", "1.5", "Jazz", "3"});
    view->resize(1400, 300);
    view->show();
    ASSERT_TRUE(runUntil([&] { return !view->IsColumnFitPending(1); }));
    const QFontMetrics metrics(view->header()->font());
    for (int position = 0; position < view->GetHeaderItemCount(); ++position) {
        const QString heading = view->model()->headerData(position, Qt::Horizontal).toString();
        SCOPED_TRACE(heading.toStdString());
        EXPECT_GE(view->GetColumnWidth(position), view->header()->sectionSizeHint(position));
        EXPECT_GT(view->GetColumnWidth(position), metrics.horizontalAdvance(heading));
    }
}

}  // namespace

#include "list_view_ex_test.moc"
