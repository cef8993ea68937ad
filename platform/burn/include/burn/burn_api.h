// The CD-writing interface: the device list (CD writers and the image
// recorder), blank-media checks, data discs with an ISO 9660 file system
// (Rock Ridge and Joliet names), audio discs of CD-DA tracks in one session,
// progress, phases, log lines and cancel. Drives are driven by libburn, the
// file system is made by libisofs. The image recorder writes a data disc as
// an .iso through libburn's stdio: pseudo-drive and an audio disc as a cue
// sheet with its raw .bin beside it; an image appears under its name only
// when it is complete. libburn and libisofs are loaded with a module of
// their own at the first call that needs them (BurnConnect, NeroInit ...).
//
// Threads: NeroBurn returns only when the write has ended, so it runs on a
// worker (BurnJob in burn_job.h runs it for a UI that polls); its callbacks
// run on that thread. One write at a time in a process. The other calls may
// come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define OBURN_API __attribute__((visibility("default")))

// What NeroInit answers.
enum BurnInitResult : int {
    kBurnInitOk = 0,
    kBurnInitInvalidArguments = 1,
    kBurnInitFailed = 2,
};

// What NeroBurn answers.
enum BurnResult : int {
    kBurnOk = 0,
    kBurnUnknownFormat = 1,  // the record holds neither or both kinds of disc
    kBurnInvalidDrive = 2,  // no device, or the disc in it cannot take the write
    kBurnFailed = 3,  // the write began and failed, or its input could not be read
    kBurnFunctionNotAllowed = 4,  // another write is running
    kBurnDriveNotAllowed = 5,  // the drive is busy or refuses the kind of disc
    kBurnCancelled = 6,
};

// "BurnCD: ..." texts of the results, as the program's log shows them.
OBURN_API const char* BurnResultText(int result);

enum BurnMediaType : int { kBurnMediaCd = 1 };

// Blocks of a CD: 75 per second; 2,352 bytes of audio or 2,048 of data.
constexpr int kCdBlocksPerSecond = 75;
constexpr int kCdAudioBlockBytes = 2352;
constexpr int kCdDataBlockBytes = 2048;
constexpr int kCdMaxTracks = 99;
constexpr int kCdTrackPauseBlocks = 150;
// What a CD-R holds when the drive cannot tell: 80 minutes.
constexpr int64_t kCdDefaultCapacityBlocks = 80 * 60 * kCdBlocksPerSecond;

// One entry of the device list.
struct BurnDevice {
    std::string name;  // what the drive list shows
    std::string address;  // the device file ("/dev/sr0"); empty for the image recorder
    bool isImageRecorder = false;
};

struct BurnDeviceList {
    std::vector<BurnDevice> devices;
};

// An opened device, released when it is destroyed (after any write on it ended).
class BurnDeviceHandle;
struct BurnDeviceHandleDeleter {
    OBURN_API void operator()(BurnDeviceHandle* device) const;
};
using BurnDevicePtr = std::unique_ptr<BurnDeviceHandle, BurnDeviceHandleDeleter>;

enum class BurnDiscStatus : int {
    Unknown,  // the drive did not say (not ready, still loading)
    NoDisc,
    Blank,  // writable from the start
    Appendable,  // written, open for another session
    Full,  // written and closed, or read-only
    Unsuitable,  // not a disc this drive can write
};

struct BurnDiscInfo {
    BurnDiscStatus status = BurnDiscStatus::Unknown;
    std::string mediaName;  // "CD-R", "CD-RW", "image file" ...
    bool erasable = false;
    // Free room in blocks of 2,048 data bytes (one audio block each on a CD);
    // for the image recorder, the free bytes of the image's folder / 2,048.
    int64_t freeBlocks = 0;
};

// PCM of one audio track: 44,100 Hz, 16-bit, two channels, little-endian,
// interleaved. Used by one thread at a time: the writing thread, or the
// writing library's own thread while a drive is written.
class IAudioTrackSource {
public:
    virtual ~IAudioTrackSource() = default;
    // The name that messages give the track (its file name).
    virtual std::string Name() const = 0;
    // Readies the source and learns its exact length; may take a while (a
    // file decoded once), asking `aborted` now and then. False on failure or
    // abort, with ErrorText.
    virtual bool Prepare(const std::function<bool()>& aborted) = 0;
    // Bytes of PCM, a whole number of 4-byte frames; valid after Prepare.
    virtual int64_t Length() const = 0;
    // The next bytes from the start; 0 at the end, -1 on failure (ErrorText).
    virtual int Read(unsigned char* buffer, int size) = 0;
    virtual std::string ErrorText() const = 0;
};

