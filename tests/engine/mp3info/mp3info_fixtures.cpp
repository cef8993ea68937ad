/*
 * Makes MP3 files of known shapes with ffmpeg, measures them with ffprobe, and checks the COM side
 * of the information objects. A test takes a case from the table, has it encoded, and compares the
 * object's answers with what the probe returns. The probe runs ffprobe twice, once for the stream
 * and once for its first packet, and works out the first frame's bit rate from the packet size.
 * The remaining helpers check calls by name, the registry entries and aggregation.
 */
#include "mp3info_fixtures.h"

#include "support/com_test_support.h"

#include "com/variant.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace orvane::test {

// Tests pick cases by index (0 stereo CBR, 2 MPEG-2, 3 mono), so new cases belong at the end. The
// static vector lives as long as the program, which keeps returned references valid.
const std::vector<Mp3Case>& mp3Cases()
{
    static const std::vector<Mp3Case> cases = {
        {.name = "CbrStereo", .sampleRate = 44100, .channels = 2, .bitrateKbps = 128, .seconds = 3.6},
        {.name = "VbrXing", .sampleRate = 44100, .channels = 2, .bitrateKbps = 0, .seconds = 3.6},
        {.name = "Mpeg2Cbr", .sampleRate = 22050, .channels = 2, .bitrateKbps = 64, .seconds = 3.6},
        {.name = "MonoCbr", .sampleRate = 44100, .channels = 1, .bitrateKbps = 96, .seconds = 5.4},
        {.name = "Mpeg2MonoVbrXing", .sampleRate = 16000, .channels = 1, .bitrateKbps = 0, .seconds = 4.4},
    };
    return cases;
}

bool makeCaseMp3(const std::string& path, const Mp3Case& spec)
{
    const std::string seconds = std::to_string(spec.seconds);
    const std::string rate = std::to_string(spec.sampleRate);
    // Two generated inputs of equal length, a 440 Hz tone and noise, are mixed into one. ID3v2
    // version 0 leaves out the leading tag.
    std::vector<std::string> arguments = {"-f",
                                          "lavfi",
                                          "-i",
                                          "sine=f=440:d=" + seconds + ":r=" + rate,
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "anoisesrc=d=" + seconds + ":r=" + rate + ":a=0.2",
                                          "-filter_complex",
                                          "[0][1]amix=inputs=2",
                                          "-ac",
                                          std::to_string(spec.channels),
                                          "-c:a",
                                          "libmp3lame",
                                          "-id3v2_version",
                                          "0"};
    // A CBR file gets a fixed rate and no Xing frame, so it starts with audio. A VBR file gets a
    // quality level and keeps ffmpeg's Xing frame.
    if (spec.bitrateKbps > 0)
        arguments.insert(arguments.end(), {"-b:a", std::to_string(spec.bitrateKbps) + "k", "-write_xing", "0"});
    else
        arguments.insert(arguments.end(), {"-q:a", "2"});
    // The output path comes last because ffmpeg applies options to the file named after them.
    arguments.insert(arguments.end(), {"-f", "mp3", path});
    return runFfmpeg(arguments);
}

namespace {

// Splits at the first equals sign, so duration=3.6 gives the key duration with the value 3.6.
// Lines without the sign are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The standard Layer III bitrate nearest to what a frame of this size
// carries; the padding byte is too small to reach the next one.
long layer3FrameBitRate(long frameBytes, long sampleRate, long samplesPerFrame)
{
    // The list joins the Layer III rates of MPEG-1 and of the lower sampling rates, where 144
    // occurs; 320 exists in MPEG-1.
    static const long kKbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
    // A frame of 417 bytes at 44100 Hz with 1152 samples carries 417 * 8 * 44100 / 1152 = 127706
    // bits per second, nearest to 128000. With the padding byte it is 128012, with the same
    // result.
    const double carried = static_cast<double>(frameBytes) * 8 * sampleRate / samplesPerFrame;
    long best = 0;
    for (long kbps : kKbps) {
        // A best of 0 means that nothing is chosen yet. On a tie the lower rate stays.
        if (best == 0 || std::abs(kbps * 1000 - carried) < std::abs(best - carried))
            best = kbps * 1000;
    }
    return best;
}

}  // namespace

