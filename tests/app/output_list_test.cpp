/*
 * Feeds log texts to a shown pane and checks the rows that come out of its model, with their
 * numbers, colours, clipboard text and tooltips. Text enters through AddString or a posted
 * message, is split into lines, and lands as one row a line, the rows of an entry sharing one
 * reference-counted item. Menu commands are sent through the pane's command routing, so enabling
 * and execution are tested as well as the direct calls. Entry numbers are compared with an earlier
 * number of the same test, because the checks do not rely on where the counter starts.
 */
#include "app/output_list.h"
#include "app/resource.h"

#include "qt_app.h"
#include "support/dark_palette.h"

#include <QAction>
#include <QClipboard>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using Model = COutputListModel;

// Googletest builds a new fixture object for each test, so rows, selection and column widths do
// not carry over from one test to the next.
class OutputList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because Qt needs its QApplication before a widget can be constructed.
        qtApp();
        list_ = std::make_unique<COutputList>();
        list_->resize(600, 300);
        list_->show();
    }
    int rows() const { return list_->GetModel()->rowCount(); }
    std::string cell(int row, int column) const { return list_->GetModel()->GetText(row, column); }
    // Walks up from the bottom because the last rows may be continuation rows, whose number cell
    // is empty. Gives 0 for a list without a numbered row.
    int lastNumber() const
    {
        for (int row = rows() - 1; row >= 0; --row)
            if (!cell(row, Model::COLUMN_NUMBER).empty())
                return std::stoi(cell(row, Model::COLUMN_NUMBER));
        return 0;
    }
    // Asks the pane for a command's state as a menu would, by running the update against it and
    // reading the flag left in the state object.
    BOOL enabled(UINT id)
    {
        CCmdUI state(id);
        state.DoUpdate(list_.get(), TRUE);
        return state.m_bEnabled;
    }
    std::unique_ptr<COutputList> list_;
};

// The text holds two lines and a run of breaks between them, so it makes rows 1 and 2 after
// "first" in row 0. The row shows "b" without its indent, although CLogItem's own line iteration
// keeps the indent of later lines.
TEST_F(OutputList, MultiLineEntryBecomesOneNumberedRowAndContinuationRows)
{
    list_->AddString("first", LOG_INFO);
    list_->AddString("a\r\n\r\n  b\r\n", LOG_SUCCESS);
    ASSERT_EQ(rows(), 3);
    const int number = std::stoi(cell(1, Model::COLUMN_NUMBER));
    EXPECT_EQ(number, std::stoi(cell(0, Model::COLUMN_NUMBER)) + 1);
    EXPECT_EQ(cell(1, Model::COLUMN_EVENT), "a");
    EXPECT_EQ(cell(1, Model::COLUMN_DATE).size(), 10u);  // mm/dd/yyyy
    EXPECT_EQ(cell(1, Model::COLUMN_TIME).size(), 8u);  // hh:mm:ss
    EXPECT_EQ(cell(1, Model::COLUMN_DATE)[2], '/');
    EXPECT_EQ(cell(2, Model::COLUMN_EVENT), "b");
    for (int column : {Model::COLUMN_NUMBER, Model::COLUMN_DATE, Model::COLUMN_TIME})
        EXPECT_EQ(cell(2, column), "");
    // Both rows point to the same entry, and each row holds one reference, hence the count of 2.
    EXPECT_EQ(list_->GetModel()->GetEntry(1), list_->GetModel()->GetEntry(2));
    EXPECT_EQ(list_->GetModel()->GetEntry(1)->GetRefCount(), 2);
    EXPECT_EQ(list_->GetModel()->GetImage(1), LOG_SUCCESS);
    // -1 stands for no image: only the first row of an entry carries the icon, and the model
    // returns an invalid decoration for the other.
    EXPECT_EQ(list_->GetModel()->GetImage(2), -1);
    EXPECT_TRUE(list_->GetModel()->data(list_->GetModel()->index(1, 0), Qt::DecorationRole).isValid());
    EXPECT_FALSE(list_->GetModel()->data(list_->GetModel()->index(2, 0), Qt::DecorationRole).isValid());
}

