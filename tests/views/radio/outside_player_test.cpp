// The outside players: a desktop entry's Exec line and a registered command
// turned into argument lists with the address as one argument of its own,
// the desktop's default player found as the desktop finds it, and a real
// start that shows no shell took part. The login dialog as a user fills it.
#include "radio_test_support.h"

#include "views/radio/auth_dlg.h"
#include "views/radio/outside_player.h"

#include "app/services/view_factories.h"
#include "app/shell_command.h"

#include "support/temp_dir.h"
#include "support/wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace radio::test;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

constexpr char kUrl[] = "http://radio.example/live?a=1&b=%20\"x\";touch PWNED $(id) `id`";

std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The desktop's folders pointed into a folder of the test's own.
class DesktopFolders {
public:
    DesktopFolders()
    {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", folder.file("etc").c_str(), 1);
        setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (folder.file("usr") + ":" + folder.file("opt")).c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    ~DesktopFolders()
    {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
    }

    void Write(const std::string& relative, const std::string& text)
    {
        const fs::path path = folder.file(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void Entry(const std::string& relative, const std::string& exec, const std::string& extra = "")
    {
        Write(relative,
              "[Desktop Entry]\nType=Application\nName=" + fs::path(relative).stem().string() + "\nExec=" + exec +
                  "\n" + extra);
    }

    orvane::test::TempDir folder;

private:
    static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                                 "XDG_CURRENT_DESKTOP"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST(OutsidePlayer, ExpandsADesktopExecLineIntoArguments)
{
    struct Case {
        const char* exec;
        Args arguments;  // empty: refused
    };
    const std::string url = kUrl;
    const Case cases[] = {
        {"vlc --started-from-file %U", Args{"vlc", "--started-from-file", url}},
        {"\"/opt/My Player/play\" %u", Args{"/opt/My Player/play", url}},
        {"player --file=%f", Args{"player", "--file=" + url}},
        {"player %F --new", Args{"player", url, "--new"}},
        {"player %i %c %k 100%%", Args{"player", "--icon", "tone", "Tone Player", "/apps/tone.desktop", "100%", url}},
        {"player %d %D %n %N %v %m %x %u", Args{"player", url}},  // deprecated and unknown codes go
        {"player", Args{"player", url}},  // no code: the address last, as desktops do
        {"player \"say \\\"hi\\\" \\\\ \\$HOME \\`x\\`\" %u", Args{"player", "say \"hi\" \\ $HOME `x`", url}},
        {"player \"\" %u", Args{"player", "", url}},
        {"  player\t %u  ", Args{"player", url}},
        {"\"unfinished %u", Args{}},
        {"", Args{}},
        {"%u --play", Args{}},  // the program never comes from the address
        {"%c", Args{}},
        {"%i %u", Args{}},
    };
    for (const Case& c : cases) {
        const DesktopEntry entry{"/apps/tone.desktop", "Tone Player", "tone", c.exec};
        EXPECT_EQ(BuildDesktopEntryArguments(entry, url), c.arguments) << c.exec;
    }
    // Without an icon %i gives nothing.
    EXPECT_EQ(BuildDesktopEntryArguments({"/a.desktop", "", "", "player %i %u"}, url), (Args{"player", url}));
}

TEST(OutsidePlayer, ExpandsARegisteredCommandLine)
{
    const std::string url = kUrl;
    EXPECT_EQ(BuildFileTypeArguments("\"/usr/bin/the player\" \"%1\"", url), (Args{"/usr/bin/the player", url}));
    EXPECT_EQ(BuildFileTypeArguments("player %1 --add=%1", url), (Args{"player", url, "--add=" + url}));
    EXPECT_EQ(BuildFileTypeArguments("player", url), Args{"player"});
    EXPECT_EQ(BuildFileTypeArguments("  ", url), Args{});
    EXPECT_EQ(BuildFileTypeArguments("\"\" %1", url), Args{});
}

TEST(OutsidePlayer, FindsTheDefaultPlayerAsTheDesktopDoes)
{
    DesktopFolders desktop;
    EXPECT_FALSE(FindDefaultApplication("audio/mpeg"));
    EXPECT_TRUE(GetDefaultPlayerCommand("http://x/").empty());

    // The system's choice, in a data folder's defaults.list, and the entries.
    desktop.Write("usr/applications/defaults.list", "[Default Applications]\naudio/mpeg=system.desktop\n");
    desktop.Entry("usr/applications/system.desktop", "system-player %U");
    desktop.Entry("opt/applications/kde/fancy.desktop", "fancy %u");
    desktop.Entry("data/applications/hidden.desktop", "hidden %u", "Hidden=true\n");
    desktop.Entry("data/applications/mine.desktop", "my-player --play %U");
    desktop.Write("data/applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=http://x/\n");
    ASSERT_TRUE(FindDefaultApplication("audio/mpeg"));
    EXPECT_EQ(GetDefaultPlayerCommand("http://x/"), (Args{"system-player", "http://x/"}));

    // The user's list comes first; entries that are missing, hidden or no
    // application are passed over; an id may name a sub-folder.
    desktop.Write("config/mimeapps.list",
                  "[Added Associations]\naudio/mpeg=mine.desktop;\n"
                  "[Default Applications]\naudio/ogg=mine.desktop\n"
                  "audio/mpeg=gone.desktop;hidden.desktop;link.desktop;kde-fancy.desktop;mine.desktop;\n");
    std::optional<DesktopEntry> entry = FindDefaultApplication("audio/mpeg");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, desktop.folder.file("opt/applications/kde/fancy.desktop"));
    EXPECT_EQ(entry->name, "fancy");

    // The desktop's own list comes before the general one.
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    desktop.Write("config/gnome-mimeapps.list", "[Default Applications]\naudio/mpeg=mine.desktop\n");
    EXPECT_EQ(GetDefaultPlayerCommand("http://x/"), (Args{"my-player", "--play", "http://x/"}));

    // A command registered for the type comes before the desktop's.
    desktop.Write("config/gnome-mimeapps.list", "[Default Applications]\naudio/mpeg=../../../etc/evil.desktop\n");
    EXPECT_EQ(FindDefaultApplication("audio/mpeg")->name, "fancy");
}

TEST(OutsidePlayer, StartsAProgramWithoutAShell)
{
    orvane::test::qtTestApp();
    orvane::test::TempDir folder;
    const std::string script = folder.file("player.sh");
    const std::string seen = folder.file("seen.txt");
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << seen << "\"\n";
    ::chmod(script.c_str(), 0700);

    CStationListHost host;
    const std::string url =
        std::string("http://h/x;touch ") + folder.file("PWNED") + " $(touch " + folder.file("PWNED2") + ")";
    ASSERT_TRUE(host.StartProgram({script, "--enqueue", url}));
    const std::string expected = "--enqueue\n" + url + "\n";
    EXPECT_TRUE(orvane::test::waitUntil([&] { return readAll(seen) == expected; }, 10000)) << readAll(seen);
    EXPECT_FALSE(fs::exists(folder.file("PWNED")));
    EXPECT_FALSE(fs::exists(folder.file("PWNED2")));
    EXPECT_FALSE(host.StartProgram({folder.file("no-such-player"), url}));
    EXPECT_FALSE(host.StartProgram({}));
}

TEST(AuthDialog, ShowsTheServerAndTakesTheEnteredLogin)
{
    orvane::test::qtTestApp();
    CAuthDlg dialog;
    dialog.m_strServer = "radio.example";
    dialog.m_strRealm = "Members only";
    dialog.m_strUserName = "proposed";
    dialog.m_strPassword = "proposed-secret";
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(dialog.windowTitle(), "Media login required");
        EXPECT_EQ(dialog.findChild<QLabel*>("Server")->text(), "radio.example");
        EXPECT_EQ(dialog.findChild<QLabel*>("Realm")->text(), "Members only");
        auto* user = dialog.findChild<QLineEdit*>("UserName");
        auto* password = dialog.findChild<QLineEdit*>("Password");
        EXPECT_EQ(user->text(), "proposed");
        EXPECT_EQ(password->text(), "proposed-secret");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        user->setText("typed");
        password->setText(QString(1100, 'p'));  // longer than is taken
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == "OK")
                button->click();
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_strUserName, "typed");
    EXPECT_EQ(dialog.m_strPassword, std::string(CAuthDlg::kMaxCredentialChars, 'p'));

    CAuthDlg cancelled;
    QTimer::singleShot(0, [&] { cancelled.reject(); });
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}
