// The CD-writing interface over the writing module: the error log and the
// result texts live here; every call that needs libburn or libisofs loads
// the module first and goes to it. Without the module those calls fail and
// put the reason into the error log.
#include "writer_module.h"

#include "win32/debug.h"
#include "win32/module.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::mutex g_errorMutex;
std::string g_errorLog;

void AddError(const std::string& text)
{
    std::lock_guard lock(g_errorMutex);
    if (!g_errorLog.empty())
        g_errorLog += '\n';
    g_errorLog += text;
}

struct WriterModule {
    BurnWriter* writer = nullptr;
    std::string failure;  // why there is no writer
};

WriterModule LoadWriterModule()
{
    WriterModule loaded;
    std::string reason;
    HMODULE module =
        owin32::LoadLibraryBeside(reinterpret_cast<const void*>(&LoadWriterModule), kWriterModuleFile, &reason);
    if (module) {
        auto entry = reinterpret_cast<BurnWriterEntry>(GetProcAddress(module, kWriterEntrySymbol));
        loaded.writer = entry ? entry(&AddError) : nullptr;
        if (!loaded.writer)
            reason = std::string(kWriterModuleFile) + " is not the writing module of this version";
    }
    if (!loaded.writer) {
        loaded.failure = "The CD writing libraries could not be loaded: " + reason;
        OutputDebugString(("oburn: " + loaded.failure + "\n").c_str());
    }
    return loaded;
}

std::once_flag g_loadOnce;
WriterModule g_module;  // set once, under g_loadOnce
std::atomic<bool> g_loaded{false};

// Loads the module at the first call, once for every thread.
const WriterModule& Module()
{
    std::call_once(g_loadOnce, [] {
        g_module = LoadWriterModule();
        g_loaded.store(true, std::memory_order_release);
    });
    return g_module;
}

// The writer; null with the reason in the error log when it cannot be loaded.
BurnWriter* Writer()
{
    const WriterModule& module = Module();
    if (!module.writer)
        AddError(module.failure);
    return module.writer;
}

// The writer when the module was loaded before, without loading it: for the
// calls on what only the module makes (handles, the library's count).
BurnWriter* LoadedWriter() { return g_loaded.load(std::memory_order_acquire) ? g_module.writer : nullptr; }

}  // namespace

void BurnDeviceHandleDeleter::operator()(BurnDeviceHandle* device) const
{
    if (BurnWriter* writer = LoadedWriter(); writer && device)
        writer->CloseDevice(device);
}

void BurnIsoTrackDeleter::operator()(BurnIsoTrack* track) const
{
    if (BurnWriter* writer = LoadedWriter(); writer && track)
        writer->FreeIsoTrack(track);
}

const char* BurnResultText(int result)
{
    switch (result) {
    case kBurnOk: return "BurnCD: burn successful";
    case kBurnUnknownFormat: return "BurnCD: unknown CD format";
    case kBurnInvalidDrive: return "BurnCD: invalid drive";
    case kBurnFailed: return "BurnCD: burn failed";
    case kBurnFunctionNotAllowed: return "BurnCD: function not allowed";
    case kBurnDriveNotAllowed: return "BurnCD: drive not allowed";
    case kBurnCancelled: return "BurnCD: Operation aborted";
    default: return "BurnCD: unknown error";
    }
}

bool BurnConnect() { return Writer() != nullptr; }

bool NeroGetAPIVersionEx(int* major, int* minor, int* release, int* build)
{
    if (!major || !minor || !release || !build)
        return false;
    *major = *minor = *release = *build = 0;
    BurnWriter* writer = Writer();
    if (!writer)
        return false;
    writer->Version(major, minor, release);
    return true;
}

int NeroInit()
{
    BurnWriter* writer = Writer();
    return writer ? writer->Init() : kBurnInitFailed;
}

void NeroDone()
{
    if (BurnWriter* writer = LoadedWriter())
        writer->Done();
}

std::unique_ptr<BurnDeviceList> NeroGetAvailableDrivesEx(int mediaType)
{
    if (mediaType != kBurnMediaCd)
        return nullptr;
    BurnWriter* writer = Writer();
    return writer ? writer->AvailableDrives() : nullptr;
}

BurnDevicePtr NeroOpenDevice(const BurnDevice& device, const std::string& imagePath)
{
    BurnWriter* writer = Writer();
    return BurnDevicePtr(writer ? writer->OpenDevice(device, imagePath) : nullptr);
}

BurnDiscInfo BurnGetDiscInfo(BurnDeviceHandle* device)
{
    BurnWriter* writer = LoadedWriter();
    return writer && device ? writer->DiscInfo(device) : BurnDiscInfo{};
}

BurnIsoTrackPtr NeroCreateIsoTrackEx(const std::vector<BurnIsoItem>& items, const std::string& volumeName)
{
    BurnWriter* writer = Writer();
    return BurnIsoTrackPtr(writer ? writer->CreateIsoTrack(items, volumeName) : nullptr);
}

std::vector<std::string> BurnIsoTrackNames(const BurnIsoTrack* track)
{
    BurnWriter* writer = LoadedWriter();
    return writer && track ? writer->IsoTrackNames(track) : std::vector<std::string>{};
}

int NeroBurn(BurnDeviceHandle* device, const BurnWriteRecord& record, int speedKBs, const BurnProgress& progress)
{
    if (BurnWriter* writer = Writer())
        return writer->Burn(device, record, speedKBs, progress);
    // No device can have been opened either.
    if (progress.addLogLine)
        progress.addLogLine(BurnLogKind::Error, Module().failure);
    return kBurnInvalidDrive;
}

std::string NeroGetErrorLog()
{
    std::lock_guard lock(g_errorMutex);
    return g_errorLog;
}

void NeroClearErrors()
{
    std::lock_guard lock(g_errorMutex);
    g_errorLog.clear();
}
