/*
 * Provides the COM runtime: per-thread initialization, task memory, ProgID lookup and activation
 * of in-process servers. CoCreateInstance asks CoGetClassObject for a factory, which finds the
 * server path in the registry, loads the module through a process-wide cache and calls its
 * DllGetClassObject. Cached modules stay loaded until CoFreeUnusedLibrariesEx finds no extra
 * references and the module itself agrees to go. The cache lock guards each access to the module
 * map, while initialization state belongs to one thread and needs no lock.
 */
#include "com/runtime.h"

#include "com/bstr.h"

#include "win32/module.h"
#include "win32/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// COM initialisation of the calling thread.
struct ThreadState {
    // Counts successful initializations not yet undone. The model below has meaning only while
    // this is above zero.
    int initCount = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadState threadState;

bool isInitialized() { return threadState.initCount > 0; }

// The server modules loaded for activation (and CoLoadLibrary with
// autoFree), one per path. The lock is recursive: a module's own code may
// activate further classes from inside DllGetClassObject.
struct LoadedModule {
    HMODULE handle = nullptr;
    // Null when the module doesn't export DllCanUnloadNow; such a module is never unloaded as
    // unused.
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    int extraReferences = 0;  // CoLoadLibrary(autoFree) calls beyond the first load
};

struct ModuleCache {
    std::recursive_mutex mutex;
    // A map keeps its elements in place on insertion, so a LoadedModule pointer stays valid when a
    // nested activation adds another module.
    std::map<std::string, LoadedModule> modules;  // by path as registered
};

ModuleCache& moduleCache()
{
    static ModuleCache* cache = new ModuleCache;  // outlives static destructors of modules
    return *cache;
}

// Call it straight after the failed load, before another call can replace the last error. An error
// of 0 would convert to a success code, so it gets a fixed failure instead.
HRESULT hresultFromLastError()
{
    DWORD error = GetLastError();
    return error == 0 ? CO_E_DLLNOTFOUND : HRESULT_FROM_WIN32(error);
}

// Loads path into the cache (or finds it there). Call with the lock held.
HRESULT loadCachedModule(const std::string& path, LoadedModule** module)
{
    ModuleCache& cache = moduleCache();
    auto found = cache.modules.find(path);
    if (found != cache.modules.end()) {
        *module = &found->second;
        return S_OK;
    }
    // Each cache entry holds one LoadLibrary reference, given back when the entry is erased.
    HMODULE handle = LoadLibrary(path.c_str());
    if (!handle)
        return hresultFromLastError();
    LoadedModule loaded;
    loaded.handle = handle;
    loaded.canUnloadNow = ocom::FunctionCast<LPFNCANUNLOADNOW>(GetProcAddress(handle, "DllCanUnloadNow"));
    *module = &cache.modules.emplace(path, loaded).first->second;
    return S_OK;
}

// HKEY_CLASSES_ROOT\<subkey> default value, or the named value.
bool readClassesString(const std::string& subkey, const char* valueName, std::string* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for type and size, so values of any length can be read. Expandable
    // strings are accepted but returned as stored.
    bool ok = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        std::string data(size, '\0');
        ok = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) ==
            ERROR_SUCCESS;
        if (ok) {
            // The second query may report fewer bytes than the first. Stored terminators are then
            // stripped, since they would otherwise become part of the path or GUID text.
            data.resize(std::min<size_t>(size, data.size()));
            while (!data.empty() && data.back() == '\0')
                data.pop_back();
            *value = data;
        }
    }
    RegCloseKey(key);
    return ok;
}

std::string narrow(LPCOLESTR text) { return text ? ocom::WideToUtf8(std::u16string_view(text)) : std::string(); }

// The copy belongs to the caller, who frees it with CoTaskMemFree. *out is untouched if memory
// runs out.
HRESULT wideCopy(const std::string& text, LPOLESTR* out)
{
    std::u16string wide = ocom::Utf8ToWide(text);
    auto* memory = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!memory)
        return E_OUTOFMEMORY;
    std::memcpy(memory, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *out = memory;
    return S_OK;
}

}  // namespace

namespace ocom {

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    // A backslash would let the name reach into other keys once the CLSID subkey is appended.
    if (progId.empty() || progId.find('\\') != std::string_view::npos)
        return CO_E_CLASSSTRING;
    std::string text;
    if (!readClassesString(std::string(progId) + "\\CLSID", nullptr, &text))
        return CO_E_CLASSSTRING;
    return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId)
{
    if (!progId)
        return E_INVALIDARG;
    std::string text;
    if (!readClassesString("CLSID\\" + GuidToString(clsid) + "\\ProgID", nullptr, &text) || text.empty())
        return REGDB_E_CLASSNOTREG;
    *progId = text;
    return S_OK;
}

