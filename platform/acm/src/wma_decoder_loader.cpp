// Opens WMA decoders from their module, loaded at the first open from the
// folder this library was loaded from. It stays loaded for the life of the
// process.
#include "wma_decoder.h"

#include "win32/debug.h"
#include "win32/module.h"

#include <mutex>
#include <string>

namespace oacm {
namespace {

using OpenDecoder = WmaDecoder* (*)(const WAVEFORMATEX*, const uint8_t*, const WAVEFORMATEX*);

OpenDecoder loadWmaModule()
{
    HMODULE module = owin32::LoadLibraryBeside(reinterpret_cast<const void*>(&loadWmaModule), kWmaModuleFile);
    auto open = module ? reinterpret_cast<OpenDecoder>(GetProcAddress(module, kWmaOpenSymbol)) : nullptr;
    if (!open)
        OutputDebugString((std::string("oacm: no WMA decoder in ") + kWmaModuleFile + "\n").c_str());
    return open;
}

}  // namespace

std::unique_ptr<WmaDecoder> WmaDecoder::open(const WAVEFORMATEX& source, const uint8_t* extra,
                                             const WAVEFORMATEX& destination)
{
    static std::once_flag loaded;
    static OpenDecoder openDecoder = nullptr;
    std::call_once(loaded, [] { openDecoder = loadWmaModule(); });
    if (!openDecoder)
        return nullptr;
    return std::unique_ptr<WmaDecoder>(openDecoder(&source, extra, &destination));
}

}  // namespace oacm
