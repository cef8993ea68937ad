#include "wmf_test_support.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"

#include "com/bstr.h"

#include <chrono>
#include <cmath>

namespace owmf::test {

namespace {

std::string FromWide(const WCHAR* text)
{
    std::u16string wide;
    while (text && *text)
        wide.push_back(*text++);
    return ocom::WideToUtf8(wide);
}

void ToWide(const std::string& text, WCHAR* to, DWORD capacity)
{
    const std::u16string wide = ocom::Utf8ToWide(text);
    DWORD i = 0;
    for (; i + 1 < capacity && i < wide.size(); ++i)
        to[i] = wide[i];
    to[i] = 0;
}

std::string Bytes(INSSBuffer* sample)
{
    BYTE* data = nullptr;
    DWORD length = 0;
    if (!sample || FAILED(sample->GetBufferAndLength(&data, &length)))
        return {};
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

CComPtr<CReaderRecorder> CReaderRecorder::Create()
{
    CComObject<CReaderRecorder>* recorder = nullptr;
    CComObject<CReaderRecorder>::CreateInstance(&recorder);
    return CComPtr<CReaderRecorder>(recorder);
}

void CReaderRecorder::DriveClock(IWMReaderAdvanced* reader, QWORD step)
{
    std::lock_guard lock(mutex_);
    clockReader_ = reader;
    clockStep_ = step;
}

void CReaderRecorder::ForwardTo(IWMWriterAdvanced* writer)
{
    std::lock_guard lock(mutex_);
    writer_ = writer;
}

void CReaderRecorder::AnswerLogins(std::vector<std::pair<std::string, std::string>> logins)
{
    std::lock_guard lock(mutex_);
    logins_.assign(logins.begin(), logins.end());
}

bool CReaderRecorder::WaitForStatus(WMT_STATUS status, unsigned timeoutMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const StatusRecord& record : statuses_) {
            if (record.status == status)
                return true;
        }
        return false;
    });
}

HRESULT CReaderRecorder::ResultOf(WMT_STATUS status) const
{
    std::lock_guard lock(mutex_);
    for (const StatusRecord& record : statuses_) {
        if (record.status == status)
            return record.hr;
    }
    return E_UNEXPECTED;
}

std::vector<StatusRecord> CReaderRecorder::Statuses() const
{
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<SampleRecord> CReaderRecorder::Samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<SampleRecord> CReaderRecorder::StreamSamples() const
{
    std::lock_guard lock(mutex_);
    return streamSamples_;
}

std::vector<QWORD> CReaderRecorder::Times() const
{
    std::lock_guard lock(mutex_);
    return times_;
}

std::string CReaderRecorder::Pcm() const
{
    std::lock_guard lock(mutex_);
    return pcm_;
}

std::string CReaderRecorder::Compressed() const
{
    std::lock_guard lock(mutex_);
    return compressed_;
}

size_t CReaderRecorder::CallbackCount() const
{
    std::lock_guard lock(mutex_);
    return callbacks_;
}

std::vector<std::pair<std::string, std::string>> CReaderRecorder::LoginRequests() const
{
    std::lock_guard lock(mutex_);
    return loginRequests_;
}

STDMETHODIMP CReaderRecorder::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*)
{
    IWMReaderAdvanced* reader = nullptr;
    QWORD step = 0;
    {
        std::lock_guard lock(mutex_);
        ++callbacks_;
        statuses_.push_back({status, hr});
        if (status == WMT_STARTED) {
            reader = clockReader_;
            step = clockStep_;
        }
    }
    changed_.notify_all();
    if (reader)
        reader->DeliverTime(step);
    return S_OK;
}

