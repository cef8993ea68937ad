/*
 * Turns blocks of 16-bit audio into the bar heights of a peak meter. A block passes a time gate,
 * its first 512 samples go through a radix-2 transform, and the largest magnitude of each band is
 * put on a logarithmic scale and handed to SetData. Bars rise at once and fall by a fixed step per
 * accepted block. m_lock guards the gate's counters, the transform buffer and the levels, so
 * GetLevels can run beside a playback thread.
 */
#include "app/controls/spectrum_analizator.h"

#include "win32/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr size_t kBytesLooked = 1024;
constexpr int kHalf = CSpectrumAnalizator::kPoints / 2;

// Index i with its 9 low bits reversed.
int ReverseBits9(int i)
{
    // Nine bits cover the indices 0 to 511; index 1 becomes 256 and 3 becomes 384.
    int reversed = 0;
    for (int bit = 0; bit < 9; ++bit)
        if (i & (1 << bit))
            reversed |= 1 << (8 - bit);
    return reversed;
}

struct FftTables {
    int reverse[CSpectrumAnalizator::kPoints];
    float cosine[kHalf];
    float sine[kHalf];

    FftTables()
    {
        for (int i = 0; i < CSpectrumAnalizator::kPoints; ++i)
            reverse[i] = ReverseBits9(i);
        for (int k = 0; k < kHalf; ++k) {
            const double angle = 2 * std::numbers::pi * k / CSpectrumAnalizator::kPoints;
            cosine[k] = static_cast<float>(std::cos(angle));
            sine[k] = static_cast<float>(std::sin(angle));
        }
    }
};

const FftTables& tables()
{
    static const FftTables built;
    return built;
}

}  // namespace

CSpectrumAnalizator::CSpectrumAnalizator(QWidget* parent)
    : CPeakMeterCtrl(parent), m_dLogFactor(117.0 / std::log(256.0))
{
    SetBandsAndSegments(kBands, kSegments);
    StartTimer(kDecayMs);
    ShowPeaks(TRUE);
    ShowGrid(FALSE);
    SetPeakHold(5);
    SetRanges(1, 44, 90);
    SetBackgroundColor(0x6E4336);
    SetColors(0xE5BAAD, 0xE5B9AC, 0xE5B9AB);
}

CSpectrumAnalizator::~CSpectrumAnalizator() { StopTimer(); }

int CSpectrumAnalizator::LevelOf(int x)
{
    if (x <= 0)
        return 0;
    // The factor is about 21.1, so x = 2 gives 14 and the cap of 89 is reached from x = 68 on.
    return std::min(static_cast<int>(std::log(static_cast<double>(x)) * (117.0 / std::log(256.0))), kMaxLevel);
}

void CSpectrumAnalizator::ComputePowerSpectrum(const short* samples, float* power)
{
    const FftTables& t = tables();
    float re[kPoints];
    float im[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        re[i] = samples[t.reverse[i]];
        im[i] = 0;
    }
    for (int h = 1, step = kHalf; h < kPoints; h *= 2, step /= 2) {
        for (int i = 0; i < h; ++i) {
            const float c = t.cosine[i * step];
            const float s = t.sine[i * step];
            for (int p = i; p < kPoints; p += 2 * h) {
                const int q = p + h;
                const float tr = c * re[q] - s * im[q];
                const float ti = c * im[q] + s * re[q];
                // The positive angle gives the conjugate of the usual forward transform, which has
                // the same power for real samples. Position q is written first, while re[p] and
                // im[p] still hold their old values.
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] += tr;
                im[p] += ti;
            }
        }
    }
    for (int k = 0; k <= kHalf; ++k)
        power[k] = re[k] * re[k] + im[k] * im[k];
    power[0] /= 4;
    power[kHalf] /= 4;
}

void CSpectrumAnalizator::AnalyzeBuffer(const short* samples, short* magnitudes)
{
    if (!m_pFftWork)
        m_pFftWork = std::make_unique<float[]>(2 * kPoints);
    float* power = m_pFftWork.get();
    ComputePowerSpectrum(samples, power);
    // Bin 0, the constant part, is skipped: magnitudes[k] belongs to bin k + 1.
    for (int k = 0; k < kHalf; ++k)
        magnitudes[k] = static_cast<short>(static_cast<int>(std::sqrt(power[k + 1])) >> 8);
}

void CSpectrumAnalizator::SetWaveData(const WAVEHDR* pHeader, int, int nChannels, int)
{
    SetWaveDataAt(pHeader, nChannels, GetTickCount());
}

void CSpectrumAnalizator::SetWaveDataAt(const WAVEHDR* pHeader, int, DWORD dwNowMs)
{
    if (!pHeader || !pHeader->lpData)
        return;
    {
        std::lock_guard lock(m_lock);
        // Unsigned subtraction stays right when the tick count wraps past zero. Blocks 10 ms apart
        // add up to 10, 20, 30, so every third one gets through.
        m_nElapsed += dwNowMs - m_dwLastTick;
        m_dwLastTick = dwNowMs;
        if (m_nElapsed < kThrottleMs)
            return;
        m_nElapsed = 0;
    }
    StopTimer();

    short samples[kPoints] = {};
    std::memcpy(samples, pHeader->lpData, std::min<size_t>(pHeader->dwBufferLength, kBytesLooked));
    {
        std::lock_guard lock(m_lock);
        short magnitudes[kHalf];
        AnalyzeBuffer(samples, magnitudes);
        int levels[kBands];
        for (int b = 0; b < kBands; ++b) {
            int x = 0;
            // The edges used here run from 7 to 27 in steps of one, so each bar reads a single
            // magnitude.
            for (int k = SPECTRUM_BAND_EDGES[b]; k < SPECTRUM_BAND_EDGES[b + 1]; ++k)
                x = std::max(x, static_cast<int>(magnitudes[k]));
            x = LevelOf(x >> 7);
            // From a level of 50, a reading of 60 shows at once, while 50 or less gives 46.
            int& level = m_nLevels[b];
            if (x > level)
                level = x;
            else
                level = level > kFallPerUpdate ? level - kFallPerUpdate : 0;
            levels[b] = level;
        }
        SetData(levels, 0, kBands);
        Decay();
    }
    Redraw();
    StartTimer(kDecayMs);
}

std::array<int, CSpectrumAnalizator::kBands> CSpectrumAnalizator::GetLevels() const
{
    std::lock_guard lock(m_lock);
    return m_nLevels;
}
