// The Radio view's road with the real modules: the rippers manager made as
// the program makes it (Capturehub, Forkline and Tapline registered in the
// test's private hive) drives the real engine against Icecast2 stations on
// 127.0.0.1, and the station list follows through its own events. A station
// is added by its address, played (the sound written to a WAV file),
// recorded into a tagged MP3 per title and stopped; a protected mount asks
// for its login, which the row or the login dialog gives.
#include "station_road_fixture.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "app/station_address.h"
#include "app/services/view_factories.h"

#include "capturehub_test_support.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icecast_server.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace radio::test;
namespace fs = std::filesystem;

namespace {

constexpr char kOpenMount[] = "/open";
constexpr char kLockedMount[] = "/locked";
constexpr char kListener[] = "listener";
constexpr char kMountPassword[] = "mount-secret";
constexpr int kEventWaitMs = 30000;
// Long enough for the engine's buffer to fill again after a split, so the
// next title change is seen.
constexpr int kTitleSpacingMs = 5000;
constexpr double kToneHz = 440;
// The feeder's tone falls silent once a period; the cuts land in a silence.
constexpr double kFeedPeriodSeconds = 1.5;

// A record file the log names, and what it says of it.
struct LoggedFile {
    enum Kind { Begun, Finished, KeptPartial } kind;
    std::string track;
    std::string path;
};

// The record files the log names, in order, from its lines "Start recording
// track 'T' to 'P'", "Track: 'T' finished: 'P'" and "Partial track 'T' kept: 'P'".
std::vector<LoggedFile> LoggedFiles(const std::vector<CRecordingHost::LogLine>& log)
{
    const struct Form {
        LoggedFile::Kind kind;
        const char* before;  // the track name follows
        const char* between;  // the path follows, up to the closing quote
    } forms[] = {
        {LoggedFile::Begun, "Start recording track '", "' to '"},
        {LoggedFile::Finished, "Track: '", "' finished: '"},
        {LoggedFile::KeptPartial, "Partial track '", "' kept: '"},
    };
    std::vector<LoggedFile> files;
    for (const CRecordingHost::LogLine& line : log) {
        for (const Form& form : forms) {
            const size_t between = line.text.rfind(form.between);
            if (line.text.rfind(form.before, 0) != 0 || between == std::string::npos || line.text.back() != '\'')
                continue;
            const size_t name = std::strlen(form.before);
            const size_t path = between + std::strlen(form.between);
            files.push_back({form.kind, line.text.substr(name, between - name),
                             line.text.substr(path, line.text.size() - path - 1)});
        }
    }
    return files;
}

}  // namespace

class StationListRoadTest : public StationRoadFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!orvane::test::IcecastServer::available())
            return;
        // Made before TMPDIR points at the loaders' private folder, which the
        // server's own user could not reach.
        std::vector<orvane::test::IcecastMount> mounts(2);
        mounts[0].name = kOpenMount;
        mounts[1].name = kLockedMount;
        mounts[1].user = kListener;
        mounts[1].password = kMountPassword;
        server_ = new orvane::test::IcecastServer(mounts);
        orvane::test::FeedOptions open, locked;
        open.name = "Road Radio";
        locked.name = "Locked Radio";
        serverReady_ = server_->start() && server_->feed(kOpenMount, open) && server_->feed(kLockedMount, locked);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        serverReady_ = false;
    }

    void SetUp() override
    {
        if (!orvane::test::IcecastServer::available() || !orvane::test::haveProgram("ffprobe") ||
            !orvane::test::haveProgram("mpg123"))
            GTEST_SKIP() << "icecast2, ffmpeg, ffprobe or mpg123 missing";
        ASSERT_TRUE(serverReady_) << server_->errorLog();
        SetUpList({}, [this] {
            wav_ = scratchFolder() + "/heard.wav";
            setenv("ORVANE_AUDIO", ("wav:" + wav_).c_str(), 1);
        });
    }

    void TearDown() override
    {
        StationRoadFixture::TearDown();
        setenv("ORVANE_AUDIO", "null", 1);
    }

    bool Pump(const std::function<bool()>& done, int boundMs = kEventWaitMs)
    {
        return StationRoadFixture::Pump(done, boundMs);
    }

    std::string Cell(int row, int column) const { return list_->GetCellText(row, column); }
    int Row(long id) const { return list_->FindById(id); }

    // Answers the real login dialog as a user would, once it shows.
    static int AnswerDialog(CAuthDlg& dialog, const char* user, const char* password, bool ok)
    {
        QTimer::singleShot(50, &dialog, [&dialog, user, password, ok] {
            dialog.findChild<QLineEdit*>("UserName")->setText(user);
            dialog.findChild<QLineEdit*>("Password")->setText(password);
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                if (button->text() == (ok ? "OK" : "Cancel"))
                    button->click();
        });
        return dialog.DoModal();
    }

    // Stops the row's station and waits for its end.
    void StopAndWait(long id)
    {
        list_->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr);
        EXPECT_EQ(Cell(Row(id), COLUMN_STATUS), "Finished");
        ASSERT_TRUE(Pump([&] { return list_->GetRowState(Row(id)) == 0; })) << Log();
        EXPECT_EQ(Cell(Row(id), COLUMN_STATUS), "Finished");
        EXPECT_EQ(observer_.calls.back(), "stopped " + std::to_string(id) + " 0");
    }

    static orvane::test::IcecastServer* server_;
    static bool serverReady_;
    std::string wav_;
};

