/*
 * Turns ten band settings and a preamp into one gain per frequency line and multiplies a granule's
 * lines by them. Setters and Load convert outer values to the internal scale and pass them to
 * BuildGains, which recomputes the gain table while the equalizer is enabled and then stores the
 * settings. Apply only reads that table, so the costly spline and power work happens when a
 * setting changes, not on each granule. Public methods that touch the state take the lock
 * themselves, while BuildGains relies on its caller holding it. Load and Save exchange the
 * settings with an XML file on the outer scale.
 */
#include "decode/mpeg_equlazer.h"

#include "xml/document.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Line boundaries of the curve's nine segments: segment p spans the lines
// B[p] .. B[p+1]-1 and the spline from t = p to t = p + 1.
constexpr int kBoundaries[MpegEqulazer::kBands] = {0, 4, 8, 16, 26, 78, 157, 313, 366, 418};

// Natural cubic spline through (i, y[i]), i = 0..n-1: second derivatives.
void splineSecondDerivatives(const float* y, int n, float* y2)
{
    // Scratch space for the forward pass, sized kBands, so n must not exceed that.
    float u[MpegEqulazer::kBands];
    y2[0] = u[0] = 0.0f;
    for (int i = 1; i < n - 1; ++i) {
        const float sig = 0.5f;  // (x[i] - x[i-1]) / (x[i+1] - x[i-1]) on unit spacing
        const float p = sig * y2[i - 1] + 2.0f;
        // During the forward pass y2 holds elimination factors, not derivatives: for i = 1, p is 2
        // and y2 becomes -0.25. The backward pass replaces them with the results.
        y2[i] = (sig - 1.0f) / p;
        u[i] = (y[i + 1] - y[i]) - (y[i] - y[i - 1]);
        u[i] = (6.0f * u[i] / 2.0f - sig * u[i - 1]) / p;
    }
    // Set before the backward loop, which starts by reading y2[n - 1]; zero curvature at both ends
    // is what makes the spline natural.
    y2[n - 1] = 0.0f;
    for (int k = n - 2; k >= 0; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

float splineAt(const float* y, const float* y2, int n, float x)
{
    int lo = 0, hi = n - 1;
    // Bisection leaves lo and hi as neighbours around x. A whole x becomes lo, so 3.0 gives the
    // pair 3 and 4, and h is 1.
    while (hi - lo > 1) {
        const int k = (hi + lo) >> 1;
        if (static_cast<float>(k) > x)
            hi = k;
        else
            lo = k;
    }
    const float h = static_cast<float>(hi - lo);
    const float a = (static_cast<float>(hi) - x) / h;
    const float b = (x - static_cast<float>(lo)) / h;
    return a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0f;
}

// A decimal number with a point as separator; false unless the whole text converts.
bool parseNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double result = std::strtod(begin, &end);
    // ERANGE rejects numbers too large or too small for a double. Text such as "nan" still
    // converts, and ToInternal deals with it.
    if (end == begin || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end != '\0')
        return false;
    *value = result;
    return true;
}

bool parseWhole(const std::string& text, long* value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long result = std::strtol(begin, &end, 10);
    // Empty text also ends here, because strtol then leaves end at begin.
    if (end == begin || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end != '\0')
        return false;
    *value = result;
    return true;
}

}  // namespace

MpegEqulazer::MpegEqulazer()
{
    for (float& gain : m_gains)
        gain = 1.0f;
}

// In effect multiplies by 0.8 after limiting to -25..25: 10 becomes 35, then 28 - 20 = 8.
// Not-a-number becomes -20.
float MpegEqulazer::ToInternal(float value)
{
    float b = value + 25.0f;
    if (!(b >= 0.0f))  // also catches not-a-number
        b = 0.0f;
    // Values from -1 to 1 snap to the centre and are stored as 0.
    if (b >= 24.0f && b <= 26.0f)
        b = 25.0f;
    if (b > 50.0f)
        b = 50.0f;
    return b * 20.0f / 25.0f - 20.0f;
}

int MpegEqulazer::ToOuter(float stored)
{
    const long outer = std::lround(static_cast<double>(stored) * 25.0 / 20.0);
    return static_cast<int>(outer < -25 ? -25 : (outer > 25 ? 25 : outer));
}

void MpegEqulazer::SetBand(float value, int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    float bands[kBands];
    for (int i = 0; i < kBands; ++i)
        bands[i] = m_bands[i];
    // An index out of range changes no band; the gains are then rebuilt from the old values.
    if (index >= 0 && index < kBands)
        bands[index] = ToInternal(value);
    BuildGains(m_preamp, bands);
}

void MpegEqulazer::SetPreamp(float value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    BuildGains(ToInternal(value), m_bands);
}

void MpegEqulazer::SetEnabled(int enabled)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Must be stored before BuildGains, which skips the gain table while this is zero. Settings
    // changed while disabled take effect here.
    m_enabled = enabled;
    if (enabled)
        BuildGains(m_preamp, m_bands);
}

int MpegEqulazer::IsEnabled()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_enabled;
}

