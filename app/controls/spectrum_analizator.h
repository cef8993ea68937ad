// The spectrum display of the navigation column: 20 bars that follow the
// audio being played, from a 512-point transform of each decoded block
// (at most one block every 22 ms is looked at). SetWaveData may be called
// from any thread (the engine's playback thread); it copies what it needs
// during the call.
#pragma once

#include "app/controls/peak_meter_ctrl.h"

#include "audio/mmsystem.h"

#include <array>
#include <memory>

// The band edges: band b takes the magnitudes from edge[b] up to edge[b+1].
inline constexpr int SPECTRUM_BAND_EDGES[70] = {
    7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28, 29, 30,
    31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52, 53, 54,
    55, 56, 57, 58, 61, 66, 71, 76, 81, 87, 93, 100, 107, 114, 122, 131, 140, 150, 161, 172, 184, 255};

class CSpectrumAnalizator : public CPeakMeterCtrl {
    Q_OBJECT
public:
    static constexpr int kBands = 20;
    static constexpr int kSegments = 19;
    static constexpr int kPoints = 512;
    static constexpr DWORD kThrottleMs = 22;
    static constexpr UINT kDecayMs = 50;
    static constexpr int kMaxLevel = 89;
    static constexpr int kFallPerUpdate = 4;

    explicit CSpectrumAnalizator(QWidget* parent = nullptr);
    ~CSpectrumAnalizator() override;

    // Any thread. Only the header's data and length are used; the samples
    // are 16-bit and go to the transform as they lie.
    virtual void SetWaveData(const WAVEHDR* pHeader, int nHertz, int nChannels, int nAvgBytesPerSec);
    // SetWaveData with the clock reading given (milliseconds).
    void SetWaveDataAt(const WAVEHDR* pHeader, int nChannels, DWORD dwNowMs);

    // The displayed levels (a copy, for tests).
    std::array<int, kBands> GetLevels() const;

    // The level a band's largest magnitude (shifted) gives: 0 for 0, else
    // ln(x) * 117 / ln 256, at most 89.
    static int LevelOf(int x);
    // The power spectrum of 512 samples: kPoints / 2 + 1 values.
    static void ComputePowerSpectrum(const short* samples, float* power);

private:
    // The magnitudes of one buffer of kPoints samples.
    void AnalyzeBuffer(const short* samples, short* magnitudes);

    DWORD m_nElapsed = 0;
    DWORD m_dwLastTick = 0;
    double m_dLogFactor;
    std::unique_ptr<float[]> m_pFftWork;
    std::array<int, kBands> m_nLevels{};
};
