// The writing module: libburn's drives and pseudo-drives, the library's
// state, and the checks before a write, behind the writer that liboburn
// loads at the first call that needs them.
#include "burn_internal.h"
#include "writer_module.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

using namespace burn;

namespace {

// Guards the counter and the drive calls; a handle may be released inside them.
std::recursive_mutex g_libraryMutex;
// Init calls not yet matched by Done. The libraries start when it leaves 0 and finish when it
// returns to 0.
int g_initCount = 0;

BurnErrorSink g_addError = nullptr;  // set before the first call

// Only tried, not waited for, so a second write is refused instead of queued. It is separate from
// g_libraryMutex, which Burn itself does not take.
std::mutex g_writeMutex;  // held by the one running write

constexpr const char* kImageRecorderName = "Image Recorder";

// The caller holds g_libraryMutex. Either both libraries end up started and counted, or neither
// does.
bool Initialise()
{
    if (g_initCount > 0) {
        ++g_initCount;
        return true;
    }
    if (!burn_initialize())
        return false;
    if (iso_init_with_flag(0) < 0) {
        // Undoes the libburn start; the count is still 0, so a later Init begins again from
        // nothing.
        burn_finish();
        return false;
    }
    // Messages are queued for the log; nothing goes to stderr.
    burn_msgs_set_severities(const_cast<char*>("NOTE"), const_cast<char*>("NEVER"), const_cast<char*>("orvane: "));
    iso_set_msgs_severities(const_cast<char*>("NOTE"), const_cast<char*>("NEVER"), const_cast<char*>("orvane: "));
    g_initCount = 1;
    return true;
}

// The fields have a fixed width, may be padded with blanks and need not end in a null byte, so the
// length is bounded by the field's size. "ABC  " gives "ABC"; blanks at the front stay.
std::string TrimmedField(const char* field, size_t size)
{
    std::string text(field, strnlen(field, size));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The drive's name for the list: vendor, product and device file.
std::string DriveName(const burn_drive_info& info, const std::string& address)
{
    std::string name = TrimmedField(info.vendor, sizeof info.vendor);
    const std::string product = TrimmedField(info.product, sizeof info.product);
    // With vendor "ABC" and product "Writer" at /dev/sr0 the result is "ABC Writer (/dev/sr0)";
    // when both are blank, the address alone is the name.
    if (!product.empty())
        name += (name.empty() ? "" : " ") + product;
    if (name.empty())
        return address;
    return name + " (" + address + ")";
}

// CD device files that the scan could not use, with the reason.
void ReportInaccessibleDrives(const std::vector<BurnDevice>& found)
{
    // With an error code, a /dev that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(0, 2, "sr") != 0 || !std::isdigit(static_cast<unsigned char>(name[2])))
            continue;
        const std::string path = entry.path().string();
        const bool listed =
            std::any_of(found.begin(), found.end(), [&](const BurnDevice& d) { return d.address == path; });
        if (listed)
            continue;
        if (access(path.c_str(), R_OK | W_OK) != 0)
            oburn::AddError("No access to the CD drive " + path + ": " + oburn::ErrnoText(errno) +
                            ". Writing needs read and write access to it (on most systems, membership of the "
                            "group \"cdrom\").");
        else
            oburn::AddError("The CD drive " + path + " could not be used: it may be busy in another program.");
    }
}

// The profile name libburn gives the loaded medium; empty when it has none to tell. The buffer has
// the 80 bytes that libburn asks for.
std::string DiscProfileName(burn_drive* drive)
{
    int profile = 0;
    char name[80] = {};
    if (burn_disc_get_profile(drive, &profile, name) <= 0 || name[0] == '\0')
        return {};
    return name;
}

}  // namespace

