// Helpers of the Windows Media layer's tests: a reader callback that records
// what the runtime reports (on any thread), can drive the user clock, can
// pass compressed samples on to a writer and answers login requests; and
// the ASF fixtures these tests share.
#pragma once

#include "support/asf_stream_server.h"
#include "support/ffmpeg_tools.h"
#include "support/radio_program.h"
#include "support/temp_dir.h"

#include "com/object.h"
#include "com/ptr.h"
#include "wmf/wmsdk.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace owmf::test {

struct StatusRecord {
    WMT_STATUS status;
    HRESULT hr;
};

struct SampleRecord {
    DWORD output;  // or the stream number of a compressed sample
    QWORD time;
    QWORD duration;
    DWORD flags;
    size_t bytes;
};

class CReaderRecorder : public CComObjectRootEx<CComMultiThreadModel>,
                        public IWMReaderCallback,
                        public IWMReaderCallbackAdvanced,
                        public IWMCredentialCallback {
public:
    BEGIN_COM_MAP(CReaderRecorder)
    COM_INTERFACE_ENTRY(IWMReaderCallback)
    COM_INTERFACE_ENTRY2(IWMStatusCallback, IWMReaderCallback)
    COM_INTERFACE_ENTRY(IWMReaderCallbackAdvanced)
    COM_INTERFACE_ENTRY(IWMCredentialCallback)
    END_COM_MAP()

    static CComPtr<CReaderRecorder> Create();

    // With a reader: on WMT_STARTED the clock goes to step, and each OnTime
    // moves it one step further.
    void DriveClock(IWMReaderAdvanced* reader, QWORD step);
    // Compressed samples go on to this writer as they come.
    void ForwardTo(IWMWriterAdvanced* writer);
    // Answers the next login requests with these, in order; afterwards none.
    void AnswerLogins(std::vector<std::pair<std::string, std::string>> logins);

    bool WaitForStatus(WMT_STATUS status, unsigned timeoutMs = 20000);
    // The result of the first report of status (E_UNEXPECTED when none).
    HRESULT ResultOf(WMT_STATUS status) const;
    std::vector<StatusRecord> Statuses() const;
    std::vector<SampleRecord> Samples() const;
    std::vector<SampleRecord> StreamSamples() const;
    std::vector<QWORD> Times() const;
    std::string Pcm() const;  // the bytes of output 0, in order
    std::string Compressed() const;  // the bytes of the compressed samples, in order
    size_t CallbackCount() const;
    // realm and site of each login request.
    std::vector<std::pair<std::string, std::string>> LoginRequests() const;

    STDMETHOD(OnStatus)(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override;
    STDMETHOD(OnSample)(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;
    STDMETHOD(OnStreamSample)
    (WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;
    STDMETHOD(OnTime)(QWORD time, void*) override;
    STDMETHOD(OnStreamSelection)(WORD, WORD*, WMT_STREAM_SELECTION*, void*) override { return S_OK; }
    STDMETHOD(OnOutputPropsChanged)(DWORD, WM_MEDIA_TYPE*, void*) override { return S_OK; }
    STDMETHOD(AllocateForStream)(WORD, DWORD, INSSBuffer**, void*) override { return E_NOTIMPL; }
    STDMETHOD(AllocateForOutput)(DWORD, DWORD, INSSBuffer**, void*) override { return E_NOTIMPL; }
    STDMETHOD(AcquireCredentials)
    (WCHAR* realm, WCHAR* site, WCHAR* user, DWORD userLength, WCHAR* password, DWORD passwordLength, HRESULT,
     DWORD*) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StatusRecord> statuses_;
    std::vector<SampleRecord> samples_;
    std::vector<SampleRecord> streamSamples_;
    std::vector<QWORD> times_;
    std::string pcm_;
    std::string compressed_;
    size_t callbacks_ = 0;
    std::vector<std::pair<std::string, std::string>> loginRequests_;
    std::deque<std::pair<std::string, std::string>> logins_;
    IWMReaderAdvanced* clockReader_ = nullptr;
    QWORD clockStep_ = 0;
    IWMWriterAdvanced* writer_ = nullptr;
};

// An ASF file of a tone (440 Hz unless said) coded as 64 kbit/s WMA 2, made
// by ffmpeg, with a title and other tags; split into header and packets.
bool MakeTaggedWma(const std::string& path, double seconds, orvane::test::AsfFile* file, int frequencyHz = 440);

// A radio program (support/radio_program.h: tones at 330, 440 ... Hz, a
// silence after each) coded as 64 kbit/s WMA 2, mono at 44.1 kHz, titled
// "Tone Program"; split into header and packets. tracks gets its tracks.
bool MakeWmaProgram(const std::string& path, const std::vector<double>& toneSeconds, double silenceSeconds,
                    orvane::test::AsfFile* file, std::vector<orvane::test::ProgramTrack>* tracks);
// What is wrong with mono samples at 44.1 kHz that should hold the whole
// program from its start: too short or too long, or a track whose tone is
// not where the program has it. Empty when nothing is.
std::string ProgramMismatch(const std::vector<float>& samples, const std::vector<orvane::test::ProgramTrack>& tracks,
                            double programSeconds);

// 16-bit PCM of a file as ffmpeg decodes it (mono).
std::string FfmpegPcm(const std::string& path);

// Where two byte strings first differ within their common length; npos
// when they agree there.
size_t FirstDifference(const std::string& a, const std::string& b);

// Root mean square of 16-bit samples, in full scale.
double Rms(const std::string& pcm);

using orvane::test::probe;

}  // namespace owmf::test
