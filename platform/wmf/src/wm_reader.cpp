/*
 * Opens an ASF stream from a URL on a thread of its own and hands its samples to the caller's
 * callback: audio decoded to PCM, other streams and those asked for as stream samples undecoded.
 * Open starts the thread, which connects, publishes outputs and stream profiles, reports
 * WMT_OPENED and sleeps until Start. It then buffers, paces and delivers until the stream ends or
 * Stop or Close cuts it short. Callers and thread share the phase, the requests and the clock
 * under mutex_. Callbacks are made with mutex_ released, so that they can call back into the
 * reader.
 */
#include "wm_reader.h"

#include "http.h"

#include "wmf/nserror.h"

#include "com/bstr.h"
#include "com/ptr.h"
#include "win32/debug.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace owmf {

namespace {

// Size in characters, terminator included, of each buffer askLogin lends to the credential
// callback.
constexpr DWORD kLoginCharacters = 256;
// Stream times count 100-ns units, so one second is this many.
constexpr QWORD kHundredNanosecondsPerSecond = 10000000;
// How much later than due a paced sample may go out, so that the samples
// of that span go out together.
constexpr auto kPacingStep = std::chrono::milliseconds(200);
// The most samples held while buffering, whatever their times say.
constexpr size_t kMaxBufferedSamples = 20000;

// A null pointer gives an empty string, which lets callers treat "not given" and "empty" alike.
std::string Utf8(LPCWSTR text)
{
    if (!text)
        return {};
    size_t length = 0;
    while (text[length])
        ++length;
    return ocom::WideToUtf8(std::u16string_view(text, length));
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Makes a random identifier in the braced GUID form. If the system gives fewer than 16 random
// bytes, a fixed identifier is returned, so that opening never fails for want of one.
std::string NewClientId()
{
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return "{c77e7400-738a-11d2-9add-0020af0a3278}";
    // The text is 38 characters (32 hex digits, 4 dashes, 2 braces) and a terminator, which fits
    // in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The system's proxy: the http_proxy of the environment.
ProxyChoice SystemProxy()
{
    // Returned as it stands, with no host filled in, when no usable proxy is named.
    ProxyChoice choice;
    const char* text = std::getenv("http_proxy");
    // A variable that is set but empty counts as unset, so the upper-case name still gets its
    // turn.
    if (!text || !*text)
        text = std::getenv("HTTP_PROXY");
    if (!text || !*text)
        return choice;
    const auto url = parseStreamUrl(text);
    if (!url || url->scheme != "http")
        return choice;
    choice.host = url->host;
    // A proxy URL without a port comes back from the parser with port 0; plain HTTP's port 80 is
    // used then.
    choice.port = url->port ? url->port : 80;
    return choice;
}

// Copies the structure's raw bytes, the form in which CMediaProps takes its format block. Nothing
// after the structure is copied, so it suits PCM, which has no extra format data.
std::string WaveFormatBytes(const WAVEFORMATEX& format)
{
    return std::string(reinterpret_cast<const char*>(&format), sizeof format);
}

}  // namespace

void CWMReader::FinalRelease() { Close(); }

// --- Opening and closing ------------------------------------------------------

STDMETHODIMP CWMReader::Open(LPCWSTR url, IWMReaderCallback* callback, void* context)
{
    if (!url || !callback)
        return E_INVALIDARG;
    // Must come before anything is set below: it ends the previous thread and clears the callback,
    // the streams and the per-stream choices. Settings such as the buffering time and the proxies
    // survive it.
    Close();  // an open reader is closed first
    const std::string text = Utf8(url);
    SourceOptions options;
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Opening;
        // Requests left from an earlier run would otherwise make the new thread start or stop at
        // once.
        startRequested_ = stopRequested_ = clockGiven_ = false;
        deliverTime_ = 0;
        const auto parsed = parseStreamUrl(text);
        // Chosen under the lock, because the proxy setters change the configuration under it. The
        // thread gets its own copy, so later proxy changes count from the next Open. A URL that
        // doesn't parse gives an empty scheme, and the failure itself is reported later through
        // WMT_OPENED.
        options.httpProxy = ChooseProxy(parsed ? parsed->scheme : std::string());
    }
    // Made once and kept, so that every Open of this reader presents the same identifier.
    if (clientId_.empty())
        clientId_ = NewClientId();
    options.clientId = clientId_;
    callback_ = callback;
    context_ = context;
    // Kept without a reference, as the callback itself is.
    if (SUCCEEDED(callback->QueryInterface(IID_IWMReaderCallbackAdvanced, reinterpret_cast<void**>(&advanced_))))
        advanced_->Release();
    else
        advanced_ = nullptr;
    // Close raises the signal to end the old thread; left raised, it would cancel the new one as
    // soon as it connected.
    cancel_.reset();
    bufferPercent_ = 0;
    // Started last, since the thread uses the callback, context and signal set above. S_OK from
    // Open means only that the attempt has begun; its result arrives as WMT_OPENED.
    thread_ = std::thread(&CWMReader::Run, this, text, std::move(options));
    return S_OK;
}

// Ends the hold on the thread. The caller must have set stopRequested_, raised cancel_ and
// notified wake_ first, or the join could wait for good. It must not hold mutex_, which the thread
// needs on its way out.
void CWMReader::EndThread()
{
    if (!thread_.joinable())
        return;
    // A thread can't join itself: std::thread would throw, so a call from a callback detaches
    // instead.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // asked from a callback: the thread ends when it returns
    else
        thread_.join();
}

STDMETHODIMP CWMReader::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Closed || phase_ == Phase::Stopped)
            return S_OK;
        // Set under the lock so that the thread can't miss it between testing its wait condition
        // and going to sleep.
        stopRequested_ = true;
    }
    // Two wake-ups are needed: cancel_ reaches the thread while it connects or reads, wake_ while
    // it waits for Start or for a sample's time.
    cancel_.raise();
    wake_.notify_all();
    EndThread();
    {
        std::lock_guard lock(mutex_);
        // The streams and attributes stay readable after a stop, but Start refuses this phase, so
        // playing again takes a new Open.
        phase_ = Phase::Stopped;
    }
    Status(WMT_STOPPED, S_OK);
    return S_OK;
}

