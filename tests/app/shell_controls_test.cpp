// The shell's small parts, each on its own: the slider's colours and look,
// the bar meter and the spectrum display's analysis, the status bar's
// progress indicator and free-space text, the document title and the
// texts shown outside the window.
#include "app/controls/mac_slider_ctrl.h"
#include "app/controls/peak_meter_ctrl.h"
#include "app/controls/spectrum_analizator.h"
#include "app/dunmere_doc.h"
#include "app/secret_text.h"
#include "app/status_bar.h"

#include "qt_app.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Each channel moves by 51 on its own, and one that would leave 0 to 255 stays as it is instead of
// being clamped. 0xF0 + 0x33 passes 255, so 0xF0 stays, while 0x28 becomes 0x5B. Darker, 0x28 -
// 0x33 is below zero, so 0x28 stays and 0xF0 becomes 0xBD.
TEST(SliderColours, FollowTheirChannelRules)
{
    struct CASE {
        COLORREF in;
        COLORREF lighter;
        COLORREF darker;
    };
    const CASE cases[] = {
        {0x6E4336, 0xA17669, 0x3B1003},  // every channel moves
        {0xF02828, 0xF05B5B, 0xBD2828},  // 240 keeps 240 when lighter; 40 keeps 40 when darker
        {0x000000, 0x333333, 0x000000},
        {0xFFFFFF, 0xFFFFFF, 0xCCCCCC},
    };
    for (const CASE& test : cases) {
        EXPECT_EQ(LightenColorRef(test.in, 51), test.lighter) << std::hex << test.in;
        EXPECT_EQ(DarkenColorRef(test.in, 51), test.darker) << std::hex << test.in;
    }
    // The mean halves downwards, also when the second channel is smaller.
    EXPECT_EQ(MeanColorRef(0x000010, 0x000005), 0x00000Au);
    // Channel by channel: 0x10 and 0x20 give 0x18. In the line above, 16 and 5 give 10.5, cut to
    // 10.
    EXPECT_EQ(MeanColorRef(0x102030, 0x203040), 0x182838u);
}

TEST(SliderLook, ThumbDarkensWhilePressedAndTheGripGoesWhenDisabled)
{
    qtApp();
    CMacSliderCtrl slider;
    slider.resize(64, 14);
    slider.setRange(0, 31);
    slider.SetThumbColor(0x6E4336);
    // Setting the thumb colour also derives its light and dark shades, with the same step of 51 as
    // in the test of the colour rules.
    EXPECT_EQ(slider.GetLight1(), 0xA17669u);
    EXPECT_EQ(slider.GetDark1(), 0x3B1003u);
    const QRect thumb = slider.GetThumbRect();
    // Both pixels are taken at the same point inside the thumb, so a difference comes from the
    // colour and not from the place.
    const QPoint inside(thumb.left() + 2, thumb.top() + 3);
    const QRgb normal = slider.grab().toImage().pixel(inside);
    slider.setSliderDown(true);
    const QRgb pressed = slider.grab().toImage().pixel(inside);
    slider.setSliderDown(false);
    // The sum of the three channels serves as the brightness.
    EXPECT_LT(qRed(pressed) + qGreen(pressed) + qBlue(pressed), qRed(normal) + qGreen(normal) + qBlue(normal));
    // Released: the colours are back.
    EXPECT_EQ(slider.GetThumbColor(), 0x6E4336u);
    EXPECT_EQ(slider.grab().toImage().pixel(inside), normal);

    // The grip lines show only while the control is enabled.
    const QPoint grip(thumb.left() + 2, thumb.top() + 6);
    const QRgb enabledGrip = slider.grab().toImage().pixel(grip);
    slider.setEnabled(false);
    EXPECT_NE(slider.grab().toImage().pixel(grip), enabledGrip);
}