struct BurnAudioTrack {
    // Silence before the track, in blocks (150 = 2 s); before the first
    // track it is the disc's lead gap of 150 blocks whatever the value.
    int pauseBlocks = kCdTrackPauseBlocks;
    std::unique_ptr<IAudioTrackSource> source;
};

// The file system of a data disc, made by NeroCreateIsoTrackEx.
class BurnIsoTrack;
struct BurnIsoTrackDeleter {
    OBURN_API void operator()(BurnIsoTrack* track) const;
};
using BurnIsoTrackPtr = std::unique_ptr<BurnIsoTrack, BurnIsoTrackDeleter>;

// One file of a data disc.
struct BurnIsoItem {
    std::string nameOnDisc;  // a file name; empty takes the source's
    std::string sourcePath;
};

// What to write: an audio disc (tracks) or a data disc (isoTrack).
struct BurnWriteRecord {
    std::string artist;  // CD-TEXT performer of an audio disc
    std::string title;  // CD-TEXT album title of an audio disc
    const BurnIsoTrack* isoTrack = nullptr;  // borrowed; outlives the write
    std::vector<BurnAudioTrack> tracks;
    int mediaType = kBurnMediaCd;
};

enum class BurnLogKind : int { Info, Warning, Error };

// The callbacks of a write, each optional, called on the writing thread.
struct BurnProgress {
    std::function<void(int percent)> progress;  // of the current phase, 0 to 100
    std::function<bool()> aborted;  // true asks the write to stop
    std::function<void(BurnLogKind kind, const std::string& text)> addLogLine;
    std::function<void(const std::string& text)> setPhase;
};

// Loads the writing libraries, once per process; false with the reason in
// the error log when they cannot be loaded. Every call below that needs
// them loads them too, and fails the same way without them.
OBURN_API bool BurnConnect();

// The version of the writing library (libburn): major, minor, micro, and 0.
OBURN_API bool NeroGetAPIVersionEx(int* major, int* minor, int* release, int* build);
// Readies the libraries; counted, each call is matched by NeroDone.
OBURN_API int NeroInit();
OBURN_API void NeroDone();

// The CD writers the user can use, then the image recorder (always last).
// Drives the user may not open are left out and said so in the error log.
OBURN_API std::unique_ptr<BurnDeviceList> NeroGetAvailableDrivesEx(int mediaType = kBurnMediaCd);

// Opens a device of the list. The image recorder takes the image's path:
// the .iso of a data disc, or the cue sheet of an audio disc (its .bin is
// written beside it under the same name). Null with the reason in the
// error log when the device is gone, busy or not the user's to use.
OBURN_API BurnDevicePtr NeroOpenDevice(const BurnDevice& device, const std::string& imagePath = {});
// The disc in the device, for the prompts before a write.
OBURN_API BurnDiscInfo BurnGetDiscInfo(BurnDeviceHandle* device);

// Builds a data disc's file system from the items, in order. Names on the
// disc are made unique ("a (2).mp3"); the volume name is cut to the 32
// characters a volume id holds. Null with the reason in the error log when
// a source cannot be read.
OBURN_API BurnIsoTrackPtr NeroCreateIsoTrackEx(const std::vector<BurnIsoItem>& items, const std::string& volumeName);
// The names the files got on the disc, in item order.
OBURN_API std::vector<std::string> BurnIsoTrackNames(const BurnIsoTrack* track);

// Writes the record in one session and returns a BurnResult. speedKBs 0 is
// the drive's fastest. Before the device is written, every audio track is
// prepared and the track count and the free room are checked.
OBURN_API int NeroBurn(BurnDeviceHandle* device, const BurnWriteRecord& record, int speedKBs,
                       const BurnProgress& progress);

// The errors since the last NeroClearErrors, one per line.
OBURN_API std::string NeroGetErrorLog();
OBURN_API void NeroClearErrors();