STDMETHODIMP CWMReader::Close()
{
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Closed)
            return S_OK;
        stopRequested_ = true;
    }
    cancel_.raise();
    wake_.notify_all();
    EndThread();
    // Sent before callback_ is cleared below, as Status says nothing without a callback. A stopped
    // reader still gets here and reports WMT_CLOSED; one already closed returned above and reports
    // nothing.
    Status(WMT_CLOSED, S_OK);
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Closed;
        outputs_.clear();
        streams_.clear();
        packetSize_ = 0;
        receiveStreamSamples_.clear();
        userClock_ = manualSelection_ = false;
    }
    attributes_.Clear();
    callback_ = nullptr;
    advanced_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

// Reports to the callback, with the reason as a string value if there is one and otherwise with a
// DWORD of zero. The value lives on this stack frame, so the callback must copy what it wants to
// keep. Call it without mutex_, since the callback may call methods that take it.
void CWMReader::Status(WMT_STATUS status, HRESULT hr, const std::string& reason)
{
    if (!callback_)
        return;
    if (!reason.empty()) {
        std::u16string text = ocom::Utf8ToWide(reason);
        callback_->OnStatus(status, hr, WMT_TYPE_STRING, reinterpret_cast<BYTE*>(text.data()), context_);
        return;
    }
    DWORD none = 0;
    callback_->OnStatus(status, hr, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&none), context_);
}

// --- The reader's thread -------------------------------------------------------

