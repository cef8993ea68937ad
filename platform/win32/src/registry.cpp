// The registry functions over the hive file. An HKEY names a key path, not
// a key object: a handle whose key was deleted (by any thread or process)
// answers ERROR_KEY_DELETED until a key of that path exists again. One
// mutex guards the handle table and the hive; the file lock orders writers
// across processes.
#include "win32/registry.h"

#include "registry_file.h"
#include "registry_hive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace owin32::reg {
namespace {

// Key handles live apart from the kernel handle table; their values start
// far above the kernel handles so that a mixed-up HKEY and HANDLE fail.
constexpr uintptr_t kFirstKeyHandle = 0x20000000;
// Handle values run 0x20000000, 0x20000004, 0x20000008 and so on. insert only ever moves the
// counter up, so a closed handle's value is not handed to the next key.
constexpr uintptr_t kKeyHandleStep = 4;

constexpr REGSAM kDeleteRight = 0x00010000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
// The generic rights are not stored in a handle; grantAccess translates them into the matching
// KEY_* rights before it checks them.
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// What an open handle stands for. It holds a path and no pointer into the hive, so a refresh or an
// update of the hive can't leave it dangling; each call looks the path up again.
struct OpenKey {
    Root root = Root::CurrentUser;
    KeyPath path;
    // Fixed when the handle is opened. Later calls test these bits and don't work the rights out
    // again from the root.
    REGSAM access = 0;
};

// The process-wide state behind all the functions here. Code that touches file or handles, or
// follows a Key or Value pointer taken from the hive, must hold mutex for the whole time.
class Registry {
public:
    std::mutex mutex;  // guards everything below
    HiveFile file;
    std::unordered_map<uintptr_t, OpenKey> handles;
    uintptr_t nextHandle = kFirstKeyHandle;
};

Registry& registry()
{
    static Registry* instance = new Registry;  // outlives static destructors
    return *instance;
}

// Only the current user's tree can be written. grantAccess, deleteKey, RegCreateKeyEx and
// RegSetValue rely on this to refuse changes under the other roots.
bool isReadOnly(Root root) { return root != Root::CurrentUser; }

// Maps the fixed HKEY constants to paths without using the handle table, so these handles need no
// opening and survive RegCloseKey. Any other value gives nullopt and is left for lookup to search
// in the table.
std::optional<OpenKey> predefinedKey(HKEY key)
{
    // HKEY_CLASSES_ROOT is no root of its own but a view of Software\Classes under the current
    // user, so a change made through either path shows in both.
    if (key == HKEY_CLASSES_ROOT)
        return OpenKey{Root::CurrentUser, {"Software", "Classes"}, KEY_ALL_ACCESS};
    if (key == HKEY_CURRENT_USER)
        return OpenKey{Root::CurrentUser, {}, KEY_ALL_ACCESS};
    // KEY_READ holds no write bits, so the access checks in the value-writing calls refuse this
    // handle without looking at the root.
    if (key == HKEY_LOCAL_MACHINE)
        return OpenKey{Root::LocalMachine, {}, KEY_READ};
    if (key == HKEY_USERS)
        return OpenKey{Root::Users, {}, KEY_READ};
    return std::nullopt;
}

// Called with the registry mutex held.
std::optional<OpenKey> lookup(Registry& registry, HKEY key)
{
    if (auto predefined = predefinedKey(key))
        return predefined;
    auto it = registry.handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == registry.handles.end())
        return std::nullopt;
    // Returns a copy, so the caller's OpenKey stays valid even if the table is changed afterwards.
    return it->second;
}

