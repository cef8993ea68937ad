// Writes through libburn: audio discs (one CD-DA session, SAO, with
// CD-TEXT) and data discs to a CD writer, and data discs to an .iso through
// a stdio: pseudo-drive on a temporary file beside the image.
#include "burn_internal.h"
#include "image_file.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

// libburn declares itself in namespace burn for C++; libisofs names the
// same data source type in the global namespace.
using namespace burn;
using BurnSource = burn::burn_source;

namespace oburn {
namespace {

// Also the longest pause between two looks at the abort flag while libburn writes.
constexpr int kPollMs = 50;
// libburn's own lead gap before the first track.
constexpr int kLeadGapBlocks = 150;

// An IAudioTrackSource as a libburn data source. libburn reads it on its
// writing thread, one block per call; the length is fixed in advance.
struct AudioSourceData {
    // Borrowed from the write record, which must outlive the write; AudioFree does not delete it.
    IAudioTrackSource* source = nullptr;
    // Bytes of PCM promised to libburn. AudioRead delivers exactly this many unless the source
    // fails.
    off_t length = 0;
    // A size set by libburn through AudioSetSize; zero means none, and length is reported instead.
    off_t fixedSize = 0;
    // Bytes handed over so far, silence included.
    off_t delivered = 0;
    std::atomic<bool> failed{false};  // read by the writing thread after the write
    // Set when the source answers 0 before its length is reached; it is not read again after that.
    bool cut = false;
};

// Answers the bytes put in the buffer, 0 once the whole length is delivered, which libburn takes
// as the end, or -1 on a source error. The error sticks: later calls answer -1 without touching
// the source.
int AudioRead(BurnSource* burnSource, unsigned char* buffer, int size)
{
    auto* data = static_cast<AudioSourceData*>(burnSource->data);
    if (data->failed)
        return -1;
    int filled = 0;
    // A source may answer less than asked, so it is read until the buffer is full, the length is
    // reached or it ends.
    while (filled < size && data->delivered + filled < data->length && !data->cut) {
        const int want = static_cast<int>(std::min<off_t>(size - filled, data->length - data->delivered - filled));
        const int got = data->source->Read(buffer + filled, want);
        if (got < 0) {
            data->failed = true;
            return -1;
        }
        if (got == 0)
            data->cut = true;  // short: the rest of the length is silence
        filled += got;
    }
    // Above zero only when the source was cut short. With length 5000 and 2352 bytes a call, the
    // third call has 296 bytes to give; a source that ends at 4800 supplies 96, and pad is
    // min(2256, 200) = 200.
    const int pad = static_cast<int>(std::min<off_t>(size - filled, data->length - data->delivered - filled));
    if (pad > 0) {
        std::memset(buffer + filled, 0, static_cast<size_t>(pad));
        filled += pad;
    }
    data->delivered += filled;
    return filled;
}

// libburn lays out the tracks from this size before it reads any audio, which is why a short
// source must be filled up and not ended early.
off_t AudioGetSize(BurnSource* burnSource)
{
    auto* data = static_cast<AudioSourceData*>(burnSource->data);
    return data->fixedSize > 0 ? data->fixedSize : data->length;
}

// Changes only the size that is reported; AudioRead still stops at length. 1 tells libburn that
// the size was accepted.
int AudioSetSize(BurnSource* burnSource, off_t size)
{
    static_cast<AudioSourceData*>(burnSource->data)->fixedSize = size;
    return 1;
}

// Called by burn_source_free when the last reference goes. libburn frees the BurnSource itself.
void AudioFree(BurnSource* burnSource) { delete static_cast<AudioSourceData*>(burnSource->data); }

// No thread or buffer stands behind an audio source, so there is nothing to stop.
int AudioCancel(BurnSource*) { return 1; }

// A new source with one reference; the caller hands it to a track and frees its own.
BurnSource* NewAudioSource(IAudioTrackSource* source, std::vector<AudioSourceData*>& all)
{
    // Must come from the C allocator, because libburn releases it with free(). The zeroing leaves
    // unused members null.
    auto* burnSource = static_cast<BurnSource*>(calloc(1, sizeof(BurnSource)));
    if (!burnSource)
        return nullptr;
    auto* data = new AudioSourceData;
    data->source = source;
    data->length = static_cast<off_t>(source->Length());
    burnSource->refcount = 1;
    // Version 1 with a null read makes libburn call read_xt, and tells it that the cancel member
    // exists.
    burnSource->version = 1;
    burnSource->read = nullptr;
    burnSource->read_xt = AudioRead;
    burnSource->get_size = AudioGetSize;
    burnSource->set_size = AudioSetSize;
    burnSource->free_data = AudioFree;
    burnSource->cancel = AudioCancel;
    burnSource->data = data;
    // A plain pointer for looking at the failed flag later; it is valid only while some reference
    // keeps the source alive.
    all.push_back(data);
    return burnSource;
}

// libburn's list of reasons, without its trailing separator.
std::string Reasons(const char* text)
{
    std::string reasons(text);
    while (!reasons.empty() && (reasons.back() == ' ' || reasons.back() == ',' || reasons.back() == '\n'))
        reasons.pop_back();
    return reasons;
}

// CD-TEXT is ISO-8859-1: what it cannot hold becomes '?'.
std::string Latin1(const std::string& utf8, size_t maxBytes)
{
    std::string out;
    // The limit counts bytes of the Latin-1 output, not of the UTF-8 input.
    for (size_t i = 0; i < utf8.size() && out.size() < maxBytes;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c < 0x20 ? ' ' : c);
            ++i;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
            // Joins the two bytes' payload bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9, "é". C5 91
            // gives 0x151, which is above 0xFF and becomes '?'.
            const unsigned code = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
            out += static_cast<char>(code <= 0xff ? code : '?');
            i += 2;
        } else {
            out += '?';
            ++i;
            // Skips the continuation bytes, so a longer character such as the three-byte euro sign
            // gives one '?' and not three.
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xc0) == 0x80)
                ++i;
        }
    }
    return out;
}

