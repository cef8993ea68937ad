/*
 * Makes test audio with ffmpeg and measures it again. An expression for a tone with a silent gap
 * becomes an aevalsrc graph, which is encoded either to an MP3 file of fixed length or, by
 * FfmpegFeeder, to an endless stream sent to a server. probe() and toneFrequency() are the
 * checking side: one asks ffprobe about a file, the other works on decoded samples.
 */
#include "support/ffmpeg_tools.h"

#include "support/media_fixtures.h"

#include <cmath>
#include <cstdio>

namespace orvane::test {

namespace {

// Six significant digits without trailing zeros: 2.5 gives "2.5" and 440.0 gives "440".
std::string number(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string source(const std::string& expression, int sampleRate, int channels, double seconds)
{
    std::string graph =
        "aevalsrc='" + expression + "':s=" + std::to_string(sampleRate) + ":c=" + (channels == 1 ? "mono" : "stereo");
    // Without a duration aevalsrc never ends, which is what the feeder asks for by passing 0
    // seconds.
    if (seconds > 0) {
        graph += ":d=" + number(seconds);
    }
    return graph;
}

}  // namespace

std::string toneSilenceExpression(double silenceStart, double silenceSeconds, double periodSeconds, double frequencyHz,
                                  double amplitude)
{
    // With a period the gap's limits are compared with the time inside the current period, so it
    // comes back in every one; with 0 it comes once.
    const std::string time = periodSeconds > 0 ? "mod(t\\," + number(periodSeconds) + ")" : "t";
    // The product of the two comparisons acts as a logical and. A gap at 2 of 1 second, 440 Hz and
    // amplitude 0.5 gives if(gte(t\,2)*lt(t\,3)\,0\,0.5*sin(2*PI*440*t)). The commas are escaped
    // because a bare one would separate filters. The sine uses t itself, not the time in the
    // period.
    return "if(gte(" + time + "\\," + number(silenceStart) + ")*lt(" + time + "\\," +
        number(silenceStart + silenceSeconds) + ")\\,0\\," + number(amplitude) + "*sin(2*PI*" + number(frequencyHz) +
        "*t))";
}

bool makeMp3(const std::string& path, const std::string& expression, double seconds, int bitrateKbps, int sampleRate,
             int channels)
{
    // Leaves out the Xing frame and the ID3v2 tag, so the file starts with ordinary audio frames.
    return runFfmpeg({"-f", "lavfi", "-i", source(expression, sampleRate, channels, seconds), "-c:a", "libmp3lame",
                      "-b:a", std::to_string(bitrateKbps) + "k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
                      path});
}

bool makeToneSilenceMp3(const std::string& path, const ToneSilenceMp3& spec)
{
    const double total = spec.toneSeconds + spec.silenceSeconds + spec.toneAfterSeconds;
    return makeMp3(path,
                   toneSilenceExpression(spec.toneSeconds, spec.silenceSeconds, 0, spec.frequencyHz, spec.amplitude),
                   total, spec.bitrateKbps, spec.sampleRate, spec.channels);
}

bool FfmpegFeeder::start(const std::string& sourceUrl, const FeedOptions& options, const std::string& logPath)
{
    // Each period is tone first, then silence up to its end: a period of 10 with 2 seconds of
    // silence sounds from 0 to 8 and is silent from 8 to 10.
    const double toneSeconds = options.periodSeconds - options.silenceSeconds;
    // -re makes ffmpeg read its input at playing speed; without it the endless tone would be sent
    // as fast as it can be encoded. -nostdin keeps it from reading the test's terminal.
    return process_.start({"ffmpeg",
                           "-nostdin",
                           "-v",
                           "error",
                           "-re",
                           "-f",
                           "lavfi",
                           "-i",
                           source(toneSilenceExpression(toneSeconds, options.silenceSeconds, options.periodSeconds,
                                                        options.frequencyHz, options.amplitude),
                                  options.sampleRate, 2, 0),
                           "-c:a",
                           "libmp3lame",
                           "-b:a",
                           std::to_string(options.bitrateKbps) + "k",
                           "-content_type",
                           "audio/mpeg",
                           "-ice_name",
                           options.name,
                           "-ice_description",
                           options.description,
                           "-ice_url",
                           options.url,
                           "-ice_genre",
                           options.genre,
                           "-f",
                           "mp3",
                           sourceUrl},
                          logPath);
}

std::string probe(const std::string& path, const std::string& entry)
{
    // csv=p=0 drops the section name, so a single entry comes back as the bare value once the line
    // end is cut off.
    std::string text =
        runProgram({"ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", path}, 60).output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

double toneFrequency(const std::vector<float>& samples, int sampleRate, int channels, double* level)
{
    const size_t window = static_cast<size_t>(sampleRate) / 4;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    double frequency = 0;
    *level = 0;
    // Windows of a quarter second overlap by half: at 44100 Hz they are 11025 frames long and
    // start 5512 frames apart. Input shorter than one window leaves both results at 0.
    for (size_t start = 0; start + window <= frames; start += window / 2) {
        double sum = 0;
        int crossings = 0;
        for (size_t i = start; i < start + window; ++i) {
            // Only the first channel of each frame is measured.
            const float sample = samples[i * static_cast<size_t>(channels)];
            sum += static_cast<double>(sample) * sample;
            if (i > start && (samples[(i - 1) * static_cast<size_t>(channels)] < 0) != (sample < 0))
                ++crossings;
        }
        const double rms = std::sqrt(sum / static_cast<double>(window));
        // The loudest window decides, so one that lies partly in a silent gap does not spoil the
        // frequency.
        if (rms > *level) {
            *level = rms;
            // A sine changes sign twice per cycle. 220 changes in 11025 frames at 44100 Hz give
            // 220 / 2 * 44100 / 11025 = 440 Hz.
            frequency = crossings / 2.0 * sampleRate / static_cast<double>(window);
        }
    }
    return frequency;
}

}  // namespace orvane::test
