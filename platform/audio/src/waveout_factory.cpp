// Chooses the backend by ORVANE_AUDIO: pulse (default), null, null:fast,
// wav:PATH or fail. An unknown name falls back to pulse.
#include "waveout.h"

#include <cstdlib>
#include <string>

namespace oaudio {
namespace {

std::string backendName()
{
    const char* name = std::getenv("ORVANE_AUDIO");
    return name && *name ? name : "pulse";
}

const std::string kWavPrefix = "wav:";

}  // namespace

std::unique_ptr<WaveOutBackend> createWaveOutBackend()
{
    const std::string name = backendName();
    if (name == "null")
        return createNullBackend(false);
    if (name == "null:fast")
        return createNullBackend(true);
    if (name == "fail")
        return createFailBackend();
    if (name.rfind(kWavPrefix, 0) == 0 && name.size() > kWavPrefix.size())
        return createWavBackend(name.substr(kWavPrefix.size()));
    return createPulseBackend();
}

UINT waveOutBackendDeviceCount() { return backendName() == "fail" ? 0 : 1; }

}  // namespace oaudio