// Without autoFree the module bypasses the cache and CoFreeUnusedLibraries never considers it.
// With autoFree the load is shared with activation.
HINSTANCE CoLoadLibrary(const std::string& path, BOOL autoFree)
{
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!autoFree)
        return LoadLibrary(path.c_str());
    std::lock_guard lock(moduleCache().mutex);
    LoadedModule* module = nullptr;
    // This must be read before loading, which adds the entry. Three autoFree calls for a new path
    // leave extraReferences at 2: the first is covered by the entry itself.
    bool known = moduleCache().modules.count(path) != 0;
    if (FAILED(loadCachedModule(path, &module)))
        return nullptr;
    if (known)
        ++module->extraReferences;
    return module->handle;
}

}  // namespace ocom

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD coInit)
{
    // Only the apartment bit is tested, so all other flags are ignored and its absence means
    // multithreaded.
    DWORD model = (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    if (threadState.initCount > 0) {
        // A refused change of model doesn't raise the count, so it must not be paired with
        // CoUninitialize. The S_FALSE below does count and needs its pair.
        if (threadState.model != model)
            return RPC_E_CHANGED_MODE;
        ++threadState.initCount;
        return S_FALSE;
    }
    threadState.model = model;
    threadState.initCount = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (threadState.initCount == 0)
        return;
    // The cache serves the whole process, so the last call on one thread may also unload modules
    // first loaded by another, if they report themselves unused.
    if (--threadState.initCount == 0)
        CoFreeUnusedLibraries();
}

HRESULT OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void OleUninitialize() { CoUninitialize(); }

// Zero is raised to one byte so that null always means out of memory.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

// A size of zero shrinks the block to one byte instead of freeing it.
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T size) { return std::realloc(memory, size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID iid, LPVOID* object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (serverInfo)
        return E_INVALIDARG;
    if (!isInitialized())
        return CO_E_NOTINITIALIZED;
    // Only in-process servers can be activated, so a request without such a context is answered as
    // an unregistered class.
    if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;

    std::string path;
    if (!readClassesString("CLSID\\" + ocom::GuidToString(clsid) + "\\InprocServer32", nullptr, &path) || path.empty())
        return REGDB_E_CLASSNOTREG;

    // Held until the server has answered, so no other thread can unload the module between finding
    // it and calling into it.
    std::lock_guard lock(moduleCache().mutex);
    LoadedModule* module = nullptr;
    HRESULT hr = loadCachedModule(path, &module);
    if (FAILED(hr))
        return hr;
    auto getClassObject = ocom::FunctionCast<LPFNGETCLASSOBJECT>(GetProcAddress(module->handle, "DllGetClassObject"));
    if (!getClassObject) {
        // Not a server: do not keep it loaded.
        if (module->extraReferences == 0) {
            FreeLibrary(module->handle);
            moduleCache().modules.erase(path);
        }
        return CO_E_ERRORINDLL;
    }
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory was needed only for this call and is released whether or not creation succeeded.
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    return ocom::CLSIDFromProgID(narrow(progId), clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    std::string text;
    HRESULT hr = ocom::ProgIDFromCLSID(clsid, &text);
    return FAILED(hr) ? hr : wideCopy(text, progId);
}

// A null path becomes an empty one, which fails with ERROR_INVALID_PARAMETER.
HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree) { return ocom::CoLoadLibrary(narrow(path), autoFree); }

// A cached handle is never freed here: the call gives up an extra reference if there is one and
// otherwise leaves the entry for CoFreeUnusedLibraries. Handles outside the cache go to
// FreeLibrary, after the lock is released.
void CoFreeLibrary(HINSTANCE module)
{
    if (!module)
        return;
    {
        std::lock_guard lock(moduleCache().mutex);
        for (auto it = moduleCache().modules.begin(); it != moduleCache().modules.end(); ++it) {
            if (it->second.handle != module)
                continue;
            // A module activation loaded: give back one CoLoadLibrary, or let
            // CoFreeUnusedLibraries decide.
            if (it->second.extraReferences > 0)
                --it->second.extraReferences;
            return;
        }
    }
    FreeLibrary(module);
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD)
{
    std::lock_guard lock(moduleCache().mutex);
    auto& modules = moduleCache().modules;
    for (auto it = modules.begin(); it != modules.end();) {
        LoadedModule& module = it->second;
        // The reference count is checked first, so a module still held through CoLoadLibrary isn't
        // even asked. Erasing returns the next entry, so the loop advances itself only when it
        // keeps one.
        if (module.extraReferences == 0 && module.canUnloadNow && module.canUnloadNow() == S_OK) {
            FreeLibrary(module.handle);
            it = modules.erase(it);
        } else {
            ++it;
        }
    }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(0, 0); }
}
