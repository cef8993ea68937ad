// The recording part of the rip manager: switches recording on and off at a
// buffered position, builds the record folder, opens one file per track,
// writes the buffered start of a track into a file opened mid-track, tags
// MP3 files (ID3v2.3 in front, ID3v1 behind), finishes tracks and keeps the
// session information's track name and file path current. Runs on the
// thread that owns the capture and, for recording switches, on the caller's
// thread; serialised by its own lock.
#pragma once

#include "engine/rip_manager.h"
#include "engine/song_store.h"

#include "win32/types.h"

#include <array>
#include <cstddef>
#include <string>

namespace orvane::engine {

inline constexpr size_t kId3v2TagSize = 1600;
inline constexpr size_t kId3v1TagSize = 128;
inline constexpr size_t kId3v1FieldSize = 30;
// Each of artist, album and title may take this many bytes (a UTF-16 text
// with its byte order mark), so that the four frames always fit the
// fixed-size tag.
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
// The text in ISO-8859-1 for the ID3v1 tag: characters beyond it become
// "?" (text that is no UTF-8 is ISO-8859-1 already).
std::string id3_latin1(const char* text);
std::array<unsigned char, kId3v2TagSize> id3v2_tag(const char* title);
std::array<unsigned char, kId3v1TagSize> id3v1_tag(const char* title);

// The title as a file name (util_file_name): UTF-8, at most 1023 bytes;
// kUntitledTrack when nothing is left.
std::string rip_safe_name(const char* title);
// "( 2005-December-30 )" for the date folder.
std::string rip_date_suffix(const SYSTEMTIME& date);

// The record part of a capture keeps its own state behind the calls below,
// under its own lock; it reads the capture's song store and play mode and
// posts through the rip manager. A record file begins only while a stream
// is open: its kind decides the tags, and a Windows Media file begins with
// the stream's header.

// A new capture: forgets every file and flag, keeps the record switch (the
// user's) and takes the settings that name folders and finished tracks.
void record_begin_capture(const RipOptions& options, CaptureSongs* songs);
// The stream's name, for the record folder, once its header is read.
void record_stream_named(const char* streamName);
// A stream of a kind was opened, or closed (a reconnect: the open file
// stays open and goes on with the next stream).
void record_stream_opened(int kind);
void record_stream_closed();
// The station is away for longer than a reconnect: the track it cut off
// ends here and is kept in "incomplete" with its ID3v1 tag; the recording
// goes on in a new file when the station is back.
void record_track_cut();
// The capture ends: a track that did not end is kept in "incomplete" with
// its ID3v1 tag; a file without audio goes.
void record_end_capture();
// The record part's fields of the session information: track name, file
// path and file size.
void record_fill_info(RipSessionInfo* info);
// Bytes of the current track received so far.
uint32_t record_file_size();
// After a block was stored and posted: the record file's part of it. 0 or
// a negative status (posted).
[[nodiscard]] int record_block(int songId, int chunkId, const unsigned char* data, size_t length);

// Makes the record folders, right before the first file goes into them.
// 0 or a status; posts nothing.
[[nodiscard]] int rip_prepare_folders();
// While recording: whether the record folders can be made where the
// settings say (the output folder exists). Nothing is made, so a capture
// that ends before its first file leaves no folder behind. 0 or
// FILE_PATH_NOT_FOUND.
[[nodiscard]] int rip_check_folders();
// The stream reader's track callbacks.
[[nodiscard]] int rip_on_new_track(const char* title);
[[nodiscard]] int rip_on_track_done(const char* title);

}  // namespace orvane::engine
