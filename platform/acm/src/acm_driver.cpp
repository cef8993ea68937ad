// The installed driver: its identifier, open driver handles, details, format
// tags and format enumeration. The driver lists PCM formats only (what it
// decodes to); WMA formats come from the stream being played.
#include "acm_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace oacm {
namespace {

// Answers driver, format tag and format queries for a single built-in driver, whose id is the
// address of a static object. acmDriverOpen puts a handle in openDrivers with a count of zero; the
// stream side raises and lowers that count through holdDriver and releaseDriver, and
// acmDriverClose refuses while it is above zero. Format enumeration builds a list in
// candidateFormats, narrows it with passesFilters and passes each survivor to the callback through
// the caller's own details record. canConvert is the field check a stream must pass before a
// decoder is opened. The handle table is shared state and is touched under driversMutex.
struct DriverRecord {
    int unused;
};
DriverRecord theDriver;

// One row of the tag table. Its position in kFormatTags is the index callers see in
// dwFormatTagIndex, so reordering rows changes what an index query returns. formatSize covers the
// whole record with its extra bytes: 16 for PCM, 18 + 4 = 22 for WMA v1 and 18 + 10 = 28 for WMA
// v2.
struct FormatTag {
    DWORD tag;
    DWORD formatSize;
    const char* name;
};
constexpr FormatTag kFormatTags[] = {
    {WAVE_FORMAT_PCM, sizeof(PCMWAVEFORMAT), "PCM"},
    {WAVE_FORMAT_MSAUDIO1, sizeof(WAVEFORMATEX) + 4, "WMA v1"},
    {WAVE_FORMAT_WMAUDIO2, sizeof(WAVEFORMATEX) + 10, "WMA v2"},
};
constexpr DWORD kFormatTagCount = sizeof(kFormatTags) / sizeof(kFormatTags[0]);
constexpr DWORD kStandardRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
// The rate limits serve twice: candidateFormats uses them to accept a non-standard rate,
// canConvert to accept a source.
constexpr DWORD kMinRate = 1000;
constexpr DWORD kMaxRate = 384000;
constexpr FOURCC kAudioCodecType = 'a' | ('u' << 8) | ('d' << 16) | (DWORD('c') << 24);
// 7 rates, 2 sample sizes and 2 channel counts give 28. This has to agree with the nested loops in
// candidateFormats, which produce the list it counts.
constexpr DWORD kPcmStandardFormats = std::size(kStandardRates) * 2 * 2;

// The pwfx members that the enumeration flags make binding.
constexpr DWORD kFlagsReadingFormat = ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS |
    ACM_FORMATENUMF_NSAMPLESPERSEC | ACM_FORMATENUMF_WBITSPERSAMPLE | ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST;

// Guards both openDrivers and lastDriverHandle.
std::mutex driversMutex;
std::unordered_map<HACMDRIVER, int> openDrivers;  // handle -> streams open on it
uintptr_t lastDriverHandle = 0;

// Derives the two dependent fields from the other three. For 44100 Hz, 2 channels and 16 bits,
// nBlockAlign is 2 * 16 / 8 = 4 and nAvgBytesPerSec is 176400.
WAVEFORMATEX pcmFormat(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

// The PCM formats an enumeration lists before its filters apply.
std::vector<WAVEFORMATEX> candidateFormats(const WAVEFORMATEX* given, DWORD flags)
{
    std::vector<WAVEFORMATEX> formats;
    if (flags & (ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST)) {
        // What the given format decodes or converts to: PCM at its rate and channels.
        if (given->nChannels == 1 || given->nChannels == 2) {
            // Any other tag, or a channel count other than 1 or 2, leaves the list empty, so the
            // enumeration succeeds without calling back.
            if (isWmaTag(given->wFormatTag) || given->wFormatTag == WAVE_FORMAT_PCM) {
                // 16 bits comes first, so a caller that stops at the first suggestion gets the
                // finer format.
                formats.push_back(pcmFormat(given->nSamplesPerSec, given->nChannels, 16));
                formats.push_back(pcmFormat(given->nSamplesPerSec, given->nChannels, 8));
            }
        }
        return formats;
    }
    std::vector<DWORD> rates(std::begin(kStandardRates), std::end(kStandardRates));
    // A rate of the given format that is not standard is listed too.
    const DWORD givenRate = given->nSamplesPerSec;
    // The given rate counts only when a flag makes pwfx binding; without one the caller need not
    // have filled it in. 12000 Hz, for example, is added and then sorted in between 11025 and
    // 16000, while a standard rate is not listed twice.
    if ((flags & kFlagsReadingFormat) && givenRate >= kMinRate && givenRate <= kMaxRate &&
        std::find(rates.begin(), rates.end(), givenRate) == rates.end()) {
        rates.push_back(givenRate);
        std::sort(rates.begin(), rates.end());
    }
    // The nesting fixes the order and so the format indexes: for 8000 Hz it gives 8-bit mono,
    // 8-bit stereo, 16-bit mono, 16-bit stereo, then the next rate follows.
    for (DWORD rate : rates)
        for (WORD bits : {WORD(8), WORD(16)})
            for (WORD channels : {WORD(1), WORD(2)})
                formats.push_back(pcmFormat(rate, channels, bits));
    return formats;
}

// Each flag compares one field with the given format, and all conditions must hold. The tag is
// tested even without a flag, with WAVE_FORMAT_UNKNOWN accepting everything; since the candidates
// are all PCM, asking for a WMA tag yields nothing.
bool passesFilters(const WAVEFORMATEX& format, const WAVEFORMATEX* given, DWORD flags, DWORD tag)
{
    if (tag != WAVE_FORMAT_UNKNOWN && format.wFormatTag != tag)
        return false;
    if ((flags & ACM_FORMATENUMF_WFORMATTAG) && format.wFormatTag != given->wFormatTag)
        return false;
    if ((flags & ACM_FORMATENUMF_NCHANNELS) && format.nChannels != given->nChannels)
        return false;
    if ((flags & ACM_FORMATENUMF_NSAMPLESPERSEC) && format.nSamplesPerSec != given->nSamplesPerSec)
        return false;
    if ((flags & ACM_FORMATENUMF_WBITSPERSAMPLE) && format.wBitsPerSample != given->wBitsPerSample)
        return false;
    return true;
}

void describe(const WAVEFORMATEX& format, char* text, size_t size)
{
    // The remainder is padded to three digits so it reads as a decimal fraction: 11025 becomes
    // "11.025 kHz", and 48000 becomes "48.000 kHz".
    std::snprintf(text, size, "%u.%03u kHz, %u Bit, %s", format.nSamplesPerSec / 1000, format.nSamplesPerSec % 1000,
                  format.wBitsPerSample, format.nChannels == 2 ? "Stereo" : "Mono");
}

// Leaves cbStruct as the caller set it. Only PCM reports standard formats, because the enumeration
// lists no WMA ones.
void fillTagDetails(const FormatTag& tag, DWORD index, ACMFORMATTAGDETAILSA* details)
{
    details->dwFormatTagIndex = index;
    details->dwFormatTag = tag.tag;
    details->cbFormatSize = tag.formatSize;
    details->fdwSupport = kWmaDriverSupport;
    details->cStandardFormats = tag.tag == WAVE_FORMAT_PCM ? kPcmStandardFormats : 0;
    std::snprintf(details->szFormatTag, sizeof(details->szFormatTag), "%s", tag.name);
}

DWORD largestFormatSize()
{
    DWORD largest = 0;
    for (const FormatTag& tag : kFormatTags)
        largest = std::max(largest, tag.formatSize);
    return largest;
}

}  // namespace

// The address is unique and never null, which is all an id needs; the record's content is not
// read.
HACMDRIVERID wmaDriverId() { return reinterpret_cast<HACMDRIVERID>(&theDriver); }

bool isWmaTag(DWORD tag) { return tag == WAVE_FORMAT_MSAUDIO1 || tag == WAVE_FORMAT_WMAUDIO2; }

// Rate and channel count must match, since only the sample size may be chosen by the destination.
// The test for a non-zero source nBlockAlign matters beyond this function: AcmStream divides by
// it. The destination's own nBlockAlign must be consistent too, such as 2 for 8-bit stereo or
// 16-bit mono.
bool canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
{
    return isWmaTag(source.wFormatTag) && (source.nChannels == 1 || source.nChannels == 2) &&
        source.nSamplesPerSec >= kMinRate && source.nSamplesPerSec <= kMaxRate && source.nBlockAlign > 0 &&
        source.cbSize <= kMaxExtraBytes && destination.wFormatTag == WAVE_FORMAT_PCM &&
        destination.nChannels == source.nChannels && destination.nSamplesPerSec == source.nSamplesPerSec &&
        (destination.wBitsPerSample == 8 || destination.wBitsPerSample == 16) &&
        destination.nBlockAlign == destination.nChannels * destination.wBitsPerSample / 8;
}

bool isDriverHandle(HACMDRIVER driver)
{
    std::lock_guard lock(driversMutex);
    return openDrivers.count(driver) > 0;
}

// Pairs with releaseDriver, one call for each stream opened on the handle. An unknown handle is
// ignored by both.
void holdDriver(HACMDRIVER driver)
{
    std::lock_guard lock(driversMutex);
    auto it = openDrivers.find(driver);
    if (it != openDrivers.end())
        ++it->second;
}

void releaseDriver(HACMDRIVER driver)
{
    std::lock_guard lock(driversMutex);
    auto it = openDrivers.find(driver);
    if (it != openDrivers.end())
        --it->second;
}

}  // namespace oacm

