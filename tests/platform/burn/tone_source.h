// A generated audio track for the writing tests: a sine tone of a given
// length, with knobs for a slow source and one that fails part-way.
#pragma once

#include "burn/burn_api.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

namespace orvane::test {

class ToneSource : public IAudioTrackSource {
public:
    ToneSource(std::string name, int64_t frames, double frequencyHz = 440)
        : m_name(std::move(name)), m_frames(frames), m_frequency(frequencyHz)
    {
    }

    // Each Read sleeps this long (a slow decoder).
    int readDelayMs = 0;
    // Read fails once this many bytes were given (-1: never).
    int64_t failAfterBytes = -1;
    // Prepare fails with this text when it is not empty.
    std::string prepareError;

    // The 16-bit sample of channel `channel` at frame `frame`.
    int16_t Sample(int64_t frame, int channel) const
    {
        const double value = 12000 * std::sin(2 * std::numbers::pi * m_frequency * static_cast<double>(frame) / 44100);
        return static_cast<int16_t>(channel == 0 ? value : -value);
    }

    std::string Name() const override { return m_name; }
    bool Prepare(const std::function<bool()>&) override { return prepareError.empty(); }
    int64_t Length() const override { return m_frames * 4; }
    std::string ErrorText() const override { return prepareError.empty() ? "the source broke down" : prepareError; }
    int Read(unsigned char* buffer, int size) override
    {
        if (readDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
        if (failAfterBytes >= 0 && m_position * 4 >= failAfterBytes)
            return -1;
        int filled = 0;
        while (filled + 4 <= size && m_position < m_frames) {
            const int16_t left = Sample(m_position, 0);
            const int16_t right = Sample(m_position, 1);
            std::memcpy(buffer + filled, &left, 2);
            std::memcpy(buffer + filled + 2, &right, 2);
            filled += 4;
            ++m_position;
        }
        return filled;
    }

private:
    std::string m_name;
    int64_t m_frames;
    double m_frequency;
    int64_t m_position = 0;
};

}  // namespace orvane::test
