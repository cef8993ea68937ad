/*
 * Checks that station values in the registry come out as the expected rows of radios.xml, and that
 * a failed conversion leaves the old file alone. A test builds .reg lines, WriteHive replaces the
 * whole hive with them, and the converter then runs either as a separate program through RunTool
 * or in process through ConvertRegistryToXml. ReadStations turns the result into name=text rows to
 * compare with those from Fields. The tests share the one hive file that ORVANE_REGISTRY names, so
 * each writes its own before converting.
 */
#include "tools/stationport/station_port.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "xml/document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvane::test {
namespace {

// One station's values as the hive stores them (.reg value lines).
struct Station {
    std::string url, name, bitrate, size, genre, track;
    // Unlike the other fields this is finished .reg text, type included, and StationLines writes
    // it without quotes.
    std::string id = "dword:00000000";
};

std::string Quoted(const std::string& text)
{
    // Backslashes and quotes need a backslash in .reg strings, so the text a\b is written as
    // "a\\b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string StationLines(size_t i, const Station& s)
{
    const std::string n = "#" + std::to_string(i);
    return Quoted("RadioStationURL" + n) + "=" + Quoted(s.url) + "\n" + Quoted("RadioStationNAME" + n) + "=" +
        Quoted(s.name) + "\n" + Quoted("RadioStationBITRATE" + n) + "=" + Quoted(s.bitrate) + "\n" +
        Quoted("RadioStationSIZE" + n) + "=" + Quoted(s.size) + "\n" + Quoted("RadioStationGENRE" + n) + "=" +
        Quoted(s.genre) + "\n" + Quoted("RadioStationTRACKNAME" + n) + "=" + Quoted(s.track) + "\n" +
        Quoted("RadioStationID" + n) + "=" + s.id + "\n";
}

// Replaces the test's hive with the key holding `body` (value lines).
void WriteHive(const std::string& body, bool withKey = true)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane]\n"
                       "\"Other\"=\"kept\"\n";
    if (withKey)
        text += "\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Radios]\n" + body;
    // A fatal assertion ends only this helper; the calling test carries on.
    ASSERT_TRUE(writeFile(std::getenv("ORVANE_REGISTRY"), text));
}

char Hex(int digit) { return "0123456789abcdef"[digit]; }

std::string Dword(uint32_t value)
{
    std::string text = "dword:";
    // Takes four bits at a time from the top, so there are always eight digits: 1000 becomes
    // dword:000003e8.
    for (int shift = 28; shift >= 0; shift -= 4)
        text += Hex(static_cast<int>((value >> shift) & 0xf));
    return text;
}

// A binary value of the bytes.
std::string Binary(const std::string& bytes)
{
    std::string text = "hex:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the unsigned cast a byte above 0x7f could be negative and index outside the
        // digits; "Caf\xe9" becomes hex:43,61,66,e9.
        const auto c = static_cast<unsigned char>(bytes[i]);
        text += std::string(i ? "," : "") + Hex(c >> 4) + Hex(c & 0xf);
    }
    return text;
}

// The stations of a radios.xml: the children of each Location as name=text.
std::vector<std::vector<std::string>> ReadStations(const std::string& path, std::string* version = nullptr)
{
    std::vector<std::vector<std::string>> stations;
    const auto document = xml::Document::load(path);
    // ASSERT macros need a void function, so a file that fails to load is recorded here and
    // returned as no stations.
    EXPECT_TRUE(document) << path;
    if (!document)
        return stations;
    const xml::Element root = document->root();
    EXPECT_EQ(root.name(), "PlayList");
    if (version)
        root.attribute("ver", version);
    for (xml::Element location = root.firstChild(); location; location = location.nextSibling()) {
        EXPECT_EQ(location.name(), "Location");
        std::vector<std::string> fields;
        for (xml::Element child = location.firstChild(); child; child = child.nextSibling())
            fields.push_back(child.name() + "=" + child.text());
        stations.push_back(fields);
    }
    return stations;
}

