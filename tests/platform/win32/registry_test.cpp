/*
 * Exercises the Windows registry calls on a POSIX system, where the whole registry is one
 * regedit-style text file. Each test points ORVANE_REGISTRY at a file in its own temporary folder,
 * then drives the API and checks three things: the codes and buffers that come back, the text left
 * on disk, and what a second reader of that text sees. Small helpers turn literals into exact byte
 * strings, because stored sizes and final zeros are part of what is compared. The last tests set
 * forked processes and threads on one hive at once and then count what survived.
 */
#include "win32/registry.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// One deadline covers a whole waitAll() call, however many children it waits for.
constexpr auto kChildTimeout = std::chrono::seconds(60);

// True for folders and FIFOs as well as regular files, which the test on odd hive paths relies on.
// stat follows links, so a link to nothing counts as absent, as does a path that can't be
// examined.
bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Keeps the final zero, since a REG_SZ value is normally stored with it: bytes("text") is 5 bytes
// long. strlen stops at the first zero, so data with inner zeros has to go through raw().
std::string bytes(const char* text) { return std::string(text, std::strlen(text) + 1); }

// The bytes of a literal that holds zeros, without the literal's own final zero.
template <size_t N>
std::string raw(const char (&literal)[N])
{
    // N counts the zero the compiler adds. For "ab\0cd\0" N is 7 and the result has 6 bytes, the
    // last being the zero written in the literal.
    return std::string(literal, N - 1);
}

// The data must hold at least sizeof(DWORD) bytes, as the copy takes that many without looking at
// the size.
DWORD dwordBytesValue(const std::string& data)
{
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

// The bytes are in the machine's own order, so on a little-endian machine 0x2a becomes 2a 00 00
// 00.
std::string dwordBytes(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// Each test has its own hive file; the registry follows ORVANE_REGISTRY.
class RegistryTest : public ::testing::Test {
protected:
    // Runs before every test body, so a path that an earlier test in the same process left in the
    // environment is replaced.
    void SetUp() override { useHive(hivePath()); }

    std::string hivePath() const { return dir_.file("registry.reg"); }
    // The environment belongs to the whole process and is copied by fork, so children started
    // later use the same hive as the test.
    static void useHive(const std::string& path) { setenv("ORVANE_REGISTRY", path.c_str(), 1); }

    // root may be a predefined key or an open one. The caller closes the handle. The check is an
    // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value; on
    // failure the test carries on and reports the path.
    static HKEY create(HKEY root, const char* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
            << path;
        return key;
    }

    // Stores exactly data.size() bytes and adds no zero, so odd contents such as an unterminated
    // string or a two-byte dword reach the registry unaltered. An empty name addresses the default
    // value.
    static LONG set(HKEY key, const std::string& name, DWORD type, const std::string& data)
    {
        return RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size()));
    }

    // Stores the final zero along with the text. A null name addresses the default value, as an
    // empty one does in set().
    static LONG setString(HKEY key, const char* name, const char* text)
    {
        return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1));
    }

    // Reads a value whole; *type and the result are empty on failure.
    static LONG query(HKEY key, const std::string& name, DWORD* type, std::string* data)
    {
        // The first call passes no buffer and so only learns the type and size; the second fetches
        // the data. The size is taken again from the second call, so the string ends up as long as
        // what was really delivered.
        DWORD size = 0;
        LONG result = RegQueryValueEx(key, name.c_str(), nullptr, type, nullptr, &size);
        if (result != ERROR_SUCCESS)
            return result;
        data->assign(size, '\0');
        result = RegQueryValueEx(key, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
        data->resize(size);
        return result;
    }

    // Folds the outcome into one string so that tests can compare it directly. Any failure reads
    // as "<missing>", whether the value is absent, the key is gone or the data exceeds MAX_PATH
    // bytes. The buffer starts zeroed so that a shorter string stored without its zero still ends
    // properly.
    static std::string queryString(HKEY key, const char* name)
    {
        char buffer[MAX_PATH] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return "<missing>";
        return type == REG_SZ ? std::string(buffer) : "<not a string>";
    }

    TempDir dir_;
};

// name and data are kept as exact bytes, and label is what a failed check prints, since some names
// can't be shown legibly.
struct ValueCase {
    const char* label;
    std::string name;
    DWORD type;
    std::string data;
};

