#include "engine/rip_record.h"

#include "engine/filelib.h"
#include "engine/mms_reader.h"
#include "engine/rip_errors.h"
#include "engine/rip_manager_state.h"
#include "engine/util.h"

#include "win32/clock.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::engine {

namespace {

constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v2FrameHeaderSize = 10;
constexpr unsigned char kId3v2Version = 3;
constexpr unsigned char kLatin1Encoding = 0;
constexpr size_t kSafeTitleMax = 1023;
constexpr size_t kStreamFolderNameMax = 80;

constexpr size_t kId3v1TitleAt = 3;
constexpr size_t kId3v1ArtistAt = 33;
constexpr size_t kId3v1CommentAt = 97;

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

constexpr const char* kPartialTrackKept = "Partial track kept: ";

using Lock = std::lock_guard<std::recursive_mutex>;

// The first "-", or when there is none the first "_", from `from` on.
size_t findSeparator(const std::string& text, size_t from)
{
    const size_t hyphen = text.find('-', from);
    return hyphen != std::string::npos ? hyphen : text.find('_', from);
}

std::string skipOneBlank(std::string text)
{
    if (!text.empty() && text[0] == ' ') {
        text.erase(0, 1);
    }
    return text;
}

// Appends one text frame: id, big-endian size (text + encoding byte), two
// flag bytes, the encoding byte, the text without terminator.
void putFrame(std::vector<unsigned char>& out, const char* id, const std::string& text)
{
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    out.insert(out.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(size >> shift));
    }
    out.push_back(0);
    out.push_back(0);
    out.push_back(kLatin1Encoding);
    out.insert(out.end(), text.begin(), text.end());
}

void putField(std::array<unsigned char, kId3v1TagSize>& tag, size_t offset, const std::string& text)
{
    memcpy(tag.data() + offset, text.data(), std::min(text.size(), kId3v1FieldSize));
}

StoredSong* currentSong()
{
    RipManagerState& g = rip_state();
    return g.songs && !g.songs->songs.empty() ? g.songs->songs.back().get() : nullptr;
}

bool currentSongContinuous()
{
    RipManagerState& g = rip_state();
    std::lock_guard songLock(g.songMutex);
    const StoredSong* song = currentSong();
    return song == nullptr || song->continuous != 0;
}

void setFilePath(const std::string& path)
{
    util_copy_cut(rip_state().info->file_path, kRipFilePathSize, path.c_str());
}

// True when the record file holds more than the tag written at its start.
bool recordFileHasAudio()
{
    const long long head = rip_state().sourceKind == STREAM_MP3 ? static_cast<long long>(kId3v2TagSize) : 0;
    return filelib_file_size() > head;
}

// Closes the record file of a track that did not end: its ID3v1 tag first
// (unless written already), then a notice of where it stays. A file that
// got no audio at all is removed instead.
void keepPartial(bool writeTag)
{
    RipManagerState& g = rip_state();
    if (!filelib_is_open()) {
        g.fileFlags &= ~RECORD_FILE_OPEN;
        return;
    }
    if (!recordFileHasAudio()) {
        filelib_discard_track();
        g.fileFlags &= ~RECORD_FILE_OPEN;
        return;
    }
    if (writeTag && g.sourceKind == STREAM_MP3) {
        // Quietly: the reason the track ends has been reported already.
        const auto tag = id3v1_tag(g.info->track_name);
        (void)filelib_write(tag.data(), tag.size());
    }
    filelib_close_file();
    g.fileFlags &= ~RECORD_FILE_OPEN;
    const std::string notice = kPartialTrackKept + filelib_open_path();
    rip_post_message(notice.c_str(), RIP_MESSAGE_INTERNAL);
}

}  // namespace

