// The stream editor host with the real control, media information and
// files: insertion, lossless split and merge on disk, their failures, drops
// from and drags to the desktop, renames.
#include "views/library/editor_view.h"
#include "views/library/mp3_cutter.h"

#include "library_fixture.h"
#include "mp3_test_files.h"

#include "com/bstr.h"
#include "com/object.h"

#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stream lengths and cut points are counted in these units, not in seconds; the 64-bit type keeps
// products for recordings of several hours from overflowing.
constexpr int64_t kSecond = kStreamTimeUnitsPerSecond;

// A data object over a list of files, as the control hands a drag over.
class CFileList : public CComObjectRootEx<CComSingleThreadModel>, public IDataObject {
public:
    BEGIN_COM_MAP(CFileList)
    COM_INTERFACE_ENTRY(IDataObject)
    END_COM_MAP()
    STDMETHOD(QueryGetData)(LPCSTR format) override
    {
        // One format is offered; GetData asks here too, so both methods refuse the same formats
        // with the same code.
        return std::string(format) == kFileListFormat ? S_OK : DV_E_FORMATETC;
    }
    // By COM's rule for out parameters the caller owns the string it receives and has to free it.
    STDMETHOD(GetData)(LPCSTR format, BSTR* data) override
    {
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        *data = ocom::ToBSTR(text);
        return S_OK;
    }
    // One encoded file URL per line, each ended by CR LF; FileList fills it before the object is
    // handed out.
    std::string text;
};

// CreateInstance leaves the reference count at zero. The QueryInterface at the end takes the first
// reference, which the returned pointer owns, so the object lives exactly as long as somebody
// holds it. The URLs are encoded, so a blank in "a b.mp3" travels as %20.
CComPtr<IUnknown> FileList(const std::vector<fs::path>& files)
{
    CComObject<CFileList>* object = nullptr;
    CComObject<CFileList>::CreateInstance(&object);
    for (const fs::path& file : files)
        object->text += QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded().toStdString() + "\r\n";
    CComPtr<IUnknown> unknown;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    return unknown;
}

// Runs a real editor view with its message box and drag replaced by recorders, so that no test
// waits for a user. Tests act through item and then compare its stream list, the control's length,
// the files on disk and the recorded messages.
class EditorViewTest : public library::test::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // A skip or a fatal failure returns from the base's SetUp only, so it has to be asked for
        // here; otherwise the view would be built without its modules registered.
        if (IsSkipped() || HasFatalFailure())
            return;
        view = std::make_unique<CEditorView>();
        view->resize(800, 120);
        // Kept as caption and text in one string, such as "Error: File not found", in the order
        // they were shown.
        view->GetDialogs().message = [this](QWidget*, const std::string& text, const std::string& caption) {
            messages.push_back(caption + ": " + text);
        };
        view->GetDialogs().drag = [this](QWidget*, QMimeData* data) {
            dragged = data->urls();
            delete data;
            return Qt::IgnoreAction;
        };
        view->CreateEditorItem();
        view->show();
        item = view->GetItem();
        // A fatal failure here keeps the test body from running, which is why the tests use item
        // without checking it.
        ASSERT_NE(item, nullptr);
    }
    void TearDown() override
    {
        // The view has to go before the base's TearDown asks COM to unload unused modules, since
        // its control comes from one of them. After this, item must not be used.
        view.reset();
        LibraryFixture::TearDown();
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const CStreamInfo& stream : item->Streams())
            names.push_back(stream.path.filename().string());
        return names;
    }
    // Asks the control rather than the item's own list, so a test can compare the two. A call that
    // fails to fill in the length leaves zero.
    LONGLONG Length()
    {
        LONGLONG length = 0;
        item->Splitter()->get_Length(&length);
        return length;
    }
    std::vector<std::string> FilesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order; sorted, two snapshots of the same folder
        // compare equal.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<CEditorView> view;
    CEditorCntrItem* item = nullptr;
    // Grows until a test clears it, so a test that provokes several errors empties it in between.
    std::vector<std::string> messages;
    QList<QUrl> dragged;
};

}  // namespace

