/*
 * Checks how the program takes over playlist file types, gives them back and runs the command
 * registered for a type. Register saves the foreign command of a verb in a backup key, puts the
 * program's own in its place and updates the desktop's entry and default list; Restore undoes this
 * from what was stored. Because the state lives in the registry and in files, a later object can
 * undo what an earlier one did, and several tests rely on that. The tests count on starting with
 * an empty classes root and without settings of an earlier test.
 */
#include "app/app_paths.h"
#include "app/desktop_entry.h"
#include "app/desktop_file_types.h"
#include "app/dunmere_app.h"
#include "app/main_options.h"
#include "app/registry_work_flow.h"
#include "app/shell_command.h"

#include "qt_app.h"
#include "registry_helpers.h"
#include "support/temp_dir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using orvane::test::readFile;

const std::string kForeign = "\"/usr/bin/oldplayer\" --play \"%1\"";

// A classes root with a foreign player registered for a type.
void registerForeign(const std::string& extension, const std::string& progId, std::initializer_list<const char*> verbs,
                     const std::string& command = kForeign)
{
    // The extension's default value names a ProgID, and the commands hang below that: .pls leads
    // to Foreign.pls, whose Play command is in Foreign.pls\\Shell\\Play\\command.
    setString(HKEY_CLASSES_ROOT, extension, "", progId);
    for (const char* verb : verbs)
        setString(HKEY_CLASSES_ROOT, progId + "\\Shell\\" + verb + "\\command", "", command);
}

std::string commandOf(const std::string& progId, const std::string& verb)
{
    return getString(HKEY_CLASSES_ROOT, progId + "\\Shell\\" + verb + "\\command").value_or("<none>");
}

// The backup lives in a key of its own beneath the command it replaced, so each verb of a type has
// a separate one.
std::string backUpOf(const std::string& progId, const std::string& verb)
{
    return getString(HKEY_CLASSES_ROOT, progId + "\\Shell\\" + verb + "\\command\\Orvane.1.BackUp").value_or("<none>");
}

// Reads the file again at each call, so a test sees the changes made since its last look.
std::string mimeApps() { return readFile(GetXdgConfigHome() + "/mimeapps.list"); }

TEST(RegistryWorkFlow, TakesOverAForeignVerbAndRemembersTheFirstCommand)
{
    registerForeign(".pls", "Foreign.pls", {"Play", "Open"});
    CRegistryWorkFlow first;
    ASSERT_TRUE(first.Register(".pls", "Play"));
    EXPECT_EQ(commandOf("Foreign.pls", "Play"), GetProgramCommandText());
    EXPECT_EQ(backUpOf("Foreign.pls", "Play"), kForeign);
    EXPECT_EQ(first.GetPreviousCommand(), kForeign);
    // Only the verb asked for is taken; its neighbour keeps the foreign command.
    EXPECT_EQ(commandOf("Foreign.pls", "Open"), kForeign);

    // A second takeover remembers the foreign command again, not our own.
    CRegistryWorkFlow second;
    // The extension is matched without regard to case. The command now in place is the program's
    // own, so the previous one has to come from the backup.
    ASSERT_TRUE(second.Register(".PLS", "Play"));
    EXPECT_EQ(second.GetPreviousCommand(), kForeign);
    EXPECT_EQ(backUpOf("Foreign.pls", "Play"), kForeign);

    // Restore gives the command back and keeps the backup.
    EXPECT_EQ(second.Restore(), 0);
    EXPECT_EQ(commandOf("Foreign.pls", "Play"), kForeign);
    EXPECT_EQ(backUpOf("Foreign.pls", "Play"), kForeign);
}

// A type that exists but lacks the verb is refused, not extended. With nothing taken there is
// nothing to undo, and Restore says so with -1.
TEST(RegistryWorkFlow, TypeWithoutTheVerbIsLeftAlone)
{
    registerForeign(".m3u", "Foreign.m3u", {"Open"});
    CRegistryWorkFlow workFlow;
    EXPECT_FALSE(workFlow.Register(".m3u", "Play"));
    EXPECT_EQ(workFlow.Restore(), -1);
    EXPECT_EQ(commandOf("Foreign.m3u", "Open"), kForeign);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Foreign.m3u\\Shell\\Play"));
}