// Drives the meter by hand: SetData raises the bands and each Decay is one tick. Decay tells
// whether anything moved.
TEST(PeakMeter, LevelsRiseAtOnceAndFallByStepsWithTheirPeaksHeld)
{
    qtApp();
    CPeakMeterCtrl meter;
    meter.SetRanges(1, 44, 90);
    meter.SetBandsAndSegments(2, 19);
    meter.SetPeakHold(5);
    // Without this the meter's own timer could add ticks between the counted ones.
    meter.StopTimer();
    const int levels[2] = {89, 4};
    EXPECT_TRUE(meter.SetData(levels, 0, 2));
    // A null array or a negative start is refused, and the values already set stay.
    EXPECT_FALSE(meter.SetData(nullptr, 0, 2));
    EXPECT_FALSE(meter.SetData(levels, -1, 2));
    EXPECT_TRUE(meter.SetData(levels, 1, 5));  // past the bands: skipped
    // 89 of 90 leaves the top one of 19 segments dark, and 4 is too little to light the first.
    EXPECT_EQ(meter.GetLitSegments(89), 18);
    EXPECT_EQ(meter.GetLitSegments(4), 0);
    EXPECT_EQ(meter.GetSegmentCount(), 19);
    // 90 / 19 = 4 a tick for values; peaks wait 5 ticks, then fall by 2.
    std::vector<PEAK_BAND> bands = meter.GetBands();
    EXPECT_EQ(bands[0].nValue, 89);
    EXPECT_EQ(bands[0].nPeak, 90);  // the full start is the first peak
    for (int tick = 0; tick < 5; ++tick)
        EXPECT_TRUE(meter.Decay());
    bands = meter.GetBands();
    // 89 - 20 = 69. The peak's first fall comes with the fifth tick itself, so it is at 88 here.
    EXPECT_EQ(bands[0].nValue, 89 - 5 * 4);
    EXPECT_EQ(bands[0].nPeak, 90 - 2);
    // 4 falls to 0 with the first tick and stops there instead of going negative.
    EXPECT_EQ(bands[1].nValue, 0);
    // It comes to rest, and then a tick changes nothing.
    for (int tick = 0; tick < 100; ++tick)
        meter.Decay();
    EXPECT_FALSE(meter.Decay());
    bands = meter.GetBands();
    EXPECT_EQ(bands[0].nValue + bands[0].nPeak + bands[1].nPeak, 0);
    // A zero count is ignored.
    meter.SetBandsAndSegments(0, 5);
    EXPECT_EQ(meter.GetBands().size(), 2u);
}

// A new meter starts full, so the timer has something to bring down before it can stop. The short
// interval keeps the wait small.
TEST(PeakMeter, TheTimerStopsItselfAtRest)
{
    qtApp();
    CPeakMeterCtrl meter;
    meter.SetBandsAndSegments(4, 8);
    ASSERT_TRUE(meter.StartTimer(2));
    EXPECT_TRUE(meter.IsTimerRunning());
    EXPECT_TRUE(runUntil([&] { return !meter.IsTimerRunning(); }, 5000));
    for (const PEAK_BAND& band : meter.GetBands())
        EXPECT_EQ(band.nValue + band.nPeak, 0);
}

// A block of 16-bit stereo samples of a tone at frequency (per channel).
std::vector<short> toneBlock(double frequency, double amplitude, int sampleRate, size_t frames)
{
    // Each value goes in twice, left and right, so 256 frames give 512 samples. The amplitude is a
    // fraction of full scale.
    std::vector<short> samples;
    for (size_t i = 0; i < frames; ++i) {
        const short value =
            static_cast<short>(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
        samples.push_back(value);
        samples.push_back(value);
    }
    return samples;
}

// The header points into the vector and owns nothing, so the vector must outlive it and must not
// grow meanwhile.
WAVEHDR headerOf(std::vector<short>& samples)
{
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    // Counted in bytes: 512 samples make 1024.
    header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(short));
    return header;
}

TEST(Spectrum, LevelsFromTheLargestMagnitude)
{
    // The level follows the logarithm: 2 gives 14, and 64, its sixth power, gives about six times
    // as much. 0 and 1 both give 0, and from 68 on the level stays at 89.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 14}, {64, 87}, {67, 88}, {68, 89}, {30000, 89}};
    for (const auto& [x, level] : cases)
        EXPECT_EQ(CSpectrumAnalizator::LevelOf(x), level) << x;
}

TEST(Spectrum, TheTransformFindsATonesBin)
{
    // Bin 10 of 512 points: ten periods in the block.
    short samples[CSpectrumAnalizator::kPoints];
    // A whole number of periods fits the block, so the tone's energy stays in one bin instead of
    // leaking into its neighbours.
    for (int i = 0; i < CSpectrumAnalizator::kPoints; ++i)
        samples[i] = static_cast<short>(16000 * std::cos(2 * std::numbers::pi * 10 * i / CSpectrumAnalizator::kPoints));
    // A real signal of 512 points has 257 distinct bins, 0 to 256.
    float power[CSpectrumAnalizator::kPoints / 2 + 1];
    CSpectrumAnalizator::ComputePowerSpectrum(samples, power);
    const float* strongest = std::max_element(power, power + CSpectrumAnalizator::kPoints / 2 + 1);
    EXPECT_EQ(strongest - power, 10);
    // N * A / 2 at the bin.
    EXPECT_NEAR(std::sqrt(power[10]), 512 * 16000 / 2.0, 512 * 16000 / 2.0 * 1e-3);
    EXPECT_LT(std::sqrt(power[30]), 1.0e-3 * std::sqrt(power[10]));
}

