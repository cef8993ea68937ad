// The station file and the imports and exports of the station list:
// radios.xml kept between runs, other programs' playlists and station lists
// read, the list written as XML, M3U and PLS and read back.
#include "radio_test_support.h"

#include "views/radio/centered_file_dialog.h"
#include "views/radio/drop_target.h"
#include "views/radio/station_file.h"

#include "app/app_messages.h"
#include "app/dialog_look.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "app/station_address.h"
#include "support/temp_dir.h"
#include "xml/document.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

using namespace radio::test;
namespace fs = std::filesystem;

namespace {

// The rows as "id|url|description|bitrate|status|size|track|genre|rating|runs|recognition|last".
std::vector<std::string> Rows(CLocationList& list)
{
    std::vector<std::string> rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        const CLocationList::ITEM_DATA* data = list.GetRowData(row);
        std::string text = std::to_string(data ? data->ID : 0);
        for (int column = 0; column < CLocationList::kColumnCount - 1; ++column)
            text += "|" + list.GetCellText(row, column);
        text += "|" + std::to_string(data ? data->TrackRecognition : -1);
        text += "|" + (data && data->LastRunned ? FormatStationDate(*data->LastRunned) : std::string("-"));
        rows.push_back(text);
    }
    return rows;
}

std::vector<std::string> Urls(CLocationList& list)
{
    std::vector<std::string> urls;
    for (int row = 0; row < list.GetItemCount(); ++row)
        urls.push_back(list.GetCellText(row, COLUMN_LOCATION));
    return urls;
}

class StationFileTest : public StationListTest {
protected:
    void SetUp() override
    {
        StationListTest::SetUp();
        host.options.m_nNewURLAction = 3;  // imports start nothing unless a test asks
    }

    // The list as the program makes it again on its next start.
    void Restart()
    {
        list.reset();
        list = std::make_unique<CLocationList>(nullptr, &host);
        host.list = list.get();
        list->resize(900, 400);
        SendInitialUpdate(list.get());
    }

    // A new list over the station file text.
    void StartWith(const std::string& stationFile)
    {
        list.reset();
        ASSERT_TRUE(orvane::test::writeFile(CLocationList::GetStationFilePath(), stationFile));
        host.Clear();
        Restart();
    }

    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(orvane::test::writeFile(path, text));
        return path;
    }

    void ClearList()
    {
        for (int row = list->GetItemCount() - 1; row >= 0; --row) {
            list->DeleteRowData(row);
            list->DeleteItem(row);
        }
    }

    bool Logged(const std::string& part) const
    {
        for (const std::string& text : host.LogTexts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    orvane::test::TempDir dir;
};

std::string Location(const std::string& url, const std::string& idElement = "", const std::string& attributes = "",
                     const std::string& more = "")
{
    return "<Location" + attributes + "><URL>" + url + "</URL>" + more + idElement + "</Location>";
}

std::string PlayList(const std::string& locations)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PlayList ver=\"1.0\">" + locations + "</PlayList>";
}

}  // namespace

TEST_F(StationFileTest, StationsComeBackOnTheNextStartWithTheirIdsRatingsAndFlags)
{
    LOCATION_ENTRY first;
    first.URL = "http://one.example:8000/live";
    first.Description = "Rock & <Roll> \"FM\" 'n' Ünïcode ラジオ";
    first.Bitrate = "128";
    first.Size = "12 MB";
    first.Status = "Finished";
    first.TrackInfo = "Artist - Title";
    first.Genre = "Rock";
    first.ID = 41;
    first.Rating = 4;
    first.RunCount = 17;
    first.TrackRecognition = 0;
    ASSERT_TRUE(ParseStationDate("2026-03-04T05:06:07", &first.LastRunned.emplace()));
    list->AddLocation(&first);
    LOCATION_ENTRY second;
    second.URL = "mms://two.example/stream?a=1&b=2";
    second.ID = 7;
    list->AddLocation(&second);
    Add("three.example/x");  // the next id
    list->CountPlay(2);
    const std::vector<std::string> before = Rows(*list);
    ASSERT_EQ(before.size(), 3u);

    Restart();
    EXPECT_EQ(Rows(*list), before);
    EXPECT_EQ(list->GetCellText(0, COLUMN_STATUS), "Finished");
    EXPECT_EQ(list->GetRowState(0), 0);
    // New stations go on after the largest id kept.
    EXPECT_EQ(list->GetLocationId(Add("http://four.example/")), 42u);

    // The file: declaration, root, children in order, attributes; a row
    // without a last play has no LastRunned.
    list.reset();
    // (Layout between the elements aside.)
    const std::string text = QString::fromStdString(orvane::test::readFile(CLocationList::GetStationFilePath()))
                                 .replace(QRegularExpression(">\\s+<"), QStringLiteral("><"))
                                 .toStdString();
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PlayList ver=\"1.0\"><Location TrackRecognition=\"0\" Rating=\"4\" RunCount=\"17\" "
                        "LastRunned=\"2026-03-04T05:06:07\"><URL>http://one.example:8000/live</URL><Description>"
                        "Rock &amp; &lt;Roll&gt; \"FM\" 'n' Ünïcode ラジオ</Description><Bitrate>128</Bitrate>"
                        "<Status>Finished</Status><Size>12 MB</Size><TrackInfo>Artist - Title</TrackInfo>"
                        "<Genre>Rock</Genre><ID>41</ID></Location>"
                        "<Location TrackRecognition=\"1\" Rating=\"0\" RunCount=\"0\"><URL>"),
              std::string::npos)
        << text;
}

