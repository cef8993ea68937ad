// Loads the pulse backend's module at its first use, from the folder this
// library was loaded from. It stays loaded for the life of the process.
#include "pulse_module.h"

#include "win32/debug.h"
#include "win32/module.h"

#include <mutex>
#include <string>

namespace oaudio {
namespace {

using CreateBackend = WaveOutBackend* (*)();

// This library's own path names the folder the module sits in.
std::string besideThisLibrary(const char* fileName)
{
    HMODULE self = nullptr;
    char path[4096];
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&besideThisLibrary), &self) ||
        GetModuleFileName(self, path, sizeof path) >= sizeof path)
        return fileName;
    std::string folder(path);
    folder.resize(folder.rfind('/') + 1);
    return folder + fileName;
}

CreateBackend loadPulseModule()
{
    const std::string path = besideThisLibrary(kPulseModuleFile);
    HMODULE module = LoadLibrary(path.c_str());
    auto create = module ? reinterpret_cast<CreateBackend>(GetProcAddress(module, kPulseCreateSymbol)) : nullptr;
    if (!create)
        OutputDebugString(("oaudio: no pulse backend in " + path + "\n").c_str());
    return create;
}

}  // namespace

std::unique_ptr<WaveOutBackend> createPulseBackend()
{
    static std::once_flag loaded;
    static CreateBackend create = nullptr;
    std::call_once(loaded, [] { create = loadPulseModule(); });
    if (!create)
        return createFailBackend();
    return std::unique_ptr<WaveOutBackend>(create());
}

}  // namespace oaudio
