/*
 * Turns the station list under kRadiosKey into an XML file with one Location element per station.
 * ConvertRegistryToXml opens the key, takes the station count, builds the whole document in memory
 * and saves it as the last step, so an earlier failure never touches the output path. The names of
 * a station's values come from patterns filled with its number, counted from 0, and the stored
 * bytes become text that XML can hold before they enter the document. The message string is shared
 * between the count warning and the final error, so its content still matters at the save.
 */
#include "tools/stationport/station_port.h"

#include "win32/registry.h"
#include "xml/document.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The station's text values, in the order of the elements written.
struct TextField {
    // A printf pattern with a single %d, which ValueName fills with the station's number.
    const char* valueName;
    const char* element;
};
constexpr TextField kTextFields[] = {
    {"RadioStationURL#%d", "URL"},   {"RadioStationNAME#%d", "Description"}, {"RadioStationBITRATE#%d", "Bitrate"},
    {"RadioStationSIZE#%d", "Size"}, {"RadioStationGENRE#%d", "Genre"},      {"RadioStationTRACKNAME#%d", "TrackInfo"},
};
constexpr const char* kIdValueName = "RadioStationID#%d";
// Most values fit; a longer one is read again at its size.
constexpr size_t kFirstReadBytes = 256;

std::string ValueName(const char* pattern, DWORD number)
{
    // The longest pattern gives 22 characters before the number and an int adds at most 11, so 64
    // bytes hold every name with its closing zero.
    char name[64];
    std::snprintf(name, sizeof name, pattern, static_cast<int>(number));
    return name;
}

// Each byte of Windows-1252 from 0x80 to 0x9f as its Unicode code point.
constexpr char16_t kWindows1252High[32] = {
    0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd, 0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178,
};

// Writes one to three bytes and has no four-byte form, so code must stay below 0x10000; single
// bytes and the entries of kWindows1252High do. The euro sign, 0x20ac, becomes e2 82 ac.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Takes the length of each sequence from its lead byte and requires 10xxxxxx in every byte after
// it. Windows-1252 text ending in 0xe9 fails, because that byte announces three bytes and only one
// is left.
bool IsValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // Length 0 marks a byte that cannot start a sequence, such as 0x80. The second test keeps
        // the loop below from reading past the end when the last sequence is cut off.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The stored bytes as UTF-8 text that XML can hold: bytes that are not
// UTF-8 are taken as the Windows code page that earlier versions wrote, and
// control characters other than tab and line breaks are left out.
std::string AsXmlText(const std::string& bytes)
{
    std::string text;
    // The decision is made for the whole value: one byte that breaks UTF-8 makes all of it be read
    // as Windows-1252.
    if (IsValidUtf8(bytes)) {
        text = bytes;
    } else {
        for (const char byte : bytes) {
            const auto c = static_cast<unsigned char>(byte);
            // From 0xa0 up a byte equals its Unicode code point, so only 0x80 to 0x9f goes through
            // the table; 0x80 takes entry 0, the euro sign.
            AppendUtf8(text, c >= 0x80 && c < 0xa0 ? kWindows1252High[c - 0x80] : c);
        }
    }
    std::string out;
    // Filtering single bytes cannot split a character, since all bytes of a longer UTF-8 sequence
    // are 0x80 or above.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            out += c;
    return out;
}

// A value's text: strings up to their zero, numbers in decimal; "" when
// the value is missing or cannot be read.
std::string ReadText(HKEY key, const std::string& name)
{
    DWORD type = 0;
    std::vector<BYTE> data(kFirstReadBytes);
    // Goes in as the room in the buffer and comes back as the value's size, also with
    // ERROR_MORE_DATA, where it says how much the second read needs.
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
        data.resize(size);
        status = RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
    }
    if (status != ERROR_SUCCESS || size == 0)
        return {};
    // A number is stored as raw bytes, so it must be caught before the text path: a stored 128
    // becomes "128".
    if (type == REG_DWORD && size == 4) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), 4);
        return std::to_string(number);
    }
    const auto* begin = reinterpret_cast<const char*>(data.data());
    // A registry string may be stored without a closing zero, so the search for one stops at the
    // bytes actually read.
    return AsXmlText(std::string(begin, strnlen(begin, std::min<size_t>(size, data.size()))));
}