// Every road that changes what the station file holds writes it a moment
// later, not only at the program's end, so a crash or a kill loses nothing
// done before it; a start that only reads the file writes nothing.
TEST_F(StationFileTest, EveryChangeOfTheStationsReachesTheFileAMomentLater)
{
    const std::string path = CLocationList::GetStationFilePath();
    const std::string start =
        PlayList(Location("http://a.example/", "<ID>1</ID>") + Location("http://b.example/", "<ID>2</ID>") +
                 Location("http://c.example/", "<ID>3</ID>"));
    StartWith(start);
    ASSERT_TRUE(list->GetStationFileSaver());
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !list->GetStationFileSaver()->IsPending(); }));
    EXPECT_EQ(orvane::test::readFile(path), start) << "reading the file writes nothing";

    host.options.m_bInternalPlayer = TRUE;
    const LONG idA = 1;
    const CComBSTR urlA("http://a.example/");
    struct Road {
        const char* name;
        std::function<void()> change;
        std::string written;  // a part of the file that shows the change
        std::string gone = {};  // a part that is no longer there
    };
    const std::vector<Road> roads = {
        {"added", [&] { Add("http://d.example/"); }, "<URL>http://d.example/</URL>"},
        {"a playlist imported",
         [&] { list->ImportList(File("more.m3u", "http://e.example/\nhttp://f.example/\n"), FALSE); },
         "<URL>http://f.example/</URL>"},
        {"handed over by a second start", [&] { list->ImportList("http://g.example/", FALSE); },
         "<URL>http://g.example/</URL>"},
        {"rated",
         [&] {
             Select(0);
             list->OnCmdMsg(ID_RATING_0 + 4, CN_COMMAND, nullptr, nullptr);
         },
         "Rating=\"4\""},
        {"played: counted, its time and status", [&] { list->Play(0, nullptr); }, "RunCount=\"1\""},
        {"its track named",
         [&] {
             manager->texts["PlayingTrackName"] = "Song A";
             manager->texts["StreamName"] = "A Radio";
             manager->longs["StreamBitRate"] = 128;
             manager->longs["TotalRippedDataSize"] = 4096;
             manager->Raise(RipperEventDispid::OnRippingProgress, idA);
         },
         "<TrackInfo>Song A</TrackInfo>"},
        {"its run ended", [&] { manager->Raise(RipperEventDispid::OnDisconnected, urlA, idA); },
         "<Status>Failed</Status>"},
        // The first station, rated and played, goes after the third.
        {"dragged to another place", [&] { CDropTarget::MoveRow(list.get(), 0, 2); },
         "<ID>3</ID></Location><Location TrackRecognition=\"1\" Rating=\"4\""},
        // Down the addresses: the last station comes first.
        {"sorted by a column",
         [&] {
             list->OnColumnClick(0);
             if (Cell(0, COLUMN_LOCATION) == "http://a.example/")
                 list->OnColumnClick(0);
         },
         "<ID>7</ID></Location><Location"},
        {"removed",
         [&] {
             Select(list->FindByUrl("http://d.example/"));
             list->OnRemoveLocation();
         },
         "<URL>http://e.example/</URL>", "<URL>http://d.example/</URL>"},
        {"all removed", [&] { list->OnRemoveAll(); }, "<PlayList ver=\"1.0\"/>", "<Location"},
    };
    // The file's text without the blanks between its elements.
    const auto fileText = [&] {
        return QString::fromStdString(orvane::test::readFile(path))
            .replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"))
            .toStdString();
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string before = fileText();
        road.change();
        ASSERT_TRUE(StationFileSaved(*list)) << "the file holds what the list holds";
        const std::string after = fileText();
        EXPECT_NE(after, before);
        EXPECT_NE(after.find(road.written), std::string::npos) << after;
        if (!road.gone.empty()) {
            EXPECT_EQ(after.find(road.gone), std::string::npos) << after;
        }
    }
}

// A burst of changes is written once, after it: nothing while an import of
// many stations runs. The running figures of a station (its size) wait
// longer, and the end of the program writes them.
TEST_F(StationFileTest, ABurstIsWrittenAfterItAndARunningStationsSizeLater)
{
    const std::string path = CLocationList::GetStationFilePath();
    Add("http://a.example/");
    ASSERT_TRUE(StationFileSaved(*list));
    const std::string before = orvane::test::readFile(path);
    std::string playlist = "[playlist]\n";
    for (int i = 1; i <= 500; ++i)
        playlist += "File" + std::to_string(i) + "=http://s" + std::to_string(i) + ".example/\n";
    list->ImportList(File("many.pls", playlist), FALSE);
    EXPECT_EQ(list->GetItemCount(), 501);
    EXPECT_EQ(orvane::test::readFile(path), before) << "nothing written during the import";
    EXPECT_LE(list->GetStationFileSaver()->GetPendingMs(), CStationFileSaver::kSoonMs);
    ASSERT_TRUE(StationFileSaved(*list));
    EXPECT_NE(orvane::test::readFile(path).find("<URL>http://s500.example/</URL>"), std::string::npos);

    // The size of a running station: written later, and at the end.
    const LONG id = static_cast<LONG>(list->GetLocationId(0));
    manager->texts["StreamName"] = "A Radio";
    manager->longs["StreamBitRate"] = 128;
    manager->longs["TotalRippedDataSize"] = 2048;
    manager->Raise(RipperEventDispid::OnRippingProgress, id);
    ASSERT_TRUE(StationFileSaved(*list));
    manager->longs["TotalRippedDataSize"] = 8192;
    manager->Raise(RipperEventDispid::OnRippingProgress, id);
    EXPECT_GT(list->GetStationFileSaver()->GetPendingMs(), CStationFileSaver::kSoonMs);
    Restart();
    EXPECT_EQ(Cell(0, COLUMN_SIZE), "8 K");
}

// A stream's name or title that XML cannot hold (a control character) is
// written so the file still reads back: the next start finds every station.
TEST_F(StationFileTest, AStreamTitleWithAControlCharacterLeavesAFileThatReadsBack)
{
    Add("http://a.example/");
    Add("http://b.example/");
    manager->texts["PlayingTrackName"] = "Song\x01 Two";
    manager->texts["StreamName"] = "Radio\x1B";
    manager->longs["StreamBitRate"] = 128;
    manager->Raise(RipperEventDispid::OnRippingProgress, static_cast<LONG>(list->GetLocationId(0)));
    ASSERT_EQ(Cell(0, COLUMN_TRACK_INFO), "Song\x01 Two");
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !list->GetStationFileSaver()->IsPending(); }));
    host.Clear();
    Restart();
    EXPECT_EQ(Urls(*list), (std::vector<std::string>{"http://a.example/", "http://b.example/"}));
    EXPECT_EQ(Cell(0, COLUMN_TRACK_INFO), "Song\xEF\xBF\xBD Two");
    EXPECT_EQ(Cell(0, COLUMN_DESCRIPTION), "Radio\xEF\xBF\xBD");
    EXPECT_FALSE(Logged("cannot be read"));
}

