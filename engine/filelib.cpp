/*
 * Writes one record file at a time in a working folder and renames it into the output folder when
 * its track is done. Folders, handle and names live in one shared state behind rf(), which takes
 * no lock itself. filelib_set_folders has to succeed before filelib_open_track can; writes, cuts
 * and tail reads then act on the open file until filelib_finish_track or filelib_discard_track
 * ends the track. Closing drops just the handle: name and path stay behind, so a closed file can
 * still be moved or deleted. The name helpers at the end work on their text alone and touch none
 * of this state.
 */
#include "engine/filelib.h"

#include "engine/rip_errors.h"
#include "engine/socklib.h"
#include "engine/util.h"

#include "win32/file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvane::engine {

namespace {

constexpr const char* kIncompleteFolder = "incomplete";

// openName and openPath are set together when a file is created and outlive the handle, so a
// filled openPath does not mean that a file is open; only the handle tells.
struct RecordFolders {
    std::string output;  // ends with "/"; empty when cleared
    std::string incomplete;  // output + "incomplete/"
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string openName;  // track name of the record file
    std::string openPath;  // where the record file lies in "incomplete"
    int duplicate = 0;
    int kind = FILE_KIND_MP3;
};

RecordFolders& rf()
{
    static RecordFolders state;
    return state;
}

// The name as it will name the file: cut so that folder and name fit the
// path limit, and so that a numbered name still fits one path component;
// never inside a character, and what a cut leaves at the end is trimmed.
std::string fittedName(const char* name)
{
    std::string fitted = name != nullptr ? name : "";
    size_t limit = std::min(fitted.size(), kMaxTrackFileName);
    // Measured against the incomplete folder, the longer of the two, so a name that fits there
    // fits the output folder too. A folder of 200 bytes and a name of 100 are 41 over 259, which
    // leaves 59 bytes of name. When the folder alone reaches the limit no cut could help, and just
    // the component limit applies.
    const size_t total = rf().incomplete.size() + fitted.size();
    if (total > kMaxRecordPath && total - kMaxRecordPath < fitted.size()) {
        limit = std::min(limit, fitted.size() - (total - kMaxRecordPath));
    }
    if (limit < fitted.size()) {
        fitted.resize(utf8_fit(fitted.c_str(), fitted.size(), limit));
        util_trim_name(fitted);
    }
    return fitted;
}

std::string numberedPath(const std::string& folder, const std::string& name, int number)
{
    // The extension follows the kind set at the moment of the call, so the kind should be set
    // before a track is opened and left alone until it is finished.
    if (number == 0) {
        return folder + name + filelib_extension();
    }
    return folder + name + "(" + std::to_string(number) + ")" + filelib_extension();
}

// Win32 reports a taken name as ERROR_FILE_EXISTS from CreateFile with CREATE_NEW and as
// ERROR_ALREADY_EXISTS from MoveFile; the numbering loops treat both alike.
bool nameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

int filelib_make_dir(const char* path)
{
    // Makes the last path component only: the parent must exist.
    if (CreateDirectory(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
        return 0;
    }
    return file_error_status(GetLastError(), UNKNOWN_FIE_ERROR);
}

int filelib_set_folders(const char* folder, char* pathOut, size_t pathOutSize, int create)
{
    RecordFolders& state = rf();
    // Clearing leaves pathOut unwritten and does not close an open record file.
    if (folder == nullptr || folder[0] == '\0') {
        state.output.clear();
        state.incomplete.clear();
        return 0;
    }
    if (create) {
        const int status = filelib_make_dir(folder);
        if (status != 0) {
            return status;
        }
    }
    // Both paths are built in locals and stored only once the incomplete folder exists, so a
    // failure keeps the previous folders. "/music/rips" gives "/music/rips/" and
    // "/music/rips/incomplete/".
    std::string output = folder;
    util_add_backslash(output);
    std::string incomplete = output + kIncompleteFolder;
    const int status = filelib_make_dir(incomplete.c_str());
    if (status != 0) {
        return status;
    }
    util_add_backslash(incomplete);
    state.output = std::move(output);
    state.incomplete = std::move(incomplete);
    if (pathOut != nullptr && pathOutSize > 0) {
        util_copy_cut(pathOut, pathOutSize, state.incomplete.c_str());
    }
    return 0;
}

void filelib_set_kind(int kind) { rf().kind = kind; }

const char* filelib_extension() { return rf().kind == FILE_KIND_ASF ? ".asf" : ".mp3"; }

int filelib_open_track(const char* name)
{
    RecordFolders& state = rf();
    if (state.incomplete.empty()) {
        // Without a record folder the file would land wherever the program
        // happens to run.
        return CANT_CREATE_FILE;
    }
    // openName holds the fitted form, so the new name is fitted before the comparison; a long raw
    // name would never match its own open file.
    const std::string fitted = fittedName(name);
    if (state.file != INVALID_HANDLE_VALUE && fitted == state.openName) {
        return 0;
    }
    // From here the previous file is forgotten and stays in the incomplete folder; a track worth
    // keeping must be finished before the next one is opened.
    filelib_close_file();
    state.openPath.clear();
    state.openName.clear();
    // A file left from an earlier capture keeps its place: the new one gets
    // the next free number.
    for (int number = 0; number <= kMaxDuplicateNumber; ++number) {
        const std::string path = numberedPath(state.incomplete, fitted, number);
        // CREATE_NEW tests and takes the name in one step. FILE_SHARE_READ is what lets
        // filelib_read_tail open the same file while this handle is writing.
        HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            state.file = file;
            state.openName = fitted;
            state.openPath = path;
            return 0;
        }
        // Only a taken name is worth another number; an error such as a missing folder would just
        // repeat for all the remaining ones.
        if (!nameTaken(GetLastError())) {
            return file_error_status(GetLastError(), CANT_CREATE_FILE);
        }
    }
    return CANT_CREATE_FILE;
}

int filelib_write(const void* data, size_t length)
{
    RecordFolders& state = rf();
    if (state.file == INVALID_HANDLE_VALUE) {
        util_trace("     ERROR: <filelib::filelib_write> Trying to write to a non file\n");
        return CANT_WRITE_TO_FILE;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // WriteFile takes a 32-bit length, so larger data goes out in parts: 5368709120 bytes
        // become 4294967295 and then 1073741825.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(length, std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        // A short write counts as a failure; what was already written stays in the file.
        if (!WriteFile(state.file, bytes, part, &written, nullptr) || written != part) {
            return CANT_WRITE_TO_FILE;
        }
        bytes += part;
        length -= part;
    }
    return 0;
}

int filelib_cut_lastpart_file(long long length)
{
    RecordFolders& state = rf();
    if (length <= 0) {
        util_trace("     WARNING: <filelib::filelib_cut_lastpart_file> Part size <= 0 !!!!\n");
        return 0;
    }
    if (state.file == INVALID_HANDLE_VALUE) {
        util_trace("     ERROR: <filelib::filelib_cut_lastpart_file> Trying to cut last part of a non file\n");
        return CANT_WRITE_TO_FILE;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(state.file, &size) || length > size.QuadPart) {
        util_trace("     ERROR: <filelib::filelib_cut_lastpart_file> Trying to cut more than file size\n");
        return CANT_WRITE_TO_FILE;
    }
    LARGE_INTEGER position;
    // Cutting 200 bytes from a file of 1000 seeks to 800. SetEndOfFile truncates at the file
    // pointer, so the seek must come first, and the next write continues from there.
    position.QuadPart = size.QuadPart - length;
    if (!SetFilePointerEx(state.file, position, nullptr, FILE_BEGIN)) {
        util_trace("     ERROR: <filelib::filelib_cut_lastpart_file> Seek error in file\n");
        return CANT_WRITE_TO_FILE;
    }
    if (!SetEndOfFile(state.file)) {
        util_trace("     ERROR: <filelib::filelib_cut_lastpart_file> SetEndOfFile error in file\n");
        return CANT_WRITE_TO_FILE;
    }
    return 0;
}

int filelib_read_tail(size_t count, std::string& tail)
{
    RecordFolders& state = rf();
    tail.clear();
    LARGE_INTEGER size;
    if (state.file == INVALID_HANDLE_VALUE || !GetFileSizeEx(state.file, &size)) {
        return CANT_WRITE_TO_FILE;
    }
    // A file shorter than count is read whole: 500 bytes asked of a 300-byte file give length 300
    // and position 0. An empty file succeeds with an empty tail.
    const auto length = static_cast<size_t>(std::min<long long>(size.QuadPart, static_cast<long long>(count)));
    // The record file is open for writing only: read it through a handle of
    // its own.
    HANDLE file = CreateFile(state.openPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return CANT_WRITE_TO_FILE;
    }
    LARGE_INTEGER position;
    position.QuadPart = size.QuadPart - static_cast<long long>(length);
    tail.resize(length);
    DWORD read = 0;
    // The separate handle has its own file pointer, so this seek does not move the place where
    // filelib_write continues.
    const bool ok = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
        ReadFile(file, tail.data(), static_cast<DWORD>(length), &read, nullptr) && read == length;
    CloseHandle(file);
    if (!ok) {
        tail.clear();
        return CANT_WRITE_TO_FILE;
    }
    return 0;
}

int filelib_finish_track(const char* name, int overwrite, std::string* finishedPath)
{
    RecordFolders& state = rf();
    // The handle was opened without delete sharing, which Win32 requires for renaming an open
    // file, so it is closed before the move.
    filelib_close_file();
    // The file that was opened is the one that moves, under the name it was
    // opened with (already fitted to the path limit).
    const std::string fitted = state.openName.empty() ? fittedName(name) : state.openName;
    const std::string source = state.openPath.empty() ? numberedPath(state.incomplete, fitted, 0) : state.openPath;
    int status = FAILED_TO_MOVE_FILE;
    std::string target;
    if (overwrite) {
        // A rename over the old file: it is there, old or new, at every moment.
        target = numberedPath(state.output, fitted, 0);
        if (MoveFileEx(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            status = 0;
        }
    } else {
        // The move itself refuses a taken name, so no existing file
        // (read-only or not) is replaced, even one made a moment ago by
        // someone else.
        for (state.duplicate = 0; state.duplicate <= kMaxDuplicateNumber; ++state.duplicate) {
            // Numbering starts afresh here: a file stored as "Song(1).mp3" in the incomplete
            // folder becomes "Song.mp3" if that is free, or "Song(2).mp3" if both "Song.mp3" and
            // "Song(1).mp3" are taken.
            target = numberedPath(state.output, fitted, state.duplicate);
            if (MoveFile(source.c_str(), target.c_str())) {
                status = 0;
                break;
            }
            if (!nameTaken(GetLastError())) {
                break;
            }
        }
    }
    state.duplicate = 0;
    if (finishedPath != nullptr) {
        *finishedPath = status == 0 ? target : source;
    }
    // After a failed move the name and path are kept, so the caller can try again or discard the
    // file.
    if (status == 0) {
        state.openPath.clear();
        state.openName.clear();
    }
    return status;
}

void filelib_close_file()
{
    RecordFolders& state = rf();
    if (state.file != INVALID_HANDLE_VALUE) {
        CloseHandle(state.file);
        state.file = INVALID_HANDLE_VALUE;
    }
}

void filelib_discard_track()
{
    RecordFolders& state = rf();
    filelib_close_file();
    // The path also covers a file closed earlier but never finished. It is forgotten even if the
    // deletion fails.
    if (!state.openPath.empty()) {
        DeleteFile(state.openPath.c_str());
    }
    state.openPath.clear();
    state.openName.clear();
}

void filelib_close_all()
{
    filelib_close_file();
    filelib_reset();
}

void filelib_reset()
{
    RecordFolders& state = rf();
    // Forgetting an open file would leak its handle: it is closed.
    filelib_close_file();
    // The media kind survives a reset, and an unfinished file stays on disk; only its path is
    // forgotten.
    state.duplicate = 0;
    state.output.clear();
    state.incomplete.clear();
    state.openName.clear();
    state.openPath.clear();
}

long long filelib_file_size()
{
    RecordFolders& state = rf();
    LARGE_INTEGER size;
    if (state.file == INVALID_HANDLE_VALUE || !GetFileSizeEx(state.file, &size)) {
        return -1;
    }
    return size.QuadPart;
}

bool filelib_is_open() { return rf().file != INVALID_HANDLE_VALUE; }

// The open test is needed because openName still holds the name after filelib_close_file.
bool filelib_is_open_as(const char* name) { return filelib_is_open() && fittedName(name) == rf().openName; }

std::string filelib_open_path() { return rf().openPath; }

std::string filelib_output_folder() { return rf().output; }

std::string filelib_incomplete_folder() { return rf().incomplete; }

void util_strip_name_chars(char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
        // be dropped, taking all non-ASCII text with them.
        const auto byte = static_cast<unsigned char>(*in);
        if (byte < 0x20 || byte == 0x7F || byte == '/') {
            continue;
        }
        // C1 controls, U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && (static_cast<unsigned char>(in[1]) & 0xE0) == 0x80) {
            // Skips the second byte of the pair: C2 85 goes, while C2 A9 stays because A9 masks to
            // A0. A lone C2 at the end sees the terminator and never steps past it.
            ++in;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
}

void util_trim_name(std::string& name)
{
    // "-" is trimmed at the front only: " - Song -. " becomes "Song -". A name made up of these
    // characters alone ends up empty.
    const size_t first = name.find_first_not_of(" -.");
    name.erase(0, first == std::string::npos ? name.size() : first);
    const size_t last = name.find_last_not_of(" .");
    name.erase(last == std::string::npos ? 0 : last + 1);
}

std::string util_file_name(const char* text, size_t maxBytes)
{
    std::string name = utf8_from_text(text != nullptr ? text : "");
    util_strip_name_chars(name.data());
    // Stripping shortens the text by moving its terminator but not the string's size, so the size
    // is set again. It runs before the cut so that removed characters do not use up maxBytes, and
    // trimming comes last because the cut can expose a blank or dot.
    name.resize(strlen(name.c_str()));
    name.resize(utf8_fit(name.c_str(), name.size(), maxBytes));
    util_trim_name(name);
    return name;
}

void util_cut(char* text, size_t n)
{
    // n characters: the bytes that begin a character are counted.
    size_t characters = 0;
    for (size_t at = 0; text[at] != '\0'; ++at) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut falls before a whole
        // character: "naïve" with n = 3 ends at the "v", keeping 3 characters in 4 bytes.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++characters > n) {
            text[at] = '\0';
            return;
        }
    }
}

void util_add_backslash(std::string& text)
{
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
}

}  // namespace orvane::engine