void CWMReader::Run(const std::string& url, const SourceOptions& options)
{
    Status(WMT_CONNECTING, S_OK);
    HRESULT hr = S_OK;
    std::unique_ptr<AsfSource> source = openAsfSource(url, options, this, cancel_, &hr);
    std::unique_ptr<AsfDemuxer> demuxer;
    if (source)
        demuxer = AsfDemuxer::open(*source, &hr);
    if (!demuxer) {
        // When the open was cancelled, Stop or Close is already reporting its own status, so no
        // failed WMT_OPENED is sent. After a real failure the phase stays Opening, and Start keeps
        // refusing.
        if (!cancel_.raised()) {
            OutputDebugString(("owmf: cannot open " + withoutPassword(url)).c_str());
            if (source)
                noteFailureReason("the stream's header names no stream that can be read");
            // The callback tells failure from success by this code, so a missing error becomes
            // E_FAIL.
            Status(WMT_OPENED, FAILED(hr) ? hr : E_FAIL, takeFailureReason());
        }
        return;
    }

    // Filled in step, one entry each for every demuxer stream, so that one index serves outputs_,
    // streams_ and a sample's streamIndex. A stream's number is a separate value and need not
    // equal its index.
    std::vector<Output> outputs;
    std::vector<StreamProfile> streams;
    for (const AsfDemuxer::Stream& stream : demuxer->streams()) {
        Output output;
        output.number = stream.number;
        output.isAudio = stream.isAudio;
        StreamProfile profile;
        profile.number = stream.number;
        profile.isAudio = stream.isAudio;
        profile.type = stream.isAudio ? WMMEDIATYPE_Audio : GUID_NULL;
        // Negative bit rates become 0 before the cast, which would otherwise turn them into huge
        // values. A nonzero rate in the ASF header replaces the codec's below.
        profile.bitrate = static_cast<uint32_t>(std::max<int64_t>(stream.codec->bit_rate, 0));
        for (const AsfStreamInfo& info : source->parsed().streams) {
            if (info.number == stream.number && info.bitrate != 0)
                profile.bitrate = info.bitrate;
            if (info.number == stream.number && !stream.isAudio)
                profile.type = info.type;
        }
        profile.codec = shareCodecParameters(stream.codec);
        // Audio whose decoder can't be opened still becomes an output, with bare properties.
        // Deliver drops its samples unless the caller asked for them undecoded.
        if (stream.isAudio)
            output.decoder = AudioDecoder::open(stream.codec);
        if (output.decoder) {
            // Attach takes over the reference that Create returns; plain assignment would add a
            // second one and leak the object.
            output.props.Attach(CMediaProps::Create(WMMEDIATYPE_Audio, WMMEDIASUBTYPE_PCM, WMFORMAT_WaveFormatEx,
                                                    WaveFormatBytes(output.decoder->format())));
        } else {
            const bool isVideo = stream.codec->codec_type == AVMEDIA_TYPE_VIDEO;
            output.props.Attach(CMediaProps::Create(stream.isAudio ? WMMEDIATYPE_Audio
                                                        : isVideo  ? WMMEDIATYPE_Video
                                                                   : GUID_NULL,
                                                    GUID_NULL, GUID_NULL, {}));
        }
        outputs.push_back(std::move(output));
        streams.push_back(std::move(profile));
    }
    attributes_.Replace(source->parsed().attributes);
    {
        // Published before WMT_OPENED goes out, so that the callback can already query outputs and
        // streams and call Start from within it.
        std::lock_guard lock(mutex_);
        outputs_ = std::move(outputs);
        streams_ = std::move(streams);
        packetSize_ = source->packetSize();
        // A Stop made from an earlier callback has already set Stopped, which must not be
        // overwritten.
        if (phase_ == Phase::Opening)
            phase_ = Phase::Opened;
    }
    Status(WMT_OPENED, S_OK);
    if (WaitForStart())
        Stream(*demuxer);
}

// Sleeps until Start or a stop request; the stop wins if both are set. The condition is tested
// before sleeping, so a Start made inside the WMT_OPENED callback isn't lost.
bool CWMReader::WaitForStart()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return startRequested_ || stopRequested_; });
    return !stopRequested_;
}

