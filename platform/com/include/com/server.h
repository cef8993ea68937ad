// What makes a module an in-process server: its classes (OBJECT_ENTRY_AUTO)
// and the four entry points (OCOM_SERVER_ENTRY_POINTS), the only symbols a
// server module exports. Use each in one source file of the module:
//   OBJECT_ENTRY_AUTO(CLSID_XMp3StreamRipper, CXMp3StreamRipper)
//   OCOM_SERVER_ENTRY_POINTS()
#pragma once

#include "com/object.h"
#include "com/registration.h"

#include "win32/module.h"

#include <string>

namespace ocom {

// Constructing one of these files a class under its CLSID, with the function that creates it and
// the one that describes it for the registry. The static instances do this while the module loads,
// so the table is filled before the loader can call an entry point; registration and
// unregistration then walk the same table.
template <class T>
struct ObjectEntryAuto {
    explicit ObjectEntryAuto(REFCLSID clsid)
    {
        ThisModule().AddClass({clsid, &CreateComInstance<T>, &T::GetRegistration});
    }
};

// The absolute path of the module this code is compiled into.
inline std::string ThisModulePath()
{
    HMODULE module = nullptr;
    // Finds the module by an address inside it, because a null name would give the main program
    // instead. The reference count stays unchanged, so there is no handle to free.
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ThisModule), &module))
        return {};
    std::string path(4096, '\0');
    DWORD length = GetModuleFileName(module, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and reported as the buffer size, so 4096 means failure and
    // 4095 is the longest length accepted.
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

// Stops at the first class that fails; the classes before it stay registered.
inline HRESULT RegisterThisModule()
{
    std::string path = ThisModulePath();
    if (path.empty())
        return SELFREG_E_CLASS;
    for (const ModuleState::ClassEntry& entry : ThisModule().Classes()) {
        ClassRegistration registration = entry.registration();
        // A null CLSID marks a class that keeps out of the registry.
        if (registration.empty())
            continue;
        HRESULT hr = RegisterServerClass(registration, path);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Carries on past a failure so that one class cannot keep the others registered; with several
// failures the last one is returned.
inline HRESULT UnregisterThisModule()
{
    HRESULT result = S_OK;
    for (const ModuleState::ClassEntry& entry : ThisModule().Classes()) {
        ClassRegistration registration = entry.registration();
        if (registration.empty())
            continue;
        HRESULT hr = UnregisterServerClass(registration);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

}  // namespace ocom

#define OCOM_CONCAT_INNER(a, b) a##b
// The extra step expands __COUNTER__ before pasting, giving ocomObjectEntry_0, ocomObjectEntry_1
// and so on; pasting directly would repeat one name.
#define OCOM_CONCAT(a, b) OCOM_CONCAT_INNER(a, b)

// Adds a class to the module's class table when the module loads.
#define OBJECT_ENTRY_AUTO(clsid, Class)                                                                                \
    static ::ocom::ObjectEntryAuto<Class> OCOM_CONCAT(ocomObjectEntry_, __COUNTER__)(clsid);

// C linkage keeps the names unmangled, so a lookup by name finds them.
#define OCOM_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

#define OCOM_SERVER_ENTRY_POINTS()                                                                                     \
    OCOM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)                           \
    {                                                                                                                  \
        return ::ocom::ThisModule().GetClassObject(clsid, iid, object);                                                \
    }                                                                                                                  \
    OCOM_SERVER_EXPORT HRESULT DllCanUnloadNow() { return ::ocom::ThisModule().CanUnloadNow(); }                       \
    OCOM_SERVER_EXPORT HRESULT DllRegisterServer() { return ::ocom::RegisterThisModule(); }                            \
    OCOM_SERVER_EXPORT HRESULT DllUnregisterServer() { return ::ocom::UnregisterThisModule(); }