// A file that cannot be written (here: larger than the process may write)
// keeps the stations it had; the log says so once, however many changes
// fail, and says when the list is saved again.
TEST_F(StationFileTest, AStationFileThatCannotBeWrittenKeepsItsStationsAndSaysSoOnce)
{
    const std::string path = CLocationList::GetStationFilePath();
    Add("http://kept.example/");
    ASSERT_TRUE(StationFileSaved(*list));
    const std::string kept = orvane::test::readFile(path);
    const auto failures = [&] {
        int count = 0;
        for (const std::string& text : host.LogTexts())
            count += text.find("Cannot save the station list " + path) != std::string::npos ? 1 : 0;
        return count;
    };
    // The next failed attempt puts the save off to later.
    const auto attemptFailed = [&] {
        return orvane::test::qtRunUntil(
            [&] { return list->GetStationFileSaver()->GetPendingMs() > CStationFileSaver::kSoonMs; }, 10000);
    };
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit full = limit;
    const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Add("http://new1.example/");
    const bool firstFailed = attemptFailed();
    Add("http://new2.example/");
    const bool secondFailed = attemptFailed();
    const std::string during = orvane::test::readFile(path);
    setrlimit(RLIMIT_FSIZE, &full);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(firstFailed && secondFailed);
    EXPECT_EQ(during, kept) << "the old file stays whole";
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(Logged("File too large")) << host.LogTexts().size();

    Add("http://new3.example/");
    ASSERT_TRUE(StationFileSaved(*list));
    for (const char* url : {"http://new1.example/", "http://new2.example/", "http://new3.example/"})
        EXPECT_NE(orvane::test::readFile(path).find(url), std::string::npos) << url;
    EXPECT_TRUE(Logged("The station list " + path + " is saved again"));
    EXPECT_EQ(failures(), 1);
}

// The program closed while stations played and recorded: at the next start
// nothing runs, so none shows a status, size or track of that run; the file
// keeps its elements, and a station at rest keeps its texts.
TEST_F(StationFileTest, AStationSavedWhileItRanComesBackAtRest)
{
    std::string locations;
    int station = 0;
    for (const char* status :
         {"Play", "Record", "Record/Play", "No sound", "Record, no sound", "Reconnecting", "Finished", "Failed"})
        locations +=
            Location("http://" + std::to_string(++station) + ".example/live", "", " TrackRecognition=\"1\"",
                     std::string("<Status>") + status + "</Status><Size>2311 K</Size><TrackInfo>A - B</TrackInfo>");
    StartWith(PlayList(locations));
    ASSERT_EQ(list->GetItemCount(), 8);
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        const bool ran = row < 6;
        EXPECT_EQ(list->GetCellText(row, COLUMN_STATUS).empty(), ran);
        EXPECT_EQ(list->GetCellText(row, COLUMN_SIZE), ran ? "" : "2311 K");
        EXPECT_EQ(list->GetCellText(row, COLUMN_TRACK_INFO), ran ? "" : "A - B");
        EXPECT_FALSE(list->IsActive(row));
    }
    EXPECT_EQ(list->GetCellText(6, COLUMN_STATUS), "Finished");
    EXPECT_EQ(list->GetCellText(7, COLUMN_STATUS), "Failed");
    EXPECT_EQ(list->GetActiveItem(), -1);

    list.reset();
    const std::string text = orvane::test::readFile(CLocationList::GetStationFilePath());
    for (const char* element : {"Status", "Size", "TrackInfo"})
        EXPECT_EQ(QString::fromStdString(text).count(QString("<%1").arg(element)), 8) << element;
}

TEST_F(StationFileTest, TheListOpensAtItsTopAndAnImportShowsItsLastStationWhole)
{
    std::string locations;
    for (int i = 0; i < 60; ++i)
        locations += Location("http://s" + std::to_string(i) + ".example/");
    list.reset();
    ASSERT_TRUE(orvane::test::writeFile(CLocationList::GetStationFilePath(), PlayList(locations)));
    // As the program opens it: made, its stations read, then shown.
    list = std::make_unique<CLocationList>(nullptr, &host);
    list->resize(900, 300);
    SendInitialUpdate(list.get());
    list->show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const auto rect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(rect(0).top(), 0) << "the first rows are not scrolled away";
    EXPECT_EQ(list->GetNextSelectedItem(-1), 0);
    EXPECT_EQ(list->currentIndex().row(), 0);

    // Scrolled to the end, the last row stands on the bottom edge: no
    // empty row below it.
    list->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(rect(59).bottom(), list->viewport()->rect().bottom());

    // An imported list's last new station is chosen and shown whole.
    list->scrollToTop();
    std::string playlist;
    for (int i = 0; i < 5; ++i)
        playlist += "http://new" + std::to_string(i) + ".example/\n";
    list->ImportList(File("more.m3u", playlist), FALSE);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetNextSelectedItem(-1), 64);
    EXPECT_TRUE(list->viewport()->rect().contains(rect(64))) << rect(64).y();
}

TEST_F(StationFileTest, TheEnginesNameOfAnUntitledTrackIsNeitherShownNorSaved)
{
    // Earlier versions saved it.
    StartWith(PlayList(Location("http://untitled.example/", "<ID>3</ID>", "",
                                std::string("<TrackInfo>") + kUntitledTrack + "</TrackInfo>") +
                       Location("http://titled.example/", "<ID>4</ID>", "", "<TrackInfo>A - B</TrackInfo>")));
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetCellText(0, COLUMN_TRACK_INFO), "");
    EXPECT_EQ(list->GetCellText(1, COLUMN_TRACK_INFO), "A - B");
    list.reset();
    const std::string saved = orvane::test::readFile(CLocationList::GetStationFilePath());
    EXPECT_EQ(saved.find(kUntitledTrack), std::string::npos) << saved;
    EXPECT_NE(saved.find("A - B"), std::string::npos) << saved;
}

