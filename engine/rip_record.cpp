#include "engine/rip_record.h"

#include "engine/filelib.h"
#include "engine/mms_reader.h"
#include "engine/mpeg_frame.h"
#include "engine/rip_errors.h"
#include "engine/util.h"

#include "com/bstr.h"

#include "win32/clock.h"
#include "win32/file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::engine {

namespace {

constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v2FrameHeaderSize = 10;
constexpr unsigned char kId3v2Version = 3;
constexpr unsigned char kLatin1Encoding = 0;
constexpr unsigned char kUtf16Encoding = 1;
constexpr size_t kSafeTitleMax = 1023;
constexpr size_t kStreamFolderNameMax = 80;

constexpr size_t kId3v1TitleAt = 3;
constexpr size_t kId3v1ArtistAt = 33;
constexpr size_t kId3v1CommentAt = 97;

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The first "-", or when there is none the first "_", from `from` on.
size_t findSeparator(const std::string& text, size_t from)
{
    const size_t hyphen = text.find('-', from);
    return hyphen != std::string::npos ? hyphen : text.find('_', from);
}

// A tag field without the blanks around it: library programs would file
// "Artist " apart from "Artist".
std::string trimmedField(const std::string& text)
{
    constexpr const char* kBlanks = " \t";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

TitleParts trimmedParts(const std::string& artist, const std::string& album, const std::string& title)
{
    return {trimmedField(artist), trimmedField(album), trimmedField(title)};
}

// Appends one text frame: id, big-endian size (encoding byte + text), two
// flag bytes, the encoding byte, the text without terminator. Text that
// ISO-8859-1 holds is written in it; other text as UTF-16 with a byte order
// mark. Either way the text takes at most kId3v2TextMax bytes, cut between
// characters.
void putFrame(std::vector<unsigned char>& out, const char* id, const std::string& utf8)
{
    const std::u16string units = ocom::Utf8ToWide(utf8);
    const bool latin1 = std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit <= 0xFF; });
    std::vector<unsigned char> text;
    if (latin1) {
        for (size_t i = 0; i < units.size() && text.size() < kId3v2TextMax; ++i) {
            text.push_back(static_cast<unsigned char>(units[i]));
        }
    } else {
        text = {0xFF, 0xFE};
        for (size_t i = 0; i < units.size(); ++i) {
            // A surrogate pair goes whole or not at all.
            const size_t take = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() ? 2 : 1;
            if (text.size() + 2 * take > kId3v2TextMax) {
                break;
            }
            for (size_t k = 0; k < take; ++k) {
                text.push_back(static_cast<unsigned char>(units[i + k] & 0xFF));
                text.push_back(static_cast<unsigned char>(units[i + k] >> 8));
            }
            i += take - 1;
        }
    }
    // What the cut leaves at the end may be a blank.
    const size_t unitBytes = latin1 ? 1 : 2;
    const size_t head = latin1 ? 0 : 2;
    while (text.size() > head && (text[text.size() - unitBytes] == ' ' || text[text.size() - unitBytes] == '\t') &&
           (latin1 || text.back() == 0)) {
        text.resize(text.size() - unitBytes);
    }
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    out.insert(out.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(size >> shift));
    }
    out.push_back(0);
    out.push_back(0);
    out.push_back(latin1 ? kLatin1Encoding : kUtf16Encoding);
    out.insert(out.end(), text.begin(), text.end());
}

// A text cut to the field may end in a blank of its own: it goes too.
void putField(std::array<unsigned char, kId3v1TagSize>& tag, size_t offset, const std::string& text)
{
    const std::string fitted = trimmedField(text.substr(0, kId3v1FieldSize));
    memcpy(tag.data() + offset, fitted.data(), fitted.size());
}

}  // namespace

TitleParts id3v2_split_title(const std::string& text)
{
    const size_t first = findSeparator(text, 0);
    if (first == std::string::npos) {
        return trimmedParts(text, {}, text);
    }
    const size_t second = findSeparator(text, first + 1);
    if (second == std::string::npos) {
        return trimmedParts(text.substr(0, first), {}, text.substr(first + 1));
    }
    return trimmedParts(text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1));
}