TEST(Spectrum, AToneLightsItsBandsAndSilenceLetsThemFallFourAnUpdate)
{
    qtApp();
    CSpectrumAnalizator spectrum;
    // Interleaved stereo doubles the apparent rate: bin k holds k * 44100 / 256 Hz,
    // so band 5 (bin 13) follows a tone of 2239 Hz.
    std::vector<short> tone = toneBlock(13 * 44100.0 / 256, 0.5, 44100, 256);
    WAVEHDR header = headerOf(tone);
    // The time is passed in, so the test sets its own clock and does not have to wait.
    DWORD now = 1000;
    spectrum.SetWaveDataAt(&header, 2, now);
    std::array<int, CSpectrumAnalizator::kBands> levels = spectrum.GetLevels();
    EXPECT_GE(levels[5], 80);
    EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), levels[5]);
    for (int band : {0, 15, 19})
        EXPECT_LT(levels[band], levels[5]) << band;

    std::vector<short> silence(512, 0);
    WAVEHDR quiet = headerOf(silence);
    const int start = levels[5];
    // 30 updates of 4 make 120, more than the highest level of 89, so the fall is also followed to
    // zero and held there.
    for (int update = 1; update <= 30; ++update) {
        // Advances by the full throttle time, as a block that came sooner would be skipped and the
        // level would not fall.
        now += CSpectrumAnalizator::kThrottleMs;
        spectrum.SetWaveDataAt(&quiet, 2, now);
        EXPECT_EQ(spectrum.GetLevels()[5], std::max(0, start - 4 * update)) << update;
    }
    for (int level : spectrum.GetLevels())
        EXPECT_EQ(level, 0);
}

TEST(Spectrum, LooksAtMostOneBlockIn22Milliseconds)
{
    qtApp();
    struct CASE {
        DWORD every;
        std::vector<bool> analysed;
    };
    const CASE cases[] = {
        {10, {true, false, false, true, false, false, true}},  // 10, 20, then 30 accumulated
        {25, {true, true, true, true}},
    };
    // The block is chosen so that looking at it must change the levels: a tone lifts a band at 0,
    // and silence lowers a lit one by 4. Unchanged levels therefore mean that the block was
    // skipped.
    for (const CASE& test : cases) {
        CSpectrumAnalizator spectrum;
        std::vector<short> tone = toneBlock(13 * 44100.0 / 256, 0.5, 44100, 256);
        std::vector<short> silence(512, 0);
        DWORD now = 5000;
        for (size_t call = 0; call < test.analysed.size(); ++call, now += test.every) {
            // A tone while the level is 0 shows at once when it is looked at.
            std::vector<short>& block = spectrum.GetLevels()[5] == 0 ? tone : silence;
            WAVEHDR header = headerOf(block);
            const auto before = spectrum.GetLevels();
            spectrum.SetWaveDataAt(&header, 2, now);
            EXPECT_EQ(spectrum.GetLevels() != before, test.analysed[call]) << test.every << " call " << call;
        }
    }
}

TEST(Spectrum, AShortBlockIsAnalysedWithZerosAfterIt)
{
    qtApp();
    CSpectrumAnalizator whole, cut;
    std::vector<short> tone = toneBlock(13 * 44100.0 / 256, 0.5, 44100, 256);
    // 256 samples are half of what the transform takes. The other display gets the same samples
    // with the zeros written out.
    std::vector<short> half(tone.begin(), tone.begin() + 256);
    std::vector<short> padded = half;
    padded.resize(512, 0);
    WAVEHDR shortHeader = headerOf(half);
    WAVEHDR paddedHeader = headerOf(padded);
    cut.SetWaveDataAt(&shortHeader, 2, 100);
    whole.SetWaveDataAt(&paddedHeader, 2, 100);
    EXPECT_EQ(cut.GetLevels(), whole.GetLevels());
    // Guards against the two displays being equal merely because both stayed at 0.
    EXPECT_GT(cut.GetLevels()[5], 0);
}

