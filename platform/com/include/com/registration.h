// Registration of in-process server classes under HKEY_CLASSES_ROOT: the
// CLSID key with InprocServer32 and ThreadingModel, the versioned ProgID,
// the version-independent ProgID with CurVer, and component categories.
// Each server class describes itself with a ClassRegistration; the module's
// DllRegisterServer / DllUnregisterServer write and remove it.
#pragma once

#include "com/guid.h"

#include <string>
#include <vector>

namespace ocom {

struct ComponentCategory {
    CATID id{};
    std::string description{};  // written as value "409" of the category key
    // Also list the category under the class's "Implemented Categories".
    bool implemented = false;
};

// A further key or value that a class registers. data may hold "%MODULE%",
// which stands for the module's path.
struct RegistryEntry {
    enum class Root { Class, ProgId, VersionIndependentProgId };
    Root root = Root::Class;
    std::string subkey{};  // below the root key; "" for the root key itself
    std::string valueName{};  // "" for the default value
    std::string data{};
    bool keyOnly = false;  // create the key without setting a value
};

struct ClassRegistration {
    CLSID clsid{};
    std::string description{};  // e.g. "XMp3StreamRipper Class"
    std::string progId{};  // e.g. "Tapline.XMp3StreamRipper.1"; "" for none
    std::string versionIndependentProgId{};  // e.g. "Tapline.XMp3StreamRipper"; "" for none
    std::string threadingModel{};  // "Apartment", "Both", "Free" or "" for no value
    GUID typeLib{};  // written as TypeLib when not GUID_NULL
    std::string version{};  // written as Version when not ""
    bool programmable = true;
    std::vector<ComponentCategory> categories{};
    std::vector<RegistryEntry> extraEntries{};

    bool empty() const { return IsEqualGUID(clsid, CLSID_NULL); }
};

// Writes the class with modulePath as its InprocServer32. A CLSID key left by
// an earlier registration is replaced whole. SELFREG_E_CLASS on a registry
// failure.
OCOM_API HRESULT RegisterServerClass(const ClassRegistration& registration, const std::string& modulePath);
// Removes the CLSID key, the ProgID keys that still name this class, the
// categories and the extra entries. Parts already missing are no error.
OCOM_API HRESULT UnregisterServerClass(const ClassRegistration& registration);

}  // namespace ocom