TitleParts id3v1_split_title(const std::string& text)
{
    const size_t hyphen = text.find('-');
    if (hyphen == std::string::npos) {
        return trimmedParts(text, {}, text);
    }
    return trimmedParts(text.substr(0, hyphen), {}, text.substr(hyphen + 1));
}

std::string id3_latin1(const char* text)
{
    const std::u16string units = ocom::Utf8ToWide(utf8_from_text(text != nullptr ? text : ""));
    std::string latin1;
    for (size_t i = 0; i < units.size(); ++i) {
        latin1 += units[i] <= 0xFF ? static_cast<char>(units[i]) : '?';
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF) {
            ++i;  // one character, one "?"
        }
    }
    return latin1;
}

std::array<unsigned char, kId3v2TagSize> id3v2_tag(const char* title)
{
    const TitleParts parts = id3v2_split_title(utf8_from_text(title != nullptr ? title : ""));
    std::vector<unsigned char> bytes = {'I', 'D', '3', kId3v2Version, 0, 0};
    const size_t bodySize = kId3v2TagSize - kId3v2HeaderSize;
    // The size in four 7-bit groups (syncsafe).
    for (int shift = 21; shift >= 0; shift -= 7) {
        bytes.push_back(static_cast<unsigned char>((bodySize >> shift) & 0x7F));
    }
    putFrame(bytes, "TPE1", parts.artist);
    putFrame(bytes, "TIT2", parts.title);
    putFrame(bytes, "TENC", kId3EncodedBy);
    putFrame(bytes, "TALB", parts.album);
    static_assert(kId3v2HeaderSize + 4 * (kId3v2FrameHeaderSize + 1) + 3 * kId3v2TextMax + 28 <= kId3v2TagSize);
    std::array<unsigned char, kId3v2TagSize> tag{};
    std::copy(bytes.begin(), bytes.end(), tag.begin());
    return tag;
}

std::array<unsigned char, kId3v1TagSize> id3v1_tag(const char* title)
{
    const TitleParts parts = id3v1_split_title(id3_latin1(title));
    std::array<unsigned char, kId3v1TagSize> tag{};
    memcpy(tag.data(), "TAG", 3);
    putField(tag, kId3v1TitleAt, parts.title);
    putField(tag, kId3v1ArtistAt, parts.artist);
    putField(tag, kId3v1CommentAt, kId3v1Comment);
    return tag;
}

std::string rip_safe_name(const char* title)
{
    const std::string name = util_file_name(title, kSafeTitleMax);
    return !name.empty() ? name : kUntitledTrack;
}

