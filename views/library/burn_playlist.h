// The playlists of the burn list: M3U and PLS files read into entries, an
// entry turned into a path against the playlist's folder, and the list
// written back with paths relative to the playlist where they lie below its
// folder. Paths are POSIX paths; lines of Windows playlists with
// backslashes are read with their separators turned. Pure functions, any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace library {

// Appends the entries of a playlist; a file that cannot be read adds none.
// Comment lines ('#'), stream addresses and empty entries are skipped.
void ReadM3uPlaylist(std::vector<std::string>& entries, const std::filesystem::path& path);
// Only "FileN=" lines count, in file order, whatever their numbers say.
void ReadPlsPlaylist(std::vector<std::string>& entries, const std::filesystem::path& path);

// The path an entry names: absolute paths and file:// addresses as they
// are, anything else below the playlist's folder.
std::filesystem::path ResolvePlaylistEntry(const std::filesystem::path& playlistFolder, const std::string& entry);
// The line for path in a playlist in playlistFolder: relative when path lies
// below that folder, else absolute.
std::string MakePlaylistEntry(const std::filesystem::path& playlistFolder, const std::filesystem::path& path);

// "#EXTM3U" and the entries, or "[playlist]", "FileN=", "NumberOfEntries"
// and "Version=2", each line ended by CR LF; written whole or not at all.
bool SavePlaylistM3u(const std::vector<std::string>& entries, const std::filesystem::path& path);
bool SavePlaylistPls(const std::vector<std::string>& entries, const std::filesystem::path& path);

}  // namespace library
