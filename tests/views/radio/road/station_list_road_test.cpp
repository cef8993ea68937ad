// The Radio view's road with the real modules: the rippers manager made as
// the program makes it (Capturehub, Forkline and Tapline registered in the
// test's private hive) drives the real engine against Icecast2 stations on
// 127.0.0.1, and the station list follows through its own events. A station
// is added by its address, played (the sound written to a WAV file),
// recorded into a tagged MP3 per title and stopped; a protected mount asks
// for its login, which the row or the login dialog gives.
#include "radio_test_support.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/framework/message_pump.h"
#include "app/resource.h"
#include "app/services/view_factories.h"

#include "capturehub_test_support.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icecast_server.h"
#include "support/loader_fixture.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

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

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    return files;
}

}  // namespace

class StationListRoadTest : public forkline::test::LoaderTest {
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
        LoaderTest::SetUp();
        ASSERT_EQ(capturehub::test::RegisterModule(TAPLINE_MODULE), S_OK);
        ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
        orvane::test::qtTestApp();
        pump_ = std::make_unique<CMessagePump>();
        records_ = scratchFolder() + "/records";
        fs::create_directories(records_);
        wav_ = scratchFolder() + "/heard.wav";
        setenv("ORVANE_AUDIO", ("wav:" + wav_).c_str(), 1);

        CComPtr<IRippersManager> manager;
        ASSERT_EQ(capturehub::test::CreateRippersManager(&manager), S_OK);
        host_.manager = manager.p;
        host_.options.m_strWorkFolder = records_;
        host_.options.m_nStreamingBufferSize = 16384;
        std::remove(CLocationList::GetStationFilePath().c_str());
        list_ = std::make_unique<CLocationList>(nullptr, &host_);
        host_.list = list_.get();
        SendInitialUpdate(list_.get());
        list_->AddObserver(&observer_);
        ASSERT_TRUE(list_->IsConnectedToManager());
    }

    void TearDown() override
    {
        if (list_) {
            list_->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr);
            Pump([&] { return list_->GetStoppingItem() == -1; }, kEventWaitMs);
        }
        list_.reset();
        if (host_.manager)
            host_.manager->ShutDown();
        host_.manager.Release();
        pump_.reset();
        setenv("ORVANE_AUDIO", "null", 1);
        if (!IsSkipped())
            LoaderTest::TearDown();
    }

    // Runs Qt's loop, which pumps the win32 queue the events come through,
    // until done holds or boundMs passed.
    bool Pump(const std::function<bool()>& done, int boundMs = kEventWaitMs)
    {
        return orvane::test::qtRunUntil(done, boundMs);
    }
    void PumpFor(int ms)
    {
        Pump([] { return false; }, ms);
    }

    std::string Cell(int row, int column) const { return list_->GetCellText(row, column); }
    int Row(long id) const { return list_->FindById(id); }
    std::string Log() const
    {
        std::string text;
        for (const ShownText& shown : host_.shown)
            if (shown.where != "position")
                text += shown.where + ": " + shown.text + "\n";
        return text;
    }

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
    std::unique_ptr<CMessagePump> pump_;
    CRecordingHost host_;
    CRecordingObserver observer_;
    std::unique_ptr<CLocationList> list_;
    std::string records_;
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
    EXPECT_NE(Log().find("Track: '" + title("Closing") + "' finished"), std::string::npos) << Log();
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
