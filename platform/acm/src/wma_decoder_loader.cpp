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
    // This library's own path names the folder the module sits in.
    HMODULE self = nullptr;
    char ownPath[4096];
    std::string path = kWmaModuleFile;
    if (GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&loadWmaModule), &self) &&
        GetModuleFileName(self, ownPath, sizeof ownPath) < sizeof ownPath) {
        const std::string own(ownPath);
        path = own.substr(0, own.rfind('/') + 1) + kWmaModuleFile;
    }
    HMODULE module = LoadLibrary(path.c_str());
    auto open = module ? reinterpret_cast<OpenDecoder>(GetProcAddress(module, kWmaOpenSymbol)) : nullptr;
    if (!open)
        OutputDebugString(("oacm: no WMA decoder in " + path + "\n").c_str());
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
