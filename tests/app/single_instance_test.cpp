// The command line and the hand-over between two copies of the program: the
// switches and the location as the start-up and the hand-over read them, the
// addresses found in a playlist, the message format, and two real processes
// of the shell (a first copy with recording views and a second start) that
// hand over addresses, playlists and tasks, survive a killed first copy and
// speak to nobody but their own user.
#include "app/command_line_info.h"
#include "app/extract_urls.h"
#include "app/single_instance.h"

#include "qt_app.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using orvane::test::readFile;
using orvane::test::waitUntil;
using orvane::test::writeFile;

TEST(CommandLine, SwitchesAndLocationAsTheStartUpReadsThem)
{
    struct Case {
        std::vector<std::string> args;
        int task;
        bool unregister;
        std::string location;
        std::vector<std::string> unknown;
        std::string taskProblem = {};  // said on stderr and in the log
    };
    const std::string missing = "-task: a task number must follow";
    const Case cases[] = {
        {{"-u"}, 0, true, "", {}},
        {{"/u"}, 0, true, "", {}},
        {{"-U"}, 0, true, "", {}},
        {{"/U"}, 0, true, "", {}},
        {{"/TASK", "12"}, 12, false, "", {}},
        {{"-task", "12"}, 12, false, "", {}},
        {{"-Task", "12"}, 12, false, "", {}},
        {{"-task", " 7 "}, 7, false, "", {}},
        // Another switch, or nothing, after the task switch: no task, and why.
        {{"-task", "-u"}, 0, true, "", {}, missing},
        {{"-task"}, 0, false, "", {}, missing},
        {{"/task"}, 0, false, "", {}, missing},
        {{"-task", "x7"}, 0, false, "", {}, "-task x7: \"x7\" is not a task number"},
        {{"-task", "7x"}, 0, false, "", {}, "-task 7x: \"7x\" is not a task number"},
        {{"-task", "abc"}, 0, false, "", {}, "-task abc: \"abc\" is not a task number"},
        {{"-task", "0"}, 0, false, "", {}, "-task 0: \"0\" is not a task number"},
        {{"-task", "-3"}, 0, false, "", {}, "-task -3: \"-3\" is not a task number"},
        {{"-task", "99999999999"}, 0, false, "", {}, "-task 99999999999: \"99999999999\" is not a task number"},
        {{"-3"}, 0, false, "", {"3"}},  // a switch where no task number is expected
        // The last plain argument is the location; a path is no switch.
        {{"a.pls", "b.m3u"}, 0, false, "b.m3u", {}},
        {{"/home/user/My Radio.pls"}, 0, false, "/home/user/My Radio.pls", {}},
        {{"-task", "3", "http://host/x-task9"}, 3, false, "http://host/x-task9", {}},
        {{"-x", "--verbose", "-"}, 0, false, "-", {"x", "-verbose"}},
    };
    for (const Case& c : cases) {
        CMyCommandLineInfo info;
        ParseCommandLine(c.args, info);
        const std::string args = ::testing::PrintToString(c.args);
        EXPECT_EQ(info.m_nTask, c.task) << args;
        EXPECT_EQ(info.m_bUnregister != FALSE, c.unregister) << args;
        EXPECT_EQ(info.m_strLocation, c.location) << args;
        EXPECT_EQ(info.m_unknownSwitches, c.unknown) << args;
        EXPECT_EQ(info.m_strTaskProblem, c.taskProblem) << args;
    }
}

TEST(CommandLine, HelpAndUnknownSwitchesSaySo)
{
    for (const char* help : {"--help", "-h", "-help", "-?"}) {
        CMyCommandLineInfo info;
        ParseCommandLine({help}, info);
        EXPECT_TRUE(info.m_bHelp) << help;
        EXPECT_TRUE(GetUnknownSwitchMessage(info).empty()) << help;
    }
    CMyCommandLineInfo info;
    ParseCommandLine({"--bogus"}, info);
    EXPECT_NE(GetUnknownSwitchMessage(info).find("unknown switch --bogus"), std::string::npos);
    EXPECT_NE(GetCommandLineUsage().find("-task N"), std::string::npos);
}