// Registers a key and returns its new handle. The registry mutex must be held, since both the
// counter and the table change. Opening one path twice gives two independent handles, each with
// its own rights.
HKEY insert(Registry& registry, OpenKey key)
{
    uintptr_t value = registry.nextHandle;
    registry.nextHandle += kKeyHandleStep;
    registry.handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// The rights a handle gets for samDesired, or ERROR_ACCESS_DENIED when it
// asks for more than the root allows (writing below HKEY_LOCAL_MACHINE).
LONG grantAccess(Root root, REGSAM desired, REGSAM* granted)
{
    // Bits outside KEY_ALL_ACCESS are dropped silently here; the generic ones and kMaximumAllowed
    // are then read from desired itself.
    REGSAM wanted = desired & KEY_ALL_ACCESS;
    if (desired & kGenericRead)
        wanted |= KEY_READ;
    if (desired & kGenericWrite)
        wanted |= KEY_WRITE;
    if (desired & kGenericExecute)
        wanted |= KEY_EXECUTE;
    if (desired & kGenericAll)
        wanted |= KEY_ALL_ACCESS;
    REGSAM allowed = isReadOnly(root) ? KEY_READ : KEY_ALL_ACCESS;
    // One right too many refuses the whole request. Asking for kGenericRead plus KEY_SET_VALUE
    // below HKEY_LOCAL_MACHINE leaves KEY_SET_VALUE outside KEY_READ, so the call is denied and
    // granted stays untouched. This holds with kMaximumAllowed too: it widens the result but
    // doesn't excuse an explicit right that is not allowed.
    if (wanted & ~allowed)
        return ERROR_ACCESS_DENIED;
    *granted = (desired & kMaximumAllowed) ? allowed : wanted;
    return ERROR_SUCCESS;
}

// Splits "a\b\c" into names. A trailing backslash is tolerated; a leading
// one or an empty name is not.
LONG splitPath(LPCSTR subKey, KeyPath& out)
{
    out.clear();
    // A null or empty subkey gives an empty list, which callers take to mean the handle's own key.
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::string_view path(subKey);
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    // Just one trailing backslash is removed. "a\b\" gives a and b, while "a\b\\" still ends in a
    // backslash afterwards and fails on the empty name behind it.
    if (path.back() == '\\')
        path.remove_suffix(1);
    // Each pass takes the name up to the next backslash and cuts it off. For "a\b" the first pass
    // adds a and leaves "b"; the second finds no backslash, so substr takes the rest, b is added
    // and the loop ends. On failure out may already hold the names before the bad one.
    while (true) {
        size_t end = path.find('\\');
        std::string_view name = path.substr(0, end);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        out.emplace_back(name);
        if (end == std::string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(end + 1);
    }
}

// Key names are printable UTF-8 of at most MAX_KEY_LENGTH bytes.
LONG checkNewKeyNames(const KeyPath& names)
{
    // Only calls that may create keys check this. Opening or reading a path with such a name needs
    // no check, as it just finds no key.
    for (const std::string& name : names) {
        if (name.size() > MAX_KEY_LENGTH || !isValidUtf8(name))
            return ERROR_INVALID_PARAMETER;
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // count as below 0x20 and get every non-ASCII name refused.
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Appends the relative names to the parent's path. The child also takes over the parent's access,
// which callers that open a handle must replace through grantAccess. An empty relative path gives
// the parent itself.
OpenKey childOf(const OpenKey& parent, const KeyPath& relative)
{
    OpenKey child = parent;
    child.path.insert(child.path.end(), relative.begin(), relative.end());
    return child;
}

// The key a handle names; nullptr when it does not exist (any more).
const Key* currentKey(const Hive& hive, const OpenKey& key) { return hive.find(key.root, key.path); }

// Existence is a matter of the hive as it stands in memory, so callers outside an update refresh
// the file first.
bool isPresent(const Hive& hive, const OpenKey& key) { return currentKey(hive, key) != nullptr; }

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies stored data out as RegQueryValueEx does.
LONG copyData(std::string_view data, DWORD type, LPBYTE out, LPDWORD size)
{
    // Without a size pointer nothing is copied and the call still succeeds; a caller that wants
    // only the type or to know that the value exists passes null for both.
    if (!size)
        return ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(data.size());
    // Size query: no buffer is a success that reports the bytes needed, whereas a buffer that is
    // too small is ERROR_MORE_DATA with the same number and no partial copy.
    if (!out) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (!data.empty())
        std::memcpy(out, data.data(), data.size());
    // A string stored without its zero still reads as a string when there is room.
    if (isStringType(type) && (data.empty() || data.back() != '\0') && *size > needed)
        out[needed] = 0;
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name out as the enumeration functions do.
LONG copyName(const std::string& name, LPSTR out, LPDWORD size)
{
    // The size means two things. Too small a buffer gets the room needed with the zero, success
    // gets the length without it: for "Run" a buffer of 3 fails and reports 4, a buffer of 4
    // succeeds and reports 3.
    if (*size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Key classes are not stored, so they read as an empty string of length 0. Both pointers may be
// null, and the buffer is written only if its stated size leaves room for the zero.
void clearClass(LPSTR lpClass, LPDWORD lpcchClass)
{
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
}

// %NAME% is replaced by the environment variable; unknown names stay as
// they are, as ExpandEnvironmentStrings does.
std::string expandEnvironment(std::string_view text)
{
    std::string out;
    size_t i = 0;
    // Scans once from left to right, and text that came from a variable is not scanned again, so a
    // % inside a value is not expanded.
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        size_t close = text.find('%', i + 1);
        // A lone % with no partner is ordinary text, and the rest is copied as it is.
        if (close == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        std::string name(text.substr(i + 1, close - i - 1));
        const char* value = name.empty() ? nullptr : getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // Copies the opening % and the name but not the closing %. With A unset and B set to
            // x, "%A%B%" first yields "%A", then reads "%B%" from the second % and yields "x",
            // giving "%Ax". The empty name in "%%" takes this way too and comes out unchanged.
            out.append(text.substr(i, close - i));
            i = close;  // the closing '%' may open the next name
        }
    }
    return out;
}

// Value types are numbers and the RRF_RT_* flags are bits, so they need this mapping. A type not
// listed gives 0, which matches no mask; such values pass checkRestriction only with RRF_RT_ANY.
DWORD restrictionBit(DWORD type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

// RegGetValue's type check; data is what will be returned.
LONG checkRestriction(DWORD mask, DWORD type, size_t size)
{
    // Accepting any type also skips the size check, so a REG_DWORD value of the wrong length is
    // returned as stored.
    if (mask == RRF_RT_ANY)
        return ERROR_SUCCESS;
    if (!(mask & restrictionBit(type)))
        return ERROR_UNSUPPORTED_TYPE;
    size_t expected = 0;
    // Binary data read as a number must have its size.
    const bool binaryDword = type == REG_BINARY && (mask & RRF_RT_DWORD) == RRF_RT_DWORD && !(mask & RRF_RT_REG_QWORD);
    // RRF_RT_DWORD and RRF_RT_QWORD each combine the binary bit with one number bit, so both bits
    // must be present. If a caller allows both number types, neither flag is set and binary data
    // of any length passes.
    const bool binaryQword = type == REG_BINARY && (mask & RRF_RT_QWORD) == RRF_RT_QWORD && !(mask & RRF_RT_REG_DWORD);
    if (type == REG_DWORD || binaryDword)
        expected = sizeof(DWORD);
    else if (type == REG_QWORD || binaryQword)
        expected = sizeof(ULONGLONG);
    if (expected && size != expected)
        return ERROR_DATATYPE_MISMATCH;
    return ERROR_SUCCESS;
}

// A null name and an empty one both mean the key's default value, which is stored under the empty
// name.
std::string valueNameOf(LPCSTR name) { return name ? std::string(name) : std::string(); }

// Deletes key\lpSubKey; with withSubkeys false a key that has subkeys stays.
// Resolves hKey\subKey below a live parent, read fresh from the hive; with
// the registry lock held. The child itself may or may not exist.
LONG resolveChild(Registry& reg, HKEY hKey, LPCSTR subKey, std::optional<OpenKey>& parent, KeyPath& relative,
                  OpenKey& key)
{
    // The parent is handed back as well because RegCreateKeyEx needs its rights and checks again
    // inside the update that it still exists.
    parent = lookup(reg, hKey);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    if (LONG result = splitPath(subKey, relative))
        return result;
    key = childOf(*parent, relative);
    // The cheap checks of handle and path come first, so the file is read only for a well-formed
    // call. The existence test must follow the refresh, or it would judge by an old hive and miss
    // changes from other processes.
    if (LONG result = reg.file.refresh())
        return result;
    return isPresent(reg.file.hive(), *parent) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The key an open handle names, checked for the access a call needs and
// read fresh from the hive; with the registry lock held.
LONG findOpenKey(Registry& reg, HKEY hKey, REGSAM needed, const Key*& current)
{
    // On success current points into the hive, so the caller must finish with it before it
    // releases the lock or refreshes or updates the file again.
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // Passes if at least one bit of needed is held, so callers ask for a single right at a time.
    if (!(key->access & needed))
        return ERROR_ACCESS_DENIED;
    if (LONG result = reg.file.refresh())
        return result;
    current = currentKey(reg.file.hive(), *key);
    return current ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Resolves hKey\subKey for reading its values, with the registry lock held.
LONG findKeyToRead(Registry& reg, HKEY hKey, LPCSTR subKey, const Key*& target)
{
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    KeyPath relative;
    if (LONG result = splitPath(subKey, relative))
        return result;
    // The handle's query right is asked for only when its own key is read. A subkey is resolved as
    // if opened anew, and reading is allowed under every root.
    if (relative.empty() && !(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (LONG result = reg.file.refresh())
        return result;
    const Hive& hive = reg.file.hive();
    // Tells two cases apart: the handle's own key is gone, which is ERROR_KEY_DELETED, or it lives
    // but has no such subkey, which is ERROR_FILE_NOT_FOUND.
    if (!isPresent(hive, *key))
        return ERROR_KEY_DELETED;
    target = currentKey(hive, childOf(*key, relative));
    return target ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Shared by RegDeleteKey, RegDeleteKeyEx and RegDeleteTree. Open handles to the deleted key stay
// in the table and fail their existence check on the next use.
LSTATUS deleteKey(HKEY hKey, LPCSTR lpSubKey, bool withSubkeys)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    KeyPath relative;
    if (LONG result = splitPath(lpSubKey, relative))
        return result;
    OpenKey target = childOf(*key, relative);
    if (isReadOnly(key->root) || isStandardKey(target.root, target.path))
        return ERROR_ACCESS_DENIED;  // as HKEY_CURRENT_USER\Software on Windows
    // The keys are looked up inside the callback, in the hive it is given, because another process
    // may have changed the file since the last read. The callback sets changed only once it has
    // altered something.
    return reg.file.update([&](Hive& hive, bool* changed) -> LONG {
        if (!isPresent(hive, *key))
            return ERROR_KEY_DELETED;
        // Removal goes through the parent key: for the path A, B, C it finds A\B and asks it for
        // C. A missing parent and a missing last name give the same ERROR_FILE_NOT_FOUND.
        Key* parent = hive.find(target.root, KeyPath(target.path.begin(), target.path.end() - 1));
        Key* victim = parent ? parent->subkey(target.path.back()) : nullptr;
        if (!victim)
            return ERROR_FILE_NOT_FOUND;
        // Checked before anything is removed, so a refused delete leaves the key and its values
        // whole.
        if (!withSubkeys && !victim->subkeys().empty())
            return ERROR_ACCESS_DENIED;
        parent->deleteSubkey(target.path.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace
}  // namespace owin32::reg

using namespace owin32::reg;

extern "C" {

// Opens the key or creates it along with its missing parents, then issues a handle. The mutex is
// held from the first lookup to the insert, so no other thread can delete the key in between.
LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD /*dwOptions*/,
                       REGSAM samDesired, const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, PHKEY phkResult,
                       LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> parent;
    KeyPath relative;
    OpenKey key;
    if (LONG result = resolveChild(reg, hKey, lpSubKey, parent, relative, key))
        return result;

    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (!isPresent(reg.file.hive(), key)) {
        // Rights are needed only for creating. An existing key can be opened this way through a
        // read-only handle or under a read-only root.
        if (isReadOnly(key.root) || !(parent->access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        if (LONG result = checkNewKeyNames(relative))
            return result;
        bool created = false;  // false when another writer made it first
        LONG result = reg.file.update([&](Hive& hive, bool* changed) -> LONG {
            // The parent is tested again because create would otherwise bring back a parent that
            // another process has deleted in the meantime.
            if (!isPresent(hive, *parent))
                return ERROR_KEY_DELETED;
            hive.create(key.root, key.path, &created);
            *changed = created;
            return ERROR_SUCCESS;
        });
        if (result != ERROR_SUCCESS)
            return result;
        if (created)
            disposition = REG_CREATED_NEW_KEY;
    }
    // This comes after the creation but can't undo it: a new key lies under the writable root,
    // where grantAccess allows all of KEY_ALL_ACCESS and has nothing to refuse. A refusal can
    // therefore hit only a key that existed already.
    if (LONG result = grantAccess(key.root, samDesired, &key.access))
        return result;
    *phkResult = insert(reg, std::move(key));
    if (lpdwDisposition)
        *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    // With no subkey the caller gets the same handle back, not a second one, so closing the result
    // also closes hKey unless it is predefined. Only the handle is checked here, not whether its
    // key still exists.
    if (!lpSubKey || !*lpSubKey) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (!lookup(reg, hKey))
            return ERROR_INVALID_HANDLE;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    // The older call has no access argument, so it asks for the most the root allows: everything
    // for the current user, reading elsewhere.
    return RegCreateKeyEx(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kMaximumAllowed, nullptr, phkResult,
                          nullptr);
}

LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> parent;
    KeyPath relative;
    OpenKey key;
    if (LONG result = resolveChild(reg, hKey, lpSubKey, parent, relative, key))
        return result;
    // resolveChild has already confirmed the parent, so a key missing here is a subkey that isn't
    // there and not a deleted handle key.
    if (!isPresent(reg.file.hive(), key))
        return ERROR_FILE_NOT_FOUND;
    if (LONG result = grantAccess(key.root, samDesired, &key.access))
        return result;
    *phkResult = insert(reg, std::move(key));
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    // As in RegCreateKey, the handle itself is returned and no new table entry is made, so there
    // is one handle to close and not two.
    if (!lpSubKey || !*lpSubKey) {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (!lookup(reg, hKey))
            return ERROR_INVALID_HANDLE;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyEx(hKey, lpSubKey, 0, kMaximumAllowed, phkResult);
}

// Predefined handles are accepted and left alone. Any other handle is removed from the table, and
// closing it a second time gives ERROR_INVALID_HANDLE. The key in the hive is not touched, and its
// existence plays no part.
LSTATUS RegCloseKey(HKEY hKey)
{
    if (predefinedKey(hKey))
        return ERROR_SUCCESS;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Only validates the handle; it neither refreshes nor updates the hive.
LSTATUS RegFlushKey(HKEY hKey)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return lookup(reg, hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData,
                        LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const Key* current = nullptr;
    if (LONG result = findOpenKey(reg, hKey, KEY_QUERY_VALUE, current))
        return result;
    // value points into the hive, so its data must be copied out before the lock goes at the end
    // of the function.
    const Value* value = current->value(valueNameOf(lpValueName));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    // Written before the copy, so the caller learns the type even when the buffer proves too
    // small.
    if (lpType)
        *lpType = value->type;
    return copyData(value->data, value->type, lpData, lpcbData);
}

LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // A null pointer is fine with a count of 0 and stores an empty value.
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    std::string name = valueNameOf(lpValueName);
    if (name.size() > MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // This also protects the read-only roots: grantAccess and predefinedKey never give
    // KEY_SET_VALUE there, so no separate root check is needed.
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return reg.file.update([&](Hive& hive, bool* changed) -> LONG {
        Key* target = hive.find(key->root, key->path);
        if (!target)
            return ERROR_KEY_DELETED;
        if (target->setValue(name, dwType, data))
            *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegGetValue(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                    LPDWORD pcbData)
{
    DWORD mask = dwFlags & RRF_RT_ANY;
    // Asking for RRF_RT_REG_EXPAND_SZ alone makes sense only with RRF_NOEXPAND, since an expanded
    // value is returned as REG_SZ and could not match the mask.
    if (!mask || (mask == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) || (pvData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    // Kept from before the call because copyData overwrites *pcbData with the size needed. With a
    // buffer of 4 and a value of 10 bytes, clearing by the new number would write 6 bytes past the
    // end.
    DWORD bufferSize = pcbData ? *pcbData : 0;
    auto body = [&]() -> LONG {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        const Key* target = nullptr;
        if (LONG result = findKeyToRead(reg, hKey, lpSubKey, target))
            return result;
        const Value* value = target->value(valueNameOf(lpValue));
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        DWORD type = value->type;
        std::string data = value->data;
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            // c_str() cuts the text at its first zero, so whatever is stored behind it is neither
            // expanded nor returned. The zero is then put back on the result.
            data = expandEnvironment(std::string_view(data.c_str()));
            data += '\0';
            type = REG_SZ;
        }
        // Must follow the expansion, which changes the type the mask is tested against. It needs
        // no terminators yet, as only numbers and binary data have a size to match.
        if (LONG result = checkRestriction(mask, type, data.size()))
            return result;
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && (data.empty() || data.back() != '\0'))
            data += '\0';
        // A list needs a zero after its last string and another to end the list. "a" gains both,
        // "a" with one zero gains the second, and an empty value becomes a single zero, which is
        // already an empty list.
        if (type == REG_MULTI_SZ) {
            if (data.empty() || data.back() != '\0')
                data += '\0';
            if (data.size() > 1 && data[data.size() - 2] != '\0')
                data += '\0';
        }
        if (pdwType)
            *pdwType = type;
        return copyData(data, type, static_cast<LPBYTE>(pvData), pcbData);
    };
    LONG result = body();
    // Covers every failure of body, a too small buffer included, but not the argument errors
    // above, which return before this point.
    if (result != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) && pvData && bufferSize)
        std::memset(pvData, 0, bufferSize);
    return result;
}

LSTATUS RegQueryValue(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const Key* target = nullptr;
    if (LONG result = findKeyToRead(reg, hKey, lpSubKey, target))
        return result;
    std::string data(1, '\0');  // a key without a default value reads as ""
    if (const Value* value = target->value("")) {
        // REG_EXPAND_SZ text is handed out with its %NAME% parts unexpanded; other types are
        // refused.
        if (value->type != REG_SZ && value->type != REG_EXPAND_SZ)
            return ERROR_UNSUPPORTED_TYPE;
        data = value->data;
        if (data.empty() || data.back() != '\0')
            data += '\0';
    }
    if (!lpcbData)
        return ERROR_SUCCESS;
    // The size is signed in this call. A negative one counts as 0, because a plain cast would turn
    // -1 into a huge buffer size and let the copy run.
    DWORD size = static_cast<DWORD>(*lpcbData < 0 ? 0 : *lpcbData);
    LONG result = copyData(data, REG_SZ, reinterpret_cast<LPBYTE>(lpData), &size);
    *lpcbData = static_cast<LONG>(size);
    return result;
}

LSTATUS RegSetValue(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD /*cbData*/)
{
    if (dwType != REG_SZ || !lpData)
        return ERROR_INVALID_PARAMETER;
    // The length is taken from the text and the caller's count is ignored; "abc" is stored as 4
    // bytes with its zero.
    std::string data(lpData, std::strlen(lpData) + 1);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    KeyPath relative;
    if (LONG result = splitPath(lpSubKey, relative))
        return result;
    if (isReadOnly(key->root))
        return ERROR_ACCESS_DENIED;
    // Writing to the handle's own key needs KEY_SET_VALUE. For a subkey that right is not asked
    // for; the callback asks for KEY_CREATE_SUB_KEY instead, and only if the subkey has to be
    // made.
    if (relative.empty() && !(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (LONG result = checkNewKeyNames(relative))
        return result;
    OpenKey target = childOf(*key, relative);
    return reg.file.update([&](Hive& hive, bool* changed) -> LONG {
        if (!isPresent(hive, *key))
            return ERROR_KEY_DELETED;
        if (!hive.find(target.root, target.path) && !relative.empty() && !(key->access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        Key& found = hive.create(target.root, target.path, changed);
        // Only ever raises the flag. Assigning the result directly could erase the change that
        // create has just reported for a new key.
        if (found.setValue("", REG_SZ, data))
            *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY hKey, LPCSTR lpValueName)
{
    std::string name = valueNameOf(lpValueName);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return reg.file.update([&](Hive& hive, bool* changed) -> LONG {
        Key* target = hive.find(key->root, key->path);
        if (!target)
            return ERROR_KEY_DELETED;
        // Deleting a value that isn't there is an error and leaves changed alone.
        if (!target->deleteValue(name))
            return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) { return deleteKey(hKey, lpSubKey, false); }

LSTATUS RegDeleteKeyEx(HKEY hKey, LPCSTR lpSubKey, REGSAM /*samDesired*/, DWORD /*Reserved*/)
{
    return deleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTree(HKEY hKey, LPCSTR lpSubKey)
{
    // With a subkey name the whole subtree goes, the named key included. Without one, the code
    // below empties the handle's own key but leaves it in place, so the handle stays usable.
    if (lpSubKey && *lpSubKey)
        return deleteKey(hKey, lpSubKey, true);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::optional<OpenKey> key = lookup(reg, hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return reg.file.update([&](Hive& hive, bool* changed) -> LONG {
        Key* target = hive.find(key->root, key->path);
        if (!target)
            return ERROR_KEY_DELETED;
        *changed = target->clear();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD /*lpReserved*/, LPSTR lpClass,
                     LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const Key* current = nullptr;
    if (LONG result = findOpenKey(reg, hKey, KEY_ENUMERATE_SUB_KEYS, current))
        return result;
    // The index counts through the subkeys as they are at this call. Deleting or adding keys
    // during an enumeration shifts the positions, so a caller that deletes while counting up skips
    // entries.
    if (dwIndex >= current->subkeys().size())
        return ERROR_NO_MORE_ITEMS;
    auto it = std::next(current->subkeys().begin(), static_cast<std::ptrdiff_t>(dwIndex));
    if (LONG result = copyName(it->first, lpName, lpcchName))
        return result;
    clearClass(lpClass, lpcchClass);
    // The time belongs to the hive file and not to the single key, so a change to any key in it
    // moves the time reported here.
    if (lpftLastWriteTime)
        *lpftLastWriteTime = reg.file.lastWriteTime();
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName)
{
    // The size goes into a local copy, so on ERROR_MORE_DATA the caller doesn't learn how much
    // room the name needs.
    DWORD size = cchName;
    return RegEnumKeyEx(hKey, dwIndex, lpName, &size, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD /*lpReserved*/,
                     LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const Key* current = nullptr;
    if (LONG result = findOpenKey(reg, hKey, KEY_QUERY_VALUE, current))
        return result;
    if (dwIndex >= current->values().size())
        return ERROR_NO_MORE_ITEMS;
    const Value& value = current->values()[dwIndex];
    if (lpType)
        *lpType = value.type;
    LONG nameResult = copyName(value.name, lpValueName, lpcchValueName);
    // A name that doesn't fit ends the call before any data is copied, but the data size is still
    // reported, so the caller can enlarge both buffers at once. If only the data doesn't fit, the
    // name has already been written.
    if (nameResult != ERROR_SUCCESS) {
        if (lpcbData)
            *lpcbData = static_cast<DWORD>(value.data.size());
        return nameResult;
    }
    return copyData(value.data, value.type, lpData, lpcbData);
}

LSTATUS RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/, LPDWORD lpcSubKeys,
                        LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                        LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                        PFILETIME lpftLastWriteTime)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const Key* current = nullptr;
    if (LONG result = findOpenKey(reg, hKey, KEY_QUERY_VALUE, current))
        return result;
    // The lengths are in bytes without the closing zero, and stay 0 for a key with no entries. A
    // name buffer for the enumeration calls must therefore be one byte larger than the maximum
    // reported here.
    size_t longestSubkey = 0, longestName = 0, largestData = 0;
    for (const auto& [name, subkey] : current->subkeys())
        longestSubkey = std::max(longestSubkey, name.size());
    for (const Value& value : current->values()) {
        longestName = std::max(longestName, value.name.size());
        largestData = std::max(largestData, value.data.size());
    }
    clearClass(lpClass, lpcchClass);
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(current->subkeys().size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = static_cast<DWORD>(longestSubkey);
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(current->values().size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = static_cast<DWORD>(longestName);
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = static_cast<DWORD>(largestData);
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = reg.file.lastWriteTime();
    return ERROR_SUCCESS;
}

}  // extern "C"