STDMETHODIMP CReaderRecorder::OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*)
{
    const std::string bytes = Bytes(sample);
    {
        std::lock_guard lock(mutex_);
        ++callbacks_;
        samples_.push_back({output, time, duration, flags, bytes.size()});
        if (output == 0)
            pcm_ += bytes;
    }
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP CReaderRecorder::OnStreamSample(WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                                             void*)
{
    IWMWriterAdvanced* writer = nullptr;
    {
        std::lock_guard lock(mutex_);
        ++callbacks_;
        const std::string bytes = Bytes(sample);
        streamSamples_.push_back({stream, time, duration, flags, bytes.size()});
        compressed_ += bytes;
        writer = writer_;
    }
    if (writer)
        writer->WriteStreamSample(stream, time, 0, duration, flags, sample);
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP CReaderRecorder::OnTime(QWORD time, void*)
{
    IWMReaderAdvanced* reader = nullptr;
    QWORD step = 0;
    {
        std::lock_guard lock(mutex_);
        ++callbacks_;
        times_.push_back(time);
        reader = clockReader_;
        step = clockStep_;
    }
    changed_.notify_all();
    if (reader)
        reader->DeliverTime(time + step);
    return S_OK;
}

STDMETHODIMP CReaderRecorder::AcquireCredentials(WCHAR* realm, WCHAR* site, WCHAR* user, DWORD userLength,
                                                 WCHAR* password, DWORD passwordLength, HRESULT, DWORD*)
{
    std::lock_guard lock(mutex_);
    ++callbacks_;
    loginRequests_.emplace_back(FromWide(realm), FromWide(site));
    if (logins_.empty())
        return E_FAIL;
    ToWide(logins_.front().first, user, userLength);
    ToWide(logins_.front().second, password, passwordLength);
    logins_.pop_front();
    return S_OK;
}

bool MakeTaggedWma(const std::string& path, double seconds, orvane::test::AsfFile* file, int frequencyHz)
{
    const std::string tone = "sine=frequency=" + std::to_string(frequencyHz) + ":duration=" + std::to_string(seconds);
    if (!orvane::test::runFfmpeg({"-f",        "lavfi",
                                  "-i",        tone,
                                  "-c:a",      "wmav2",
                                  "-b:a",      "64k",
                                  "-metadata", "title=News: 24/7",
                                  "-metadata", "artist=Orvane Test",
                                  "-metadata", "copyright=(c) 2005",
                                  "-metadata", "album=An Album",
                                  "-metadata", "genre=Talk",
                                  "-f",        "asf",
                                  path}))
        return false;
    return orvane::test::splitAsf(orvane::test::readFile(path), *file);
}

bool MakeWmaProgram(const std::string& path, const std::vector<double>& toneSeconds, double silenceSeconds,
                    orvane::test::AsfFile* file, std::vector<orvane::test::ProgramTrack>* tracks)
{
    *tracks = orvane::test::programTracks(toneSeconds, silenceSeconds);
    if (!orvane::test::runFfmpeg({"-f", "lavfi", "-i", orvane::test::programSource(*tracks, silenceSeconds, 1), "-c:a",
                                  "wmav2", "-b:a", "64k", "-metadata", "title=Tone Program", "-f", "asf", path}))
        return false;
    return orvane::test::splitAsf(orvane::test::readFile(path), *file);
}

std::string ProgramMismatch(const std::vector<float>& samples, const std::vector<orvane::test::ProgramTrack>& tracks,
                            double programSeconds)
{
    constexpr int kRate = orvane::test::RadioProgram::kSampleRate;
    // What a coder and a sound device may add or take at either end.
    constexpr double kSlackSeconds = 0.4;
    const double seconds = static_cast<double>(samples.size()) / kRate;
    if (std::fabs(seconds - programSeconds) > kSlackSeconds)
        return "holds " + std::to_string(seconds) + " s of a program of " + std::to_string(programSeconds) + " s";
    for (const orvane::test::ProgramTrack& track : tracks) {
        const auto from = static_cast<size_t>((track.toneStart + kSlackSeconds) * kRate);
        const auto to = std::min(samples.size(), static_cast<size_t>((track.toneEnd - kSlackSeconds) * kRate));
        double level = 0;
        const double frequency =
            from < to ? orvane::test::toneFrequency({samples.begin() + static_cast<ptrdiff_t>(from),
                                                     samples.begin() + static_cast<ptrdiff_t>(to)},
                                                    kRate, 1, &level)
                      : 0;
        if (std::fabs(frequency - track.frequencyHz) > 15 || level < 0.05)
            return "at " + std::to_string(track.toneStart) + " s a tone of " + std::to_string(frequency) +
                " Hz, level " + std::to_string(level) + ", where the program has " +
                std::to_string(track.frequencyHz) + " Hz";
    }
    return {};
}

std::string FfmpegPcm(const std::string& path)
{
    const auto result = orvane::test::runProgram(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "1", "-"}, 120);
    return result.output;
}

size_t FirstDifference(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return i;
    }
    return std::string::npos;
}

double Rms(const std::string& pcm)
{
    const size_t count = pcm.size() / 2;
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                 (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(count)) / 32768.0;
}

}  // namespace owmf::test