// Called afresh for writing, reading and enumerating, so it has to give the same list in the same
// order each time. The names must differ by more than case, because a second spelling of a name
// would overwrite the first value.
std::vector<ValueCase> everyValueType()
{
    // All 256 byte values in order, so that no byte can be mangled in the hex form without the
    // comparison noticing.
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // The name with control bytes is split after \x07 because the next letter, e, is a hex digit
    // and would be drawn into the escape. The short dword has two bytes on purpose: type and data
    // must come back as stored, even where they don't fit each other.
    return {
        {"default value", "", REG_SZ, bytes("the default")},
        {"plain string", "Plain", REG_SZ, bytes("text")},
        {"empty string", "Empty", REG_SZ, bytes("")},
        {"name with spaces", "Work Folder", REG_SZ, bytes("C:\\Music\\Rips")},
        {"name with =", "a=b", REG_SZ, bytes("x=y")},
        {"name with quotes", "say \"hi\"", REG_SZ, bytes("\"quoted\" text")},
        {"name with backslashes", "back\\slash\\", REG_SZ, bytes("\\\\server\\share\\")},
        {"name with a newline", "two\nlines", REG_SZ, bytes("one\ntwo\r\nthree\tfour")},
        {"name with control bytes",
         "bell\x07"
         "esc\x1b",
         REG_SZ, bytes("\x01\x7f")},
        {"name with an unterminated escape look", "\\x4", REG_SZ, bytes("\\x41\\n")},
        {"non-ASCII", "Grüße 日本語 ✓", REG_SZ, bytes("Ωμέγα — 音楽")},
        {"bytes that are not UTF-8", "raw\xff\xfe", REG_SZ, bytes("latin1 \xe9t\xe9")},
        {"string without its zero", "NoZero", REG_SZ, std::string("abc")},
        {"string with an inner zero", "InnerZero", REG_SZ, raw("ab\0cd\0")},
        {"expandable", "Expand", REG_EXPAND_SZ, bytes("%HOME%\\orvane")},
        {"multi string", "Multi", REG_MULTI_SZ, raw("one\0two words\0three\0\0")},
        {"binary of every byte", "Blob", REG_BINARY, allBytes},
        {"empty binary", "EmptyBlob", REG_BINARY, std::string()},
        {"dword", "Count", REG_DWORD, dwordBytes(0x2a)},
        {"dword max", "Max", REG_DWORD, dwordBytes(0xffffffffu)},
        {"short dword", "ShortDword", REG_DWORD, raw("\x01\x02")},
        {"qword", "Big", REG_QWORD, raw("\x01\x02\x03\x04\x05\x06\x07\x88")},
        {"none", "Nothing", REG_NONE, raw("\x00\x01")},
        {"unknown type", "Custom", 0x1234, std::string("xyz")},
    };
}

