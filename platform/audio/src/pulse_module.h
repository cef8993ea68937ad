// The pulse backend lives in a module of its own beside this library, so a
// process that never plays through PulseAudio does not load libpulse and
// the libraries it brings.
#pragma once

#include "waveout.h"

namespace oaudio {

constexpr const char* kPulseModuleFile = "liboaudio_pulse.so";
constexpr const char* kPulseCreateSymbol = "oaudio_pulse_create_backend";

}  // namespace oaudio

// The module's one export: a new backend the caller owns.
extern "C" oaudio::WaveOutBackend* oaudio_pulse_create_backend();
