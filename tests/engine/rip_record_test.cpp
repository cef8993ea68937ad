// The tags and names of record files.
#include "engine/rip_record.h"
#include "engine/util.h"

#include "com/bstr.h"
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

// Checks the tags put around a recorded MP3, the splitting of a stream title into artist, album
// and title, and the file names made from titles. Expected bytes and texts are written out by
// hand, and two small parsers read the built tags back: framesOf walks an ID3v2 tag and has
// frameText decode each text, while field cuts one text out of an ID3v1 tag. One test goes further
// and joins both tags with real audio in a file, so that ffprobe and mpg123 judge the result
// independently of these parsers.
struct Frame {
    std::string id;
    int encoding = -1;  // 0 ISO-8859-1, 1 UTF-16 with byte order mark
    std::string text;  // as UTF-8
    // Includes the byte order mark but not the encoding byte: "初恋" in UTF-16 counts 2 + 4 = 6.
    size_t bytes = 0;  // of the text as written
};

// The text of a frame as UTF-8; fails the test on a bad UTF-16 text.
std::string frameText(int encoding, const std::string& raw)
{
    std::u16string units;
    if (encoding == 0) {
        for (const char byte : raw) {
            // The step through unsigned char matters where char is signed: byte 0xE9 would
            // otherwise widen to 0xFFE9 instead of U+00E9.
            units += static_cast<char16_t>(static_cast<unsigned char>(byte));
        }
        return ocom::WideToUtf8(units);
    }
    // These checks don't stop the function, so the loop below must cope with a short or odd-sized
    // text by itself.
    EXPECT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE") << "little-endian byte order mark";
    EXPECT_EQ(raw.size() % 2, 0u);
    for (size_t at = 2; at + 1 < raw.size(); at += 2) {
        units +=
            static_cast<char16_t>(static_cast<unsigned char>(raw[at]) | (static_cast<unsigned char>(raw[at + 1]) << 8));
    }
    // A text that ends on a high surrogate has lost the second half of its last character. The
    // emoji U+1F3B5 is D83C DFB5, so a cut after D83C is caught here.
    EXPECT_FALSE(!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) << "a surrogate pair cut in half";
    return ocom::WideToUtf8(units);
}

// Parses the text frames of a tag built by id3v2_tag; fails the test on a
// frame that runs past the tag.
std::vector<Frame> framesOf(const std::array<unsigned char, kId3v2TagSize>& tag)
{
    std::vector<Frame> frames;
    size_t at = 10;
    // Frames start after the ten-byte tag header. A zero where a frame id should begin marks the
    // padding, and the size test keeps the whole frame header readable.
    while (at + 10 <= tag.size() && tag[at] != 0) {
        // The frame size is plain big-endian with eight bits per byte, unlike the size in the tag
        // header, which uses seven. It counts the encoding byte plus the text, so "Artist" gives
        // 7.
        const size_t size =
            (size_t{tag[at + 4]} << 24) | (size_t{tag[at + 5]} << 16) | (size_t{tag[at + 6]} << 8) | tag[at + 7];
        EXPECT_LE(at + 10 + size, tag.size());
        // The expectation above only records a failure; this break prevents reading past the
        // array. A size of zero must stop too, as it leaves no encoding byte and would turn the
        // text range below backwards.
        if (at + 10 + size > tag.size() || size == 0) {
            break;
        }
        Frame frame;
        frame.id.assign(tag.begin() + static_cast<long>(at), tag.begin() + static_cast<long>(at) + 4);
        frame.encoding = tag[at + 10];
        EXPECT_TRUE(frame.encoding == 0 || frame.encoding == 1) << frame.encoding;
        // Eleven skips the ten-byte frame header and the encoding byte.
        const std::string raw(tag.begin() + static_cast<long>(at) + 11,
                              tag.begin() + static_cast<long>(at + 10 + size));
        frame.bytes = raw.size();
        frame.text = frameText(frame.encoding, raw);
        frames.push_back(frame);
        at += 10 + size;
    }
    return frames;
}

std::string field(const std::array<unsigned char, kId3v1TagSize>& tag, size_t offset)
{
    // Each text field read this way is 30 bytes wide and needs no terminator when full: find then
    // returns npos and substr keeps all 30 bytes.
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
        // The first equals sign ends the key, so a value may contain more of them. In
        // "TAG:artist=Band" it is at 10, which gives the six-letter key "artist" after the
        // four-byte prefix.
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos) {
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
        }
        // For a last line without a newline this moves past the end and finishes the loop.
        start = end + 1;
    }
    return tags;
}

}  // namespace

