// The players the station list can hand a station to instead of its own:
// the default player of MP3 audio (the command registered for the ".mp3"
// type, else the desktop's default application for audio/mpeg, found as the
// desktop finds it: mimeapps.list, then the desktop entry's Exec line). What
// comes out is a list of arguments with the station's address as an argument
// of its own, never a line for a shell. Called on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The keys of a desktop entry that starting it needs.
struct DESKTOP_ENTRY {
    std::string path;  // the .desktop file
    std::string exec;  // Exec, with the value escapes (\s \n \t \r \\) undone
    std::string name;  // Name
    std::string icon;  // Icon
};

// The [Desktop Entry] group of a desktop file; nullopt when the file cannot
// be read, is not an application, is hidden, or has no Exec.
std::optional<DESKTOP_ENTRY> ReadDesktopEntry(const std::string& path);

// The desktop entry of the default application for mimeType: the first
// installed entry the mimeapps.list files name for it (user's, system's,
// then the data folders' and their defaults.list); nullopt when none.
std::optional<DESKTOP_ENTRY> FindDefaultApplication(const std::string& mimeType);

// The entry's Exec split into arguments by the desktop entry rules (blanks
// separate; double quotes group, with \" \` \$ \\ inside them), its field
// codes expanded: %f %F %u %U the address, %i "--icon" and the icon, %c the
// name, %k the entry's file, %% a percent sign; deprecated and unknown codes
// are dropped. An Exec without a file or address code gets no address.
// nullopt for an Exec with an unfinished quote, or whose program is missing
// or made by a field code.
std::optional<std::vector<std::string>> ExpandDesktopExec(const DESKTOP_ENTRY& entry, const std::string& url);

// A registered command line ("\"/usr/bin/player\" \"%1\"") split into
// arguments at blanks outside double quotes, every "%1" in an argument
// replaced by the address. Empty when the command holds no program.
std::vector<std::string> ExpandFileTypeCommand(const std::string& command, const std::string& url);

// How the default player of MP3 audio is started for url: the registered
// ".mp3" open command, else the desktop's default for audio/mpeg. Empty when
// there is no default player.
std::vector<std::string> GetDefaultPlayerCommand(const std::string& url);
