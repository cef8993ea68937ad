#include "app/extract_urls.h"

#include "app/station_address.h"

#include "win32/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes that end an address: any control or blank, every byte from 0x80 up
// (a signed char of 32 or less), and the separators of the list formats.
bool endsUrl(char c) { return static_cast<signed char>(c) <= 32 || std::strchr("\n\r,><|;\"", c) != nullptr; }

// Where an entry of a list ends: a line end or a separator of the formats.
bool endsEntry(char c) { return c != '\0' && std::strchr("\n\r,><|;\"", c) != nullptr; }

// The reason for an entry the address check would take whole.
constexpr const char* kOutsideAscii = "it holds a character outside ASCII (a playlist address writes it as %XX)";

// The address token ended at text[at] by a blank, a control byte or a byte
// outside ASCII: cut short when more of its entry follows than blanks (or,
// after an unquoted attribute, an empty element's close: href=http://a/ />).
// *pEntryEnd is where the entry ends.
bool isCutShort(const std::string& text, size_t at, const std::string& token, size_t* pEntryEnd,
                CUT_SHORT_ADDRESS* pCut)
{
    size_t end = at;
    while (end < text.size() && !endsEntry(text[end]))
        ++end;
    *pEntryEnd = end;
    const STATION_ADDRESS entry = CheckStationAddress(token + text.substr(at, end - at));
    if (entry.url == token)
        return false;
    if (end < text.size() && text[end] == '>' && entry.url.back() == '/' &&
        CheckStationAddress(entry.url.substr(0, entry.url.size() - 1)).url == token)
        return false;
    pCut->entry = entry.url;
    pCut->reason = entry.IsValid() ? kOutsideAscii : entry.reason;
    return true;
}

bool startsWithNoCase(const char* text, size_t length, const std::string& prefix)
{
    return length >= prefix.size() && strncasecmp(text, prefix.data(), prefix.size()) == 0;
}

// The whole file, or an error text.
bool readPlaylist(const std::string& path, std::string* text, std::string* error)
{
    owin32::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a file";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxPlaylistBytes) {
        *error = "the file is larger than " + std::to_string(kMaxPlaylistBytes / (1024 * 1024)) + " MB";
        return false;
    }
    text->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t got = read(fd.get(), text->data() + done, text->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = got < 0 ? std::strerror(errno) : "the file ended early";
            return false;
        }
        done += static_cast<size_t>(got);
    }
    if (text->empty()) {
        *error = "the file is empty";
        return false;
    }
    if (text->find('\0') != std::string::npos) {
        *error = "the file is not text";
        return false;
    }
    return true;
}

}  // namespace

BOOL ExtractUrls(const std::string& path, const std::string& prefix, std::vector<std::string>* urls,
                 std::string* pError, std::vector<CUT_SHORT_ADDRESS>* pCutShort)
{
    std::string error;
    std::string text;
    if (path.empty() || prefix.empty())
        error = "no file or scheme";
    else
        readPlaylist(path, &text, &error);
    if (!error.empty()) {
        if (pError)
            *pError = error;
        return FALSE;
    }

    const size_t length = text.size();
    bool collecting = true;
    bool atTokenStart = true;
    std::string token;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Near the end of the text no address fits: the flag keeps its value.
        if (atTokenStart && length - i > prefix.size() + 2)
            collecting = startsWithNoCase(text.data() + i, length - i, prefix);
        if (!collecting)
            continue;
        const bool last = i + 1 == length;
        if (!endsUrl(c) && !last) {
            token += c;
            atTokenStart = false;
            continue;
        }
        if (last && c != '\n' && c != '\r')
            token += c;
        // Only a token that is an address of the scheme: a short file read
        // whole is no address.
        if (startsWithNoCase(token.data(), token.size(), prefix) &&
            token.find(':', prefix.size() - 1) != std::string::npos) {
            size_t entryEnd = i;
            CUT_SHORT_ADDRESS cut;
            if (!last && !endsEntry(c) && isCutShort(text, i, token, &entryEnd, &cut)) {
                // Refused whole: no part of it is taken, nor an address inside its rest.
                if (pCutShort)
                    pCutShort->push_back(std::move(cut));
                i = entryEnd - 1;
            } else {
                urls->push_back(token);
            }
        }
        collecting = false;
        atTokenStart = true;
        token.clear();
    }
    return TRUE;
}
