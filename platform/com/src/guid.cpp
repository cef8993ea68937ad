/*
 * Converts GUIDs between binary form and the braced hexadecimal text, and exports the COM string
 * functions on top of that. GuidToString and GuidFromString do the real work in narrow text; the
 * exported functions add UTF-16 conversion, buffer or task memory handling and COM error codes.
 * CLSIDFromString also accepts a ProgID, which it resolves through the registry lookup in
 * ocom::CLSIDFromProgID.
 */
#include "com/guid.h"

#include "com/bstr.h"
#include "com/runtime.h"

#include <cstdio>
#include <cstring>

namespace ocom {

std::string GuidToString(REFGUID guid)
{
    // The text takes 38 characters plus the terminator, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

// Accepts just the braced 38-character form, and writes *guid only after every field has parsed.
bool GuidFromString(std::string_view text, GUID* guid)
{
    if (!guid || text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    text = text.substr(1, 36);
    // Reads a fixed run of hex digits. The longest run is eight, which fits the 32-bit Data1.
    auto field = [&](size_t at, size_t digits, unsigned long long* value) {
        *value = 0;
        for (size_t i = 0; i < digits; ++i) {
            int digit = owin32::hexValue(text[at + i]);
            if (digit < 0)
                return false;
            *value = *value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    };
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    GUID parsed{};
    unsigned long long value = 0;
    if (!field(0, 8, &value))
        return false;
    parsed.Data1 = static_cast<DWORD>(value);
    if (!field(9, 4, &value))
        return false;
    parsed.Data2 = static_cast<WORD>(value);
    if (!field(14, 4, &value))
        return false;
    parsed.Data3 = static_cast<WORD>(value);
    // Offsets into the text without braces. The step from 21 to 24 skips the dash at 23.
    const size_t bytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        if (!field(bytePositions[i], 2, &value))
            return false;
        parsed.Data4[i] = static_cast<BYTE>(value);
    }
    *guid = parsed;
    return true;
}

}  // namespace ocom

namespace {

// On success the caller owns the string and releases it with CoTaskMemFree.
HRESULT allocateText(REFGUID guid, LPOLESTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    std::u16string wide = ocom::Utf8ToWide(ocom::GuidToString(guid));
    auto* memory = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!memory)
        return E_OUTOFMEMORY;
    std::memcpy(memory, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *text = memory;
    return S_OK;
}

// text must not be null, because the view measures its length; both callers test that first.
std::string narrow(LPCOLESTR text)
{
    std::u16string_view view(text);
    return ocom::WideToUtf8(view);
}

}  // namespace

extern "C" {

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax)
{
    std::string text = ocom::GuidToString(guid);
    // The buffer needs 39 characters, terminator included. A smaller one is left untouched and 0
    // is returned.
    if (!buffer || cchMax < static_cast<int>(text.size()) + 1)
        return 0;
    // The text is plain ASCII, so widening each character is a complete conversion.
    for (size_t i = 0; i < text.size(); ++i)
        buffer[i] = static_cast<OLECHAR>(text[i]);
    buffer[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return allocateText(clsid, text); }

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return allocateText(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    if (!text) {
        *clsid = CLSID_NULL;
        return NOERROR;
    }
    std::string utf8 = narrow(text);
    // An opening brace commits to the GUID form: malformed text is not retried as a ProgID.
    if (!utf8.empty() && utf8.front() == '{') {
        if (ocom::GuidFromString(utf8, clsid))
            return NOERROR;
        *clsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    HRESULT hr = ocom::CLSIDFromProgID(utf8, clsid);
    return SUCCEEDED(hr) ? NOERROR : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    if (!iid)
        return E_INVALIDARG;
    if (!text) {
        *iid = IID_NULL;
        return S_OK;
    }
    // Unlike CLSIDFromString, a failed parse leaves *iid as it was.
    return ocom::GuidFromString(narrow(text), iid) ? S_OK : E_INVALIDARG;
}
}
