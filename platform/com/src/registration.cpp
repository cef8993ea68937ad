/*
 * Writes and removes the registry keys that let COM find an in-process server class.
 * RegisterServerClass builds the class key under CLSID, then the ProgID keys that point back to
 * it, the component categories and finally the entries the class adds itself.
 * UnregisterServerClass takes these trees away again, leaving a ProgID alone if it now names
 * another class. The helpers work below HKEY_CLASSES_ROOT and report plain success or failure,
 * which the two entry points turn into one HRESULT.
 */
#include "com/registration.h"

#include "win32/registry.h"

#include <cctype>
#include <cstring>
#include <string>

namespace ocom {
namespace {

// Sets HKEY_CLASSES_ROOT\<path> (created as needed): the named value, the
// default value for "", or nothing with keyOnly.
bool writeKey(const std::string& path, const std::string& valueName, const std::string& data, bool keyOnly = false)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    if (!keyOnly) {
        // The size includes the terminator, as REG_SZ data should. An empty value name becomes
        // null, which selects the key's default value.
        ok = RegSetValueEx(key, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

// Accepts only REG_SZ data that fits in 255 bytes; anything longer makes the query fail. That is
// ample for the CLSID text it is used to read.
bool readDefault(const std::string& path, std::string* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char buffer[256] = "";
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    bool ok = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    RegCloseKey(key);
    // The stored data may or may not end in a terminator, so the length is bounded by both the
    // reported size and the first zero byte.
    if (ok)
        *value = std::string(buffer, strnlen(buffer, size));
    return ok;
}

// A missing key counts as success. This lets a first registration clear its class key, and lets
// unregistering run twice.
bool deleteTree(const std::string& path)
{
    LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::string replaceModule(std::string data, const std::string& modulePath)
{
    static const std::string marker = "%MODULE%";
    // The search resumes after the inserted path, so a path that itself contains the marker isn't
    // expanded again and the loop ends.
    for (size_t at = data.find(marker); at != std::string::npos; at = data.find(marker, at + modulePath.size()))
        data.replace(at, marker.size(), modulePath);
    return data;
}

// A ProgID is a single key name under the classes root.
bool isValidProgId(const std::string& progId)
{
    // A backslash would address a nested key instead of a single one. The empty test must come
    // before front().
    return !progId.empty() && progId.find('\\') == std::string::npos && progId.front() != '{';
}

// Removes a ProgID key only while it still names this class, so that
// unregistering never takes another server's ProgID with it.
bool removeProgId(const std::string& progId, const std::string& clsidText)
{
    // An empty or unusable ProgID has no key to remove, so it is not a failure. This also keeps an
    // empty name from reaching deleteTree.
    if (!isValidProgId(progId))
        return true;
    std::string named;
    if (!readDefault(progId + "\\CLSID", &named) || named.size() != clsidText.size())
        return true;
    for (size_t i = 0; i < named.size(); ++i) {
        // Only the stored text needs upper-casing, because GuidToString already prints upper-case
        // digits.
        if (std::toupper(static_cast<unsigned char>(named[i])) != clsidText[i])
            return true;
    }
    return deleteTree(progId);
}

// The result is empty when the entry wants a ProgID the class doesn't have; the caller then skips
// the entry.
std::string rootOf(const RegistryEntry& entry, const std::string& classKey, const ClassRegistration& registration)
{
    switch (entry.root) {
    case RegistryEntry::Root::ProgId: return registration.progId;
    case RegistryEntry::Root::VersionIndependentProgId: return registration.versionIndependentProgId;
    default: return classKey;
    }
}

}  // namespace

// All checks come before the first registry change. After that, ok gates each write, so one
// failure stops the later ones, while keys already written remain.
HRESULT RegisterServerClass(const ClassRegistration& registration, const std::string& modulePath)
{
    if (registration.empty() || modulePath.empty())
        return E_INVALIDARG;
    if ((!registration.progId.empty() && !isValidProgId(registration.progId)) ||
        (!registration.versionIndependentProgId.empty() && !isValidProgId(registration.versionIndependentProgId)))
        return E_INVALIDARG;
    const std::string clsidText = GuidToString(registration.clsid);
    const std::string classKey = "CLSID\\" + clsidText;

    // The old class tree goes first, so optional values from an earlier registration, such as a
    // ThreadingModel no longer set, don't survive.
    bool ok = deleteTree(classKey) && writeKey(classKey, "", registration.description);
    if (!registration.progId.empty())
        ok = ok && writeKey(classKey + "\\ProgID", "", registration.progId);
    if (!registration.versionIndependentProgId.empty())
        ok = ok && writeKey(classKey + "\\VersionIndependentProgID", "", registration.versionIndependentProgId);
    if (registration.programmable)
        ok = ok && writeKey(classKey + "\\Programmable", "", "", true);
    ok = ok && writeKey(classKey + "\\InprocServer32", "", modulePath);
    if (!registration.threadingModel.empty())
        ok = ok && writeKey(classKey + "\\InprocServer32", "ThreadingModel", registration.threadingModel);
    if (!IsEqualGUID(registration.typeLib, GUID_NULL))
        ok = ok && writeKey(classKey + "\\TypeLib", "", GuidToString(registration.typeLib));
    if (!registration.version.empty())
        ok = ok && writeKey(classKey + "\\Version", "", registration.version);

    // The ProgID keys are written over in place, not deleted first, so other subkeys below them
    // are kept.
    if (!registration.progId.empty()) {
        ok = ok && writeKey(registration.progId, "", registration.description) &&
            writeKey(registration.progId + "\\CLSID", "", clsidText);
    }
    if (!registration.versionIndependentProgId.empty()) {
        const std::string& independent = registration.versionIndependentProgId;
        ok = ok && writeKey(independent, "", registration.description) &&
            writeKey(independent + "\\CLSID", "", clsidText);
        // CurVer leads from the version-independent name to the versioned one, so it needs both.
        if (!registration.progId.empty())
            ok = ok && writeKey(independent + "\\CurVer", "", registration.progId);
    }

    for (const ComponentCategory& category : registration.categories) {
        const std::string catidText = GuidToString(category.id);
        ok = ok && writeKey("Component Categories\\" + catidText, "409", category.description);
        // A category that isn't implemented is still described above, but the class is not listed
        // as a member of it.
        if (category.implemented)
            ok = ok && writeKey(classKey + "\\Implemented Categories\\" + catidText, "", "", true);
    }

    // Extra entries come last and can therefore override a standard value. With an empty subkey
    // the value goes on the root key itself. The module marker is expanded in the data only, not
    // in key or value names.
    for (const RegistryEntry& entry : registration.extraEntries) {
        std::string root = rootOf(entry, classKey, registration);
        if (root.empty())
            continue;
        std::string path = entry.subkey.empty() ? root : root + "\\" + entry.subkey;
        ok = ok && writeKey(path, entry.valueName, replaceModule(entry.data, modulePath), entry.keyOnly);
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServerClass(const ClassRegistration& registration)
{
    if (registration.empty())
        return E_INVALIDARG;
    const std::string clsidText = GuidToString(registration.clsid);
    bool ok = removeProgId(registration.progId, clsidText);
    // The removal stands left of && ok so that it runs even after an earlier failure. Registration
    // uses the opposite order to stop early.
    ok = removeProgId(registration.versionIndependentProgId, clsidText) && ok;
    for (const ComponentCategory& category : registration.categories)
        ok = deleteTree("Component Categories\\" + GuidToString(category.id)) && ok;
    ok = deleteTree("CLSID\\" + clsidText) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace ocom