TEST_F(StationFileTest, TheOwnFileKeepsIdsUniqueAndLosesNoStation)
{
    StartWith(PlayList(Location("http://a/", "<ID>5</ID>") + Location("http://A/", "<ID>9</ID>") +
                       Location("http://b/", "<ID>5</ID>") + Location("http://c/", "<ID>3</ID>") +
                       Location("http://d/") + Location("http://e/", "<ID>x7</ID>") +
                       Location("http://f/", "<ID>-5</ID>", " Rating=\"5\" RunCount=\"oops\" LastRunned=\"never\"")));
    // The same address twice keeps the first; no station is lost on a bad id.
    EXPECT_EQ(Urls(*list),
              (std::vector<std::string>{"http://a/", "http://b/", "http://c/", "http://d/", "http://e/", "http://f/"}));
    std::vector<UINT> ids;
    for (int row = 0; row < list->GetItemCount(); ++row)
        ids.push_back(list->GetLocationId(row));
    // b's 5 is taken: it gets the next id (6), and the log names it; d has
    // none and comes after 3 and 5: 7; e's id is no number: 8; f's is
    // negative as a station's lParam: 9.
    EXPECT_EQ(ids, (std::vector<UINT>{5, 6, 3, 7, 8, 9}));
    EXPECT_TRUE(Logged("Warning: Duplicate location id (5) found. Setting up new id (6)"));
    EXPECT_TRUE(Logged("http://e/ has an id that is not a number (x7)"));
    // Attributes that do not convert keep their defaults.
    EXPECT_EQ(list->GetCellText(5, COLUMN_RATING), "5");
    EXPECT_EQ(list->GetCellText(5, COLUMN_PLAY_COUNT), "0");
    EXPECT_EQ(list->GetCellText(5, COLUMN_LAST_PLAYED), "");
    // An own file starts nothing.
    EXPECT_TRUE(manager->calls.empty());
}

TEST_F(StationFileTest, AnUnreadableStationFileIsKeptAsideReportedAndNeverSavedOver)
{
    const std::string path = CLocationList::GetStationFilePath();
    for (const std::string& broken :
         {std::string("<PlayList><Location><URL>http://cut"), std::string("\xff\xfe<\0P", 5),
          std::string("<tasks><Location><URL>http://x/</URL></Location></tasks>")}) {
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            if (entry.path().filename().string().starts_with("radios.xml.damaged-"))
                fs::remove(entry.path());
        StartWith(broken);
        EXPECT_EQ(list->GetItemCount(), 0);
        ASSERT_FALSE(host.log.empty());
        EXPECT_EQ(host.log[0].kind, LOG_ERROR);
        EXPECT_TRUE(host.log[0].shown);
        EXPECT_NE(
            host.log[0].text.find("The station list " + path + " cannot be read; it was kept as " + path + ".damaged-"),
            std::string::npos)
            << host.log[0].text;
        Add("http://new.example/");
        list.reset();
        // The damaged file is whole beside the new one.
        std::string aside;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            if (entry.path().filename().string().starts_with("radios.xml.damaged-"))
                aside = entry.path().string();
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(orvane::test::readFile(aside), broken);
        EXPECT_NE(orvane::test::readFile(path).find("http://new.example/"), std::string::npos);
        list = std::make_unique<CLocationList>(nullptr, &host);  // for TearDown
    }
}

TEST_F(StationFileTest, AnotherProgramsStationListAddsItsNewStationsAndStartsTheLast)
{
    host.options.m_nNewURLAction = 0;
    Add("http://known.example/");
    const std::string path = File(
        "theirs.xml",
        PlayList(Location("http://KNOWN.example/") +
                 Location("http://new.example/a", "<ID>1</ID>", " Rating=\"5\"", "<Genre>Jazz</Genre>") +
                 Location("file:///home/me/a.mp3") + Location("/home/me/b.mp3") + Location("http://new.example/b")));
    list->ImportList(path, FALSE);
    EXPECT_EQ(Urls(*list),
              (std::vector<std::string>{"http://known.example/", "http://new.example/a", "http://new.example/b"}));
    // Ids and statistics of another file are not taken.
    EXPECT_NE(list->GetLocationId(1), 1u);
    EXPECT_EQ(list->GetCellText(1, COLUMN_RATING), "0");
    EXPECT_EQ(list->GetCellText(1, COLUMN_GENRE), "Jazz");
    EXPECT_EQ(list->GetCellText(2, COLUMN_GENRE), "Retrieved from " + path);
    EXPECT_TRUE(Logged("2 entries of " + path + " name files on this computer"));
    // The default action (play) on the last new row.
    ASSERT_EQ(manager->CallsOf("AsyncPlay").size(), 1u);
    EXPECT_NE(manager->CallsOf("AsyncPlay")[0].find("http://new.example/b"), std::string::npos);

    // One such entry is told in the singular.
    const std::string single =
        File("single.xml", PlayList(Location("/home/me/c.mp3") + Location("http://new.example/c")));
    list->ImportList(single, FALSE);
    EXPECT_TRUE(
        Logged("1 entry of " + single + " names a file on this computer rather than a station and was left out"));
}

