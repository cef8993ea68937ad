// The ripper loader's type library: the loader class, which answers the
// ripper interfaces of TaplineLib through the engine object it aggregates,
// and its own IXMp3Forkline.
#pragma once

#include "TaplineLib.h"

inline constexpr GUID LIBID_FORKLINELib = ocom::MakeGuid("{3A641458-17C1-4776-906E-5F530A5A698F}");
inline constexpr CLSID CLSID_XMp3Forkline = ocom::MakeGuid("{9F31434C-2760-4B9B-BBA1-C1B2A5C5A758}");
inline constexpr IID IID_IXMp3Forkline = ocom::MakeGuid("{0B73CEA2-33EF-4882-A3B5-51A8DD987B61}");

// Custom interface: shuts the engine object down and lets it go before the
// loader unloads its module copy.
struct IXMp3Forkline : public IUnknown {
    STDMETHOD(ShutDownEx)() = 0;

protected:
    ~IXMp3Forkline() = default;
};
OCOM_DECLARE_INTERFACE_ID(IXMp3Forkline, IID_IXMp3Forkline);