namespace oburn {

void AddError(const std::string& text)
{
    if (g_addError)
        g_addError(text);
}

std::string ErrnoText(int error)
{
    // This strerror_r returns a pointer that may lead to a constant text instead of the buffer, so
    // the return value is used, not the buffer. The conversion to std::string copies it before the
    // buffer goes.
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// Passes on changes only, so a writer may call it for every block without flooding the callback.
void WriteContext::Progress(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    if (m_progress.progress)
        m_progress.progress(percent);
}

void WriteContext::Phase(const std::string& text)
{
    // No clamped percentage equals -1, so the first one of the new phase is reported even if it
    // repeats the last one of the old phase.
    m_lastPercent = -1;
    if (m_progress.setPhase)
        m_progress.setPhase(text);
}

void WriteContext::Log(BurnLogKind kind, const std::string& text)
{
    if (m_progress.addLogLine)
        m_progress.addLogLine(kind, text);
}

void WriteContext::Error(const std::string& text)
{
    AddError(text);
    Log(BurnLogKind::Error, text);
}

void WriteContext::DrainLibraryMessages()
{
    // Both loops below share this buffer, so it takes the larger of the two libraries' message
    // sizes.
    char text[std::max(BURN_MSGS_MESSAGE_LEN, ISO_MSGS_MESSAGE_LEN)];
    char severity[80];
    auto take = [&](const std::string& line, const std::string& level, int osErrno) {
        // These levels go to the error log as well as the write's log, and only they set
        // m_lastErrno. The errno of a warning is shown in its text but does not replace that of an
        // earlier error.
        const bool error = level == "SORRY" || level == "FAILURE" || level == "FATAL" || level == "ABORT";
        std::string full = line;
        if (osErrno != 0) {
            full += " (" + ErrnoText(osErrno) + ")";
            if (error)
                m_lastErrno = osErrno;
        }
        if (error)
            Error(full);
        else
            Log(level == "WARNING" ? BurnLogKind::Warning : BurnLogKind::Info, full);
    };
    int code = 0;
    int osErrno = 0;
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text, &osErrno, severity) > 0)
        take(text, severity, osErrno);
    // libisofs reports an image id here and no errno, so 0 is passed and LastLibraryErrno can only
    // come from libburn.
    int imageId = 0;
    while (iso_obtain_msgs(const_cast<char*>("ALL"), &code, &imageId, text, severity) > 0)
        take(text, severity, 0);
}

// Rounds up: 2,352 bytes are 1 block, 2,353 are (2,353 + 2,351) / 2,352 = 2, and 0 bytes are 0.
int64_t AudioBlocks(int64_t bytes) { return (bytes + kCdAudioBlockBytes - 1) / kCdAudioBlockBytes; }

// Needs PrepareAudioTracks to have succeeded, as a source's length is not valid before. Two tracks
// of 1,000 blocks with pauses of 150 make 2,150, because the first pause is left out.
int64_t AudioDiscBlocks(const BurnWriteRecord& record)
{
    int64_t blocks = 0;
    for (size_t i = 0; i < record.tracks.size(); ++i) {
        if (i > 0)
            blocks += record.tracks[i].pauseBlocks;
        blocks += AudioBlocks(record.tracks[i].source->Length());
    }
    return blocks;
}

