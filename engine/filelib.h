// The record files of a capture: the record folder with its "incomplete"
// folder, and the one open record file, which is created in "incomplete",
// written, cut, and moved up into the record folder when its track ends.
// A taken name gets a number, in "incomplete" and in the record folder
// alike; only a finished track moved with overwrite on replaces the file of
// its name. Also the helpers that turn titles and stream names into file
// names.
//
// State is module-level (one capture per loaded module); the rip manager
// serialises every call under its record lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::engine {

// Media kinds of the record file: 2 gives ".asf", anything else ".mp3".
enum FileMediaKind : int { FILE_KIND_MP3 = 1, FILE_KIND_ASF = 2 };

// Folder and name together are cut to this many characters.
inline constexpr size_t kMaxRecordPath = 259;
// A name leaves room for "(99999).mp3" within one path component.
inline constexpr size_t kMaxTrackFileName = 255 - 11;
// Numbers tried for a taken name before giving up.
inline constexpr int kMaxDuplicateNumber = 99999;

// All results are 0 or a negative status code.

// A missing or empty folder clears the folders and succeeds. Otherwise the
// folder (made first when create is set) becomes the output folder and its
// "incomplete" folder is made; pathOut (pathOutSize bytes) receives the
// incomplete folder's path, ending in "/".
[[nodiscard]] int filelib_set_folders(const char* folder, char* pathOut, size_t pathOutSize, int create);
// Makes one folder; success when it exists already.
[[nodiscard]] int filelib_make_dir(const char* path);
void filelib_set_kind(int kind);
// Opens the record file for a track in "incomplete". The same name as the
// open file keeps writing that file; a taken name in "incomplete" is
// numbered rather than replaced.
[[nodiscard]] int filelib_open_track(const char* name);
[[nodiscard]] int filelib_write(const void* data, size_t length);
// Removes the last length bytes of the record file.
[[nodiscard]] int filelib_cut_lastpart_file(long long length);
// Reads up to count bytes from the end of the record file into tail (the
// last bytes written). 0 or CANT_WRITE_TO_FILE when no file is open or it
// cannot be read.
[[nodiscard]] int filelib_read_tail(size_t count, std::string& tail);
// Closes the record file and moves it into the output folder as name, or
// name(1), name(2) ... when the name is taken. With overwrite the move
// replaces a file of that name in one step: a move that fails leaves both
// files as they were. finishedPath (when given) receives where the file
// lies now: the record folder's name it took, or where it stayed.
[[nodiscard]] int filelib_finish_track(const char* name, int overwrite, std::string* finishedPath = nullptr);
void filelib_close_file();
// Closes the record file and removes it: for a file that got no audio.
void filelib_discard_track();
void filelib_close_all();
void filelib_reset();

// Bytes in the open record file; -1 when none is open.
long long filelib_file_size();
bool filelib_is_open();
// True when a record file is open for the track named name.
bool filelib_is_open_as(const char* name);
// The path of the open record file, or of the last one closed without being
// finished; empty when there is none.
std::string filelib_open_path();
// The current folders ("" when cleared), each ending in "/".
std::string filelib_output_folder();
std::string filelib_incomplete_folder();
// ".mp3" or ".asf" for the media kind.
const char* filelib_extension();

// Removes, in place, what a file name must not hold: "/" and the control
// characters (C0, DEL and the C1 characters of UTF-8 text). Every other
// character stays, in any language.
void util_strip_name_chars(char* text);
// Removes what may not begin a file name (blanks, "-" and ".": no option,
// no hidden file, no "..") or end one (blanks and dots).
void util_trim_name(std::string& name);
// A text made a file name: valid UTF-8 (other text is read as ISO-8859-1),
// stripped, cut to maxBytes without splitting a character, trimmed. Empty
// when nothing is left.
std::string util_file_name(const char* text, size_t maxBytes);
// Cuts the UTF-8 text to n characters when it is longer.
void util_cut(char* text, size_t n);
// Appends the path separator ("/" here) unless the text ends with one; an
// empty text becomes "/".
void util_add_backslash(std::string& text);

}  // namespace orvane::engine