TEST_F(OutputList, BlankTextAddsNothingAndKeepsTheCounter)
{
    list_->AddString("one", LOG_INFO);
    // Read before the blank texts are added, so the later comparison shows that none of them used
    // up a number.
    const int before = lastNumber();
    for (const char* blank : {"", "   ", "\r\n\r\n", " \t\r\n "})
        list_->AddString(blank, LOG_ERROR);
    EXPECT_EQ(rows(), 1);
    list_->AddString("two", LOG_INFO);
    EXPECT_EQ(lastNumber(), before + 1);
}

// A run of \r and \n in any mix counts as one break, and a break at the end adds no empty line.
// Leading blanks go at the start of the text only: "  lead\nx" begins with "lead", while "a\r\n
// b" keeps "  b".
TEST_F(OutputList, LineIterationSplitsOnRunsOfBreaks)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"single", {"single"}},       {"a\r\n\r\nb", {"a", "b"}}, {"a\n\n\rb\r", {"a", "b"}},
        {"  lead\nx", {"lead", "x"}}, {"a\r\n  b", {"a", "  b"}},
    };
    for (const Case& c : cases) {
        CLogItem* item = new CLogItem(c.text, LOG_INFO);
        std::vector<std::string> lines;
        std::string line;
        for (BOOL more = item->GetFirstLine(line); more; more = item->GetNextLine(line))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.text;
        // Items are reference counted, so the test gives back its reference here instead of
        // deleting the item.
        item->Release();
    }
}

TEST_F(OutputList, KeepsAtMostAThousandRowsBeforeEachNewEntry)
{
    for (int i = 0; i < COutputList::kMaxRows; ++i)
        list_->AddString("line " + std::to_string(i), LOG_INFO);
    ASSERT_EQ(rows(), 1000);
    list_->AddString("one more", LOG_INFO);
    EXPECT_EQ(rows(), 1001);
    EXPECT_EQ(cell(0, Model::COLUMN_EVENT), "line 0");
    list_->AddString("and another", LOG_INFO);
    EXPECT_EQ(rows(), 1001);
    EXPECT_EQ(cell(0, Model::COLUMN_EVENT), "line 1");
    EXPECT_EQ(cell(1000, Model::COLUMN_EVENT), "and another");
}

TEST_F(OutputList, EntryLivesWhileAnyRowShowsIt)
{
    // 999 rows stay one below the limit, so adding the three-line entry cuts nothing and its rows
    // get the indexes 999 to 1001.
    for (int i = 0; i < COutputList::kMaxRows - 1; ++i)
        list_->AddString("filler", LOG_INFO);
    list_->AddString("x\ny\nz", LOG_NOTE);  // rows 999..1001
    ASSERT_EQ(rows(), 1002);
    CLogItem* entry = list_->GetModel()->GetEntry(999);
    // Keeps the item alive past OnClearAll, so that its count can still be read there. Three rows
    // and this reference make 4.
    entry->AddRef();  // the test's own reference
    EXPECT_EQ(entry->GetRefCount(), 4);
    // Takes the 999 fillers and the entry's row "x". Rows "y" and "z" remain, so the count falls
    // to 2 + 1 = 3, and clearing the list leaves the test's own reference.
    for (int i = 0; i < 1000; ++i)
        list_->GetModel()->RemoveFirstRow();  // the limit eats into the entry
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(list_->GetModel()->GetEntry(0), entry);
    EXPECT_EQ(entry->GetRefCount(), 3);
    list_->OnClearAll();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(entry->GetRefCount(), 1);
    entry->Release();
}

// Clearing drops the rows but leaves the counter alone, so numbers stay unique over the life of
// the pane.
TEST_F(OutputList, NumbersGoOnAfterClearAll)
{
    list_->AddString("before", LOG_INFO);
    const int number = lastNumber();
    list_->OnClearAll();
    list_->AddString("after", LOG_INFO);
    EXPECT_EQ(lastNumber(), number + 1);
}