std::string BlocksAsMinutes(int64_t blocks)
{
    // A started second counts whole: 4,500 blocks give "1:00" and 4,501 give "1:01".
    const int64_t seconds = (blocks + kCdBlocksPerSecond - 1) / kCdBlocksPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Takes the tracks in order and stops at the first that fails. Sources are used unchecked, so Burn
// must have refused null ones before.
bool PrepareAudioTracks(const BurnWriteRecord& record, WriteContext& context)
{
    const size_t count = record.tracks.size();
    context.Phase("Preparing the audio tracks");
    for (size_t i = 0; i < count; ++i) {
        IAudioTrackSource* source = record.tracks[i].source.get();
        context.Log(BurnLogKind::Info,
                    "Preparing track " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                        source->Name());
        if (!source->Prepare([&context] { return context.Aborted(); })) {
            // An abort leaves no error line, so a caller that gets false asks Aborted to tell a
            // cancel from a failure.
            if (!context.Aborted())
                context.Error("Track " + std::to_string(i + 1) + " (" + source->Name() + "): " + source->ErrorText());
            return false;
        }
        // A frame is two channels of 16 bits, 4 bytes; a length that is not a multiple would end
        // in the middle of one.
        if (source->Length() <= 0 || source->Length() % 4 != 0) {
            context.Error("Track " + std::to_string(i + 1) + " (" + source->Name() + ") holds no audio.");
            return false;
        }
        // Counts finished tracks: with three of them the reports are 33, 66 and 100.
        context.Progress(static_cast<int>((i + 1) * 100 / count));
    }
    return true;
}

// The image recorder is answered from its folder's file system without touching libburn; a drive
// is asked under the library lock.
BurnDiscInfo GetDiscInfo(BurnDeviceHandle& device)
{
    BurnDiscInfo info;
    if (device.device.isImageRecorder) {
        info.status = BurnDiscStatus::Blank;
        info.mediaName = "image file";
        const std::filesystem::path path(device.imagePath);
        // A bare file name such as "disc.iso" has no parent path and lies in the current folder.
        const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
        struct statvfs space {};
        // f_bavail is the room open to ordinary users, counted in units of f_frsize: 1,000 units
        // of 4,096 bytes are 2,000 blocks. When the call fails, the free room stays 0.
        if (statvfs(folder.c_str(), &space) == 0)
            info.freeBlocks =
                static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize) / kCdDataBlockBytes;
        return info;
    }
    std::lock_guard lock(g_libraryMutex);
    burn_disc_status status = BURN_DISC_UNREADY;
    // The status may need a few asks while the drive settles.
    for (int attempt = 0; attempt < 50; ++attempt) {
        status = burn_disc_get_status(device.drive);
        if (status != BURN_DISC_UNREADY)
            break;
        // Fifty waits of a tenth of a second make about five seconds at most, with the library
        // lock held throughout, so other calls that need it wait too. A drive still not ready then
        // is reported as Unknown.
        usleep(100000);
    }
    switch (status) {
    case BURN_DISC_BLANK: info.status = BurnDiscStatus::Blank; break;
    case BURN_DISC_EMPTY: info.status = BurnDiscStatus::NoDisc; break;
    case BURN_DISC_APPENDABLE: info.status = BurnDiscStatus::Appendable; break;
    case BURN_DISC_FULL: info.status = BurnDiscStatus::Full; break;
    case BURN_DISC_UNSUITABLE: info.status = BurnDiscStatus::Unsuitable; break;
    default: info.status = BurnDiscStatus::Unknown; break;
    }
    info.mediaName = DiscProfileName(device.drive);
    info.erasable = burn_disc_erasable(device.drive) != 0;
    // Room is asked for only where a write could go; for the other states it stays 0. libburn
    // answers in bytes.
    if (info.status == BurnDiscStatus::Blank || info.status == BurnDiscStatus::Appendable)
        info.freeBlocks = burn_disc_available_space(device.drive, nullptr) / kCdDataBlockBytes;
    return info;
}

}  // namespace oburn

// The drive is given back before the info array it came from is freed. The 0 leaves the disc in
// the drive. For the image recorder both pointers are null and nothing happens.
BurnDeviceHandle::~BurnDeviceHandle()
{
    if (drive)
        burn_drive_release(drive, 0);
    if (driveInfos)
        burn_drive_info_free(driveInfos);
}

