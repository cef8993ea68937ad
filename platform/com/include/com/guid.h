// GUIDs: the identity of every class, interface and type library. The text
// form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
#pragma once

#include "com/types.h"
#include "win32/hex.h"

#include <string>
#include <string_view>

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef GUID CATID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const CATID& REFCATID;

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}
inline constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {};
inline constexpr IID IID_NULL = {};
inline constexpr CLSID CLSID_NULL = {};

extern "C" {
// Writes the text form with its terminating zero; returns the characters
// written (39) or 0 when cchMax is too small.
OCOM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// The text form in memory from CoTaskMemAlloc; the caller frees it.
OCOM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
OCOM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Accepts the braced text form, or else a registered ProgID. A null text
// gives CLSID_NULL. CO_E_CLASSSTRING when it is neither.
OCOM_API HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Accepts the braced text form only; E_INVALIDARG otherwise.
OCOM_API HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
}

namespace ocom {

// The braced upper-case text form, for registry keys and logs.
OCOM_API std::string GuidToString(REFGUID guid);
// Parses the braced form ("{...}"); false on anything else.
OCOM_API bool GuidFromString(std::string_view text, GUID* guid);

namespace detail {
constexpr unsigned long long hexField(std::string_view text, size_t at, size_t digits)
{
    unsigned long long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int digit = owin32::hexValue(text[at + i]);
        if (digit < 0)
            throw "bad hex digit in GUID literal";  // a compile-time error in MakeGuid
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}
}  // namespace detail

// A GUID from its text form, at compile time: MakeGuid("{F5E3B2F0-...}").
// A malformed literal does not compile.
consteval GUID MakeGuid(std::string_view text)
{
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "malformed GUID literal";
    GUID guid{};
    guid.Data1 = static_cast<DWORD>(detail::hexField(text, 0, 8));
    guid.Data2 = static_cast<WORD>(detail::hexField(text, 9, 4));
    guid.Data3 = static_cast<WORD>(detail::hexField(text, 14, 4));
    guid.Data4[0] = static_cast<BYTE>(detail::hexField(text, 19, 2));
    guid.Data4[1] = static_cast<BYTE>(detail::hexField(text, 21, 2));
    for (size_t i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<BYTE>(detail::hexField(text, 24 + 2 * i, 2));
    return guid;
}

}  // namespace ocom
