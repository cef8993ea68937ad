// The players the station list can hand a station to instead of its own:
// the default player of MP3 audio (the command registered for the ".mp3"
// type, else the desktop's default application for audio/mpeg, found as the
// desktop finds it: mimeapps.list, then the desktop entry's Exec line). What
// comes out is a list of arguments with the station's address as an argument
// of its own, never a line for a shell. Called on the UI thread.
#pragma once

#include "app/desktop_entry.h"

#include <optional>
#include <string>
#include <vector>

// The desktop entry of the default application for mimeType: the first
// installed entry the mimeapps.list files name for it (user's, system's,
// then the data folders' and their defaults.list); nullopt when none.
std::optional<DesktopEntry> FindDefaultApplication(const std::string& mimeType);

// How the default player of MP3 audio is started for url: the registered
// ".mp3" open command, else the desktop's default for audio/mpeg. Empty when
// there is no default player.
std::vector<std::string> GetDefaultPlayerCommand(const std::string& url);