// Reads ahead until the queue spans the buffering time, or holds the most samples allowed. A read
// that fails or reaches the end returns its result at once; the samples read so far stay in the
// queue for Stream to deliver.
IoResult CWMReader::Buffer(AsfDemuxer& demuxer, std::deque<MediaSample>* queue, HRESULT* hr)
{
    QWORD target = 0;
    {
        std::lock_guard lock(mutex_);
        target = bufferingTime_;
    }
    for (;;) {
        const int64_t span = queue->empty() ? 0 : queue->back().time - queue->front().time;
        // The last sample's time can lie before the first's. Without the clamp, a negative span
        // would become a huge unsigned number and end the buffering early.
        const QWORD done = static_cast<QWORD>(std::max<int64_t>(span, 0));
        // With a target of 50000000 (5 s) and a queue spanning 20000000 (2 s), this gives 40. A
        // target of 0 counts as full, which also avoids dividing by zero, and no sample is read
        // ahead.
        bufferPercent_ = target == 0 ? 100 : static_cast<DWORD>(std::min<QWORD>(100, done * 100 / target));
        if (done >= target || queue->size() >= kMaxBufferedSamples)
            return IoResult::Ok;
        MediaSample sample;
        const IoResult result = demuxer.read(&sample, hr);
        if (result != IoResult::Ok)
            return result;
        queue->push_back(std::move(sample));
    }
}

void CWMReader::Stream(AsfDemuxer& demuxer)
{
    Status(WMT_BUFFERING_START, S_OK);
    std::deque<MediaSample> queue;
    HRESULT hr = S_OK;
    IoResult end = Buffer(demuxer, &queue, &hr);
    if (end == IoResult::Cancelled)
        return;
    bufferPercent_ = 100;
    Status(WMT_BUFFERING_STOP, S_OK);
    QWORD lead = 0;
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock that sets Streaming, so a stop already asked for can't be
        // followed by a start.
        if (stopRequested_)
            return;
        phase_ = Phase::Streaming;
        // How far ahead of real time samples go out: the buffering time, but at least half a
        // second. With 30000000, the first 3 s of the stream are due as soon as it starts.
        lead = std::max<QWORD>(bufferingTime_, kHundredNanosecondsPerSecond / 2);
    }
    Status(WMT_STARTED, S_OK);

    // Taken after the WMT_STARTED callback returns, so that time spent in it doesn't make the
    // first samples late.
    const Clock::time_point started = Clock::now();
    // Below zero means that no sample has been seen yet.
    int64_t base = -1;
    for (;;) {
        MediaSample sample;
        if (!queue.empty()) {
            sample = std::move(queue.front());
            queue.pop_front();
        } else if (end == IoResult::Ok) {
            end = demuxer.read(&sample, &hr);
            // Goes round once more with the queue empty and end no longer Ok, which leads to the
            // break below. The same path drains the queue first when the stream ended during
            // buffering.
            if (end != IoResult::Ok)
                continue;
        } else {
            break;
        }
        if (base < 0)
            base = sample.time;
        // Times run from the first sample the reader hands out.
        sample.time = std::max<int64_t>(sample.time - base, 0);
        if (!WaitToDeliver(sample.time, started, lead))
            return;
        Deliver(sample);
    }
    if (end == IoResult::Cancelled)
        return;
    if (end != IoResult::Closed)
        OutputDebugString("owmf: the stream broke off");
    const std::string reason = takeFailureReason();
    // WMT_EOF reports both endings: S_OK for a stream that closed normally, otherwise a failure
    // code with the reason. NS_E_NET_READ stands in when the read gave no failing code.
    Status(WMT_EOF, end == IoResult::Closed ? S_OK : (FAILED(hr) ? hr : NS_E_NET_READ),
           end == IoResult::Closed ? std::string() : reason);
}