TEST_F(OutputList, CopiesSelectedRowsInListOrder)
{
    // A marker text: copying from an empty list must leave the clipboard as it was, not replace it
    // with an empty string.
    QApplication::clipboard()->setText("untouched");
    list_->OnCopyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    EXPECT_FALSE(enabled(ID_LOG_COPY));
    EXPECT_FALSE(enabled(ID_LOG_COPY_ALL));
    EXPECT_FALSE(enabled(ID_LOG_SELECT_ALL));
    EXPECT_FALSE(enabled(ID_LOG_CLEAR_ALL));

    // Five entries make six rows, because "two\nthree" takes rows 2 and 3. "five" is therefore row
    // 5.
    for (const char* text : {"zero", "one", "two\nthree", "four", "five"})
        list_->AddString(text, LOG_INFO);
    EXPECT_FALSE(enabled(ID_LOG_COPY));
    EXPECT_TRUE(enabled(ID_LOG_COPY_ALL));
    // Row 5 is selected before row 2, so a copy in order of selection would fail the comparison
    // below.
    auto* selection = list_->selectionModel();
    selection->select(list_->GetModel()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(list_->GetModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(enabled(ID_LOG_COPY));
    EXPECT_TRUE(list_->OnCmdMsg(ID_LOG_COPY, CN_COMMAND, nullptr, nullptr));
    // A copied row is number, date, time and event text, with a tab after each cell, the last one
    // included, and \r\n at the end.
    const std::string expected = cell(2, 1) + "\t" + cell(2, 2) + "\t" + cell(2, 3) + "\ttwo\t\r\n" + cell(5, 1) +
        "\t" + cell(5, 2) + "\t" + cell(5, 3) + "\tfive\t\r\n";
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);

    list_->OnCmdMsg(ID_LOG_SELECT_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(selection->selectedRows().size(), 6);
    list_->OnCmdMsg(ID_LOG_COPY_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2);
    const std::string all = QApplication::clipboard()->text().toStdString();
    // One line break a row: the continuation row "three" gets its own line too.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 6);
    list_->OnCmdMsg(ID_LOG_CLEAR_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(rows(), 0);
}

TEST_F(OutputList, EventColumnFillsTheClientWidthWithoutAScrollBar)
{
    // The frame takes its width on both sides, so adding it twice leaves a viewport of exactly 400
    // pixels for the sums below.
    list_->resize(400 + 2 * list_->frameWidth(), 300);
    // Lets pending resize and layout events run before the section widths are read.
    QCoreApplication::processEvents();
    ASSERT_EQ(list_->viewport()->width(), 400);
    QHeaderView* header = list_->header();
    EXPECT_EQ(list_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(header->sectionSize(Model::COLUMN_ICON), 19);
    // The number, date and time columns: their widths, or wider where the
    // font needs it for the texts they show.
    const QFontMetrics metrics = list_->fontMetrics();
    // Room beside the text, measured as four spaces so that it grows with the font.
    const int insets = 4 * metrics.horizontalAdvance(QLatin1Char(' '));
    const std::pair<int, QString> columns[] = {
        {Model::COLUMN_NUMBER, "1000"}, {Model::COLUMN_DATE, "12/31/2025"}, {Model::COLUMN_TIME, "23:59:59"}};
    for (const auto& [column, text] : columns)
        EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(text) + insets) << column;
    EXPECT_GE(header->sectionSize(Model::COLUMN_NUMBER), 35);
    // The event column takes the rest: the client width less the others and n / 2 + 1.
    const int others =
        header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3);
    // With 4 / 2 = 2 this is 399 less the other four, so the five sections together end one pixel
    // short of the viewport.
    EXPECT_EQ(header->sectionSize(Model::COLUMN_EVENT), 400 - others - 4 / 2 + 1);
    EXPECT_EQ(list_->GetModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "N");
    EXPECT_EQ(list_->GetModel()->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "Event");
}

TEST_F(OutputList, KindsGiveTheirColoursAndOthersTheSystemOnes)
{
    struct Case {
        int kind;
        COLORREF text;
        COLORREF background;
    };
    // A COLORREF holds red in its lowest byte: 0xCC is red 204, 0x6633 is red 51 with green 102,
    // and 0xE0E0FF is a pale red. CLR_DEFAULT marks a kind without a colour of its own, which is
    // also what the unknown kind 7 gets.
    const Case cases[] = {
        {LOG_ERROR, 0xCC, 0xE0E0FF},    {LOG_INFO, CLR_DEFAULT, CLR_DEFAULT}, {LOG_SUCCESS, 0x6633, 0xE0FFE0},
        {LOG_NOTE, 0x660000, 0xFFF4E0}, {7, CLR_DEFAULT, CLR_DEFAULT},
    };
    for (const Case& c : cases) {
        list_->AddString("entry", c.kind);
        CLogItem* entry = list_->GetModel()->GetEntry(rows() - 1);
        EXPECT_EQ(entry->GetTextColor(), c.text) << c.kind;
        EXPECT_EQ(entry->GetBkColor(), c.background) << c.kind;
    }
    // Kind 7 has no icon; the pane still paints it.
    EXPECT_FALSE(list_->GetModel()->data(list_->GetModel()->index(rows() - 1, 0), Qt::DecorationRole).isValid());
    EXPECT_FALSE(list_->grab().isNull());
}

namespace {

// The contrast of two colours as the web's accessibility rules count it (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each sRGB channel is made linear, then weighted by how bright the eye
    // sees it. The three weights add up to 1, so white gives 1 and black 0.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Dividing the lighter by the darker makes the order of the arguments irrelevant, and 0.05
    // keeps black from dividing by zero. White on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST_F(OutputList, RowColoursComeFromThePaletteAndStayReadableInLightAndDarkThemes)
{
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    // On white the kinds keep their light tints and their own text colours.
    EXPECT_EQ(LogRowColours(LOG_ERROR, light).text.rgb(), qRgb(204, 0, 0));
    // The match is exact, and the channel is 223 where the entry's own GetBkColor has 224, so the
    // two sets of colours cannot be swapped in these tests.
    EXPECT_EQ(LogRowColours(LOG_ERROR, light).background.rgb(), qRgb(255, 223, 223));
    EXPECT_EQ(LogRowColours(LOG_SUCCESS, light).background.rgb(), qRgb(223, 255, 223));
    EXPECT_EQ(LogRowColours(LOG_INFO, light).background.rgb(), qRgb(255, 255, 255));

    const QPalette dark = orvane::test::darkPalette();
    for (const QPalette& palette : {light, dark}) {
        const bool isDark = &palette == &dark;
        for (int kind : {int(LOG_ERROR), int(LOG_INFO), int(LOG_SUCCESS), int(LOG_NOTE), 7}) {
            const LOG_ROW_COLOURS colours = LogRowColours(kind, palette);
            // 4.5 is the accessibility rules' minimum for text of normal size.
            EXPECT_GE(contrast(colours.text, colours.background), 4.5) << kind << (isDark ? " dark" : " light");
            // A tint of the base, never a light colour of its own on a dark theme.
            EXPECT_LT(std::abs(colours.background.lightness() - palette.color(QPalette::Base).lightness()), 40)
                << kind << (isDark ? " dark" : " light");
        }
        EXPECT_GE(contrast(LogLineColour(palette), palette.color(QPalette::Base)), 1.3);
    }

    // A row of each kind on the dark palette: its background is dark.
    list_->setPalette(dark);
    list_->resize(400, 200);
    list_->AddString("dark error", LOG_ERROR);
    list_->AddString("dark note", LOG_NOTE);
    const QImage picture = list_->viewport()->grab().toImage();
    // The pixel lies two inside the cell's right edge at mid height, where these short texts do
    // not reach, so it shows the background and not a letter.
    for (int row = 0; row < 2; ++row) {
        const QRect cell = list_->visualRect(list_->GetModel()->index(row, Model::COLUMN_EVENT));
        EXPECT_LT(QColor(picture.pixel(cell.right() - 2, cell.center().y())).lightness(), 80) << row;
    }
}

// The text travels as a bare pointer in the message. Once PostMessage succeeds, the message owns
// it and the sender must not free it, which is why release() is used.
TEST_F(OutputList, PostedEntriesArriveThroughTheQueueAndQueuedOnesAreFreedOnDestroy)
{
    HWND pane = list_->GetSafeHwnd();
    ASSERT_NE(pane, nullptr);
    for (const char* text : {"posted one", "posted two"})
        ASSERT_TRUE(
            PostMessage(pane, WM_ADD_LOG_ENTRY, reinterpret_cast<WPARAM>(MakeMessageText(text).release()), LOG_NOTE));
    MSG msg{};
    // Empties the queue, so the later check for a message finds nothing left over from this part.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(1, Model::COLUMN_EVENT), "posted two");

    // Still queued when the pane goes: freed, never delivered (the leak check sees it).
    ASSERT_TRUE(
        PostMessage(pane, WM_ADD_LOG_ENTRY, reinterpret_cast<WPARAM>(MakeMessageText("late").release()), LOG_INFO));
    // Destroys the pane while "late" is still in the queue.
    list_.reset();
    // Posting to the destroyed window fails, so ownership does not pass on. The test keeps the
    // pointer with get() and frees the text itself.
    auto text = MakeMessageText("after");
    EXPECT_FALSE(PostMessage(pane, WM_ADD_LOG_ENTRY, reinterpret_cast<WPARAM>(text.get()), LOG_INFO));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(OutputList, ALineShownCutReadsWholeAsItsRowsTooltip)
{
    // The 120 added letters make the line far wider than the 600 pixel pane, so it is cut with any
    // ordinary font.
    const std::string whole =
        "Connecting to [http://127.0.0.1:18460/a/stream/address/long/enough/to/be/cut/" + std::string(120, 'x') + "]";
    list_->AddString(whole + "\nshort", LOG_NOTE);
    QCoreApplication::processEvents();
    // Returns the tooltip shown for a cell, or an empty string for none. It first hides the
    // previous tip and waits until that is gone, since Qt may hide tips with a delay and an old
    // one would pass for the answer.
    const auto tipAt = [this](int row, int column) {
        QToolTip::hideText();
        EXPECT_TRUE(runUntil([] { return !QToolTip::isVisible(); }));
        const QRect cell = list_->visualRect(list_->GetModel()->index(row, column));
        // Sent straight to the viewport, so no mouse movement or hover delay is needed. The event
        // wants the point both in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, cell.center(), list_->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list_->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    // Over any cell of the row: the whole line, not the entry's other lines.
    EXPECT_EQ(tipAt(0, Model::COLUMN_EVENT), whole);
    EXPECT_EQ(tipAt(0, Model::COLUMN_TIME), whole);
    // A line that shows whole needs none.
    EXPECT_EQ(tipAt(1, Model::COLUMN_EVENT), "");
    // Nor does the long one once the column has room for it.
    list_->header()->resizeSection(Model::COLUMN_EVENT,
                                   list_->fontMetrics().horizontalAdvance(QString::fromStdString(whole)) + 100);
    EXPECT_EQ(tipAt(0, Model::COLUMN_EVENT), "");
    // A tooltip is one window for the whole program, so it is put away before the next test.
    QToolTip::hideText();
}

TEST_F(OutputList, LogMenuCarriesItsCommands)
{
    std::unique_ptr<QMenu> menu = COutputList::CreateLogMenu(nullptr);
    // A separator would count as an action too, so four means the commands stand without one.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "&Copy\tCtrl+C");
    // The key after the tab is display text. No shortcut is set on the action, so the menu itself
    // does not take Ctrl+C.
    EXPECT_TRUE(menu->actions()[0]->shortcut().isEmpty());
    const UINT ids[] = {ID_LOG_COPY, ID_LOG_COPY_ALL, ID_LOG_SELECT_ALL, ID_LOG_CLEAR_ALL};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GetCommandId(menu->actions()[i]), ids[i]);
    // One row with no selection separates the two states: Copy needs selected rows, Clear All just
    // needs rows.
    list_->AddString("row", LOG_INFO);
    UpdateMenuCommandUI(menu.get(), list_.get());
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_TRUE(menu->actions()[3]->isEnabled());
}

}  // namespace