std::vector<std::string> Fields(const Station& s, const std::string& id)
{
    // The order matters, as rows are compared as whole vectors. The id is passed apart from the
    // station because the file holds it in decimal, while Station keeps its dword text.
    return {"URL=" + s.url,   "Description=" + s.name, "Bitrate=" + s.bitrate,
            "Size=" + s.size, "Genre=" + s.genre,      "TrackInfo=" + s.track,
            "ID=" + id};
}

// Runs the tool in `folder`; its exit code, and what it printed.
int RunTool(const std::string& folder, std::string* output, const std::vector<std::string>& limit = {})
{
    // The limit words go in front, so a command such as prlimit wraps the whole run. env -C makes
    // folder the working directory, which is where the tests then look for radios.xml.
    std::vector<std::string> argv = limit;
    argv.insert(argv.end(), {"env", "-C", folder, STATIONPORT});
    return runCommand(argv, 60000, output);
}

TEST(StationportTest, AThousandStationsBecomeTheSameRows)
{
    TempDir dir;
    std::vector<Station> stations;
    std::string body = "\"Count\"=" + Dword(1000) + "\n";
    for (size_t i = 0; i < 1000; ++i) {
        // The texts hold characters that are special in .reg strings, in XML or in both, and
        // letters outside ASCII; every third genre is empty, so empty values are compared too.
        Station s{"http://radio" + std::to_string(i) + ".example:8000/stream?a=1&b=2",
                  "Station <" + std::to_string(i) + "> \"Rock & Roll\" Äöü",
                  std::to_string(64 + i % 256),
                  std::to_string(i * 1024) + " KB",
                  i % 3 ? "Jazz" : "",
                  "Artist " + std::to_string(i) + " - Title's \\ song"};
        s.id = Dword(static_cast<uint32_t>(i + 1));
        body += StationLines(i, s);
        stations.push_back(s);
    }
    WriteHive(body);
    std::string output;
    ASSERT_EQ(RunTool(dir.path(), &output), 0) << output;
    EXPECT_EQ(output, "");
    const std::string file = readFile(dir.file("radios.xml"));
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << file.substr(0, 80);
    std::string version;
    const auto rows = ReadStations(dir.file("radios.xml"), &version);
    EXPECT_EQ(version, "1");
    ASSERT_EQ(rows.size(), 1000u);
    // Ids were stored as i + 1 in hexadecimal and must come back in decimal, so a row out of place
    // would show.
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(rows[i], Fields(stations[i], std::to_string(i + 1))) << i;
    // Only radios.xml was made, and the registry was only read.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StationportTest, ValuesAreTakenAsTheOldVersionsWroteThem)
{
    TempDir dir;
    const Station full{"http://a.example/", "A", "128", "1 MB", "Pop", "Song"};
    const std::string longName(120, 'n');
    // The count says 4, but only stations 0, 2 and 3 get values; station 1 must still yield a row,
    // so that later stations keep their places.
    std::string body = "\"Count\"=" + Dword(4) + "\n" + StationLines(0, full);
    // Station 1 has no values at all.
    // Station 2: a long name, an id above 2^31, numbers stored as numbers,
    // text in the Windows code page and a control character.
    body += "\"RadioStationNAME#2\"=" + Quoted(longName) + "\n";
    // The id comes back as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296.
    body += "\"RadioStationID#2\"=" + Dword(3000000000u) + "\n";
    body += "\"RadioStationBITRATE#2\"=" + Dword(128) + "\n";
    // In Windows-1252 the byte e9 is é and 80 is the euro sign. The expected genre has both as
    // UTF-8 and lacks the control character 01.
    body += "\"RadioStationGENRE#2\"=" + Binary("Caf\xe9 \x80 Chill\x01") + "\n";
    body += "\"RadioStationURL#3\"=\"http://d.example/\"\n";
    WriteHive(body);

    std::string message;
    ASSERT_EQ(ConvertRegistryToXml(dir.file("radios.xml"), &message), ConvertResult::Written) << message;
    EXPECT_EQ(message, "");
    const auto rows = ReadStations(dir.file("radios.xml"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], Fields(full, "0"));
    // A station without values gives empty texts and the id 0.
    EXPECT_EQ(rows[1], Fields(Station{}, "0"));
    Station third;
    third.name = longName;
    third.bitrate = "128";
    third.genre = "Café € Chill";
    EXPECT_EQ(rows[2], Fields(third, "-1294967296"));
    Station fourth;
    fourth.url = "http://d.example/";
    EXPECT_EQ(rows[3], Fields(fourth, "0"));
}

TEST(StationportTest, ACountBeyondTheValuesIsCutToThem)
{
    TempDir dir;
    // The cap is the number of values under the key, and Count is one of them: with one URL that
    // makes 2, so a second, empty row is written instead of four billion.
    WriteHive("\"Count\"=" + Dword(0xffffffffu) + "\n\"RadioStationURL#0\"=\"http://a.example/\"\n");
    std::string message;
    ASSERT_EQ(ConvertRegistryToXml(dir.file("radios.xml"), &message), ConvertResult::Written);
    EXPECT_EQ(message,
              "the station list says it holds 4294967295 stations but has only 2 values; 2 stations are written");
    EXPECT_EQ(ReadStations(dir.file("radios.xml")).size(), 2u);
}

// A failure prints why, exits non-zero and leaves an existing radios.xml as it was.
TEST(StationportTest, FailuresAreReportedAndLeaveTheOldFile)
{
    TempDir dir;
    // A hundred stations make a file well above 4096 bytes, so the size limit in the last case is
    // hit while writing.
    const std::string hundred = [] {
        std::string body = "\"Count\"=" + Dword(100) + "\n";
        for (size_t i = 0; i < 100; ++i)
            body += StationLines(i, Station{"http://x" + std::to_string(i) + ".example/", "Name", "", "", "", ""});
        return body;
    }();
    // For exit codes 0 and 1 printed is the complete output; for 2 it is only the reason, since
    // the message before it contains the temporary folder's path.
    struct Case {
        std::string name;
        std::string hiveBody;
        bool withKey;
        std::vector<std::string> limit;
        int exitCode;
        std::string printed;
    };
    // A missing key is an error with code 1, an empty list or a missing Count ends with 0, and a
    // failed write gives 2. The full disk is imitated by a file size limit, whose system error
    // text is "File too large".
    const Case cases[] = {
        {"no key",
         "",
         false,
         {},
         1,
         "stationport: no station list in the registry: HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Radios does not "
         "exist; radios.xml was not written\n"},
        {"empty list",
         "\"Count\"=dword:00000000\n",
         true,
         {},
         0,
         "stationport: the station list in the registry is empty; radios.xml was not written\n"},
        {"no count",
         "\"RadioStationURL#0\"=\"http://a.example/\"\n",
         true,
         {},
         0,
         "stationport: the station list in the registry is empty; radios.xml was not written\n"},
        {"full disk", hundred, true, {"prlimit", "--fsize=4096", "--"}, 2, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for every case. Its ver is "1.0" where the converter writes "1", so even a
        // rewritten empty list would be noticed below.
        ASSERT_TRUE(writeFile(dir.file("radios.xml"), "<PlayList ver=\"1.0\"/>\n"));
        WriteHive(c.hiveBody, c.withKey);
        std::string output;
        EXPECT_EQ(RunTool(dir.path(), &output, c.limit), c.exitCode) << output;
        if (c.exitCode == 2)
            EXPECT_NE(output.find("stationport: cannot write " + dir.file("radios.xml") + ": " + c.printed),
                      std::string::npos)
                << output;
        else
            EXPECT_EQ(output, c.printed);
        EXPECT_EQ(readFile(dir.file("radios.xml")), "<PlayList ver=\"1.0\"/>\n");
        // One entry means that no partly written file was left beside radios.xml, which matters
        // most in the size limit case.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    // A folder in the file's place is not replaced.
    TempDir other;
    std::filesystem::create_directory(other.file("radios.xml"));
    // The list is valid and not empty, so the folder is the only thing that can stop the write.
    WriteHive(hundred);
    std::string output;
    EXPECT_EQ(RunTool(other.path(), &output), 2);
    EXPECT_EQ(output, "stationport: cannot write " + other.file("radios.xml") + ": a folder has that name\n");
    // Nothing may have been put inside the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(other.file("radios.xml")));
}

}  // namespace
}  // namespace orvane::test
