// The 10-band equalizer with preamp of one MPEG input module. It scales
// the 576 frequency lines of every Layer III granule through the decoding
// core's frequency-line hook, and keeps its state in eq.xml. Settings are
// changed on the ripper object's COM thread while Apply runs on the decode
// thread; one lock guards all state, held for a whole operation.
#pragma once

#include "decode/mpegcore.h"

#include <mutex>
#include <string>

class MpegEqulazer {
public:
    static constexpr int kBands = 10;
    static constexpr int kLines = 576;
    // Nominal band frequencies in Hz, as eq.xml names them.
    static constexpr int kBandFrequencies[kBands] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};

    MpegEqulazer();
    virtual ~MpegEqulazer() = default;
    MpegEqulazer(const MpegEqulazer&) = delete;
    MpegEqulazer& operator=(const MpegEqulazer&) = delete;

    // Values on the outer scale (-25..25); stored on the internal scale.
    void SetBand(float value, int index);
    void SetPreamp(float value);
    void SetEnabled(int enabled);
    int IsEnabled();
    float GetPreamp();
    float GetBand(int index);
    float GetGain(int line);

    [[nodiscard]] bool Load(const std::string& path);
    [[nodiscard]] bool Save(const std::string& path);

    // Scales a granule's lines (576 per channel) in place; decode thread.
    void Apply(mpeg_fixed_t* lines, unsigned int channels);

    // The outer-to-internal conversion of SetBand and SetPreamp.
    static float ToInternal(float value);
    static int ToOuter(float stored);

private:
    void BuildGains(float preamp, const float* bands);

    int m_enabled = 0;
    float m_preamp = 0.0f;
    float m_gains[kLines];
    float m_bands[kBands] = {};
    std::mutex m_lock;
};