TEST_F(EditorViewTest, CreatesItsItemOnceAndInsertsFilesWithFormatAndLength)
{
    // SetUp has already made the item; a second call must keep it rather than replace it.
    view->CreateEditorItem();
    EXPECT_EQ(view->GetItem(), item);
    const fs::path file = MakeMp3(root / "Sendung 1.mp3", 5);
    ASSERT_TRUE(item->InsertFile(-1, file));
    EXPECT_EQ(Names(), std::vector<std::string>({"Sendung 1.mp3"}));
    // The item reports whole seconds, which is why later tests allow for rounding when they
    // compare lengths.
    EXPECT_EQ(item->Streams()[0].length % kSecond, 0);
    EXPECT_EQ(Length(), item->Streams()[0].length);
    EXPECT_EQ(item->Streams()[0].size, static_cast<int64_t>(fs::file_size(file)));

    // The name ends in .mp3 but the content is no audio, so the extension alone must not get a
    // file in.
    ASSERT_TRUE(orvane::test::writeFile((root / "text.mp3").string(), "no audio"));
    EXPECT_FALSE(item->InsertFile(-1, root / "text.mp3"));
    EXPECT_FALSE(item->InsertFile(-1, root / "missing.mp3"));
    EXPECT_EQ(item->Streams().size(), 1u);
}

TEST_F(EditorViewTest, SplitsAtThreePointsAndMergesBackWithoutLosingAFrame)
{
    const fs::path original = MakeMp3(root / "Sendung – Nacht.mp3", 12);
    const std::string originalBytes = orvane::test::readFile(original.string());
    const std::string originalFrames = library::test::audioFrames(original.string());
    ASSERT_TRUE(item->InsertFile(-1, original));
    const int64_t length = item->Streams()[0].length;

    // Each cut splits the last part at its middle.
    for (int cut = 0; cut < 3; ++cut) {
        // The last part shrinks from about 12 seconds to 6, 3 and 1.5, so even the third cut
        // leaves both sides longer than the one second a part needs.
        const int last = static_cast<int>(item->Streams().size()) - 1;
        item->Split(last, item->Streams()[last].length / 2);
        ASSERT_TRUE(messages.empty()) << messages.front();
    }
    ASSERT_EQ(item->Streams().size(), 4u);
    // A cut replaces a stream by two named after it with (1) and (2). Since the last part is cut
    // each time, the suffixes pile up: (2), then (2)(2), then (2)(2)(2).
    EXPECT_EQ(Names(),
              std::vector<std::string>({"Sendung – Nacht(1).mp3", "Sendung – Nacht(2)(1).mp3",
                                        "Sendung – Nacht(2)(2)(1).mp3", "Sendung – Nacht(2)(2)(2).mp3"}));
    std::string frames;
    for (const CStreamInfo& stream : item->Streams()) {
        SCOPED_TRACE(stream.path.filename().string());
        frames += library::test::audioFrames(stream.path.string());
        // Hides the fixture's messages inside this loop; it holds what the decoder printed.
        std::string messages;
        EXPECT_TRUE(library::test::decodesCleanlyWithMpg123(stream.path.string(), &messages)) << messages;
        EXPECT_EQ(library::test::probeTag(stream.path.string(), "title"), "Nachtfahrt über Köln");
    }
    // The parts' audio joined in list order equals the original's, so no frame was lost, doubled
    // or encoded anew at a cut.
    EXPECT_EQ(frames, originalFrames);
    EXPECT_EQ(orvane::test::readFile(original.string()), originalBytes);
    // Each of the four parts is rounded to whole seconds, so the sum may be off by up to a second
    // for each.
    EXPECT_NEAR(static_cast<double>(Length()), static_cast<double>(length), 4.0 * kSecond);

    // Merge them back, the first two each time.
    for (int merge = 0; merge < 3; ++merge) {
        // Starts as false, so a true answer has to come from the call.
        VARIANT_BOOL can = VARIANT_FALSE;
        item->CanCombine(0, 1, &can);
        EXPECT_EQ(can, VARIANT_TRUE);
        item->Combine(0, 1);
        ASSERT_TRUE(messages.empty()) << messages.front();
    }
    ASSERT_EQ(item->Streams().size(), 1u);
    // The three merges write NewStream.mp3, NewStream(1).mp3 and NewStream(2).mp3 in turn, and the
    // result takes the place of its two sources at the front of the list.
    EXPECT_EQ(Names(), std::vector<std::string>({"NewStream(2).mp3"}));
    EXPECT_EQ(library::test::audioFrames(item->Streams()[0].path.string()), originalFrames);
    EXPECT_TRUE(fs::exists(root / "NewStream.mp3"));  // earlier merges are kept, never written over
}

