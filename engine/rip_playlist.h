// The rip manager's playlist readers: the first stream address of a
// downloaded .pls or .m3u playlist, and the address search of Windows Media
// playlists. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::engine {

// The largest playlist read, and how deep playlists may name playlists.
inline constexpr size_t kMaxPlaylistBytes = 256 * 1024;
inline constexpr int kMaxPlaylistDepth = 4;

// The URL of the first File entry; empty when there is none. Every line
// counts, the last one too when no line feed ends it.
std::string rip_parse_pls(const std::string& body);
// As rip_parse_pls; a list without File entries gives its first address
// line (a line that is no comment and holds "://").
std::string rip_parse_m3u(const std::string& body);
// The first address that begins with prefix and ends at a double quote
// (see the source); empty when there is none. False only when no memory
// could be had for the result.
bool rip_find_url(const std::string& text, const char* prefix, std::string& url);

}  // namespace orvane::engine
