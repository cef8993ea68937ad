// What the parts of the writing module share: the device and file-system
// records behind the public handles, the library's message queues and error
// log, and the context of one write.
#pragma once

#include "burn/burn_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace burn {
struct burn_drive;
struct burn_drive_info;
}  // namespace burn
struct Iso_Image;

class BurnDeviceHandle {
public:
    ~BurnDeviceHandle();

    BurnDevice device;
    std::string imagePath;  // the image recorder's target
    burn::burn_drive_info* driveInfos = nullptr;  // a grabbed drive, one element
    burn::burn_drive* drive = nullptr;
};

class BurnIsoTrack {
public:
    ~BurnIsoTrack();

    Iso_Image* image = nullptr;
    std::vector<std::string> names;
    std::vector<std::string> sources;
};

namespace oburn {

// Appends a line to liboburn's error log (NeroGetErrorLog).
void AddError(const std::string& text);

// The disc in the device, as BurnGetDiscInfo tells it.
BurnDiscInfo GetDiscInfo(BurnDeviceHandle& device);

// A data disc's file system, as NeroCreateIsoTrackEx makes it.
std::unique_ptr<BurnIsoTrack> CreateIsoTrack(const std::vector<BurnIsoItem>& items, const std::string& volumeName);

// The state of one NeroBurn: its callbacks, guarded and with the log lines
// of the libraries collected between steps.
class WriteContext {
public:
    explicit WriteContext(const BurnProgress& progress) : m_progress(progress) {}

    bool Aborted() const { return m_progress.aborted && m_progress.aborted(); }
    void Progress(int percent);
    void Phase(const std::string& text);
    void Log(BurnLogKind kind, const std::string& text);
    // A failure: logged and kept in the error log.
    void Error(const std::string& text);
    // Takes the pending messages of libburn and libisofs into the log; the
    // errors among them also into the error log.
    void DrainLibraryMessages();
    // The errno of the last library error that carried one; 0 when none did.
    int LastLibraryErrno() const { return m_lastErrno; }

private:
    const BurnProgress& m_progress;
    int m_lastPercent = -1;
    int m_lastErrno = 0;
};

// The writers behind NeroBurn; each returns a BurnResult.
int WriteCueBinImage(BurnDeviceHandle& device, const BurnWriteRecord& record, WriteContext& context);
int WriteIsoImage(BurnDeviceHandle& device, const BurnWriteRecord& record, WriteContext& context);
int WriteToDrive(BurnDeviceHandle& device, const BurnWriteRecord& record, int speedKBs, WriteContext& context);

// Prepares every audio track of the record (phase "Preparing audio"); false
// on failure or abort, with the error given.
bool PrepareAudioTracks(const BurnWriteRecord& record, WriteContext& context);
// Blocks of a track's PCM, the last one padded.
int64_t AudioBlocks(int64_t bytes);
// Total blocks of the audio tracks with their pauses after the first track.
int64_t AudioDiscBlocks(const BurnWriteRecord& record);
// "74:12" for a number of blocks.
std::string BlocksAsMinutes(int64_t blocks);

// Text of an errno value.
std::string ErrnoText(int error);

}  // namespace oburn
