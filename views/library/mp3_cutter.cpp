/*
 * Maps an MP3 file into memory, works out where its tags and audio frames lie, and builds new
 * files by copying those byte ranges. ScanMapped fills an Mp3Layout of plain offsets, and the cut
 * and join functions feed it to WriteHead, WriteFrames and WriteTail, which must run in that order
 * because output is strictly sequential. Results go through NewFile: Create, Write, Finish, then
 * Commit, with its destructor clearing up after any early return. A cut finishes both parts before
 * it commits either, so a write error cannot leave one named part behind.
 */
#include "views/library/mp3_cutter.h"

#include "engine/mpeg_frame.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace fs = std::filesystem;
using orvane::engine::MpegHeader;

namespace library {
namespace {

// Also the size of the optional ID3v2 footer, which ScanMapped adds when the tag's flags announce
// one.
constexpr uint64_t kId3v2HeaderSize = 10;
constexpr uint64_t kId3v1Size = 128;
constexpr uint64_t kApeFooterSize = 32;
constexpr uint32_t kApeHasHeader = 0x80000000u;
// The flag word of the info frame written here: bit 0 announces the frame count and bit 1 the byte
// count, the two fields MakeInfoFrame fills in.
constexpr uint32_t kXingFramesAndBytes = 0x3;
// A run this long of frames of one format marks the start of the audio.
constexpr int kFramesToSync = 3;

std::string SystemError(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 would reach the sign bit of an int.
uint32_t ReadBigEndian(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

uint32_t ReadLittleEndian(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void WriteBigEndian(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// A file mapped read-only for the time of one operation.
class MappedFile {
public:
    MappedFile() = default;
    // Copying is barred because two owners would unmap the same memory and close the same
    // descriptor twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        // data_ is set only after mmap succeeds, so a failed mapping or an empty file leaves
        // nothing to unmap, though the descriptor still has to be closed.
        if (data_ && size_)
            munmap(const_cast<unsigned char*>(data_), size_);
        if (fd_ >= 0)
            close(fd_);
    }

    bool Open(const fs::path& path, std::string* error)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return Fail(error, SystemError("Cannot open " + path.filename().string(), errno));
        struct stat info {};
        if (fstat(fd_, &info) != 0)
            return Fail(error, SystemError("Cannot read " + path.filename().string(), errno));
        if (!S_ISREG(info.st_mode))
            return Fail(error, path.filename().string() + " is not a file");
        // Permission bits only, without the file type; the results are created with the same mode
        // as their source.
        mode_ = info.st_mode & 07777;
        size_ = static_cast<uint64_t>(info.st_size);
        // mmap refuses a length of zero. An empty file therefore opens successfully with null data
        // and size 0, and the size checks in ScanMapped keep it from touching the pointer before
        // it reports that no audio was found.
        if (size_ == 0)
            return true;
        void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (data == MAP_FAILED)
            return Fail(error, SystemError("Cannot read " + path.filename().string(), errno));
        data_ = static_cast<const unsigned char*>(data);
        return true;
    }

    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }
    mode_t mode() const { return mode_; }

private:
    static bool Fail(std::string* error, std::string text)
    {
        if (error)
            *error = std::move(text);
        return false;
    }

    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
    mode_t mode_ = 0644;
};

// A new file written under a temporary name in the target's folder and
// renamed to the target, without replacing anything, when committed. A
// writer that is not committed removes its temporary file.
class NewFile {
public:
    explicit NewFile(fs::path target) : target_(std::move(target)) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // temp_ is non-empty only between a successful Create and a successful Commit, so this removes
    // the unfinished file on every early return and leaves a committed one alone.
    ~NewFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!temp_.empty())
            unlink(temp_.c_str());
    }

