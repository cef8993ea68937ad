// Helpers of the sound output tests: PCM blocks with their headers, a
// recorder for function-callback notices, a scoped environment variable and
// a tone generator.
#pragma once

#include "audio/mmsystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

inline WAVEFORMATEX pcmFormat(DWORD rate, WORD channels, WORD bits = 16)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// 16-bit PCM of a sine, the same on every channel.
inline std::vector<uint8_t> sineTone(const WAVEFORMATEX& format, double frequencyHz, double seconds,
                                     double amplitude = 0.5)
{
    const size_t frames = static_cast<size_t>(seconds * format.nSamplesPerSec);
    std::vector<uint8_t> bytes(frames * format.nBlockAlign);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * frequencyHz * double(i) / format.nSamplesPerSec;
        const auto sample = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(phase)));
        for (int c = 0; c < format.nChannels; ++c) {
            bytes[(i * format.nChannels + c) * 2] = static_cast<uint8_t>(sample);
            bytes[(i * format.nChannels + c) * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
        }
    }
    return bytes;
}

inline std::vector<int16_t> asSamples(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> samples(count / 2);
    std::memcpy(samples.data(), bytes, samples.size() * 2);
    return samples;
}

// Frequency of one channel by its rising zero crossings.
inline double zeroCrossingFrequency(const std::vector<int16_t>& interleaved, int channels, DWORD rate)
{
    std::optional<size_t> first;
    size_t last = 0;
    size_t crossings = 0;
    for (size_t i = channels; i < interleaved.size(); i += channels) {
        if (interleaved[i - channels] < 0 && interleaved[i] >= 0) {
            if (!first)
                first = i / channels;
            last = i / channels;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - *first);
}

// Blocks of PCM with prepared headers at stable addresses.
class Blocks {
public:
    // Cuts data into blocks of the given sizes (the last size repeats).
    Blocks(const std::vector<uint8_t>& data, std::vector<size_t> sizes)
    {
        size_t offset = 0;
        for (size_t i = 0; offset < data.size(); ++i) {
            const size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], data.size() - offset);
            data_.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                               data.begin() + static_cast<std::ptrdiff_t>(offset + size));
            offset += size;
        }
        headers_.resize(data_.size());
        for (size_t i = 0; i < data_.size(); ++i) {
            headers_[i].lpData = reinterpret_cast<LPSTR>(data_[i].data());
            headers_[i].dwBufferLength = static_cast<DWORD>(data_[i].size());
            headers_[i].dwUser = i;
        }
    }
    size_t size() const { return headers_.size(); }
    WAVEHDR* header(size_t i) { return &headers_[i]; }
    DWORD flags(size_t i) const { return __atomic_load_n(&headers_[i].dwFlags, __ATOMIC_ACQUIRE); }
    // Prepares and writes every block; false at the first failure.
    bool writeAll(HWAVEOUT device)
    {
        for (auto& header : headers_) {
            if (waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
                waveOutWrite(device, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
                return false;
        }
        return true;
    }
    // The end offset of block i in the stream.
    size_t endOf(size_t i) const
    {
        size_t end = 0;
        for (size_t k = 0; k <= i; ++k)
            end += data_[k].size();
        return end;
    }

private:
    std::deque<std::vector<uint8_t>> data_;
    std::deque<WAVEHDR> headers_;
};

// Collects what a CALLBACK_FUNCTION device reports.
class NoticeRecorder {
public:
    struct Notice {
        UINT message;
        WAVEHDR* header;
        DWORD positionBytes;  // device position when the notice came
        std::thread::id thread;
    };

    static void CALLBACK callback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<NoticeRecorder*>(instance);
        Notice notice{message, reinterpret_cast<WAVEHDR*>(param1), 0, std::this_thread::get_id()};
        if (message == WOM_DONE) {
            MMTIME time{};
            time.wType = TIME_BYTES;
            if (waveOutGetPosition(device, &time, sizeof(time)) == MMSYSERR_NOERROR)
                notice.positionBytes = time.u.cb;
        }
        std::lock_guard lock(self->mutex_);
        self->notices_.push_back(notice);
        self->changed_.notify_all();
    }

    MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& format)
    {
        return waveOutOpen(device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&callback),
                           reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    }

    // Waits until `count` notices of the message came; false after timeoutMs.
    bool waitFor(UINT message, size_t count, int timeoutMs = 10000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return countLocked(message) >= count; });
    }
    size_t count(UINT message)
    {
        std::lock_guard lock(mutex_);
        return countLocked(message);
    }
    std::vector<Notice> notices()
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

private:
    size_t countLocked(UINT message) const
    {
        size_t n = 0;
        for (const auto& notice : notices_)
            n += notice.message == message;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

// Resets and closes a device when a test leaves early, before its blocks go.
class DeviceGuard {
public:
    explicit DeviceGuard(HWAVEOUT* device) : device_(device) {}
    ~DeviceGuard()
    {
        if (*device_) {
            waveOutReset(*device_);
            waveOutClose(*device_);
        }
    }
    DeviceGuard(const DeviceGuard&) = delete;
    DeviceGuard& operator=(const DeviceGuard&) = delete;

private:
    HWAVEOUT* device_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace orvane::test