std::string rip_date_suffix(const SYSTEMTIME& date)
{
    const int month = std::clamp<int>(date.wMonth, 1, 12);
    char text[64];
    snprintf(text, sizeof text, "( %04d-%s-%02d )", date.wYear, kMonthNames[month - 1], date.wDay);
    return text;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Bits of the record file flags.
enum RecordFileFlags : int { RECORD_FOLDER_READY = 1, RECORD_FILE_OPEN = 2, RECORD_FILE_FINISHED = 4 };

struct RecordState {
    // Recursive: a status callback may switch recording from inside a
    // posting made under it.
    std::recursive_mutex lock;
    CaptureSongs* songs = nullptr;
    // The capture's settings.
    std::string outputFolder;
    bool separateDirs = false;
    bool dateDirs = false;
    bool overwrite = false;
    // The stream: a file begins only while one is open.
    bool streamOpen = false;
    int streamKind = STREAM_UNKNOWN;
    std::string streamName;
    // The record switch and where it was switched.
    int permitted = 0;
    int startSong = -1;
    int startChunk = -1;
    int stopChunk = -1;
    // The record file.
    int fileFlags = 0;
    int fileKind = STREAM_UNKNOWN;  // of the stream it was begun with: its tags
    std::string fileTitle;  // the title it was begun with
    bool fileAnnounced = false;  // its start was told
    // The last block a file opened mid-track took from the store: the block
    // must not be written a second time.
    int gatheredSong = -1;
    int64_t gatheredChunk = -1;
    // The title of the track that plays, and the session information's
    // track fields.
    std::string trackTitle;
    char trackName[kRipTrackNameSize] = {};
    char filePath[kRipFilePathSize] = {};
    uint32_t fileSize = 0;
};

RecordState& rec()
{
    static RecordState state;
    return state;
}

void setFilePath(const std::string& path) { util_copy_cut(rec().filePath, kRipFilePathSize, path.c_str()); }

// Writes bytes to the open record file; 0 or the write error (posted).
int writeRecord(const unsigned char* bytes, size_t length)
{
    const int status = length != 0 ? filelib_write(bytes, length) : 0;
    if (status != 0) {
        rip_post_error(status);
    }
    return status;
}

// What a new record file starts with: the ID3v2 tag of an MP3 stream, the
// ASF header of a Windows Media one. 0 or the write error (posted).
int writeFileHead(const char* title)
{
    RecordState& r = rec();
    if (r.fileKind == STREAM_ASF) {
        // Without its header an ASF file cannot be opened by anything.
        size_t length = 0;
        const unsigned char* header = mms_asf_header(&length);
        return writeRecord(header, length);
    }
    if (r.fileKind != STREAM_MP3) {
        return 0;
    }
    const auto tag = id3v2_tag(title);
    return writeRecord(tag.data(), tag.size());
}

int writeId3v1(const char* title)
{
    if (rec().fileKind != STREAM_MP3) {
        return 0;
    }
    const auto tag = id3v1_tag(title);
    return writeRecord(tag.data(), tag.size());
}

// What the log reads of each record file, with the path it has on disk:
// once it holds audio, and where it lies when its track ended.
enum class FileNews { Recording, Finished, PartialKept, Removed };

void tell(FileNews news, const std::string& name, const std::string& path)
{
    std::string text;
    switch (news) {
    case FileNews::Recording: text = "Start recording track '" + name + "' to '" + path + "'"; break;
    case FileNews::Finished: text = "Track: '" + name + "' finished: '" + path + "'"; break;
    case FileNews::PartialKept: text = "Partial track '" + name + "' kept: '" + path + "'"; break;
    case FileNews::Removed: text = "Track: '" + name + "' not kept: it holds no audio"; break;
    }
    rip_post_message(text.c_str(), RIP_MESSAGE_INTERNAL);
}

std::string fileTrackName() { return rip_safe_name(rec().fileTitle.c_str()); }

// Tells that the open record file is being written, once it holds audio and
// so is a recording: a file removed for want of audio is never named.
void announceFile()
{
    RecordState& r = rec();
    if (r.fileAnnounced || !filelib_is_open()) {
        return;
    }
    r.fileAnnounced = true;
    tell(FileNews::Recording, fileTrackName(), filelib_open_path());
}

// Closes the record file and removes it, for want of audio; a file told of
// before (its audio was cut off since) is told gone.
void discardFile()
{
    RecordState& r = rec();
    if (r.fileAnnounced) {
        tell(FileNews::Removed, fileTrackName(), {});
    }
    r.fileAnnounced = false;
    filelib_discard_track();
}

// True when the record file holds more than the head written at its start.
bool recordFileHasAudio()
{
    const long long head = rec().fileKind == STREAM_MP3 ? static_cast<long long>(kId3v2TagSize) : 0;
    return filelib_file_size() > head;
}

// Opens (or goes on with) the record file of a track.
int openTrackFile(const char* title)
{
    RecordState& r = rec();
    const std::string name = rip_safe_name(title);
    filelib_set_kind(r.streamKind);
    const bool goingOn = filelib_is_open_as(name.c_str());
    const int status = filelib_open_track(name.c_str());
    if (status != 0) {
        rip_post_error(status);
        return status;
    }
    r.fileFlags = (r.fileFlags | RECORD_FILE_OPEN) & ~RECORD_FILE_FINISHED;
    if (!goingOn) {
        r.fileKind = r.streamKind;
        r.fileTitle = title;
        r.fileAnnounced = false;
    }
    // A file taken up again after a reconnect has its head already.
    if (filelib_file_size() == 0) {
        return writeFileHead(title);
    }
    return 0;
}

// Bytes of the record file's end searched for its last whole frame: many
// times the longest MPEG audio frame.
constexpr size_t kFrameSearchBytes = 16 * 1024;
constexpr int kFramesInRun = 3;

// Cuts an MP3 record file that ends inside a frame (the stream stopped or
// the listener's place was cut to) back to the end of its last whole frame,
// so that no decoder meets a frame cut short. Bytes cut, 0 when none.
size_t endAtWholeFrame()
{
    RecordState& r = rec();
    if (r.fileKind != STREAM_MP3) {
        return 0;
    }
    const long long audio = filelib_file_size() - static_cast<long long>(kId3v2TagSize);
    std::string tail;
    if (audio <= 0 || filelib_read_tail(std::min<size_t>(kFrameSearchBytes, static_cast<size_t>(audio)), tail) != 0) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
    size_t at = 0;
    if (mpeg_find_frames(bytes, tail.size(), kFramesInRun, &at) != 0) {
        return 0;
    }
    // Frame by frame from a boundary the run confirmed, each by its own
    // header (the bitrate may change from frame to frame); past a break in
    // the stream (a reconnect) at the next frame header.
    while (at + 4 <= tail.size()) {
        MpegHeader header;
        const bool good = mpeg_parse_header(bytes + at, &header) == 1 && mpeg_header_valid(header);
        const auto length = good ? static_cast<size_t>(mpeg_frame_length(header)) : 0;
        if (length == 0) {
            size_t next = 0;
            if (mpeg_find_frames(bytes + at + 1, tail.size() - at - 1, 1, &next) != 0) {
                break;
            }
            at += 1 + next;
            continue;
        }
        if (length > tail.size() - at) {
            break;
        }
        at += length;
    }
    const size_t cut = tail.size() - at;
    return cut > 0 && filelib_cut_lastpart_file(static_cast<long long>(cut)) == 0 ? cut : 0;
}

// Closes the record file of a track that did not end: its ID3v1 tag first
// (unless written already), then a notice of where it stays. A file that
// got no audio at all is removed instead.
void keepPartial(bool writeTag)
{
    RecordState& r = rec();
    if (!filelib_is_open()) {
        r.fileFlags &= ~RECORD_FILE_OPEN;
        return;
    }
    if (!recordFileHasAudio()) {
        discardFile();
        r.fileFlags &= ~RECORD_FILE_OPEN;
        return;
    }
    announceFile();
    if (writeTag && r.fileKind == STREAM_MP3) {
        endAtWholeFrame();
        // Quietly: the reason the track ends has been reported already.
        const auto tag = id3v1_tag(r.fileTitle.c_str());
        (void)filelib_write(tag.data(), tag.size());
    }
    filelib_close_file();
    r.fileFlags &= ~RECORD_FILE_OPEN;
    tell(FileNews::PartialKept, fileTrackName(), filelib_open_path());
}

// Finishes the record file of a track that ended: it moves into the record
// folder (numbered when its name is taken, or over the old file with
// overwrite), or stays in "incomplete" when it cannot; either way the log
// reads where it is. The move's error is posted.
int finishTrack(const std::string& name, int overwrite)
{
    announceFile();
    std::string path;
    const int moved = filelib_finish_track(name.c_str(), overwrite, &path);
    if (moved != 0) {
        rip_post_error(moved);
    }
    tell(FileNews::Finished, name, path);
    return moved;
}

int make_prepare();
int make_unprepare(int chunkId);

}  // namespace

