// The CD writing dialog driven through its buttons, writing to the image
// recorder: audio images read back, data images listed by isoinfo, cancel,
// the failures a user meets and the label history; the writing libraries
// loaded with the dialog, and the dialog without them.
#include "views/library/write_cd_dlg.h"

#include "mp3_test_files.h"

#include "support/child_process.h"
#include "support/loaded_libraries.h"
#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include "win32/module.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Labels = std::vector<std::string>;

// AddLabel returns the new history instead of changing a stored one, so the cases need no
// registry. Storing is checked apart at the end.
TEST(WriteCDLabels, HistoryTakesNewLabelsFirstAndKeepsTen)
{
    struct Case {
        Labels history;
        std::string label;
        Labels expected;
    };
    const Labels ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    // The comparison runs one way. "Mix" is dropped because the entry "Mix 2005" begins with it,
    // while "Mix 2005" goes in front of a shorter "Mix". Ten entries plus one new label would make
    // eleven, so the last falls off.
    const Case cases[] = {
        {{}, "Mix", {"Mix"}},
        {{"Mix 2005"}, "Mix", {"Mix 2005"}},  // an entry begins with it
        {{"Mix 2005"}, "mIX 20", {"Mix 2005"}},  // case ignored
        {{"Mix"}, "Mix 2005", {"Mix 2005", "Mix"}},
        {ten, "k", {"k", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},  // the oldest, last, goes
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWriteCDDlg::AddLabel(c.history, c.label), c.expected) << c.label;

    // A round trip through the stored history keeps the order, which matters because the front
    // entry counts as the newest and the last one is the first to go.
    CWriteCDDlg::SaveLabels({"Nacht", "Tag"});
    EXPECT_EQ(CWriteCDDlg::LoadLabels(), (Labels{"Nacht", "Tag"}));
}

constexpr const char* kWithoutWriterSwitch = "ORVANE_TEST_DIALOG_WITHOUT_WRITER";

// Before any dialog of this program opened them (each test runs in a process
// of its own under ctest; run alone, this one comes first).
TEST(WriteCDDlgLibraries, LibburnAndLibisofsLoadWhenTheDialogOpens)
{
    // Qt needs an application object before any widget is constructed, so this comes ahead of the
    // dialog.
    orvane::test::qtTestApp();
    EXPECT_FALSE(orvane::test::isLibraryLoaded("libburn.so"));
    EXPECT_FALSE(orvane::test::isLibraryLoaded("libisofs.so"));
    std::vector<std::string> log;
    // An empty item list is enough here, since nothing is burned. The check after it shows that
    // constructing the dialog does not yet load libburn; OnInitDialog does.
    CWriteCDDlg dialog(std::vector<CLibraryView::BURN_ITEM>{}, nullptr);
    dialog.SetLogSink([&log](const std::string& text) { log.push_back(text); });
    EXPECT_FALSE(orvane::test::isLibraryLoaded("libburn.so"));

    dialog.OnInitDialog();
    EXPECT_TRUE(orvane::test::isLibraryLoaded("libburn.so"));
    EXPECT_TRUE(orvane::test::isLibraryLoaded("libisofs.so"));
    ASSERT_GE(dialog.DriveBox()->count(), 1);
    // The image recorder stands last, so it is found from the end and the test holds whether or
    // not the machine has real drives listed before it.
    EXPECT_EQ(dialog.DriveBox()->itemText(dialog.DriveBox()->count() - 1), "Image Recorder");
    EXPECT_NE(std::find(log.begin(), log.end(), "Initialization of libburn successful."), log.end());
}

TEST(WriteCDDlgLibraries, WithoutTheWritingModuleTheLogSaysWhyAndNothingIsWritten)
{
    std::string output;
    // The child's whole output is collected and printed on a mismatch, as its failed expectations
    // would otherwise be lost.
    EXPECT_EQ(orvane::test::runTestsOverLibraryCopies(
                  {reinterpret_cast<const void*>(&NeroInit), reinterpret_cast<const void*>(&GetProcAddress)},
                  "WriteCDDlgWithoutWriterChild.*", kWithoutWriterSwitch, &output),
              0)
        << output;
    // GoogleTest also exits with 0 when a filter matches nothing or a test is skipped. Asking for
    // one passed test proves that the child's body really ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs only in the child of the test above, whose liboburn.so has no module beside it.
TEST(WriteCDDlgWithoutWriterChild, OpensAndBurns)
{
    // In an ordinary run the writing module can be loaded and the expectations below would not
    // hold, so the test skips unless the switch is set.
    if (!std::getenv(kWithoutWriterSwitch))
        GTEST_SKIP() << "runs as a child of WithoutTheWritingModuleTheLogSaysWhyAndNothingIsWritten";
    orvane::test::qtTestApp();
    std::vector<std::string> log;
    // The file does not have to exist: the burn ends at the missing drive.
    CWriteCDDlg dialog({{"/nowhere/a.mp3", "a.mp3"}}, nullptr);
    dialog.SetLogSink([&log](const std::string& text) { log.push_back(text); });
    dialog.show();  // opens once, whatever shows it again
    dialog.OnInitDialog();
    // Exactly two lines also prove that the second opening, by OnInitDialog after show, logged
    // nothing more. A fatal check is used because the next lines index into the log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Cannot open NeroAPI.DLL");
    // rfind with position 0 can match just at the start, so this asks whether the line begins with
    // the text.
    EXPECT_EQ(log[1].rfind("The CD writing libraries could not be loaded: ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find("liboburn_writer.so"), std::string::npos) << log[1];
    EXPECT_EQ(dialog.DriveBox()->count(), 0);

    dialog.BurnButton()->click();
    EXPECT_EQ(log.back(), "Device could not be opened: no drive chosen");
    // A QDialog's result starts as Rejected, so Accepted comes from the click, although nothing
    // was written.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(orvane::test::isLibraryLoaded("libburn.so"));
}

// The dialogs opened here keep callbacks that point into the fixture. Tests hold them as locals,
// so they are gone before log, boxes and offered are destroyed.
class WriteCDDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ffmpeg makes the source files and isoinfo reads the data image back. Skipping in SetUp
        // keeps GoogleTest from running the test body.
        for (const char* program : {"ffmpeg", "isoinfo"}) {
            if (!orvane::test::haveProgram(program))
                GTEST_SKIP() << program << " missing";
        }
        orvane::test::qtTestApp();
        // The folder name puts spaces and a non-ASCII letter into the paths of sources and images,
        // so the tests cover those as well.
        folder = fs::path(dir.path()) / "Brennen über Nacht";
        fs::create_directories(folder);
    }

    fs::path Mp3(const std::string& name, double seconds)
    {
        const fs::path path = folder / name;
        library::test::TaggedMp3 spec;
        spec.seconds = seconds;
        // GoogleTest's fatal ASSERT macros need a void function. This one returns a path, so a
        // failed encoding is recorded and the test goes on.
        EXPECT_TRUE(library::test::makeTaggedMp3(path.string(), spec)) << path;
        return path;
    }

    // A dialog over items that writes to image (the image recorder).
    std::unique_ptr<CWriteCDDlg> Open(std::vector<CLibraryView::BURN_ITEM> items, const fs::path& image, int format)
    {
        auto dialog = std::make_unique<CWriteCDDlg>(std::move(items), nullptr);
        // The sink is set before OnInitDialog because the messages about the library's start are
        // logged there and a test looks for them.
        dialog->SetLogSink([this](const std::string& text) { log.push_back(text); });
        // Collecting the text instead of showing a box keeps a modal window from waiting for a
        // click that no one makes.
        dialog->GetDialogs().message = [this](QWidget*, const std::string& text) { boxes.push_back(text); };
        // The lambda outlives this call, so it holds its own copy of the image path. It notes the
        // proposed path but returns the test's, which keeps images inside the test folder.
        dialog->GetDialogs().chooseImage = [this, image](QWidget*, const std::string& initial, bool) {
            offered = initial;
            return image.string();
        };
        dialog->OnInitDialog();
        QComboBox* drives = dialog->DriveBox();
        EXPECT_GE(drives->count(), 1);
        EXPECT_EQ(drives->itemText(drives->count() - 1), "Image Recorder");
        drives->setCurrentIndex(drives->count() - 1);
        // Format 0 is the audio image with its cue sheet and 1 the data image, as the tests below
        // use them.
        dialog->FormatBox()->setCurrentIndex(format);
        dialog->LabelBox()->setCurrentText("Sendung 12");
        return dialog;
    }

    // Burn, then wait for the write's end.
    bool Burn(CWriteCDDlg& dialog)
    {
        // The click returns while the write is still going on, so the event loop has to run until
        // it ends, for at most 120 seconds. The result is also true when the click started no
        // write; callers look in the log for the outcome.
        dialog.BurnButton()->click();
        return orvane::test::qtRunUntil([&dialog] { return !dialog.IsBurning(); }, 120000);
    }

    // Gives the first line that contains the text. When there is none, npos is larger than any
    // index, so an "earlier than" comparison fails for a missing line too.
    size_t IndexOf(const std::string& text) const
    {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].find(text) != std::string::npos)
                return i;
        }
        return std::string::npos;
    }

    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator has no fixed order, so the names are sorted to be compared with a
        // plain list.
        std::sort(names.begin(), names.end());
        return names;
    }

    orvane::test::TempDir dir;
    fs::path folder;
    std::vector<std::string> log;
    std::vector<std::string> boxes;
    std::string offered;  // the image file the dialog proposed
};

