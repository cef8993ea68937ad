// The image recorder's audio disc: the tracks' PCM one after the other in a
// raw .bin (each track padded to whole blocks), and a cue sheet that names
// the .bin and gives each track's start; the pauses between tracks are left
// to the writer that burns the image (PREGAP), as on the disc.
#include "burn_internal.h"
#include "image_file.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace oburn {
namespace {

// Bounds how much is copied between two looks at the abort flag: at 2352 bytes a block, 75264
// bytes.
constexpr int kBlocksPerChunk = 32;

// "MM:SS:FF" of a block count.
std::string CueTime(int64_t blocks)
{
    char text[32];
    // With 75 blocks a second, 10000 blocks give 10000 / 4500 = 2 minutes, 133 % 60 = 13 seconds
    // and 10000 % 75 = 25 frames: "02:13:25". Minutes are not wrapped at 60 or cut at two digits.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(blocks / (60 * kCdBlocksPerSecond)),
                  static_cast<long long>(blocks / kCdBlocksPerSecond % 60),
                  static_cast<long long>(blocks % kCdBlocksPerSecond));
    return text;
}

// A cue sheet text has no escapes: double quotes become single ones and
// control characters spaces.
std::string CueText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"')
            out += '\'';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            out += ' ';
        else
            out += c;
    }
    return out;
}

struct ImageNames {
    std::string cue;
    std::string bin;
};

// "x.cue" and "x.bin" for a target named x, x.cue or x.bin.
ImageNames NamesFor(const std::string& target)
{
    std::filesystem::path path(target);
    const std::string extension = path.extension().string();
    // Only these exact spellings are stripped. Any other extension stays part of the name, since
    // the new ones are appended and not replaced: "mix.v2" becomes "mix.v2.cue" and "mix.v2.bin".
    if (extension == ".cue" || extension == ".CUE" || extension == ".bin" || extension == ".BIN")
        path.replace_extension();
    std::string stem = path.filename().string();
    // The .bin is named inside quotes in the sheet.
    for (char& c : stem)
        if (c == '"')
            c = '\'';
    const std::filesystem::path folder = path.parent_path();
    return {(folder / (stem + ".cue")).string(), (folder / (stem + ".bin")).string()};
}

}  // namespace

