// Where the program finds and puts things, as a fresh user meets it: the
// record folder (the desktop's music folder, made at the first start, never
// the folder the program was started from), the program's own data files
// beside the executable while ORVANE_HOME moves the user's files, the
// program's path in what it writes for the desktop, the manual opened in the
// web browser at the active view, and the earlier program of a playlist type
// started through its desktop entry for a playlist of local music.
#include "app/app_paths.h"
#include "app/desktop_entry.h"
#include "app/desktop_file_types.h"
#include "app/framework/cmd_target.h"
#include "app/main_frame.h"
#include "app/main_options.h"
#include "app/output_list.h"
#include "app/program_folder_watch.h"
#include "app/registry_work_flow.h"
#include "app/resource.h"

#include "qt_app.h"
#include "registry_helpers.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

using orvane::test::readFile;
using orvane::test::writeFile;

std::string sandbox() { return std::getenv("ORVANE_HOME"); }

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// An executable script that writes its arguments, one a line, to out.
std::string writeRecorder(const orvane::test::TempDir& folder, const std::string& name, const std::string& out)
{
    const std::string path = folder.file(name);
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::vector<std::string> logLines(CMainDirector* director)
{
    std::vector<std::string> lines;
    auto* log = dynamic_cast<COutputList*>(director->GetPane(PANE_OUTPUT));
    for (int row = 0; log && row < log->GetModel()->rowCount(); ++row)
        lines.push_back(log->GetModel()->GetText(row, COutputListModel::COLUMN_EVENT));
    return lines;
}

bool logHas(CMainDirector* director, const std::string& part)
{
    for (const std::string& line : logLines(director))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(RecordFolder, IsOrvaneInTheMusicFolderAndEarlierRelativeFoldersBecomeAbsolute)
{
    // The test's music folder is named in its user-dirs.dirs.
    const std::string music = sandbox() + "/Music/Orvane";
    EXPECT_EQ(GetDefaultWorkFolder(), music);
    EXPECT_EQ(CMainOptions().m_strWorkFolder, music);
    const std::string home = std::getenv("HOME");
    const std::pair<const char*, std::string> cases[] = {
        {"", music},
        {"./", music},
        {".\\", music},
        {".", music},
        {"/srv/rec/", "/srv/rec/"},
        {"Rec", home + "/Rec"},
        {"Rec/../Air", home + "/Air"},
    };
    for (const auto& [stored, absolute] : cases)
        EXPECT_EQ(AbsoluteWorkFolder(stored), absolute) << stored;
}

TEST(RecordFolder, AProfileOfAnEarlierVersionRecordsIntoTheMusicFolderMadeAtStart)
{
    qtApp();
    RegisterShellServers();
    setString(HKEY_CURRENT_USER, ProfileKey("Options"), "WorkFolder", "./");
    const std::string music = sandbox() + "/Music/Orvane";
    ASSERT_FALSE(fs::exists(music));
    CDunmereApp app;
    std::string folder;
    RunWithMainWindow(app, [&](CMainFrame*) { folder = app.GetOptions()->m_strWorkFolder; });
    EXPECT_EQ(folder, music);
    EXPECT_TRUE(fs::is_directory(music));
    EXPECT_EQ(getString(HKEY_CURRENT_USER, ProfileKey("Options"), "WorkFolder"), music);

    // A folder the user chose is never made by the start-up.
    fs::remove_all(sandbox() + "/Music");
    setString(HKEY_CURRENT_USER, ProfileKey("Options"), "WorkFolder", sandbox() + "/gone");
    CDunmereApp again;
    RunWithMainWindow(again, [](CMainFrame*) {});
    EXPECT_FALSE(fs::exists(sandbox() + "/gone"));
    EXPECT_FALSE(fs::exists(music));
}

// The program's data files beside the executable, the user's in ORVANE_HOME.
class ProgramFolder : public ::testing::Test {
protected:
    // As outside a test run: no stand-in program folder.
    ScopedEnv m_testing{"ORVANE_TESTING", nullptr};
    ScopedEnv m_folder{"ORVANE_PROGRAM_FOLDER", nullptr};
};

TEST_F(ProgramFolder, IsTheExecutablesWhileOrvaneHomeMovesOnlyTheUsersFiles)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetProgramFile(), self.string());
    EXPECT_EQ(GetProgramFolder(), self.parent_path().string());
    EXPECT_EQ(GetUserFilesFolder(), sandbox());

    // What the desktop and the classes root are given names the real program.
    EXPECT_EQ(CRegistryWorkFlow().CreateWorkFileType(".pls"), ERROR_SUCCESS);
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile\\DefaultIcon"), self.string() + ",0");
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile\\Shell\\Open\\command"),
              "\"" + self.string() + "\" \"%1\"");
    ScopedEnv noHome("ORVANE_HOME", nullptr);
    EXPECT_EQ(GetUserFilesFolder(), self.parent_path().string());
}

