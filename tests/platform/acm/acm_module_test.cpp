// The codec manager loads libavcodec only when a WMA conversion is opened:
// a program that never converts WMA does not pay for loading it. This test
// program links the codec manager alone, so nothing else brings it in.
#include "support/loaded_libraries.h"

#include "acm/msacm.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvane::test;

namespace {

// A WMA version 2 format record with its six codec bytes (no flags set).
std::vector<uint8_t> wma2Format()
{
    constexpr WORD kExtraBytes = 6;
    std::vector<uint8_t> bytes(sizeof(WAVEFORMATEX) + kExtraBytes, 0);
    auto* format = reinterpret_cast<WAVEFORMATEX*>(bytes.data());
    format->wFormatTag = WAVE_FORMAT_WMAUDIO2;
    format->nChannels = 2;
    format->nSamplesPerSec = 44100;
    format->nAvgBytesPerSec = 16000;
    format->nBlockAlign = 2973;
    format->wBitsPerSample = 16;
    format->cbSize = kExtraBytes;
    return bytes;
}

}  // namespace

TEST(AcmWmaModule, LibavcodecIsLoadedAtTheFirstWmaOpenOnly)
{
    std::vector<uint8_t> source = wma2Format();
    const auto* wma = reinterpret_cast<const WAVEFORMATEX*>(source.data());
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = 2;
    pcm.nSamplesPerSec = 44100;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = 4;
    pcm.nAvgBytesPerSec = 44100 * 4;

    // Asking about the driver and refusing a conversion need no codec.
    DWORD drivers = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_COUNT_CODECS, &drivers), MMSYSERR_NOERROR);
    EXPECT_EQ(drivers, 1u);
    WAVEFORMATEX otherRate = pcm;
    otherRate.nSamplesPerSec = 22050;
    otherRate.nAvgBytesPerSec = 22050 * 4;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, const_cast<WAVEFORMATEX*>(wma), &otherRate, nullptr, 0, 0,
                            ACM_STREAMOPENF_QUERY),
              ACMERR_NOTPOSSIBLE);
    EXPECT_FALSE(isLibraryLoaded("libavcodec.so"));
    EXPECT_FALSE(isLibraryLoaded("liboacm_wma.so"));

    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(wma), &pcm, nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    EXPECT_TRUE(isLibraryLoaded("liboacm_wma.so"));
    EXPECT_TRUE(isLibraryLoaded("libavcodec.so"));
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}
