// The desktop's view of the playlist file types. Linux desktops read file
// associations from orvane.desktop in $XDG_DATA_HOME/applications and the
// default application per MIME type in $XDG_CONFIG_HOME/mimeapps.list, not
// from the registry; CRegistryWorkFlow mirrors each takeover and restore
// here. The default a type had before the first takeover is kept in the
// profile (section "DesktopBackUp") and put back on restore.
#pragma once

#include <array>
#include <string>
#include <vector>

// The five playlist types, in the order the options walk them.
inline constexpr std::array<const char*, 5> kPlaylistFileTypes = {".m3u", ".pls", ".ram", ".asx", ".asf"};
// True for one of the five, in any case.
bool IsPlaylistFileType(const std::string& extension);

// The MIME types the desktop may give files of a playlist extension: the
// well-known name and the one shared-mime-info gives, when it differs.
std::vector<std::string> GetFileTypeMimeTypes(const std::string& extension);
// Writes the desktop entry and makes it the default for the type's MIME types.
bool TakeOverDesktopFileType(const std::string& extension);
// Puts back the default each MIME type had before the first takeover.
bool RestoreDesktopFileType(const std::string& extension);
// The desktop ids that were the type's default before the first takeover,
// as kept in "DesktopBackUp", in order, without the program's own.
std::vector<std::string> GetEarlierDesktopHandlers(const std::string& extension);
// The desktop entry's text for the program file, with the icon file (an
// absolute path; no Icon line when empty).
std::string BuildDesktopEntry(const std::string& programFile, const std::string& iconFile);
