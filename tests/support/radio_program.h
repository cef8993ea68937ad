// A radio program for capture tests: tracks of a steady tone, each at its
// own frequency, with a short silence between them, encoded once with
// ffmpeg as 128 kbit/s MP3; and the ICY stream a station would send of it,
// with each title change placed near its silence, in the manner of an
// Icecast or a SHOUTcast server. Knowing where every tone and silence lies
// in the bytes, a test can tell exactly which part of the program a file
// holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::test {

struct ProgramTrack {
    std::string title;
    double frequencyHz = 0;
    double toneStart = 0;  // seconds of the source
    double toneEnd = 0;
};

struct RadioProgram {
    static constexpr int kByteRate = 16000;  // 128 kbit/s
    static constexpr int kSampleRate = 44100;
    // The encoder's delay: the decoded tone lies this much later than in
    // the source.
    static constexpr double kEncoderDelaySeconds = 1105.0 / kSampleRate;
    static constexpr double kFrameSeconds = 1152.0 / kSampleRate;

    std::string mp3;  // raw frames, no tags
    std::vector<ProgramTrack> tracks;
    double silenceSeconds = 0;

    // The byte where the audio of a source time lies.
    size_t byteAt(double seconds) const;
    // The source time of a byte of the stream.
    double secondsAt(size_t byte) const { return static_cast<double>(byte) / kByteRate - kEncoderDelaySeconds; }
    // The index of the track whose tone or following silence holds the
    // time; the first track for times before it.
    size_t trackAt(double seconds) const;
    // Start of the silence after track index (its tone's end).
    double silenceStart(size_t index) const { return tracks[index].toneEnd; }
};

// Tracks of the given tone lengths at 330, 440, 550 ... Hz, each followed by
// a silence, titled in several languages (all of them fit file names). Made once per shape and process; false
// when ffmpeg failed.
bool makeRadioProgram(const std::vector<double>& toneSeconds, double silenceSeconds, RadioProgram& program);

// The tracks of such a program, and its source for ffmpeg (-f lavfi -i):
// the tones and silences at kSampleRate, channels 1 or 2, in seconds.
std::vector<ProgramTrack> programTracks(const std::vector<double>& toneSeconds, double silenceSeconds);
std::string programSource(const std::vector<ProgramTrack>& tracks, double silenceSeconds, int channels);

enum class StationStyle {
    Icecast,  // "HTTP/1.0 200 OK", a title only when it changes
    Shoutcast,  // "ICY 200 OK", the title in every metadata block
};

// Where a station announces the titles: titleChanges[i] is the byte of the
// program from which track i + 1's title is current (the first track's
// title is current from the start).
struct StationPlan {
    StationStyle style = StationStyle::Icecast;
    int metaInterval = 16000;
    std::string name = "Program Radio";
    std::vector<size_t> titleChanges;
};

// Title changes placed relative to each track's silence: offsets[i % size]
// seconds after the silence that ends track i begins (negative: before).
std::vector<size_t> titleChangesNearSilences(const RadioProgram& program, const std::vector<double>& offsets);

// A program whose title changes come two to three metadata blocks of
// metaInterval apart (its tracks a block or two long; the first, whose
// title the first metadata block tells, at least 3 s), announced from a
// quarter block before their silence to three quarters after it, and the
// station's plan for it. False when ffmpeg failed.
bool makeCloseChangesProgram(int metaInterval, RadioProgram& program, StationPlan& plan);

// The response header of the station.
std::string stationHeader(const StationPlan& plan);
// What the station sends after its header to a listener that joins at byte
// from, up to byte to of the program: blocks of the metadata interval, each
// followed by a metadata block that carries the title current at its end.
std::string stationBody(const RadioProgram& program, const StationPlan& plan, size_t from, size_t to);

// Where a recorded MP3 file's audio lies in the program: the file less its
// 1600-byte ID3v2 tag in front and its 128-byte ID3v1 tag behind (when it
// has one) must be one stretch of the program.
struct ProgramStretch {
    bool found = false;
    bool tagged = false;  // the ID3v1 tag is there
    size_t start = 0;
    size_t end = 0;
};
ProgramStretch locateInProgram(const RadioProgram& program, const std::string& file);

// The tone heard in decoded samples: its frequency in each tenth of a second
// of the first channel that is tone all through (loud, and between two loud
// tenths), from zero crossings with a little hysteresis; lowest and highest.
struct HeardTone {
    double lowest = 0;
    double highest = 0;
    int loudTenths = 0;
};
HeardTone heardTone(const std::vector<float>& samples, int channels, int sampleRate);

}  // namespace orvane::test
