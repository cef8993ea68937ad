#include "engine/filelib.h"
#include "engine/rip_errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

using namespace orvane::engine;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The record file layer is module-wide: each test starts and ends clean.
class FileLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        filelib_reset();
        filelib_set_kind(FILE_KIND_MP3);
        output_ = dir_.path() + "/records";
        incomplete_ = output_ + "/incomplete";
    }
    void TearDown() override { filelib_close_all(); }

    void setFolders()
    {
        char path[512] = {};
        ASSERT_EQ(filelib_set_folders(output_.c_str(), path, sizeof path, 1), 0);
        EXPECT_EQ(std::string(path), incomplete_ + "/");
    }

    // Records one track named name holding bytes and finishes it.
    int recordTrack(const std::string& name, const std::string& bytes, int overwrite = 0)
    {
        EXPECT_EQ(filelib_open_track(name.c_str()), 0);
        EXPECT_EQ(filelib_write(bytes.data(), bytes.size()), 0);
        return filelib_finish_track(name.c_str(), overwrite);
    }

    TempDir dir_;
    std::string output_;
    std::string incomplete_;
};

}  // namespace

TEST(FileNames, NamesKeepEveryLanguageAndNothingThatCouldLeaveTheFolder)
{
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"a/b:c?.mp3", "ab:c?.mp3"},
        {"Café Olé", "Café Olé"},
        {"Кино", "Кино"},
        {"日本", "日本"},
        {"../../etc/passwd", "etcpasswd"},
        {"..\\..\\windows", "\\..\\windows"},
        {"...hidden", "hidden"},
        {"-rf --no-preserve-root", "rf --no-preserve-root"},
        {"line\r\nbreak\ttab\x7f", "linebreaktab"},
        {"C1 \xc2\x85"
         "control",
         "C1 control"},
        {"Trailing dots and blanks . . ", "Trailing dots and blanks"},
        {"*\"<>|&%@#!~;", "*\"<>|&%@#!~;"},
        {"Artist - Title (Live)", "Artist - Title (Live)"},
        // ISO-8859-1 from an old station becomes UTF-8.
        {"Caf\xe9 \xdc"
         "ber",
         "Café Über"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util_file_name(c.text, 255), c.name) << c.text;
    }
    // A cut never splits a character, and what it leaves at the end is
    // trimmed again.
    EXPECT_EQ(util_file_name("ééé", 5), "éé");
    EXPECT_EQ(util_file_name("abc. def", 5), "abc");

    char kept[32] = "Кино";
    util_cut(kept, 2);
    EXPECT_STREQ(kept, "Ки");

    char text[16] = "abcdefgh";
    util_cut(text, 3);
    EXPECT_STREQ(text, "abc");
    util_cut(text, 10);
    EXPECT_STREQ(text, "abc");

    std::string folder;
    util_add_backslash(folder);
    EXPECT_EQ(folder, "/");
    folder = "/music";
    util_add_backslash(folder);
    util_add_backslash(folder);
    EXPECT_EQ(folder, "/music/");
}

TEST_F(FileLib, FoldersAreMadeOrMustExist)
{
    char path[512] = "untouched";
    // A missing folder clears the folders.
    EXPECT_EQ(filelib_set_folders(nullptr, path, sizeof path, 1), 0);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(filelib_output_folder(), "");
    // Without create the record folder must exist already.
    EXPECT_EQ(filelib_set_folders(output_.c_str(), path, sizeof path, 0), FILE_PATH_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(output_));
    setFolders();
    EXPECT_TRUE(std::filesystem::is_directory(incomplete_));
    EXPECT_EQ(filelib_output_folder(), output_ + "/");
    // Made again: nothing changes.
    EXPECT_EQ(filelib_set_folders((output_ + "/").c_str(), path, sizeof path, 1), 0);
    EXPECT_EQ(filelib_make_dir(incomplete_.c_str()), 0);
    // A file in the way of a folder.
    ASSERT_TRUE(writeFile(dir_.file("plain"), "x"));
    EXPECT_EQ(filelib_set_folders(dir_.file("plain").c_str(), path, sizeof path, 1), FILE_PATH_NOT_FOUND);
}

