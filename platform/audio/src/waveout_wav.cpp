// "wav:PATH": records what is heard into a WAV file, paced in real time.
// Bytes reach the file only once the clock says they were heard, so a reset
// leaves out what was never played. The file is created (replacing an older
// one) when the first bytes are heard, so a device that plays nothing leaves
// an earlier recording alone; the header is kept valid after every append.
#include "paced_clock.h"
#include "waveout.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace oaudio {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr off_t kRiffSizeOffset = 4;
constexpr off_t kDataSizeOffset = 40;

void putLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putLe16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

class WavBackend : public WaveOutBackend {
public:
    explicit WavBackend(std::string path) : path_(std::move(path)) {}
    ~WavBackend() override { close(); }

    MMRESULT open(const WAVEFORMATEX& format) override
    {
        format_ = format;
        clock_.emplace(format.nSamplesPerSec, format.nBlockAlign, false);
        return MMSYSERR_NOERROR;
    }
    size_t writable() override { return clock_->writable(); }
    void write(const uint8_t* data, size_t bytes) override
    {
        pending_.insert(pending_.end(), data, data + bytes);
        clock_->wrote(bytes);
    }
    uint64_t played() override
    {
        const uint64_t heard = clock_->played();
        record(heard);
        return heard;
    }
    void pause(bool paused) override
    {
        record(clock_->played());
        clock_->pause(paused);
    }
    void flush() override
    {
        record(clock_->played());
        pending_.clear();
        recorded_ = 0;
        clock_->flush();
    }
    void close() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // Moves the bytes heard up to `heard` from pending_ to the file.
    void record(uint64_t heard)
    {
        if (heard <= recorded_)
            return;
        const size_t count = static_cast<size_t>(heard - recorded_);
        recorded_ = heard;
        chunk_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        append(chunk_.data(), chunk_.size());
    }

    void append(const uint8_t* data, size_t bytes)
    {
        if (failed_)
            return;
        if (fd_ < 0 && !create())
            return;
        if (::pwrite(fd_, data, bytes, static_cast<off_t>(kHeaderBytes + dataBytes_)) != static_cast<ssize_t>(bytes)) {
            failed_ = true;
            return;
        }
        dataBytes_ += bytes;
        uint8_t dataSize[4];
        uint8_t riffSize[4];
        putLe32(dataSize, static_cast<uint32_t>(dataBytes_));
        putLe32(riffSize, static_cast<uint32_t>(dataBytes_ + kHeaderBytes - 8));
        if (::pwrite(fd_, dataSize, 4, kDataSizeOffset) != 4 || ::pwrite(fd_, riffSize, 4, kRiffSizeOffset) != 4)
            failed_ = true;
    }

    bool create()
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            failed_ = true;
            return false;
        }
        uint8_t header[kHeaderBytes];
        std::copy_n("RIFF\0\0\0\0WAVEfmt ", 16, header);
        putLe32(header + 16, 16);
        putLe16(header + 20, WAVE_FORMAT_PCM);
        putLe16(header + 22, format_.nChannels);
        putLe32(header + 24, format_.nSamplesPerSec);
        putLe32(header + 28, format_.nSamplesPerSec * format_.nBlockAlign);
        putLe16(header + 32, format_.nBlockAlign);
        putLe16(header + 34, format_.wBitsPerSample);
        std::copy_n("data\0\0\0\0", 8, header + 36);
        putLe32(header + 4, kHeaderBytes - 8);
        if (::write(fd_, header, kHeaderBytes) != static_cast<ssize_t>(kHeaderBytes)) {
            failed_ = true;
            return false;
        }
        return true;
    }

    const std::string path_;
    WAVEFORMATEX format_{};
    std::optional<PacedClock> clock_;
    std::deque<uint8_t> pending_;  // written, not yet heard
    std::vector<uint8_t> chunk_;
    uint64_t recorded_ = 0;  // heard bytes since the last flush
    uint64_t dataBytes_ = 0;  // bytes in the file's data chunk
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<WaveOutBackend> createWavBackend(const std::string& path) { return std::make_unique<WavBackend>(path); }

}  // namespace oaudio
