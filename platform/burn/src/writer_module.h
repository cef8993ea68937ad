// The writing module (liboburn_writer.so): everything that drives libburn
// and libisofs, loaded by this library from its own folder at the first
// call that needs them, so a process that never lists a drive or writes a
// disc does not map them. It stays loaded for the life of the process.
#pragma once

#include "burn/burn_api.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kWriterModuleFile = "liboburn_writer.so";
inline constexpr const char* kWriterEntrySymbol = "oburn_writer_instance";

// The calls of burn_api.h that need the libraries, with the same contracts;
// handles are made and released by the module. Callable from any thread.
class BurnWriter {
public:
    virtual ~BurnWriter() = default;
    virtual void Version(int* major, int* minor, int* micro) = 0;
    virtual int Init() = 0;
    virtual void Done() = 0;
    virtual std::unique_ptr<BurnDeviceList> AvailableDrives() = 0;
    virtual BurnDeviceHandle* OpenDevice(const BurnDevice& device, const std::string& imagePath) = 0;
    virtual void CloseDevice(BurnDeviceHandle* device) = 0;
    virtual BurnDiscInfo DiscInfo(BurnDeviceHandle* device) = 0;
    virtual BurnIsoTrack* CreateIsoTrack(const std::vector<BurnIsoItem>& items, const std::string& volumeName) = 0;
    virtual void FreeIsoTrack(BurnIsoTrack* track) = 0;
    virtual std::vector<std::string> IsoTrackNames(const BurnIsoTrack* track) = 0;
    virtual int Burn(BurnDeviceHandle* device, const BurnWriteRecord& record, int speedKBs,
                     const BurnProgress& progress) = 0;
};

// Where the module's errors go: the error log of this library (NeroGetErrorLog).
using BurnErrorSink = void (*)(const std::string& text);

// The module's one export: its writer, which lives as long as the process.
using BurnWriterEntry = BurnWriter* (*)(BurnErrorSink addError);
extern "C" BurnWriter* oburn_writer_instance(BurnErrorSink addError);