TEST_F(FileLib, TrackIsWrittenInIncompleteThenMovedUp)
{
    setFolders();
    // No file yet: nothing to write to or cut.
    EXPECT_EQ(filelib_write("x", 1), CANT_WRITE_TO_FILE);
    EXPECT_EQ(filelib_cut_lastpart_file(1), CANT_WRITE_TO_FILE);

    ASSERT_EQ(filelib_open_track("Song"), 0);
    EXPECT_EQ(filelib_open_path(), incomplete_ + "/Song.mp3");
    ASSERT_EQ(filelib_write("hello ", 6), 0);
    // The same name again keeps writing the same file.
    ASSERT_EQ(filelib_open_track("Song"), 0);
    ASSERT_EQ(filelib_write("world", 5), 0);
    EXPECT_EQ(filelib_file_size(), 11);
    // readers see the file while it is written.
    EXPECT_EQ(readFile(incomplete_ + "/Song.mp3"), "hello world");

    EXPECT_EQ(filelib_cut_lastpart_file(0), 0);
    EXPECT_EQ(filelib_cut_lastpart_file(-5), 0);
    EXPECT_EQ(filelib_cut_lastpart_file(12), CANT_WRITE_TO_FILE);
    EXPECT_EQ(filelib_file_size(), 11);
    EXPECT_EQ(filelib_cut_lastpart_file(6), 0);
    ASSERT_EQ(filelib_write("!", 1), 0);

    ASSERT_EQ(filelib_finish_track("Song", 0), 0);
    EXPECT_FALSE(filelib_is_open());
    EXPECT_EQ(readFile(output_ + "/Song.mp3"), "hello!");
    EXPECT_TRUE(filesIn(incomplete_).empty());

    // Another kind, another extension; the whole file may be cut.
    filelib_set_kind(FILE_KIND_ASF);
    ASSERT_EQ(filelib_open_track("Clip"), 0);
    ASSERT_EQ(filelib_write("abc", 3), 0);
    EXPECT_EQ(filelib_cut_lastpart_file(3), 0);
    EXPECT_EQ(filelib_file_size(), 0);
    ASSERT_EQ(filelib_finish_track("Clip", 0), 0);
    EXPECT_TRUE(std::filesystem::exists(output_ + "/Clip.asf"));

    // A file given up is removed.
    ASSERT_EQ(filelib_open_track("Empty"), 0);
    filelib_discard_track();
    EXPECT_FALSE(filelib_is_open());
    EXPECT_TRUE(filesIn(incomplete_).empty());
}

TEST_F(FileLib, TakenNamesAreNumberedUnlessOverwriteIsOn)
{
    setFolders();
    ASSERT_TRUE(writeFile(output_ + "/A.mp3", "older"));
    ASSERT_TRUE(writeFile(output_ + "/B.mp3", "read-only"));
    ASSERT_EQ(chmod((output_ + "/B.mp3").c_str(), 0444), 0);

    EXPECT_EQ(recordTrack("A", "1"), 0);
    EXPECT_EQ(recordTrack("A", "2"), 0);
    EXPECT_EQ(recordTrack("B", "3"), 0);
    EXPECT_EQ(readFile(output_ + "/A.mp3"), "older");
    EXPECT_EQ(readFile(output_ + "/A(1).mp3"), "1");
    EXPECT_EQ(readFile(output_ + "/A(2).mp3"), "2");
    EXPECT_EQ(readFile(output_ + "/B.mp3"), "read-only");
    EXPECT_EQ(readFile(output_ + "/B(1).mp3"), "3");

    // Overwrite on: the finished track takes the plain name, whatever was
    // there; the numbered ones are left alone.
    EXPECT_EQ(recordTrack("A", "4", 1), 0);
    EXPECT_EQ(recordTrack("B", "5", 1), 0);
    EXPECT_EQ(recordTrack("New", "6", 1), 0);
    EXPECT_EQ(readFile(output_ + "/A.mp3"), "4");
    EXPECT_EQ(readFile(output_ + "/A(2).mp3"), "2");
    EXPECT_EQ(readFile(output_ + "/B.mp3"), "5");
    EXPECT_EQ(readFile(output_ + "/New.mp3"), "6");
    EXPECT_FALSE(std::filesystem::exists(output_ + "/A(3).mp3"));

    // A replace that cannot be made loses neither: the old stays, the new
    // stays in "incomplete".
    std::filesystem::create_directories(output_ + "/D.mp3/inside");
    ASSERT_EQ(filelib_open_track("D"), 0);
    ASSERT_EQ(filelib_write("new", 3), 0);
    EXPECT_EQ(filelib_finish_track("D", 1), FAILED_TO_MOVE_FILE);
    EXPECT_TRUE(std::filesystem::exists(output_ + "/D.mp3/inside"));
    EXPECT_EQ(readFile(incomplete_ + "/D.mp3"), "new");

    // A partial track left in "incomplete" by an earlier capture stays.
    ASSERT_TRUE(writeFile(incomplete_ + "/C.mp3", "partial"));
    ASSERT_EQ(filelib_open_track("C"), 0);
    EXPECT_EQ(filelib_open_path(), incomplete_ + "/C(1).mp3");
    ASSERT_EQ(filelib_write("new", 3), 0);
    ASSERT_EQ(filelib_finish_track("C", 0), 0);
    EXPECT_EQ(readFile(incomplete_ + "/C.mp3"), "partial");
    EXPECT_EQ(readFile(output_ + "/C.mp3"), "new");
}