TEST(RecordTags, Id3v2LayoutIsFixed)
{
    const auto tag = id3v2_tag("Artist - Album - Title");
    // The last four bytes hold the size with seven bits each: 0x0C * 128 + 0x36 = 1590, not
    // counting these ten header bytes.
    const unsigned char header[] = {'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x0C, 0x36};
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 10), std::string(std::begin(header), std::end(header)));
    const std::vector<Frame> frames = framesOf(tag);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].id, "TPE1");
    EXPECT_EQ(frames[0].text, "Artist");
    EXPECT_EQ(frames[1].id, "TIT2");
    EXPECT_EQ(frames[1].text, "Title");
    EXPECT_EQ(frames[2].id, "TENC");
    EXPECT_EQ(frames[2].text, "Quellix Orvane Stream Ripper");
    EXPECT_EQ(frames[3].id, "TALB");
    EXPECT_EQ(frames[3].text, "Album");
    // Zero bytes up to the end.
    size_t used = 10;
    // Adds up where the padding must begin: 10 for the tag header, then 11 plus the text for each
    // frame. Here that is 10 + 17 + 16 + 39 + 16 = 98.
    for (const Frame& frame : frames) {
        EXPECT_EQ(frame.encoding, 0) << frame.id;
        used += 11 + frame.bytes;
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
    // The v2 split uses the first two separators and leaves the rest in the title, so "A-B-C-D"
    // ends in "C-D"; the v1 split uses only the first. Without a separator the whole text serves
    // as both artist and title. An underscore separates for v2 but not for v1.
    const Case cases[] = {
        {"Artist - Album - Title", {"Artist", "Album", "Title"}, {"Artist", "", "Album - Title"}},
        {"Just a title", {"Just a title", "", "Just a title"}, {"Just a title", "", "Just a title"}},
        {"Artist - Title", {"Artist", "", "Title"}, {"Artist", "", "Title"}},
        // No field keeps a blank at either end: "Artist 5 " is filed apart
        // from "Artist 5" by library programs.
        {"Artist 5 - Tone 880 Hz", {"Artist 5", "", "Tone 880 Hz"}, {"Artist 5", "", "Tone 880 Hz"}},
        {"  Artist  -   Album \t-  Title  ", {"Artist", "Album", "Title"}, {"Artist", "", "Album \t-  Title"}},
        {" Just a title ", {"Just a title", "", "Just a title"}, {"Just a title", "", "Just a title"}},
        {"Artist - ", {"Artist", "", ""}, {"Artist", "", ""}},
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
    // 300 kanji take 600 bytes in UTF-16, 300 emoji 1200: cut between
    // characters, never inside a surrogate pair.
    std::string kanji, emoji;
    for (int i = 0; i < 300; ++i) {
        kanji += "日";
        emoji += "🎵";
    }
    for (const std::string& title :
         {std::string(1024, 't'), std::string(700, 'a') + " - " + std::string(700, 'b') + " - " + std::string(700, 'c'),
          kanji, emoji}) {
        const auto tag = id3v2_tag(title.c_str());
        const std::vector<Frame> frames = framesOf(tag);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[2].text, kId3EncodedBy);
        for (const Frame& frame : frames) {
            EXPECT_LE(frame.bytes, kId3v2TextMax) << frame.id;
        }
        // None of these artists contains a blank, so the text up to the first one is the full
        // artist; with no blank at all, find returns npos and the whole title is taken.
        const std::string artist = title.substr(0, title.find(' '));
        EXPECT_EQ(frames[0].text, artist.substr(0, frames[0].text.size()));
        // A cut may give up at most three bytes, since the largest character in UTF-16 takes four.
        // This catches a cut that is much shorter than needed.
        EXPECT_GT(frames[0].bytes, kId3v2TextMax - 4);
    }
    const auto v1 = id3v1_tag(std::string(1024, 't').c_str());
    EXPECT_EQ(field(v1, 3), std::string(30, 't'));
    EXPECT_EQ(field(v1, 33), std::string(30, 't'));
    // A cut that ends on a blank leaves it out.
    const std::string words = std::string(29, 'w') + " tail - " + std::string(29, 'x') + " " + std::string(600, 'y');
    const auto cutV1 = id3v1_tag(words.c_str());
    EXPECT_EQ(field(cutV1, 33), std::string(29, 'w'));
    EXPECT_EQ(field(cutV1, 3), std::string(29, 'x'));
    // With no separator the artist is the whole text, and its byte number kId3v2TextMax is the
    // blank.
    const std::vector<Frame> cutV2 = framesOf(id3v2_tag((std::string(kId3v2TextMax - 1, 'v') + " w").c_str()));
    EXPECT_EQ(cutV2[0].text, std::string(kId3v2TextMax - 1, 'v'));
}

TEST(RecordTags, Id3v1LayoutIsFixed)
{
    const auto tag = id3v1_tag("Artist - Album - Title");
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "TAG");
    // The title field comes before the artist field, and it keeps "Album - Title" together because
    // the v1 split stops at the first separator.
    EXPECT_EQ(field(tag, 3), "Album - Title");
    EXPECT_EQ(field(tag, 33), "Artist");
    EXPECT_EQ(field(tag, 63), "");
    EXPECT_EQ(std::string(tag.begin() + 93, tag.begin() + 97), std::string(4, '\0'));
    EXPECT_EQ(field(tag, 97), "Quellix Orvane!");
    EXPECT_EQ(tag[127], 0);
}