// CD-TEXT texts are kept short enough for the packs of one block.
constexpr size_t kCdTextBytes = 160;

// libburn objects are reference counted: each deleter gives up one reference, and the object goes
// with its last one.
struct DiscDeleter {
    void operator()(burn_disc* disc) const { burn_disc_free(disc); }
};
struct OptionsDeleter {
    void operator()(burn_write_opts* options) const { burn_write_opts_free(options); }
};
struct SourceDeleter {
    void operator()(BurnSource* source) const { burn_source_free(source); }
};
using DiscPtr = std::unique_ptr<burn_disc, DiscDeleter>;
using OptionsPtr = std::unique_ptr<burn_write_opts, OptionsDeleter>;
using SourcePtr = std::unique_ptr<BurnSource, SourceDeleter>;

// A disc of one session; the session and its tracks belong to the disc.
DiscPtr NewDisc(burn_session** session)
{
    DiscPtr disc(burn_disc_create());
    *session = burn_session_create();
    burn_disc_add_session(disc.get(), *session, BURN_POS_END);
    burn_session_free(*session);  // the disc holds it
    // The session pointer handed back is borrowed and is valid only as long as the disc.
    return disc;
}

// On success the track holds its own reference to the source and the session one to the track, so
// the caller can drop its own. On false nothing was added to the session.
bool AddTrack(burn_session* session, BurnSource* source, int mode, int pregapBlocks, const std::string& title)
{
    burn_track* track = burn_track_create();
    // No offset and no tail; the 1 has libburn fill up the last sector with zeros when the source
    // ends inside it.
    burn_track_define_data(track, 0, 0, 1, mode);
    // Zero and negative values both leave the pregap unset.
    if (pregapBlocks > 0)
        burn_track_set_pregap_size(track, pregapBlocks, 0);
    const bool ok = burn_track_set_source(track, source) == BURN_SOURCE_OK;
    if (ok && !title.empty()) {
        // The casts are there because libburn's interface takes non-const pointers. The length
        // passed includes the closing zero byte, so "Intro" counts as 6.
        const std::string text = Latin1(title, kCdTextBytes);
        burn_track_set_cdtext(track, 0, 0, const_cast<char*>("TITLE"),
                              reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())),
                              static_cast<int>(text.size() + 1), 0);
    }
    // Added before the free below, which gives up only the reference made here.
    if (ok)
        burn_session_add_track(session, track, BURN_POS_END);
    burn_track_free(track);
    return ok;
}

