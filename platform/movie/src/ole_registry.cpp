// What the registration of a control class tells its containers.
#include "movie/ole_control.h"

#include "com/guid.h"
#include "com/runtime.h"

#include "win32/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Size of ReadDefault's buffer, terminator included. RegGetValue fails on longer text, which then
// counts as missing.
constexpr DWORD kMaxValueBytes = 1024;

// The default value of HKEY_CLASSES_ROOT\<subkey>; false when missing.
bool ReadDefault(const std::string& subkey, std::string* text)
{
    char buffer[kMaxValueBytes];
    DWORD size = sizeof buffer;
    if (RegGetValue(HKEY_CLASSES_ROOT, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    *text = buffer;
    return true;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + ocom::GuidToString(clsid); }

}  // namespace

// Any form but the full one is first looked up under AuxUserType, then falls back to the class's
// default value. An empty class name counts as not registered. The caller frees the text with
// CoTaskMemFree.
HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType)
{
    if (!userType)
        return E_POINTER;
    *userType = nullptr;
    std::string name;
    const bool auxiliary =
        form != USERCLASSTYPE_FULL && ReadDefault(ClassKey(clsid) + "\\AuxUserType\\" + std::to_string(form), &name);
    if (!auxiliary && (!ReadDefault(ClassKey(clsid), &name) || name.empty()))
        return REGDB_E_CLASSNOTREG;
    std::u16string wide = ocom::Utf8ToWide(name);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::copy(wide.begin(), wide.end(), copy);
    copy[wide.size()] = 0;
    *userType = copy;
    return S_OK;
}

HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = 0;
    HKEY key = nullptr;
    // Opened just to tell an unregistered class, which is an error, from a registered one without
    // a MiscStatus, which gives S_OK and 0.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    RegCloseKey(key);
    std::string text;
    // The entry for the aspect wins over the general one: for aspect 1, MiscStatus\1 is read
    // before MiscStatus.
    if (!ReadDefault(ClassKey(clsid) + "\\MiscStatus\\" + std::to_string(aspect), &text) &&
        !ReadDefault(ClassKey(clsid) + "\\MiscStatus", &text))
        return S_OK;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Text without leading digits, or a number too large for strtoul, leaves the status at 0.
    if (end != text.c_str() && errno == 0)
        *status = static_cast<DWORD>(value);
    return S_OK;
}