// A file that cannot be opened reads as an empty string, which the searches in the sheet then
// report as missing text.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(WriteCDDlgTest, AudioDiscOfThreeFilesBecomesACueSheetWithThreeTracks)
{
    const std::vector<CLibraryView::BURN_ITEM> items = {
        {Mp3("eins.mp3", 1).string(), "eins.mp3"},
        {Mp3("zwei.mp3", 2).string(), "zwei.mp3"},
        {Mp3("drei.mp3", 1).string(), "drei.mp3"},
    };
    const fs::path cue = folder / "disc.cue";
    auto dialog = Open(items, cue, 0);
    // The log names the library that writes, and its version.
    int major = 0, minor = 0, micro = 0, build = 0;
    // The build number is fetched because the call takes four pointers, but the log line carries
    // three parts.
    NeroGetAPIVersionEx(&major, &minor, &micro, &build);
    const std::string version = "CD writing library: libburn " + std::to_string(major) + "." + std::to_string(minor) +
        "." + std::to_string(micro);
    EXPECT_NE(std::find(log.begin(), log.end(), version), log.end()) << version;
    EXPECT_NE(IndexOf("Initialization of libburn successful."), std::string::npos);

    ASSERT_TRUE(Burn(*dialog));
    EXPECT_NE(IndexOf("Phase: "), std::string::npos);
    // An image is no CD: the user reads that the image file was written, and where.
    const std::string written = cue.string() + " (its audio in disc.bin beside it)";
    EXPECT_NE(std::find(log.begin(), log.end(), "BurnCD: image file written to " + written), log.end());
    EXPECT_EQ(IndexOf("BurnCD: burn successful"), std::string::npos);
    EXPECT_EQ(boxes, std::vector<std::string>{"The image file was written to " + written + "."});
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("Nero"), std::string::npos) << line;
        EXPECT_NE(line.rfind("Log line:", 0), 0u) << line;
    }
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Controls back as they were.
    EXPECT_TRUE(dialog->BurnButton()->isEnabled());
    EXPECT_TRUE(dialog->DriveBox()->isEnabled());
    // The dialog itself was never shown here, so isVisible would be false in any case. isVisibleTo
    // asks whether the bar would show if its dialog did.
    EXPECT_FALSE(dialog->Progress()->isVisibleTo(dialog.get()));

    const std::string sheet = ReadText(cue);
    size_t tracks = 0;
    // Each search starts one character after the last hit, so the loop moves on and counts every
    // TRACK entry once.
    for (size_t at = sheet.find("TRACK "); at != std::string::npos; at = sheet.find("TRACK ", at + 1))
        ++tracks;
    EXPECT_EQ(tracks, 3u) << sheet;
    // The image was proposed in the record folder, named after the label.
    const std::string records = std::string(std::getenv("ORVANE_HOME")) + "/Music/Orvane";
    EXPECT_EQ(offered, records + "/Sendung 12.cue");
    EXPECT_TRUE(fs::is_directory(records));
    EXPECT_NE(sheet.find("PERFORMER \"Orvane CDA\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("TITLE \"Sendung 12\""), std::string::npos) << sheet;
    // About four seconds of CD audio, each track padded to whole blocks.
    const auto bin = fs::file_size(folder / "disc.bin");
    // A second of CD audio takes 44100 * 4 = 176400 bytes, so the bound is three seconds, 529200
    // bytes. The sources last 1 + 2 + 1 = 4 seconds, which leaves room for differences in
    // encoding.
    EXPECT_GT(bin, 3u * 44100 * 4);
    // An audio block holds 2352 bytes, a 75th of a second: 176400 / 75 = 2352.
    EXPECT_EQ(bin % 2352, 0u);
    // The label went into the history.
    EXPECT_EQ(CWriteCDDlg::LoadLabels().front(), "Sendung 12");
}