// An empty answer means the status has no text of its own, and RunWrite then keeps showing the
// previous phase.
std::string PhaseText(burn_drive_status status, const burn_progress& progress)
{
    switch (status) {
    case BURN_DRIVE_WRITING_LEADIN: return "Writing the lead-in";
    case BURN_DRIVE_WRITING_LEADOUT: return "Writing the lead-out";
    case BURN_DRIVE_WRITING_PREGAP:
    case BURN_DRIVE_WRITING:
    case BURN_DRIVE_WRITING_SYNC:
        // libburn counts tracks from 0. Pregap, writing and syncing share one text, so the phase
        // does not flicker within a track.
        if (progress.tracks > 1)
            return "Writing track " + std::to_string(progress.track + 1) + " of " + std::to_string(progress.tracks);
        return "Writing";
    case BURN_DRIVE_CLOSING_TRACK: return "Closing the track";
    case BURN_DRIVE_CLOSING_SESSION: return "Closing the session";
    case BURN_DRIVE_FORMATTING: return "Formatting";
    default: return {};
    }
}

// Runs libburn's write of the disc and follows it until the drive is idle.
// Answers the BurnResult; errors are in the log.
int RunWrite(burn_drive* drive, burn_write_opts* options, burn_disc* disc, BurnSource* isoSource, WriteContext& context)
{
    char reasons[BURN_REASONS_LEN] = {};
    // Checked before anything is written, so a refusal here leaves the medium as it was.
    if (burn_precheck_write(options, disc, reasons, 0) <= 0) {
        context.DrainLibraryMessages();
        context.Error("The drive cannot write this disc: " + Reasons(reasons));
        return kBurnDriveNotAllowed;
    }
    // Returns at once: the writing runs on libburn's own thread, and the loop below watches it.
    burn_disc_write(options, disc);
    bool cancelled = false;
    std::string phase;
    // Only an idle drive ends the loop, also after a cancel, because until then libburn's thread
    // still uses the disc, the options and the sources that the caller frees afterwards.
    for (;;) {
        burn_progress progress{};
        const burn_drive_status status = burn_drive_get_status(drive, &progress);
        context.DrainLibraryMessages();
        if (status == BURN_DRIVE_IDLE)
            break;
        if (context.Aborted()) {
            if (!cancelled)
                context.Log(BurnLogKind::Info, "Cancelling the write.");
            // The log line comes once, while the cancel is asked for again on each round until the
            // drive is idle.
            cancelled = true;
            burn_drive_cancel(drive);
        }
        const std::string text = PhaseText(status, progress);
        if (!text.empty() && text != phase) {
            phase = text;
            context.Phase(text);
        }
        // Sectors can be zero before the write has got going. The product is widened first because
        // an int would overflow from 21474837 sectors on.
        if (progress.sectors > 0)
            context.Progress(static_cast<int>(static_cast<int64_t>(progress.sector) * 100 / progress.sectors));
        usleep(kPollMs * 1000);
    }
    // A file system source is filled by a libisofs thread, which has to be told when nobody will
    // read the rest. The cancel member exists only from version 1 on. Audio writes pass null here.
    if (isoSource && isoSource->version > 0 && isoSource->cancel && (cancelled || !burn_drive_wrote_well(drive)))
        isoSource->cancel(isoSource);
    context.DrainLibraryMessages();
    // A cancel wins over the drive's verdict, so a stopped write is not logged as a failed one.
    if (cancelled)
        return kBurnCancelled;
    if (!burn_drive_wrote_well(drive)) {
        context.Error("The write failed.");
        return kBurnFailed;
    }
    context.Progress(100);
    return kBurnOk;
}