orvane::test::IcecastServer* StationListRoadTest::server_ = nullptr;
bool StationListRoadTest::serverReady_ = false;

TEST_F(StationListRoadTest, PlaysRecordsAndStopsAStationWhileItsRowFollows)
{
    const auto title = [](const char* part) { return std::string("Orvane Road - ") + part; };
    ASSERT_TRUE(server_->setTitle(kOpenMount, title("Opening")));

    // Added as a user types it: without a scheme.
    const std::string typed = "127.0.0.1:" + std::to_string(server_->port()) + kOpenMount;
    LOCATION_ENTRY entry;
    entry.URL = typed;
    const int added = list_->AddLocation(&entry);
    ASSERT_EQ(Cell(added, COLUMN_LOCATION), "http://" + typed);
    const long id = static_cast<long>(list_->GetLocationId(added));

    // Play: the row, the status bar and the log follow the connection.
    ASSERT_TRUE(list_->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(Cell(Row(id), COLUMN_STATUS), "Play");
    // Icecast may give a new listener the stream's name before its title.
    ASSERT_TRUE(Pump([&] { return Cell(Row(id), COLUMN_DESCRIPTION) == "Road Radio"; })) << Log();
    // The bitrate the engine reports (Icecast announces none here).
    LONG bitrate = 0;
    ASSERT_EQ(host_.manager->get_StreamBitRate(&bitrate), S_OK);
    EXPECT_GT(bitrate, 0);
    EXPECT_EQ(Cell(Row(id), COLUMN_BITRATE), std::to_string(bitrate));
    // The stream's first title comes, and never before it the engine's name
    // of a track without one.
    std::set<std::string> shownTracks;
    ASSERT_TRUE(Pump([&] {
        shownTracks.insert(Cell(Row(id), COLUMN_TRACK_INFO));
        return Cell(Row(id), COLUMN_TRACK_INFO) == title("Opening");
    })) << Log();
    EXPECT_FALSE(shownTracks.contains(kUntitledTrack));
    ASSERT_TRUE(Pump([&] { return host_.panes[5] == std::to_string(bitrate) + "b 44Khz 2c"; })) << host_.panes[5];
    EXPECT_EQ(host_.titles.back(), "http://" + typed);
    const std::string log = Log();
    EXPECT_NE(log.find("Connecting to [http://" + typed + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("Connected to http://" + typed), std::string::npos) << log;
    EXPECT_EQ(observer_.calls.front(), "play " + std::to_string(id));

    // Record, once the manager no longer connects; a file per title.
    ASSERT_TRUE(Pump([&] { return list_->CanRecord(Row(id)) == TRUE; }));
    ASSERT_TRUE(list_->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr));
    EXPECT_EQ(Cell(Row(id), COLUMN_STATUS), "Record/Play");
    EXPECT_EQ(list_->GetRowState(Row(id)), CLocationList::STATE_PLAYING | CLocationList::STATE_RECORDING);
    std::vector<std::chrono::steady_clock::time_point> changes;
    for (const char* part : {"Middle", "Closing"}) {
        PumpFor(kTitleSpacingMs);
        changes.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(server_->setTitle(kOpenMount, title(part)));
        ASSERT_TRUE(Pump([&] { return Cell(Row(id), COLUMN_TRACK_INFO) == title(part); })) << part << Log();
    }
    const auto recordPlayShown = [&] {
        return std::any_of(host_.shown.begin(), host_.shown.end(), [](const ShownText& shown) {
            return shown.where == "status1" && shown.text == "Record/Play";
        });
    };
    EXPECT_TRUE(recordPlayShown());
    const std::string size = Cell(Row(id), COLUMN_SIZE);
    EXPECT_GT(std::atoi(size.c_str()), 50) << size;
    EXPECT_EQ(size.substr(size.size() - 2), " K");
    PumpFor(1500);
    StopAndWait(id);
    // The track the stop cut short is kept, and the log says where.
    const std::string closing = records_ + "/Road Radio/incomplete/" + title("Closing") + ".mp3";
    EXPECT_NE(Log().find("Partial track '" + title("Closing") + "' kept: '" + closing + "'"), std::string::npos)
        << Log();
    EXPECT_EQ(host_.titles.back(), "No URL");

    // Each title in one tagged file, none twice: the whole track beside the
    // station's name, the one the stop cut short kept apart.
    for (const auto& [part, folder] : {std::pair{"Middle", "Road Radio"}, std::pair{"Closing", "incomplete"}}) {
        SCOPED_TRACE(part);
        std::vector<std::string> found;
        for (const std::string& file : FilesBelow(records_))
            if (fs::path(file).filename() == title(part) + ".mp3")
                found.push_back(file);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(fs::path(found[0]).parent_path().filename(), folder);
        EXPECT_EQ(orvane::test::readFile(found[0]).substr(0, 3), "ID3");
        EXPECT_EQ(orvane::test::probe(found[0], "format_tags=title"), part);
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", found[0]}, 60000), 0);
    }
    const std::string middle = records_ + "/Road Radio/" + title("Middle") + ".mp3";
    const double middleSeconds = std::chrono::duration<double>(changes[1] - changes[0]).count();
    EXPECT_NEAR(std::stod(orvane::test::probe(middle, "format=duration")), middleSeconds, 2 * kFeedPeriodSeconds);

    // What was played is the station's tone.
    const std::vector<float> heard = orvane::test::decodeWithFfmpeg(wav_);
    ASSERT_GT(heard.size(), 44100u * 2 * 4) << "less than four seconds played";
    double level = 0;
    EXPECT_NEAR(orvane::test::toneFrequency(heard, 44100, 2, &level), kToneHz, 15);
    EXPECT_GT(level, 0.05);
}

TEST_F(StationListRoadTest, AProtectedMountIsAnsweredFromTheDialogThenFromTheRow)
{
    const std::string url = server_->listenUrl(kLockedMount);
    LOCATION_ENTRY entry;
    entry.URL = url;
    const long id = static_cast<long>(list_->GetLocationId(list_->AddLocation(&entry)));
    const auto playing = [&] { return Cell(Row(id), COLUMN_DESCRIPTION) == "Locked Radio"; };
    const auto clearDescription = [&] { list_->SetCellText(Row(id), COLUMN_DESCRIPTION, ""); };

    // Without a login: the dialog once, answered; the station plays.
    std::vector<std::string> answers = {"ok"};
    host_.authAnswer = [&](CAuthDlg& dialog) {
        const bool ok = !answers.empty() && answers.front() == "ok";
        if (!answers.empty())
            answers.erase(answers.begin());
        return AnswerDialog(dialog, kListener, kMountPassword, ok);
    };
    list_->PlayLocation(id, nullptr);
    ASSERT_TRUE(Pump(playing)) << Log();
    EXPECT_EQ(host_.authDialogs, 1);
    EXPECT_EQ(host_.authServers.back(), "127.0.0.1");
    StopAndWait(id);

    // A run that brings the login (a scheduled one): no dialog.
    clearDescription();
    const LOGON_INFO right{kListener, kMountPassword};
    list_->PlayLocation(id, &right);
    ASSERT_TRUE(Pump(playing)) << Log();
    EXPECT_EQ(host_.authDialogs, 1);
    StopAndWait(id);

    // A wrong one is tried once, then the dialog asks instead of the server
    // being asked again and again.
    clearDescription();
    answers = {"ok"};
    const LOGON_INFO wrong{kListener, "wrong-secret"};
    list_->PlayLocation(id, &wrong);
    ASSERT_TRUE(Pump(playing)) << Log();
    EXPECT_EQ(host_.authDialogs, 2);
    StopAndWait(id);

    // Cancel: the station ends, failed, and the list is free for the next.
    answers = {"cancel"};
    list_->PlayLocation(id, nullptr);
    ASSERT_TRUE(Pump([&] { return list_->GetRowState(Row(id)) == 0; })) << Log();
    EXPECT_EQ(host_.authDialogs, 3);
    EXPECT_EQ(Cell(Row(id), COLUMN_STATUS), "Failed");
    EXPECT_EQ(observer_.calls.back(), "stopped " + std::to_string(id) + " 1");
    EXPECT_TRUE(list_->CanPlay());
    PumpFor(500);
    EXPECT_EQ(host_.authDialogs, 3);

    // No password in a log line, a status text, a tray tip, a title or a file.
    for (const ShownText& shown : host_.shown) {
        EXPECT_EQ(shown.text.find(kMountPassword), std::string::npos) << shown.where << ": " << shown.text;
        EXPECT_EQ(shown.text.find("wrong-secret"), std::string::npos) << shown.where << ": " << shown.text;
    }
    std::vector<std::string> files = FilesBelow(scratchFolder());
    files.push_back(std::getenv("ORVANE_REGISTRY"));
    for (const std::string& file : files)
        EXPECT_EQ(orvane::test::readFile(file).find(kMountPassword), std::string::npos) << file;
}

// The log names each recorded file by its path on disk, when it is begun
// and where it lies when its track ended: moved up with a number where the
// name was taken, or kept in "incomplete" where the stop cut it short. A
// run that only plays names no file; a run that a task starts (nothing
// selected) names the files as well.
TEST_F(StationListRoadTest, TheLogNamesEveryRecordedFileAsItIsOnDisk)
{
    const auto title = [](const char* part) { return std::string("Orvane Files - ") + part; };
    ASSERT_TRUE(server_->setTitle(kOpenMount, title("Before")));
    LOCATION_ENTRY entry;
    entry.URL = server_->listenUrl(kOpenMount);
    const long id = static_cast<long>(list_->GetLocationId(list_->AddLocation(&entry)));

    // The end of a run, in the tray's tip and as a success line of the
    // log, after a play as after a recording.
    const auto runEndTold = [&](const std::string& track) {
        const std::string finished = "Track: '" + track + "' finished";
        const bool inLog = std::any_of(host_.log.begin(), host_.log.end(), [&](const CRecordingHost::LogLine& line) {
            return line.text == finished && line.kind == LOG_SUCCESS;
        });
        return inLog && !host_.trayTips.empty() && host_.trayTips.back() == finished;
    };

    // Played only: no file is made, and none is named.
    list_->PlayLocation(id, nullptr);
    ASSERT_TRUE(Pump([&] { return Cell(Row(id), COLUMN_TRACK_INFO) == title("Before"); })) << Log();
    PumpFor(1000);
    StopAndWait(id);
    EXPECT_TRUE(LoggedFiles(host_.log).empty()) << Log();
    EXPECT_TRUE(Pump([&] { return runEndTold(title("Before")); })) << Log();
    EXPECT_TRUE(FilesBelow(records_).empty());

    // Recorded as a scheduled run starts it, into a folder that holds a
    // file of the next track's name already.
    const std::string folder = records_ + "/Road Radio";
    const std::string older = folder + "/" + title("Repeat") + ".mp3";
    fs::create_directories(folder);
    orvane::test::writeFile(older, "an older recording");
    host_.Clear();
    const auto logged = [&](LoggedFile::Kind kind, const std::string& track) {
        for (const LoggedFile& file : LoggedFiles(host_.log))
            if (file.kind == kind && file.track == track)
                return true;
        return false;
    };
    list_->RecordLocation(id, nullptr);
    ASSERT_TRUE(Pump([&] { return !LoggedFiles(host_.log).empty(); })) << Log();
    for (const char* part : {"Repeat", "After"}) {
        PumpFor(kTitleSpacingMs);
        ASSERT_TRUE(server_->setTitle(kOpenMount, title(part)));
        ASSERT_TRUE(Pump([&] { return logged(LoggedFile::Begun, title(part)); })) << part << Log();
    }
    ASSERT_TRUE(Pump([&] { return logged(LoggedFile::Finished, title("Repeat")); })) << Log();
    PumpFor(1500);
    StopAndWait(id);
    ASSERT_TRUE(Pump([&] { return logged(LoggedFile::KeptPartial, title("After")); })) << Log();
    EXPECT_TRUE(Pump([&] { return runEndTold(title("After")); })) << Log();

    SCOPED_TRACE(Log());
    const std::vector<LoggedFile> files = LoggedFiles(host_.log);
    std::set<std::string> named;
    for (size_t i = 0; i < files.size(); ++i) {
        const LoggedFile& file = files[i];
        SCOPED_TRACE(file.path);
        EXPECT_FALSE(file.track.empty());
        EXPECT_EQ(file.path.rfind(folder + "/", 0), 0u) << "absolute, below the record folder";
        if (file.kind != LoggedFile::Begun) {
            // Where the track lies: a file that exists, named once.
            EXPECT_TRUE(fs::is_regular_file(file.path));
            EXPECT_TRUE(named.insert(file.path).second);
            continue;
        }
        // Begun in "incomplete"; its end follows, or it is still there.
        EXPECT_EQ(fs::path(file.path).parent_path(), fs::path(folder + "/incomplete"));
        const auto end = std::find_if(files.begin() + static_cast<std::ptrdiff_t>(i) + 1, files.end(),
                                      [&](const LoggedFile& later) { return later.track == file.track; });
        ASSERT_NE(end, files.end());
        EXPECT_NE(end->kind, LoggedFile::Begun);
        if (end->kind == LoggedFile::KeptPartial) {
            EXPECT_EQ(end->path, file.path);
        }
    }
    // The whole track moved up, numbered beside the older file, which stays.
    const std::string repeat = folder + "/" + title("Repeat") + "(1).mp3";
    EXPECT_TRUE(named.contains(repeat));
    EXPECT_EQ(orvane::test::readFile(older), "an older recording");
    EXPECT_EQ(orvane::test::readFile(repeat).substr(0, 3), "ID3");
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", repeat}, 60000), 0);
    EXPECT_TRUE(named.contains(folder + "/incomplete/" + title("After") + ".mp3"));
    // Every file recorded is one the log names.
    for (const std::string& file : FilesBelow(records_))
        if (file != older) {
            EXPECT_TRUE(named.contains(file)) << file;
        }
}

// No sound output (ORVANE_AUDIO=fail): the log says so once, naming the
// output and the reason, with no stream of skipped chunks; the status bar
// stops saying the station plays; the recording goes on, whole.
TEST_F(StationListRoadTest, WithoutASoundOutputItIsToldOnceAndTheRecordingGoesOn)
{
    setenv("ORVANE_AUDIO", "fail", 1);
    const auto title = [](const char* part) { return std::string("Orvane Quiet - ") + part; };
    ASSERT_TRUE(server_->setTitle(kOpenMount, title("One")));
    LOCATION_ENTRY entry;
    entry.URL = server_->listenUrl(kOpenMount);
    const int added = list_->AddLocation(&entry);
    const long id = static_cast<long>(list_->GetLocationId(added));
    const std::string told = "No sound: cannot open the sound output (ORVANE_AUDIO=fail: there is no sound device)";
    const auto toldAt = [&] {
        for (size_t i = 0; i < host_.shown.size(); ++i)
            if (host_.shown[i].where == "log" && host_.shown[i].text == told)
                return i;
        return host_.shown.size();
    };

    ASSERT_TRUE(list_->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr));
    ASSERT_TRUE(Pump([&] { return toldAt() < host_.shown.size(); })) << Log();
    ASSERT_TRUE(Pump([&] { return list_->CanRecord(Row(id)) == TRUE; }));
    ASSERT_TRUE(list_->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr));
    for (const char* part : {"Two", "Three"}) {
        PumpFor(kTitleSpacingMs);
        ASSERT_TRUE(server_->setTitle(kOpenMount, title(part)));
        ASSERT_TRUE(Pump([&] { return Log().find("Start recording track '" + title(part)) != std::string::npos; }))
            << part << Log();
    }
    const std::string two = records_ + "/Road Radio/" + title("Two") + ".mp3";
    ASSERT_TRUE(Pump([&] {
        return Log().find("Track: '" + title("Two") + "' finished: '" + two + "'") != std::string::npos;
    })) << Log();
    EXPECT_EQ(host_.panes[1], "Record, no sound");
    StopAndWait(id);

    SCOPED_TRACE(Log());
    size_t toldTimes = 0;
    for (const CRecordingHost::LogLine& line : host_.log) {
        EXPECT_EQ(line.text.find("Skip chunk"), std::string::npos);
        if (line.text.find("No sound") != std::string::npos) {
            ++toldTimes;
            EXPECT_EQ(line.kind, LOG_ERROR);
            EXPECT_TRUE(line.shown);
        }
    }
    EXPECT_EQ(toldTimes, 1u);
    // Once told, the status bar never says that the station plays.
    for (size_t i = toldAt(); i < host_.shown.size(); ++i) {
        const ShownText& shown = host_.shown[i];
        if (shown.where == "status1") {
            EXPECT_TRUE(shown.text == "No sound" || shown.text == "Record, no sound" || shown.text == "Disconnected")
                << shown.text;
        }
    }
    // The recording went on: the middle track, whole.
    EXPECT_EQ(orvane::test::probe(two, "format_tags=title"), "Two");
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", two}, 60000), 0);
    EXPECT_NEAR(std::stod(orvane::test::probe(two, "format=duration")), kTitleSpacingMs / 1000.0,
                2 * kFeedPeriodSeconds);
    EXPECT_FALSE(fs::exists(wav_));
}

