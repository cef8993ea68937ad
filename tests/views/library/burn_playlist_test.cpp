// Reading and writing the burn list's playlists with POSIX paths.
#include "views/library/burn_playlist.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using library::MakePlaylistEntry;
using library::ResolvePlaylistEntry;

TEST(BurnPlaylist, ReadsM3uLinesSkippingCommentsStreamsAndEmptyEntries)
{
    orvane::test::TempDir dir;
    const struct {
        const char* text;
        // The second text has seven lines and gives two entries: both # lines, the empty line and
        // the http and https addresses drop out, and the blanks around a.mp3 are trimmed. The file
        // URL comes through with its %20 untouched, because decoding belongs to
        // ResolvePlaylistEntry.
        std::vector<std::string> entries;
    } cases[] = {
        {"a.mp3", {"a.mp3"}},  // one line without a line feed
        {"#EXTM3U\r\n#EXTINF:3,A\r\n a.mp3 \r\n\r\nhttp://host/x.mp3\r\nhttps://host/y\r\nb.mp3\r\n",
         {"a.mp3", "b.mp3"}},
        {"file:///music/a%20b.mp3\n", {"file:///music/a%20b.mp3"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(orvane::test::writeFile(dir.file("x.m3u"), c.text));
        // A fresh vector for each case, so entries of an earlier text can't hide in the
        // comparison.
        std::vector<std::string> entries;
        library::ReadM3uPlaylist(entries, dir.file("x.m3u"));
        EXPECT_EQ(entries, c.entries) << c.text;
    }
    std::vector<std::string> none;
    library::ReadM3uPlaylist(none, dir.file("missing.m3u"));
    EXPECT_TRUE(none.empty());
}

TEST(BurnPlaylist, ReadsPlsFileLinesInFileOrder)
{
    orvane::test::TempDir dir;
    ASSERT_TRUE(orvane::test::writeFile(dir.file("x.pls"),
                                        "[playlist]\r\nFile2=b.mp3\r\nTitle2=B\r\nfile1=a.mp3\r\n"
                                        "File3=\r\nFile4=http://host/s\r\nNumberOfEntries=4\r\n"));
    // File2 stands before file1 in the text, so b.mp3 comes first: the number in the key doesn't
    // sort. The key matches in either case, the empty File3 and the stream in File4 are dropped,
    // and NumberOfEntries=4 adds nothing to make up for them.
    std::vector<std::string> entries;
    library::ReadPlsPlaylist(entries, dir.file("x.pls"));
    EXPECT_EQ(entries, std::vector<std::string>({"b.mp3", "a.mp3"}));
}

TEST(BurnPlaylist, ResolvesEntriesAgainstThePlaylistsFolder)
{
    // Paths compare element by element, so the "../Über" case passes only if the step up is
    // already folded away: "Listen lists/.." must be gone from the result.
    const fs::path folder = "/home/user/Listen lists";
    const std::pair<const char*, const char*> cases[] = {
        {"music/a.mp3", "/home/user/Listen lists/music/a.mp3"},
        {"music\\a.mp3", "/home/user/Listen lists/music/a.mp3"},  // a Windows playlist's line
        {"../Über/b.mp3", "/home/user/Über/b.mp3"},
        {"/srv/c.mp3", "/srv/c.mp3"},
        {"file:///srv/Nacht%20Fahrt.mp3", "/srv/Nacht Fahrt.mp3"},
        {"file://localhost/srv/d.mp3", "/srv/d.mp3"},
    };
    for (const auto& [entry, path] : cases)
        EXPECT_EQ(ResolvePlaylistEntry(folder, entry), fs::path(path)) << entry;
}

TEST(BurnPlaylist, WritesPathsBelowTheFolderRelativeAndOthersAbsolute)
{
    const fs::path folder = "/lists/x";
    const std::pair<const char*, const char*> cases[] = {
        {"/lists/x/music/a.mp3", "music/a.mp3"},
        {"/lists/x/a.mp3", "a.mp3"},
        {"/lists/xy/a.mp3", "/lists/xy/a.mp3"},  // a prefix of the name is no folder
        {"/other/lists/x/b.mp3", "/other/lists/x/b.mp3"},  // the folder's text inside is not removed
        {"/c.mp3", "/c.mp3"},
    };
    for (const auto& [path, entry] : cases)
        EXPECT_EQ(MakePlaylistEntry(folder, path), entry) << path;
    // A folder given with a trailing slash has to yield the same relative entry as one without.
    EXPECT_EQ(MakePlaylistEntry("/lists/x/", "/lists/x/a.mp3"), "a.mp3");
}

TEST(BurnPlaylist, SavesM3uAndPlsWithCrLf)
{
    orvane::test::TempDir dir;
    ASSERT_TRUE(library::SavePlaylistM3u({"a.mp3", "/b c.mp3"}, dir.file("x.m3u")));
    EXPECT_EQ(orvane::test::readFile(dir.file("x.m3u")), "#EXTM3U\r\na.mp3\r\n/b c.mp3\r\n");
    ASSERT_TRUE(library::SavePlaylistPls({"a.mp3", "b.mp3"}, dir.file("x.pls")));
    // Numbering starts at 1, and NumberOfEntries equals the number of entries passed in.
    EXPECT_EQ(orvane::test::readFile(dir.file("x.pls")),
              "[playlist]\r\nFile1=a.mp3\r\nFile2=b.mp3\r\nNumberOfEntries=2\r\nVersion=2\r\n");
    // The folder is never created, so the file can't be opened and the save has to report it.
    EXPECT_FALSE(library::SavePlaylistM3u({"a.mp3"}, dir.file("no folder/x.m3u")));
}
