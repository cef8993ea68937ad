// MP3 files for the library's tests: made with ffmpeg (tags, an Info frame),
// long files put together from the frames of a short one, and what ffmpeg
// and ffprobe read back from a file.
#pragma once

#include <string>

namespace library::test {

struct TaggedMp3 {
    double seconds = 12;
    int bitrateKbps = 128;
    int sampleRate = 44100;
    int channels = 2;
    std::string title = "Nachtfahrt über Köln";
    std::string artist = "Orvane Test Band";
    bool id3v1 = true;
};

// A tone over noise encoded by ffmpeg with ID3v2 (and ID3v1) tags and a
// Xing/Info frame; false when ffmpeg failed.
bool makeTaggedMp3(const std::string& path, const TaggedMp3& spec = {});
// A file of hours of audio: the frames of a short ffmpeg-made mono 8 kHz
// file repeated, with an ID3v1 tag; false when ffmpeg failed.
bool makeLongMp3(const std::string& path, double hours);
// The audio frames as ffmpeg's demuxer hands them out (tags and the
// Xing/Info frame left out), concatenated; empty on failure.
std::string audioFrames(const std::string& path);
// ffprobe's duration in seconds; -1 on failure.
double probeDuration(const std::string& path);
// A format tag as ffprobe reads it ("" when absent).
std::string probeTag(const std::string& path, const std::string& tag);
// mpg123 decodes the file without a word on stderr and exits 0.
bool decodesCleanlyWithMpg123(const std::string& path, std::string* messages);
// ffmpeg decodes the file without an error.
bool decodesCleanlyWithFfmpeg(const std::string& path, std::string* messages);

}  // namespace library::test
