/*
 * Checks an equalizer's settings, its XML form and the gains it applies to blocks of 576 lines.
 * Values enter through the setters or Load on an outer scale and are held at 0.8 times that;
 * GetBand and GetPreamp return the held value, ToOuter converts it back. GetGain and Apply use the
 * settings only while the equalizer is enabled, otherwise the lines pass unchanged. The last test
 * shares one object between a thread that changes settings and one that scales lines.
 */
#include "decode/mpeg_equlazer.h"

#include "support/temp_dir.h"
#include "xml/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace {

using orvane::test::TempDir;
using orvane::test::writeFile;

TEST(MpegEqulazer, ConvertsOuterScaleWithDeadZoneAndLimits)
{
    struct Case {
        float outer;
        float stored;
    };
    // Held values are 0.8 times the outer ones, cut to -20..20: 7 gives 5.6, while 30 would give
    // 24 and becomes 20. Inputs from -1 to 1 give 0, but -1.5 gives the full -1.2, so the scale
    // jumps at the edge of the dead zone. NaN ends up at the lower limit.
    const Case cases[] = {{0.8f, 0.0f},     {-1.0f, 0.0f},
                          {1.0f, 0.0f},     {30.0f, 20.0f},
                          {-30.0f, -20.0f}, {7.0f, 5.6f},
                          {25.0f, 20.0f},   {-25.0f, -20.0f},
                          {-1.5f, -1.2f},   {std::numeric_limits<float>::quiet_NaN(), -20.0f}};
    for (const Case& c : cases) {
        MpegEqulazer eq;
        eq.SetBand(c.outer, 3);
        EXPECT_NEAR(eq.GetBand(3), c.stored, 1e-5) << c.outer;
        eq.SetPreamp(c.outer);
        EXPECT_NEAR(eq.GetPreamp(), c.stored, 1e-5) << c.outer;
    }
    MpegEqulazer eq;
    // Bands run from 0 to 9. A number just outside either end is ignored and must not spill into a
    // neighbouring band.
    eq.SetBand(10.0f, 10);
    eq.SetBand(10.0f, -1);
    for (int band = 0; band < MpegEqulazer::kBands; ++band)
        EXPECT_EQ(eq.GetBand(band), 0.0f);
}

TEST(MpegEqulazer, WholeNumbersSurviveSaveAndLoadExceptPlusMinusOne)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    // Going through the held scale must not lose whole numbers: 7 is held as 5.6 and has to come
    // back as exactly 7, both from the file and from ToOuter.
    for (int value = -25; value <= 25; ++value) {
        MpegEqulazer saved;
        saved.SetEnabled(1);
        saved.SetPreamp(static_cast<float>(value));
        saved.SetBand(static_cast<float>(value), 4);
        ASSERT_TRUE(saved.Save(path));
        MpegEqulazer loaded;
        ASSERT_TRUE(loaded.Load(path));
        // The dead zone has already turned 1 and -1 into 0 when they were set, so the file holds 0
        // for them.
        const int expected = (value == 1 || value == -1) ? 0 : value;
        EXPECT_EQ(MpegEqulazer::ToOuter(loaded.GetPreamp()), expected);
        EXPECT_EQ(MpegEqulazer::ToOuter(loaded.GetBand(4)), expected);
        EXPECT_EQ(loaded.IsEnabled(), 1);
    }
}

TEST(MpegEqulazer, WritesTheDocumentForm)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    MpegEqulazer eq;
    eq.SetBand(7.0f, 0);
    // Held as -18.4, yet the file must show the outer value -23.
    eq.SetPreamp(-23.0f);
    ASSERT_TRUE(eq.Save(path));
    const std::string text = orvane::test::readFile(path);
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;

    auto document = xml::Document::load(path);
    ASSERT_TRUE(document);
    xml::Element root = document->root();
    EXPECT_EQ(root.name(), "equalizer");
    std::string value;
    ASSERT_TRUE(root.attribute("onoff", &value));
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(root.attribute("preamp", &value));
    EXPECT_EQ(value, "-23");
    int index = 0;
    for (xml::Element band = root.firstChild(); band; band = band.nextSibling(), ++index) {
        // Must stop the test before the index reaches past the ten entries of the frequency table.
        ASSERT_LT(index, 10);
        EXPECT_EQ(band.name(), "band");
        ASSERT_TRUE(band.attribute("name", &value));
        EXPECT_EQ(value, std::to_string(MpegEqulazer::kBandFrequencies[index]));
        ASSERT_TRUE(band.attribute("value", &value));
        EXPECT_EQ(value, index == 0 ? "7" : "0");
    }
    // The loop alone would also pass with too few bands, so the count is checked as well.
    EXPECT_EQ(index, 10);
}