TEST_F(WriteCDDlgTest, DataDiscHoldsTheFilesUnderTheirListNames)
{
    // The names on disk differ from the list names, so finding the latter in the image proves that
    // the list decides.
    const std::vector<CLibraryView::BURN_ITEM> items = {
        {Mp3("a.mp3", 1).string(), "Früh.mp3"},
        {Mp3("b.mp3", 1).string(), "Spät.mp3"},
    };
    const fs::path iso = folder / "disc.iso";
    auto dialog = Open(items, iso, 1);
    // The label would break a file name. It comes out as "_Mix_2005_": the leading blanks and dots
    // are gone, and the slashes and the tab have become underscores.
    dialog->LabelBox()->setCurrentText("  ../Mix/2005\t");
    ASSERT_TRUE(Burn(*dialog));
    EXPECT_EQ(fs::path(offered).filename(), "_Mix_2005_.iso") << offered;
    EXPECT_NE(std::find(log.begin(), log.end(), "BurnCD: image file written to " + iso.string()), log.end());
    EXPECT_EQ(boxes, std::vector<std::string>{"The image file was written to " + iso.string() + "."});

    std::string listing;
    // The -R option reads the Rock Ridge names, which can keep lower case and umlauts, and -f
    // prints full paths, hence the leading slash in the searches.
    EXPECT_EQ(orvane::test::runCommand({"isoinfo", "-R", "-f", "-i", iso.string()}, 30000, &listing), 0);
    EXPECT_NE(listing.find("/Früh.mp3"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/Spät.mp3"), std::string::npos) << listing;
}

TEST_F(WriteCDDlgTest, CancelStopsTheWriteAndLeavesNoImage)
{
    const fs::path source = Mp3("lang.mp3", 60);
    // One encoded minute listed twelve times gives twelve minutes of audio at the cost of one
    // encoding, enough for the cancel to meet a running write.
    std::vector<CLibraryView::BURN_ITEM> items(12, {source.string(), "lang.mp3"});
    auto dialog = Open(items, folder / "disc.cue", 0);
    dialog->BurnButton()->click();
    ASSERT_TRUE(dialog->IsBurning());
    EXPECT_FALSE(dialog->BurnButton()->isEnabled());
    // Rejecting during a write asks it to stop, and the end comes later, so the test waits before
    // it looks at the folder.
    dialog->reject();
    ASSERT_TRUE(orvane::test::qtRunUntil([&dialog] { return !dialog->IsBurning(); }, 30000));

    const size_t aborted = IndexOf("BurnCD: Operation aborted");
    ASSERT_NE(aborted, std::string::npos);
    // The write's own answer follows once it has ended.
    EXPECT_EQ(log.back(), "BurnCD: Operation aborted");
    // Two separate lines are required. If the first match were also the last of 8 lines, at index
    // 7, then 8 - 1 > 7 would be false.
    EXPECT_GT(log.size() - 1, aborted);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"lang.mp3"});
}