TEST_F(EditorViewTest, SplitsASevenHourRecordingAtSixAndAHalfHours)
{
    const fs::path night = root / "Nachtprogramm.mp3";
    ASSERT_TRUE(library::test::makeLongMp3(night.string(), 7));
    ASSERT_TRUE(item->InsertFile(-1, night));
    const int64_t length = item->Streams()[0].length;
    // Seven hours are 25200 seconds; one second less is accepted because of rounding.
    EXPECT_GE(length, 25199 * kSecond);  // beyond 32 bits of stream units
    library::Mp3Layout layout;
    std::string error;
    ASSERT_TRUE(library::ScanMp3File(night, &layout, &error)) << error;
    // The pointer at 6:30:00 of the ruler, which spans the whole file.
    const double seconds = 23400.0 * layout.Duration() / (static_cast<double>(length) / kSecond);
    // 23400 seconds are 6.5 hours. The item's length is rounded while the layout's is not, so the
    // expected cut is scaled: with 25200.5 real seconds shown as 25200, it would lie at about
    // 23400.46.
    item->Split(0, 23400 * kSecond);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(item->Streams().size(), 2u);
    EXPECT_NEAR(library::test::probeDuration(item->Streams()[0].path.string()), seconds, 1);
    EXPECT_NEAR(library::test::probeDuration(item->Streams()[1].path.string()), layout.Duration() - seconds, 1);
}

TEST_F(EditorViewTest, SplitAndMergeNeverWriteOverFiles)
{
    const fs::path a = MakeMp3(root / "a.mp3", 4);
    const fs::path b = MakeMp3(root / "b.mp3", 4);
    ASSERT_TRUE(orvane::test::writeFile((root / "a(1).mp3").string(), "an older part"));
    ASSERT_TRUE(orvane::test::writeFile((root / "NewStream.mp3").string(), "an older merge"));
    ASSERT_TRUE(item->InsertFile(-1, a));
    ASSERT_TRUE(item->InsertFile(-1, b));
    // Only a(1).mp3 is taken, yet a(2).mp3 is passed over as well: the two parts get a pair of
    // numbers that is free as a whole, here 3 and 4.
    item->Split(0, item->Streams()[0].length / 2);
    EXPECT_EQ(Names(), std::vector<std::string>({"a(3).mp3", "a(4).mp3", "b.mp3"}));
    // Joins the second part with b.mp3; NewStream.mp3 exists already, so the result takes the next
    // free number.
    item->Combine(1, 2);
    EXPECT_EQ(Names(), std::vector<std::string>({"a(3).mp3", "NewStream(1).mp3"}));
    EXPECT_EQ(orvane::test::readFile((root / "a(1).mp3").string()), "an older part");
    EXPECT_EQ(orvane::test::readFile((root / "NewStream.mp3").string()), "an older merge");
    EXPECT_TRUE(messages.empty());
}

