// The tags and names of record files.
#include "engine/rip_record.h"
#include "mp3_fixture.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace orvane::engine;
using orvane::test::TempDir;

namespace {

struct Frame {
    std::string id;
    std::string text;
};

// Parses the text frames of a tag built by id3v2_tag; fails the test on a
// frame that runs past the tag.
std::vector<Frame> framesOf(const std::array<unsigned char, kId3v2TagSize>& tag)
{
    std::vector<Frame> frames;
    size_t at = 10;
    while (at + 10 <= tag.size() && tag[at] != 0) {
        const size_t size =
            (size_t{tag[at + 4]} << 24) | (size_t{tag[at + 5]} << 16) | (size_t{tag[at + 6]} << 8) | tag[at + 7];
        EXPECT_LE(at + 10 + size, tag.size());
        if (at + 10 + size > tag.size() || size == 0) {
            break;
        }
        EXPECT_EQ(tag[at + 10], 0) << "ISO-8859-1";
        frames.push_back(
            {std::string(tag.begin() + static_cast<long>(at), tag.begin() + static_cast<long>(at) + 4),
             std::string(tag.begin() + static_cast<long>(at) + 11, tag.begin() + static_cast<long>(at + 10 + size))});
        at += 10 + size;
    }
    return frames;
}

std::string field(const std::array<unsigned char, kId3v1TagSize>& tag, size_t offset)
{
    std::string text(tag.begin() + static_cast<long>(offset), tag.begin() + static_cast<long>(offset) + 30);
    return text.substr(0, text.find('\0'));
}

// ffprobe's format tags of a file, by key.
std::map<std::string, std::string> probeTags(const std::string& path)
{
    const auto result = orvane::test::runProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> tags;
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos) {
            end = result.output.size();
        }
        const std::string line = result.output.substr(start, end - start);
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos) {
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return tags;
}

}  // namespace

TEST(RecordTags, Id3v2LayoutIsFixed)
{
    const auto tag = id3v2_tag("Artist - Album - Title");
    const unsigned char header[] = {'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x0C, 0x36};
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 10), std::string(std::begin(header), std::end(header)));
    const std::vector<Frame> frames = framesOf(tag);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].id, "TPE1");
    EXPECT_EQ(frames[0].text, "Artist ");
    EXPECT_EQ(frames[1].id, "TIT2");
    EXPECT_EQ(frames[1].text, "Title");
    EXPECT_EQ(frames[2].id, "TENC");
    EXPECT_EQ(frames[2].text, "Quellix Orvane Stream Ripper");
    EXPECT_EQ(frames[3].id, "TALB");
    EXPECT_EQ(frames[3].text, "Album ");
    // Zero bytes up to the end.
    size_t used = 10;
    for (const Frame& frame : frames) {
        used += 11 + frame.text.size();
    }
    EXPECT_EQ(std::string(tag.begin() + static_cast<long>(used), tag.end()), std::string(kId3v2TagSize - used, '\0'));
}

TEST(RecordTags, TitlesSplitIntoArtistAlbumAndTitle)
{
    struct Case {
        const char* text;
        TitleParts v2;
        TitleParts v1;
    };
    const Case cases[] = {
        {"Artist - Album - Title", {"Artist ", "Album ", "Title"}, {"Artist ", "", "Album - Title"}},
        {"Just a title", {"Just a title", "", "Just a title"}, {"Just a title", "", "Just a title"}},
        {"Artist - Title", {"Artist ", "", "Title"}, {"Artist ", "", "Title"}},
        {"Artist_Title", {"Artist", "", "Title"}, {"Artist_Title", "", "Artist_Title"}},
        {"A-B-C-D", {"A", "B", "C-D"}, {"A", "", "B-C-D"}},
        {"-Lead", {"", "", "Lead"}, {"", "", "Lead"}},
    };
    for (const Case& c : cases) {
        const TitleParts v2 = id3v2_split_title(c.text);
        EXPECT_EQ(v2.artist, c.v2.artist) << c.text;
        EXPECT_EQ(v2.album, c.v2.album) << c.text;
        EXPECT_EQ(v2.title, c.v2.title) << c.text;
        const TitleParts v1 = id3v1_split_title(c.text);
        EXPECT_EQ(v1.artist, c.v1.artist) << c.text;
        EXPECT_EQ(v1.title, c.v1.title) << c.text;
    }
}