TEST(RegistryWorkFlow, MissingTypeBecomesTheProgramsOwnAndIsRemovedOnRestore)
{
    CRegistryWorkFlow workFlow;
    // With no .asx registered, Register creates the type under the program's ProgID instead of
    // failing. The ProgID gets an Open command only, even though Play was asked for.
    ASSERT_TRUE(workFlow.Register(".asx", "Play"));
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, ".asx"), "Orvane.1.WorkFile");
    EXPECT_EQ(commandOf("Orvane.1.WorkFile", "Open"), GetProgramCommandText());
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile\\DefaultIcon"), GetProgramFile() + ",0");
    EXPECT_EQ(commandOf("Orvane.1.WorkFile", "Play"), "<none>");
    // Nothing was replaced, so the previous command is empty.
    EXPECT_EQ(workFlow.GetPreviousCommand(), "");

    // Re-taking it later never saves our own command as the one to give back.
    CRegistryWorkFlow again;
    // Open exists this time and already holds the program's command. Saving that as a backup would
    // make a later Restore hand the type back to the program itself.
    ASSERT_TRUE(again.Register(".asx", "Open"));
    EXPECT_EQ(again.GetPreviousCommand(), "");
    EXPECT_EQ(backUpOf("Orvane.1.WorkFile", "Open"), "<none>");

    // A second created type keeps the shared ProgID until the last one goes.
    CRegistryWorkFlow other;
    // .asx and .asf now both point to the one ProgID. Removing .asx must leave it in place for
    // .asf; it goes only with the second Restore.
    ASSERT_TRUE(other.Register(".asf", "Open"));
    EXPECT_EQ(workFlow.Restore(), 0);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, ".asx"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile"));
    EXPECT_EQ(other.Restore(), 0);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, ".asf"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile"));
}

// Extensions become parts of registry paths, so anything outside the known playlist types is
// refused before a key is touched. That covers path pieces such as ".pls\\Shell", which begins
// like a valid type, and an ordinary audio type like .mp3.
TEST(RegistryWorkFlow, OnlyThePlaylistTypesCanBeTouched)
{
    // Text that would come from a command line.
    for (const char* extension : {".exe", "http://example/x", "..\\Software", "", ".pls\\Shell", ".mp3"}) {
        SCOPED_TRACE(extension);
        CRegistryWorkFlow workFlow;
        EXPECT_FALSE(workFlow.Register(extension, "Play"));
        // Called directly as well, because creating a type has to refuse these names by itself and
        // not lean on the check in Register.
        EXPECT_EQ(workFlow.CreateWorkFileType(extension), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(workFlow.GetPreviousCommand(), "");
    }
    // Counts the keys directly under the classes root to prove that the refused calls left nothing
    // behind. The count stays 0 if the root cannot be opened because nothing was ever written
    // there.
    HKEY classes = nullptr;
    DWORD subKeys = 0;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &classes) == ERROR_SUCCESS) {
        RegQueryInfoKey(classes, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
        RegCloseKey(classes);
    }
    EXPECT_EQ(subKeys, 0u);
}

