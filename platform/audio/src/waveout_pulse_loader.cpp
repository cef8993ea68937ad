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

CreateBackend loadPulseModule()
{
    HMODULE module = owin32::LoadLibraryBeside(reinterpret_cast<const void*>(&loadPulseModule), kPulseModuleFile);
    auto create = module ? reinterpret_cast<CreateBackend>(GetProcAddress(module, kPulseCreateSymbol)) : nullptr;
    if (!create)
        OutputDebugString((std::string("oaudio: no pulse backend in ") + kPulseModuleFile + "\n").c_str());
    return create;
}

}  // namespace

std::unique_ptr<WaveOutBackend> createPulseBackend()
{
    static std::once_flag loaded;
    static CreateBackend create = nullptr;
    std::call_once(loaded, [] { create = loadPulseModule(); });
    if (!create)
        return createFailBackend(std::string("the PulseAudio sound server (") + kPulseModuleFile +
                                 " cannot be loaded)");
    return std::unique_ptr<WaveOutBackend>(create());
}

}  // namespace oaudio