namespace {

// Joins the interface to libburn and the oburn functions. Handles and tracks leave as raw pointers
// that the caller owns and must return through CloseDevice and FreeIsoTrack, so that they are
// deleted in the module that made them.
class LibburnWriter final : public BurnWriter {
public:
    void Version(int* major, int* minor, int* micro) override { burn_version(major, minor, micro); }
    int Init() override;
    void Done() override;
    std::unique_ptr<BurnDeviceList> AvailableDrives() override;
    BurnDeviceHandle* OpenDevice(const BurnDevice& device, const std::string& imagePath) override;
    void CloseDevice(BurnDeviceHandle* device) override;
    BurnDiscInfo DiscInfo(BurnDeviceHandle* device) override { return oburn::GetDiscInfo(*device); }
    BurnIsoTrack* CreateIsoTrack(const std::vector<BurnIsoItem>& items, const std::string& volumeName) override
    {
        // Gives up ownership to the caller; a failed creation passes through as null.
        return oburn::CreateIsoTrack(items, volumeName).release();
    }
    void FreeIsoTrack(BurnIsoTrack* track) override { delete track; }
    std::vector<std::string> IsoTrackNames(const BurnIsoTrack* track) override { return track->names; }
    int Burn(BurnDeviceHandle* device, const BurnWriteRecord& record, int speedKBs,
             const BurnProgress& progress) override;
};

int LibburnWriter::Init()
{
    std::lock_guard lock(g_libraryMutex);
    return Initialise() ? kBurnInitOk : kBurnInitFailed;
}

void LibburnWriter::Done()
{
    std::lock_guard lock(g_libraryMutex);
    // A Done without a matching Init is ignored. With two users the first Done takes the count
    // from 2 to 1 and returns; the second reaches 0 and closes the libraries in the reverse order
    // of their start.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    iso_finish();
    burn_finish();
}

// Null before Init. Once the libraries are started a list comes back even when the scan fails,
// holding at least the image recorder.
std::unique_ptr<BurnDeviceList> LibburnWriter::AvailableDrives()
{
    std::lock_guard lock(g_libraryMutex);
    if (g_initCount == 0)
        return nullptr;
    auto list = std::make_unique<BurnDeviceList>();
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    int scanned = 0;
    // The scan runs in the background: 0 means it is still going, a positive value that it is
    // done, a negative one that it failed.
    while ((scanned = burn_drive_scan(&infos, &count)) == 0)
        usleep(1000);
    if (scanned > 0 && infos) {
        for (unsigned int i = 0; i < count; ++i) {
            char address[BURN_DRIVE_ADR_LEN] = {};
            if (burn_drive_get_adr(&infos[i], address) <= 0)
                continue;
            // Drives that only read are passed over; writing either CD-R or CD-RW is enough.
            if (!infos[i].write_cdr && !infos[i].write_cdrw)
                continue;
            list->devices.push_back({DriveName(infos[i], address), address, false});
        }
    }
    // The scan's drives stay locked until they are forgotten; each is
    // grabbed again by its address when it is opened.
    if (infos) {
        for (unsigned int i = 0; i < count; ++i)
            burn_drive_info_forget(&infos[i], 0);
        burn_drive_info_free(infos);
    }
    ReportInaccessibleDrives(list->devices);
    list->devices.push_back({kImageRecorderName, {}, true});
    return list;
}

BurnDeviceHandle* LibburnWriter::OpenDevice(const BurnDevice& device, const std::string& imagePath)
{
    std::lock_guard lock(g_libraryMutex);
    if (g_initCount == 0) {
        oburn::AddError("Device could not be opened: " + device.name + ": the writing library is not initialised.");
        return nullptr;
    }
    // Owned here until success, so each early return also releases what was opened so far.
    auto handle = std::make_unique<BurnDeviceHandle>();
    handle->device = device;
    if (device.isImageRecorder) {
        if (imagePath.empty()) {
            oburn::AddError("Device could not be opened: " + device.name + ": no image file was named.");
            return nullptr;
        }
        const std::filesystem::path path(imagePath);
        std::error_code error;
        // Only the folder is checked; the image file itself is neither created nor opened here.
        const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(folder, error)) {
            oburn::AddError("Device could not be opened: " + device.name + ": the folder " + folder.string() +
                            " does not exist.");
            return nullptr;
        }
        if (access(folder.c_str(), W_OK) != 0) {
            oburn::AddError("Device could not be opened: " + device.name + ": the folder " + folder.string() +
                            " is not writable (" + oburn::ErrnoText(errno) + ").");
            return nullptr;
        }
        handle->imagePath = imagePath;
        return handle.release();
    }
    // libburn takes the address as a writable char array, so it gets a copy and the handle keeps
    // the original. The 1 asks the drive to load its tray.
    std::string address = device.address;
    if (burn_drive_scan_and_grab(&handle->driveInfos, address.data(), 1) <= 0 || !handle->driveInfos) {
        // Cleared because the handle's destructor runs on the return below and would otherwise
        // free the pointer of a failed grab.
        handle->driveInfos = nullptr;
        std::string reason;
        char text[BURN_MSGS_MESSAGE_LEN];
        char severity[80];
        int code = 0;
        int osErrno = 0;
        while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) > 0)
            reason += std::string(reason.empty() ? "" : "; ") + text;
        // A plain cause found here replaces libburn's messages. Existence is tested first, since a
        // missing file would fail the permission test too.
        if (access(address.c_str(), F_OK) != 0)
            reason = "the drive " + address + " is not there";
        else if (access(address.c_str(), R_OK | W_OK) != 0)
            reason = "no access to " + address + " (" + oburn::ErrnoText(errno) + ")";
        oburn::AddError("Device could not be opened: " + device.name + (reason.empty() ? "" : ": " + reason));
        return nullptr;
    }
    handle->drive = handle->driveInfos[0].drive;
    return handle.release();
}