TEST(RegistryWorkFlow, ReadsCommandsAndIconsWithoutChangingThem)
{
    qtApp();
    registerForeign(".pls", "Foreign.pls", {"Play"});
    std::string command;
    EXPECT_TRUE(GetFileTypeCommand(command, ".pls", "Play"));
    EXPECT_EQ(command, kForeign);
    // A verb the type lacks and an extension nobody registered both give false.
    EXPECT_FALSE(GetFileTypeCommand(command, ".pls", "Open"));
    EXPECT_FALSE(GetFileTypeCommand(command, ".none", "Play"));

    orvane::test::TempDir folder;
    const std::string image = folder.file("icon.png");
    // A real image on disk, so that the refusals further down are due to the icon text and not to
    // an unreadable file.
    QImage pixels(16, 16, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    ASSERT_TRUE(pixels.save(QString::fromStdString(image)));
    // The icon text to store, and whether an icon should come of it.
    struct Case {
        const char* value;
        bool icon;
    };
    const Case cases[] = {
        {"", false},
        {"no comma here", false},
        {"/missing/file.png,0", false},
    };
    for (const Case& c : cases) {
        setString(HKEY_CLASSES_ROOT, "Foreign.pls\\DefaultIcon", "", c.value);
        EXPECT_EQ(GetFileTypeIcon(".pls").isNull(), !c.icon) << c.value;
    }
    // The path alone is not enough: without a comma and an index there is no icon, though the
    // image itself is good.
    setString(HKEY_CLASSES_ROOT, "Foreign.pls\\DefaultIcon", "", image);
    EXPECT_TRUE(GetFileTypeIcon(".pls").isNull());
    // Blanks around the index are accepted, so ", 0 " counts as 0.
    setString(HKEY_CLASSES_ROOT, "Foreign.pls\\DefaultIcon", "", image + ", 0 ");
    EXPECT_FALSE(GetFileTypeIcon(".pls").isNull());
    // The file holds a single image, so index 3 finds nothing.
    setString(HKEY_CLASSES_ROOT, "Foreign.pls\\DefaultIcon", "", image + ",3");
    EXPECT_TRUE(GetFileTypeIcon(".pls").isNull());
}

TEST(DesktopFileTypes, TakeoverMakesTheProgramTheDefaultAndRestoreGivesTheOldOneBack)
{
    qtApp();
    const std::string list = GetXdgConfigHome() + "/mimeapps.list";
    // The type appears both as a default and as an added association, since a takeover touches
    // both. The text/plain line belongs to another program and has to come through unchanged.
    ASSERT_TRUE(orvane::test::writeFile(list,
                                        "[Default Applications]\n"
                                        "audio/x-scpls=vlc.desktop;\n"
                                        "text/plain=gedit.desktop;\n"
                                        "\n"
                                        "[Added Associations]\n"
                                        "audio/x-scpls=vlc.desktop;\n"));
    registerForeign(".pls", "Foreign.pls", {"Play"});
    CRegistryWorkFlow workFlow;
    ASSERT_TRUE(workFlow.Register(".pls", "Play"));

    const std::string entry = readFile(GetXdgDataHome() + "/applications/orvane.desktop");
    EXPECT_NE(entry.find("\nExec=" + GetProgramFile() + " %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("audio/x-scpls;"), std::string::npos);
    // The line end in the search text tells two lines apart: one names the program alone, while
    // the other keeps vlc.desktop after it.
    EXPECT_NE(mimeApps().find("audio/x-scpls=orvane.desktop;\n"), std::string::npos) << mimeApps();
    EXPECT_NE(mimeApps().find("audio/x-scpls=orvane.desktop;vlc.desktop;\n"), std::string::npos);
    EXPECT_NE(mimeApps().find("text/plain=gedit.desktop;"), std::string::npos);

    // Taking it over again at the next start keeps the earlier default.
    CRegistryWorkFlow again;
    ASSERT_TRUE(again.Register(".pls", "Play"));
    // Restored through the second object, whose takeover found the program already as the default.
    // Had it remembered that as the earlier default, vlc.desktop would be lost.
    ASSERT_EQ(again.Restore(), 0);
    const std::string restored = mimeApps();
    // Compares the section from its heading on, so the order of the lines and the neighbouring
    // entry are checked along with the value.
    EXPECT_NE(restored.find("[Default Applications]\naudio/x-scpls=vlc.desktop;\ntext/plain=gedit.desktop;\n"),
              std::string::npos)
        << restored;
    EXPECT_NE(restored.find("[Added Associations]\naudio/x-scpls=vlc.desktop;\n"), std::string::npos) << restored;
}

TEST(DesktopFileTypes, CreatedTypeLeavesNoDefaultBehindAndUserChoicesStay)
{
    qtApp();
    CRegistryWorkFlow created;
    ASSERT_TRUE(created.Register(".m3u", "Play"));
    // One extension can stand for several MIME types, and each of them has to get the program as
    // its default.
    for (const std::string& type : GetFileTypeMimeTypes(".m3u"))
        EXPECT_NE(mimeApps().find(type + "=orvane.desktop;"), std::string::npos) << type;
    ASSERT_EQ(created.Restore(), 0);
    // There was no earlier default to return to, so the program's name must vanish from the file
    // altogether.
    EXPECT_EQ(mimeApps().find("orvane.desktop"), std::string::npos) << mimeApps();

    // A default the user picked after the takeover is not overwritten.
    CRegistryWorkFlow takeover;
    ASSERT_TRUE(takeover.Register(".m3u", "Play"));
    std::string text = mimeApps();
    // 31 is the length of the text searched for, so exactly that entry is swapped. If the takeover
    // had not written it, find would return npos and replace would throw, failing the test.
    text.replace(text.find("audio/x-mpegurl=orvane.desktop;"), 31, "audio/x-mpegurl=mpv.desktop;");
    orvane::test::writeFile(GetXdgConfigHome() + "/mimeapps.list", text);
    ASSERT_EQ(takeover.Restore(), 0);
    EXPECT_NE(mimeApps().find("audio/x-mpegurl=mpv.desktop;"), std::string::npos);
}

// The Exec line names the program plainly where the generic xdg-open can
// run it, quotes it only where the desktop entry format asks, and every
// spec-abiding reader gets the path back whole.
TEST(DesktopFileTypes, ExecLineQuotesTheProgramPathOnlyWhereItNeedsIt)
{
    // A program path, the Exec text expected for it, and whether reading the entry back should
    // give the same path.
    struct Case {
        std::string program;
        std::string exec;
        bool readBack = true;
    };
    // A percent sign is doubled, as a single one would begin a field code. Inside quotes the
    // escapes add up: $ becomes \\$ for the quoting, and the file's own string escape doubles that
    // backslash, giving \\\\$; a backslash ends up as four. Tab and line feed are written as \\t
    // and \\n. The UTF-8 literals are split because the hex escape would otherwise swallow the
    // "be" that follows.
    const Case cases[] = {
        {"/home/me/.local/lib/orvane/orvane", "/home/me/.local/lib/orvane/orvane"},
        {"/opt/orvane-1.2_x+y=z,w@v:u/orvane", "/opt/orvane-1.2_x+y=z,w@v:u/orvane"},
        {"/opt/100%/orvane", "/opt/100%%/orvane"},
        {"/opt/My Apps/orvane", "\"/opt/My Apps/orvane\""},
        // The format leaves a percent sign inside quotes to the reader.
        {"/opt/my $app/\"or\\vane`%", "\"/opt/my \\\\$app/\\\\\"or\\\\\\\\vane\\\\`%%\"", false},
        {"/opt/it's/orvane", "\"/opt/it's/orvane\""},
        {"/opt/a&b;c|d/(e)~f#g*h?i<j>k/orvane", "\"/opt/a&b;c|d/(e)~f#g*h?i<j>k/orvane\""},
        {"/opt/tab\there/orvane", "\"/opt/tab\\there/orvane\""},
        {"/a\nInjected=1", "\"/a\\nInjected=1\""},
        {"/opt/\xC3\xBC"
         "ber/orvane",
         "/opt/\xC3\xBC"
         "ber/orvane"},
    };
    orvane::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string entry = BuildDesktopEntry(c.program, "");
        // Searching from the line feed before Exec to the one after %f pins the whole line, so
        // stray text on either side would fail.
        EXPECT_NE(entry.find("\nExec=" + c.exec + " %f\n"), std::string::npos) << entry;
        // A line feed in the path must not begin a line of its own, where it would be read as
        // another key of the entry.
        EXPECT_EQ(entry.find("\nInjected"), std::string::npos);
        EXPECT_EQ(entry.find("Icon="), std::string::npos) << "no icon line without an icon";
        if (!c.readBack)
            continue;
        // Read back as a desktop reads it: the program and the file, whole.
        const std::string path = dir.file("orvane.desktop");
        ASSERT_TRUE(orvane::test::writeFile(path, entry));
        const std::optional<DesktopEntry> read = ReadDesktopEntry(path);
        ASSERT_TRUE(read);
        // The %f becomes one argument, even though the file name has a blank in it.
        EXPECT_EQ(BuildDesktopEntryArguments(*read, "/music/a b.m3u"),
                  (std::vector<std::string>{c.program, "/music/a b.m3u"}));
    }
}

// The entry the takeover writes has an icon, and it is where it points.
TEST(DesktopFileTypes, TheEntryShowsTheProgramsIconFromTheUsersDataFolder)
{
    qtApp();
    // Calls the desktop part alone; no registry type is set up for this test.
    ASSERT_TRUE(TakeOverDesktopFileType(".m3u"));
    const std::string path = GetXdgDataHome() + "/applications/orvane.desktop";
    const std::optional<DesktopEntry> entry = ReadDesktopEntry(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->icon, GetXdgDataHome() + "/icons/hicolor/scalable/apps/orvane.svg");
    ASSERT_TRUE(std::filesystem::is_regular_file(entry->icon)) << entry->icon;
    // Loading the SVG shows that the content is a usable image and not merely that a file exists.
    // QImage needs Qt's SVG plugin for this.
    const QImage icon(QString::fromStdString(entry->icon));
    EXPECT_FALSE(icon.isNull()) << "an image a desktop can show";

    // An icon removed since is written again with the entry.
    std::filesystem::remove(entry->icon);
    // A different type is taken over here, yet the same icon comes back, because the entry and its
    // icon are shared by all the types.
    ASSERT_TRUE(TakeOverDesktopFileType(".pls"));
    EXPECT_TRUE(std::filesystem::is_regular_file(entry->icon));
}

// Loading the options performs the takeover. The types are set up to differ: .pls has Play and
// Open and loses Play, .m3u has no Play and loses Open, .asx has both but loses Open, .ram is
// switched off, and .asf is not registered at all.
TEST(FileTypesAtStartup, EnabledTypesAreTakenOverWithTheirVerbFallbacks)
{
    qtApp();
    registerForeign(".pls", "Foreign.pls", {"Play", "Open"});
    registerForeign(".m3u", "Foreign.m3u", {"Open", "Enqueue"});
    registerForeign(".asx", "Foreign.asx", {"Play", "Open"});
    registerForeign(".ram", "Foreign.ram", {"Open"});
    // Has to be stored before Load, which reads the choice and acts on it at once.
    setDword(HKEY_CURRENT_USER, kOptions, ".ram", 0);

    Profile::CProfileManager manager;
    CMainOptions options;
    options.Load(manager.GetStream());
    EXPECT_EQ(commandOf("Foreign.pls", "Play"), GetProgramCommandText());
    EXPECT_EQ(commandOf("Foreign.pls", "Open"), kForeign);
    EXPECT_EQ(commandOf("Foreign.m3u", "Open"), GetProgramCommandText());
    EXPECT_EQ(commandOf("Foreign.m3u", "Enqueue"), kForeign);
    EXPECT_EQ(commandOf("Foreign.asx", "Open"), GetProgramCommandText());
    EXPECT_EQ(commandOf("Foreign.asx", "Play"), kForeign);
    EXPECT_EQ(commandOf("Foreign.ram", "Open"), kForeign);  // disabled
    // An enabled type that nobody had registered is created under the program's ProgID.
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, ".asf"), "Orvane.1.WorkFile");

    // Save writes the choice for each type: the 0 set above survives, and .pls gets a 1 although
    // no value was stored for it before.
    options.Save(manager.GetStream());
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, ".ram"), 0u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, ".pls"), 1u);
}

