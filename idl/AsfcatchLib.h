// The Asfcatch type library: the Windows Media ripper class
// MMSStreamRipper. It answers the ripper contract of TaplineLib
// (IXStreamRipper, raising _IXStreamRipperEvents), so that the rippers
// manager can put it in the MP3 ripper's place.
#pragma once

#include "TaplineLib.h"

// Type library (version 1.0, "Asfcatch 1.0 Type Library") and class.
inline constexpr GUID LIBID_ASFCATCHLib = ocom::MakeGuid("{7C916848-92D2-44C5-80BF-92FFA4ED7C2C}");
inline constexpr CLSID CLSID_MMSStreamRipper = ocom::MakeGuid("{AAF87A1A-A402-40AA-A1B7-F48374FFF0F1}");

inline constexpr char kMMSStreamRipperProgId[] = "Asfcatch.MMSStreamRipper.1";
inline constexpr char kMMSStreamRipperIndependentProgId[] = "Asfcatch.MMSStreamRipper";