// The ] inside the name matters: a reader that ended the key line at the first bracket would look
// for a different key. The = and the quotes do the same for code that mistakes this line for a
// value.
constexpr const char* kTestKey = "Software\\Orvane Test\\Key with spaces, = \"quotes\" ] and ünïcödé";

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheHiveFile)
{
    HKEY key = create(HKEY_CURRENT_USER, kTestKey);
    for (const ValueCase& c : everyValueType())
        ASSERT_EQ(set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.label;
    RegCloseKey(key);

    // A copy of the file read from scratch proves the values came from the text.
    std::string copy = dir_.file("copy.reg");
    ASSERT_TRUE(writeFile(copy, readFile(hivePath())));
    // From here on the API works on the copy, while registry.reg keeps the text as first written
    // and serves as the reference at the end.
    useHive(copy);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const ValueCase& c : everyValueType()) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(query(key, c.name, &type, &data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(data, c.data) << c.label;
    }
    DWORD index = 0;
    for (const ValueCase& c : everyValueType()) {
        char name[64];
        // Set again in every round, because the call takes the buffer's size in this variable and
        // leaves the name's length there.
        DWORD size = sizeof name;
        ASSERT_EQ(RegEnumValue(key, index++, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        // The name is built from the returned length, which leaves out the final zero.
        EXPECT_EQ(std::string(name, size), c.name) << "values enumerate in the order they were set";
    }
    RegCloseKey(key);

    // Writing the file again from what was read changes nothing.
    key = create(HKEY_CURRENT_USER, "Software\\Touch");
    RegCloseKey(key);
    EXPECT_EQ(readFile(copy), readFile(hivePath()) + "\n[HKEY_CURRENT_USER\\Software\\Touch]\n");
}

TEST_F(RegistryTest, HiveFileIsRegeditText)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options");
    ASSERT_EQ(setString(key, nullptr, "default"), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, "WorkFolder", "C:\\Music \"x\""), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "DisplayType", REG_DWORD, dwordBytes(42)), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "Blob", REG_BINARY, raw("\x01\x02\xff")), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, "Lines", "a\nb"), ERROR_SUCCESS);
    RegCloseKey(key);

    std::string text = readFile(hivePath());
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the header.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << text;
    // The block is matched as one piece, so the order of the values counts as well as their form.
    // Quotes and backslashes are escaped, and 42 becomes eight hex digits, 0000002a. The string
    // with a newline can't stand on one quoted line, so it is written as hex(1) with its bytes 61,
    // 0a, 62 and the final zero.
    EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Options]\n"
                        "@=\"default\"\n"
                        "\"WorkFolder\"=\"C:\\\\Music \\\"x\\\"\"\n"
                        "\"DisplayType\"=dword:0000002a\n"
                        "\"Blob\"=hex:01,02,ff\n"
                        "\"Lines\"=hex(1):61,0a,62,00\n"),
              std::string::npos)
        << text;
    struct stat st;
    ASSERT_EQ(stat(hivePath().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, AnExistingHiveBecomesPrivateAndItsLockIsNoLink)
{
    // A hive left readable by others is private again after the next write.
    ASSERT_TRUE(writeFile(hivePath(), "Windows Registry Editor Version 5.00\n\n"));
    // Set explicitly, so the starting mode doesn't depend on the umask or on how the helper made
    // the file.
    ASSERT_EQ(chmod(hivePath().c_str(), 0644), 0);
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options");
    ASSERT_EQ(setString(key, "Value", "one"), ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(hivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link where the lock file goes is not followed: the write fails and
    // nothing is made where the link points.
    const std::string lock = hivePath() + ".lock";
    // The writes above may have left a lock file, and symlink fails when the name is already
    // taken.
    std::remove(lock.c_str());
    const std::string elsewhere = hivePath() + ".elsewhere";
    ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0);
    // The new text has to differ from "one", because setting an equal value may succeed without
    // writing the file at all.
    EXPECT_NE(setString(key, "Value", "two"), ERROR_SUCCESS);
    EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
    RegCloseKey(key);
    std::remove(lock.c_str());
}

TEST_F(RegistryTest, ReadsAHandWrittenHive)
{
    // Packs into one file the freedoms a person or another tool may take: a byte order mark, CRLF
    // line ends, a comment, short root names, an upper-case DWORD with few digits, and hex data
    // continued on the next line. It also has the two deleting forms, a value set to - and a key
    // with a leading minus sign.
    ASSERT_TRUE(writeFile(hivePath(),
                          "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                          "\r\n"
                          "; written by hand\r\n"
                          "[HKLM\\Software\\Vendor]\r\n"
                          "\"Version\"=\"1.0\"\r\n"
                          "[HKEY_CLASSES_ROOT\\.m3u]\r\n"
                          "@=\"m3ufile\"\r\n"
                          "[HKCU\\Software\\App]\r\n"
                          "\"Size\"=DWORD:1F\r\n"
                          "\"Long\"=hex:00,01,02,03,\\\r\n"
                          "  04,05\r\n"
                          "\"Path\"=\"C:\\Program Files\\App\"\r\n"
                          "\"Gone\"=\"soon\"\r\n"
                          "\"Gone\"=-\r\n"
                          "[-HKCU\\Software\\Removed]\r\n"
                          "\"Ignored\"=\"x\"\r\n"));
    HKEY key;
    // The path is spelled in another case than in the file, so this checks the look-up of parsed
    // names too.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(queryString(key, "version"), "1.0");
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".m3u", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(queryString(key, nullptr), "m3ufile");
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\App", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type;
    std::string data;
    ASSERT_EQ(query(key, "Size", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The digits after DWORD: are hex even when there are fewer than eight, so 1F is 31.
    EXPECT_EQ(dwordBytesValue(data), 0x1Fu);
    ASSERT_EQ(query(key, "Long", &type, &data), ERROR_SUCCESS);
    // Four bytes from the first line and two from the continued one, joined without a gap.
    EXPECT_EQ(data, raw("\x00\x01\x02\x03\x04\x05"));
    EXPECT_EQ(queryString(key, "Path"), "C:\\Program Files\\App") << "a lone backslash is kept";
    // The later line with - takes away the value that the line before it had set.
    EXPECT_EQ(query(key, "Gone", &type, &data), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    // No copy was put aside, so nothing in this file was taken for corruption.
    EXPECT_FALSE(fileExists(hivePath() + ".bad"));
}

TEST_F(RegistryTest, TooSmallBuffersAnswerMoreDataWithTheSizeNeeded)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Sizes");
    ASSERT_EQ(setString(key, "Name", "0123456789"), ERROR_SUCCESS);
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Sizes\\A subkey name"));

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // Ten digits and the final zero.
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char buffer[32];
    // Too small for the 11 bytes stored. The call must fail and still put the full size in this
    // variable, so that a caller can allocate and try again.
    size = 5;
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    // An exact fit has to be enough, which guards against an off-by-one in the size test.
    size = 11;
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "0123456789");
    // A buffer without a size can't be bounded, so the call is refused.
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);

    // Here the name is what doesn't fit: 3 characters of room against the 5 that "Name" needs with
    // its zero. The data buffer is large enough.
    DWORD nameSize = 3, dataSize = sizeof buffer;
    EXPECT_EQ(RegEnumValue(key, 0, buffer, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 5u) << "room for \"Name\" and its zero";
    char name[16];
    nameSize = sizeof name;
    // Now the name fits and the data doesn't, so the needed size is reported through dataSize
    // instead.
    dataSize = 4;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 11u);
    // The length means two things here. On failure it is the room needed with the final zero, 14
    // for "A subkey name"; on success it is the length without it, 13.
    nameSize = 4;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 14u);
    nameSize = 14;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 13u);
    EXPECT_STREQ(name, "A subkey name");
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheFirstWritersCase)
{
    DWORD disposition = 0;
    HKEY key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(setString(key, "WorkFolder", "first"), ERROR_SUCCESS);
    RegCloseKey(key);

    // The same path in another case must find the key made above, which the disposition shows:
    // opened, not created.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\quellix\\ORVANE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(queryString(key, "WORKFOLDER"), "first");
    // Replaces the data only. The enumeration below still shows the name as first written, and
    // index 1 being past the end proves that no second value was made.
    ASSERT_EQ(setString(key, "workfolder", "second"), ERROR_SUCCESS);
    char name[32];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "WorkFolder");
    EXPECT_EQ(RegEnumValue(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(queryString(key, "WorkFolder"), "second");
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\QUELLIX", 0, KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Orvane");
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderAndInfoCountsThem)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Order");
    // Created out of order on purpose. Subkeys come back sorted by name, unlike values, which keep
    // the order in which they were set.
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo"})
        RegCloseKey(create(key, name));
    ASSERT_EQ(setString(key, "zz", "1"), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, "a much longer value name", "12345678"), ERROR_SUCCESS);

    std::vector<std::string> names;
    char name[32];
    DWORD size = sizeof name;
    // The size is reset in the loop's step as well as before it, since each call overwrites it
    // with the length of the name just read.
    for (DWORD i = 0; RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, size = sizeof name)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
    // Four subkeys have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKey(key, 4, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKey(key, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "charlie");

    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, largestData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                              &largestData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 4u);
    // Name lengths leave out the final zero: 7 for "charlie" here, 24 for the longer value name
    // below. Data sizes include it, so "12345678" counts as 9.
    EXPECT_EQ(longestSubkey, 7u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(longestName, 24u);
    EXPECT_EQ(largestData, 9u);
    // A FILETIME counts 100-nanosecond steps from the year 1601, so for any present-day time the
    // high half isn't zero.
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteFollowsWindowsRules)
{
    HKEY parent = create(HKEY_CURRENT_USER, "Software\\Del\\Parent");
    RegCloseKey(create(parent, "Child"));
    ASSERT_EQ(setString(parent, "v", "1"), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Parent"), ERROR_ACCESS_DENIED) << "it has a subkey";
    // The refused delete must not have removed the key's values on the way.
    EXPECT_EQ(queryString(parent, "v"), "1");
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Parent\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(parent, "child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(parent, "nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(parent, "V"), ERROR_SUCCESS);
    EXPECT_EQ(queryString(parent, "v"), "<missing>");

    // Succeeds now that the child is gone. The parent handle stays open through this, to see how a
    // handle behaves once its key has been deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Parent"), ERROR_SUCCESS);
    // The handle names a key that is gone: every use says so.
    DWORD size = 0;
    char name[8];
    EXPECT_EQ(RegQueryValueEx(parent, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(setString(parent, "v", "2"), ERROR_KEY_DELETED);
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY child;
    EXPECT_EQ(RegCreateKeyEx(parent, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_KEY_DELETED);
    // The handle itself is still valid after its key has gone, and has to be closed like any
    // other.
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);

    // Creating the deepest key also makes the levels above it, so one call builds the whole tree.
    HKEY tree = create(HKEY_CURRENT_USER, "Software\\Tree\\a\\b\\c");
    RegCloseKey(tree);
    // Unlike RegDeleteKey, this takes the subkeys along with the key.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_READ, &tree), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_FILE_NOT_FOUND);

    // An empty path names the root handle's own key.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "a predefined key stays";
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, ClassesRootIsTheUsersSoftwareClasses)
{
    HKEY classes;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &classes), ERROR_SUCCESS) << "always there";
    char name[64];
    DWORD size = sizeof name;
    // The key can be opened although nobody created it, and it has no subkeys in a fresh hive.
    EXPECT_EQ(RegEnumKeyEx(classes, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(classes);

    const char* server = "CLSID\\{51A63B8B-DDA9-458C-9ECF-DE1BC1A8CDC7}\\InprocServer32";
    HKEY key = create(HKEY_CLASSES_ROOT, server);
    ASSERT_EQ(setString(key, nullptr, "/opt/orvane/libtapline.so"), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    RegCloseKey(key);

    // As the ripper loader reads it: the default value into a 260-character buffer.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER,
                           "Software\\Classes\\CLSID\\{51a63b8b-dda9-458c-9ecf-de1bc1a8cdc7}\\InprocServer32", 0,
                           KEY_READ, &key),
              ERROR_SUCCESS);
    char path[MAX_PATH];
    // This name hides the bytes() helper for the rest of the test.
    DWORD bytes = sizeof path;
    ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &bytes), ERROR_SUCCESS);
    EXPECT_STREQ(path, "/opt/orvane/libtapline.so");
    RegCloseKey(key);

    // The older call takes a LONG for its size, so the DWORD above can't be passed again. It reads
    // the default value of the subkey it is given.
    LONG length = sizeof path;
    ASSERT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, server, path, &length), ERROR_SUCCESS);
    EXPECT_STREQ(path, "/opt/orvane/libtapline.so");
    // Creates the key and sets its default value in one step. The length passed is 0, and the text
    // check below shows that the string is stored whole all the same.
    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, ".m3u", REG_SZ, "Orvane.1.WorkFile", 0), ERROR_SUCCESS);
    // The file has the key under the user's Software\Classes and not under a root of its own, so
    // both paths lead to the same data.
    EXPECT_NE(readFile(hivePath()).find("[HKEY_CURRENT_USER\\Software\\Classes\\.m3u]\n@=\"Orvane.1.WorkFile\"\n"),
              std::string::npos);
}