// A run started from elsewhere (a timer) is given where the user's files
// are as absolute paths: relative ones as the starting folder reads them,
// XDG folders only when absolute (as the program reads them), unset ones not at all.
TEST(UserFilesEnvironment, NamesTheUsersFilesAsAbsolutePaths)
{
    const std::string here = fs::current_path().string();
    ScopedEnv home("ORVANE_HOME", "my radio/../radio files");
    ScopedEnv registry("ORVANE_REGISTRY", "/etc/../tmp/registry.reg");
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv data("XDG_DATA_HOME", "/home/u/data");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(GetUserFilesEnvironment(),
              (Pairs{{"ORVANE_HOME", here + "/radio files"},
                     {"ORVANE_REGISTRY", "/tmp/registry.reg"},
                     {"XDG_DATA_HOME", "/home/u/data"}}));
    ScopedEnv noHome("ORVANE_HOME", "");
    ScopedEnv noRegistry("ORVANE_REGISTRY", nullptr);
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(GetUserFilesEnvironment(), Pairs{});
}

TEST_F(ProgramFolder, TheBuiltProgramFindsItsTipsAndPresetsWithOrvaneHomeSet)
{
    const fs::path folder = fs::path(ORVANE_PROGRAM).parent_path();
    for (const char* shipped : {"Tips.tip", "EQPresets.xml", "Help.html"})
        EXPECT_TRUE(fs::is_regular_file(folder / shipped)) << shipped;

    // The program itself, with an empty ORVANE_HOME: the tip of the day
    // shows once the splash is gone, read from beside the program.
    RegisterShellServers();
    orvane::test::TempDir home;
    ScopedEnv homeFolder("ORVANE_HOME", home.path().c_str());
    orvane::test::ChildProcess program;
    ASSERT_TRUE(program.start({ORVANE_PROGRAM}, home.file("program.out")));
    const std::string tipKey = ProfileKey("Tip");
    EXPECT_TRUE(orvane::test::waitUntil([&] { return getString(HKEY_CURRENT_USER, tipKey, "TimeStamp").has_value(); }))
        << readFile(home.file("program.out"));
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(60000), 0);
    // The user's station list went to ORVANE_HOME.
    EXPECT_TRUE(fs::exists(home.file("radios.xml")));
}

// The manual through a stand-in web browser that writes down its address.
class Manual : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        RegisterShellServers();
        ASSERT_TRUE(writeFile(GetProgramFolder() + "/Help.html", "<p>manual</p>"));
    }
    void TearDown() override { fs::remove(GetProgramFolder() + "/Help.html"); }
    orvane::test::TempDir m_dir;
};