using namespace oacm;

// The answer is written as a DWORD, so value must point to at least that much. object is looked at
// only for ACM_METRIC_DRIVER_SUPPORT, where it must be the driver id.
MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID value)
{
    if (!value)
        return MMSYSERR_INVALPARAM;
    auto* answer = static_cast<DWORD*>(value);
    switch (metric) {
    case ACM_METRIC_COUNT_DRIVERS:
    case ACM_METRIC_COUNT_CODECS: *answer = 1; return MMSYSERR_NOERROR;
    case ACM_METRIC_COUNT_CONVERTERS:
    case ACM_METRIC_COUNT_FILTERS:
    case ACM_METRIC_COUNT_DISABLED: *answer = 0; return MMSYSERR_NOERROR;
    case ACM_METRIC_MAX_SIZE_FORMAT: *answer = largestFormatSize(); return MMSYSERR_NOERROR;
    case ACM_METRIC_DRIVER_SUPPORT:
        if (reinterpret_cast<HACMDRIVERID>(object) != wmaDriverId())
            return MMSYSERR_INVALHANDLE;
        *answer = kWmaDriverSupport;
        return MMSYSERR_NOERROR;
    default: return MMSYSERR_NOTSUPPORTED;
    }
}

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD)
{
    if (!callback)
        return MMSYSERR_INVALPARAM;
    // The callback's result is ignored because there is no second driver to go on to.
    callback(wmaDriverId(), instance, kWmaDriverSupport);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID driverId, LPACMDRIVERDETAILSA details, DWORD flags)
{
    if (driverId != wmaDriverId())
        return MMSYSERR_INVALHANDLE;
    // The size field itself must fit, as it is read here and written back below.
    if (!details || details->cbStruct < sizeof(DWORD))
        return MMSYSERR_INVALPARAM;
    if (flags)
        return MMSYSERR_INVALFLAG;
    ACMDRIVERDETAILSA full{};
    // Callers with a shorter record get just its leading part, and cbStruct tells them how many
    // bytes were filled. A larger cbStruct is cut to the full size, so the copy never reads past
    // the local record.
    full.cbStruct = std::min<DWORD>(details->cbStruct, sizeof(full));
    full.fccType = kAudioCodecType;
    full.fdwSupport = kWmaDriverSupport;
    full.cFormatTags = kFormatTagCount;
    std::snprintf(full.szShortName, sizeof(full.szShortName), "WMA");
    std::snprintf(full.szLongName, sizeof(full.szLongName), "WMA decoder (libavcodec)");
    std::snprintf(full.szFeatures, sizeof(full.szFeatures), "Decodes WMA version 1 and 2 to PCM.");
    std::memcpy(details, &full, full.cbStruct);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(LPHACMDRIVER driver, HACMDRIVERID driverId, DWORD flags)
{
    if (!driver)
        return MMSYSERR_INVALPARAM;
    if (driverId != wmaDriverId())
        return MMSYSERR_INVALHANDLE;
    if (flags)
        return MMSYSERR_INVALFLAG;
    std::lock_guard lock(driversMutex);
    // Counting up before the shift makes the first handle 16, the next 32, and so on. None is
    // null, which elsewhere means no particular driver, and a closed handle's value is not handed
    // out again.
    const auto handle = reinterpret_cast<HACMDRIVER>(++lastDriverHandle << 4);
    openDrivers.emplace(handle, 0);
    *driver = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags)
{
    if (flags)
        return MMSYSERR_INVALFLAG;
    // The lock spans lookup, busy test and erase, so holdDriver cannot raise the count between the
    // test and the removal.
    std::lock_guard lock(driversMutex);
    auto it = openDrivers.find(driver);
    if (it == openDrivers.end())
        return MMSYSERR_INVALHANDLE;
    if (it->second > 0)
        return ACMERR_BUSY;
    openDrivers.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER driver, LPACMFORMATTAGDETAILSA details, DWORD flags)
{
    // A null driver is accepted and means the one installed driver; any other value must be open.
    if (driver && !isDriverHandle(driver))
        return MMSYSERR_INVALHANDLE;
    if (!details || details->cbStruct < sizeof(ACMFORMATTAGDETAILSA))
        return MMSYSERR_INVALPARAM;
    // The whole flags value is compared, so a query kind combined with further bits is refused.
    switch (flags) {
    case ACM_FORMATTAGDETAILSF_INDEX:
        if (details->dwFormatTagIndex >= kFormatTagCount)
            return MMSYSERR_INVALPARAM;
        fillTagDetails(kFormatTags[details->dwFormatTagIndex], details->dwFormatTagIndex, details);
        return MMSYSERR_NOERROR;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE: {
        const FormatTag* best = nullptr;
        DWORD bestIndex = 0;
        // A known tag matches one row under either flag. With ACM_FORMATTAGDETAILSF_LARGESTSIZE
        // and WAVE_FORMAT_UNKNOWN every row matches, and the size comparison leaves WMA v2 with 28
        // bytes at index 2. The same unknown tag under ACM_FORMATTAGDETAILSF_FORMATTAG matches no
        // row and ends in ACMERR_NOTPOSSIBLE.
        for (DWORD i = 0; i < kFormatTagCount; ++i) {
            const bool wanted = details->dwFormatTag == kFormatTags[i].tag ||
                (flags == ACM_FORMATTAGDETAILSF_LARGESTSIZE && details->dwFormatTag == WAVE_FORMAT_UNKNOWN);
            if (wanted && (!best || kFormatTags[i].formatSize > best->formatSize)) {
                best = &kFormatTags[i];
                bestIndex = i;
            }
        }
        if (!best)
            return ACMERR_NOTPOSSIBLE;
        fillTagDetails(*best, bestIndex, details);
        return MMSYSERR_NOERROR;
    }
    default: return MMSYSERR_INVALFLAG;
    }
}

MMRESULT acmFormatEnumA(HACMDRIVER driver, LPACMFORMATDETAILSA details, ACMFORMATENUMCBA callback, DWORD_PTR instance,
                        DWORD flags)
{
    if (driver && !isDriverHandle(driver))
        return MMSYSERR_INVALHANDLE;
    if (!details || details->cbStruct < sizeof(ACMFORMATDETAILSA) || !details->pwfx ||
        details->cbwfx < sizeof(PCMWAVEFORMAT) || !callback)
        return MMSYSERR_INVALPARAM;
    if (flags & (ACM_FORMATENUMF_HARDWARE | ACM_FORMATENUMF_INPUT | ACM_FORMATENUMF_OUTPUT))
        return MMSYSERR_NOTSUPPORTED;
    // The request is copied first because the loop below overwrites pwfx with each result, and
    // later candidates must still be compared with what was asked. A 16-byte PCMWAVEFORMAT buffer
    // is enough; cbSize is then zeroed, since a 17-byte buffer would bring only half of it.
    const WAVEFORMATEX given = [&] {
        WAVEFORMATEX format{};
        std::memcpy(&format, details->pwfx, std::min<size_t>(details->cbwfx, sizeof(format)));
        if (details->cbwfx < sizeof(format))
            format.cbSize = 0;
        return format;
    }();
    // Saved for the same reason: dwFormatTag is overwritten for each result.
    const DWORD tag = details->dwFormatTag;
    // When converting, the given format is the source: only the tag asked for filters.
    const DWORD filters = flags & (ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST) ? 0 : flags;
    DWORD index = 0;
    for (const WAVEFORMATEX& format : candidateFormats(&given, flags)) {
        if (!passesFilters(format, &given, filters, tag))
            continue;
        // With a 16-byte buffer this drops only cbSize, which is zero for PCM.
        std::memcpy(details->pwfx, &format, std::min<size_t>(details->cbwfx, sizeof(format)));
        // Numbers the formats that passed, not the candidates, so the same format can have another
        // index under other filters.
        details->dwFormatIndex = index++;
        details->dwFormatTag = format.wFormatTag;
        details->fdwSupport = kWmaDriverSupport;
        describe(format, details->szFormat, sizeof(details->szFormat));
        // A false result from the callback ends the enumeration early, which still counts as
        // success.
        if (!callback(wmaDriverId(), details, instance, kWmaDriverSupport))
            break;
    }
    return MMSYSERR_NOERROR;
}