TEST_F(WriteCDDlgTest, FailuresAreReportedInTheLog)
{
    // Nothing to write.
    {
        // Each block destroys its dialog before the next opens. The log belongs to the fixture and
        // is cleared between blocks, or a search could hit an earlier block's line.
        auto dialog = Open({}, folder / "x.cue", 0);
        dialog->BurnButton()->click();
        EXPECT_FALSE(dialog->IsBurning());
        EXPECT_NE(IndexOf("You have to choose files before you can start burning!"), std::string::npos);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    // An image in a folder that is not there.
    log.clear();
    {
        auto dialog = Open({{Mp3("gut.mp3", 1).string(), "gut.mp3"}}, folder / "fehlt" / "x.cue", 0);
        dialog->BurnButton()->click();
        // The device fails to open during the click itself, so no write has begun and there is
        // nothing to wait for.
        EXPECT_FALSE(dialog->IsBurning());
        EXPECT_NE(IndexOf("Device could not be opened: Image Recorder"), std::string::npos);
    }
    // A file that is no MP3: the writer's error log stands before the result.
    log.clear();
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the dialog gets it. The good file is the one made in the block above.
        std::ofstream(folder / "text.mp3") << "not audio at all\n";
        auto dialog = Open({{(folder / "gut.mp3").string(), "gut.mp3"}, {(folder / "text.mp3").string(), "text.mp3"}},
                           folder / "y.cue", 0);
        ASSERT_TRUE(Burn(*dialog));
        const size_t failed = IndexOf("BurnCD: burn failed");
        const size_t reason = IndexOf("text.mp3");
        ASSERT_NE(failed, std::string::npos);
        EXPECT_LT(reason, failed);
        // The boxes are not cleared between the blocks, so this covers all three failures.
        EXPECT_TRUE(boxes.empty());
    }
    // Neither a cue sheet nor a bin file stays behind from the failed writes.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"gut.mp3", "text.mp3"}));
}

}  // namespace