    bool Create(mode_t mode, std::string* error)
    {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling symbolic link at the target also
        // counts as existing. This check gives an early, clear message; the guarantee against
        // replacing comes from Commit.
        if (fs::exists(fs::symlink_status(target_, ec)))
            return Fail(error, target_.filename().string() + " exists already");
        // The temporary file sits in the target's own folder so that the rename stays within one
        // file system. For "song.mp3" the pattern is ".song.mp3.XXXXXX", whose last six characters
        // mkstemp replaces in place.
        std::string pattern = (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0)
            return Fail(error, SystemError("Cannot create " + target_.filename().string(), errno));
        // Remembered only once mkstemp has created the file, so the destructor never unlinks a
        // name this object does not own.
        temp_ = pattern;
        // mkstemp creates the file readable and writable by its owner alone, so the source's mode
        // has to be applied explicitly.
        fchmod(fd_, mode);
        return true;
    }

    bool Write(const unsigned char* data, uint64_t length, std::string* error)
    {
        // write may accept fewer bytes than asked for, so the loop advances by what was taken. A
        // length of zero writes nothing and succeeds.
        while (length > 0) {
            const ssize_t written = write(fd_, data, length);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return Fail(error, SystemError("Cannot write " + target_.filename().string(), errno));
            }
            data += written;
            length -= static_cast<uint64_t>(written);
        }
        return true;
    }

    // Flushes and closes the file; it is still under its temporary name.
    bool Finish(std::string* error)
    {
        // fsync comes before the rename so that write errors which surface late are seen while the
        // file still has its temporary name. Its errno is saved at once because close may
        // overwrite it.
        const bool synced = fsync(fd_) == 0;
        const int syncError = errno;
        const bool closed = close(fd_) == 0;
        const int closeError = errno;
        // Cleared even when close failed, since the descriptor must not be closed a second time by
        // the destructor.
        fd_ = -1;
        if (!synced)
            return Fail(error, SystemError("Cannot write " + target_.filename().string(), syncError));
        if (!closed)
            return Fail(error, SystemError("Cannot write " + target_.filename().string(), closeError));
        return true;
    }

    // Gives the finished file its name; fails when the name was taken meanwhile.
    bool Commit(std::string* error)
    {
        // The kernel checks for the target and renames in one step, so a file that appeared after
        // Create's check is still not overwritten.
        if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return Fail(error, SystemError("Cannot name " + target_.filename().string(), errno));
            // A file system without the flag: a hard link never replaces either.
            if (link(temp_.c_str(), target_.c_str()) != 0)
                return Fail(error, SystemError("Cannot name " + target_.filename().string(), errno));
            // After link the file has two names, and dropping the temporary one leaves just the
            // target.
            unlink(temp_.c_str());
        }
        temp_.clear();
        return true;
    }

    // Removes a committed file again (its sibling could not be committed).
    void Withdraw() { unlink(target_.c_str()); }

private:
    static bool Fail(std::string* error, std::string text)
    {
        if (error)
            *error = std::move(text);
        return false;
    }

    fs::path target_;
    std::string temp_;
    int fd_ = -1;
};

int SamplesPerFrame(const MpegHeader& header)
{
    if (header.layer == 1)
        return 384;
    if (header.layer == 3 && header.version != 0)
        return 576;
    return 1152;
}

// Bytes of side information after the header (and its CRC) of a Layer III frame.
uint64_t SideInfoSize(const MpegHeader& header)
{
    if (header.version == 0)
        return header.channels == 1 ? 17 : 32;
    return header.channels == 1 ? 9 : 17;
}

// Bit rate, padding and channel mode are left out on purpose, as they may change from frame to
// frame within one stream, for instance with a variable bit rate.
bool SameFormat(const MpegHeader& a, const MpegHeader& b)
{
    return a.layer == b.layer && a.version == b.version && a.sampling_index == b.sampling_index;
}

// A usable frame header at pos whose frame ends by limit.
bool FrameAt(const unsigned char* data, uint64_t pos, uint64_t limit, MpegHeader* header, uint64_t* length)
{
    // The bounds test must come first, since parsing reads four bytes at pos. On false, *header
    // may already have been overwritten, and *length is left as it was.
    if (pos + 4 > limit || orvane::engine::mpeg_parse_header(data + pos, header) != 1 ||
        !orvane::engine::mpeg_header_valid(*header))
        return false;
    const int frameLength = orvane::engine::mpeg_frame_length(*header);
    if (frameLength <= 4 || pos + static_cast<uint64_t>(frameLength) > limit)
        return false;
    *length = static_cast<uint64_t>(frameLength);
    return true;
}

