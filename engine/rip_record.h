// The recording part of the rip manager: switches recording on and off at a
// buffered position, builds the record folder, opens one file per track,
// writes the buffered start of a track into a file opened mid-track, tags
// MP3 files (ID3v2.3 in front, ID3v1 behind), finishes tracks and keeps the
// session information's track name and file path current. Runs on the rip
// thread and, for recording switches, on the caller's thread; serialised by
// the rip manager's record lock.
#pragma once

#include "win32/types.h"

#include <array>
#include <cstddef>
#include <string>

namespace orvane::engine {

inline constexpr size_t kId3v2TagSize = 1600;
inline constexpr size_t kId3v1TagSize = 128;
inline constexpr size_t kId3v1FieldSize = 30;
// Each of artist, album and title may take this many bytes, so that the
// four frames always fit the fixed-size tag.
inline constexpr size_t kId3v2TextMax = 506;
inline constexpr const char* kId3EncodedBy = "Quellix Orvane Stream Ripper";
inline constexpr const char* kId3v1Comment = "Quellix Orvane!";
// The file name of a track whose title leaves nothing usable.
inline constexpr const char* kUntitledTrack = "Untitled";

struct TitleParts {
    std::string artist;
    std::string album;
    std::string title;
};

// "Artist - Album - Title" at the first "-" (else "_"), for ID3v2.
TitleParts id3v2_split_title(const std::string& text);
// "Artist - Title" at the first "-" only, for ID3v1.
TitleParts id3v1_split_title(const std::string& text);
// The text in ISO-8859-1 when it is valid UTF-8 (characters beyond it
// become "?"); other text is taken as it is.
std::string id3_latin1(const char* text);
std::array<unsigned char, kId3v2TagSize> id3v2_tag(const char* title);
std::array<unsigned char, kId3v1TagSize> id3v1_tag(const char* title);

// The title as a file name: at most 1023 characters, unsafe characters
// stripped, blanks trimmed; kUntitledTrack when nothing is left.
std::string rip_safe_name(const char* title);
// "( 2005-December-30 )" for the date folder.
std::string rip_date_suffix(const SYSTEMTIME& date);

// 0 or a status; posts nothing.
[[nodiscard]] int rip_prepare_folders();
// 1 when it opened the record file now, 0 when there was nothing to do, or
// a negative status (posted).
[[nodiscard]] int make_prepare();
// Finishes the open record file when recording is switched off.
[[nodiscard]] int make_unprepare(int chunkId);
// The stream reader's track callbacks.
[[nodiscard]] int rip_on_new_track(const char* title);
[[nodiscard]] int rip_on_track_done(const char* title);
// What a new record file starts with: the ID3v2 tag of an MP3 source, the
// ASF header of a Windows Media one. 0 or the write error (posted).
[[nodiscard]] int rip_write_file_head(const char* title);
// MP3 sources only; 0 or the write error (posted).
[[nodiscard]] int rip_write_id3v2(const char* title);
[[nodiscard]] int rip_write_id3v1(const char* title);
// Closes a record file whose track did not end (tagged at its end, left in
// "incomplete") and says where it was kept.
void rip_keep_partial_track();

}  // namespace orvane::engine