TEST_F(Manual, HelpOpensTheManualAtTheActiveViewAndSaysSoWhenNoBrowserStarts)
{
    const std::string asked = m_dir.file("asked");
    const std::string browser = writeRecorder(m_dir, "browser", asked);
    ScopedEnv env("BROWSER", ("/nonexistent/browser:" + browser + " --new-tab %s").c_str());
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        frame->OnCmdMsg(ID_VIEW_LIBRARY, CN_COMMAND, nullptr, nullptr);
        frame->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return !readFile(asked).empty(); })) << "the stand-in browser never ran";
        const std::string manual = "file://" + GetProgramFolder() + "/Help.html";
        EXPECT_EQ(readFile(asked), "--new-tab\n" + manual + "#library\n");

        // F1 while the station list shows: its topic.
        fs::remove(asked);
        frame->OnCmdMsg(ID_VIEW_RADIO, CN_COMMAND, nullptr, nullptr);
        frame->OnCmdMsg(ID_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return !readFile(asked).empty(); }));
        EXPECT_EQ(readFile(asked), "--new-tab\n" + manual + "#radio\n");

        // No browser anywhere: the log names the manual.
        ScopedEnv none("BROWSER", "/nonexistent/browser");
        ScopedEnv path("PATH", m_dir.path().c_str());
        frame->OnHelp();
        EXPECT_TRUE(runUntil([&] { return logHas(app.GetMainDirector(), "open " + manual + "#radio"); }))
            << "the log says where the manual is";
        if (QWidget* message = frame->findChild<QWidget*>(kNoBrowserMessage))
            message->close();
    });
}

// The browsers that are there cannot show the manual (a desktop without
// one: xdg-open finds nothing to open it with and says so by its exit
// code): the next is tried, and once none is left a message gives the
// manual's place, where the user looks.
TEST_F(Manual, WhenNoBrowserShowsTheManualAMessageGivesItsPlace)
{
    const std::string asked = m_dir.file("asked");
    const std::string browser = writeRecorder(m_dir, "browser", asked);
    const std::string failing = m_dir.file("failing-browser");
    writeFile(failing, "#!/bin/sh\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    orvane::test::TempDir bin;
    const std::string xdgOpen = bin.file("xdg-open");
    writeFile(xdgOpen, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    fs::permissions(xdgOpen, fs::perms::owner_all);
    ScopedEnv path("PATH", (bin.path() + ":/usr/bin:/bin").c_str());
    ScopedEnv env("BROWSER", (failing + ":" + browser).c_str());
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        frame->OnHelp();
        ASSERT_TRUE(runUntil([&] { return !readFile(asked).empty(); })) << "the second browser was not tried";
        EXPECT_EQ(frame->findChild<QWidget*>(kNoBrowserMessage), nullptr);

        ScopedEnv failingOnly("BROWSER", failing.c_str());
        frame->OnHelp();
        QMessageBox* message = nullptr;
        ASSERT_TRUE(runUntil([&] { return (message = frame->findChild<QMessageBox*>(kNoBrowserMessage)); }));
        EXPECT_TRUE(message->isVisible());
        const std::string text = message->text().toStdString();
        EXPECT_NE(text.find(GetProgramFolder() + "/Help.html"), std::string::npos) << text;
        EXPECT_TRUE(logHas(app.GetMainDirector(), "No web browser could be started to show the manual"));
        // Once more: the message that shows is enough.
        frame->OnHelp();
        runUntil([] { return false; }, 300);
        EXPECT_EQ(frame->findChildren<QMessageBox*>(kNoBrowserMessage).size(), 1);
        message->close();
    });
}