TEST(FileTypesAtStartup, UnregisterGivesBackEveryVerbTakenAndRemovesCreatedTypes)
{
    qtApp();
    registerForeign(".pls", "Foreign.pls", {"Play", "Open"});
    registerForeign(".m3u", "Foreign.m3u", {"Open"});
    registerForeign(".asx", "Foreign.asx", {"Open"});
    registerForeign(".ram", "Foreign.ram", {"Open"});
    {
        // The objects that made the takeover are destroyed at the end of this block, so the undo
        // below can only work from what is in the registry and the desktop files.
        Profile::CProfileManager manager;
        CMainOptions options;
        options.Load(manager.GetStream());
    }
    // Makes sure a takeover really happened; otherwise the checks after the undo would pass
    // without proving anything.
    ASSERT_EQ(commandOf("Foreign.m3u", "Open"), GetProgramCommandText());

    // A new application that is never run: undoing the file types needs neither the loop nor a
    // main window.
    CDunmereApp app;
    app.UnregisterFileTypes();
    EXPECT_EQ(commandOf("Foreign.pls", "Play"), kForeign);
    EXPECT_EQ(commandOf("Foreign.pls", "Open"), kForeign);
    EXPECT_EQ(commandOf("Foreign.m3u", "Open"), kForeign);
    EXPECT_EQ(commandOf("Foreign.asx", "Open"), kForeign);
    EXPECT_EQ(commandOf("Foreign.ram", "Open"), kForeign);
    // The type created for .asf goes completely, and the ProgID with it, as no other extension
    // uses it any longer.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, ".asf"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Orvane.1.WorkFile"));
    EXPECT_EQ(mimeApps().find("orvane.desktop"), std::string::npos) << mimeApps();
}