// The start of a run of frames of one format (or of a single frame that
// ends exactly at limit), from pos on; limit when there is none.
uint64_t FindFrameRun(const unsigned char* data, uint64_t pos, uint64_t limit, const MpegHeader* format)
{
    // Tries each byte offset in turn. An 0xFF inside other data can look like a header by chance,
    // so a candidate counts only if further frames of the same format follow exactly where its
    // length says they should.
    for (; pos + 4 <= limit; ++pos) {
        if (data[pos] != 0xFF)
            continue;
        MpegHeader first{};
        uint64_t length = 0;
        if (!FrameAt(data, pos, limit, &first, &length) || (format && !SameFormat(first, *format)))
            continue;
        uint64_t next = pos + length;
        int run = 1;
        while (run < kFramesToSync && next < limit) {
            MpegHeader header{};
            if (!FrameAt(data, next, limit, &header, &length) || !SameFormat(header, first))
                break;
            next += length;
            ++run;
        }
        // A run shorter than three is accepted only when its last frame ends exactly at limit;
        // otherwise the last one or two frames before the tags could never be found again after
        // damaged bytes.
        if (run == kFramesToSync || next == limit)
            return pos;
    }
    return limit;
}

// Recognises a Layer III frame that carries stream statistics instead of sound. The Xing or Info
// mark follows the side information: for MPEG-1 stereo without a CRC that is 4 + 32 = byte 36, for
// mono 4 + 17 = byte 21.
bool IsInfoFrame(const unsigned char* data, uint64_t pos, uint64_t length, const MpegHeader& header, std::string* tag)
{
    if (header.layer != 3)
        return false;
    const uint64_t xing = 4 + (header.protection ? 2 : 0) + SideInfoSize(header);
    if (xing + 4 <= length) {
        const std::string found(reinterpret_cast<const char*>(data + pos + xing), 4);
        if (found == "Xing" || found == "Info") {
            *tag = found;
            return true;
        }
    }
    constexpr uint64_t kVbriOffset = 36;
    // VBRI has a fixed place whatever the channel mode. It is reported as "Xing" because
    // MakeInfoFrame writes only the Xing layout, so a cut or joined file gets a Xing frame in its
    // stead.
    if (kVbriOffset + 4 <= length && std::memcmp(data + pos + kVbriOffset, "VBRI", 4) == 0) {
        *tag = "Xing";
        return true;
    }
    return false;
}