// Holds the thread until a sample may go out, and returns false if a stop is asked for first. With
// a user clock, it waits until DeliverTime reaches the sample's time; otherwise it goes by the
// time elapsed since started, less the lead.
bool CWMReader::WaitToDeliver(int64_t time, Clock::time_point started, QWORD lead)
{
    std::unique_lock lock(mutex_);
    // Stands for "no time reported yet". It can't clash with a real clock value here, since a
    // clock that high would already have released the sample.
    QWORD timeGiven = ~QWORD(0);
    for (;;) {
        if (stopRequested_)
            return false;
        if (userClock_) {
            if (clockGiven_ && static_cast<QWORD>(time) <= deliverTime_)
                return true;
            // Everything up to the clock is out: say so, once for each time.
            if (clockGiven_ && advanced_ && timeGiven != deliverTime_) {
                timeGiven = deliverTime_;
                // The callback commonly answers OnTime with DeliverTime, which takes mutex_ and
                // would deadlock if it were still held.
                lock.unlock();
                advanced_->OnTime(timeGiven, context_);
                lock.lock();
                // Tests again instead of sleeping: a DeliverTime or Stop made while the lock was
                // free has already sent its notification, and waiting now would miss it.
                continue;
            }
            wake_.wait(lock);
            continue;
        }
        // Signed arithmetic, because early samples lie within the lead and fall due before
        // started. Dividing by 10 turns 100-ns units into microseconds: with a lead of 5000000, a
        // sample at 20000000 is due 1.5 s after the start.
        const auto due = started + std::chrono::microseconds((time - static_cast<int64_t>(lead)) / 10);
        if (Clock::now() >= due)
            return true;
        // Samples go out in bursts a little ahead, not each on its own wake.
        wake_.wait_until(lock, due + kPacingStep);
    }
}

// Takes one of three ways: undecoded through OnStreamSample, named by stream number, if the caller
// asked for that stream; undecoded through OnSample for non-audio; decoded to PCM through OnSample
// for audio. OnSample names the output by index, not by stream number.
void CWMReader::Deliver(const MediaSample& sample)
{
    const Output& output = outputs_[static_cast<size_t>(sample.streamIndex)];
    const DWORD flags = sample.cleanPoint ? WM_SF_CLEANPOINT : 0;
    bool compressed = false;
    {
        std::lock_guard lock(mutex_);
        // Looked up for each sample, so a change by SetReceiveStreamSamples takes effect in
        // mid-stream.
        compressed = receiveStreamSamples_.count(output.number) != 0;
    }
    if (compressed) {
        if (!advanced_)
            return;
        CComPtr<INSSBuffer> buffer;
        buffer.Attach(CSampleBuffer::Create(sample.bytes.data(), sample.bytes.size()));
        if (buffer)
            advanced_->OnStreamSample(output.number, static_cast<QWORD>(sample.time),
                                      static_cast<QWORD>(sample.duration), flags, buffer, context_);
        return;
    }
    const auto index = static_cast<DWORD>(sample.streamIndex);
    if (!output.isAudio) {
        CComPtr<INSSBuffer> buffer;
        buffer.Attach(CSampleBuffer::Create(sample.bytes.data(), sample.bytes.size()));
        if (buffer)
            callback_->OnSample(index, static_cast<QWORD>(sample.time), static_cast<QWORD>(sample.duration), flags,
                                buffer, context_);
        return;
    }
    if (!output.decoder)
        return;
    std::string pcm;
    output.decoder->decode(sample.bytes, &pcm);
    // A decoder may take in a packet without yielding sound yet; no empty sample is passed on.
    if (pcm.empty())
        return;
    const WAVEFORMATEX& format = output.decoder->format();
    // Measured from the decoded bytes, not the packet's stated duration, and before pcm is moved
    // away below. At 4 bytes a frame and 44100 Hz, 17640 bytes are 4410 frames, or 1000000 units
    // (0.1 s). Multiplying before dividing by the rate keeps fractions of a second.
    const QWORD duration = pcm.size() / format.nBlockAlign * kHundredNanosecondsPerSecond / format.nSamplesPerSec;
    CComPtr<INSSBuffer> buffer;
    buffer.Attach(CSampleBuffer::Create(std::move(pcm)));
    if (buffer)
        callback_->OnSample(index, static_cast<QWORD>(sample.time), duration, WM_SF_CLEANPOINT, buffer, context_);
}