// A browser that stays open is the user's: it outlives the program.
TEST_F(Manual, ABrowserThatStaysOpenOutlivesTheProgram)
{
    const std::string pidFile = m_dir.file("pid");
    const std::string browser = m_dir.file("staying-browser");
    writeFile(browser,
              "#!/bin/sh\necho $$ > '" + pidFile + ".part'\nmv '" + pidFile + ".part' '" + pidFile +
                  "'\nexec sleep 30\n");
    fs::permissions(browser, fs::perms::owner_all);
    ScopedEnv env("BROWSER", browser.c_str());
    {
        CDunmereApp app;
        RunWithMainWindow(app, [&](CMainFrame* frame) {
            frame->OnHelp();
            ASSERT_TRUE(runUntil([&] { return !readFile(pidFile).empty(); }));
        });
    }
    const pid_t pid = static_cast<pid_t>(std::stol(readFile(pidFile)));
    EXPECT_EQ(kill(pid, 0), 0) << "the browser was stopped with the program";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Help and the converter are offered while their files lie beside the
// program. The folder is looked at when it changes, not at each of the
// many idle moments a second.
TEST(ProgramFolderFiles, HelpAndTheConverterFollowTheirFilesAndAreNotLookedForWhenIdle)
{
    qtApp();
    RegisterShellServers();
    const std::string help = GetProgramFolder() + "/" + kHelpFileName;
    const std::string convertor = GetProgramFolder() + "/" + kConvertorFileName;
    fs::remove(help);
    fs::remove(convertor);
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame* frame) {
        QAction* helpCommand = nullptr;
        QAction* convertorCommand = nullptr;
        for (QAction* action : frame->findChildren<QAction*>()) {
            if (GetCommandId(action) == ID_HELP_CONTENTS)
                helpCommand = action;
            if (GetCommandId(action) == ID_CONVERTOR)
                convertorCommand = action;
        }
        ASSERT_NE(helpCommand, nullptr);
        ASSERT_NE(convertorCommand, nullptr);
        auto offered = [&](QAction* command) {
            frame->OnIdleUpdateCmdUI();
            return command->isEnabled();
        };
        EXPECT_FALSE(offered(helpCommand));
        EXPECT_FALSE(offered(convertorCommand));

        ASSERT_TRUE(writeFile(help, "<p>manual</p>"));
        ASSERT_TRUE(writeFile(convertor, "#!/bin/sh\n"));
        EXPECT_TRUE(runUntil([&] { return offered(helpCommand); }));
        EXPECT_FALSE(offered(convertorCommand)) << "not a program yet";
        fs::permissions(convertor, fs::perms::owner_all);
        EXPECT_TRUE(runUntil([&] { return offered(convertorCommand); }));

        // Idle moments by the hundred look at nothing.
        const int checks = frame->GetProgramFolderWatch()->Checks();
        for (int i = 0; i < 200; ++i) {
            QCoreApplication::postEvent(frame, new QEvent(QEvent::User));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(frame->GetProgramFolderWatch()->Checks(), checks);

        fs::remove(help);
        EXPECT_TRUE(runUntil([&] { return !offered(helpCommand); }));
        EXPECT_TRUE(offered(convertorCommand));
    });
    fs::remove(convertor);
}

TEST(DesktopEntry, ExecLinesBecomeArgumentsWithTheFileInPlace)
{
    const DesktopEntry base{"/usr/share/applications/p.desktop", "Player", "player-icon", ""};
    const std::string file = "/music/a b\"$(x)`.m3u";
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"player %U", {"player", file}},
        {"/usr/bin/player --enqueue %f", {"/usr/bin/player", "--enqueue", file}},
        {"\"/opt/My Player/run\" --name=%c %i %k",
         {"/opt/My Player/run", "--name=Player", "--icon", "player-icon", "/usr/share/applications/p.desktop", file}},
        {"sh -c \"echo \\\"\\$1\\\"\" sh %u", {"sh", "-c", "echo \"$1\"", "sh", file}},
        {"player 100%% %d %F", {"player", "100%", file}},
        {"%f --run", {}},
        {"", {}},
    };
    for (const auto& [exec, arguments] : cases) {
        DesktopEntry entry = base;
        entry.exec = exec;
        EXPECT_EQ(BuildDesktopEntryArguments(entry, file), arguments) << exec;
    }
}

