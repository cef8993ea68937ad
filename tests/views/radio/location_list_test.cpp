// The station list as a list: its columns, adding stations by address with
// the scheme completed, finding them, station ids, the play count, last
// played and rating cells, the row colours and the active row's animation,
// its connection to the rippers manager, and rows moved by drag and drop.
#include "radio_test_support.h"

#include "views/radio/drop_target.h"
#include "views/radio/station_images.h"

#include "app/framework/cmd_target.h"
#include "app/framework/view.h"

#include <QDateTime>
#include <QDropEvent>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMimeData>
#include <QTest>

#include <cmath>
#include <limits>

using namespace radio::test;

namespace {

using CLocationList_ITEM_DATA = CLocationList::ITEM_DATA;

// Whole days since 30 December 1899 plus the elapsed fraction of the day: 31 December 1899 at
// 06:00 gives 1.25. This sum holds from that base day on; in a negative OLE date the fraction
// counts away from zero, so earlier moments need another formula.
OLE_DATE oleDate(const QDateTime& moment)
{
    return QDate(1899, 12, 30).daysTo(moment.date()) + moment.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace

TEST_F(StationListTest, ShowsTheTenColumnsOfAStation)
{
    // Asserted, not just expected, because the loop below goes through ten positions by number.
    ASSERT_EQ(list->GetHeaderItemCount(), 10);
    const char* headings[] = {"Location",   "Description", "Bitrate", "Status",     "Size",
                              "Track Info", "Genre/Info",  "Rating",  "Play Count", "Last Played"};
    for (int position = 0; position < 10; ++position) {
        EXPECT_EQ(list->model()->headerData(position, Qt::Horizontal).toString().toStdString(), headings[position]);
        // Column ids match positions here because no column has been hidden or moved yet.
        EXPECT_EQ(list->GetColumnId(position), position);
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(StationListTest, CompletesAMissingSchemeAndCutsBlanksAtBothEnds)
{
    struct Case {
        const char* typed;
        const char* listed;  // null: nothing is added
    };
    const Case cases[] = {
        {"radio.example.com/live.ASX", "mms://radio.example.com/live.ASX"},
        {"stream.asf", "mms://stream.asf"},
        // A host and its port is no scheme, however short the host: kept
        // without one, no ripper could play it.
        {"host:8000/stream", "http://host:8000/stream"},
        {"abcdef:1/x", "http://abcdef:1/x"},
        {"abcdefg:1/x", "http://abcdefg:1/x"},
        {"radio.example.com:8000/live", "http://radio.example.com:8000/live"},
        {":8000/live", nullptr},  // no host
        // What no station is played over.
        {"javascript:alert(1)", nullptr},
        {"ftp://host/x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"http://127.0.0.1:99999/", nullptr},
        {"radio.example.com/listen.pls", "http://radio.example.com/listen.pls"},
        {"mmst://wm.example.com/live", "mmst://wm.example.com/live"},
        {"http://a.example/b \t\r\n", "http://a.example/b"},
        {"  http://lead.example/", "http://lead.example/"},  // a leading blank would reach the server
        {"", nullptr},
        {" \t ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The list keeps growing through the loop, so the expected row is the count before the
        // call: a new station goes to the end.
        const int before = list->GetItemCount();
        const int row = Add(c.typed);
        // A refused address must leave the list untouched. The continue also keeps row -1 away
        // from the cell checks below.
        if (!c.listed) {
            EXPECT_EQ(row, -1);
            EXPECT_EQ(list->GetItemCount(), before);
            continue;
        }
        ASSERT_EQ(row, before);
        EXPECT_EQ(Cell(row, COLUMN_LOCATION), c.listed);
        EXPECT_EQ(list->GetLocationUrl(row), c.listed);
        // The lookup goes by the completed address, not by what was typed.
        EXPECT_EQ(list->FindByUrl(c.listed), row);
    }
}

TEST_F(StationListTest, AnAddressListedInAnotherCaseIsSelectedNotAddedOrMerged)
{
    // The entry is passed by pointer and is also an output: adding a new station writes its id
    // into it.
    LOCATION_ENTRY first;
    first.URL = "http://Radio.Example/Live";
    first.Description = "The first";
    const int row = list->AddLocation(&first);
    EXPECT_EQ(first.ID, list->GetLocationId(row)) << "a new station's id goes back to the caller";
    Add("http://other.example/");
    // The umlaut makes the comparison fold case beyond ASCII; lowering just A to Z would leave
    // these two spellings different and add a fourth row.
    const int umlaut = Add("http://radio.example/Ärger");

    LOCATION_ENTRY again;
    again.URL = "HTTP://radio.example/live";
    again.Description = "Not taken";
    EXPECT_EQ(list->AddLocation(&again), row);
    EXPECT_EQ(again.ID, 0u) << "no new station, no id";
    EXPECT_EQ(Add("http://RADIO.example/ärger"), umlaut);
    // Adding the umlaut address again has just moved the selection to its row, so this repeat must
    // bring it back to the first row for the selection check below to hold.
    EXPECT_EQ(list->AddLocation(&again), row);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(Cell(row, COLUMN_DESCRIPTION), "The first");
    EXPECT_EQ(list->GetNextSelectedItem(-1), row);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    // Case is ignored, but a trailing slash still makes a different address.
    EXPECT_EQ(list->FindByUrl("http://radio.example/live/"), -1);
}

TEST_F(StationListTest, GivesEachNewStationTheNextIdUnlessItBringsOne)
{
    // The ids are handed out in the order of the calls, so these lines depend on each other:
    // inserting or moving an Add shifts the numbers expected after it.
    EXPECT_EQ(list->GetLocationId(Add("http://one.example/")), 1u);
    EXPECT_EQ(list->GetLocationId(Add("http://two.example/")), 2u);
    // A station that brings its id keeps it and leaves the next id alone.
    EXPECT_EQ(list->GetLocationId(Add("http://fifty.example/", 1, 50)), 50u);
    EXPECT_EQ(list->GetLocationId(Add("http://three.example/")), 3u);
    // Ids that would be negative as an event's lParam (-1 is "no station")
    // are not taken.
    EXPECT_EQ(list->GetLocationId(Add("http://minus-one.example/", 1, 0xFFFFFFFFu)), 4u);
    // 0x80000000 is the smallest value that turns negative as a signed 32-bit number, and
    // 0x7FFFFFFF in the next line is the largest that does not, so the two mark both sides of the
    // limit.
    EXPECT_EQ(list->GetLocationId(Add("http://sign.example/", 1, 0x80000000u)), 5u);
    EXPECT_EQ(list->GetLocationId(Add("http://largest.example/", 1, 0x7FFFFFFFu)), 0x7FFFFFFFu);

    // FindById returns a row, not an id: 50 came with the third station, so it is row 2, and the
    // largest id came with the seventh, row 6.
    EXPECT_EQ(list->FindById(50), 2);
    EXPECT_EQ(list->FindById(0x7FFFFFFF), 6);
    EXPECT_EQ(list->FindById(-1), -1);
    EXPECT_EQ(list->FindById(7), -1);
    LOCATION_ENTRY entry;
    // GetLocation takes the station's id here, not its row: 50 is found although the list has
    // seven rows.
    ASSERT_TRUE(list->GetLocation(50, &entry));
    EXPECT_EQ(entry.URL, "http://fifty.example/");
    EXPECT_FALSE(list->GetLocation(49, &entry));
}

TEST_F(StationListTest, FillsTheCellsOfANewStation)
{
    LOCATION_ENTRY entry;
    entry.URL = "http://cells.example/";
    entry.Description = "Cells FM";
    entry.Bitrate = "128";
    entry.Size = "12 K";
    entry.Status = "Finished";
    entry.TrackInfo = "Artist - Title";
    entry.Genre = "Jazz";
    entry.Rating = 4;
    entry.RunCount = 17;
    const QDateTime played(QDate(2024, 3, 5), QTime(21, 30));
    entry.LastRunned = oleDate(played);
    const int row = list->AddLocation(&entry);

    // In column order, where Status comes before Size. The numbers set above for rating and play
    // count are expected back as plain text.
    const char* expected[] = {"http://cells.example/", "Cells FM", "128", "Finished", "12 K",
                              "Artist - Title",        "Jazz",     "4",   "17"};
    // Stops before the tenth column, whose text depends on the system's locale and is compared
    // separately below.
    for (int column = 0; column < 9; ++column)
        EXPECT_EQ(Cell(row, column), expected[column]) << column;
    EXPECT_EQ(Cell(row, COLUMN_LAST_PLAYED), QLocale::system().toString(played, QLocale::ShortFormat).toStdString());
    // The stored date is optional, so its presence is asserted before the next line dereferences
    // it.
    ASSERT_TRUE(list->GetRowData(row)->LastRunned);
    EXPECT_DOUBLE_EQ(*list->GetRowData(row)->LastRunned, *entry.LastRunned);
    EXPECT_EQ(list->GetItemImage(row), 10);  // at rest, with track recognition

    std::list<LOCATION_ENTRY*> all;
    Add("http://second.example/", 0);
    // Added with 0 as second argument, this station rests on image 0 instead of 10: the two kinds
    // of station use separate blocks of ten images.
    EXPECT_EQ(list->GetItemImage(1), 0);
    ASSERT_EQ(list->GetAllLocations(all), 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.front()->Description, "Cells FM");
    EXPECT_EQ(all.front()->Status, "Finished");
    EXPECT_EQ(all.front()->Genre, "");  // not among the fields handed out
    EXPECT_EQ(all.back()->URL, "http://second.example/");
    // GetAllLocations fills the list with entries that the caller owns and has to delete.
    for (LOCATION_ENTRY* each : all)
        delete each;
}

TEST_F(StationListTest, TheKeyboardAloneChoosesPlaysAndStopsAStation)
{
    for (const char* url : {"http://a.example/", "http://b.example/", "http://c.example/"})
        Add(url);
    list->show();
    list->setFocus();
    // Home gives the keyboard a known starting row, since adding the stations left the last one
    // selected.
    QTest::keyClick(list.get(), Qt::Key_Home);
    EXPECT_EQ(list->GetNextSelectedItem(-1), 0);
    QTest::keyClick(list.get(), Qt::Key_Down);
    EXPECT_EQ(list->GetNextSelectedItem(-1), 1);
    EXPECT_TRUE(manager->CallsOf("Async").empty()) << "choosing is not playing";

    // Enter plays the chosen station, and stops it while it plays.
    QTest::keyClick(list.get(), Qt::Key_Return);
    ASSERT_EQ(manager->CallsOf("AsyncPlay").size(), 1u);
    EXPECT_NE(manager->CallsOf("AsyncPlay")[0].find("http://b.example/"), std::string::npos);
    EXPECT_TRUE(list->IsPlaying(1));
    // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return; both have to
    // work, and here the second key press stops what the first one started.
    QTest::keyClick(list.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(manager->CallsOf("AsyncStopPlay").size(), 1u);
    list->hide();
}

TEST_F(StationListTest, BringsANewStationIntoViewSelected)
{
    list->show();
    // Far more rows than the viewport can show, so the last one is visible only if the list
    // scrolled to it.
    for (int i = 0; i < 200; ++i)
        Add("http://many" + std::to_string(i) + ".example/");
    EXPECT_EQ(list->GetNextSelectedItem(-1), 199);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    // Lets pending layout and scrolling finish before the row's position is measured.
    QCoreApplication::processEvents();
    const QRect last = list->visualRect(list->model()->index(199, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(last)) << last.y() << " in " << list->viewport()->height();
    EXPECT_EQ(list->currentIndex().row(), 199);
    // An address listed already is brought back into view.
    Add("http://MANY3.example/");
    QCoreApplication::processEvents();
    // Row 3 was scrolled out by the later additions. Unlike the check for the last row, this one
    // is content with a partly visible row.
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->model()->index(3, 0))));
    EXPECT_EQ(list->GetNextSelectedItem(-1), 3);
    list->hide();
}

TEST_F(StationListTest, LeavesLastPlayedEmptyForAnInvalidDate)
{
    // No value, not a number, and two day counts far outside the calendar years of an OLE date:
    // 1e9 days is over two million years ahead, -1e7 more than 27,000 years back.
    const std::optional<OLE_DATE> dates[] = {std::nullopt, std::numeric_limits<double>::quiet_NaN(), 1e9, -1e7};
    for (const std::optional<OLE_DATE>& date : dates) {
        LOCATION_ENTRY entry;
        // The row count makes each address unique; a repeated one would select the earlier row
        // instead of adding a station with the next date.
        entry.URL = "http://date" + std::to_string(list->GetItemCount()) + ".example/";
        entry.LastRunned = date;
        const int row = list->AddLocation(&entry);
        EXPECT_EQ(Cell(row, COLUMN_LAST_PLAYED), "");
        EXPECT_FALSE(list->GetRowData(row)->LastRunned);
    }
    // Before the epoch the fraction is still the time of day.
    const QDateTime early(QDate(1899, 12, 29), QTime(6, 0));
    // -1.25 is one day before 30 December 1899, plus a quarter of a day forward: 29 December at
    // 06:00. Plain addition would give 28 December at 18:00.
    EXPECT_EQ(CLocationList::FormatLastPlayed(-1.25),
              QLocale::system().toString(early, QLocale::ShortFormat).toStdString());
}

TEST_F(StationListTest, CountsAPlayAndKeepsItsTime)
{
    const int row = Add("http://count.example/");
    struct Case {
        const char* before;
        const char* after;
    };
    // A leading number is what counts, so "41 plays" becomes 42 and loses its words; an empty cell
    // or one without a number starts from zero and becomes 1.
    for (const Case& c : {Case{"", "1"}, Case{"7", "8"}, Case{"no number", "1"}, Case{"41 plays", "42"}}) {
        list->SetCellText(row, COLUMN_PLAY_COUNT, c.before);
        // One second of slack, so that a stored time cut to whole seconds still passes the
        // comparison below.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        list->CountPlay(row);
        EXPECT_EQ(Cell(row, COLUMN_PLAY_COUNT), c.after) << c.before;
        ASSERT_TRUE(list->GetRowData(row)->LastRunned);
        EXPECT_GE(*list->GetRowData(row)->LastRunned, oleDate(before));
        EXPECT_NE(Cell(row, COLUMN_LAST_PLAYED), "");
    }
    // With one row, index 1 is just past the end. Both calls must return without touching or
    // adding a row.
    list->CountPlay(1);  // no such row
    list->CountPlay(-1);
    EXPECT_EQ(list->GetItemCount(), 1);
}

TEST_F(StationListTest, RatingCommandsRateTheSelectedRowOnly)
{
    const int first = Add("http://rate-one.example/");
    const int second = Add("http://rate-two.example/");
    Select(first);
    // Relies on the six command ids being consecutive: the distance from ID_RATING_0 is the
    // rating. The loop ends with the first row at 5, which the checks below build on.
    for (UINT command = ID_RATING_0; command <= ID_RATING_5; ++command) {
        EXPECT_TRUE(list->OnCmdMsg(command, CN_COMMAND, nullptr, nullptr));
        EXPECT_EQ(Cell(first, COLUMN_RATING), std::to_string(command - ID_RATING_0));
    }
    EXPECT_EQ(Cell(second, COLUMN_RATING), "0");
    // With nothing selected, the rating command for 2 must change no row: the first stays at 5 and
    // the second at 0.
    list->selectionModel()->clearSelection();
    list->OnCmdMsg(ID_RATING_0 + 2, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Cell(first, COLUMN_RATING), "5");
    EXPECT_EQ(Cell(second, COLUMN_RATING), "0");
}

TEST_F(StationListTest, AnswersTheLookUpsOfTheDirectorAndTheScheduler)
{
    const int a = Add("http://a.example/");
    const int b = Add("http://b.example/");
    const int c = Add("http://c.example/");
    // Adding a station selects it, so the selection has to be cleared to see what the lookups
    // answer without one.
    list->selectionModel()->clearSelection();
    EXPECT_EQ(list->GetLocationUrl(kSelectedRow), "");
    EXPECT_EQ(list->GetLocationUrl(kActiveRow), "");
    EXPECT_FALSE(list->HasSelection());
    // Idle means that a row is selected and not active; an empty selection does not qualify.
    EXPECT_FALSE(list->IsSelectionIdle());
    EXPECT_EQ(list->GetActiveItem(), -1);

    // The states are written straight into the records, so no ripper is involved. The stopping row
    // is the uppermost, which shows that the search for the active row passes over it and takes b,
    // the first one recording or playing.
    list->GetRowData(b)->State = CLocationList::STATE_RECORDING;
    list->GetRowData(c)->State = CLocationList::STATE_PLAYING;
    list->GetRowData(a)->State = CLocationList::STATE_STOPPING;
    EXPECT_EQ(list->GetActiveItem(), b);
    EXPECT_EQ(list->GetStoppingItem(), a);
    EXPECT_EQ(list->GetLocationUrl(kActiveRow), "http://b.example/");
    EXPECT_TRUE(list->IsRecording(kActiveRow));
    EXPECT_FALSE(list->IsPlaying(kActiveRow));
    Select(c);
    EXPECT_TRUE(list->IsPlaying(kSelectedRow));
    EXPECT_FALSE(list->IsSelectionIdle());
    EXPECT_TRUE(list->IsActive(c));
    EXPECT_FALSE(list->IsActive(a));
    Select(a);
    // A stopping station already counts as idle, although its state is not zero.
    EXPECT_TRUE(list->IsSelectionIdle());
    EXPECT_TRUE(list->HasRows());

    // The list is normally limited to a single selected row, which could not hold b and c
    // together.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    EXPECT_EQ(list->SelectActiveItems(), 3);
    EXPECT_EQ(list->GetItemState(b, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(list->GetItemState(c, LVIS_SELECTED), LVIS_SELECTED);

    // A row whose data is on its way (a move) counts as every state.
    const int bare = list->InsertItem(list->GetItemCount(), "http://bare.example/");
    EXPECT_EQ(list->GetRowState(bare), CLocationList::STATE_UNKNOWN);
    // With b and c at rest and a merely stopping, the row without a record is the one left that
    // can answer as active.
    list->GetRowData(b)->State = 0;
    list->GetRowData(c)->State = 0;
    EXPECT_EQ(list->GetActiveItem(), bare);
    list->DeleteItem(bare);
}

TEST_F(StationListTest, ColoursTheRowsOfRunningStations)
{
    const QColor window(Qt::white);
    EXPECT_EQ(CLocationList::GetRowBackground(0, window), window);
    EXPECT_EQ(CLocationList::GetRowBackground(CLocationList::STATE_STOPPING, window), window);
    EXPECT_EQ(CLocationList::GetRowBackground(CLocationList::STATE_PLAYING, window), QColor(0xE0, 0xF4, 0xFF));
    EXPECT_EQ(CLocationList::GetRowBackground(CLocationList::STATE_RECORDING, window), QColor(0xE0, 0xF4, 0xFF));
    EXPECT_EQ(CLocationList::GetRowBackground(3, window), QColor(0xE0, 0xFF, 0xE0));

    // As painted: a blank stretch of each row, no row selected.
    const int idle = Add("http://idle.example/");
    const int playing = Add("http://playing.example/");
    const int both = Add("http://both.example/");
    list->GetRowData(playing)->State = CLocationList::STATE_PLAYING;
    list->GetRowData(both)->State = CLocationList::STATE_PLAYING | CLocationList::STATE_RECORDING;
    // A selected row would be painted in the highlight colour, and grid lines could run through
    // the sampled pixels, so both are turned off before the picture is taken.
    list->selectionModel()->clearSelection();
    list->SetGridMode(CListViewEx::GRID_NONE);
    list->show();
    const QImage shot = list->viewport()->grab().toImage();
    // Five pixels into the genre column, which these stations leave empty, so the pixel shows
    // background and not text.
    const int genre = list->header()->sectionViewportPosition(COLUMN_GENRE) + 5;
    auto colourOf = [&](int row) {
        // The rectangle belongs to column 0, but just its vertical centre is used; the horizontal
        // position comes from the genre column.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return QColor(shot.pixel(genre, rect.center().y()));
    };
    EXPECT_EQ(colourOf(idle), list->palette().color(QPalette::Base));
    EXPECT_EQ(colourOf(playing), QColor(0xE0, 0xF4, 0xFF));
    // Playing and recording together has a colour of its own, not the one the two states share
    // when alone.
    EXPECT_EQ(colourOf(both), QColor(0xE0, 0xFF, 0xE0));
    list->hide();
}

TEST_F(StationListTest, AnimatesTheUpperActiveRowOnly)
{
    const int idle = Add("http://idle.example/", 0);
    const int upper = Add("http://upper.example/", 1);
    const int lower = Add("http://lower.example/", 0);
    // Two runs of ten frames: 0 to 9 for stations without track recognition, 10 to 19 for those
    // with it.
    EXPECT_EQ(MakeStationImages().size(), 20u);

    list->OnTimer(CLocationList::TIMER_ACTIVE_ROW);  // nothing runs: nothing moves
    EXPECT_EQ(list->GetItemImage(upper), 10);

    list->GetRowData(upper)->State = CLocationList::STATE_PLAYING;
    list->GetRowData(lower)->State = CLocationList::STATE_RECORDING;
    std::vector<int> frames;
    // Eleven ticks are one full round and one more: from 10 at rest the first shows 11, the tenth
    // wraps from 19 back to 10, and the last shows 11 again.
    for (int tick = 0; tick < 11; ++tick) {
        list->OnTimer(CLocationList::TIMER_ACTIVE_ROW);
        frames.push_back(list->GetItemImage(upper));
    }
    EXPECT_EQ(frames, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 10, 11}));
    EXPECT_EQ(list->GetItemImage(lower), 0);
    EXPECT_EQ(list->GetItemImage(idle), 0);
    list->OnTimer(CLocationList::TIMER_ACTIVE_ROW + 1);  // another timer
    EXPECT_EQ(list->GetItemImage(upper), 11);

    // Without track recognition the first ten frames.
    list->GetRowData(upper)->State = 0;
    list->OnTimer(CLocationList::TIMER_ACTIVE_ROW);
    // The frame position belongs to the list, not to the row: the upper row stopped at position 1,
    // so the next tick shows position 2 on the lower row, which had been resting on image 0. The
    // foreign timer's tick did not advance it.
    EXPECT_EQ(list->GetItemImage(lower), 2);
}

TEST_F(StationListTest, FollowsTheManagerFromCreationToDestruction)
{
    EXPECT_EQ(manager->SinkCount(), 1u);
    EXPECT_TRUE(list->IsConnectedToManager());
    Add("http://kept.example/");
    // Called directly, so that the state between disconnecting and the end of the object can be
    // examined.
    list->OnDestroy();
    EXPECT_EQ(manager->SinkCount(), 0u);
    EXPECT_FALSE(list->IsConnectedToManager());
    // The rows stay until the control goes; their data does not.
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetRowData(0), nullptr);
    list.reset();  // a second OnDestroy from the destructor does nothing
}

TEST_F(StationListTest, WithoutAManagerItIsAListThatCannotStartAnything)
{
    // The order matters: the old list goes first, while the manager it is connected to still
    // exists. Only then is the manager released and a new list built on a host without one.
    list.reset();
    host.manager.Release();
    list = std::make_unique<CLocationList>(nullptr, &host);
    // The host still holds the pointer to the destroyed list until this line replaces it.
    host.list = list.get();
    SendInitialUpdate(list.get());
    const int row = Add("http://lonely.example/");
    EXPECT_FALSE(list->IsConnectedToManager());
    list->Play(row, nullptr);
    // A failed start must not leave the row marked as playing; the failure shows in the status
    // cell alone.
    EXPECT_EQ(list->GetRowState(row), 0);
    EXPECT_EQ(Cell(row, COLUMN_STATUS), "Failed");
    list->Record(row, nullptr);
    EXPECT_EQ(list->GetRowState(row), 0);
    // CanPlay does not depend on a manager, while CanRecord does refuse here.
    EXPECT_TRUE(list->CanPlay());
    EXPECT_FALSE(list->CanRecord(row));
}

// --- Moving rows --------------------------------------------------------------

class DropTargetTest : public StationListTest {
protected:
    void SetUp() override
    {
        StationListTest::SetUp();
        for (const char* name : {"A", "B", "C", "D"}) {
            LOCATION_ENTRY entry;
            entry.URL = std::string("http://") + name + ".example/";
            entry.Genre = std::string("genre ") + name;
            list->AddLocation(&entry);
        }
        // Genre hidden: its text lives only in the row's record.
        list->OnHeaderMenuCommand(CListViewEx::ID_COLUMN_FIRST + COLUMN_GENRE);
        ASSERT_EQ(list->FindColumn(COLUMN_GENRE), -1);
        // Image 13 is not a resting image, so a move that worked the image out afresh instead of
        // carrying it along would show up in row 1.
        list->SetItemImage(1, 13);
        // The tests turn rows into points and back, which needs a list that has been laid out.
        list->show();
    }

    std::string Order() const
    {
        std::string order;
        for (int row = 0; row < list->GetItemCount(); ++row)
            order += Cell(row, COLUMN_LOCATION).substr(7, 1);
        return order;
    }

    // In viewport coordinates, as the drop target and the drag events below take them.
    QPoint PointOf(int row) const { return list->visualRect(list->model()->index(row, 1)).center(); }

    // The caller owns the returned object; the tests put it into a unique_ptr at once.
    QMimeData* RowDrag(int row) const
    {
        auto* data = new QMimeData;
        data->setData(kStrandelClipboardFormat, MakeRowDragPayload(row));
        return data;
    }
};

TEST_F(DropTargetTest, MovesADroppedRowBeforeOrAfterTheRowUnderIt)
{
    struct Case {
        int source;
        int target;
        const char* order;
        int selected;
    };
    // Dragged down, a row lands after its target; dragged up, before it. Row 1 onto 3 takes B out,
    // leaving ACD, and puts it behind D: ACDB. Row 3 onto 1 puts D ahead of B: ADBC. Either way
    // the moved row ends at the target's old index.
    const Case cases[] = {
        {1, 3, "ACDB", 3}, {3, 1, "ADBC", 1}, {1, 1, "ABCD", 1}, {0, 3, "BCDA", 3}, {3, 0, "DABC", 0}};
    bool first = true;
    for (const Case& c : cases) {
        // Each case needs the list back in the order ABCD. The framework has already run SetUp for
        // the first case and runs the final TearDown, so the pair is called by hand just between
        // cases.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        SCOPED_TRACE(std::to_string(c.source) + " onto " + std::to_string(c.target));
        // Kept as a pointer to check that the very same record travels with the row, not a copy.
        // It also carries the hidden genre text.
        ITEM_TEXT* record = list->GetItemData(c.source);
        const int image = list->GetItemImage(c.source);
        const std::string genre = Cell(c.source, COLUMN_GENRE);
        std::unique_ptr<QMimeData> drag(RowDrag(c.source));
        EXPECT_TRUE(
            list->GetDropTarget()->OnDrop(list.get(), drag.get(), CDropTarget::DROPEFFECT_MOVE, PointOf(c.target)));
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(list->GetItemData(c.selected), record);
        EXPECT_EQ(list->GetItemImage(c.selected), image);
        EXPECT_EQ(Cell(c.selected, COLUMN_GENRE), genre);
        EXPECT_EQ(list->GetNextSelectedItem(-1), c.selected);
        EXPECT_EQ(list->GetSelectedCount(), 1);
    }
}

TEST_F(DropTargetTest, TakesOnlyRowDragsOverRows)
{
    QMimeData files;
    // An address as plain text is still no row drag: what counts is the list's own clipboard
    // format.
    files.setText("http://not.a.row/");
    EXPECT_EQ(list->GetDropTarget()->OnDragOver(list.get(), &files, PointOf(1)), CDropTarget::DROPEFFECT_NONE);
    EXPECT_FALSE(list->GetDropTarget()->OnDrop(list.get(), &files, CDropTarget::DROPEFFECT_MOVE, PointOf(1)));

    std::unique_ptr<QMimeData> drag(RowDrag(0));
    const QPoint below(10, list->viewport()->height() - 2);
    // Makes sure that the four rows leave blank space at the bottom; in a lower window this point
    // would hit a row and the checks would mean something else.
    ASSERT_FALSE(list->indexAt(below).isValid());
    EXPECT_EQ(list->GetDropTarget()->OnDragOver(list.get(), drag.get(), below), CDropTarget::DROPEFFECT_NONE);
    EXPECT_EQ(list->GetDropTarget()->OnDragOver(list.get(), drag.get(), PointOf(2)), CDropTarget::DROPEFFECT_MOVE);
    EXPECT_EQ(list->GetNextSelectedItem(-1), 2);  // the row under the cursor shows where it lands

    // Below the last row, or an index of no row: the drop is taken, nothing moves.
    EXPECT_TRUE(list->GetDropTarget()->OnDrop(list.get(), drag.get(), CDropTarget::DROPEFFECT_MOVE, below));
    // Index 9 does not exist in a list of four rows, as when rows have gone since the drag began.
    std::unique_ptr<QMimeData> stale(RowDrag(9));
    EXPECT_TRUE(list->GetDropTarget()->OnDrop(list.get(), stale.get(), CDropTarget::DROPEFFECT_MOVE, PointOf(0)));
    QMimeData shortPayload;
    // One byte where a row index takes four, so no index can be read from it.
    shortPayload.setData(kStrandelClipboardFormat, QByteArray("\x01", 1));
    EXPECT_TRUE(list->GetDropTarget()->OnDrop(list.get(), &shortPayload, CDropTarget::DROPEFFECT_MOVE, PointOf(0)));
    EXPECT_EQ(Order(), "ABCD");

    // The index travels as a signed number, so -2 comes back unchanged.
    EXPECT_EQ(ReadRowDragPayload(MakeRowDragPayload(-2)), -2);
    // Four bytes, lowest first: 258 is 1 * 256 + 2, hence 02 01 00 00. The explicit length is
    // needed because the text contains zero bytes.
    EXPECT_EQ(MakeRowDragPayload(258), QByteArray("\x02\x01\x00\x00", 4));
}

TEST_F(DropTargetTest, ADropOnTheListMovesTheRow)
{
    // As Qt delivers a drag: the list takes it on entering, then the drop.
    std::unique_ptr<QMimeData> drag(RowDrag(0));
    QDragEnterEvent enter(PointOf(2), Qt::MoveAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, the widget inside an item view that receives its drag events.
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    QDropEvent drop(PointOf(2), Qt::MoveAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // A was dragged down onto C, so it lands behind it: BCAD.
    EXPECT_EQ(Order(), "BCAD");

    // A drag of something else is left to the list's own handling.
    QMimeData text;
    text.setText("words");
    QDragEnterEvent other(PointOf(1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_EQ(Order(), "BCAD");
}