// Gets a login from the callback, if it offers IWMCredentialCallback. Returns false, meaning no
// login to try, if it doesn't, if it fails, or if it leaves the user name empty.
bool CWMReader::askLogin(const std::string& realm, const std::string& site, bool again, std::string* user,
                         std::string* password)
{
    CComPtr<IWMCredentialCallback> credentials;
    if (!callback_ ||
        FAILED(callback_->QueryInterface(IID_IWMCredentialCallback, reinterpret_cast<void**>(&credentials))))
        return false;
    std::u16string realmText = ocom::Utf8ToWide(realm);
    std::u16string siteText = ocom::Utf8ToWide(site);
    WCHAR userText[kLoginCharacters] = {};
    WCHAR passwordText[kLoginCharacters] = {};
    DWORD flags = 0;
    // The status passed in tells the callback whether this is a first request or a repeat after a
    // refused login.
    const HRESULT hr =
        credentials->AcquireCredentials(realmText.data(), siteText.data(), userText, kLoginCharacters, passwordText,
                                        kLoginCharacters, again ? NS_E_ACCESS_DENIED : S_OK, &flags);
    // Utf8 reads up to a terminator, so one is forced here in case the callback filled the whole
    // buffer.
    userText[kLoginCharacters - 1] = 0;
    passwordText[kLoginCharacters - 1] = 0;
    *user = Utf8(userText);
    *password = Utf8(passwordText);
    std::fill(std::begin(passwordText), std::end(passwordText), WCHAR(0));
    return SUCCEEDED(hr) && !user->empty();
}

// --- Playing ---------------------------------------------------------------------

STDMETHODIMP CWMReader::GetOutputCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Opened && phase_ != Phase::Streaming)
        return NS_E_INVALID_REQUEST;
    *count = static_cast<DWORD>(outputs_.size());
    return S_OK;
}

STDMETHODIMP CWMReader::GetOutputProps(DWORD outputNumber, IWMOutputMediaProps** props)
{
    if (!props)
        return E_POINTER;
    *props = nullptr;
    std::lock_guard lock(mutex_);
    if (outputNumber >= outputs_.size() || !outputs_[outputNumber].props)
        return E_INVALIDARG;
    // CopyTo adds a reference, which the caller must release.
    return outputs_[outputNumber].props.CopyTo(props);
}

STDMETHODIMP CWMReader::SetOutputProps(DWORD, IWMOutputMediaProps*) { return E_NOTIMPL; }

STDMETHODIMP CWMReader::Start(QWORD start, QWORD duration, float rate, void*)
{
    // A live stream can't be sought or played at another speed, so just the plain "from now on, at
    // normal rate" request is taken.
    if (start != 0 || duration != 0 || rate != 1.0f)
        return E_INVALIDARG;
    {
        std::lock_guard lock(mutex_);
        // startRequested_ stays set until the next Open, so a second Start is refused even before
        // the thread has moved on to Streaming.
        if (phase_ != Phase::Opened || startRequested_)
            return NS_E_INVALID_REQUEST;
        startRequested_ = true;
    }
    wake_.notify_all();
    return S_OK;
}

STDMETHODIMP CWMReader::Pause() { return E_NOTIMPL; }
STDMETHODIMP CWMReader::Resume() { return E_NOTIMPL; }

STDMETHODIMP CWMReader::SetUserProvidedClock(BOOL userClock)
{
    std::lock_guard lock(mutex_);
    userClock_ = userClock != FALSE;
    return S_OK;
}