// A file's values come with the key file escapes undone, while a backslash
// before a quote stays for the Exec line's own quoting.
TEST(DesktopEntry, ReadsTheEntryGroupAsTheDesktopDoes)
{
    orvane::test::TempDir dir;
    const std::string path = dir.file("tone.desktop");
    ASSERT_TRUE(writeFile(path,
                          "# Exec=commented\r\n"
                          "[Desktop Action Other]\r\nExec=other\r\n"
                          "[Desktop Entry]\r\n"
                          "Type = Application\r\n"
                          "Name[de]=Spieler\r\n"
                          "Name=Tone\\sPlayer\r\n"
                          R"(Exec=player "say \\"hi\\" \"there\" C:\\x" --name=%c %u)"
                          "\r\nExec=second\r\n"));
    const std::optional<DesktopEntry> entry = ReadDesktopEntry(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Tone Player");
    const std::string file = "/music/a b.m3u";
    EXPECT_EQ(BuildDesktopEntryArguments(*entry, file),
              (std::vector<std::string>{"player", R"(say "hi" "there" C:\x)", "--name=Tone Player", file}));

    ASSERT_TRUE(writeFile(path, "[Desktop Entry]\nType=Application\nHidden=true\nExec=player %u\n"));
    EXPECT_FALSE(ReadDesktopEntry(path)) << "a hidden entry is a deleted one";
    ASSERT_TRUE(writeFile(path, "[Desktop Entry]\nType=Link\nExec=player %u\n"));
    EXPECT_FALSE(ReadDesktopEntry(path));
}

// The entry the takeover writes, opened as a desktop opens a playlist: by
// the generic xdg-open of a session without a desktop environment, which
// takes the first word of the Exec line as the program and knows no quotes,
// and by gio, which reads the line's quoting, for a program in a folder
// whose name needs it. The program is a stand-in that writes down its
// arguments; each opener runs in a private home and data folders.
class DesktopOpeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        fs::create_directories(m_home);
        ASSERT_TRUE(writeFile(m_playlist, "#EXTM3U\nhttp://127.0.0.1:9/live\n"));
    }
    // Takes .m3u over for a stand-in program in the folder (below the
    // test's), as the program does.
    void TakeOverFor(const std::string& name)
    {
        const std::string folder = m_dir.file(name);
        fs::create_directories(folder);
        writeRecorder(m_dir, name + "/orvane", m_out);
        m_programFolder.emplace("ORVANE_PROGRAM_FOLDER", folder.c_str());
        ASSERT_EQ(GetProgramFile(), folder + "/orvane");
        ASSERT_TRUE(TakeOverDesktopFileType(".m3u"));
    }
    // The opener's command line in the private session: no desktop named,
    // no session bus, a display name that reaches no server.
    std::vector<std::string> Session(std::vector<std::string> opener) const
    {
        std::vector<std::string> argv = {"env",
                                         "-i",
                                         "PATH=/usr/bin:/bin",
                                         "HOME=" + m_home,
                                         "XDG_DATA_HOME=" + m_data,
                                         "XDG_CONFIG_HOME=" + m_config,
                                         "DISPLAY=:65000",
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
        argv.insert(argv.end(), opener.begin(), opener.end());
        return argv;
    }

    orvane::test::TempDir m_dir;
    std::string m_home = m_dir.file("home");
    std::string m_data = m_dir.file("data");
    std::string m_config = m_dir.file("config");
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_data.c_str()};
    ScopedEnv m_configHome{"XDG_CONFIG_HOME", m_config.c_str()};
    std::optional<ScopedEnv> m_programFolder;
    std::string m_playlist = m_dir.file("list.m3u");
    std::string m_out = m_dir.file("started");
};

TEST_F(DesktopOpeners, XdgOpenWithoutADesktopStartsTheProgramOnThePlaylist)
{
    if (!orvane::test::haveProgram("xdg-open") || !orvane::test::haveProgram("mimetype"))
        GTEST_SKIP() << "xdg-utils or libfile-mimeinfo-perl missing";
    TakeOverFor("lib/orvane");
    std::string output;
    EXPECT_EQ(orvane::test::runCommand(Session({"xdg-open", m_playlist}), 30000, &output), 0) << output;
    EXPECT_EQ(readFile(m_out), m_playlist + "\n") << output;
}