bool Fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// Strips tags from both ends first and then walks the frames between them, so that tag bytes are
// never taken for audio. *layout is reset at the start and holds partial results when the scan
// fails.
bool ScanMapped(const MappedFile& file, Mp3Layout* layout, std::string* error)
{
    const unsigned char* data = file.data();
    const uint64_t size = file.size();
    *layout = Mp3Layout{};
    layout->fileSize = size;

    uint64_t head = 0;
    while (head + kId3v2HeaderSize <= size && std::memcmp(data + head, "ID3", 3) == 0) {
        const unsigned char* p = data + head;
        // ID3v2 sizes use seven bits per byte. A set top bit means this is no valid tag, and the
        // bytes are left to the frame search.
        if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
            break;
        // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257; with the 10-byte header the tag takes 267
        // bytes, or 277 with a footer. The loop then looks for another tag directly behind it.
        uint64_t tagSize = (uint64_t(p[6]) << 21) | (uint64_t(p[7]) << 14) | (uint64_t(p[8]) << 7) | p[9];
        tagSize += kId3v2HeaderSize + ((p[5] & 0x10) ? kId3v2HeaderSize : 0);
        if (head + tagSize > size)
            break;
        head += tagSize;
    }
    layout->headEnd = head;

    uint64_t tail = size;
    // ID3v1 is tested before APE because it occupies the very last 128 bytes, with an APE tag in
    // front of it. Both tests need room behind head, so the tail never overlaps the leading tags.
    if (tail >= head + kId3v1Size && std::memcmp(data + tail - kId3v1Size, "TAG", 3) == 0)
        tail -= kId3v1Size;
    if (tail >= head + kApeFooterSize && std::memcmp(data + tail - kApeFooterSize, "APETAGEX", 8) == 0) {
        const unsigned char* footer = data + tail - kApeFooterSize;
        // The stored size covers the items and the footer but not the optional header. A stored
        // 232 with the header flag set therefore removes 264 bytes.
        uint64_t apeSize = ReadLittleEndian(footer + 12);
        if (ReadLittleEndian(footer + 20) & kApeHasHeader)
            apeSize += kApeFooterSize;
        // A size too small for its own footer, or reaching back into the leading tags, is ignored
        // and the tail stays where it was.
        if (apeSize >= kApeFooterSize && apeSize <= tail - head)
            tail -= apeSize;
    }
    layout->tailBegin = tail;

    uint64_t pos = FindFrameRun(data, head, tail, nullptr);
    if (pos >= tail)
        return Fail(error, "No MPEG audio found");
    MpegHeader format{};
    uint64_t length = 0;
    // FindFrameRun returns just a position, so the header is parsed again. The result needs no
    // check, as the same call with the same bounds has just succeeded there.
    FrameAt(data, pos, tail, &format, &length);
    layout->sampleRate = orvane::engine::mpeg_sample_rate(format);
    layout->samplesPerFrame = SamplesPerFrame(format);
    if (IsInfoFrame(data, pos, length, format, &layout->infoTag)) {
        layout->hasInfoFrame = true;
        // The info frame is skipped and not listed in frames. Its counts describe the whole
        // source, so WriteHead builds a new one for each result.
        pos += length;
    }
    while (pos < tail) {
        MpegHeader header{};
        if (!FrameAt(data, pos, tail, &header, &length) || !SameFormat(header, format)) {
            // Bytes that form no matching frame are stepped over until a run in the same format
            // begins. They belong to no entry in frames, so they are not copied to a result; when
            // no run is left, pos becomes tail and the loop ends.
            pos = FindFrameRun(data, pos + 1, tail, &format);
            continue;
        }
        // Taken from the first real audio frame, not from the info frame, as the pattern for
        // MakeInfoFrame and for the format test in JoinMp3Files.
        if (layout->frames.empty())
            layout->firstHeader = ReadBigEndian(data + pos);
        layout->frames.push_back(pos);
        layout->frameSizes.push_back(static_cast<uint32_t>(length));
        pos += length;
    }
    if (layout->frames.empty())
        return Fail(error, "No MPEG audio found");
    return true;
}

// A Xing or Info frame that counts frameCount frames of audioBytes bytes, in
// the format of the layout's first audio frame.
std::vector<unsigned char> MakeInfoFrame(const Mp3Layout& layout, uint64_t frameCount, uint64_t audioBytes)
{
    unsigned char bytes[4];
    WriteBigEndian(bytes, layout.firstHeader);
    // Without a CRC the tag offset is simply 4 plus the side information, and no checksum has to
    // be computed for the new frame.
    bytes[1] |= 0x01;  // no CRC
    bytes[2] &= static_cast<unsigned char>(~0x02);  // no padding
    MpegHeader header{};
    orvane::engine::mpeg_parse_header(bytes, &header);
    const uint64_t tagOffset = 4 + SideInfoSize(header);
    // The 16 bytes are the mark, the flags, the frame count and the byte count. An MPEG-2 mono
    // frame needs 4 + 9 + 16 = 29 bytes; at 8 kbps and 24000 Hz it has only 24, so the next rate,
    // 16 kbps with 48 bytes, is taken.
    const uint64_t needed = tagOffset + 16;
    int frameLength = orvane::engine::mpeg_frame_length(header);
    // A low bitrate's frame may be too small for the tag: take a higher one.
    for (int index = header.bitrate_index + 1; frameLength < static_cast<int>(needed) && index < 15; ++index) {
        // The bit rate index is the high half of the third header byte; the low half keeps the
        // sampling rate. Index 15 is not a valid rate, so the loop stops before it.
        bytes[2] = static_cast<unsigned char>((bytes[2] & 0x0F) | (index << 4));
        orvane::engine::mpeg_parse_header(bytes, &header);
        frameLength = orvane::engine::mpeg_frame_length(header);
    }
    std::vector<unsigned char> frame(static_cast<size_t>(frameLength), 0);
    std::memcpy(frame.data(), bytes, 4);
    std::memcpy(frame.data() + tagOffset, layout.infoTag.empty() ? "Info" : layout.infoTag.c_str(), 4);
    WriteBigEndian(frame.data() + tagOffset + 4, kXingFramesAndBytes);
    WriteBigEndian(frame.data() + tagOffset + 8, static_cast<uint32_t>(frameCount));
    // The byte count includes this info frame itself, whereas the frame count covers audio frames
    // only.
    WriteBigEndian(frame.data() + tagOffset + 12, static_cast<uint32_t>(audioBytes + frame.size()));
    return frame;
}