TitleParts id3v2_split_title(const std::string& text)
{
    const size_t first = findSeparator(text, 0);
    if (first == std::string::npos) {
        return {text, {}, text};
    }
    TitleParts parts;
    parts.artist = text.substr(0, first);
    const size_t second = findSeparator(text, first + 1);
    if (second == std::string::npos) {
        parts.title = skipOneBlank(text.substr(first + 1));
    } else {
        parts.album = skipOneBlank(text.substr(first + 1, second - first - 1));
        parts.title = skipOneBlank(text.substr(second + 1));
    }
    return parts;
}

TitleParts id3v1_split_title(const std::string& text)
{
    const size_t hyphen = text.find('-');
    if (hyphen == std::string::npos) {
        return {text, {}, text};
    }
    return {text.substr(0, hyphen), {}, skipOneBlank(text.substr(hyphen + 1))};
}

std::string id3_latin1(const char* text)
{
    const std::string bytes = text != nullptr ? text : "";
    std::string latin1;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        uint32_t code = lead;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                extra = 1;
                code = lead & 0x1F;
            } else if ((lead & 0xF0) == 0xE0) {
                extra = 2;
                code = lead & 0x0F;
            } else if ((lead & 0xF8) == 0xF0) {
                extra = 3;
                code = lead & 0x07;
            } else {
                return bytes;  // not UTF-8: taken as ISO-8859-1 already
            }
        }
        if (extra > 0 && i + static_cast<size_t>(extra) >= bytes.size()) {
            return bytes;  // cut in the middle of a character
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return bytes;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (extra == 1 && code < 0x80) {
            return bytes;  // an overlong form is no UTF-8
        }
        latin1 += code <= 0xFF ? static_cast<char>(code) : '?';
        i += static_cast<size_t>(extra) + 1;
    }
    return latin1;
}

std::array<unsigned char, kId3v2TagSize> id3v2_tag(const char* title)
{
    TitleParts parts = id3v2_split_title(id3_latin1(title));
    for (std::string* text : {&parts.artist, &parts.album, &parts.title}) {
        if (text->size() > kId3v2TextMax) {
            text->resize(kId3v2TextMax);
        }
    }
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
    char name[kSafeTitleMax + 1];
    util_copy_cut(name, sizeof name, title != nullptr ? title : "");
    util_strip_name_chars(name);
    util_trim(name);
    return name[0] != '\0' ? name : kUntitledTrack;
}

std::string rip_date_suffix(const SYSTEMTIME& date)
{
    const int month = std::clamp<int>(date.wMonth, 1, 12);
    char text[64];
    snprintf(text, sizeof text, "( %04d-%s-%02d )", date.wYear, kMonthNames[month - 1], date.wDay);
    return text;
}

int rip_prepare_folders()
{
    RipManagerState& g = rip_state();
    Lock lock(g.recordMutex);
    std::string path = g.options->output_folder;
    if (!path.empty()) {
        util_add_backslash(path);
    }
    if (g.options->seperate_dirs) {
        std::vector<char> name(g.streamName.begin(), g.streamName.end());
        name.push_back('\0');
        util_strip_name_chars(name.data());
        util_cut(name.data(), kStreamFolderNameMax);
        util_trim(name.data());
        path += name.data();
        if (g.options->date_time_dirs) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            path += rip_date_suffix(now);
        }
    }
    if (!g.recordPermitted) {
        return 0;
    }
    const int status = filelib_set_folders(path.c_str(), g.info->file_path, kRipFilePathSize, g.options->seperate_dirs);
    if (status != 0) {
        return status;
    }
    g.fileFlags |= RECORD_FOLDER_READY;
    return 0;
}

namespace {

// Writes bytes to the open record file; 0 or the write error (posted).
int writeRecord(const unsigned char* bytes, size_t length)
{
    const int status = length != 0 ? filelib_write(bytes, length) : 0;
    if (status != 0) {
        rip_post_error(status);
    }
    return status;
}

}  // namespace

int rip_write_id3v2(const char* title)
{
    Lock lock(rip_state().recordMutex);
    if (rip_state().sourceKind != STREAM_MP3) {
        return 0;
    }
    const auto tag = id3v2_tag(title);
    return writeRecord(tag.data(), tag.size());
}