void LibburnWriter::CloseDevice(BurnDeviceHandle* device)
{
    // Releasing a drive is a libburn call, so it must not run beside a scan or a grab on another
    // thread.
    std::lock_guard lock(g_libraryMutex);
    delete device;
}

// Checks the request from the outside in (running write, device, kind of disc, tracks) and then
// hands it to one of three writers. Each refusal comes before the device is touched and goes to
// both logs.
int LibburnWriter::Burn(BurnDeviceHandle* device, const BurnWriteRecord& record, int speedKBs,
                        const BurnProgress& progress)
{
    // Held until the function returns, so it covers the whole write on every path.
    std::unique_lock writing(g_writeMutex, std::try_to_lock);
    oburn::WriteContext context(progress);
    if (!writing.owns_lock()) {
        context.Error("Another write is running; one disc is written at a time.");
        return kBurnFunctionNotAllowed;
    }
    if (!device) {
        context.Error("No device is open.");
        return kBurnInvalidDrive;
    }
    const bool audio = !record.tracks.empty();
    const bool data = record.isoTrack != nullptr;
    // Equal flags mean both kinds of content or none, and neither can be written.
    if (record.mediaType != kBurnMediaCd || audio == data) {
        context.Error(audio ? "A disc holds audio tracks or a file system, not both."
                            : "There is nothing to write: no audio tracks and no file system.");
        return kBurnUnknownFormat;
    }
    if (audio) {
        if (record.tracks.size() > static_cast<size_t>(kCdMaxTracks)) {
            context.Error("An audio CD holds at most " + std::to_string(kCdMaxTracks) + " tracks; the list has " +
                          std::to_string(record.tracks.size()) + ".");
            return kBurnFailed;
        }
        for (size_t i = 0; i < record.tracks.size(); ++i) {
            const BurnAudioTrack& track = record.tracks[i];
            // Checked for the whole list up front, because preparing and measuring the tracks use
            // the source without a test.
            if (!track.source) {
                context.Error("Track " + std::to_string(i + 1) + " has no audio source.");
                return kBurnFailed;
            }
            // The upper bound is 60 * 75 = 4,500 blocks; a negative pause would make the disc's
            // total come out too small.
            if (track.pauseBlocks < 0 || track.pauseBlocks > 60 * kCdBlocksPerSecond) {
                context.Error("Track " + std::to_string(i + 1) + ": a pause of " + std::to_string(track.pauseBlocks) +
                              " blocks is not between 0 and one minute.");
                return kBurnFailed;
            }
        }
    }
    // An image has no writing speed, so speedKBs goes only to the drive writer.
    if (device->device.isImageRecorder)
        return audio ? oburn::WriteCueBinImage(*device, record, context)
                     : oburn::WriteIsoImage(*device, record, context);
    return oburn::WriteToDrive(*device, record, speedKBs, context);
}

}  // namespace

// The C linkage keeps the name unmangled, so the loader finds it by kWriterEntrySymbol. The sink
// is stored before the writer is handed out, so errors of its first call already reach the log.
extern "C" __attribute__((visibility("default"))) BurnWriter* oburn_writer_instance(BurnErrorSink addError)
{
    static LibburnWriter writer;
    g_addError = addError;
    return &writer;
}