TEST(ShellCommand, SplitsLikeAWindowsCommandLine)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Quotes group text without ending an argument, so \"a b\"c is one argument, and empty quotes
    // count only when they stand alone. Backslashes are plain characters except in front of a
    // quote: there each pair gives one backslash and an odd one left over makes the quote literal,
    // so three and a quote give \\\".
    const Case cases[] = {
        {"", {}},
        {"  player  a   b ", {"player", "a", "b"}},
        {"\"/opt/my player/bin\" \"%1\"", {"/opt/my player/bin", "%1"}},
        {"p \"a b\"c d\"\"", {"p", "a bc", "d"}},
        {"p a\\\\b \\\"q\\\" x\\\\\\\"y", {"p", "a\\\\b", "\"q\"", "x\\\"y"}},
        {"p \"\"", {"p", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

TEST(ShellCommand, FileNameStaysOneArgumentAndIsNeverTheProgram)
{
    // The name holds a quote, blanks, shell syntax and even a %1. It has to come out as one
    // argument, unaltered, which means splitting the command before the name is filled in and not
    // expanding the name's own %1.
    const std::string nasty = "/tmp/a b\"; rm -rf ~; $(reboot) `x` %1.pls";
    EXPECT_EQ(BuildFileTypeArguments("\"/usr/bin/vlc\" --one \"%1\"", nasty),
              (std::vector<std::string>{"/usr/bin/vlc", "--one", nasty}));
    // The placeholder is also replaced in the middle of an argument, with the text around it kept.
    EXPECT_EQ(BuildFileTypeArguments("player --file=%1 x%1y", "f"),
              (std::vector<std::string>{"player", "--file=f", "xfy"}));
    // When the command would make the file itself the program, the result is empty, so that
    // opening a playlist cannot execute it.
    EXPECT_TRUE(BuildFileTypeArguments("\"%1\"", "/tmp/evil.pls").empty());
    EXPECT_TRUE(BuildFileTypeArguments("", "/tmp/x").empty());
    // /bin/true could be run, so the false comes from that refusal and not from a failed start.
    EXPECT_FALSE(StartFileTypeCommand("%1 --now", "/bin/true"));
}

TEST(ShellCommand, StartsTheCommandWithoutAShell)
{
    qtApp();
    orvane::test::TempDir folder;
    // A shell would expand $(id) and the backticks even within the quotes of the command, so a
    // file with exactly this name appears only if no shell is involved.
    const std::string name = folder.file("list; touch injected $(id) `x` & .pls");
    ASSERT_TRUE(StartFileTypeCommand("\"/usr/bin/touch\" \"%1\"", name));
    // The command runs as a separate process, so the file may appear some time after the call has
    // returned.
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(name); }));
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

}  // namespace
