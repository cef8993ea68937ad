// Lossless cutting and joining of MP3 files for the stream editor: a file is
// cut between two audio frames and two files are joined frame after frame,
// so that no frame is ever changed. Each result keeps the tags of its source
// (the ID3v2 tag in front, the ID3v1 and APE tags at the end) and gets a new
// Xing/Info frame with its own frame count when its source had one. Results
// are written beside the source under a temporary name and renamed into
// place only when whole, never over an existing file; a failure leaves no
// file behind, and the sources are only read. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace library {

// Where the parts of an MP3 file lie.
struct Mp3Layout {
    uint64_t fileSize = 0;
    uint64_t headBegin = 0, headEnd = 0;  // the leading ID3v2 tag(s)
    uint64_t tailBegin = 0;  // the trailing tags run from here to the end
    bool hasInfoFrame = false;  // a Xing, Info or VBRI frame before the audio
    std::string infoTag;  // "Xing" or "Info" of that frame
    std::vector<uint64_t> frames;  // offset of every audio frame, in order
    std::vector<uint32_t> frameSizes;  // bytes of every audio frame
    uint32_t firstHeader = 0;  // the first audio frame's header, big-endian
    int sampleRate = 0;
    int samplesPerFrame = 0;

    uint64_t FrameCount() const { return frames.size(); }
    // Seconds of audio.
    double Duration() const;
};

// Reads where the tags and frames of the file lie. False, with a reason in
// *error, when the file cannot be read or holds no MPEG audio.
bool ScanMp3File(const std::filesystem::path& path, Mp3Layout* layout, std::string* error);

// The audio frame nearest to fraction (0 to 1) of the file's frames.
uint64_t NearestFrame(const Mp3Layout& layout, double fraction);

// Writes frames [0, cut) of source to part1 and [cut, count) to part2. Both
// targets must not exist. False, with a reason, when cut leaves a part
// without audio or anything fails; then neither target exists.
bool CutMp3File(const std::filesystem::path& source, const Mp3Layout& layout, uint64_t cut,
                const std::filesystem::path& part1, const std::filesystem::path& part2, std::string* error);

// Writes the frames of first followed by those of second to target, with
// first's tags. target must not exist. False, with a reason, on failure;
// then target does not exist.
bool JoinMp3Files(const std::filesystem::path& first, const std::filesystem::path& second,
                  const std::filesystem::path& target, std::string* error);

// Gives a file a new name (a move within its file system), never over an
// existing file. False, with a reason, on failure.
bool MoveFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

}  // namespace library
