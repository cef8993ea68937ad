/*
 * Finds an installed application's desktop entry and turns its Exec line into an argument list.
 * FindDesktopEntry walks the data folders and hands each candidate file to ReadDesktopEntry, which
 * takes its keys from ReadKeyFileGroup and undoes the value escapes. BuildDesktopEntryArguments
 * then works on that unescaped text, so the two layers of escaping come off in a fixed order: key
 * file first, Exec quoting second. An entry or line that cannot be used comes back as nullopt or
 * an empty list.
 */
#include "app/desktop_entry.h"

#include "app/app_paths.h"
#include "app/shell_command.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultDataDirs = "/usr/local/share:/usr/share";
constexpr const char* kEntryGroup = "Desktop Entry";

std::string trimmed(const std::string& text)
{
    // The carriage return counts as blank, so files with CRLF line ends read the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The string escapes of a key file: \s \n \t \r \\. A backslash before any
// other character is no escape and stays, so the Exec line's own quoting
// (\" inside double quotes) reaches its splitter whole.
std::string unescapedValue(const std::string& value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // One pass from left to right: an escaped backslash followed by n yields a backslash and
        // an n, not a line break.
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default:
            text += '\\';
            text += value[i];
            break;
        }
    }
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<KeyFileGroup> ReadKeyFileGroup(const std::string& path, const std::string& wanted)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    KeyFileGroup group;
    bool inGroup = false;
    bool found = false;
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // A lone '[' fails the test for ']', so size() - 2 cannot wrap. When a group appears
        // twice, the keys of both land in the same map.
        if (line.front() == '[' && line.back() == ']') {
            inGroup = line.substr(1, line.size() - 2) == wanted;
            found = found || inGroup;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        if (key.find('[') != std::string::npos)
            continue;
        group.emplace(key, trimmed(line.substr(equals + 1)));  // the first one counts
    }
    // Tells a missing group from one that is present but has no keys; the latter returns an empty
    // map.
    if (!found)
        return std::nullopt;
    return group;
}

std::vector<std::string> GetXdgDataFolders()
{
    std::vector<std::string> folders{GetXdgDataHome()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset.
    std::istringstream list(dirs && *dirs ? dirs : kDefaultDataDirs);
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    return folders;
}

std::optional<DesktopEntry> ReadDesktopEntry(const std::string& path)
{
    const std::optional<KeyFileGroup> group = ReadKeyFileGroup(path, kEntryGroup);
    if (!group)
        return std::nullopt;
    // A missing key reads as an empty string, so an entry without Hidden passes and one without
    // Exec is refused.
    auto value = [&](const char* key) {
        const auto found = group->find(key);
        return found == group->end() ? std::string() : found->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true" || value("Exec").empty())
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.name = unescapedValue(value("Name"));
    entry.icon = unescapedValue(value("Icon"));
    entry.exec = unescapedValue(value("Exec"));
    return entry;
}

std::optional<DesktopEntry> FindDesktopEntry(const std::string& desktopId)
{
    // The id becomes part of a path, so slashes and double dots are refused to keep it a name
    // below the applications folder.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId.find("..") != std::string::npos)
        return std::nullopt;
    for (const std::string& folder : GetXdgDataFolders()) {
        // Each '-' of the id may stand for a sub-folder.
        std::vector<std::string> candidates{folder + "/applications/" + desktopId};
        std::string nested = desktopId;
        for (size_t dash = nested.find('-'); dash != std::string::npos; dash = nested.find('-', dash + 1)) {
            // Dashes turn into slashes from the left and stay turned: a-b-c.desktop is tried as
            // itself, then as a/b-c.desktop, then as a/b/c.desktop.
            nested[dash] = '/';
            candidates.push_back(folder + "/applications/" + nested);
        }
        for (const std::string& candidate : candidates) {
            // With an error code, a path that cannot be examined counts as no file instead of
            // throwing.
            std::error_code error;
            if (!fs::is_regular_file(candidate, error))
                continue;
            if (std::optional<DesktopEntry> entry = ReadDesktopEntry(candidate))
                return entry;
        }
    }
    return std::nullopt;
}

std::vector<std::string> BuildDesktopEntryArguments(const DesktopEntry& entry, const std::string& file)
{
    const std::string& exec = entry.exec;
    std::vector<std::string> arguments;
    std::string current;
    bool hasArgument = false;  // also an empty quoted one
    bool expanded = false;  // the argument holds an expanded field code
    bool programExpanded = false;
    bool fileGiven = false;
    // Closes the word being built. The first one pushed is the program, so whether a field code
    // took part in it is remembered here.
    auto finish = [&] {
        if (hasArgument) {
            if (arguments.empty())
                programExpanded = expanded;
            arguments.push_back(current);
        }
        current.clear();
        hasArgument = false;
        expanded = false;
    };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (isBlank(c)) {
            finish();
        } else if (c == '"') {
            hasArgument = true;
            // Field codes inside quotes are copied as plain text. Quoted text joins what touches
            // it, so a"b c"d is the one argument ab cd. The loop leaves i on the closing quote,
            // which the outer loop then steps over.
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]))
                    ++i;
                current += exec[i];
            }
            if (i == exec.size())
                return {};  // the quote never closed
        } else if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
            hasArgument = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            const bool alone = !hasArgument && (i + 1 == exec.size() || isBlank(exec[i + 1]));
            switch (code) {
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                // The file is appended without being scanned again, so --open=%f with /a b.pls
                // gives the single argument --open=/a b.pls.
                current += file;
                hasArgument = true;
                expanded = true;
                fileGiven = true;
                break;
            case 'i':
                // This code makes two arguments, so it is expanded only as a word of its own. The
                // option is pushed at once and the icon waits in current for finish().
                if (alone && !entry.icon.empty()) {
                    programExpanded = programExpanded || arguments.empty();
                    arguments.push_back("--icon");
                    current = entry.icon;
                    hasArgument = true;
                }
                break;
            case 'c':
                current += entry.name;
                // An empty name makes no argument by itself, but a word that already holds text is
                // kept.
                hasArgument = hasArgument || !entry.name.empty();
                expanded = true;
                break;
            case 'k':
                current += entry.path;
                hasArgument = hasArgument || !entry.path.empty();
                expanded = true;
                break;
            case '%':
                current += '%';
                hasArgument = true;
                break;
            default: break;  // deprecated (%d %D %n %N %v %m) or unknown: dropped
            }
        } else {
            current += c;
            hasArgument = true;
        }
    }
    // The last word has no blank behind it that would have closed it.
    finish();
    // The program is the entry's own: never a text a field code brought in.
    if (arguments.empty() || arguments.front().empty() || programExpanded)
        return {};
    if (!fileGiven)
        arguments.push_back(file);
    return arguments;
}

bool StartDesktopEntry(const DesktopEntry& entry, const std::string& file)
{
    // An Exec line that cannot be used is passed on as an empty argument list.
    return StartDetached(BuildDesktopEntryArguments(entry, file));
}
