#include "win32/module.h"

#include "win32/debug.h"
#include "win32/file.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The references LoadLibrary and counted GetModuleHandleEx calls hold, per
// handle. Only handles listed here are passed to dlsym/dlinfo/dlclose, so a
// stale or made-up HMODULE is refused instead of crashing.
class ModuleTable {
public:
    static ModuleTable& instance()
    {
        static ModuleTable* table = new ModuleTable;  // outlives static destructors
        return *table;
    }

    void addReference(void* handle)
    {
        std::lock_guard lock(mutex_);
        ++references_[handle];
    }

    void addKnown(void* handle)
    {
        std::lock_guard lock(mutex_);
        references_.try_emplace(handle, 0);
    }

    bool isKnown(void* handle)
    {
        std::lock_guard lock(mutex_);
        return references_.count(handle) != 0;
    }

    // False when no reference of ours is left to give back.
    bool dropReference(void* handle)
    {
        std::lock_guard lock(mutex_);
        auto it = references_.find(handle);
        if (it == references_.end() || it->second == 0)
            return false;
        if (--it->second == 0)
            references_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<void*, int> references_;
};

void* mainProgram()
{
    static void* const handle = [] {
        void* h = ::dlopen(nullptr, RTLD_NOW);
        ModuleTable::instance().addKnown(h);
        return h;
    }();
    return handle;
}

HMODULE toModule(void* handle) { return static_cast<HMODULE>(handle); }

void fail(DWORD error) { SetLastError(error); }

bool isKernel32(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "kernel32" || lower == "kernel32.dll";
}

std::string fullPath(const char* name)
{
    char buffer[4096];
    DWORD length = GetFullPathName(name, sizeof buffer, buffer, nullptr);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string(name);
}

std::string programPath()
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// The dlopen name of the module holding address, "" for the main program;
// false when no module holds it.
bool moduleNameAt(const void* address, std::string& name)
{
    Dl_info info;
    struct link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return false;
    name = map->l_name ? map->l_name : "";
    return true;
}

// The loaded module of that name (a path, or a file name matched against
// the loaded modules' file names), holding one extra dlopen reference.
void* openLoaded(const std::string& name, int extraFlags)
{
    const int flags = RTLD_NOW | RTLD_NOLOAD | extraFlags;
    if (name.find('/') != std::string::npos)
        return ::dlopen(fullPath(name.c_str()).c_str(), flags);
    if (void* handle = ::dlopen(name.c_str(), flags))
        return handle;
    struct Search {
        const std::string* name;
        std::string found;
    } search{&name, {}};
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::string_view path(info->dlpi_name ? info->dlpi_name : "");
            size_t slash = path.rfind('/');
            std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (!file.empty() && file == *s->name) {
                s->found = path;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found.empty() ? nullptr : ::dlopen(search.found.c_str(), flags);
}

std::string ownPath()
{
    std::string name;
    moduleNameAt(reinterpret_cast<const void*>(&LoadLibrary), name);
    return name;
}

// Finds a loaded module; the result holds one extra dlopen reference unless
// it is the main program (which never unloads).
void* findModule(LPCSTR moduleName, DWORD flags)
{
    const int extra = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        std::string name;
        if (!moduleNameAt(moduleName, name))
            return nullptr;
        return name.empty() ? mainProgram() : ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | extra);
    }
    if (moduleName == nullptr)
        return mainProgram();
    if (isKernel32(moduleName))
        return ::dlopen(ownPath().c_str(), RTLD_NOW | RTLD_NOLOAD | extra);
    return openLoaded(moduleName, extra);
}

// LoadLibrary's work once the name is settled; the loader's reason for a
// failure is traced and given in *reason.
HMODULE loadModule(const std::string& path, std::string* reason)
{
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        const std::string why = error ? error : path + ": cannot be loaded";
        OutputDebugString(("LoadLibrary: " + why + "\n").c_str());
        if (reason)
            *reason = why;
        fail(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleTable::instance().addReference(handle);
    SetLastError(NO_ERROR);
    return toModule(handle);
}

}  // namespace

extern "C" {

HMODULE LoadLibrary(LPCSTR fileName)
{
    if (fileName == nullptr || *fileName == '\0') {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = isKernel32(fileName) ? ownPath()
        : std::strchr(fileName, '/')        ? fullPath(fileName)
                                            : std::string(fileName);
    return loadModule(path, nullptr);
}

HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE file, DWORD flags)
{
    if (file != nullptr || (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH)) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A path is always loaded with its own folder's search rules here.
    return LoadLibrary(fileName);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    void* handle = module ? static_cast<void*>(module) : mainProgram();
    if (!ModuleTable::instance().isKnown(handle)) {
        fail(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports by ordinal do not exist here.
    if (reinterpret_cast<uintptr_t>(procName) <= 0xFFFF) {
        fail(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, procName);
    if (symbol == nullptr) {
        fail(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(NO_ERROR);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr || !ModuleTable::instance().dropReference(module)) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Outside our lock: unloading runs the module's destructors.
    ::dlclose(module);
    SetLastError(NO_ERROR);
    return TRUE;
}

HMODULE GetModuleHandle(LPCSTR moduleName)
{
    HMODULE module = nullptr;
    GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module);
    return module;
}

BOOL GetModuleHandleEx(DWORD flags, LPCSTR moduleName, HMODULE* module)
{
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    const DWORD countFlags = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (module == nullptr || (flags & ~known) || (flags & countFlags) == countFlags) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    void* handle = findModule(moduleName, flags);
    if (handle == nullptr) {
        fail(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ModuleTable& table = ModuleTable::instance();
    if (handle == mainProgram()) {
        // never unloaded: nothing to count
    } else if (flags & countFlags) {
        table.addKnown(handle);
        ::dlclose(handle);  // the module was loaded before, so this only drops our lookup's reference
    } else {
        table.addReference(handle);
    }
    *module = toModule(handle);
    SetLastError(NO_ERROR);
    return TRUE;
}

DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size)
{
    std::string path;
    if (module == nullptr || static_cast<void*>(module) == mainProgram()) {
        path = programPath();
    } else if (ModuleTable::instance().isKnown(module)) {
        struct link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
            path = map->l_name && *map->l_name ? map->l_name : programPath();
    } else {
        fail(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (path.empty()) {
        fail(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr || size == 0) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(fileName, path.c_str(), path.size() + 1);
        SetLastError(NO_ERROR);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    fail(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // extern "C"

namespace owin32 {

HMODULE LoadLibraryBeside(const void* address, const char* fileName, std::string* reason)
{
    std::string folder;
    std::string owner;
    if (moduleNameAt(address, owner)) {
        if (owner.empty())
            owner = programPath();
        folder = fullPath(owner.c_str());
        folder.resize(folder.rfind('/') + 1);
    }
    // No module holds the address: the name is searched as LoadLibrary does.
    return loadModule(folder + fileName, reason);
}

}  // namespace owin32