void record_begin_capture(const RipOptions& options, CaptureSongs* songs)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    r.songs = songs;
    // Absolute, so every path the capture tells is the file's on disk.
    r.outputFolder = owin32::FullPathName(options.output_folder);
    r.separateDirs = options.seperate_dirs != 0;
    r.dateDirs = options.date_time_dirs != 0;
    r.overwrite = options.over_write_existing_tracks != 0;
    r.streamOpen = false;
    r.streamKind = STREAM_UNKNOWN;
    r.streamName.clear();
    r.startSong = -1;
    r.startChunk = -1;
    r.gatheredSong = -1;
    r.gatheredChunk = -1;
    r.fileFlags = 0;
    r.fileKind = STREAM_UNKNOWN;
    r.fileTitle.clear();
    r.fileAnnounced = false;
    r.trackTitle.clear();
    r.trackName[0] = '\0';
    r.filePath[0] = '\0';
    r.fileSize = 0;
    filelib_reset();
}

void record_stream_named(const char* streamName)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    r.streamName = streamName != nullptr ? streamName : "";
}

void record_stream_opened(int kind)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    r.streamOpen = true;
    r.streamKind = kind;
}

void record_stream_closed()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    r.streamOpen = false;
}

void record_track_cut()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    if (r.fileFlags & RECORD_FILE_OPEN) {
        keepPartial(true);
    }
}