int rip_write_file_head(const char* title)
{
    Lock lock(rip_state().recordMutex);
    if (rip_state().sourceKind != STREAM_ASF) {
        return rip_write_id3v2(title);
    }
    // Without its header an ASF file cannot be opened by anything.
    size_t length = 0;
    const unsigned char* header = mms_asf_header(&length);
    return writeRecord(header, length);
}

int rip_write_id3v1(const char* title)
{
    Lock lock(rip_state().recordMutex);
    if (rip_state().sourceKind != STREAM_MP3) {
        return 0;
    }
    const auto tag = id3v1_tag(title);
    return writeRecord(tag.data(), tag.size());
}

void rip_keep_partial_track()
{
    RipManagerState& g = rip_state();
    Lock lock(g.recordMutex);
    keepPartial(true);
}

int make_prepare()
{
    RipManagerState& g = rip_state();
    Lock lock(g.recordMutex);
    // Before the capture runs there is no stream to name the folder or the
    // track: recording begins with the first block.
    if (!g.recordActive || !g.recordPermitted) {
        return 0;
    }
    if (!(g.fileFlags & RECORD_FOLDER_READY)) {
        const int status = rip_prepare_folders();
        if (status != 0) {
            rip_post_error(status);
            return status;
        }
    }
    if (g.fileFlags & RECORD_FILE_OPEN) {
        return 0;
    }
    const std::string name = rip_safe_name(g.info->track_name);
    if (!currentSongContinuous()) {
        filelib_close_file();
    }
    filelib_set_kind(g.sourceKind);
    int status = filelib_open_track(name.c_str());
    if (status != 0) {
        rip_post_error(status);
        return status;
    }
    // Open from here on, so that a capture ending on a failed write below
    // still deals with the file.
    g.fileFlags = (g.fileFlags | RECORD_FILE_OPEN) & ~RECORD_FILE_FINISHED;
    if (filelib_file_size() == 0) {
        status = rip_write_file_head(name.c_str());
        if (status != 0) {
            return status;
        }
    }
    g.info->file_size = 0;
    setFilePath(filelib_open_path());

    std::vector<unsigned char> buffer;
    {
        std::lock_guard songLock(g.songMutex);
        const StoredSong* song = currentSong();
        song_gather(song, buffer);
        g.gatheredSong = song != nullptr ? song->id : -1;
        g.gatheredChunk = song_last_chunk_id(song);
    }
    if (!buffer.empty()) {
        status = filelib_write(buffer.data(), buffer.size());
        if (status != 0) {
            rip_post_error(status);
            return status;
        }
        g.info->file_size += static_cast<uint32_t>(buffer.size());
    }
    return 1;
}

