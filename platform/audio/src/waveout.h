// The sound sink behind an open waveOut device. The device's player thread
// drives it: it hands over whole frames, never more than writable() says,
// and learns from played() how far the listener has got. No call blocks for
// long; the device serialises all calls under its own lock.
#pragma once

#include "audio/mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace oaudio {

class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;

    // The format is valid PCM (checked by the caller).
    [[nodiscard]] virtual MMRESULT open(const WAVEFORMATEX& format) = 0;
    // Bytes write() takes now.
    virtual size_t writable() = 0;
    virtual void write(const uint8_t* data, size_t bytes) = 0;
    // Bytes heard since the open or the last flush; never more than written.
    virtual uint64_t played() = 0;
    // Nothing more to write for now: start playing what is held back. Called
    // again now and then while written bytes wait to be heard.
    virtual void drain() {}
    virtual void pause(bool paused) = 0;
    // Drops what has not been heard; played() starts again from 0.
    virtual void flush() = 0;
    virtual void close() = 0;
    // After a failed open: the sound output and why it could not be opened,
    // "the PulseAudio sound server (Connection refused)"; empty when the
    // open's result says it all.
    virtual std::string openFailure() const { return {}; }
};

// The backend ORVANE_AUDIO names, read at every call.
std::unique_ptr<WaveOutBackend> createWaveOutBackend();
// Devices the named backend offers: 0 for "fail", else 1.
UINT waveOutBackendDeviceCount();

std::unique_ptr<WaveOutBackend> createPulseBackend();
std::unique_ptr<WaveOutBackend> createNullBackend(bool fast);
std::unique_ptr<WaveOutBackend> createWavBackend(const std::string& path);
// failure: what openFailure tells (empty: the result's words).
std::unique_ptr<WaveOutBackend> createFailBackend(std::string failure = {});

}  // namespace oaudio