TEST_F(DesktopOpeners, GioStartsAProgramWhosePathNeedsQuotes)
{
    if (!orvane::test::haveProgram("gio"))
        GTEST_SKIP() << "gio missing";
    TakeOverFor("My Apps/it's $HOME (1)");
    std::string output;
    ASSERT_EQ(orvane::test::runCommand(Session({"gio", "open", m_playlist}), 30000, &output), 0) << output;
    // gio leaves the program to run on its own.
    EXPECT_TRUE(orvane::test::waitUntil([&] { return !readFile(m_out).empty(); })) << output;
    EXPECT_EQ(readFile(m_out), m_playlist + "\n");
}

// A playlist without stream addresses at a hand-over: the type's default
// application before the takeover gets it, else the log says there is none.
class EarlierHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtApp();
        RegisterShellServers();
        ASSERT_TRUE(writeFile(m_playlist, "#EXTM3U\n/music/one.mp3\n/music/two.ogg\n"));
    }
    // The stand-in's desktop entry, the desktop's default for .m3u files.
    void InstallStandIn()
    {
        const std::string recorder = writeRecorder(m_dir, "stand-in player", m_out);
        fs::create_directories(GetXdgDataHome() + "/applications");
        ASSERT_TRUE(writeFile(GetXdgDataHome() + "/applications/standin-player.desktop",
                              "[Desktop Entry]\nType=Application\nName=Stand-in Player\nExec=\"" + recorder +
                                  "\" --from-entry %U\n"));
        ASSERT_TRUE(writeFile(GetXdgConfigHome() + "/mimeapps.list",
                              "[Default Applications]\naudio/x-mpegurl=standin-player.desktop;\n"));
    }
    orvane::test::TempDir m_dir;
    std::string m_playlist = m_dir.file("local music.m3u");
    std::string m_out = m_dir.file("started");
};

TEST_F(EarlierHandler, ALocalMusicPlaylistGoesToTheDefaultApplicationTheTypeHadBefore)
{
    InstallStandIn();
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame*) {
        EXPECT_FALSE(app.OpenPassedFile(m_playlist)) << "handed on, not imported";
        ASSERT_TRUE(runUntil([&] { return !readFile(m_out).empty(); })) << "the earlier program never started";
        EXPECT_EQ(readFile(m_out), "--from-entry\n" + m_playlist + "\n");
        EXPECT_TRUE(runUntil([&] { return logHas(app.GetMainDirector(), "with Stand-in Player"); }));
        // The program is the default now, the stand-in kept as the one before.
        EXPECT_EQ(GetEarlierDesktopHandlers(".m3u"), std::vector<std::string>{"standin-player.desktop"});

        // An address is never handed on, whatever its extension.
        fs::remove(m_out);
        EXPECT_TRUE(app.OpenPassedFile("http://127.0.0.1:9/nothing.m3u"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(fs::exists(m_out));
        // So is a playlist whose one address is cut short inside its entry:
        // the program takes it, and its import says why the address is refused.
        const std::string cut = m_dir.file("cut.m3u");
        ASSERT_TRUE(writeFile(cut, "#EXTM3U\nhttp://bad host.example/x\n"));
        EXPECT_TRUE(app.OpenPassedFile(cut));
        QCoreApplication::processEvents();
        EXPECT_FALSE(fs::exists(m_out));
    });
}

TEST_F(EarlierHandler, WithoutAnEarlierProgramTheLogSaysSoAndThePlaylistStays)
{
    CDunmereApp app;
    RunWithMainWindow(app, [&](CMainFrame*) {
        EXPECT_TRUE(app.OpenPassedFile(m_playlist));
        EXPECT_TRUE(runUntil(
            [&] { return logHas(app.GetMainDirector(), "no program had .m3u files before Orvane to pass it on to"); }));
    });
    EXPECT_FALSE(fs::exists(m_out));
}

}  // namespace
