// The rippers manager's type library: the manager class, its default
// interface IRippersManager (the ripper contract of TaplineLib once more),
// its event-less default source, and IEqualizerEx of the equalizer it hands
// out. The ripper interfaces and events themselves are TaplineLib's.
#pragma once

#include "TaplineLib.h"

inline constexpr GUID LIBID_CAPTUREHUBLib = ocom::MakeGuid("{4B39CA4B-71C5-48CC-B908-DE2EEA453433}");
inline constexpr CLSID CLSID_RippersManager = ocom::MakeGuid("{F89A9FDF-94C4-4B84-88F4-1B0E8BE070EC}");
inline constexpr IID IID_IRippersManager = ocom::MakeGuid("{A12165A0-FB93-4DBC-9BD8-7A68CF3AD7CE}");
inline constexpr IID DIID__IRippersManagerEvents = ocom::MakeGuid("{C832986E-C75F-4C7A-ABAB-496D813ED79E}");
inline constexpr IID IID_IEqualizerEx = ocom::MakeGuid("{FFD9E50E-D2AE-4BD2-B027-2D2CA1CF3EA9}");

inline constexpr char kRippersManagerProgId[] = "Capturehub.RippersManager.1";
inline constexpr char kRippersManagerIndependentProgId[] = "Capturehub.RippersManager";

// The manager's default interface (dual): IXStreamRipper with no member of
// its own, answered from IXStreamRipper's dispatch table.
struct IRippersManager : public IXStreamRipper {
protected:
    ~IRippersManager() = default;
};

// The default source: sinks may connect, nothing is ever raised on it.
struct _IRippersManagerEvents : public IDispatch {
protected:
    ~_IRippersManagerEvents() = default;
};

// Asks the manager's equalizer whether an equalizer that does the work is
// attached to it (custom).
struct IEqualizerEx : public IUnknown {
    STDMETHOD(IsAlive)(LONG* pAlive) = 0;  // 1 attached, 0 not

protected:
    ~IEqualizerEx() = default;
};

OCOM_DECLARE_INTERFACE_ID(IRippersManager, IID_IRippersManager);
OCOM_DECLARE_INTERFACE_ID(_IRippersManagerEvents, DIID__IRippersManagerEvents);
OCOM_DECLARE_INTERFACE_ID(IEqualizerEx, IID_IEqualizerEx);