uint64_t FrameBytes(const Mp3Layout& layout, uint64_t first, uint64_t last)
{
    uint64_t total = 0;
    for (uint64_t i = first; i < last; ++i)
        total += layout.frameSizes[i];
    return total;
}

// Frames [first, last) of a mapped file, in runs of adjacent frames.
bool WriteFrames(NewFile& out, const MappedFile& file, const Mp3Layout& layout, uint64_t first, uint64_t last,
                 std::string* error)
{
    uint64_t i = first;
    while (i < last) {
        // Frames that touch are written in one call. With offsets 1000, 1417 and 1900 and sizes
        // 417, 418 and 417, the first write covers 1000 to 1835 and a second starts at 1900,
        // leaving out the 65 bytes between.
        const uint64_t begin = layout.frames[i];
        uint64_t end = begin + layout.frameSizes[i];
        for (++i; i < last && layout.frames[i] == end; ++i)
            end += layout.frameSizes[i];
        if (!out.Write(file.data() + begin, end - begin, error))
            return false;
    }
    return true;
}

// The info frame precedes the audio, so its counts must be known before any frame is written;
// callers work them out from the layout. A source without such a frame gets none.
bool WriteHead(NewFile& out, const MappedFile& file, const Mp3Layout& layout, uint64_t frameCount, uint64_t audioBytes,
               std::string* error)
{
    if (!out.Write(file.data() + layout.headBegin, layout.headEnd - layout.headBegin, error))
        return false;
    if (!layout.hasInfoFrame)
        return true;
    const std::vector<unsigned char> info = MakeInfoFrame(layout, frameCount, audioBytes);
    return out.Write(info.data(), info.size(), error);
}

bool WriteTail(NewFile& out, const MappedFile& file, const Mp3Layout& layout, std::string* error)
{
    return out.Write(file.data() + layout.tailBegin, layout.fileSize - layout.tailBegin, error);
}

// The source as it was scanned: a file that changed since is not cut.
bool OpenUnchanged(const fs::path& path, const Mp3Layout& layout, MappedFile* file, std::string* error)
{
    if (!file->Open(path, error))
        return false;
    // The layout's offsets all lie within fileSize, so an equal size keeps every later read inside
    // the mapping.
    if (file->size() != layout.fileSize)
        return Fail(error, path.filename().string() + " changed while it was read");
    return true;
}

}  // namespace

double Mp3Layout::Duration() const
{
    if (sampleRate <= 0)
        return 0;
    // Converted to double before multiplying, so the sample total cannot overflow an integer. 100
    // frames of 1152 samples at 44100 Hz last about 2.61 seconds.
    return static_cast<double>(frames.size()) * samplesPerFrame / sampleRate;
}

// The mapping ends with this call; the layout holds only offsets and copied values, so it can be
// kept and passed to CutMp3File later.
bool ScanMp3File(const fs::path& path, Mp3Layout* layout, std::string* error)
{
    MappedFile file;
    if (!file.Open(path, error))
        return false;
    return ScanMapped(file, layout, error);
}

