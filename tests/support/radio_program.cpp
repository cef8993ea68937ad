/*
 * Builds an MP3 of tones split by silences, turns it into what a radio station would send, and
 * checks recordings against it. programTracks() lays out the times, makeRadioProgram() has ffmpeg
 * encode them once per shape, and stationHeader() and stationBody() make the response with titles
 * put between the audio bytes. locateInProgram() and heardTone() work the other way, from a
 * recorded file or its samples back to the program. Times become bytes through byteAt(), which
 * relies on a constant bitrate.
 */
#include "support/radio_program.h"

#include "support/child_process.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

namespace orvane::test {

namespace {

constexpr double kFirstFrequencyHz = 330;
constexpr double kFrequencyStepHz = 110;
constexpr double kAmplitude = 0.4;
constexpr int kEncodeTimeoutMs = 120000;
// Titles in several languages and scripts, as stations send them in UTF-8.
constexpr const char* kTitles[] = {
    "Program - Track 1",   "Café Müller – Ünïcödé", "Кино - Группа крови",
    "宇多田ヒカル - 初恋", "Ελληνικά - Τραγούδι",   "Program - Track 6",
};

std::string number(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The source as one aevalsrc expression (commas escaped for the graph).
std::string programExpression(const std::vector<ProgramTrack>& tracks)
{
    std::string expression;
    for (const ProgramTrack& track : tracks) {
        if (!expression.empty()) {
            expression += "+";
        }
        expression += "gte(t\\," + number(track.toneStart) + ")*lt(t\\," + number(track.toneEnd) + ")*" +
            number(kAmplitude) + "*sin(2*PI*" + number(track.frequencyHz) + "*t)";
    }
    return expression;
}

}  // namespace

size_t RadioProgram::byteAt(double seconds) const
{
    // The encoder puts its delay in front, so a moment of the source lies that much later in the
    // file. Times before the file give 0, those past its end its size.
    const double byte = std::max(0.0, (seconds + kEncoderDelaySeconds) * kByteRate);
    return std::min(mp3.size(), static_cast<size_t>(std::llround(byte)));
}

size_t RadioProgram::trackAt(double seconds) const
{
    size_t index = 0;
    while (index + 1 < tracks.size() && seconds >= tracks[index + 1].toneStart) {
        ++index;
    }
    return index;
}

std::vector<ProgramTrack> programTracks(const std::vector<double>& toneSeconds, double silenceSeconds)
{
    std::vector<ProgramTrack> tracks;
    double at = 0;
    for (size_t i = 0; i < toneSeconds.size(); ++i) {
        ProgramTrack track;
        track.title = i < std::size(kTitles) ? kTitles[i] : "Program - Track " + std::to_string(i + 1);
        track.frequencyHz = kFirstFrequencyHz + kFrequencyStepHz * static_cast<double>(i);
        track.toneStart = at;
        track.toneEnd = at + toneSeconds[i];
        // Tones of 3 and 2 seconds with a silence of 0.6 run from 0 to 3 and from 3.6 to 5.6;
        // programSource() adds the last silence and makes it 6.2.
        at = track.toneEnd + silenceSeconds;
        tracks.push_back(track);
    }
    return tracks;
}

std::string programSource(const std::vector<ProgramTrack>& tracks, double silenceSeconds, int channels)
{
    const double seconds = tracks.empty() ? 0 : tracks.back().toneEnd + silenceSeconds;
    return "aevalsrc='" + programExpression(tracks) + "':s=" + std::to_string(RadioProgram::kSampleRate) +
        ":c=" + (channels == 1 ? "mono" : "stereo") + ":d=" + number(seconds);
}

bool makeRadioProgram(const std::vector<double>& toneSeconds, double silenceSeconds, RadioProgram& program)
{
    static std::mutex mutex;
    static std::map<std::string, RadioProgram> made;

    RadioProgram shape;
    shape.silenceSeconds = silenceSeconds;
    shape.tracks = programTracks(toneSeconds, silenceSeconds);
    std::string key = number(silenceSeconds);
    for (double tone : toneSeconds) {
        key += "/" + number(tone);
    }

    // Held while ffmpeg runs, so a second caller waits for the result instead of encoding the same
    // shape again. A failed encoding is kept as well, as an empty mp3, and gives false for that
    // shape from then on.
    std::lock_guard lock(mutex);
    auto found = made.find(key);
    if (found == made.end()) {
        // A folder of its own: a test may point the temp folder elsewhere
        // and remove it between two programs.
        const TempDir folder;
        const std::string path = folder.file("program.mp3");
        const std::string source = programSource(shape.tracks, silenceSeconds, 2);
        // 128k is a constant bitrate, and without the Xing frame and the ID3v2 tag the file begins
        // with the audio itself; byteAt() counts on both.
        const bool encoded =
            runCommand({"ffmpeg", "-nostdin",       "-v",   "error",      "-y",   "-f",   "lavfi",
                        "-i",     source,           "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing",
                        "0",      "-id3v2_version", "0",    "-f",         "mp3",  path},
                       kEncodeTimeoutMs) == 0;
        shape.mp3 = encoded ? readFile(path) : std::string();
        found = made.emplace(key, shape).first;
    }
    program = found->second;
    return !program.mp3.empty();
}

std::vector<size_t> titleChangesNearSilences(const RadioProgram& program, const std::vector<double>& offsets)
{
    std::vector<size_t> changes;
    for (size_t i = 0; i + 1 < program.tracks.size(); ++i) {
        // The offsets are used in turn, in seconds from each silence's start; with two or more
        // tracks there must be at least one.
        changes.push_back(program.byteAt(program.silenceStart(i) + offsets[i % offsets.size()]));
    }
    return changes;
}

bool makeCloseChangesProgram(int metaInterval, RadioProgram& program, StationPlan& plan)
{
    constexpr double kSilenceSeconds = 0.6;
    constexpr double kFirstToneSeconds = 3.0;
    const double block = static_cast<double>(metaInterval) / RadioProgram::kByteRate;
    std::vector<double> tones;
    for (const double blocks : {2.3, 2.0, 2.6, 2.9, 2.2, 2.5, 3.0, 2.4}) {
        // A tone and its silence together last this many metadata blocks. With blocks of 1 second
        // the first tone would be 2.3 - 0.6 = 1.7 seconds and is raised to 3. Blocks must be
        // longer than 0.3 seconds, or the shortest tone would not be above 0.
        tones.push_back(blocks * block - kSilenceSeconds);
    }
    // The first title is told in the first metadata block.
    tones[0] = std::max(tones[0], kFirstToneSeconds);
    if (!makeRadioProgram(tones, kSilenceSeconds, program)) {
        return false;
    }
    std::vector<double> offsets;
    for (const double share : {-0.25, 0.1, 0.45, 0.75}) {
        offsets.push_back(share * block);
    }
    plan.metaInterval = metaInterval;
    plan.titleChanges = titleChangesNearSilences(program, offsets);
    return true;
}

std::string stationHeader(const StationPlan& plan)
{
    const std::string interval = std::to_string(plan.metaInterval);
    if (plan.style == StationStyle::Shoutcast) {
        return "ICY 200 OK\r\nicy-notice1:<BR>This stream requires Winamp<BR>\r\nicy-notice2:SHOUTcast Distributed "
               "Network Audio Server/Linux v1.9.8<BR>\r\nicy-name:" +
            plan.name +
            "\r\nicy-genre:Test\r\nicy-url:http://127.0.0.1/\r\ncontent-type:audio/mpeg\r\nicy-pub:0\r\n"
            "icy-metaint:" +
            interval + "\r\nicy-br:128\r\n\r\n";
    }
    return "HTTP/1.0 200 OK\r\nContent-Type: "
           "audio/mpeg\r\nicy-br:128\r\nicy-description:generated\r\nicy-genre:Test\r\n"
           "icy-name:" +
        plan.name + "\r\nicy-pub:0\r\nServer: Icecast 2.4.4\r\nCache-Control: no-cache\r\nicy-metaint:" + interval +
        "\r\n\r\n";
}

// Block counting starts anew at from, as for a client that connects there. metaInterval must be
// above 0, or the loop would not move on, and the program needs at least one track.
std::string stationBody(const RadioProgram& program, const StationPlan& plan, size_t from, size_t to)
{
    to = std::min(to, program.mp3.size());
    const auto titleAt = [&](size_t byte) {
        size_t index = 0;
        // Counts the changes at or before the byte, so they must be in rising order: changes at
        // 100 and 200 give index 1 for byte 150 and 2 for 200.
        while (index < plan.titleChanges.size() && byte >= plan.titleChanges[index]) {
            ++index;
        }
        return program.tracks[std::min(index, program.tracks.size() - 1)].title;
    };
    std::string body;
    std::string sent;
    const size_t interval = static_cast<size_t>(plan.metaInterval);
    for (size_t at = from; at < to; at += interval) {
        const size_t end = std::min(at + interval, to);
        body.append(program.mp3, at, end - at);
        if (end - at < interval) {
            break;  // the connection ends inside the block
        }
        // Metadata follows its block, so the title is the one valid at the block's end.
        const std::string title = titleAt(end);
        // Shoutcast style repeats the title in each metadata block; the other sends it when it
        // changes, at first because sent is empty, and an empty block otherwise.
        if (plan.style == StationStyle::Shoutcast) {
            body += icyMetadataBlock("StreamTitle='" + title + "';StreamUrl='';");
        } else if (title != sent) {
            body += icyMetadataBlock(streamTitle(title));
        } else {
            body += icyMetadataBlock("");
        }
        sent = title;
    }
    return body;
}

ProgramStretch locateInProgram(const RadioProgram& program, const std::string& file)
{
    constexpr size_t kId3v2Size = 1600;
    constexpr size_t kId3v1Size = 128;
    ProgramStretch stretch;
    // The ID3v2 tag is taken to fill exactly 1600 bytes; the audio after it must appear unchanged
    // in the program to be found.
    if (file.size() < kId3v2Size || file.compare(0, 3, "ID3") != 0) {
        return stretch;
    }
    std::string audio = file.substr(kId3v2Size);
    if (audio.size() >= kId3v1Size && audio.compare(audio.size() - kId3v1Size, 3, "TAG") == 0) {
        stretch.tagged = true;
        audio.resize(audio.size() - kId3v1Size);
    }
    const size_t at = program.mp3.find(audio);
    if (audio.empty() || at == std::string::npos) {
        return stretch;
    }
    stretch.found = true;
    stretch.start = at;
    stretch.end = at + audio.size();
    return stretch;
}

// Measures pitch by zero crossings in tenths of a second, on the first channel only. A 330 Hz tone
// has 33 cycles and about 66 crossings in a tenth: 66 / 2 * 10 = 330. One crossing more or less
// shifts that by 5 Hz.
HeardTone heardTone(const std::vector<float>& samples, int channels, int sampleRate)
{
    constexpr float kHysteresis = 0.05f;
    constexpr double kToneLevel = 0.25;  // RMS of a tenth that is tone
    const size_t tenth = static_cast<size_t>(sampleRate) / 10;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    std::vector<double> frequencies;  // of each tenth; negative when not loud
    for (size_t start = 0; start + tenth <= frames; start += tenth) {
        double energy = 0;
        int crossings = 0;
        int sign = 0;
        for (size_t i = start; i < start + tenth; ++i) {
            const float sample = samples[i * static_cast<size_t>(channels)];
            energy += static_cast<double>(sample) * sample;
            // Between the two thresholds the last sign stays, so small noise around zero adds no
            // crossings.
            const int now = sample > kHysteresis ? 1 : sample < -kHysteresis ? -1 : sign;
            crossings += sign != 0 && now != sign ? 1 : 0;
            sign = now;
        }
        const bool loud = std::sqrt(energy / static_cast<double>(tenth)) >= kToneLevel;
        frequencies.push_back(loud ? crossings / 2.0 * 10 : -1);
    }
    // A tenth across a tone's edge has fewer crossings: only tenths between
    // two loud ones count.
    HeardTone tone;
    for (size_t i = 1; i + 1 < frequencies.size(); ++i) {
        if (frequencies[i - 1] < 0 || frequencies[i] < 0 || frequencies[i + 1] < 0) {
            continue;
        }
        tone.lowest = tone.loudTenths == 0 ? frequencies[i] : std::min(tone.lowest, frequencies[i]);
        tone.highest = std::max(tone.highest, frequencies[i]);
        ++tone.loudTenths;
    }
    return tone;
}

}  // namespace orvane::test
