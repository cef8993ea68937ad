// Desktop entries (.desktop files) and the key files that share their form
// (mimeapps.list): a group's keys, the entry of a desktop id in the XDG
// application folders, and its Exec line split into a program and arguments
// with the file or address put in place of the field codes. No shell is
// involved, so a file name stays one argument whatever it holds. Used where
// a playlist goes to the type's earlier application and where the station
// list starts the desktop's default player.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct DesktopEntry {
    std::string path;  // the .desktop file
    std::string name;  // Name
    std::string icon;  // Icon
    std::string exec;  // Exec, with the value escapes (\s \n \t \r \\) undone
};

// A group of a key file: its keys and values as written, localised keys
// ("Name[de]") left out, the first of a repeated key kept.
using KeyFileGroup = std::map<std::string, std::string>;

// The group named group ("Desktop Entry", without brackets); nullopt when
// the file cannot be read or has no such group.
std::optional<KeyFileGroup> ReadKeyFileGroup(const std::string& path, const std::string& group);

// $XDG_DATA_HOME, then each absolute folder of $XDG_DATA_DIRS (by default
// /usr/local/share and /usr/share).
std::vector<std::string> GetXdgDataFolders();

// The [Desktop Entry] group of a desktop file; nullopt when the file cannot
// be read, is not an application, is hidden, or has no Exec.
std::optional<DesktopEntry> ReadDesktopEntry(const std::string& path);

// The installed entry of a desktop id ("vlc.desktop"; "kde-player.desktop"
// may also be applications/kde/player.desktop) in the data folders' order;
// nullopt when none is an application that can be started.
std::optional<DesktopEntry> FindDesktopEntry(const std::string& desktopId);

// The entry's Exec split by the desktop entry rules (blanks separate; double
// quotes group, with \" \` \$ \\ inside them), its field codes expanded: %f
// %F %u %U the file, %i "--icon" and the icon, %c the name, %k the entry's
// file, %% a percent sign; deprecated and unknown codes are dropped. A line
// without a file code gets the file last, as desktops do. Empty for a line
// with an unfinished quote, or whose program is missing or made by a field
// code.
std::vector<std::string> BuildDesktopEntryArguments(const DesktopEntry& entry, const std::string& file);

// Starts the entry's program on the file, detached; false when it cannot.
bool StartDesktopEntry(const DesktopEntry& entry, const std::string& file);
