// IEnumVARIANT, the enumerator behind a collection's _NewEnum, and an
// enumerator over a snapshot of values.
#pragma once

#include "com/variant.h"

#include <vector>

inline constexpr IID IID_IEnumVARIANT = ocom::MakeGuid("{00020404-0000-0000-C000-000000000046}");

// Next hands out copies (VariantCopy); the caller clears them.
struct IEnumVARIANT : public IUnknown {
    STDMETHOD(Next)(ULONG count, VARIANT* items, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};

OCOM_DECLARE_INTERFACE_ID(IEnumVARIANT, IID_IEnumVARIANT);

namespace ocom {
// An enumerator over items, which it takes over (and clears when it goes).
// It lives in this library, so it outlives any server module that made it.
OCOM_API HRESULT CreateVariantEnumerator(std::vector<VARIANT> items, IEnumVARIANT** enumerator);
}  // namespace ocom