// Writes both files under temporary names and commits them only when both are complete and closed.
// The sheet is collected in memory while the tracks are copied, because each start depends on the
// blocks of the tracks before it. Answers a BurnResult; apart from a cancel, failures met in this
// function are logged here.
int WriteCueBinImage(BurnDeviceHandle& device, const BurnWriteRecord& record, WriteContext& context)
{
    const ImageNames names = NamesFor(device.imagePath);
    // A false answer covers both a cancel and a failure; the abort flag tells them apart.
    if (!PrepareAudioTracks(record, context))
        return context.Aborted() ? kBurnCancelled : kBurnFailed;

    const int64_t discBlocks = AudioDiscBlocks(record);
    // Only a warning: an image may be longer than a disc, so the write goes on.
    if (discBlocks > kCdDefaultCapacityBlocks)
        context.Log(BurnLogKind::Warning,
                    "The tracks last " + BlocksAsMinutes(discBlocks) +
                        "; a CD-R of 80 minutes cannot hold this image.");
    // The sum uses padded track lengths, so it equals what the loop below writes. Both the space
    // check and the percentage rely on that.
    int64_t binBytes = 0;
    for (const BurnAudioTrack& track : record.tracks)
        binBytes += AudioBlocks(track.source->Length()) * kCdAudioBlockBytes;
    const int64_t free = FreeBytesBeside(names.bin);
    // A negative value means the free space is not known; the write is then tried without this
    // check.
    if (free >= 0 && free < binBytes) {
        context.Error("The disk is full: the image needs " + std::to_string(binBytes / 1000000 + 1) + " MB, " +
                      std::to_string(free / 1000000) + " MB are free beside " + names.bin + ".");
        return kBurnFailed;
    }

    TempImageFile bin;
    if (!bin.Create(names.bin)) {
        context.Error(bin.error());
        return kBurnFailed;
    }
    context.Log(BurnLogKind::Info, "Writing the audio image " + names.cue);

    // PERFORMER and TITLE apply to the whole disc only when they stand before the first TRACK
    // line, so they are added first.
    std::string cue;
    if (!record.artist.empty())
        cue += "PERFORMER \"" + CueText(record.artist) + "\"\n";
    if (!record.title.empty())
        cue += "TITLE \"" + CueText(record.title) + "\"\n";
    // The name goes in without its folder, so the pair can be moved together. NamesFor has already
    // replaced double quotes in it.
    cue += "FILE \"" + std::filesystem::path(names.bin).filename().string() + "\" BINARY\n";

    std::vector<unsigned char> chunk(static_cast<size_t>(kBlocksPerChunk) * kCdAudioBlockBytes);
    int64_t startBlock = 0;
    int64_t writtenBytes = 0;
    const size_t count = record.tracks.size();
    for (size_t i = 0; i < count; ++i) {
        const BurnAudioTrack& track = record.tracks[i];
        IAudioTrackSource& source = *track.source;
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        context.Phase("Writing track " + std::to_string(i + 1) + " of " + std::to_string(count));
        cue += std::string("  TRACK ") + number + " AUDIO\n";
        // The first track's pause is ignored. A PREGAP has no data in the .bin, so it must not
        // move startBlock: INDEX 01 counts blocks of the file, not of the finished disc.
        if (i > 0 && track.pauseBlocks > 0)
            cue += "    PREGAP " + CueTime(track.pauseBlocks) + "\n";
        cue += "    INDEX 01 " + CueTime(startBlock) + "\n";

        const int64_t length = source.Length();
        // A track of 5000 bytes takes 3 blocks, 7056 bytes, of which the last 2056 are zeros.
        const int64_t trackBytes = AudioBlocks(length) * kCdAudioBlockBytes;
        int64_t done = 0;
        // Lives outside the chunk loop, so once the source has ended it is not read again and the
        // warning comes once per track.
        bool ended = false;
        while (done < trackBytes) {
            if (context.Aborted())
                return kBurnCancelled;
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), trackBytes - done));
            size_t filled = 0;
            // The source gives its length and no more; a short source is padded.
            while (!ended && filled < want && done + static_cast<int64_t>(filled) < length) {
                // Never asks past the stated length, even where the block padding leaves room in
                // the chunk. The value fits an int because it is at most one chunk.
                const int64_t limit = std::min<int64_t>(static_cast<int64_t>(want - filled),
                                                        length - done - static_cast<int64_t>(filled));
                const int got = source.Read(chunk.data() + filled, static_cast<int>(limit));
                if (got < 0) {
                    context.Error("Track " + std::to_string(i + 1) + " (" + source.Name() + "): " + source.ErrorText());
                    return kBurnFailed;
                }
                if (got == 0) {
                    ended = true;
                    context.Log(BurnLogKind::Warning,
                                "Track " + std::to_string(i + 1) + " (" + source.Name() +
                                    ") ended early; the rest is silence.");
                    break;
                }
                filled += static_cast<size_t>(got);
            }
            // The chunk still holds the previous round's samples; without the zeros they would be
            // heard in the padding.
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(filled),
                      chunk.begin() + static_cast<std::ptrdiff_t>(want), 0);
            if (!bin.Write(chunk.data(), want)) {
                context.Error(bin.error());
                return kBurnFailed;
            }
            done += static_cast<int64_t>(want);
            writtenBytes += static_cast<int64_t>(want);
            // binBytes cannot be zero here, since this loop runs only for a track with at least
            // one block.
            context.Progress(static_cast<int>(writtenBytes * 100 / binBytes));
        }
        startBlock += trackBytes / kCdAudioBlockBytes;
    }

    context.Phase("Closing the image");
    TempImageFile sheet;
    // Both files are closed before either is committed, so a late write error on one leaves both
    // targets alone.
    if (!sheet.Create(names.cue) || !sheet.Write(cue.data(), cue.size()) || !bin.Close() || !sheet.Close()) {
        context.Error(!sheet.error().empty() ? sheet.error() : bin.error());
        return kBurnFailed;
    }
    // The last chance to cancel; from here the commits run through.
    if (context.Aborted())
        return kBurnCancelled;
    // The .bin goes first, so the sheet never appears before the data it names. If the sheet then
    // fails, the .bin is removed again, as it is of no use alone.
    if (!bin.Commit()) {
        context.Error(bin.error());
        return kBurnFailed;
    }
    if (!sheet.Commit()) {
        std::remove(names.bin.c_str());
        context.Error(sheet.error());
        return kBurnFailed;
    }
    context.Progress(100);
    context.Log(BurnLogKind::Info,
                "The audio image is complete: " + names.cue + " with " + names.bin + " (" + std::to_string(count) +
                    " tracks, " + BlocksAsMinutes(discBlocks) + ").");
    return kBurnOk;
}

}  // namespace oburn