STDMETHODIMP CWMReader::GetUserProvidedClock(BOOL* userClock)
{
    if (!userClock)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *userClock = userClock_ ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CWMReader::DeliverTime(QWORD time)
{
    {
        std::lock_guard lock(mutex_);
        // Without a user clock, pacing follows real time and a given time would have no meaning.
        if (!userClock_)
            return NS_E_INVALID_REQUEST;
        deliverTime_ = time;
        clockGiven_ = true;
    }
    wake_.notify_all();
    return S_OK;
}

STDMETHODIMP CWMReader::SetManualStreamSelection(BOOL selection)
{
    std::lock_guard lock(mutex_);
    manualSelection_ = selection != FALSE;
    return S_OK;
}

STDMETHODIMP CWMReader::GetManualStreamSelection(BOOL* selection)
{
    if (!selection)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *selection = manualSelection_ ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CWMReader::SetReceiveStreamSamples(WORD streamNumber, BOOL receive)
{
    std::lock_guard lock(mutex_);
    // Numbers are checked against the opened streams, so this can't succeed before the header has
    // been read. Close forgets the choices.
    if (std::none_of(streams_.begin(), streams_.end(),
                     [&](const StreamProfile& stream) { return stream.number == streamNumber; }))
        return E_INVALIDARG;
    if (receive)
        receiveStreamSamples_.insert(streamNumber);
    else
        receiveStreamSamples_.erase(streamNumber);
    return S_OK;
}

STDMETHODIMP CWMReader::GetReceiveStreamSamples(WORD streamNumber, BOOL* receive)
{
    if (!receive)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *receive = receiveStreamSamples_.count(streamNumber) ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CWMReader::GetBufferProgress(DWORD* percent, QWORD* bufferingTime)
{
    if (!percent || !bufferingTime)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *percent = bufferPercent_;
    *bufferingTime = bufferingTime_;
    return S_OK;
}

// --- Network options -------------------------------------------------------------

CWMReader::ProxyConfig* CWMReader::ProxyFor(LPCWSTR protocol)
{
    const std::string name = Lower(Utf8(protocol));
    if (name == "http")
        return &httpProxy_;
    if (name == "mms")
        return &mmsProxy_;
    return nullptr;
}

ProxyChoice CWMReader::ChooseProxy(const std::string& scheme)
{
    // Any scheme other than http, an empty one included, uses the mms configuration. The caller
    // must hold mutex_.
    const ProxyConfig& config = scheme == "http" ? httpProxy_ : mmsProxy_;
    ProxyChoice choice;
    switch (config.setting) {
    case WMT_PROXY_SETTING_MANUAL:
        choice.host = config.host;
        choice.port = static_cast<uint16_t>(config.port);
        break;
    case WMT_PROXY_SETTING_AUTO:
    case WMT_PROXY_SETTING_BROWSER: choice = SystemProxy(); break;
    default: break;
    }
    choice.bypassLocal = config.bypassLocal != FALSE;
    return choice;
}

STDMETHODIMP CWMReader::GetBufferingTime(QWORD* bufferingTime)
{
    if (!bufferingTime)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *bufferingTime = bufferingTime_;
    return S_OK;
}

STDMETHODIMP CWMReader::SetBufferingTime(QWORD bufferingTime)
{
    std::lock_guard lock(mutex_);
    bufferingTime_ = bufferingTime;
    return S_OK;
}

// Finds the protocol's configuration and runs use on it with mutex_ held throughout. The function
// passed in must therefore not call a method that locks mutex_, as the mutex isn't recursive.
template <class Use>
HRESULT CWMReader::WithProxy(LPCWSTR protocol, Use use)
{
    std::lock_guard lock(mutex_);
    ProxyConfig* config = ProxyFor(protocol);
    return config ? use(*config) : E_INVALIDARG;
}

STDMETHODIMP CWMReader::GetProxySettings(LPCWSTR protocol, WMT_PROXY_SETTINGS* setting)
{
    if (!setting)
        return E_POINTER;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        *setting = config.setting;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::SetProxySettings(LPCWSTR protocol, WMT_PROXY_SETTINGS setting)
{
    if (setting < WMT_PROXY_SETTING_NONE || setting > WMT_PROXY_SETTING_BROWSER)
        return E_INVALIDARG;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        config.setting = setting;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::GetProxyHostName(LPCWSTR protocol, WCHAR* host, DWORD* length)
{
    if (!length)
        return E_POINTER;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        const std::u16string text = ocom::Utf8ToWide(config.host);
        // Counts UTF-16 units and the terminator, so the host "proxy" needs 6.
        const auto needed = static_cast<DWORD>(text.size() + 1);
        // A null host asks for the size and succeeds; a buffer that is too small fails. Both put
        // the needed length in *length, so that the caller can allocate and call again.
        if (!host || *length < needed) {
            *length = needed;
            return host ? ASF_E_BUFFERTOOSMALL : S_OK;
        }
        std::copy(text.begin(), text.end(), host);
        host[text.size()] = 0;
        *length = needed;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::SetProxyHostName(LPCWSTR protocol, LPCWSTR host)
{
    return WithProxy(protocol, [&](ProxyConfig& config) {
        config.host = Utf8(host);
        // Naming a host also switches the protocol to the manual proxy, and a null or empty name
        // switches it off, overriding an earlier SetProxySettings.
        config.setting = config.host.empty() ? WMT_PROXY_SETTING_NONE : WMT_PROXY_SETTING_MANUAL;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::GetProxyPort(LPCWSTR protocol, DWORD* port)
{
    if (!port)
        return E_POINTER;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        *port = config.port;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::SetProxyPort(LPCWSTR protocol, DWORD port)
{
    // ChooseProxy narrows the port to 16 bits, so a larger one would silently turn into another
    // port.
    if (port > 65535)
        return E_INVALIDARG;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        config.port = port;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::GetProxyBypassForLocal(LPCWSTR protocol, BOOL* bypass)
{
    if (!bypass)
        return E_POINTER;
    return WithProxy(protocol, [&](ProxyConfig& config) {
        *bypass = config.bypassLocal;
        return S_OK;
    });
}

STDMETHODIMP CWMReader::SetProxyBypassForLocal(LPCWSTR protocol, BOOL bypass)
{
    return WithProxy(protocol, [&](ProxyConfig& config) {
        config.bypassLocal = bypass ? TRUE : FALSE;
        return S_OK;
    });
}

// Every transport the reader has is always on: these are kept for callers.
STDMETHODIMP CWMReader::SetEnableHTTP(BOOL) { return S_OK; }
STDMETHODIMP CWMReader::SetEnableMulticast(BOOL) { return S_OK; }
STDMETHODIMP CWMReader::SetEnableTCP(BOOL) { return S_OK; }
STDMETHODIMP CWMReader::SetEnableUDP(BOOL) { return S_OK; }

// --- Profile and header ----------------------------------------------------------

STDMETHODIMP CWMReader::GetStreamCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
}

STDMETHODIMP CWMReader::GetStream(DWORD index, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    *config = nullptr;
    std::lock_guard lock(mutex_);
    // Goes by position from 0, while GetStreamByNumber goes by the stream's own number. Each call
    // creates a new configuration object that the caller must release.
    if (index >= streams_.size())
        return E_INVALIDARG;
    *config = CStreamConfig::Create(streams_[index]);
    return *config ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CWMReader::GetStreamByNumber(WORD number, IWMStreamConfig** config)
{
    if (!config)
        return E_POINTER;
    *config = nullptr;
    std::lock_guard lock(mutex_);
    for (const StreamProfile& stream : streams_) {
        if (stream.number == number) {
            *config = CStreamConfig::Create(stream);
            return *config ? S_OK : E_OUTOFMEMORY;
        }
    }
    return E_INVALIDARG;
}

STDMETHODIMP CWMReader::GetAttributeCount(WORD, WORD* count) { return attributes_.GetCount(count); }

STDMETHODIMP CWMReader::GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                           WORD* length)
{
    return attributes_.GetByName(streamNumber, name, type, value, length);
}

STDMETHODIMP CWMReader::SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD)
{
    return NS_E_INVALID_REQUEST;  // a stream's header is read, not written
}

// Returns a copy made under the lock, so the caller's list stays whole when Close clears the
// reader's own.
std::vector<StreamProfile> CWMReader::Streams()
{
    std::lock_guard lock(mutex_);
    return streams_;
}

uint32_t CWMReader::PacketSize()
{
    std::lock_guard lock(mutex_);
    return packetSize_;
}

}  // namespace owmf