TEST_F(RegistryTest, UserSoftwareKeyExistsInAnEmptyHiveAndStays)
{
    // As MFC's profile code opens it before making the company key.
    HKEY software;
    // There is no hive file yet at this point, and the key must still open with write access.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software", 0, KEY_WRITE | KEY_READ, &software), ERROR_SUCCESS);
    HKEY company = create(software, "Quellix");
    RegCloseKey(company);
    RegCloseKey(software);
    // Software and Software\Classes can't be deleted by name, not even by the call that removes
    // whole trees.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Classes"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software"), ERROR_ACCESS_DENIED);
    // A null path empties the root instead of deleting it. What was added goes, such as the key
    // made above, while Software\Classes can still be opened afterwards.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Quellix", 0, KEY_READ, &company), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Classes", 0, KEY_READ, &software), ERROR_SUCCESS);
    RegCloseKey(software);
}

TEST_F(RegistryTest, LocalMachineIsReadFromTheSameHiveAndIsReadOnly)
{
    ASSERT_TRUE(
        writeFile(hivePath(), "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\Vendor]\n\"Path\"=\"/usr\"\n"));
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(queryString(key, "Path"), "/usr");
    // A handle opened for reading is not enough to write.
    EXPECT_EQ(setString(key, "Path", "/tmp"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
    // A failed open clears the caller's handle, so the one closed above can't be used again by
    // mistake.
    EXPECT_EQ(key, nullptr);
    // Creating is refused even with KEY_READ, because the missing key would have to be written.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Vendor"), ERROR_ACCESS_DENIED);
    // This call has no access argument. If it asked for write access it would fail on every
    // machine key, so it has to settle for reading.
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", &key), ERROR_SUCCESS) << "legacy open reads";
    RegCloseKey(key);

    // A write to the user's part keeps the machine part of the file.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Mine"));
    // The file is written anew as a whole, so the machine keys have to be carried over. The short
    // HKLM it was read with comes back as the full root name.
    EXPECT_NE(readFile(hivePath()).find("[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n\"Path\"=\"/usr\"\n"),
              std::string::npos);
}

TEST_F(RegistryTest, ValueOfTheWrongTypeAnswersUnsupportedType)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Types");
    ASSERT_EQ(setString(key, "Text", "42"), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "Number", REG_DWORD, dwordBytes(42)), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "ThreeBytes", REG_BINARY, "abc"), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "", REG_DWORD, dwordBytes(1)), ERROR_SUCCESS);
    // One variable is set and the other is not, so a single string shows both outcomes: the first
    // is replaced and the second keeps its percent signs.
    setenv("ORVANE_REGISTRY_TEST_VAR", "expanded", 1);
    ASSERT_EQ(set(key, "Expand", REG_EXPAND_SZ, bytes("<%ORVANE_REGISTRY_TEST_VAR%|%NO_SUCH_VARIABLE_XYZ%>")),
              ERROR_SUCCESS);

    // Starts at 7 so that the zero checked below can come only from RRF_ZEROONFAILURE.
    DWORD number = 7, size = sizeof number;
    EXPECT_EQ(RegGetValue(key, nullptr, "Text", RRF_RT_REG_DWORD | RRF_ZEROONFAILURE, nullptr, &number, &size),
              ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(number, 0u) << "zeroed on failure";
    char text[64];
    size = sizeof text;
    EXPECT_EQ(RegGetValue(key, nullptr, "Number", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_UNSUPPORTED_TYPE);
    size = sizeof number;
    // RRF_RT_DWORD also admits binary data, so the type passes here. Three bytes can't fill a
    // DWORD, which is why the answer is a mismatch and not an unsupported type.
    EXPECT_EQ(RegGetValue(key, nullptr, "ThreeBytes", RRF_RT_DWORD, nullptr, &number, &size), ERROR_DATATYPE_MISMATCH);
    size = sizeof number;
    DWORD type = 0;
    EXPECT_EQ(RegGetValue(HKEY_CURRENT_USER, "Software\\Types", "Number", RRF_RT_DWORD, &type, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    size = sizeof text;
    // An expanded string is an ordinary one, so it satisfies a request for REG_SZ and is reported
    // with that type.
    EXPECT_EQ(RegGetValue(key, nullptr, "Expand", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "<expanded|%NO_SUCH_VARIABLE_XYZ%>");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    size = sizeof text;
    // Expansion would turn the result into a REG_SZ, so asking for REG_EXPAND_SZ makes sense only
    // together with RRF_NOEXPAND, as in the next call.
    EXPECT_EQ(RegGetValue(key, nullptr, "Expand", RRF_RT_REG_EXPAND_SZ, &type, text, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegGetValue(key, nullptr, "Expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "<%ORVANE_REGISTRY_TEST_VAR%|%NO_SUCH_VARIABLE_XYZ%>");
    LONG length = sizeof text;
    EXPECT_EQ(RegQueryValue(key, nullptr, text, &length), ERROR_UNSUPPORTED_TYPE) << "default value is a DWORD";
    // This older call accepts REG_SZ and no other type.
    EXPECT_EQ(RegSetValue(key, nullptr, REG_DWORD, "1", 0), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandlesAreCheckedForValidityAndAccess)
{
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // An arbitrary number must be recognised as no handle at all, without being followed as a
    // pointer.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Access");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Nothing has been opened since the first close, so the number can't belong to a new key.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setString(key, "x", "y"), ERROR_INVALID_HANDLE);
    // Closing a predefined key succeeds and does nothing to it: the same root is used again below.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Access", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(setString(key, "x", "y"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // Write access alone. Setting works and reading is refused, so neither right implies the
    // other.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Access", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(setString(key, "x", "y"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // A leading backslash leaves an empty first name, as the doubled one in the next call does in
    // the middle.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\\\x", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // A newline is allowed in a value name, as the round-trip test shows, but not in a key name.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\bad\nname", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // One character over the limit.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(MAX_KEY_LENGTH + 1, 'k').c_str(), 0, nullptr, 0, KEY_READ,
                             nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Null data is an error only because a size of 4 claims there is something to read.
    EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, UnchangedWritesLeaveTheFileAlone)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Same");
    ASSERT_EQ(setString(key, "v", "same"), ERROR_SUCCESS);
    struct stat before, after;
    ASSERT_EQ(stat(hivePath().c_str(), &before), 0);
    ASSERT_EQ(setString(key, "v", "same"), ERROR_SUCCESS);
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Same"));
    ASSERT_EQ(stat(hivePath().c_str(), &after), 0);
    // The same inode means that no new file was put in the old one's place, neither for the equal
    // value nor for the key that already existed.
    EXPECT_EQ(before.st_ino, after.st_ino);
    RegCloseKey(key);
}

TEST_F(RegistryTest, MissingFolderIsCreatedPrivate)
{
    // Two levels are missing, so the registry has to make the parent as well as the folder itself.
    std::string folder = dir_.file("new/orvane");
    useHive(folder + "/registry.reg");
    HKEY key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fileExists(folder)) << "reading creates nothing";
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Orvane"));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Folders need the execute bit to be entered, hence 0700 here against 0600 for the hive file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fileExists(folder + "/registry.reg"));
}

TEST_F(RegistryTest, FollowsTheHivePathWhenItChanges)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\First");
    ASSERT_EQ(setString(key, "where", "first hive"), ERROR_SUCCESS);
    useHive(dir_.file("other.reg"));
    // The handle stays open over the switch and follows the current hive, where neither the key
    // nor the value exists. Going back finds the value again, so the detour lost nothing.
    EXPECT_EQ(queryString(key, "where"), "<missing>");
    useHive(hivePath());
    EXPECT_EQ(queryString(key, "where"), "first hive");
    RegCloseKey(key);

    // Without the variable the path comes from XDG_CONFIG_HOME. SetUp() sets ORVANE_REGISTRY again
    // before the next test.
    unsetenv("ORVANE_REGISTRY");
    std::string config = dir_.file("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Xdg"));
    EXPECT_TRUE(fileExists(config + "/orvane/registry.reg"));
}

// label also becomes the end of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct CorruptCase {
    const char* label;
    std::string text;
};

// gtest finds this through the argument's namespace and uses it to print the parameter. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.label; }

class CorruptHiveTest : public RegistryTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptHiveTest, IsReportedAndKeptAsideAsBad)
{
    const std::string text = GetParam().text;
    ASSERT_TRUE(writeFile(hivePath(), text));
    // Takes the first choice of name, so the registry has to find another one for the new copy and
    // leave this one as it is.
    ASSERT_TRUE(writeFile(hivePath() + ".bad", "an earlier bad hive\n"));

    ::testing::internal::CaptureStderr();
    HKEY key;
    // Opened twice inside one capture: both calls must see an empty registry, and the second must
    // not report the corruption again. The checks are EXPECTs, so a failure still reaches the line
    // that ends the capture.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\App", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
        << "the registry goes on empty";
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\App", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(hivePath()), std::string::npos) << report;
    EXPECT_NE(report.find("corrupt"), std::string::npos) << report;
    // The first and the last match are at the same place only when the word occurs once.
    EXPECT_EQ(report.find("corrupt"), report.rfind("corrupt")) << "reported once: " << report;

    // The damaged file was renamed, and reading alone doesn't start a new one.
    EXPECT_FALSE(fileExists(hivePath()));
    EXPECT_EQ(readFile(hivePath() + ".1.bad"), text) << "kept byte for byte";
    EXPECT_EQ(readFile(hivePath() + ".bad"), "an earlier bad hive\n") << "an older copy is not replaced";

    // Writing starts a fresh hive at the old path; the copy put aside must not change with it.
    HKEY fresh = create(HKEY_CURRENT_USER, "Software\\App");
    ASSERT_EQ(setString(fresh, "v", "new"), ERROR_SUCCESS);
    RegCloseKey(fresh);
    EXPECT_EQ(readFile(hivePath() + ".1.bad"), text);
}

// Several of these have an intact [..\Software\App] line before the damage, so the test's "not
// found" shows that nothing read before the bad line is used. An empty file counts as corrupt too,
// though a missing one is simply an empty registry. BadDword has nine digits, one more than a
// DWORD can hold.
INSTANTIATE_TEST_SUITE_P(
    Registry, CorruptHiveTest,
    ::testing::Values(
        CorruptCase{"TruncatedMidLine",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=\"a"},
        CorruptCase{"TruncatedInHexContinuation",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=hex:01,\\\n"},
        CorruptCase{"TruncatedToNothing", ""},
        CorruptCase{"NoHeader", "[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=\"a\"\n"},
        CorruptCase{"GarbageLine",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\nhello\n"},
        CorruptCase{"UnterminatedString",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=\"abc\n"},
        CorruptCase{"BadHexByte",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=hex:01,zz\n"},
        CorruptCase{
            "BadDword",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=dword:123456789\n"},
        CorruptCase{"UnknownRoot", "Windows Registry Editor Version 5.00\n\n[HKEY_NOWHERE\\Software]\n"},
        CorruptCase{"ValueOutsideAKey", "Windows Registry Editor Version 5.00\n\n\"v\"=\"a\"\n"},
        CorruptCase{"UnterminatedKey", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\n"}),
    [](const ::testing::TestParamInfo<CorruptCase>& testCase) { return std::string(testCase.param.label); });

TEST_F(RegistryTest, CorruptHiveFoundByAWriterIsKeptAsideToo)
{
    // The last line stops inside a quoted string. This time the first call is one that writes, so
    // the damage is found on that path, and with no earlier copy about, the plain .bad name is
    // used.
    ASSERT_TRUE(writeFile(hivePath(), "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"v\"=\"a"));
    ::testing::internal::CaptureStderr();
    HKEY key = create(HKEY_CURRENT_USER, "Software\\App");
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("corrupt"), std::string::npos);
    EXPECT_TRUE(fileExists(hivePath() + ".bad"));
    EXPECT_EQ(setString(key, "v", "1"), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HivePathThatIsNotAFileIsAnErrorAndIsLeftAlone)
{
    std::string folder = dir_.file("folder.reg");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string fifo = dir_.file("fifo.reg");
    // Opening a FIFO for reading normally blocks until someone writes to it, so an implementation
    // that didn't check the file's type first could hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        useHive(path);
        HKEY key;
        // Software opens even in an empty hive, so an error here shows that the registry didn't
        // fall back to an empty one.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED) << path;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_REGISTRY_IO_FAILED)
            << path;
        EXPECT_TRUE(fileExists(path));
        EXPECT_FALSE(fileExists(path + ".bad"));
    }
}

// ---- several processes and threads ----

// Runs body in a forked child that ends with _exit(0) on success. The
// children start together when the returned gate is opened.
class ChildProcesses {
public:
    // The pipe carries no data. Children block reading it, and closing the write end is the signal
    // to go.
    ChildProcesses() { EXPECT_EQ(pipe(gate_), 0); }
    // Kills before it closes the gate; the other way round, children still waiting would start
    // their work. The second loop reaps them so that no zombies stay behind. After a successful
    // waitAll() the list is empty and just the pipe is left to close.
    ~ChildProcesses()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
        closeGate();
    }

    template <class Body>
    void start(Body body)
    {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child must drop its own copy of the write end. While any copy is open the pipe
            // never reports its end, and the children would wait for ever.
            close(gate_[1]);
            char c;
            // Returns 0 once all write ends are closed. A signal can interrupt the wait, so that
            // case tries again.
            while (read(gate_[0], &c, 1) < 0 && errno == EINTR) {}
            // _exit skips destructors and exit handlers, so the child neither cleans up objects it
            // shares with the test, such as the temporary folder, nor flushes output inherited
            // from the parent a second time.
            _exit(body() ? 0 : 1);
        }
        pids_.push_back(pid);
    }

    void openGate() { closeGate(); }

    // True when every child ended with status 0 in time.
    bool waitAll()
    {
        // A failed child only clears this flag and the loop goes on, so the others are still
        // reaped.
        bool ok = true;
        auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
        while (!pids_.empty()) {
            int status = 0;
            // Looks without blocking, because a plain wait would ignore the deadline. Children are
            // taken from the back, and one that finishes early stays a zombie until its turn.
            pid_t done = waitpid(pids_.back(), &status, WNOHANG);
            if (done == 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;  // the destructor kills what is left
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // A child ended by a signal counts as failed, as does a waitpid error, where done is
            // -1 and matches no child.
            ok = ok && done == pids_.back() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pids_.pop_back();
        }
        return ok;
    }

private:
    // Can be called again without harm, since closed ends are marked -1. That matters because the
    // destructor calls it after openGate() already has.
    void closeGate()
    {
        for (int& fd : gate_)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }

    int gate_[2] = {-1, -1};
    std::vector<pid_t> pids_;
};

// Writes count values whose text is their own name, each with a subkey of the same name, so that
// expectNumberedValues() can tell a mixed-up value from a lost one. It answers with a bool and
// uses no gtest checks, because it also runs in forked children, where a recorded failure would
// never reach the parent.
bool writeNumberedValues(const std::string& prefix, int count)
{
    HKEY key;
    // Any result other than ERROR_SUCCESS, which is 0, counts as true here.
    if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        std::string name = prefix + std::to_string(i);
        ok = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>(name.size() + 1)) == ERROR_SUCCESS;
        HKEY sub;
        ok = ok && RegCreateKeyEx(key, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) == ERROR_SUCCESS;
        if (ok)
            RegCloseKey(sub);
    }
    RegCloseKey(key);
    return ok;
}

// An ASSERT in here leaves this function only; the caller goes on to its next prefix.
void expectNumberedValues(const std::string& prefix, int count)
{
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int i = 0; i < count; ++i) {
        std::string name = prefix + std::to_string(i);
        char text[64] = {};
        DWORD size = sizeof text;
        ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
                  ERROR_SUCCESS)
            << name << " was lost";
        EXPECT_EQ(name, text);
        HKEY sub;
        ASSERT_EQ(RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS) << name;
        RegCloseKey(sub);
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, ProcessesWritingTheSameHiveAtOnceLoseNothing)
{
    constexpr int kChildren = 3;
    constexpr int kValuesEach = 40;
    {
        // The parent has the hive loaded before the others write.
        RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Shared"));
        // In a block of its own, so that every child is reaped or killed before the results are
        // read.
        ChildProcesses children;
        for (int child = 0; child < kChildren; ++child)
            children.start([child] { return writeNumberedValues("child" + std::to_string(child) + "_", kValuesEach); });
        // Opened before the parent starts on its own share, so that all four processes write at
        // the same time.
        children.openGate();
        EXPECT_TRUE(writeNumberedValues("parent_", kValuesEach));
        ASSERT_TRUE(children.waitAll());
    }
    for (int child = 0; child < kChildren; ++child)
        expectNumberedValues("child" + std::to_string(child) + "_", kValuesEach);
    expectNumberedValues("parent_", kValuesEach);
    DWORD values = 0;
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    // Four writers with 40 values each make 160. The exact count also rules out extra values,
    // which looking them up by name would not show.
    EXPECT_EQ(values, static_cast<DWORD>((kChildren + 1) * kValuesEach));
    RegCloseKey(key);
}

TEST_F(RegistryTest, SeesEveryChangeAnotherProcessMakes)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Counter");
    ASSERT_EQ(set(key, "n", REG_DWORD, dwordBytes(0)), ERROR_SUCCESS);
    for (DWORD round = 1; round <= 20; ++round) {
        DWORD seen = 0, size = sizeof seen;
        ASSERT_EQ(RegQueryValueEx(key, "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size), ERROR_SUCCESS);
        // Round 1 expects the 0 set above; each later round expects what the child of the round
        // before wrote.
        ASSERT_EQ(seen, round - 1);
        // Another process changes the value; the file keeps its size.
        ChildProcesses child;
        // The child opens a handle of its own and changes the value through it. A dword is written
        // with eight digits whatever its value, so the parent can't notice the change by the
        // file's size.
        child.start([round] {
            HKEY mine;
            if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Counter", 0, KEY_SET_VALUE, &mine) != ERROR_SUCCESS)
                return false;
            bool ok = RegSetValueEx(mine, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), sizeof round) ==
                ERROR_SUCCESS;
            RegCloseKey(mine);
            return ok;
        });
        child.openGate();
        ASSERT_TRUE(child.waitAll());
        size = sizeof seen;
        ASSERT_EQ(RegQueryValueEx(key, "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size), ERROR_SUCCESS);
        ASSERT_EQ(seen, round) << "the other process's write is seen";
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, ThreadsWritingReadingAndDeletingAtOnceAreSafe)
{
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 30;
    std::atomic<bool> stop{false};
    // Threads count their surprises here, and the total is checked once they have all ended.
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer)
        threads.emplace_back([writer, &unexpected] {
            if (!writeNumberedValues("thread" + std::to_string(writer) + "_", kValuesEach))
                ++unexpected;
        });
    // A key deleted and made again while others use a handle to it.
    HKEY churn = create(HKEY_CURRENT_USER, "Software\\Churn");
    // Captures locals by reference, so every thread has to be joined before the test returns. No
    // ASSERT may stand between here and the joins: it would return early and destroy running
    // threads, which ends the program.
    threads.emplace_back([&] {
        while (!stop) {
            HKEY key;
            if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Churn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) == ERROR_SUCCESS) {
                RegSetValueEx(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("abcd"), 4);
                RegCloseKey(key);
            }
            LONG result = RegDeleteKey(HKEY_CURRENT_USER, "Software\\Churn");
            // A key that is already gone is an accepted answer; any other error is not.
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
                ++unexpected;
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            DWORD value = 0, size = sizeof value;
            LONG result = RegQueryValueEx(churn, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            // Three answers are right, depending on the moment: the value is there, the key has
            // been made again but has no value yet, or the key is deleted.
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && result != ERROR_KEY_DELETED)
                ++unexpected;
            char name[32];
            DWORD length = sizeof name;
            result = RegEnumKeyEx(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
            // Index 0 always exists, since the user's Software key is present even in an empty
            // hive.
            if (result != ERROR_SUCCESS)
                ++unexpected;
        }
    });
    // The writers hold the first kWriters places in the vector and end by themselves. The other
    // two run until stop is set, so joining them here would never return.
    for (int i = 0; i < kWriters; ++i)
        threads[i].join();
    stop = true;
    for (size_t i = kWriters; i < threads.size(); ++i)
        threads[i].join();
    // Closed only now, because the reading thread used this handle until it was joined.
    RegCloseKey(churn);
    EXPECT_EQ(unexpected.load(), 0);
    for (int writer = 0; writer < kWriters; ++writer)
        expectNumberedValues("thread" + std::to_string(writer) + "_", kValuesEach);
}

}  // namespace