float MpegEqulazer::GetPreamp()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_preamp;
}

float MpegEqulazer::GetBand(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return index >= 0 && index < kBands ? m_bands[index] : 0.0f;
}

// While the equalizer is disabled this reports the table as last built, or 1 if it never was.
float MpegEqulazer::GetGain(int line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return line >= 0 && line < kLines ? m_gains[line] : 0.0f;
}

// The caller must hold m_lock. Bands may point at m_bands itself; the closing copy then changes
// nothing.
void MpegEqulazer::BuildGains(float preamp, const float* bands)
{
    if (m_enabled) {
        float y[kBands], y2[kBands];
        for (int i = 0; i < kBands; ++i)
            y[i] = preamp + bands[i];
        splineSecondDerivatives(y, kBands, y2);
        for (int p = 0; p + 1 < kBands; ++p) {
            const float step = 1.0f / static_cast<float>(kBoundaries[p + 1] - kBoundaries[p]);
            for (int n = kBoundaries[p]; n < kBoundaries[p + 1]; ++n) {
                const float t = static_cast<float>(p) + static_cast<float>(n - kBoundaries[p]) * step;
                // Ten internal units double the amplitude: a flat curve at 0 gives 1, at 20 gives
                // 4.
                m_gains[n] = std::pow(2.0f, splineAt(y, y2, kBands, t) / 10.0f);
            }
        }
        for (int n = kBoundaries[kBands - 1]; n < kLines; ++n)
            m_gains[n] = m_gains[kBoundaries[kBands - 1] - 1];
    }
    m_preamp = preamp;
    for (int i = 0; i < kBands; ++i)
        m_bands[i] = bands[i];
}

void MpegEqulazer::Apply(mpeg_fixed_t* lines, unsigned int channels)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_enabled)
        return;
    // Channel 1 follows channel 0 directly, and the modulo below gives both the same gains.
    const int count = channels >= 2 ? 2 * kLines : kLines;
    for (int i = 0; i < count; ++i) {
        if (lines[i] == 0)
            continue;
        // A factor up to 2^4 can carry a value past the 32-bit range: clip.
        const double scaled = std::floor(static_cast<double>(m_gains[i % kLines]) * lines[i] + 0.5);
        if (scaled >= static_cast<double>(INT32_MAX))
            lines[i] = INT32_MAX;
        else if (scaled <= static_cast<double>(INT32_MIN))
            lines[i] = INT32_MIN;
        else
            lines[i] = static_cast<mpeg_fixed_t>(scaled);
    }
}

// Works through BuildGains, not the public setters, because m_lock is not recursive and is already
// held. A malformed band ends the load with false, with the switch, preamp and earlier bands
// already applied.
bool MpegEqulazer::Load(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::unique_ptr<xml::Document> document = xml::Document::load(path);
    if (!document)
        return false;
    xml::Element root = document->root();
    if (!root || root.name() != "equalizer")
        return false;
    std::string onoffText, preampText;
    long onoff = 0;
    double preamp = 0;
    if (!root.attribute("onoff", &onoffText) || !root.attribute("preamp", &preampText) ||
        !parseWhole(onoffText, &onoff) || !parseNumber(preampText, &preamp))
        return false;

    // A number outside the int range counts as on; a plain cast could turn it into 0.
    m_enabled = onoff > INT_MAX || onoff < INT_MIN ? 1 : static_cast<int>(onoff);
    BuildGains(ToInternal(static_cast<float>(preamp)), m_bands);

    int position = 0;
    for (xml::Element band = root.firstChild(); band; band = band.nextSibling()) {
        if (band.name() != "band")
            continue;
        std::string valueText;
        double value = 0;
        if (!band.attribute("value", &valueText) || !parseNumber(valueText, &value))
            return false;
        // Bands are matched by position, not by their name attribute. Entries past the tenth must
        // still parse but are otherwise ignored, and bands the file lacks keep their present
        // value.
        if (position < kBands) {
            float bands[kBands];
            for (int i = 0; i < kBands; ++i)
                bands[i] = m_bands[i];
            bands[position] = ToInternal(static_cast<float>(value));
            BuildGains(m_preamp, bands);
        }
        ++position;
    }
    BuildGains(m_preamp, m_bands);
    return true;
}

// The path is used only in the last call, after the whole document has been built, so an earlier
// failure returns before saving starts.
bool MpegEqulazer::Save(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::unique_ptr<xml::Document> document = xml::Document::create();
    if (!document || !document->appendProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\""))
        return false;
    xml::Element root = document->createRoot("equalizer");
    if (!root || !root.setAttribute("onoff", std::to_string(m_enabled)) ||
        !root.setAttribute("preamp", std::to_string(ToOuter(m_preamp))))
        return false;
    for (int i = 0; i < kBands; ++i) {
        xml::Element band = root.appendChild("band");
        if (!band || !band.setAttribute("name", std::to_string(kBandFrequencies[i])) ||
            !band.setAttribute("value", std::to_string(ToOuter(m_bands[i]))))
            return false;
    }
    return document->save(path);
}
