/*
 * Works out which command line starts the user's MP3 player for a station. A registered ".mp3"
 * open command is tried first. If that gives no arguments, a list of desktop configuration files
 * is built from the XDG environment variables and folders, and read in order until one names an
 * application that can be found. Nothing is kept between calls, so a changed setting takes effect
 * on the next one.
 */
#include "views/radio/outside_player.h"

#include "app/app_paths.h"
#include "app/registry_work_flow.h"
#include "app/shell_command.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

constexpr const char* kDefaultConfigDirs = "/etc/xdg";
constexpr const char* kDefaultsGroup = "Default Applications";
constexpr const char* kMp3Extension = ".mp3";
constexpr const char* kMp3MimeType = "audio/mpeg";
constexpr const char* kOpenVerb = "open";

// The parts of text between separators with the blanks around them cut;
// empty ones left out.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        // A part of nothing but blanks has no first character to keep and is dropped: "a; b ;;"
        // split at ';' gives "a" and "b".
        const size_t first = part.find_first_not_of(" \t");
        if (first != std::string::npos)
            parts.push_back(part.substr(first, part.find_last_not_of(" \t") - first + 1));
    }
    return parts;
}

std::string environmentOr(const char* name, const char* fallback)
{
    // A variable that is set but empty counts as unset and gives the fallback.
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The mimeapps.list files in the order the desktop reads them, each first
// in its desktop's own form ("gnome-mimeapps.list").
std::vector<std::string> mimeAppsFiles()
{
    std::vector<std::string> desktops;
    // The variable can name several desktops: "ubuntu:GNOME" puts ubuntu-mimeapps.list, then
    // gnome-mimeapps.list, before the plain mimeapps.list of each folder.
    for (std::string desktop : split(environmentOr("XDG_CURRENT_DESKTOP", ""), ':')) {
        std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        desktops.push_back(desktop);
    }
    const std::vector<std::string> dataFolders = GetXdgDataFolders();
    std::vector<std::string> folders{GetXdgConfigHome()};
    for (const std::string& folder : split(environmentOr("XDG_CONFIG_DIRS", kDefaultConfigDirs), ':'))
        folders.push_back(folder);
    for (const std::string& folder : dataFolders)
        folders.push_back(folder + "/applications");
    // Order is precedence here, as the caller stops at the first usable entry. Files are listed
    // without checking that they exist.
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops)
            files.push_back(folder + "/" + desktop + "-mimeapps.list");
        files.push_back(folder + "/mimeapps.list");
    }
    for (const std::string& folder : dataFolders)
        files.push_back(folder + "/applications/defaults.list");
    return files;
}

}  // namespace

std::optional<DesktopEntry> FindDefaultApplication(const std::string& mimeType)
{
    for (const std::string& file : mimeAppsFiles()) {
        const std::optional<KeyFileGroup> defaults = ReadKeyFileGroup(file, kDefaultsGroup);
        if (!defaults)
            continue;
        const auto found = defaults->find(mimeType);
        if (found == defaults->end())
            continue;
        // The value may hold several ids. One without a desktop entry is passed over for the next,
        // and when none is found the search goes on with the next file.
        for (const std::string& id : split(found->second, ';'))
            if (std::optional<DesktopEntry> entry = FindDesktopEntry(id))
                return entry;
    }
    return std::nullopt;
}

std::vector<std::string> GetDefaultPlayerCommand(const std::string& url)
{
    std::string command;
    if (GetFileTypeCommand(command, kMp3Extension, kOpenVerb)) {
        // A registered command that yields no arguments does not end the search; the desktop's
        // default is still tried.
        std::vector<std::string> arguments = BuildFileTypeArguments(command, url);
        if (!arguments.empty())
            return arguments;
    }
    if (std::optional<DesktopEntry> entry = FindDefaultApplication(kMp3MimeType))
        return BuildDesktopEntryArguments(*entry, url);
    return {};
}
