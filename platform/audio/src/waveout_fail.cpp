// "fail": a machine without a sound card. Every open fails.
#include "waveout.h"

namespace oaudio {
namespace {

class FailBackend : public WaveOutBackend {
public:
    MMRESULT open(const WAVEFORMATEX&) override { return MMSYSERR_NODRIVER; }
    size_t writable() override { return 0; }
    void write(const uint8_t*, size_t) override {}
    uint64_t played() override { return 0; }
    void pause(bool) override {}
    void flush() override {}
    void close() override {}
};

}  // namespace

std::unique_ptr<WaveOutBackend> createFailBackend() { return std::make_unique<FailBackend>(); }

}  // namespace oaudio