namespace {

// A listener on 127.0.0.1 that only counts who knocks: the port a careless
// reading of 99999 would wrap to.
class KnockCounter {
public:
    explicit KnockCounter(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 &&
            (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~KnockCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    bool knocked() const
    {
        const int client = fd_ >= 0 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (client < 0)
            return false;
        close(client);
        return true;
    }

private:
    int fd_ = -1;
};

bool acceptsConnections(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

// A station file written before the address check (or by hand) that holds a
// local file, another scheme and a port out of range loads whole; Play and
// Record of each say why they are refused, the real manager is never asked,
// no server is reached and, with the relay on, nothing is served.
TEST_F(StationListRoadTest, AStationFileWithAddressesNoStationIsPlayedOverLoadsWholeAndNothingIsRequested)
{
    const std::string bads[] = {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)",
                                "http://127.0.0.1:99999/"};
    std::string locations;
    for (const std::string& url : bads)
        locations += "<Location><URL>" + url + "</URL></Location>";
    list_.reset();
    ASSERT_TRUE(orvane::test::writeFile(CLocationList::GetStationFilePath(),
                                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PlayList ver=\"1.0\">" +
                                            locations + "</PlayList>"));
    list_ = std::make_unique<CLocationList>(nullptr, &host_);
    host_.list = list_.get();
    SendInitialUpdate(list_.get());
    ASSERT_EQ(list_->GetItemCount(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(Cell(row, COLUMN_LOCATION), bads[row]);

    const int relayPort = orvane::test::freeLocalPort();
    host_.options.m_bUseRelayPort = TRUE;
    host_.options.m_strRelayPort = std::to_string(relayPort);
    const KnockCounter wrapped(99999 - 65536);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(bads[row]);
        host_.shown.clear();
        list_->selectionModel()->clearSelection();
        list_->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        list_->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
        list_->OnCmdMsg(ID_RECORD, CN_COMMAND, nullptr, nullptr);
        EXPECT_EQ(list_->GetRowState(row), 0);
        const std::string reason = CheckStationAddress(bads[row]).reason;
        EXPECT_NE(Log().find("log: Unable to play [" + bads[row] + "]: " + reason), std::string::npos) << Log();
        EXPECT_NE(Log().find("log: Unable to record [" + bads[row] + "]: " + reason), std::string::npos) << Log();
    }
    PumpFor(1000);
    EXPECT_EQ(Log().find("Connecting to"), std::string::npos) << Log();
    LONG connecting = 1;
    ASSERT_EQ(host_.manager->get_Connecting(&connecting), S_OK);
    EXPECT_EQ(connecting, 0);
    EXPECT_FALSE(acceptsConnections(relayPort)) << "nothing is served on the relay port";
    if (wrapped.listening()) {
        EXPECT_FALSE(wrapped.knocked());
    }
    EXPECT_TRUE(FilesBelow(records_).empty());
}
