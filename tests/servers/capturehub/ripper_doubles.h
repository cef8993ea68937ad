// Test doubles of the two rippers the rippers manager drives, registered in a
// test's private hive under the real ProgIDs ("Forkline.Forkline" with
// IXMp3Forkline, "Asfcatch.MMSStreamRipper") but with test CLSIDs. A double
// answers IXStreamRipper and IXEqulazer, records every call, fails the
// members it is told to, and raises events: on request, from scripts that
// play a station the way a ripper does (events posted to its own hidden
// window), and OnDecodedAudio from a worker thread like the engine's
// wave-out thread. Tests reach the live doubles through IRipperDoubles.
// Test code only.
#pragma once

#include "ForklineLib.h"

#include "com/registration.h"

#include <string>
#include <vector>

inline constexpr CLSID CLSID_TestForkline = ocom::MakeGuid("{7C0E5A10-3B2D-4F61-9A84-5D6E7F801A01}");
inline constexpr CLSID CLSID_TestMmsRipper = ocom::MakeGuid("{7C0E5A10-3B2D-4F61-9A84-5D6E7F801A02}");
inline constexpr CLSID CLSID_RipperDoubles = ocom::MakeGuid("{7C0E5A10-3B2D-4F61-9A84-5D6E7F801A03}");
inline constexpr IID IID_IRipperDouble = ocom::MakeGuid("{7C0E5A10-3B2D-4F61-9A84-5D6E7F801A10}");
inline constexpr IID IID_IRipperDoubles = ocom::MakeGuid("{7C0E5A10-3B2D-4F61-9A84-5D6E7F801A11}");

enum RipperDoubleKind : LONG {
    kForklineDouble = 0,
    kWindowsMediaDouble = 1,
};

// What a double does with AsyncPlay and AsyncRecord.
enum RipperScript : LONG {
    kScriptQuiet = 0,  // nothing but the record of the call
    // OnConnecting, OnConnected, OnPlayingNewTrack("Artist - Title"); a stop
    // then raises OnFinishRippingTrack and OnDisconnected.
    kScriptServe = 1,
    // As kScriptServe, and OnDecodedAudio from a worker thread until stopped.
    kScriptServeWithAudio = 2,
    // A source it cannot serve: OnConnecting, OnRippingError(-11),
    // OnNetworkError(-3), OnNetworkError(-7), then OnDisconnected and no
    // track.
    kScriptRefuse = 3,
};
// The Forkline double's default: kScriptServe, but "mms:" addresses are
// refused as the engine refuses them. The Windows Media double serves.
inline constexpr LONG kScriptDefault = -1;

inline constexpr LONG kDoubleBufferSize = 10240;  // a double's own settings
inline constexpr LONG kDoubleVolume = 777;  // differ from the manager's

struct IRipperDouble : public IUnknown {
    // Every call so far, one line each: "Member|argument|argument".
    STDMETHOD(GetCalls)(BSTR* lines) = 0;
    STDMETHOD(ClearCalls)() = 0;
    // member (as named in the record, or "FindConnectionPoint") answers hr from
    // now on; S_OK makes it work again.
    STDMETHOD(SetResult)(BSTR member, HRESULT hr) = 0;
    STDMETHOD(SetScript)(LONG script) = 0;
    // Raises an event at once on the calling thread; arguments last-first.
    STDMETHOD(RaiseEvent)(DISPID dispid, DISPPARAMS* params, HRESULT* result) = 0;
    // A worker raises OnDecodedAudio count times (-1: until stopped), pauseUs
    // apart, with the cookie of the last request.
    STDMETHOD(StartDecodedAudio)(LONG count, LONG pauseUs) = 0;
    // Stops the worker and joins it; the number of events it raised.
    STDMETHOD(StopDecodedAudio)(LONG* raised) = 0;
    STDMETHOD(get_SinkCount)(LONG* count) = 0;

protected:
    ~IRipperDouble() = default;
};

struct IRipperDoubles : public IUnknown {
    // The index-th live double of kind in creation order; -1 the latest.
    STDMETHOD(GetDouble)(LONG kind, LONG index, IRipperDouble** ripper) = 0;
    // Doubles of kind created since the module loaded, and still alive.
    STDMETHOD(GetCounts)(LONG kind, LONG* created, LONG* alive) = 0;

protected:
    ~IRipperDoubles() = default;
};

OCOM_DECLARE_INTERFACE_ID(IRipperDouble, IID_IRipperDouble);
OCOM_DECLARE_INTERFACE_ID(IRipperDoubles, IID_IRipperDoubles);

namespace capturehub::test {

inline constexpr char kForklineProgId[] = "Forkline.Forkline";
inline constexpr char kWindowsMediaProgId[] = "Asfcatch.MMSStreamRipper";

inline ocom::ClassRegistration ForklineDoubleRegistration()
{
    return {.clsid = CLSID_TestForkline,
            .description = "Forkline double",
            .progId = "Forkline.Forkline.1",
            .versionIndependentProgId = kForklineProgId,
            .threadingModel = "Apartment"};
}

inline ocom::ClassRegistration WindowsMediaDoubleRegistration()
{
    return {.clsid = CLSID_TestMmsRipper,
            .description = "MMSStreamRipper double",
            .progId = "Asfcatch.MMSStreamRipper.1",
            .versionIndependentProgId = kWindowsMediaProgId,
            .threadingModel = "Apartment"};
}

inline ocom::ClassRegistration RipperDoublesRegistration()
{
    return {.clsid = CLSID_RipperDoubles, .description = "Ripper doubles", .threadingModel = "Apartment"};
}

}  // namespace capturehub::test
