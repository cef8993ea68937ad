// Decodes WMA blocks (version 1 or 2) into interleaved 8- or 16-bit PCM.
// Used by one conversion stream at a time. The decoder over libavcodec and
// libswresample lives in a module of its own beside this library, loaded at
// the first open, so a process that never converts WMA does not load them.
#pragma once

#include "audio/mmreg.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oacm {

class WmaDecoder {
public:
    // extra: the source format's cbSize extra bytes. Null when the decoder
    // does not accept the format, or its module is missing.
    static std::unique_ptr<WmaDecoder> open(const WAVEFORMATEX& source, const uint8_t* extra,
                                            const WAVEFORMATEX& destination);
    virtual ~WmaDecoder() = default;

    // Decodes one block and appends its PCM to out; false when the block
    // does not decode.
    virtual bool decode(const uint8_t* block, size_t bytes, std::vector<uint8_t>& out) = 0;
    // Appends what the decoder still holds (the last frame) at the end of a
    // stream, and readies it for a new one.
    virtual void finish(std::vector<uint8_t>& out) = 0;
    // Forgets what earlier blocks left in the decoder.
    virtual void restart() = 0;
};

constexpr const char* kWmaModuleFile = "liboacm_wma.so";
constexpr const char* kWmaOpenSymbol = "oacm_wma_open_decoder";

}  // namespace oacm

// The module's one export: a new decoder the caller owns, or null.
extern "C" oacm::WmaDecoder* oacm_wma_open_decoder(const WAVEFORMATEX* source, const uint8_t* extra,
                                                   const WAVEFORMATEX* destination);
