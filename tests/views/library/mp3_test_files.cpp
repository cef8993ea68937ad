/*
 * Makes the MP3 files the tests work on and reads results back through ffmpeg, ffprobe and mpg123
 * run as child processes, independent of the code under test. The makers report failure as false,
 * the readers as an empty string or -1, and none of them fails a test by itself, so callers have
 * to check what they get. Temporary files live in a directory of their own that lasts as long as
 * the call.
 */
#include "mp3_test_files.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace library::test {
namespace {

constexpr int kToolTimeoutMs = 120000;

// The tools end their output with a line break, which would spoil a comparison. Spaces at the end
// of a tag's value are lost too.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Mixes a steady tone with noise, so the frames differ and a lost or swapped one shows in a byte
// comparison. An ID3v2.3 tag is asked for in each case, the ID3v1 tag only if the spec wants it.
bool makeTaggedMp3(const std::string& path, const TaggedMp3& spec)
{
    const std::string seconds = std::to_string(spec.seconds);
    std::vector<std::string> arguments = {"-f",
                                          "lavfi",
                                          "-i",
                                          "sine=f=440:sample_rate=" + std::to_string(spec.sampleRate) + ":d=" + seconds,
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "anoisesrc=a=0.1:sample_rate=" + std::to_string(spec.sampleRate) +
                                              ":d=" + seconds,
                                          "-filter_complex",
                                          "amix=inputs=2",
                                          "-ac",
                                          std::to_string(spec.channels),
                                          "-ar",
                                          std::to_string(spec.sampleRate),
                                          "-b:a",
                                          std::to_string(spec.bitrateKbps) + "k",
                                          "-metadata",
                                          "title=" + spec.title,
                                          "-metadata",
                                          "artist=" + spec.artist,
                                          "-id3v2_version",
                                          "3",
                                          "-write_id3v1",
                                          spec.id3v1 ? "1" : "0",
                                          path};
    return orvane::test::runFfmpeg(arguments);
}

// Encodes a single minute and writes it over and over, which takes far less time than encoding
// hours of sound.
bool makeLongMp3(const std::string& path, double hours)
{
    orvane::test::TempDir dir;
    const std::string piece = dir.file("piece.mp3");
    constexpr int kPieceSeconds = 60;
    // Without the Xing frame and the ID3v2 tag the piece is nothing but audio frames. Otherwise
    // each copy would put a header in the middle of the stream.
    if (!orvane::test::runFfmpeg({"-f", "lavfi", "-i", "sine=f=300:sample_rate=8000:d=" + std::to_string(kPieceSeconds),
                                  "-ac", "1", "-ar", "8000", "-b:a", "8k", "-write_xing", "0", "-id3v2_version", "0",
                                  piece}))
        return false;
    const std::string frames = orvane::test::readFile(piece);
    if (frames.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Rounds to whole minutes: 0.5 hours gives 30 copies, and less than half a minute gives none.
    const int copies = static_cast<int>(std::lround(hours * 3600 / kPieceSeconds));
    for (int i = 0; i < copies; ++i)
        out.write(frames.data(), static_cast<std::streamsize>(frames.size()));
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(3, 10, "Night shift");
    tag[127] = static_cast<char>(255);
    out.write(tag.data(), static_cast<std::streamsize>(tag.size()));
    return static_cast<bool>(out);
}

// Copies the packets without decoding them and writes them with no container, so two files can be
// compared frame for frame whatever their tags are. The result is empty if ffmpeg fails.
std::string audioFrames(const std::string& path)
{
    orvane::test::TempDir dir;
    const std::string out = dir.file("frames.bin");
    if (!orvane::test::runFfmpeg({"-i", path, "-map", "0:a", "-c", "copy", "-f", "data", out}))
        return {};
    return orvane::test::readFile(out);
}

double probeDuration(const std::string& path)
{
    std::string output;
    if (orvane::test::runCommand(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path},
            kToolTimeoutMs, &output) != 0)
        return -1;
    // ffprobe can print text such as N/A when it knows no duration; stod then throws, and that too
    // becomes -1.
    try {
        return std::stod(output);
    } catch (...) {
        return -1;
    }
}

// A tag that is not there gives an empty string, just as a failed run does.
std::string probeTag(const std::string& path, const std::string& tag)
{
    std::string output;
    if (orvane::test::runCommand(
            {"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of", "default=nw=1:nk=1", path},
            kToolTimeoutMs, &output) != 0)
        return {};
    return Trimmed(output);
}

// The exit code is not enough, since a decoder may step over damaged data and only print a
// complaint. With -q a good file prints nothing. The messages pointer must not be null.
bool decodesCleanlyWithMpg123(const std::string& path, std::string* messages)
{
    const int code = orvane::test::runCommand({"mpg123", "-q", "-w", "/dev/null", path}, kToolTimeoutMs, messages);
    return code == 0 && messages->empty();
}

bool decodesCleanlyWithFfmpeg(const std::string& path, std::string* messages)
{
    // Decodes everything and throws the sound away. With -nostdin ffmpeg does not read the test
    // run's input.
    const int code = orvane::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"},
                                              kToolTimeoutMs, messages);
    return code == 0 && messages->empty();
}

}  // namespace library::test