TEST_F(FileLib, LongNamesAreCutToThePathLimit)
{
    // An incomplete folder path of 200 characters ("/" included) and a
    // name of 100: 59 characters of the name are kept.
    std::string base = dir_.path() + "/";
    const size_t padding = 200 - base.size() - std::string("/incomplete/").size();
    output_ = base + std::string(padding, 'd');
    incomplete_ = output_ + "/incomplete";
    setFolders();
    ASSERT_EQ(filelib_incomplete_folder().size(), 200u);
    const std::string name(100, 'n');
    ASSERT_EQ(filelib_open_track(name.c_str()), 0);
    EXPECT_EQ(filelib_open_path(), incomplete_ + "/" + std::string(59, 'n') + ".mp3");
    EXPECT_TRUE(filelib_is_open_as(name.c_str()));
    ASSERT_EQ(filelib_finish_track(name.c_str(), 0), 0);
    EXPECT_TRUE(std::filesystem::exists(output_ + "/" + std::string(59, 'n') + ".mp3"));

    // However short the folder, a name always fits one path component.
    output_ = dir_.file("r");
    incomplete_ = output_ + "/incomplete";
    setFolders();
    ASSERT_EQ(filelib_open_track(std::string(300, 'm').c_str()), 0);
    const size_t kept = std::min(kMaxRecordPath - filelib_incomplete_folder().size(), kMaxTrackFileName);
    EXPECT_EQ(filelib_open_path(), incomplete_ + "/" + std::string(kept, 'm') + ".mp3");
    EXPECT_LE(kept, size_t{255} - std::string("(99999).mp3").size());
}

TEST_F(FileLib, MissingFoldersAreReportedByTheirCodes)
{
    // No record folder set: the file is not made wherever the program runs.
    EXPECT_EQ(filelib_open_track("Song"), CANT_CREATE_FILE);
    setFolders();
    std::filesystem::remove_all(incomplete_);
    EXPECT_EQ(filelib_open_track("Song"), FILE_PATH_NOT_FOUND);
    EXPECT_FALSE(filelib_is_open());
    EXPECT_EQ(filelib_write("x", 1), CANT_WRITE_TO_FILE);

    // The record folder goes while a track is written: the move fails and
    // the file stays where it was.
    std::filesystem::create_directories(incomplete_);
    ASSERT_EQ(filelib_open_track("Song"), 0);
    std::filesystem::rename(output_, dir_.file("moved"));
    std::filesystem::create_directories(incomplete_);
    EXPECT_EQ(filelib_finish_track("Song", 0), FAILED_TO_MOVE_FILE);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("moved/incomplete/Song.mp3")));
}

TEST_F(FileLib, FullDiskFailsTheWriteAndKeepsWhatWasWritten)
{
    setFolders();
    ASSERT_EQ(filelib_open_track("Song"), 0);
    // A file size limit stands in for a full disk: the write that crosses
    // it fails the way a write to a full disk does.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string bytes(10000, 'x');
    const int status = filelib_write(bytes.data(), bytes.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(status, CANT_WRITE_TO_FILE);
    filelib_close_file();
    EXPECT_EQ(readFile(incomplete_ + "/Song.mp3"), std::string(4096, 'x'));
}