TEST(StatusProgress, ModesAnimatePositionsAndKeepTheirState)
{
    qtApp();
    CSBProgress progress;
    progress.resize(28, 16);
    // An interval of 0 means that no timer runs, as in mode 0.
    const std::pair<int, int> intervals[] = {{1, 10}, {2, 50}, {3, 200}, {0, 0}};
    for (const auto& [mode, interval] : intervals) {
        progress.SetMode(mode, FALSE);
        EXPECT_EQ(progress.GetTimerInterval(), interval) << mode;
    }
    progress.SetMode(2, FALSE);
    for (int tick = 0; tick < 37; ++tick)
        progress.OnTimer();
    // The mode shown again, with another manual flag, restarts nothing.
    progress.SetMode(2, TRUE);
    EXPECT_EQ(progress.GetPos(), 37);
    EXPECT_FALSE(progress.IsManual());
    // Not manual: SetPos has no effect.
    progress.SetPos(80);
    EXPECT_EQ(progress.GetPos(), 37);
    // 101 phases: after 100 comes 0.
    for (int tick = 0; tick < 64; ++tick)
        progress.OnTimer();
    EXPECT_EQ(progress.GetPos(), 0);

    // Goes through mode 0 because setting mode 2 again would be ignored, manual flag included. In
    // manual mode no timer runs and SetPos takes effect.
    progress.SetMode(0, FALSE);
    progress.SetMode(2, TRUE);
    EXPECT_EQ(progress.GetTimerInterval(), 0);
    progress.SetPos(50);
    EXPECT_EQ(progress.GetPos(), 50);
    // Chevrons across about half of the pane: the right half stays plain.
    const QImage half = progress.grab().toImage();
    const QRgb face = progress.palette().color(QPalette::Button).rgb();
    int drawnLeft = 0, drawnRight = 0;
    // Leaves out a margin for the pane's edge and counts the pixels that differ from the plain
    // face. Three columns past the middle still count as left, since a chevron may reach over it.
    for (int x = 2; x < half.width() - 2; ++x)
        for (int y = 4; y < half.height() - 4; ++y)
            if (half.pixel(x, y) != face)
                (x < half.width() / 2 + 3 ? drawnLeft : drawnRight) += 1;
    EXPECT_GT(drawnLeft, 0);
    EXPECT_EQ(drawnRight, 0);
}

TEST(StatusFreeSpace, UnitsChangeAtTheirBounds)
{
    // The bounds differ: exactly 1048576 bytes still reads in Kb, while exactly 1073741824 already
    // reads in Gb. One byte less than that rounds to 1024.00 Mb.
    const std::pair<ULONGLONG, const char*> cases[] = {
        {1048576, " 1024.00 Kb "}, {1048577, " 1.00 Mb "},         {1073741823, " 1024.00 Mb "},
        {1073741824, " 1.00 Gb "}, {13421772800ull, " 12.50 Gb "}, {0, " 0.00 Kb "},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(CRadioStatusBar::FormatFreeSpace(bytes), text) << bytes;
}

TEST(DocumentTitle, NewDocumentsSayNoUrlAndLongTitlesAreCut)
{
    // Declared before the document, so it outlives the callback that writes to it.
    std::vector<std::string> shown;
    CDunmereDoc doc([&](const std::string& title) { shown.push_back(title); });
    EXPECT_EQ(doc.GetTitle(), "No URL");
    doc.SetTitle("http://radio.example/stream");
    EXPECT_EQ(doc.GetTitle(), "http://radio.example/stream");
    doc.SetTitle(std::string(300, 'x'));
    // Titles are cut to 259 characters.
    EXPECT_EQ(doc.GetTitle(), std::string(259, 'x'));
    // Characters, not bytes: a title of 300 two-byte letters keeps 259 of them.
    std::string letters;
    for (int i = 0; i < 300; ++i)
        letters += "é";
    doc.SetTitle(letters);
    EXPECT_EQ(doc.GetTitle().size(), 259u * 2);
    // "Untitled" is replaced by the text for a document without an address.
    doc.SetTitle("Untitled");
    EXPECT_EQ(doc.GetTitle(), "No URL");
    EXPECT_EQ(shown.back(), "No URL");
}

// A login is removed where it stands between "://" and the host, for each address in the text. An
// @ in a query, or in text without an address, stays, and so does one after "://" with no scheme
// before it.
TEST(SecretText, AddressesLoseTheirLogins)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@host:8000/live", "http://host:8000/live"},
        {"mms://user@host/x", "mms://host/x"},
        {"Radio One (http://a:b@one.example/) and https://c:d@two.example",
         "Radio One (http://one.example/) and https://two.example"},
        {"http://host/path?mail=a@b.example", "http://host/path?mail=a@b.example"},
        {"no address here: user@example", "no address here: user@example"},
        {"://x:y@host", "://x:y@host"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WithoutUrlSecrets(in), out) << in;
    // Counts characters, not bytes: "hé" is two characters in three bytes, and the cut must not
    // split the second.
    EXPECT_EQ(CutUtf8("héllo", 2), "hé");
    EXPECT_EQ(CutUtf8("abc", 10), "abc");
}

}  // namespace