TEST_F(EditorViewTest, FailedSplitOrMergeChangesNothing)
{
    const fs::path a = MakeMp3(root / "a.mp3", 6);
    const fs::path b = MakeMp3(root / "b.mp3", 6);
    ASSERT_TRUE(item->InsertFile(-1, a));
    ASSERT_TRUE(item->InsertFile(-1, b));
    // Taken before the failures, to show at the end that no half-written part or merge stays
    // behind.
    const std::vector<std::string> files = FilesIn(root);
    const std::string bytes = orvane::test::readFile(a.string());

    // A full disk: writes beyond a size limit fail.
    {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a file outgrows the limit. Ignored, it lets
        // the write fail with an error that the editor can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // A quarter of the file is less than either half of the split or the merged file needs, so
        // both run into the limit. Only the soft limit is lowered; the hard one stays, so the old
        // value can be set again.
        small.rlim_cur = bytes.size() / 4;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        item->Split(0, item->Streams()[0].length / 2);
        item->Combine(0, 1);
        // The limit holds for the whole process, so it is lifted before any check that could leave
        // the test early.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    ASSERT_EQ(messages.size(), 2u);
    // Finding the text at position 0 means the message begins with it; the reason that follows the
    // colon is left open.
    EXPECT_EQ(messages[0].rfind("Error: Failed to split a.mp3:", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Error: Failed to merge a.mp3 and b.mp3:", 0), 0u) << messages[1];
    messages.clear();

    // A file that vanished.
    fs::rename(a, root / "away.mp3");
    item->Split(0, item->Streams()[0].length / 2);
    item->Combine(0, 1);
    EXPECT_EQ(messages, std::vector<std::string>({"Error: File not found", "Error: File not found"}));
    // The file returns under its old name, so that the folder can be compared with the snapshot.
    fs::rename(root / "away.mp3", a);

    EXPECT_EQ(Names(), std::vector<std::string>({"a.mp3", "b.mp3"}));
    // Names, folder and bytes are checked after all four failures, two of each kind.
    EXPECT_EQ(FilesIn(root), files);
    EXPECT_EQ(orvane::test::readFile(a.string()), bytes);
}

TEST_F(EditorViewTest, ACutIsMadeWhereTheWaveformWasClickedAndNeverLeavesAPartUnderASecond)
{
    const fs::path a = MakeMp3(root / "a.mp3", 12);
    ASSERT_TRUE(item->InsertFile(-1, a));
    const int64_t length = item->Streams()[0].length;
    const std::vector<std::string> files = FilesIn(root);
    QWidget* strip = view->findChild<QWidget*>("StreamsSet");
    QWidget* toolbar = view->findChild<QWidget*>("SplitToolbar");
    ASSERT_TRUE(strip && toolbar);
    // A spot inside the toolbar's first button, which is the one that splits.
    const QPoint splitButton(10, 10);

    // Split before any click: the pointer stands a few pixels into the
    // stream, a cut a hair after its start is refused.
    QTest::mouseClick(toolbar, Qt::LeftButton, {}, splitButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("shorter than one second"), std::string::npos) << messages[0];
    // Both edges of the rule: the start, 0.06 seconds, one unit short of a second, a point that
    // leaves one unit less than a second behind it, and the very end. Each has to give exactly one
    // message.
    for (const int64_t point : {int64_t{0}, kSecond * 6 / 100, kSecond - 1, length - kSecond + 1, length}) {
        SCOPED_TRACE(point);
        messages.clear();
        item->Split(0, static_cast<LONGLONG>(point));
        EXPECT_EQ(messages.size(), 1u);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(FilesIn(root), files);

    // A click on the waveform puts the pointer there, and Split cuts there.
    messages.clear();
    // A third of the strip's width stands for a third of the stream, about 4 of 12 seconds. The
    // tolerance below covers pixels and whole-second lengths.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() / 3, strip->height() / 2));
    QTest::mouseClick(toolbar, Qt::LeftButton, {}, splitButton);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(item->Streams().size(), 2u);
    EXPECT_NEAR(static_cast<double>(item->Streams()[0].length), length / 3.0, 1.5 * kSecond);
}

TEST_F(EditorViewTest, MergeNeedsTheSameFormat)
{
    ASSERT_TRUE(item->InsertFile(-1, MakeMp3(root / "a.mp3", 3, 44100)));
    ASSERT_TRUE(item->InsertFile(-1, MakeMp3(root / "b.mp3", 3, 22050)));
    ASSERT_TRUE(item->InsertFile(-1, MakeMp3(root / "c.mp3", 3, 44100)));
    // The expected answers alternate between false, true and false, each the opposite of the value
    // left in the variable, so a call that writes nothing is noticed.
    VARIANT_BOOL can = VARIANT_TRUE;
    item->CanCombine(0, 1, &can);
    EXPECT_EQ(can, VARIANT_FALSE);
    item->CanCombine(0, 2, &can);
    EXPECT_EQ(can, VARIANT_TRUE);
    // No stream has index 9; the answer is a plain no.
    item->CanCombine(0, 9, &can);
    EXPECT_EQ(can, VARIANT_FALSE);
}

TEST_F(EditorViewTest, DropsFromTheDesktopAndDragsOutToIt)
{
    const fs::path a = MakeMp3(root / "a b.mp3", 2), b = MakeMp3(root / "ü.mp3", 2), c = MakeMp3(root / "c.mp3", 2);
    ASSERT_TRUE(orvane::test::writeFile((root / "notes.txt").string(), "text"));

    VARIANT_BOOL allow = VARIANT_FALSE;
    item->OnDragEnter(FileList({root / "notes.txt"}), &allow);
    EXPECT_EQ(allow, VARIANT_FALSE);
    item->OnDragEnter(FileList({root / "notes.txt", a}), &allow);
    EXPECT_EQ(allow, VARIANT_TRUE);  // one playable file is enough

    // Index -1 appends, so the playable files keep their order and the text file is left out.
    item->OnDrop(-1, FileList({a, root / "notes.txt", b}));
    EXPECT_EQ(Names(), std::vector<std::string>({"a b.mp3", "ü.mp3"}));
    // Each file goes in at index 0 in turn: c, then a in front of it, then b in front of both. The
    // dropped files therefore stand in reverse order before the two old ones.
    item->OnDrop(0, FileList({c, a, b}));
    EXPECT_EQ(Names(), std::vector<std::string>({"ü.mp3", "a b.mp3", "c.mp3", "a b.mp3", "ü.mp3"}));

    // A stream dragged out offers its file to the desktop and leaves the editor.
    item->Splitter()->RemoveStream(1);  // as the control lets it go
    // Index 1 is the "a b.mp3" just taken out of the control; the item still lists it until the
    // drag, and the later copy of the same file stays.
    item->StartDrag(1);
    ASSERT_EQ(dragged.size(), 1);
    EXPECT_EQ(dragged[0].toLocalFile().toStdString(), a.string());
    // The blank in the name has to be encoded in the URL given to the desktop.
    EXPECT_EQ(dragged[0].toEncoded().toStdString().find(' '), std::string::npos);
    EXPECT_EQ(Names(), std::vector<std::string>({"ü.mp3", "c.mp3", "a b.mp3", "ü.mp3"}));
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(EditorViewTest, RenamesMoveTheFileButNeverOverAnotherOrOutOfItsFolder)
{
    const fs::path a = MakeMp3(root / "a.mp3", 2);
    MakeMp3(root / "taken.mp3", 2);
    ASSERT_TRUE(item->InsertFile(-1, a));
    const auto rename = [this](const std::string& name) {
        // Takes over the new string without copying it and frees it when the lambda returns.
        CComBSTR text;
        text.m_str = ocom::ToBSTR(name);
        item->StreamRenamed(0, text.m_str);
    };
    rename("Morgenmagazin.mp3");
    EXPECT_TRUE(fs::exists(root / "Morgenmagazin.mp3"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Names(), std::vector<std::string>({"Morgenmagazin.mp3"}));
    // One name belongs to an existing file, one leads out of the folder, and the empty name and
    // ".." name no file at all.
    for (const char* bad : {"taken.mp3", "../out.mp3", "", ".."}) {
        messages.clear();
        rename(bad);
        EXPECT_EQ(messages, std::vector<std::string>({"Error: Failed to rename file"})) << bad;
    }
    EXPECT_EQ(Names(), std::vector<std::string>({"Morgenmagazin.mp3"}));
    // The work folder lies directly below dir, so this is where "../out.mp3" would have landed.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "out.mp3"));

    // The menu's rename takes a path from the save dialog.
    view->GetDialogs().chooseFile = [this](QWidget*, bool, const std::string&) {
        return (root / "Abend.mp3").string();
    };
    item->OnMenuRenameStream(0);
    EXPECT_EQ(Names(), std::vector<std::string>({"Abend.mp3"}));
}

TEST_F(EditorViewTest, PreviewPlaysOnIntoTheNextStreamAndStopsAfterTheLast)
{
    ASSERT_NE(item->Ripper(), nullptr) << "the ripper loader made no engine";
    ASSERT_TRUE(item->InsertFile(-1, MakeMp3(root / "a.mp3", 2)));
    ASSERT_TRUE(item->InsertFile(-1, MakeMp3(root / "b.mp3", 2)));
    // From the middle of the first stream.
    item->Play(0, item->Streams()[0].length / 2);
    ASSERT_TRUE(item->Preview()->IsPlaying());
    EXPECT_EQ(item->Preview()->GetIndex(), 0);
    // The preview moves on while Qt's loop runs, so the test has to keep the loop going instead of
    // just looking.
    EXPECT_TRUE(orvane::test::qtRunUntil([this] { return item->Preview()->GetIndex() == 1; }, 60000));
    EXPECT_TRUE(orvane::test::qtRunUntil([this] { return !item->Preview()->IsPlaying(); }, 60000));

    // Stop ends a preview at once; a position that names no stream plays nothing.
    item->Play(1, 0);
    EXPECT_TRUE(item->Preview()->IsPlaying());
    // No loop runs between this call and the check, so the preview has to be over when Stop
    // returns.
    item->Stop();
    EXPECT_FALSE(item->Preview()->IsPlaying());
    item->Play(5, 0);
    EXPECT_FALSE(item->Preview()->IsPlaying());
}