TEST(RecordTags, TextIsWrittenAsLatin1)
{
    EXPECT_EQ(id3_latin1("Café"), "Caf\xe9");
    EXPECT_EQ(id3_latin1("€ 5"), "? 5");  // the euro sign has no place in Latin-1
    EXPECT_EQ(id3_latin1("Caf\xe9"), "Caf\xe9");  // Latin-1 already
    // A lone lead byte is not valid UTF-8, so the text passes through unchanged as Latin-1.
    EXPECT_EQ(id3_latin1("cut \xc3"), "cut \xc3");
    EXPECT_EQ(id3_latin1(nullptr), "");
    const auto tag = id3v1_tag("Beyoncé - Halo");
    EXPECT_EQ(field(tag, 33), "Beyonc\xe9");
}

TEST(RecordTags, PeersReadTheTagsOfARecordedFileInEveryLanguage)
{
    if (!orvane::test::haveProgram("ffprobe") || !orvane::test::haveProgram("mpg123")) {
        GTEST_SKIP() << "ffprobe or mpg123 missing";
    }
    const std::string& audio = orvane::test::toneSilenceMp3({1.0, 0.3, 1.0, 128, 44100, 2});
    ASSERT_FALSE(audio.empty());
    struct Case {
        const char* title;
        const char* artist;  // as the peer reads them
        const char* name;
        int encoding;  // of the title frame
    };
    const Case cases[] = {
        {"The Artist - The Title", "The Artist", "The Title", 0},
        {"Café Müller - Träume", "Café Müller", "Träume", 0},
        // No hyphen-minus: the en dash is no separator, and beyond Latin-1.
        {"Café Müller – Ünïcödé", "Café Müller – Ünïcödé", "Café Müller – Ünïcödé", 1},
        {"Кино - Группа", "Кино", "Группа", 1},
        {"宇多田 - 初恋", "宇多田", "初恋", 1},
        {"Band - Song 🎵", "Band", "Song 🎵", 1},
        // A title in ISO-8859-1, as old stations send it, is read as such.
        {"Caf\xe9 - Ol\xe9", "Café", "Olé", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = dir.file("track.mp3");
        const auto front = id3v2_tag(c.title);
        const auto back = id3v1_tag(c.title);
        // Frame 1 is the title. It stays in ISO-8859-1 while its characters fit and changes to
        // UTF-16 otherwise.
        EXPECT_EQ(framesOf(front)[1].encoding, c.encoding);
        // Order matters: readers look for ID3v2 at the start of a file and for ID3v1 in its last
        // 128 bytes.
        ASSERT_TRUE(orvane::test::writeFile(
            path, std::string(front.begin(), front.end()) + audio + std::string(back.begin(), back.end())));
        std::map<std::string, std::string> tags = probeTags(path);
        // Indexing the map yields an empty string for a tag that ffprobe didn't report, so a
        // missing tag shows up as a mismatch.
        EXPECT_EQ(tags["artist"], c.artist);
        EXPECT_EQ(tags["title"], c.name);
        EXPECT_EQ(tags["encoded_by"], "Quellix Orvane Stream Ripper");
        std::string output;
        // In test mode mpg123 decodes the file without playing it, so exit code 0 shows that the
        // tags don't disturb the audio.
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", path}, 30000, &output), 0) << output;
    }
    // The ID3v1 tag stays ISO-8859-1: what it cannot hold becomes "?".
    EXPECT_EQ(field(id3v1_tag("Кино - Café"), 3), "Caf\xe9");
    // One question mark stands for each character, not each byte: "Кино" is eight bytes in UTF-8
    // but gives four.
    EXPECT_EQ(field(id3v1_tag("Кино - Café"), 33), "????");
}

TEST(RecordNames, TitlesBecomeSafeFileNames)
{
    struct Case {
        const char* title;
        const char* name;
    };
    // Names keep every language: only what the file system or safety needs
    // goes (see FileNames for the rules).
    const Case cases[] = {
        {"a/b:c?.mp3", "ab:c?.mp3"},
        {"  Artist - Title  ", "Artist - Title"},
        {"../..", kUntitledTrack},
        {"éé", "éé"},
        {"Café Müller – Ünïcödé", "Café Müller – Ünïcödé"},
        {"Кино - Группа", "Кино - Группа"},
        {"宇多田ヒカル", "宇多田ヒカル"},
        {"Caf\xe9", "Café"},
        {"-rf /", "rf"},
        {"", kUntitledTrack},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rip_safe_name(c.title), c.name) << c.title;
    }
    // Names are capped at 1023 bytes.
    EXPECT_EQ(rip_safe_name(std::string(2000, 'x').c_str()).size(), 1023u);

    SYSTEMTIME date = {};
    date.wYear = 2005;
    date.wMonth = 12;
    date.wDay = 30;
    EXPECT_EQ(rip_date_suffix(date), "( 2005-December-30 )");
    // Months count from 1, and a one-digit day is padded to two digits.
    date.wMonth = 3;
    date.wDay = 5;
    EXPECT_EQ(rip_date_suffix(date), "( 2005-March-05 )");
}