TEST(CommandLine, FilesNamedRelativeToTheStartingFolderTravelWithTheirFullPath)
{
    orvane::test::TempDir here;
    ASSERT_TRUE(writeFile(here.file("list.pls"), "[playlist]\n"));
    ASSERT_TRUE(writeFile(here.file("7"), ""));
    const std::string& at = here.path();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> handed;
    };
    const Case cases[] = {
        {{"list.pls"}, {at + "/list.pls"}},
        {{"./sub/../list.pls"}, {at + "/list.pls"}},
        {{"../other.m3u"}, {std::filesystem::path(at).parent_path().string() + "/other.m3u"}},
        {{"/abs/list.pls"}, {"/abs/list.pls"}},
        {{"http://127.0.0.1:9/list.pls", "mms://h/s"}, {"http://127.0.0.1:9/list.pls", "mms://h/s"}},
        // A task number is no file, even when a file has its name.
        {{"-task", "7"}, {"-task", "7"}},
        {{"/task", "7", "list.pls"}, {"/task", "7", at + "/list.pls"}},
        // A scheme-less address that names no file stays as it is.
        {{"radio.example.org:8000/live"}, {"radio.example.org:8000/live"}},
        {{"-u"}, {"-u"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFileArgumentsAbsolute(c.args, at), c.handed) << ::testing::PrintToString(c.args);
}

TEST(ExtractUrls, FindsTheAddressesOfAPlaylist)
{
    orvane::test::TempDir dir;
    struct Case {
        std::string text;
        std::string prefix;
        bool answer;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"[playlist]\nFile1=http://a.example:8000/live\r\nFile2=HTTP://B.example/x\n",
         "http:",
         true,
         {"http://a.example:8000/live", "HTTP://B.example/x"}},
        {"<asx><ref href=\"mms://w.example/s\"/></asx>", "mms:", true, {"mms://w.example/s"}},
        {"#EXTM3U\nhttp://end.example/at-the-end", "http:", true, {"http://end.example/at-the-end"}},
        {"http://one.example/a,http://two.example/b|x",
         "http:",
         true,
         {"http://one.example/a", "http://two.example/b"}},
        // A byte from 0x80 up inside an address: no part of it is taken.
        {"http://caf\xC3\xA9.example/", "http:", true, {}},
        {"no address here\n", "http:", true, {}},
        // A file too short for the prefix to be looked for is no address.
        {"abcd:ef", "http:", true, {}},
        {"", "http:", false, {}},
        {std::string("http://a.example/\0", 18), "http:", false, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("list" + std::to_string(n++));
        ASSERT_TRUE(writeFile(path, c.text));
        std::vector<std::string> urls;
        EXPECT_EQ(ExtractUrls(path, c.prefix, &urls) != FALSE, c.answer) << c.text;
        EXPECT_EQ(urls, c.urls) << c.text;
    }
    std::vector<std::string> urls;
    std::string error;
    EXPECT_FALSE(ExtractUrls(dir.file("missing.pls"), "http:", &urls, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(ExtractUrls("", "http:", &urls));
    EXPECT_TRUE(urls.empty());
}

// An address ends at a blank or a control byte; when more of its entry
// follows, the address was cut short and is reported whole instead of being
// taken in part. Every playlist form, and the ends that are no cut.
TEST(ExtractUrls, AnAddressCutShortInsideItsEntryIsReportedWholeNotTakenInPart)
{
    orvane::test::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> urls;
        std::vector<std::pair<std::string, std::string>> cut;  // entry, a word of the reason
    };
    const Case cases[] = {
        {"pls",
         "[playlist]\nFile1=http://bad host.example/x\nTitle1=Bad\nFile2=http://good.example/\n",
         {"http://good.example/"},
         {{"http://bad host.example/x", "blank"}}},
        {"a control byte",
         "#EXTM3U\nhttp://h.example/ctl\x01x\r\nhttp://ok.example/\r\n",
         {"http://ok.example/"},
         {{"http://h.example/ctl\x01x", "control character"}}},
        {"asx, quoted",
         "<asx><entry><ref href=\"http://wm.example/a b.asf\"/><ref href=\"http://wm.example/c\"/>",
         {"http://wm.example/c"},
         {{"http://wm.example/a b.asf", "blank"}}},
        {"ram",
         "http://r.example/live\nhttp://r.example/x\ty\n",
         {"http://r.example/live"},
         {{"http://r.example/x\ty", "control character"}}},
        {"asf reference",
         "[Reference]\r\nRef1=http://wm.example/a b?MSWMExt=.asf\r\nRef2=http://wm.example/ok\r\n",
         {"http://wm.example/ok"},
         {{"http://wm.example/a b?MSWMExt=.asf", "blank"}}},
        {"a character outside ASCII",
         "File1=http://caf\xC3\xA9.example/\n",
         {},
         {{"http://caf\xC3\xA9.example/", "outside ASCII"}}},
        {"an address in the rest is not taken either",
         "File1=http://a.example/x http://b.example/y\n",
         {},
         {{"http://a.example/x http://b.example/y", "blank"}}},
        // Blanks before the entry's end, and the close of an element after
        // an unquoted attribute, cut nothing.
        {"blanks before the line end",
         "File1=http://a.example/x \t\r\nFile2=http://b.example/\xC2\xA0\n",
         {"http://a.example/x", "http://b.example/"},
         {}},
        {"an unquoted attribute", "<ref href=http://wm.example/u />\n", {"http://wm.example/u"}, {}},
        {"a separator", "File1=http://c.example/a, the best\n", {"http://c.example/a"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut" + std::to_string(n++));
        ASSERT_TRUE(writeFile(path, c.text));
        std::vector<std::string> urls;
        std::vector<CUT_SHORT_ADDRESS> cut;
        EXPECT_TRUE(ExtractUrls(path, "http:", &urls, nullptr, &cut));
        EXPECT_EQ(urls, c.urls);
        ASSERT_EQ(cut.size(), c.cut.size());
        for (size_t i = 0; i < cut.size(); ++i) {
            EXPECT_EQ(cut[i].entry, c.cut[i].first);
            EXPECT_NE(cut[i].reason.find(c.cut[i].second), std::string::npos) << cut[i].reason;
        }
    }
}

TEST(HandOverMessage, CarriesAnyArgumentsWholeAndRefusesWhatIsNotOne)
{
    const std::vector<std::string> args = {"-task", "3", "/tmp/My Radio \xC3\xBC\"quoted\".pls", "", "x y"};
    const std::string data = SingleInstance::EncodeArguments(args);
    std::vector<std::string> read;
    ASSERT_EQ(SingleInstance::DecodeArguments(data, read), SingleInstance::Decoded::Complete);
    EXPECT_EQ(read, args);
    for (size_t cut = 0; cut < data.size(); ++cut) {
        std::vector<std::string> partial;
        EXPECT_EQ(SingleInstance::DecodeArguments(data.substr(0, cut), partial), SingleInstance::Decoded::Incomplete)
            << cut;
    }
    std::vector<std::string> ignored;
    EXPECT_EQ(SingleInstance::DecodeArguments("GET / HTTP/1.0\r\n", ignored), SingleInstance::Decoded::Invalid);
    EXPECT_EQ(SingleInstance::DecodeArguments(data + "x", ignored), SingleInstance::Decoded::Invalid);
    std::string tooMany = SingleInstance::EncodeArguments({});
    tooMany[4] = '\xFF';
    tooMany[5] = '\xFF';
    EXPECT_EQ(SingleInstance::DecodeArguments(tooMany, ignored), SingleInstance::Decoded::Invalid);
}

// Two copies of the shell with recording views, in a private runtime folder.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterShellServers();
        ASSERT_TRUE(writeFile(m_dir.file("lsan.supp"), kLeakSuppressions));
        ASSERT_TRUE(writeFile(m_dir.file("tsan.supp"), kRaceSuppressions));
        setenv("LSAN_OPTIONS", ("suppressions=" + m_dir.file("lsan.supp")).c_str(), 1);
        const char* tsan = std::getenv("TSAN_OPTIONS");
        m_tsanOptions = tsan ? tsan : "";
        setenv("TSAN_OPTIONS",
               ((m_tsanOptions.empty() ? "" : m_tsanOptions + ":") + "suppressions=" + m_dir.file("tsan.supp")).c_str(),
               1);
        ASSERT_EQ(mkdir(m_dir.file("run").c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", m_dir.file("run").c_str(), 1);
        setenv("ORVANE_HANDOVER_LOG", log().c_str(), 1);
        unsetenv("ORVANE_HANDOVER_SETUP");
    }
    void TearDown() override
    {
        m_first.stop();
        unsetenv("ORVANE_HANDOVER_LOG");
        unsetenv("ORVANE_HANDOVER_SETUP");
        setenv("TSAN_OPTIONS", m_tsanOptions.c_str(), 1);
    }

    std::string log() const { return m_dir.file("handover.log"); }
    std::string socketPath() const { return m_dir.file("run") + "/orvane/instance.sock"; }
    bool logged(const std::string& line) const
    {
        const std::string text = readFile(log());
        return text.find(line + "\n") != std::string::npos;
    }
    // Starts the first copy and waits until its window shows.
    void StartFirst(orvane::test::ChildProcess& process, const std::vector<std::string>& args = {})
    {
        std::remove(log().c_str());
        std::vector<std::string> argv = {ORVANE_HANDOVER_HOST};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(process.start(argv, m_dir.file("first.out")));
        ASSERT_TRUE(waitUntil([&] { return readFile(log()).find("state ") != std::string::npos; }))
            << readFile(m_dir.file("first.out"));
    }
    // A second start with args: its exit code and what it wrote.
    int StartSecond(const std::vector<std::string>& args, std::string* output = nullptr)
    {
        std::vector<std::string> argv = {ORVANE_HANDOVER_HOST};
        argv.insert(argv.end(), args.begin(), args.end());
        return orvane::test::runCommand(argv, 60000, output);
    }

    // Where the test can let another user reach the socket.
    orvane::test::TempDir m_dir{orvane::test::Reach::OtherUsers};
    orvane::test::ChildProcess m_first;
    std::string m_tsanOptions;
};

TEST_F(HandOver, TheSecondStartHandsOverAddressesPlaylistsAndTasks)
{
    StartFirst(m_first);
    const std::string playlist = m_dir.file("My Radio – Ünïcödé list.pls");
    ASSERT_TRUE(writeFile(playlist, "[playlist]\nFile1=http://127.0.0.1:9/stream\n"));

    std::string output;
    ASSERT_EQ(StartSecond({"http://127.0.0.1:9/live"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import http://127.0.0.1:9/live"); })) << readFile(log());

    ASSERT_EQ(StartSecond({playlist}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import " + playlist); })) << readFile(log());

    ASSERT_EQ(StartSecond({"-task", "3"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("task 3"); })) << readFile(log());
    // A task switch inside an address is part of the address.
    ASSERT_EQ(StartSecond({"http://127.0.0.1:9/a-task7"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import http://127.0.0.1:9/a-task7"); })) << readFile(log());
    EXPECT_FALSE(logged("task 7"));
    EXPECT_TRUE(m_first.running());
}

TEST_F(HandOver, APlaylistNamedRelativeToAnotherFolderIsTheOneImported)
{
    // The first copy runs in folder A, which has a list.pls of its own.
    const std::string first = m_dir.file("A"), second = m_dir.file("B");
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    ASSERT_TRUE(writeFile(first + "/list.pls", "[playlist]\nFile1=http://127.0.0.1:9/wrong\n"));
    ASSERT_TRUE(writeFile(second + "/list.pls", "[playlist]\nFile1=http://127.0.0.1:9/right\n"));
    std::remove(log().c_str());
    ASSERT_TRUE(m_first.start({"env", "-C", first, ORVANE_HANDOVER_HOST}, m_dir.file("first.out")));
    ASSERT_TRUE(waitUntil([&] { return readFile(log()).find("state ") != std::string::npos; }))
        << readFile(m_dir.file("first.out"));

    std::string output;
    ASSERT_EQ(orvane::test::runCommand({"env", "-C", second, ORVANE_HANDOVER_HOST, "list.pls"}, 60000, &output), 0)
        << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import " + second + "/list.pls"); })) << readFile(log());
    EXPECT_FALSE(logged("import list.pls"));
    EXPECT_FALSE(logged("import " + first + "/list.pls"));
}

TEST_F(HandOver, ASecondStartWithoutArgumentsBringsTheStationListBack)
{
    setenv("ORVANE_HANDOVER_SETUP", "away", 1);
    StartFirst(m_first);
    ASSERT_TRUE(waitUntil([&] { return logged("state view=3 minimized=1"); })) << readFile(log());
    std::string output;
    ASSERT_EQ(StartSecond({}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("state view=0 minimized=0"); })) << readFile(log());
}

TEST_F(HandOver, AKilledFirstCopyDoesNotBlockTheNextStart)
{
    StartFirst(m_first);
    kill(m_first.pid(), SIGKILL);
    m_first.wait(30000);
    struct stat info {};
    ASSERT_EQ(lstat(socketPath().c_str(), &info), 0) << "the killed copy leaves its socket";

    orvane::test::ChildProcess next;
    StartFirst(next);
    std::string output;
    ASSERT_EQ(StartSecond({"http://127.0.0.1:9/after"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import http://127.0.0.1:9/after"); })) << readFile(log());
    next.stop();
}

TEST_F(HandOver, NothingIsHandedToOrTakenFromAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOtherUser = 65534;
    StartFirst(m_first);

    // A socket of another user is not spoken to.
    ASSERT_EQ(lchown(socketPath().c_str(), kOtherUser, kOtherUser), 0);
    std::string output;
    EXPECT_EQ(StartSecond({"http://127.0.0.1:9/refused"}, &output), 1) << output;
    EXPECT_NE(output.find("not a socket of this user"), std::string::npos) << output;
    ASSERT_EQ(lchown(socketPath().c_str(), 0, 0), 0);

    // Another user who reaches the socket is not heard.
    ASSERT_EQ(chmod(m_dir.file("run").c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_dir.file("run") + "/orvane").c_str(), 0755), 0);
    ASSERT_EQ(chmod(socketPath().c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    int answered[2];
    ASSERT_EQ(pipe(answered), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answered[0]);
        char result = 'E';
        if (setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 && setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string data = SingleInstance::EncodeArguments({"http://127.0.0.1:9/intruder"});
                [[maybe_unused]] ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                timeval bound{30, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
                char answer = 0;
                result = recv(fd, &answer, 1, 0) == 1 ? 'A' : 'C';
            } else {
                result = 'N';
            }
        }
        [[maybe_unused]] ssize_t written = write(answered[1], &result, 1);
        _exit(0);
    }
    close(answered[1]);
    char result = 0;
    ASSERT_EQ(read(answered[0], &result, 1), 1);
    close(answered[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 'C') << "C: closed unanswered, A: answered, N: could not connect, E: could not become the user";

    // The user's own second start is still heard after both.
    ASSERT_EQ(StartSecond({"http://127.0.0.1:9/own"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import http://127.0.0.1:9/own"); })) << readFile(log());
    EXPECT_FALSE(logged("import http://127.0.0.1:9/refused"));
    EXPECT_FALSE(logged("import http://127.0.0.1:9/intruder"));
}

TEST_F(HandOver, TheTipOfTheDayAtStartShowsAndATerminationThenStillEndsTheProgram)
{
    const std::string tips = std::string(std::getenv("ORVANE_HOME")) + "/Tips.tip";
    ASSERT_TRUE(writeFile(tips, "A hint.\n"));
    StartFirst(m_first);
    // The tip shows once the splash is gone; the hand-over is served while
    // it is open too, and a task handed over runs at once, the tip still open.
    ASSERT_TRUE(waitUntil([&] { return logged("modal CTipDlg"); })) << readFile(log());
    std::string output;
    ASSERT_EQ(StartSecond({"http://127.0.0.1:9/during-tip"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("import http://127.0.0.1:9/during-tip"); })) << readFile(log());
    ASSERT_EQ(StartSecond({"-task", "4"}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return logged("task 4"); })) << readFile(log());
    EXPECT_FALSE(logged("modal none"));
    kill(m_first.pid(), SIGTERM);
    EXPECT_EQ(m_first.wait(60000), 0);
    std::remove(tips.c_str());
}

// A start for a scheduled task, as the user's timer makes it, runs the task
// with nobody at the machine: no splash, no tip of the day, nothing modal
// before it, though the tip is on.
TEST_F(HandOver, AStartForATaskRunsItWithoutAnyWindowWaitingForAClick)
{
    const std::string tips = std::string(std::getenv("ORVANE_HOME")) + "/Tips.tip";
    ASSERT_TRUE(writeFile(tips, "A hint.\n"));
    StartFirst(m_first, {"-task", "3"});
    EXPECT_TRUE(waitUntil([&] { return logged("task 3"); })) << readFile(log());
    // The splash would stay three seconds: the window's poll would see it.
    EXPECT_FALSE(logged("splash")) << readFile(log());
    EXPECT_FALSE(logged("modal CTipDlg")) << readFile(log());
    std::remove(tips.c_str());
}

TEST_F(HandOver, TheProgramAnswersHelpUnknownSwitchesAndTheUnregisterSwitchWithoutAWindow)
{
    std::string output;
    EXPECT_EQ(orvane::test::runCommand(
                  {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", ORVANE_PROGRAM, "--help"},
                  30000, &output),
              0);
    EXPECT_NE(output.find("-task N"), std::string::npos) << output;
    EXPECT_EQ(orvane::test::runCommand({ORVANE_PROGRAM, "--volume=11"}, 30000, &output), 2);
    EXPECT_NE(output.find("unknown switch --volume=11"), std::string::npos) << output;

    // -u gives the types back and ends before the main window and the
    // manager; no copy keeps running and none is needed.
    std::remove(log().c_str());
    EXPECT_EQ(StartSecond({"-u"}, &output), 0) << output;
    EXPECT_FALSE(logged("state view=0 minimized=0"));
    StartFirst(m_first);
}

}  // namespace