void record_end_capture()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    r.streamOpen = false;
    if (r.fileFlags & RECORD_FILE_OPEN) {
        keepPartial(true);
    }
    filelib_close_all();
    r.fileFlags = 0;
}

void record_fill_info(RipSessionInfo* info)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    memcpy(info->track_name, r.trackName, sizeof info->track_name);
    memcpy(info->file_path, r.filePath, sizeof info->file_path);
    info->file_size = r.fileSize;
}

uint32_t record_file_size()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    return r.fileSize;
}

int rip_check_folders()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    if (!r.permitted || r.outputFolder.empty()) {
        return 0;
    }
    const DWORD attributes = GetFileAttributes(r.outputFolder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : FILE_PATH_NOT_FOUND;
}

int rip_prepare_folders()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    std::string path = r.outputFolder;
    if (!path.empty()) {
        util_add_backslash(path);
    }
    if (r.separateDirs) {
        std::string name = util_file_name(r.streamName.c_str(), SIZE_MAX);
        util_cut(name.data(), kStreamFolderNameMax);
        name.resize(strlen(name.c_str()));
        util_trim_name(name);
        path += name;
        if (r.dateDirs) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            path += rip_date_suffix(now);
        }
    }
    if (!r.permitted) {
        return 0;
    }
    const int status = filelib_set_folders(path.c_str(), r.filePath, kRipFilePathSize, r.separateDirs ? 1 : 0);
    if (status != 0) {
        return status;
    }
    r.fileFlags |= RECORD_FOLDER_READY;
    return 0;
}

namespace {

int make_prepare()
{
    RecordState& r = rec();
    Lock lock(r.lock);
    // Before a stream is open there is nothing to name the folder or the
    // track by: recording begins with the first block.
    if (!r.streamOpen || !r.permitted || r.songs == nullptr) {
        return 0;
    }
    if (!(r.fileFlags & RECORD_FOLDER_READY)) {
        const int status = rip_prepare_folders();
        if (status != 0) {
            rip_post_error(status);
            return status;
        }
    }
    if (r.fileFlags & RECORD_FILE_OPEN) {
        return 0;
    }
    if (!r.songs->currentContinuous()) {
        filelib_close_file();
    }
    int status = openTrackFile(r.trackTitle.c_str());
    if (status != 0) {
        return status;
    }
    r.fileSize = 0;
    setFilePath(filelib_open_path());

    std::vector<unsigned char> buffer;
    r.songs->gatherCurrent(buffer, &r.gatheredSong, &r.gatheredChunk);
    if (!buffer.empty()) {
        status = filelib_write(buffer.data(), buffer.size());
        if (status != 0) {
            rip_post_error(status);
            return status;
        }
        r.fileSize += static_cast<uint32_t>(buffer.size());
        announceFile();
    }
    return 1;
}

int make_unprepare(int /*chunkId*/)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    if (!(r.fileFlags & RECORD_FILE_OPEN)) {
        return 0;
    }
    const bool continuous = r.songs == nullptr || r.songs->currentContinuous();
    const size_t unplayed = r.songs != nullptr ? r.songs->currentSize() : 0;
    if (continuous && (rip_get_mode() & RIP_MODE_PLAYING)) {
        // The recording ends where the listener is: what was not heard yet
        // goes, never more than this track's audio in the file.
        const long long cut = std::min<long long>(static_cast<long long>(unplayed), r.fileSize);
        if (filelib_cut_lastpart_file(cut) == 0) {
            r.fileSize -= static_cast<uint32_t>(cut);
        }
    }
    if (!recordFileHasAudio()) {
        // Switched off before any audio of the track came: nothing to keep.
        discardFile();
        r.fileFlags = (r.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
        return 0;
    }
    const size_t partFrame = endAtWholeFrame();
    r.fileSize -= static_cast<uint32_t>(std::min<size_t>(partFrame, r.fileSize));
    int status = writeId3v1(r.fileTitle.c_str());
    if (continuous) {
        const int moved = finishTrack(rip_safe_name(r.fileTitle.c_str()), 0);
        if (moved != 0) {
            util_trace("     ERROR: <rip_manager::make_unprepare> move_file error = %d \n", moved);
            status = status != 0 ? status : moved;
        }
    } else {
        // A titled track switched off in mid-track stays in "incomplete".
        keepPartial(false);
    }
    r.fileFlags = (r.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
    return status;
}

}  // namespace

int record_block(int songId, int chunkId, const unsigned char* data, size_t length)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    if (!r.permitted && (r.fileFlags & RECORD_FILE_OPEN)) {
        (void)make_unprepare(r.stopChunk);
    }
    int prepared = 0;
    if (r.permitted) {
        prepared = make_prepare();
        if (prepared < 0) {
            util_trace("     INFO: <rip_manager.h::put_data> make_prepare Out with err=%d \n", prepared);
            return prepared;
        }
    }
    // A file opened since the block was stored (just now, or by a record
    // switch during its posting) holds it already.
    const bool inFile = prepared == 1 || (songId == r.gatheredSong && chunkId <= r.gatheredChunk);
    if (r.permitted && !inFile && (r.fileFlags & RECORD_FILE_OPEN)) {
        const int status = filelib_write(data, length);
        if (status != 0) {
            rip_post_error(status);
            return status;
        }
        if (length != 0) {
            announceFile();
        }
    }
    if (!inFile) {
        r.fileSize += static_cast<uint32_t>(length);
    }
    return 0;
}