TEST(MpegEqulazer, LoadAppliesWhatItReadsAndFailsOnBadDocuments)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    struct Case {
        const char* text;
        bool ok;
        int enabled;
        float preamp;
        float band0;
        float band2;
        float band3;
    };
    // Expected levels are on the held scale: preamp 2.5 becomes 2.0 and band value 10 becomes 8.
    // When a root attribute is missing or unreadable, neither takes effect: with preamp 'abc',
    // enabled stays 0 although onoff is readable.
    const Case cases[] = {
        // three bands change bands 0..2 only; decimals accepted, names ignored
        {"<equalizer onoff='1' preamp='2.5'><band name='x' value='10'/><band value='0'/><band "
         "value='-10'/></equalizer>",
         true, 1, 2.0f, 8.0f, -8.0f, 5.0f},
        {"<equalizer onoff='0' preamp='0'/>", true, 0, 0.0f, 4.0f, 4.0f, 5.0f},
        {"<eq onoff='1' preamp='0'/>", false, 0, 1.0f, 4.0f, 4.0f, 5.0f},
        {"<equalizer preamp='0'/>", false, 0, 1.0f, 4.0f, 4.0f, 5.0f},
        {"<equalizer onoff='1' preamp='abc'/>", false, 0, 1.0f, 4.0f, 4.0f, 5.0f},
        // a band without a value fails after the earlier ones were applied
        {"<equalizer onoff='1' preamp='5'><band value='-5'/><band name='170'/></equalizer>", false, 1, 4.0f, -4.0f,
         4.0f, 5.0f},
        {"not xml at all", false, 0, 1.0f, 4.0f, 4.0f, 5.0f},
    };
    for (const Case& c : cases) {
        MpegEqulazer eq;
        // Known starting levels, held as 1 for the preamp, 4 for the bands and 5 for band 3, make
        // it visible which settings a load left alone.
        eq.SetPreamp(1.25f);
        for (int band = 0; band < 10; ++band)
            eq.SetBand(5.0f, band);
        eq.SetBand(6.25f, 3);
        ASSERT_TRUE(writeFile(path, c.text));
        EXPECT_EQ(eq.Load(path), c.ok) << c.text;
        EXPECT_EQ(eq.IsEnabled(), c.enabled) << c.text;
        EXPECT_NEAR(eq.GetPreamp(), c.preamp, 1e-5) << c.text;
        EXPECT_NEAR(eq.GetBand(0), c.band0, 1e-5) << c.text;
        EXPECT_NEAR(eq.GetBand(2), c.band2, 1e-5) << c.text;
        EXPECT_NEAR(eq.GetBand(3), c.band3, 1e-5) << c.text;
    }
    MpegEqulazer eq;
    EXPECT_FALSE(eq.Load(dir.file("missing.xml")));
}

