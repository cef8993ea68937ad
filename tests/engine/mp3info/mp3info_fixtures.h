// MP3 files made with ffmpeg for the media information tests, what ffprobe
// says about them, and the four answers of a media information object.
// Shared by the engine object's and Tagprobe's tests.
#pragma once

#include "com/bstr.h"
#include "com/dispatch_impl.h"
#include "com/object.h"
#include "com/ptr.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::test {

// One generated file: how ffmpeg makes it.
struct Mp3Case {
    std::string name;
    int sampleRate = 44100;
    int channels = 2;
    int bitrateKbps = 0;  // 0: VBR with a Xing frame in front
    double seconds = 3.6;
};

inline void PrintTo(const Mp3Case& spec, std::ostream* out) { *out << spec.name; }

// CBR stereo, VBR with a Xing frame, MPEG-2 (22050 Hz), mono, and MPEG-2
// mono VBR.
const std::vector<Mp3Case>& mp3Cases();

// Encodes a noisy tone (so that VBR frames vary). CBR files are bare MPEG
// frames; VBR files get ffmpeg's Xing frame. False when ffmpeg failed.
bool makeCaseMp3(const std::string& path, const Mp3Case& spec);

struct ProbedStream {
    bool ok = false;
    double durationSeconds = 0;
    long bitRate = 0;  // bits per second; the average for VBR
    long firstFrameBitRate = 0;  // of the first audio frame, bits per second
    long sampleRate = 0;
    long channels = 0;
    double frameSeconds = 0;  // duration of one frame
};

// The first audio stream of a file as ffprobe sees it.
ProbedStream probeMp3(const std::string& path);

// One answer of a getter; the value keeps kUntouched when the getter does
// not write it.
struct MediaAnswer {
    static constexpr LONG kUntouched = -7;
    HRESULT hr = E_UNEXPECTED;
    LONG value = kUntouched;
    bool operator==(const MediaAnswer&) const = default;
};

inline void PrintTo(const MediaAnswer& answer, std::ostream* out)
{
    *out << "{hr 0x" << std::hex << static_cast<uint32_t>(answer.hr) << std::dec << ", value " << answer.value << "}";
}

// MediaTime, MediaBitRate, MediaSampleRate and MediaChannelCount of source,
// in that order, from IMp3SourceHelper or IMediaSourceInfo.
template <class Info>
std::array<MediaAnswer, 4> askAll(Info* info, BSTR source)
{
    std::array<MediaAnswer, 4> answers;
    answers[0].hr = info->get_MediaTime(source, &answers[0].value);
    answers[1].hr = info->get_MediaBitRate(source, &answers[1].value);
    answers[2].hr = info->get_MediaSampleRate(source, &answers[2].value);
    answers[3].hr = info->get_MediaChannelCount(source, &answers[3].value);
    return answers;
}

// Asks MediaTime, MediaBitRate, MediaSampleRate and MediaChannelCount by
// name through IDispatch, expecting dispids 1 to 4 and these values.
void expectAnswersByName(IDispatch* dispatch, BSTR source, const std::array<LONG, 4>& expected);

// How a media information class is registered: both ProgIDs,
// "Programmable", the module as InprocServer32 without a threading model
// (the main apartment), and its type library.
struct MainApartmentClass {
    std::string clsid;  // "{...}"
    std::string description;
    std::string progId;
    std::string independentProgId;
    std::string modulePath;
    std::string typeLib;  // "{...}"
};
void expectRegistered(const MainApartmentClass& expected);

// An object of the test that aggregates a server's class and passes every
// request it does not answer itself on to it.
class CAggregatingOuter : public CComObjectRootEx<CComSingleThreadModel>, public IUnknown {
public:
    BEGIN_COM_MAP(CAggregatingOuter)
    COM_INTERFACE_ENTRY(IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner)
    END_COM_MAP()

    // A new outer object holding an aggregated instance of clsid.
    static HRESULT Create(REFCLSID clsid, IUnknown** outer);
    void FinalRelease() { m_inner.Release(); }

    CComPtr<IUnknown> m_inner;
};

}  // namespace orvane::test