TEST_F(StationFileTest, PlaylistsOfOtherProgramsGiveTheirStations)
{
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::vector<std::string> urls;
    };
    const std::vector<Case> cases = {
        {"pls with CR LF and no count",
         "a.pls",
         "[playlist]\r\nFile1=http://one.example:8000/live\r\nTitle1=One\r\nLength1=-1\r\n"
         "File2=http://two.example/\r\nVersion=2\r\n",
         {"http://one.example:8000/live", "http://two.example/"}},
        {"pls with upper-case keys and a BOM",
         "b.PLS",
         "\xEF\xBB\xBF[PLAYLIST]\nFILE1=HTTP://Up.Example/Live\n",
         {"HTTP://Up.Example/Live"}},
        {"m3u with #EXTINF, relative and local entries",
         "c.m3u",
         "#EXTM3U\n#EXTINF:-1,Radio One, the best\nhttp://one.example/\n#EXTINF:-1,Local\n../music/a.mp3\n"
         "/home/me/b.mp3\nfile:///home/me/c.mp3\nmms://media.example/live\n",
         {"http://one.example/", "mms://media.example/live"}},
        {"a login in the address",
         "d.m3u",
         "http://user:pa%3Ass@secure.example:8000/live\n",
         {"http://user:pa%3Ass@secure.example:8000/live"}},
        {"asx: every http pass before mms",
         "e.asx",
         "<ASX version=\"3.0\"><Entry><Ref href=\"mms://wm.example/a\"/><Ref href=\"http://wm.example/b\"/>"
         "<Ref href=\"MMST://wm.example/c\"/></Entry></ASX>",
         {"http://wm.example/b", "mms://wm.example/a", "MMST://wm.example/c"}},
        {"a comma, a quote and the last character end an address",
         "f.pls",
         "File1=http://c.example/a,Title\r\nFile2=\"http://q.example/b\"\r\nFile3=http://end.example/z\"",
         {"http://c.example/a", "http://q.example/b", "http://end.example/z\""}},
        {"mmsh has no pass of its own", "g.asx", "<ref href=\"mmsh://only.example/\"/>", {}},
        {"a NUL byte", "h.m3u", std::string("http://nul.example/\n\0\n", 22), {}},
        {"a nested playlist is a station address",
         "i.m3u",
         "http://host.example/other.pls\n",
         {"http://host.example/other.pls"}},
        {"a short file of text", "j.m3u", "abcd:ef", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ClearList();
        Add("http://kept.example/");
        const std::string path = File(test.file, test.text);
        list->ImportList(path, FALSE);
        std::vector<std::string> expected = {"http://kept.example/"};
        expected.insert(expected.end(), test.urls.begin(), test.urls.end());
        EXPECT_EQ(Urls(*list), expected);
        if (!test.urls.empty()) {
            EXPECT_EQ(list->GetCellText(1, COLUMN_GENRE), "Retrieved from " + path);
        }
    }
}

TEST_F(StationFileTest, APlaylistThatCannotBeImportedSaysWhyAndKeepsTheList)
{
    Add("http://kept.example/");
    const std::string huge = dir.file("huge.pls");
    {
        std::ofstream out(huge);
        out << "[playlist]\nFile1=http://big.example/\n";
    }
    fs::resize_file(huge, 100u * 1024 * 1024);
    fs::create_directory(dir.file("folder.m3u"));
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {huge, "Cannot import the playlist " + huge + ": the file is larger than 8 MB"},
        {dir.file("missing.pls"), "Cannot import the playlist " + dir.file("missing.pls") + ": No such file"},
        {dir.file("folder.m3u"), ": not a file"},
        {File("empty.m3u", ""), ": the file is empty"},
        {File("page.pls", "<html><body>Not found</body></html>"), " holds no station address"},
        {File("list.txt", "http://x.example/"), ": not a playlist or station list"},
        {File("bad.xml", "<PlayList><Location>"), ": it is not a station list"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        host.Clear();
        list->ImportList(test.path, FALSE);
        EXPECT_EQ(Urls(*list), std::vector<std::string>{"http://kept.example/"});
        ASSERT_EQ(host.log.size(), 1u);
        EXPECT_EQ(host.log[0].kind, LOG_ERROR);
        EXPECT_NE(host.log[0].text.find(test.reason), std::string::npos) << host.log[0].text;
    }
}

TEST_F(StationFileTest, ExportedListsMatchTheirFormatsAndReadBackAsTheSameStations)
{
    // A playlist gives its http addresses before its mms ones.
    const std::vector<std::string> urls = {"http://one.example:8000/live", "http://user:pw@three.example/?a=1&b=2",
                                           "mms://two.example/a"};
    for (const std::string& url : urls)
        Add(url);
    list->SetCellText(0, COLUMN_DESCRIPTION, "One & <Only>");

    const std::string pls = dir.file("out.pls");
    ASSERT_EQ(list->ExportList(pls), 0);
    EXPECT_EQ(orvane::test::readFile(pls),
              "[playlist]\r\nFile1=http://one.example:8000/live\r\n"
              "File2=http://user:pw@three.example/?a=1&b=2\r\nFile3=mms://two.example/a\r\n"
              "NumberOfEntries=3\r\nVersion=2\r\n");
    QSettings ini(QString::fromStdString(pls), QSettings::IniFormat);
    EXPECT_EQ(ini.value("playlist/NumberOfEntries").toInt(), 3);
    EXPECT_EQ(ini.value("playlist/File3").toString(), "mms://two.example/a");

    const std::string m3u = dir.file("out.M3U");  // any case
    ASSERT_EQ(list->ExportList(m3u), 0);
    EXPECT_EQ(orvane::test::readFile(m3u),
              "#EXTM3U\r\nhttp://one.example:8000/live\r\n"
              "http://user:pw@three.example/?a=1&b=2\r\nmms://two.example/a\r\n");
    const std::string xml = dir.file("out.xml");
    ASSERT_EQ(list->ExportList(xml), 0);
    EXPECT_EQ(list->ExportList(dir.file("out.txt")), EINVAL);
    EXPECT_FALSE(fs::exists(dir.file("out.txt")));

    for (const std::string& file : {pls, m3u, xml}) {
        SCOPED_TRACE(file);
        ClearList();
        list->ImportList(file, FALSE);
        EXPECT_EQ(Urls(*list), urls);
    }
    EXPECT_EQ(list->GetCellText(0, COLUMN_DESCRIPTION), "One & <Only>");

    // An empty list.
    ClearList();
    ASSERT_EQ(list->ExportList(m3u), 0);
    EXPECT_EQ(orvane::test::readFile(m3u), "#EXTM3U\r\n");
    ASSERT_EQ(list->ExportList(pls), 0);
    EXPECT_EQ(orvane::test::readFile(pls), "[playlist]\r\nNumberOfEntries=0\r\nVersion=2\r\n");
    ASSERT_EQ(list->ExportList(xml), 0);
    EXPECT_NE(orvane::test::readFile(xml).find("<PlayList ver=\"1.0\"/>"), std::string::npos);
    // A folder that cannot be written: an error, and the old file stays.
    EXPECT_EQ(list->ExportList(dir.file("none/out.pls")), ENOENT);
}