TEST(MpegEqulazer, GainCurveFollowsSettings)
{
    MpegEqulazer eq;
    eq.SetEnabled(1);
    // With all settings at zero the factor must be exactly 1, so an enabled but flat equalizer
    // alters nothing.
    for (int line = 0; line < 576; ++line)
        ASSERT_EQ(eq.GetGain(line), 1.0f) << line;

    eq.SetEnabled(0);
    eq.SetBand(25.0f, 0);  // +20 internal: factor 2^2 at line 0
    EXPECT_EQ(eq.GetGain(0), 1.0f);  // off: the curve waits
    eq.SetEnabled(1);
    // Enabling alone must bring in the band set while off. A held level x gives the factor
    // 2^(x/10), so 20 gives 4.
    EXPECT_NEAR(eq.GetGain(0), 4.0f, 1e-4);
    EXPECT_NEAR(eq.GetGain(417), 1.0f, 1e-2);
    for (int line = 418; line < 576; ++line)
        ASSERT_EQ(eq.GetGain(line), eq.GetGain(417));

    // Band 9 enters only through the spline's shape below t = 9.
    MpegEqulazer high;
    high.SetEnabled(1);
    high.SetBand(25.0f, 9);
    EXPECT_GT(high.GetGain(417), 1.0f);
    EXPECT_LT(high.GetGain(417), 4.0f);
    EXPECT_EQ(high.GetGain(0), 1.0f);
}

TEST(MpegEqulazer, ScalesLinesRoundingAndClipping)
{
    MpegEqulazer eq;
    // Channel 0 takes the first 576 entries and channel 1 the next 576.
    std::vector<mpeg_fixed_t> lines(2 * 576, 1000);
    lines[5] = -3;
    lines[576 + 7] = 0x7f000000;
    eq.Apply(lines.data(), 2);
    EXPECT_EQ(lines[0], 1000);  // off: untouched

    eq.SetEnabled(1);
    eq.SetPreamp(25.0f);  // +20 internal everywhere: factor 4
    eq.Apply(lines.data(), 1);
    EXPECT_EQ(lines[0], 4000);
    EXPECT_EQ(lines[5], -12);
    EXPECT_EQ(lines[576], 1000);  // mono: channel 1 untouched
    // This scales channel 0 a second time, so only channel 1 is checked. Its large value times 4
    // no longer fits 32 bits.
    eq.Apply(lines.data(), 2);
    EXPECT_EQ(lines[576], 4000);
    EXPECT_EQ(lines[576 + 7], INT32_MAX);  // clipped, not wrapped
}

// Settings change on another thread while granules are scaled: each
// granule is scaled by one whole gain curve (both channels alike, every
// factor within the equalizer's range), never by a curve half rebuilt.
TEST(MpegEqulazer, SettingsChangeWhileGranulesAreScaled)
{
    MpegEqulazer eq;
    eq.SetEnabled(1);
    std::atomic<bool> done{false};
    // The thread uses the equalizer and the flag by reference, so it must be joined before they go
    // out of scope. Until then problems are only counted: a failed ASSERT would return early and
    // destroy a running thread, which ends the program.
    std::thread settings([&] {
        for (int i = 0; !done.load(); ++i) {
            eq.SetBand(static_cast<float>(i % 50 - 25), i % 10);
            eq.SetPreamp(static_cast<float>(i % 7));
        }
    });
    constexpr mpeg_fixed_t kInput = 1 << 20;
    std::vector<mpeg_fixed_t> lines(2 * 576);
    std::set<mpeg_fixed_t> firstLines;
    int granules = 0, torn = 0, outOfRange = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((granules < 2000 || firstLines.size() < 2) && std::chrono::steady_clock::now() < deadline) {
        // Apply scales in place, so without a refill the gains would pile up from granule to
        // granule.
        std::fill(lines.begin(), lines.end(), kInput);
        eq.Apply(lines.data(), 2);
        ++granules;
        // Both halves start out equal, so they can differ only if the channels were scaled by
        // different gains.
        if (!std::equal(lines.begin(), lines.begin() + 576, lines.begin() + 576))
            ++torn;
        outOfRange += static_cast<int>(std::count_if(lines.begin(), lines.end(), [](mpeg_fixed_t line) {
            return line <= 0 || line > 16 * kInput;  // these settings keep gains well inside 2^-4 .. 2^4
        }));
        firstLines.insert(lines[0]);
    }
    done = true;
    settings.join();
    EXPECT_EQ(torn, 0) << "granules whose two channels saw different curves, of " << granules;
    EXPECT_EQ(outOfRange, 0);
    EXPECT_GE(firstLines.size(), 2u) << "the settings never changed while granules were scaled";
}

}  // namespace