int make_unprepare(int /*chunkId*/)
{
    RipManagerState& g = rip_state();
    Lock lock(g.recordMutex);
    if (!(g.fileFlags & RECORD_FILE_OPEN)) {
        return 0;
    }
    bool continuous = true;
    size_t unplayed = 0;
    {
        std::lock_guard songLock(g.songMutex);
        const StoredSong* song = currentSong();
        continuous = song == nullptr || song->continuous != 0;
        unplayed = song_size(song);
    }
    if (continuous && (g.mode & RIP_MODE_PLAYING)) {
        // The recording ends where the listener is: what was not heard yet
        // goes, never more than this track's audio in the file.
        const long long cut = std::min<long long>(static_cast<long long>(unplayed), g.info->file_size);
        if (filelib_cut_lastpart_file(cut) == 0) {
            g.info->file_size -= static_cast<uint32_t>(cut);
        }
    }
    if (!recordFileHasAudio()) {
        // Switched off before any audio of the track came: nothing to keep.
        filelib_discard_track();
        g.fileFlags = (g.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
        return 0;
    }
    int status = rip_write_id3v1(g.info->track_name);
    if (continuous) {
        const int moved = filelib_finish_track(rip_safe_name(g.info->track_name).c_str(), 0);
        if (moved != 0) {
            util_trace("     ERROR: <rip_manager::make_unprepare> move_file error = %d \n", moved);
            rip_post_error(moved);
            status = status != 0 ? status : moved;
        }
    } else {
        // A titled track switched off in mid-track stays in "incomplete".
        keepPartial(false);
    }
    g.fileFlags = (g.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
    return status;
}

int rip_on_new_track(const char* title)
{
    RipManagerState& g = rip_state();
    const std::string name = rip_safe_name(title);
    {
        std::lock_guard songLock(g.songMutex);
        if (!g.songs) {
            songlist_new(g.songs, 0);
        }
        std::unique_ptr<StoredSong> song;
        if (song_new(song, title, songlist_last_id(g.songs.get()) + 1) == 0) {
            songlist_add(g.songs.get(), std::move(song));
        }
    }
    std::unique_ptr<RipSessionInfo> snapshot;
    {
        Lock lock(g.recordMutex);
        if (g.recordPermitted && g.recordActive) {
            if (!(g.fileFlags & RECORD_FOLDER_READY)) {
                const int status = rip_prepare_folders();
                if (status != 0) {
                    rip_post_error(status);
                    return status;
                }
            }
            if ((g.fileFlags & RECORD_FILE_OPEN) && !filelib_is_open_as(name.c_str())) {
                // The first track of a capture never ends properly.
                keepPartial(true);
            }
            filelib_set_kind(g.sourceKind);
            int status = filelib_open_track(name.c_str());
            if (status != 0) {
                rip_post_error(status);
                return status;
            }
            g.fileFlags = (g.fileFlags | RECORD_FILE_OPEN) & ~RECORD_FILE_FINISHED;
            // A file taken up again after a reconnect has its tag already.
            if (filelib_file_size() == 0) {
                status = rip_write_file_head(title);
                if (status != 0) {
                    return status;
                }
            }
        }
        util_copy_cut(g.info->track_name, kRipTrackNameSize, name.c_str());
        if (filelib_is_open()) {
            setFilePath(filelib_open_path());
        } else {
            setFilePath(filelib_incomplete_folder() + name + filelib_extension());
        }
        g.info->file_size = 0;
        snapshot = std::make_unique<RipSessionInfo>(*g.info);
    }
    rip_post_status(RIP_STATUS_NEW_TRACK, snapshot.get());
    return 0;
}

int rip_on_track_done(const char* title)
{
    RipManagerState& g = rip_state();
    const std::string name = rip_safe_name(title);
    {
        Lock lock(g.recordMutex);
        if (g.fileFlags & RECORD_FILE_OPEN) {
            const int status = rip_write_id3v1(title);
            if (status != 0) {
                return status;
            }
            const int moved =
                filelib_finish_track(name.c_str(), static_cast<int>(g.options->over_write_existing_tracks));
            if (moved != 0) {
                // The track stays in "incomplete"; the capture goes on.
                rip_post_error(moved);
            }
            g.fileFlags = (g.fileFlags | RECORD_FILE_FINISHED) & ~RECORD_FILE_OPEN;
        }
    }
    rip_post_info(RIP_STATUS_UPDATE);
    return 0;
}

void rip_permite_record(int on, int songId, int chunkId)
{
    RipManagerState& g = rip_state();
    Lock lock(g.recordMutex);
    if (on) {
        g.recordStartSong = songId;
        g.recordStartChunk = chunkId;
        util_trace("     INFO: <rip_manager::rip_permite_record> Start record form SongId= %d ChunkId=%d\n", songId,
                   chunkId);
    } else {
        g.recordStopChunk = chunkId;
        (void)make_unprepare(chunkId);
    }
    g.recordPermitted = on != 0;
    if (on && songId != -1 && chunkId != -1) {
        (void)make_prepare();
    }
}

}  // namespace orvane::engine
