// Receives one decoded frame as full-scale 32-bit samples per channel (from
// the MPEG input module) and converts it to the output format, normally
// interleaved 16-bit little-endian PCM for the play pipeline. Keeps only
// the latest frame. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

class CSampleContainer {
public:
    CSampleContainer() = default;
    virtual ~CSampleContainer() = default;

    void SetInputFormat(int bits, int layout, int sampleRate, int channels);
    // A sample rate or channel count of -1 takes the input's value.
    void SetOutputFormat(int bits, int layout, int sampleRate, int channels);
    // channels[c] holds `count` samples of input channel c.
    void AddSamples(const int32_t* const* channels, int count);
    // The same from the decoding core's fixed point (28 fraction bits):
    // each sample is limited to [-1.0, 1.0) and scaled to full scale first.
    // 16-bit interleaved output takes one pass, without the 32-bit step.
    void AddFixedSamples(const int32_t* const* channels, int count);
    // The interleaved output; `held` receives the samples per channel.
    const uint8_t* GetInterleaved(int* held) const;
    const uint8_t* GetChannel(int channel) const;
    void Grow(int count);

    int GetInputBits() const { return m_inputBits; }
    int GetOutputBits() const { return m_outputBits; }
    int GetOutputSampleRate() const { return m_outputSampleRate; }
    int GetOutputChannels() const { return m_outputChannels; }
    int GetCapacity() const { return m_capacity; }
    int GetHeld() const { return m_held; }

    static constexpr int kLayoutPerChannel = 0;
    static constexpr int kLayoutInterleaved = 1;
    static constexpr int kInitialCapacity = 512;

private:
    void Allocate();

    int m_inputBits = 0;
    int m_inputLayout = -1;
    int m_inputSampleRate = 0;
    int m_inputChannels = 0;
    int m_outputBits = 0;
    int m_outputLayout = -1;
    int m_outputSampleRate = 0;
    int m_outputChannels = 0;
    std::vector<std::vector<uint8_t>> m_channelBuffers;
    std::vector<uint8_t> m_interleaved;
    std::vector<int32_t> m_scaled[2];  // full-scale samples for the general case
    int m_capacity = 0;
    int m_held = 0;
};
