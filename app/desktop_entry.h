// Starting a program through its desktop entry (a .desktop file), as the
// desktop does when it opens a file with it: the entry is found by its
// desktop id in the XDG application folders, and its Exec line is split into
// a program and arguments with the file put in place of the field codes. No
// shell is involved, so a file name stays one argument whatever it holds.
#pragma once

#include <string>
#include <vector>

struct DesktopEntry {
    std::string path;  // the .desktop file
    std::string name;  // Name
    std::string icon;  // Icon
    std::string exec;  // Exec, as written
};

// The entry of a desktop id ("vlc.desktop") in $XDG_DATA_HOME/applications,
// then each $XDG_DATA_DIRS/applications; false when none has an Exec line.
bool FindDesktopEntry(const std::string& desktopId, DesktopEntry& entry);
// The entry's Exec line as arguments for one local file: %f %F %u %U become
// the file, %i the icon switch, %c the name, %k the entry's path, %% a '%';
// the deprecated codes go. A line without a file code gets the file last.
// Empty when the line holds no program.
std::vector<std::string> BuildDesktopEntryArguments(const DesktopEntry& entry, const std::string& file);
// Starts the entry's program on the file, detached; false when it cannot.
bool StartDesktopEntry(const DesktopEntry& entry, const std::string& file);