TEST(RecordTags, LongTitlesAreCutToFitTheTag)
{
    for (const std::string& title :
         {std::string(1024, 't'),
          std::string(700, 'a') + " - " + std::string(700, 'b') + " - " + std::string(700, 'c')}) {
        const auto tag = id3v2_tag(title.c_str());
        const std::vector<Frame> frames = framesOf(tag);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[2].text, kId3EncodedBy);
        for (const Frame& frame : frames) {
            EXPECT_LE(frame.text.size(), kId3v2TextMax) << frame.id;
        }
        EXPECT_EQ(frames[0].text, title.substr(0, std::min(title.find(' '), kId3v2TextMax)));
    }
    const auto v1 = id3v1_tag(std::string(1024, 't').c_str());
    EXPECT_EQ(field(v1, 3), std::string(30, 't'));
    EXPECT_EQ(field(v1, 33), std::string(30, 't'));
}

TEST(RecordTags, Id3v1LayoutIsFixed)
{
    const auto tag = id3v1_tag("Artist - Album - Title");
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "TAG");
    EXPECT_EQ(field(tag, 3), "Album - Title");
    EXPECT_EQ(field(tag, 33), "Artist ");
    EXPECT_EQ(field(tag, 63), "");
    EXPECT_EQ(std::string(tag.begin() + 93, tag.begin() + 97), std::string(4, '\0'));
    EXPECT_EQ(field(tag, 97), "Quellix Orvane!");
    EXPECT_EQ(tag[127], 0);
}

TEST(RecordTags, TextIsWrittenAsLatin1)
{
    EXPECT_EQ(id3_latin1("Caf\xc3\xa9"), "Caf\xe9");
    EXPECT_EQ(id3_latin1("\xe2\x82\xac 5"), "? 5");  // the euro sign has no place in Latin-1
    EXPECT_EQ(id3_latin1("Caf\xe9"), "Caf\xe9");  // Latin-1 already
    EXPECT_EQ(id3_latin1("cut \xc3"), "cut \xc3");
    EXPECT_EQ(id3_latin1(nullptr), "");
    const auto tag = id3v1_tag("Beyonc\xc3\xa9 - Halo");
    EXPECT_EQ(field(tag, 33), "Beyonc\xe9 ");
}

TEST(RecordTags, PeersReadTheTagsOfARecordedFile)
{
    if (!orvane::test::haveProgram("ffprobe") || !orvane::test::haveProgram("mpg123")) {
        GTEST_SKIP() << "ffprobe or mpg123 missing";
    }
    const std::string& audio = orvane::test::toneSilenceMp3({1.0, 0.3, 1.0, 128, 44100, 2});
    ASSERT_FALSE(audio.empty());
    TempDir dir;
    const std::string path = dir.file("track.mp3");
    const char* title = "The Artist - The Title";
    const auto front = id3v2_tag(title);
    const auto back = id3v1_tag(title);
    ASSERT_TRUE(orvane::test::writeFile(
        path, std::string(front.begin(), front.end()) + audio + std::string(back.begin(), back.end())));
    std::map<std::string, std::string> tags = probeTags(path);
    EXPECT_EQ(tags["artist"], "The Artist ");
    EXPECT_EQ(tags["title"], "The Title");
    EXPECT_EQ(tags["encoded_by"], "Quellix Orvane Stream Ripper");
    std::string output;
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", path}, 30000, &output), 0) << output;
}

TEST(RecordNames, TitlesBecomeSafeFileNames)
{
    struct Case {
        const char* title;
        const char* name;
    };
    const Case cases[] = {
        {"a/b:c?.mp3", "abcmp3"},  {"  Artist - Title  ", "Artist - Title"},
        {"../..", kUntitledTrack}, {"\xc3\xa9\xc3\xa9", kUntitledTrack},
        {"", kUntitledTrack},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rip_safe_name(c.title), c.name) << c.title;
    }
    EXPECT_EQ(rip_safe_name(std::string(2000, 'x').c_str()).size(), 1023u);

    SYSTEMTIME date = {};
    date.wYear = 2005;
    date.wMonth = 12;
    date.wDay = 30;
    EXPECT_EQ(rip_date_suffix(date), "( 2005-December-30 )");
    date.wMonth = 3;
    date.wDay = 5;
    EXPECT_EQ(rip_date_suffix(date), "( 2005-March-05 )");
}