uint64_t NearestFrame(const Mp3Layout& layout, double fraction)
{
    // Written as a negated comparison so that NaN also gives 0. Both 0 and the frame count are
    // possible results, and CutMp3File refuses either as a cut.
    if (!(fraction > 0))
        return 0;
    if (fraction >= 1)
        return layout.FrameCount();
    return static_cast<uint64_t>(std::llround(fraction * static_cast<double>(layout.FrameCount())));
}

bool MoveFileWithoutReplacing(const fs::path& from, const fs::path& to, std::string* error)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a file system or kernel that lacks the flag leads to the hard link. Other errors, such
    // as an existing target or a move to another file system, are reported as they are.
    if (errno != EINVAL && errno != ENOSYS)
        return Fail(error, SystemError("Cannot rename " + from.filename().string(), errno));
    if (link(from.c_str(), to.c_str()) != 0)
        return Fail(error, SystemError("Cannot rename " + from.filename().string(), errno));
    unlink(from.c_str());
    return true;
}

bool CutMp3File(const fs::path& source, const Mp3Layout& layout, uint64_t cut, const fs::path& part1,
                const fs::path& part2, std::string* error)
{
    // Each part must hold at least one frame. With 100 frames, cuts 1 to 99 are valid, and a cut
    // at 40 gives frames 0 to 39 and 40 to 99.
    if (cut == 0 || cut >= layout.FrameCount())
        return Fail(error, "The pointer is at the start or the end of " + source.filename().string());
    MappedFile file;
    if (!OpenUnchanged(source, layout, &file, error))
        return false;
    const uint64_t count = layout.FrameCount();
    NewFile first(part1);
    NewFile second(part2);
    if (!first.Create(file.mode(), error) || !second.Create(file.mode(), error))
        return false;
    if (!WriteHead(first, file, layout, cut, FrameBytes(layout, 0, cut), error) ||
        !WriteFrames(first, file, layout, 0, cut, error) || !WriteTail(first, file, layout, error) ||
        !first.Finish(error))
        return false;
    if (!WriteHead(second, file, layout, count - cut, FrameBytes(layout, cut, count), error) ||
        !WriteFrames(second, file, layout, cut, count, error) || !WriteTail(second, file, layout, error) ||
        !second.Finish(error))
        return false;
    // Names are given only now that both parts are completely written. If the first commit fails,
    // the destructors remove both temporary files.
    if (!first.Commit(error))
        return false;
    if (!second.Commit(error)) {
        // The first part already has its final name and its destructor no longer removes it, so it
        // is withdrawn here to keep the result all or nothing.
        first.Withdraw();
        return false;
    }
    return true;
}

bool JoinMp3Files(const fs::path& first, const fs::path& second, const fs::path& target, std::string* error)
{
    MappedFile file1, file2;
    Mp3Layout layout1, layout2;
    if (!file1.Open(first, error) || !ScanMapped(file1, &layout1, error))
        return false;
    if (!file2.Open(second, error) || !ScanMapped(file2, &layout2, error))
        return false;
    // The mask keeps the top 15 header bits: sync, version and layer. The CRC bit, bit rate and
    // channel mode may differ between the two files.
    if (layout1.sampleRate != layout2.sampleRate || layout1.samplesPerFrame != layout2.samplesPerFrame ||
        ((layout1.firstHeader ^ layout2.firstHeader) & 0xFFFE0000u) != 0)
        return Fail(error,
                    first.filename().string() + " and " + second.filename().string() +
                        " are not of the same MPEG format");
    const uint64_t count1 = layout1.FrameCount();
    const uint64_t count2 = layout2.FrameCount();
    NewFile out(target);
    if (!out.Create(file1.mode(), error))
        return false;
    // Only the frames of the second file are copied. Its tags and info frame are dropped, and
    // whether the result has an info frame depends on the first file alone.
    if (!WriteHead(out, file1, layout1, count1 + count2,
                   FrameBytes(layout1, 0, count1) + FrameBytes(layout2, 0, count2), error) ||
        !WriteFrames(out, file1, layout1, 0, count1, error) || !WriteFrames(out, file2, layout2, 0, count2, error) ||
        !WriteTail(out, file1, layout1, error) || !out.Finish(error))
        return false;
    return out.Commit(error);
}

}  // namespace library
