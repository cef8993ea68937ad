#include "views/radio/outside_player.h"

#include "app/app_paths.h"
#include "app/registry_work_flow.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultConfigDirs = "/etc/xdg";
constexpr const char* kDefaultDataDirs = "/usr/local/share:/usr/share";
constexpr const char* kDefaultsGroup = "Default Applications";
constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kMp3Extension = ".mp3";
constexpr const char* kMp3MimeType = "audio/mpeg";
constexpr const char* kOpenVerb = "open";

using Group = std::map<std::string, std::string>;

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// One group of a key file (desktop entry, mimeapps.list); localised keys
// ("Name[de]") are left out.
std::optional<Group> readGroup(const std::string& path, const std::string& wanted)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    Group group;
    bool inGroup = false;
    bool found = false;
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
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
    if (!found)
        return std::nullopt;
    return group;
}

// The value escapes of a key file: \s \n \t \r \\.
std::string unescapedValue(const std::string& value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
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

std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::vector<std::string> dataFolders()
{
    std::vector<std::string> folders{GetXdgDataHome()};
    for (const std::string& folder : split(environmentOr("XDG_DATA_DIRS", kDefaultDataDirs), ':'))
        folders.push_back(folder);
    return folders;
}

// The mimeapps.list files in the order the desktop reads them, each first
// in its desktop's own form ("gnome-mimeapps.list").
std::vector<std::string> mimeAppsFiles()
{
    std::vector<std::string> desktops;
    for (std::string desktop : split(environmentOr("XDG_CURRENT_DESKTOP", ""), ':')) {
        std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        desktops.push_back(desktop);
    }
    std::vector<std::string> folders{GetXdgConfigHome()};
    for (const std::string& folder : split(environmentOr("XDG_CONFIG_DIRS", kDefaultConfigDirs), ':'))
        folders.push_back(folder);
    for (const std::string& folder : dataFolders())
        folders.push_back(folder + "/applications");
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops)
            files.push_back(folder + "/" + desktop + "-mimeapps.list");
        files.push_back(folder + "/mimeapps.list");
    }
    for (const std::string& folder : dataFolders())
        files.push_back(folder + "/applications/defaults.list");
    return files;
}

// The installed entry of a desktop file id ("org.app.Player.desktop", or
// "kde-player.desktop" for applications/kde/player.desktop).
std::optional<DESKTOP_ENTRY> findEntry(const std::string& id)
{
    if (id.find('/') != std::string::npos || id.find("..") != std::string::npos)
        return std::nullopt;
    for (const std::string& folder : dataFolders()) {
        std::vector<std::string> candidates{folder + "/applications/" + id};
        std::string nested = id;
        for (size_t dash = nested.find('-'); dash != std::string::npos; dash = nested.find('-', dash + 1)) {
            nested[dash] = '/';
            candidates.push_back(folder + "/applications/" + nested);
        }
        for (const std::string& candidate : candidates) {
            std::error_code error;
            if (!fs::is_regular_file(candidate, error))
                continue;
            if (std::optional<DESKTOP_ENTRY> entry = ReadDesktopEntry(candidate))
                return entry;
        }
    }
    return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<DESKTOP_ENTRY> ReadDesktopEntry(const std::string& path)
{
    const std::optional<Group> group = readGroup(path, kEntryGroup);
    if (!group)
        return std::nullopt;
    auto value = [&](const char* key) {
        const auto found = group->find(key);
        return found == group->end() ? std::string() : found->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true" || value("Exec").empty())
        return std::nullopt;
    DESKTOP_ENTRY entry;
    entry.path = path;
    entry.exec = unescapedValue(value("Exec"));
    entry.name = unescapedValue(value("Name"));
    entry.icon = unescapedValue(value("Icon"));
    return entry;
}

std::optional<DESKTOP_ENTRY> FindDefaultApplication(const std::string& mimeType)
{
    for (const std::string& file : mimeAppsFiles()) {
        const std::optional<Group> defaults = readGroup(file, kDefaultsGroup);
        if (!defaults)
            continue;
        const auto found = defaults->find(mimeType);
        if (found == defaults->end())
            continue;
        for (const std::string& id : split(found->second, ';'))
            if (std::optional<DESKTOP_ENTRY> entry = findEntry(trimmed(id)))
                return entry;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ExpandDesktopExec(const DESKTOP_ENTRY& entry, const std::string& url)
{
    const std::string& exec = entry.exec;
    std::vector<std::string> arguments;
    std::string current;
    bool hasArgument = false;  // also an empty quoted one
    bool expanded = false;  // the argument holds an expanded field code
    bool programExpanded = false;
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
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]))
                    ++i;
                current += exec[i];
            }
            if (i == exec.size())
                return std::nullopt;  // the quote never closed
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
                current += url;
                hasArgument = true;
                expanded = true;
                break;
            case 'i':
                if (alone && !entry.icon.empty()) {
                    arguments.push_back("--icon");
                    current = entry.icon;
                    hasArgument = true;
                }
                break;
            case 'c':
                current += entry.name;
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
    finish();
    // The program is the entry's own: never a text a field code brought in.
    if (arguments.empty() || arguments.front().empty() || programExpanded)
        return std::nullopt;
    return arguments;
}

std::vector<std::string> ExpandFileTypeCommand(const std::string& command, const std::string& url)
{
    std::vector<std::string> arguments;
    std::string current;
    bool hasArgument = false;
    bool quoted = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            hasArgument = true;
        } else if (isBlank(c) && !quoted) {
            if (hasArgument)
                arguments.push_back(current);
            current.clear();
            hasArgument = false;
        } else {
            current += c;
            hasArgument = true;
        }
    }
    if (hasArgument)
        arguments.push_back(current);
    for (std::string& argument : arguments) {
        std::string expanded;
        for (size_t i = 0; i < argument.size(); ++i) {
            if (argument.compare(i, 2, "%1") == 0) {
                expanded += url;
                ++i;
            } else {
                expanded += argument[i];
            }
        }
        argument = std::move(expanded);
    }
    if (arguments.empty() || arguments.front().empty())
        return {};
    return arguments;
}

std::vector<std::string> GetDefaultPlayerCommand(const std::string& url)
{
    std::string command;
    if (GetFileTypeCommand(command, kMp3Extension, kOpenVerb)) {
        std::vector<std::string> arguments = ExpandFileTypeCommand(command, url);
        if (!arguments.empty())
            return arguments;
    }
    if (std::optional<DESKTOP_ENTRY> entry = FindDefaultApplication(kMp3MimeType))
        if (std::optional<std::vector<std::string>> arguments = ExpandDesktopExec(*entry, url))
            return *arguments;
    return {};
}
