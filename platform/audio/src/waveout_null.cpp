// "null" and "null:fast": no sound at all. The first consumes in real time,
// like a sound card, the second at once (for benchmarks).
#include "paced_clock.h"
#include "waveout.h"

#include <optional>

namespace oaudio {
namespace {

class NullBackend : public WaveOutBackend {
public:
    explicit NullBackend(bool fast) : fast_(fast) {}

    MMRESULT open(const WAVEFORMATEX& format) override
    {
        clock_.emplace(format.nSamplesPerSec, format.nBlockAlign, fast_);
        return MMSYSERR_NOERROR;
    }
    size_t writable() override { return clock_->writable(); }
    void write(const uint8_t*, size_t bytes) override { clock_->wrote(bytes); }
    uint64_t played() override { return clock_->played(); }
    void pause(bool paused) override { clock_->pause(paused); }
    void flush() override { clock_->flush(); }
    void close() override {}

private:
    const bool fast_;
    std::optional<PacedClock> clock_;
};

}  // namespace

std::unique_ptr<WaveOutBackend> createNullBackend(bool fast) { return std::make_unique<NullBackend>(fast); }

}  // namespace oaudio
