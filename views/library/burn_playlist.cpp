/*
 * Reads and writes M3U and PLS playlists and translates between their entries and file paths. Each
 * reader takes trimmed lines from ReadLines, picks out its entries and hands them to AddEntry,
 * which appends to the caller's list and drops empty entries and stream addresses. Entries stay
 * raw text until ResolvePlaylistEntry makes a path of them, and MakePlaylistEntry goes the other
 * way. The two writers put entries out as given, through SaveLines.
 */
#include "views/library/burn_playlist.h"

#include "win32/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace library {
namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// The trimmed lines of a file; none when it cannot be read.
std::vector<std::string> ReadLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return lines;
    std::string line;
    // Binary mode leaves the carriage return of a Windows line ending on the line; Trim takes it
    // off.
    while (std::getline(in, line))
        lines.push_back(Trim(line));
    return lines;
}

// An address of a stream: something before "://" other than file.
bool IsStreamAddress(const std::string& entry)
{
    const auto scheme = entry.find("://");
    if (scheme == std::string::npos)
        return false;
    std::string name = entry.substr(0, scheme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name != "file";
}

void AddEntry(std::vector<std::string>& entries, const std::string& entry)
{
    // An empty entry would name the playlist's own folder and add all of it.
    if (!entry.empty() && !IsStreamAddress(entry))
        entries.push_back(entry);
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Decodes only a percent sign followed by two hex digits, so "a%20b" becomes "a b" while
        // "100%" stays as it is. The length test comes first to keep both digits inside the text.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool SaveLines(const std::vector<std::string>& lines, const fs::path& path)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return owin32::saveFileAtomically(path.string(), text) == 0;
}

}  // namespace

void ReadM3uPlaylist(std::vector<std::string>& entries, const fs::path& path)
{
    for (const std::string& line : ReadLines(path)) {
        // Directives such as #EXTM3U and comments start this way and name no file.
        if (!line.empty() && line[0] == '#')
            continue;
        AddEntry(entries, line);
    }
}

void ReadPlsPlaylist(std::vector<std::string>& entries, const fs::path& path)
{
    for (const std::string& line : ReadLines(path)) {
        if (line.size() < 4)
            continue;
        std::string key = line.substr(0, 4);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // The first equals sign ends the key, so later ones stay part of the file name. The number
        // in the key is not used: entries keep the order of their lines.
        const auto equals = line.find('=');
        if (key != "file" || equals == std::string::npos)
            continue;
        AddEntry(entries, Trim(line.substr(equals + 1)));
    }
}

fs::path ResolvePlaylistEntry(const fs::path& playlistFolder, const std::string& entry)
{
    if (entry.rfind("file://", 0) == 0) {
        std::string rest = entry.substr(7);
        const auto slash = rest.find('/');  // file://host/path
        return fs::path(PercentDecoded(slash == std::string::npos ? rest : rest.substr(slash))).lexically_normal();
    }
    std::string local = entry;
    // A relative line of a Windows playlist.
    if (local.find('/') == std::string::npos)
        std::replace(local.begin(), local.end(), '\\', '/');
    const fs::path path(local);
    if (path.is_absolute())
        return path.lexically_normal();
    return (playlistFolder / path).lexically_normal();
}

std::string MakePlaylistEntry(const fs::path& playlistFolder, const fs::path& path)
{
    const fs::path folder = playlistFolder.lexically_normal();
    const fs::path file = path.lexically_normal();
    // Below the folder when every part of the folder starts the path.
    auto f = folder.begin(), p = file.begin();
    // Compares whole path parts, not characters, so "/music/rocket/a.mp3" does not count as below
    // "/music/rock".
    for (; f != folder.end() && p != file.end() && *f == *p; ++f, ++p) {}
    // A folder written with a trailing slash ends in an empty part, which is allowed to remain
    // unmatched. The path must have parts left over, so the folder itself is not below itself.
    const bool below = (f == folder.end() || (std::next(f) == folder.end() && f->empty())) && p != file.end();
    if (!below)
        return file.string();
    // For the folder "/music/rock", the file "/music/rock/live/a.mp3" becomes "live/a.mp3".
    return file.lexically_relative(folder).string();
}

bool SavePlaylistM3u(const std::vector<std::string>& entries, const fs::path& path)
{
    std::vector<std::string> lines = {"#EXTM3U"};
    lines.insert(lines.end(), entries.begin(), entries.end());
    return SaveLines(lines, path);
}

bool SavePlaylistPls(const std::vector<std::string>& entries, const fs::path& path)
{
    std::vector<std::string> lines = {"[playlist]"};
    // Keys count from 1, so the last number equals NumberOfEntries.
    for (size_t i = 0; i < entries.size(); ++i)
        lines.push_back("File" + std::to_string(i + 1) + "=" + entries[i]);
    lines.push_back("NumberOfEntries=" + std::to_string(entries.size()));
    lines.push_back("Version=2");
    return SaveLines(lines, path);
}

}  // namespace library