// Settings shared by discs and images: a power calibration, underrun protection, no further
// session afterwards, and a real write, not a simulation. The write type is left to the caller, as
// it depends on the disc's content.
OptionsPtr NewOptions(burn_drive* drive)
{
    OptionsPtr options(burn_write_opts_new(drive));
    burn_write_opts_set_perform_opc(options.get(), 1);
    burn_write_opts_set_underrun_proof(options.get(), 1);
    burn_write_opts_set_multi(options.get(), 0);
    burn_write_opts_set_simulate(options.get(), 0);
    return options;
}

// The file system as a data source; null with the error given.
SourcePtr NewIsoSource(const BurnIsoTrack& track, WriteContext& context, int64_t* blocks)
{
    IsoWriteOpts* isoOptions = nullptr;
    if (iso_write_opts_new(&isoOptions, 2) < 0) {
        context.Error("Cannot set up the disc's file system.");
        return nullptr;
    }
    iso_write_opts_set_rockridge(isoOptions, 1);
    iso_write_opts_set_joliet(isoOptions, 1);
    iso_write_opts_set_joliet_longer_paths(isoOptions, 1);
    iso_write_opts_set_joliet_long_names(isoOptions, 1);
    iso_write_opts_set_relaxed_vol_atts(isoOptions, 1);
    iso_write_opts_set_omit_version_numbers(isoOptions, 2);  // Joliet names without ";1"
    ::burn_source* raw = nullptr;
    const int made = iso_image_create_burn_source(track.image, isoOptions, &raw);
    // The source is made by now, or has failed, so the options can go on both paths.
    iso_write_opts_free(isoOptions);
    if (made < 0 || !raw) {
        context.DrainLibraryMessages();
        context.Error("Cannot make the disc's file system: " + std::string(iso_error_to_msg(made)));
        return nullptr;
    }
    // From here the pointer gives up the reference by itself, but a caller that stops before the
    // write also calls cancel.
    SourcePtr source(reinterpret_cast<BurnSource*>(raw));
    *blocks = static_cast<int64_t>(source->get_size(source.get())) / kCdDataBlockBytes;
    return source;
}

// Meant for a status other than Blank, which would fall into the default text.
std::string NotBlankText(const BurnDevice& device, const BurnDiscInfo& info)
{
    switch (info.status) {
    case BurnDiscStatus::NoDisc: return "There is no disc in " + device.name + ". Insert a blank CD-R or CD-RW.";
    case BurnDiscStatus::Appendable:
    case BurnDiscStatus::Full:
        return "The disc in " + device.name + " is not blank." +
            (info.erasable ? " Erase the CD-RW first; it is never erased without asking." : " Insert a blank CD-R.");
    case BurnDiscStatus::Unsuitable: return "The disc in " + device.name + " cannot be written by this drive.";
    default: return "The drive " + device.name + " does not report a disc that can be written.";
    }
}

}  // namespace