// The id: the value's 4 bytes as a signed number; 0 when missing.
int32_t ReadId(HKEY key, const std::string& name)
{
    DWORD type = 0;
    BYTE data[4] = {};
    DWORD size = sizeof data;
    // The size test refuses a shorter value, which would fill only part of data.
    if (RegQueryValueEx(key, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS || size != sizeof data)
        return 0;
    int32_t id = 0;
    std::memcpy(&id, data, sizeof id);
    return id;
}

// Relies on the strerror_r that returns a pointer, which need not point into buffer; the returned
// string copies the text before buffer goes away.
std::string ErrnoText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

ConvertResult ConvertRegistryToXml(const std::string& outputPath, std::string* message)
{
    // Must not be null. It is cleared first because the save error below appends whatever warning
    // it finds here.
    message->clear();
    owin32::ScopedRegKey key;
    const LSTATUS opened = RegOpenKeyEx(HKEY_CURRENT_USER, kRadiosKey, 0, KEY_READ, key.out());
    if (opened != ERROR_SUCCESS) {
        *message = std::string("no station list in the registry: HKEY_CURRENT_USER\\") + kRadiosKey +
            (opened == ERROR_FILE_NOT_FOUND ? " does not exist" : " cannot be read") + "; radios.xml was not written";
        return ConvertResult::NoStationList;
    }
    DWORD count = 0;
    DWORD size = sizeof count;
    DWORD type = 0;
    if (RegQueryValueEx(key.get(), "Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        size != sizeof count || count == 0) {
        *message = "the station list in the registry is empty; radios.xml was not written";
        return ConvertResult::NothingToConvert;
    }
    // Every station has values of its own, so a count above the key's
    // number of values cannot be right; it would only add empty stations.
    DWORD values = 0;
    if (RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS &&
        count > values) {
        *message = "the station list says it holds " + std::to_string(count) + " stations but has only " +
            std::to_string(values) +
            (values == 1 ? " value; 1 station is written"
                         : " values; " + std::to_string(values) + " stations are written");
        count = values;
    }

    std::unique_ptr<xml::Document> document = xml::Document::create();
    if (!document || !document->appendProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\"")) {
        *message = "out of memory; radios.xml was not written";
        return ConvertResult::WriteFailed;
    }
    xml::Element root = document->createRoot("PlayList");
    if (!root || !root.setAttribute("ver", std::to_string(1))) {
        *message = "out of memory; radios.xml was not written";
        return ConvertResult::WriteFailed;
    }
    for (DWORD i = 0; i < count; ++i) {
        xml::Element location = root.appendChild("Location");
        // Once this turns false the remaining fields are skipped and id stays an empty Element, so
        // the single check after the loop reports a failure from any step.
        bool built = static_cast<bool>(location);
        for (const TextField& field : kTextFields) {
            if (!built)
                break;
            xml::Element element = location.appendChild(field.element);
            built = element && element.setText(ReadText(key.get(), ValueName(field.valueName, i)));
        }
        xml::Element id = built ? location.appendChild("ID") : xml::Element();
        // A missing value does not drop its element: texts become empty and the ID becomes 0, so
        // each station has the same children in the same order.
        if (!id || !id.setText(std::to_string(ReadId(key.get(), ValueName(kIdValueName, i))))) {
            *message = "out of memory; radios.xml was not written";
            return ConvertResult::WriteFailed;
        }
    }
    // Cleared so that a nonzero errno after the failed save does not stem from an earlier call.
    errno = 0;
    if (!document->save(outputPath)) {
        // Copied at once, because the path calls below may change errno.
        const int error = errno;
        const std::filesystem::path path = std::filesystem::absolute(outputPath);
        std::string reason = error != 0 ? ErrnoText(error) : "the file could not be saved";
        // This plainer reason replaces the errno text when the target name belongs to a folder.
        if (std::filesystem::is_directory(path))
            reason = "a folder has that name";
        *message = "cannot write " + path.string() + ": " + reason + (message->empty() ? "" : " (" + *message + ")");
        return ConvertResult::WriteFailed;
    }
    return ConvertResult::Written;
}