ProbedStream probeMp3(const std::string& path)
{
    ProbedStream probed;
    const ProgramResult stream =
        runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "stream=duration,bit_rate,sample_rate,channels", "-of", "default=noprint_wrappers=1", path});
    // The interval %+#1 stops ffprobe after one packet. ffprobe takes a Xing frame as file
    // information, so this packet is the first audio frame.
    const ProgramResult packet =
        runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#1", "-show_entries",
                    "packet=size", "-of", "default=noprint_wrappers=1", path});
    if (!stream.started || stream.exitCode != 0 || !packet.started || packet.exitCode != 0)
        return probed;
    auto values = keyValues(stream.output);
    auto first = keyValues(packet.output);
    // Bit rate and channels are not required here; if missing, they are read from an empty string
    // and become 0.
    if (!values.count("duration") || !values.count("sample_rate") || !first.count("size"))
        return probed;
    probed.durationSeconds = std::atof(values["duration"].c_str());
    probed.bitRate = std::atol(values["bit_rate"].c_str());
    probed.sampleRate = std::atol(values["sample_rate"].c_str());
    probed.channels = std::atol(values["channels"].c_str());
    // An MPEG-1 Layer III frame has 1152 samples and its rates start at 32000 Hz; below that a
    // frame has 576.
    const long samplesPerFrame = probed.sampleRate >= 32000 ? 1152 : 576;
    probed.frameSeconds = static_cast<double>(samplesPerFrame) / probed.sampleRate;
    probed.firstFrameBitRate = layer3FrameBitRate(std::atol(first["size"].c_str()), probed.sampleRate, samplesPerFrame);
    // An unreadable sample rate turns into 0. The frame length computed from it means nothing
    // then, and ok stays false.
    probed.ok = probed.sampleRate > 0;
    return probed;
}

void expectAnswersByName(IDispatch* dispatch, BSTR source, const std::array<LONG, 4>& expected)
{
    const char16_t* names[] = {u"MediaTime", u"MediaBitRate", u"MediaSampleRate", u"MediaChannelCount"};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(ocom::WideToUtf8(names[i]));
        LPOLESTR name = const_cast<LPOLESTR>(names[i]);
        DISPID dispid = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
        // The dispatch ids must run from 1 to 4 in the order of the names, which is also the order
        // of the expected values.
        EXPECT_EQ(dispid, static_cast<DISPID>(i + 1));
        CComVariant result;
        ASSERT_EQ(ocom::DispatchInvoke(dispatch, dispid, DISPATCH_PROPERTYGET, &result, source), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, expected[i]);
    }
}

void expectRegistered(const MainApartmentClass& expected)
{
    const std::string key = "CLSID\\" + expected.clsid;
    // A null value name asks for the default value of the key. A missing ThreadingModel is what
    // makes COM create the object in the main apartment.
    const struct {
        std::string key;
        const char* value;
        std::string expected;
    } entries[] = {
        {key, nullptr, expected.description},
        {key + "\\ProgID", nullptr, expected.progId},
        {key + "\\VersionIndependentProgID", nullptr, expected.independentProgId},
        {key + "\\InprocServer32", nullptr, expected.modulePath},
        {key + "\\InprocServer32", "ThreadingModel", "<missing>"},
        {key + "\\TypeLib", nullptr, expected.typeLib},
        {expected.progId + "\\CLSID", nullptr, expected.clsid},
        {expected.independentProgId + "\\CLSID", nullptr, expected.clsid},
        {expected.independentProgId + "\\CurVer", nullptr, expected.progId},
    };
    for (const auto& entry : entries)
        EXPECT_EQ(ocom::test::ReadClassesValue(entry.key, entry.value), entry.expected) << entry.key;
    EXPECT_TRUE(ocom::test::ClassesKeyExists(key + "\\Programmable"));
}

HRESULT CAggregatingOuter::Create(REFCLSID clsid, IUnknown** outer)
{
    CComObject<CAggregatingOuter>* created = nullptr;
    HRESULT hr = CComObject<CAggregatingOuter>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    // CreateInstance returns the object with a reference count of 0. This pointer holds the first
    // reference, so a failure below destroys the outer object on return.
    CComPtr<IUnknown> held(created->GetUnknown());
    // COM allows aggregation only when IUnknown is asked for. The outer object keeps that pointer
    // to reach the inner one.
    hr = CoCreateInstance(clsid, held, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&created->m_inner));
    // Detach passes the reference on to the caller; on failure *outer is left alone.
    if (SUCCEEDED(hr))
        *outer = held.Detach();
    return hr;
}

}  // namespace orvane::test