// Makes the file system, checks the free space, has libburn write to a temporary file as if it
// were a drive, and renames that file at the end. The target name is touched only by the last
// step, so a failed or cancelled write does not replace an existing image.
int WriteIsoImage(BurnDeviceHandle& device, const BurnWriteRecord& record, WriteContext& context)
{
    context.Phase("Making the file system");
    int64_t blocks = 0;
    SourcePtr source = NewIsoSource(*record.isoTrack, context, &blocks);
    if (!source)
        return kBurnFailed;
    const int64_t free = FreeBytesBeside(device.imagePath);
    // The division rounds down, so a partly free block does not count: 4095 free bytes hold one
    // block of 2048. A negative value, space unknown, skips the check.
    if (free >= 0 && free / kCdDataBlockBytes < blocks) {
        // libisofs may already be producing data for this source; cancel stops it before the
        // reference is dropped.
        source->cancel(source.get());
        context.Error("The disk is full: the image needs " + std::to_string(blocks * kCdDataBlockBytes / 1000000 + 1) +
                      " MB, " + std::to_string(free / 1000000) + " MB are free beside " + device.imagePath + ".");
        return kBurnFailed;
    }
    TempImageFile image;
    // Closed straight away because only its path is needed: libburn opens the file by name.
    if (!image.Create(device.imagePath) || !image.Close()) {
        source->cancel(source.get());
        context.Error(image.error());
        return kBurnFailed;
    }
    // The pseudo-drive writes the temporary file; it is renamed once complete.
    burn_drive_info* infos = nullptr;
    std::string address = "stdio:" + image.path();
    if (burn_drive_scan_and_grab(&infos, address.data(), 0) <= 0 || !infos) {
        source->cancel(source.get());
        context.DrainLibraryMessages();
        context.Error("Cannot open the image " + device.imagePath + " for writing.");
        return kBurnFailed;
    }
    burn_drive* drive = infos[0].drive;
    context.Log(BurnLogKind::Info,
                "Writing the data image " + device.imagePath + " (" + std::to_string(blocks * kCdDataBlockBytes) +
                    " bytes).");
    burn_session* session = nullptr;
    DiscPtr disc = NewDisc(&session);
    int result = kBurnFailed;
    // From here failures set result and do not return, so that the drive and its info list are
    // released below in every case.
    if (!AddTrack(session, source.get(), BURN_MODE1, 0, {})) {
        context.Error("Cannot set up the image's track.");
    } else {
        OptionsPtr options = NewOptions(drive);
        char reasons[BURN_REASONS_LEN] = {};
        // libburn picks a write type that suits the drive and the disc; BURN_WRITE_NONE means that
        // it found none.
        if (burn_write_opts_auto_write_type(options.get(), disc.get(), reasons, 0) == BURN_WRITE_NONE) {
            context.DrainLibraryMessages();
            context.Error("The image cannot be written: " + Reasons(reasons));
            result = kBurnDriveNotAllowed;
        } else {
            result = RunWrite(drive, options.get(), disc.get(), source.get(), context);
        }
    }
    context.DrainLibraryMessages();
    // Adds the system's reason, taken from the last errno in libburn's messages, to the general
    // error already logged.
    if (result != kBurnOk && result != kBurnCancelled && context.LastLibraryErrno() != 0)
        context.Error(WriteFailureText(device.imagePath, context.LastLibraryErrno()));
    // The order matters: the disc and source give up their references, then the drive lets go of
    // the temporary file, and only then may it be renamed. The info list is freed last because the
    // drive came from it.
    disc.reset();
    source.reset();
    burn_drive_release(drive, 0);
    burn_drive_info_free(infos);
    if (result != kBurnOk)
        return result;
    if (!image.Commit()) {
        context.Error(image.error());
        return kBurnFailed;
    }
    context.Log(BurnLogKind::Info, "The data image is complete: " + device.imagePath);
    return kBurnOk;
}

