// "fail": a machine without a sound card. Every open fails. Also what is
// left of a backend that cannot be had, with its reason.
#include "waveout.h"

namespace oaudio {
namespace {

class FailBackend : public WaveOutBackend {
public:
    explicit FailBackend(std::string failure) : failure_(std::move(failure)) {}

    MMRESULT open(const WAVEFORMATEX&) override { return MMSYSERR_NODRIVER; }
    size_t writable() override { return 0; }
    void write(const uint8_t*, size_t) override {}
    uint64_t played() override { return 0; }
    void pause(bool) override {}
    void flush() override {}
    void close() override {}
    std::string openFailure() const override { return failure_; }

private:
    std::string failure_;
};

}  // namespace

std::unique_ptr<WaveOutBackend> createFailBackend(std::string failure)
{
    return std::make_unique<FailBackend>(std::move(failure));
}

}  // namespace oaudio