namespace {

// text as the content of an XML element, line breaks as character references.
std::string XmlText(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '\r': escaped += "&#13;"; break;
        case '\n': escaped += "&#10;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

TEST_F(StationFileTest, EveryWayInRefusesAnAddressThatCannotBeAStreamAndSaysWhy)
{
    struct Way {
        const char* name;
        std::function<void(const std::string& url)> bring;
    };
    const std::vector<Way> ways = {
        {"added (search, navigator, add dialog)",
         [&](const std::string& url) {
             LOCATION_ENTRY entry;
             entry.URL = url;
             EXPECT_EQ(list->AddLocation(&entry), -1);
         }},
        {"handed over by a second start", [&](const std::string& url) { list->ImportList(url, FALSE); }},
        {"named on the command line",
         [&](const std::string& url) {
             host.commandLine = url;
             Restart();
             host.commandLine.clear();
         }},
        {"another program's station list",
         [&](const std::string& url) {
             list->ImportList(File("theirs.xml", PlayList(Location(XmlText(url)) + Location("http://good.example/"))),
                              FALSE);
         }},
        {"a station list named on the command line",
         [&](const std::string& url) {
             host.commandLine = File("LIST.xml", PlayList(Location(XmlText(url)) + Location("http://good.example/")));
             Restart();
             host.commandLine.clear();
         }},
        {"dropped", [&](const std::string& url) { list->OnDropFiles({url}); }},
    };
    struct Bad {
        std::string url;
        const char* shown;  // how the log shows it
        const char* reason;
    };
    const Bad bads[] = {
        {"http://host.example/a\r\nX-Injected: yes", "http://host.example/a\\r\\nX-Injected: yes",
         "it holds a control character"},
        {"http://bad address.example/", "http://bad address.example/", "it holds a blank"},
        {"http://:8000/live", "http://:8000/live", "it names no host"},
        {"ftp://host/x", "ftp://host/x", "it begins with ftp: (a station address begins with http:// or mms://)"},
        {"javascript:alert(1)", "javascript:alert(1)",
         "it begins with javascript: (a station address begins with http:// or mms://)"},
        {"http://127.0.0.1:99999/", "http://127.0.0.1:99999/",
         "it names port 99999 (a port is a number from 1 to 65535)"},
        {"file:///etc/passwd", "file:///etc/passwd", "it names a file on this computer"},
    };
    for (const Way& way : ways) {
        for (const Bad& bad : bads) {
            SCOPED_TRACE(std::string(way.name) + ": " + bad.shown);
            if (std::string(way.name) == "dropped" && bad.url.find('\n') != std::string::npos)
                continue;  // a drop brings one address a line
            ClearList();
            host.Clear();
            way.bring(bad.url);
            QCoreApplication::processEvents();
            for (const std::string& url : Urls(*list))
                EXPECT_EQ(url, "http://good.example/") << "only the good station of a list comes in";
            // Another program's list that names files is told in one line.
            if (bad.url.rfind("file:", 0) == 0 && std::string(way.name).find("station list") != std::string::npos) {
                EXPECT_TRUE(Logged("names a file on this computer rather than a station and was left out"));
                continue;
            }
            EXPECT_TRUE(Logged(std::string("The station ") + bad.shown + " was not added: " + bad.reason))
                << host.LogTexts().size();
            for (const std::string& text : host.LogTexts())
                EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "no line break of the address in the log";
        }
    }
    EXPECT_TRUE(manager->CallsOf("Async").empty()) << "nothing reached the manager";

    // A playlist's addresses end at blanks and line breaks; one without a
    // host is refused in the same words.
    ClearList();
    host.Clear();
    list->ImportList(File("list.pls", "[playlist]\nFile1=http://:8000/x\nFile2=http://ok.example/\n"), FALSE);
    EXPECT_EQ(Urls(*list), std::vector<std::string>{"http://ok.example/"});
    EXPECT_TRUE(Logged("The station http://:8000/x was not added: it names no host"));

    // An address the scan would cut short inside its entry (a blank or a
    // control byte before the entry's end) is refused whole, in every
    // playlist form, and the file's other entries still come in.
    struct Cut {
        const char* file;
        std::string text;
        std::string good;
        std::string shown;
        const char* reason;
    };
    const Cut cuts[] = {
        {"cut.pls", "[playlist]\nFile1=http://bad host.example/x\nFile2=http://ok.example/\n", "http://ok.example/",
         "http://bad host.example/x", "it holds a blank"},
        {"cut.m3u", "#EXTM3U\nhttp://ok.example/\nhttp://h.example/ctl\x01x\n", "http://ok.example/",
         "http://h.example/ctl\\x01x", "it holds a control character"},
        {"cut.asx", "<asx><entry><ref href=\"mms://ok.example/\"/><ref href=\"http://wm.example/a b\"/></entry></asx>",
         "mms://ok.example/", "http://wm.example/a b", "it holds a blank"},
        {"cut.ram", "http://ok.example/\r\nhttp://r.example/x\ty\r\n", "http://ok.example/", "http://r.example/x\\ty",
         "it holds a control character"},
        {"cut.asf", "[Reference]\r\nRef1=http://wm.example/a b.asf\r\nRef2=http://ok.example/\r\n",
         "http://ok.example/", "http://wm.example/a b.asf", "it holds a blank"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.file);
        ClearList();
        host.Clear();
        list->ImportList(File(cut.file, cut.text), FALSE);
        EXPECT_EQ(Urls(*list), std::vector<std::string>{cut.good});
        EXPECT_TRUE(Logged("The station " + cut.shown + " was not added: " + cut.reason)) << host.LogTexts().size();
        for (const std::string& text : host.LogTexts())
            EXPECT_EQ(text.find_first_of("\r\n\t\x01"), std::string::npos) << text;
    }
}

// The user's own stations are never lost to the address check: one it
// refuses comes back as it was saved, shows, and goes to no ripper or player.
TEST_F(StationFileTest, AnOwnStationWithABadAddressIsKeptButNeverPlayed)
{
    const std::string injected = "http://host.example/a\r\nX-Injected: yes";
    const std::string blank = "http://bad address.example/";
    StartWith(PlayList(Location(XmlText(injected), "<ID>4</ID>", " Rating=\"3\"", "<Description>Mine</Description>") +
                       Location(blank, "<ID>5</ID>") + Location("http://good.example/", "<ID>6</ID>")));
    EXPECT_EQ(Urls(*list), (std::vector<std::string>{injected, blank, "http://good.example/"}));
    EXPECT_EQ(list->GetCellText(0, COLUMN_DESCRIPTION), "Mine");
    std::vector<std::string> notes;
    for (const std::string& text : host.LogTexts())
        if (text.find("cannot be played") != std::string::npos)
            notes.push_back(text);
    ASSERT_EQ(notes.size(), 2u) << "one line for each such station";
    EXPECT_NE(notes[0].find("The station http://host.example/a\\r\\nX-Injected: yes cannot be played: it holds a "
                            "control character"),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[1].find(blank + " cannot be played: it holds a blank"), std::string::npos) << notes[1];

    // Saved and read again, the stations are the same.
    const std::vector<std::string> rows = Rows(*list);
    Restart();
    EXPECT_EQ(Rows(*list), rows);

    // Play and Record refuse them with the reason, with the program's own
    // player and with an outside one; the good station still plays.
    for (const BOOL internal : {TRUE, FALSE}) {
        host.options.m_bInternalPlayer = internal;
        host.options.m_bExternalPlayer = !internal;
        host.options.m_strExternalPlayerPath = "/usr/bin/player";
        for (int row : {0, 1}) {
            host.Clear();
            list->Play(row, nullptr);
            list->Record(row, nullptr);
            list->RecordLocation(list->GetLocationId(row), nullptr);
            EXPECT_EQ(list->GetRowState(row), 0);
            const std::string shown = row == 0 ? "http://host.example/a\\r\\nX-Injected: yes" : blank;
            EXPECT_TRUE(Logged("Unable to play [" + shown + "]: it holds a")) << row;
            EXPECT_TRUE(Logged("Unable to record [" + shown + "]: it holds a")) << row;
            for (const std::string& text : host.LogTexts())
                EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(manager->CallsOf("Async").empty()) << "nothing reached the manager";
    EXPECT_TRUE(host.programs.empty()) << "nothing reached an outside player";
    list->Play(2, nullptr);
    ASSERT_EQ(host.programs.size(), 1u);
    EXPECT_EQ(host.programs[0], (std::vector<std::string>{"/usr/bin/player", "http://good.example/"}));

    // A playlist, read line by line, leaves them out; a station list keeps
    // them for the user to mend.
    const std::string m3u = dir.file("out.m3u");
    ASSERT_EQ(list->ExportList(m3u), 0);
    EXPECT_EQ(orvane::test::readFile(m3u), "#EXTM3U\r\nhttp://good.example/\r\n");
    EXPECT_TRUE(Logged(blank + " cannot be played and was left out of " + m3u));
}

// A station file written before the check came (or by hand) may hold
// addresses of other schemes, files and ports out of range: it loads whole,
// and every start of such a station, by hand or by a task, says why it is
// refused and asks no ripper and no player.
TEST_F(StationFileTest, AnOwnFileWithAddressesNoStationIsPlayedOverLoadsWholeAndPlayRefusesThem)
{
    const struct {
        const char* url;
        const char* reason;
    } kept[] = {
        {"file:///etc/passwd", "it names a file on this computer"},
        {"ftp://host/x", "it begins with ftp:"},
        {"javascript:alert(1)", "it begins with javascript:"},
        {"http://127.0.0.1:99999/", "it names port 99999"},
    };
    std::string locations;
    std::vector<std::string> urls;
    int id = 10;
    for (const auto& station : kept) {
        locations += Location(station.url, "<ID>" + std::to_string(++id) + "</ID>");
        urls.push_back(station.url);
    }
    StartWith(PlayList(locations + Location("http://good.example/", "<ID>20</ID>")));
    urls.push_back("http://good.example/");
    EXPECT_EQ(Urls(*list), urls) << "nothing lost, nothing completed";
    for (const auto& station : kept)
        EXPECT_TRUE(Logged(std::string("The station ") + station.url + " cannot be played: " + station.reason))
            << station.url;

    host.options.m_bUseRelayPort = TRUE;
    for (const BOOL internal : {TRUE, FALSE}) {
        host.options.m_bInternalPlayer = internal;
        host.options.m_bExternalPlayer = !internal;
        host.options.m_strExternalPlayerPath = "/usr/bin/player";
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE(kept[row].url);
            host.Clear();
            Select(row);
            list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
            list->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr);
            // As the task queue starts a scheduled task's station.
            list->PlayLocation(list->GetLocationId(row), nullptr);
            list->RecordLocation(list->GetLocationId(row), nullptr);
            EXPECT_EQ(list->GetRowState(row), 0);
            const std::vector<std::string> log = host.LogTexts();
            for (const char* action : {"play", "record"})
                EXPECT_EQ(std::count(log.begin(), log.end(),
                                     std::string("Unable to ") + action + " [" + kept[row].url +
                                         "]: " + CheckStationAddress(kept[row].url).reason),
                          2)
                    << action;
        }
    }
    EXPECT_TRUE(manager->CallsOf("Async").empty()) << "nothing reached the manager";
    EXPECT_TRUE(host.programs.empty()) << "nothing reached an outside player";

    // Saved and read again, they are still there as they were.
    Restart();
    EXPECT_EQ(Urls(*list), urls);
}

TEST_F(StationFileTest, AnAddressOrAQuotedPathHandedInIsImported)
{
    host.commandLine = "\"" + File("start list.m3u", "http://cmd.example/\n") + "\"";
    Restart();
    EXPECT_EQ(Urls(*list), std::vector<std::string>{"http://cmd.example/"});
    list->ImportList("mms://handed.example/live", FALSE);
    EXPECT_EQ(Urls(*list), (std::vector<std::string>{"http://cmd.example/", "mms://handed.example/live"}));
}

namespace {

// What a file dialog offered when it came up.
struct SHOWN_FILE_DIALOG {
    QStringList filters;
    QString name;
    QFileDialog::ViewMode view = QFileDialog::List;
};

// Answers the next modal file dialog with path, as a user types it and
// presses the default button; shown receives what the dialog offered.
void AnswerFileDialog(const std::string& path, SHOWN_FILE_DIALOG* shown = nullptr, int triesLeft = 100)
{
    QTimer::singleShot(triesLeft == 100 ? 0 : 50, [path, shown, triesLeft] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (triesLeft > 0)
                AnswerFileDialog(path, shown, triesLeft - 1);
            else
                ADD_FAILURE() << "no file dialog came up";
            return;
        }
        if (shown) {
            shown->filters = dialog->nameFilters();
            const QStringList names = dialog->selectedFiles();
            shown->name = names.isEmpty() ? QString() : QFileInfo(names.front()).fileName();
            shown->view = dialog->viewMode();
        }
        dialog->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

}  // namespace

TEST_F(StationFileTest, OpenAndSaveGoThroughTheFileDialog)
{
    // As in the program, whose dialogs all get the application's look.
    InstallDialogLook();
    const std::string playlist = File("in.pls", "[playlist]\nFile1=http://opened.example/\n");
    SHOWN_FILE_DIALOG open;
    AnswerFileDialog(playlist, &open);
    list->OnCmdMsg(ID_FILE_OPEN_PLAYLIST, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Urls(*list), std::vector<std::string>{"http://opened.example/"});
    EXPECT_EQ(open.view, QFileDialog::Detail);

    // Save offers a name, and both spell the list types alike.
    const std::string saved = dir.file("saved.PLS");
    SHOWN_FILE_DIALOG save;
    AnswerFileDialog(saved, &save);
    list->OnCmdMsg(ID_FILE_SAVE_PLAYLIST, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(save.name, "Stations.xml");
    EXPECT_EQ(save.filters, (QStringList{"Orvane List (*.xml)", "Winamp List (*.m3u)", "Play List (*.pls)"}));
    for (const QString& filter : save.filters)
        EXPECT_TRUE(open.filters.contains(filter)) << filter.toStdString();
    EXPECT_EQ(orvane::test::readFile(saved),
              "[playlist]\r\nFile1=http://opened.example/\r\nNumberOfEntries=1\r\nVersion=2\r\n");
    // A name without an extension takes the dialog's default (xml).
    AnswerFileDialog(dir.file("plain"));
    list->OnCmdMsg(ID_FILE_SAVE_PLAYLIST, CN_COMMAND, nullptr, nullptr);
    EXPECT_NE(orvane::test::readFile(dir.file("plain.xml")).find("http://opened.example/"), std::string::npos);
}

TEST(CenteredFileDialog, ShowsEachPatternOnce)
{
    const std::pair<std::pair<std::string, std::string>, QString> cases[] = {
        {{"Orvane List (*.xml)", "*.xml"}, "Orvane List (*.xml)"},
        {{"Play List(*.pls)", "*.pls"}, "Play List(*.pls)"},
        {{"All Files", "*"}, "All Files (*)"},
        {{"Media", "*.m3u;*.pls"}, "Media (*.m3u *.pls)"},
    };
    for (const auto& [pair, shown] : cases)
        EXPECT_EQ(NameFilter(pair.first, pair.second), shown) << pair.first;
}

TEST_F(StationFileTest, RemoveAsksFirstAndStopsAnActiveStation)
{
    for (const char* url : {"http://a/", "http://b/", "http://c/"})
        Add(url);
    // No: nothing goes.
    Select(2);
    host.yesNoAnswer = FALSE;
    list->OnCmdMsg(ID_REMOVE_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 3);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Are you sure to remove URL http://c/ ?");
    // The last row goes: the new last row is selected.
    host.yesNoAnswer = TRUE;
    list->OnCmdMsg(ID_REMOVE_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Urls(*list), (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(list->GetNextSelectedItem(-1), 1);
    EXPECT_EQ(list->FindByUrl("http://c/"), -1);

    // A playing row asks twice and stops the manager first.
    Select(0);
    list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
    ASSERT_TRUE(list->IsPlaying(0));
    manager->calls.clear();
    host.questions.clear();
    QKeyEvent del(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &del);
    ASSERT_EQ(host.questions.size(), 2u);
    EXPECT_EQ(host.questions[1], "Your action will stop play/record from current location. Are you sure?");
    EXPECT_EQ(manager->CallsOf("AsyncStop"), (std::vector<std::string>{"AsyncStopPlay", "AsyncStopRecord"}));
    EXPECT_EQ(Urls(*list), std::vector<std::string>{"http://b/"});
    EXPECT_EQ(list->GetNextSelectedItem(-1), 0);

    // Schedule sends the selected station's id.
    list->OnCmdMsg(ID_SCHEDULE_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(host.scheduled, std::vector<UINT>{list->GetLocationId(0)});
}

TEST_F(StationFileTest, RemoveAllStopsAtAStationThatWillNotStop)
{
    for (const char* url : {"http://a/", "http://b/", "http://c/"})
        Add(url);
    host.yesNoAnswer = FALSE;
    list->OnCmdMsg(ID_REMOVE_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(host.questions, std::vector<std::string>{"Are you sure to remove all URLs?"});

    host.yesNoAnswer = TRUE;
    Select(0);
    list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
    manager->results["AsyncStopPlay"] = E_FAIL;
    list->OnCmdMsg(ID_REMOVE_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_TRUE(list->updatesEnabled());

    manager->results.erase("AsyncStopPlay");
    list->OnCmdMsg(ID_REMOVE_ALL, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->FindByUrl("http://a/"), -1);
}