int rip_on_new_track(const char* title)
{
    RecordState& r = rec();
    if (r.songs != nullptr) {
        r.songs->addSong(title);
    }
    const std::string name = rip_safe_name(title);
    {
        Lock lock(r.lock);
        r.trackTitle = title;
        if (r.permitted && r.streamOpen) {
            if (!(r.fileFlags & RECORD_FOLDER_READY)) {
                const int status = rip_prepare_folders();
                if (status != 0) {
                    rip_post_error(status);
                    return status;
                }
            }
            if ((r.fileFlags & RECORD_FILE_OPEN) && !filelib_is_open_as(name.c_str())) {
                // The first track of a capture never ends properly.
                keepPartial(true);
            }
            const int status = openTrackFile(title);
            if (status != 0) {
                return status;
            }
        }
        util_copy_cut(r.trackName, kRipTrackNameSize, name.c_str());
        if (filelib_is_open()) {
            setFilePath(filelib_open_path());
        } else {
            setFilePath(filelib_incomplete_folder() + name + filelib_extension());
        }
        r.fileSize = 0;
    }
    rip_post_info(RIP_STATUS_NEW_TRACK);
    return 0;
}

int rip_on_track_done(const char* title)
{
    RecordState& r = rec();
    {
        Lock lock(r.lock);
        if ((r.fileFlags & RECORD_FILE_OPEN) && !recordFileHasAudio()) {
            // A track that ended before any of its audio came: nothing to keep.
            discardFile();
            r.fileFlags = (r.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
        } else if (r.fileFlags & RECORD_FILE_OPEN) {
            const int status = writeId3v1(r.fileTitle.empty() ? title : r.fileTitle.c_str());
            if (status != 0) {
                return status;
            }
            // A move that fails leaves the track in "incomplete"; the capture goes on.
            (void)finishTrack(rip_safe_name(r.fileTitle.empty() ? title : r.fileTitle.c_str()), r.overwrite ? 1 : 0);
            r.fileFlags = (r.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
        }
    }
    rip_post_info(RIP_STATUS_UPDATE);
    return 0;
}

void rip_permite_record(int on, int songId, int chunkId)
{
    RecordState& r = rec();
    Lock lock(r.lock);
    if (on) {
        r.startSong = songId;
        r.startChunk = chunkId;
        util_trace("     INFO: <rip_manager::rip_permite_record> Start record form SongId= %d ChunkId=%d\n", songId,
                   chunkId);
    } else {
        r.stopChunk = chunkId;
        (void)make_unprepare(chunkId);
    }
    r.permitted = on != 0;
    if (on && songId != -1 && chunkId != -1) {
        (void)make_prepare();
    }
}

}  // namespace orvane::engine