// Writes the tracks if the record has any, otherwise its isoTrack, which must then be set.
// Everything that can be checked is checked before RunWrite, since a started CD-R cannot be made
// blank again.
int WriteToDrive(BurnDeviceHandle& device, const BurnWriteRecord& record, int speedKBs, WriteContext& context)
{
    const bool audio = !record.tracks.empty();
    if (audio && !PrepareAudioTracks(record, context))
        return context.Aborted() ? kBurnCancelled : kBurnFailed;

    context.Phase("Checking the disc");
    const BurnDiscInfo info = GetDiscInfo(device);
    // Nothing but a blank disc is accepted, and a rewritable one is not erased here.
    if (info.status != BurnDiscStatus::Blank) {
        context.Error(NotBlankText(device.device, info));
        return kBurnInvalidDrive;
    }
    burn_drive* drive = device.drive;
    burn_session* session = nullptr;
    DiscPtr disc = NewDisc(&session);
    SourcePtr isoSource;
    // Points into sources that the disc keeps alive through its tracks, so it may be used as long
    // as disc exists.
    std::vector<AudioSourceData*> audioData;
    int64_t blocks = 0;
    if (audio) {
        // The gap before the first track takes room too: tracks and pauses of 20000 blocks need
        // 20150.
        blocks = kLeadGapBlocks + AudioDiscBlocks(record);
        for (size_t i = 0; i < record.tracks.size(); ++i) {
            const BurnAudioTrack& track = record.tracks[i];
            // Gives up its reference at the end of each round; the track's own keeps the source
            // alive.
            SourcePtr source(NewAudioSource(track.source.get(), audioData));
            // The first track gets no pregap of ours, as libburn puts its lead gap there. The -1
            // for a missing pause has the same effect in AddTrack as 0.
            const int pregap = i == 0 ? 0 : (track.pauseBlocks > 0 ? track.pauseBlocks : -1);
            if (!source || !AddTrack(session, source.get(), BURN_AUDIO, pregap, track.source->Name())) {
                context.Error("Cannot set up track " + std::to_string(i + 1) + ".");
                return kBurnFailed;
            }
        }
        if (!record.artist.empty()) {
            const std::string text = Latin1(record.artist, kCdTextBytes);
            burn_session_set_cdtext(session, 0, 0, const_cast<char*>("PERFORMER"),
                                    reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())),
                                    static_cast<int>(text.size() + 1), 0);
        }
        if (!record.title.empty()) {
            const std::string text = Latin1(record.title, kCdTextBytes);
            burn_session_set_cdtext(session, 0, 0, const_cast<char*>("TITLE"),
                                    reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())),
                                    static_cast<int>(text.size() + 1), 0);
        }
    } else {
        context.Phase("Making the file system");
        isoSource = NewIsoSource(*record.isoTrack, context, &blocks);
        if (!isoSource)
            return kBurnFailed;
        if (!AddTrack(session, isoSource.get(), BURN_MODE1, 0, {})) {
            isoSource->cancel(isoSource.get());
            context.Error("Cannot set up the data track.");
            return kBurnFailed;
        }
    }
    // A drive that reports no free blocks is taken to hold a disc of the default capacity.
    const int64_t room = info.freeBlocks > 0 ? info.freeBlocks : kCdDefaultCapacityBlocks;
    if (blocks > room) {
        // Only a file system source needs the cancel; for audio sources it does nothing.
        if (isoSource)
            isoSource->cancel(isoSource.get());
        context.Error("The disc has room for " + BlocksAsMinutes(room) + " (" + std::to_string(room) +
                      " blocks); the write needs " + BlocksAsMinutes(blocks) + " (" + std::to_string(blocks) +
                      " blocks).");
        return kBurnFailed;
    }

    OptionsPtr options = NewOptions(drive);
    if (audio) {
        // CD-TEXT and the pauses need session-at-once.
        burn_write_opts_set_write_type(options.get(), BURN_WRITE_SAO, BURN_BLOCK_SAO);
    } else {
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_write_opts_auto_write_type(options.get(), disc.get(), reasons, 0) == BURN_WRITE_NONE) {
            // isoSource is set here, since this branch is reached only for a data disc.
            isoSource->cancel(isoSource.get());
            context.DrainLibraryMessages();
            context.Error("The drive cannot write this disc: " + Reasons(reasons));
            return kBurnDriveNotAllowed;
        }
    }
    // The read speed comes first, then the write speed in kB/s; libburn takes 0 as the fastest.
    burn_drive_set_speed(drive, 0, speedKBs);
    context.Log(BurnLogKind::Info,
                "Writing " + std::to_string(blocks) + " blocks (" + BlocksAsMinutes(blocks) + ") to " +
                    device.device.name + ".");
    const int result = RunWrite(drive, options.get(), disc.get(), isoSource.get(), context);
    // Runs after RunWrite has seen the drive idle, so the writing thread no longer changes these
    // flags, and while disc still holds the sources. It only explains a failure; the result stays
    // as RunWrite gave it.
    for (const AudioSourceData* data : audioData)
        if (data->failed) {
            // The source's error is the cause; the library's text follows it.
            context.Error(data->source->Name() + ": " + data->source->ErrorText());
        }
    return result;
}

}  // namespace oburn
