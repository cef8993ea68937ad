// The ripper doubles' module: CForklineDouble, CWindowsMediaDouble and the
// CRipperDoubles access object. Test code only.
#include "ripper_doubles.h"

#include "com/server.h"
#include "com/window.h"

#include "win32/sync.h"
#include "win32/thread.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Stands in for two streaming rippers as COM objects whose behaviour a test chooses. Enter writes
// a call to the log and returns the HRESULT set for that member, and the asynchronous requests and
// stops build on it. Their events are posted as steps to the object's own window, and OnStep
// raises them when the thread pumps messages, so no scripted event fires inside the request
// itself. Decoded audio comes from a worker thread instead, which StopWorker ends and joins. Live
// objects are listed in one registry under a mutex, from which CRipperDoubles hands them to tests.
constexpr UINT WM_DOUBLE_STEP = WM_USER + 10;
// The engine's status codes for a source it cannot serve.
constexpr LONG kNoIcyCode = -11;
constexpr LONG kInvalidUrl = -3;
constexpr LONG kRecvFailed = -7;
// Used both for the track events and for the file and track name properties, so the two agree.
constexpr char kTrackName[] = "Artist - Title";
constexpr LONG kSampleRate = 44100;
constexpr LONG kChannels = 2;
// 44100 * 2 * 2 = 176400; the last factor is the two bytes of one sample.
constexpr LONG kBytesPerSecond = kSampleRate * kChannels * 2;

// The underlying type is WPARAM because a step travels as the wParam of WM_DOUBLE_STEP and is cast
// back in OnStep.
enum ScriptStep : WPARAM {
    kStepConnecting,
    kStepConnected,
    kStepPlayingTrack,
    kStepStartAudio,
    kStepRippingError,
    kStepHiddenNetworkError,
    kStepNetworkError,
    kStepFinishTrack,
    kStepDisconnected,
};

// The live doubles of this module, by kind; the apartment thread adds and
// removes them, tests read them.
struct LiveDoubles {
    std::mutex mutex;
    // Raw pointers without a reference, so that being listed does not keep an object alive;
    // FinalRelease must take the entry out. The index is the RipperDoubleKind value, so a further
    // kind needs larger arrays here.
    std::vector<IRipperDouble*> alive[2];  // guarded by mutex
    // Only grows: a released object leaves alive but stays counted here.
    LONG created[2] = {0, 0};  // guarded by mutex
};

// The local static is built on first use, and the language makes that initialization thread-safe.
LiveDoubles& Doubles()
{
    static LiveDoubles doubles;
    return doubles;
}

// A null BSTR gets a visible marker, so the log can show a missing argument.
std::string Text(BSTR text) { return text ? ocom::FromBSTR(text) : "<null>"; }

// T is the concrete class, which the bases need for its interface map. Kind picks the registry
// slot, the reported name, the answer to synchronous requests and the default script at compile
// time.
template <class T, RipperDoubleKind Kind>
class CRipperDouble : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDispatchImpl<T, IXStreamRipper>,
                      public IDispatchImpl<T, IXEqulazer>,
                      public IConnectionPointContainerImpl<T>,
                      public CProxy_IXStreamRipperEvents<T>,
                      public IRipperDouble,
                      public CWindowImpl<T> {
public:
    BEGIN_CONNECTION_POINT_MAP(T)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CRipperDouble)
    MESSAGE_HANDLER(WM_DOUBLE_STEP, OnStep)
    END_MSG_MAP()

    HRESULT FinalConstruct()
    {
        // The window comes first because the steps are posted to it. If it cannot be made, the
        // object fails to construct and is neither listed nor counted.
        if (!this->Create())
            return E_FAIL;
        std::lock_guard lock(Doubles().mutex);
        // Appending keeps the list in creation order, which the index of GetDouble relies on.
        Doubles().alive[Kind].push_back(this);
        ++Doubles().created[Kind];
        return S_OK;
    }
    void FinalRelease()
    {
        // The worker uses this object for its events, so it must have ended before anything else
        // is taken down.
        StopWorker();
        this->DestroyWindow();
        // Locked only after the join, so this thread does not wait for the worker while holding
        // the registry.
        std::lock_guard lock(Doubles().mutex);
        std::erase(Doubles().alive[Kind], static_cast<IRipperDouble*>(this));
    }

    // IXRipperConfigurator
    STDMETHOD(get_BufferSize)(LONG* pVal) override { return GetLong("BufferSize", pVal); }
    // Settings go through PutLong and PutText, which keep the old value when the test has made the
    // put fail.
    STDMETHOD(put_BufferSize)(LONG newVal) override { return PutLong("BufferSize", newVal); }
    // Answers directly without Enter, so it leaves no line in the log and SetResult does not
    // affect it.
    STDMETHOD(get_Name)(BSTR* pVal) override
    {
        *pVal = ocom::ToBSTR(Kind == kForklineDouble ? "Forkline double" : "MMSStreamRipper double");
        return S_OK;
    }
    STDMETHOD(get_Volume)(LONG* pVal) override { return GetLong("Volume", pVal); }
    STDMETHOD(put_Volume)(LONG newVal) override { return PutLong("Volume", newVal); }
    STDMETHOD(get_OutputDir)(BSTR* pVal) override { return GetText("OutputDir", pVal); }
    STDMETHOD(put_OutputDir)(BSTR newVal) override { return PutText("OutputDir", newVal); }
    STDMETHOD(get_AutoReconnect)(LONG* pVal) override { return GetLong("AutoReconnect", pVal); }
    STDMETHOD(put_AutoReconnect)(LONG newVal) override { return PutLong("AutoReconnect", newVal); }
    STDMETHOD(get_SeperateDirs)(LONG* pVal) override { return GetLong("SeperateDirs", pVal); }
    STDMETHOD(put_SeperateDirs)(LONG newVal) override { return PutLong("SeperateDirs", newVal); }
    STDMETHOD(get_DateTimeDirs)(LONG* pVal) override { return GetLong("DateTimeDirs", pVal); }
    STDMETHOD(put_DateTimeDirs)(LONG newVal) override { return PutLong("DateTimeDirs", newVal); }
    STDMETHOD(get_OverWriteExistingTracks)(LONG* pVal) override { return GetLong("OverWriteExistingTracks", pVal); }
    STDMETHOD(put_OverWriteExistingTracks)(LONG newVal) override { return PutLong("OverWriteExistingTracks", newVal); }
    STDMETHOD(get_RelayPort)(LONG* pVal) override { return GetLong("RelayPort", pVal); }
    STDMETHOD(put_RelayPort)(LONG newVal) override { return PutLong("RelayPort", newVal); }
    STDMETHOD(get_SearchPortsForRelay)(LONG* pVal) override { return GetLong("SearchPortsForRelay", pVal); }
    STDMETHOD(put_SearchPortsForRelay)(LONG newVal) override { return PutLong("SearchPortsForRelay", newVal); }
    STDMETHOD(get_MaxPortNumberForRelay)(LONG* pVal) override { return GetLong("MaxPortNumberForRelay", pVal); }
    STDMETHOD(put_MaxPortNumberForRelay)(LONG newVal) override { return PutLong("MaxPortNumberForRelay", newVal); }
    STDMETHOD(get_RecognizeTrackNames)(LONG* pVal) override { return GetLong("RecognizeTrackNames", pVal); }
    STDMETHOD(put_RecognizeTrackNames)(LONG newVal) override { return PutLong("RecognizeTrackNames", newVal); }
    STDMETHOD(get_UserAgentName)(BSTR* pVal) override { return GetText("UserAgentName", pVal); }
    STDMETHOD(put_UserAgentName)(BSTR newVal) override { return PutText("UserAgentName", newVal); }
    STDMETHOD(get_Proxy)(BSTR* pVal) override { return GetText("Proxy", pVal); }
    STDMETHOD(put_Proxy)(BSTR newVal) override { return PutText("Proxy", newVal); }

    // IXStreamRipper
    STDMETHOD(Play)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override
    {
        return Synchronous("Play", MediaUrl, bFilePath, lParam);
    }
    STDMETHOD(Record)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override
    {
        return Synchronous("Record", MediaUrl, bFilePath, lParam);
    }
    // The four stop members behave alike and differ only in the name they log.
    STDMETHOD(StopRecord)() override { return Stop("StopRecord"); }
    STDMETHOD(StopPlay)() override { return Stop("StopPlay"); }
    STDMETHOD(AsyncPlay)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override
    {
        return Asynchronous("AsyncPlay", MediaUrl, bFilePath, lParam);
    }
    STDMETHOD(AsyncRecord)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override
    {
        return Asynchronous("AsyncRecord", MediaUrl, bFilePath, lParam);
    }
    STDMETHOD(AsyncStopRecord)() override { return Stop("AsyncStopRecord"); }
    STDMETHOD(AsyncStopPlay)() override { return Stop("AsyncStopPlay"); }
    STDMETHOD(SourceIndentify)(BSTR MediaUrl, LONG* pVal) override
    {
        *pVal = 1;
        return Enter("SourceIndentify|" + Text(MediaUrl));
    }
    STDMETHOD(ShutDown)() override
    {
        // The shutdown takes effect even if the test chose a failing result for this member, since
        // Enter comes afterwards.
        ShutDownRipper();
        return Enter("ShutDown");
    }
    STDMETHOD(Seek)(LONG Position) override { return Enter("Seek|" + std::to_string(Position)); }
    STDMETHOD(get_MediaUrl)(BSTR* pVal) override
    {
        *pVal = ocom::ToBSTR(url_);
        return Enter("get_MediaUrl");
    }
    STDMETHOD(get_Connecting)(LONG* pVal) override { return Status("get_Connecting", 0, pVal); }
    // After a served AsyncRecord this reads 2 and get_Playing reads 1; after a served AsyncPlay
    // they read 0 and 1.
    STDMETHOD(get_Recording)(LONG* pVal) override { return Status("get_Recording", isRecording_ ? 2 : 0, pVal); }
    STDMETHOD(get_Playing)(LONG* pVal) override { return Status("get_Playing", isActive_ ? 1 : 0, pVal); }
    STDMETHOD(get_TotalRippedDataSize)(LONG* pVal) override { return Status("get_TotalRippedDataSize", 4096, pVal); }
    STDMETHOD(get_StreamName)(BSTR* pVal) override { return Info("get_StreamName", "Double FM", pVal); }
    STDMETHOD(get_ServerName)(BSTR* pVal) override { return Info("get_ServerName", "double/1.0", pVal); }
    STDMETHOD(get_StreamBitRate)(LONG* pVal) override { return Status("get_StreamBitRate", 128, pVal); }
    STDMETHOD(get_RecordFileName)(BSTR* pVal) override { return Info("get_RecordFileName", kTrackName, pVal); }
    STDMETHOD(get_RecordFilePath)(BSTR* pVal) override { return Info("get_RecordFilePath", "/rec/a.mp3", pVal); }
    STDMETHOD(get_RecordFileSize)(LONG* pVal) override { return Status("get_RecordFileSize", 2048, pVal); }
    STDMETHOD(get_PlayingTrackName)(BSTR* pVal) override { return Info("get_PlayingTrackName", kTrackName, pVal); }
    // The object is its own equalizer, so the caller gets another interface of the same object
    // with a reference to release. A result chosen to fail leaves the output null.
    STDMETHOD(get_Equlazer)(IDispatch** pVal) override
    {
        *pVal = nullptr;
        HRESULT hr = Enter("get_Equlazer");
        if (FAILED(hr))
            return hr;
        *pVal = static_cast<IXEqulazer*>(this);
        (*pVal)->AddRef();
        return S_OK;
    }

    // IXEqulazer
    STDMETHOD(Initialize)(BSTR xmlFilePath) override { return Enter("Equalizer.Initialize|" + Text(xmlFilePath)); }
    STDMETHOD(Serialize)(BSTR xmlFilePath) override { return Enter("Equalizer.Serialize|" + Text(xmlFilePath)); }
    STDMETHOD(SetBand)(FLOAT band, INT index) override
    {
        // A stream prints the float in short form: band 1.5 at index 3 logs
        // "Equalizer.SetBand|1.5|3", where std::to_string would give 1.500000.
        std::ostringstream line;
        line << "Equalizer.SetBand|" << band << "|" << index;
        return Enter(line.str());
    }
    STDMETHOD(get_Enable)(LONG* pVal) override { return Status("Equalizer.get_Enable", equalizerEnabled_, pVal); }
    STDMETHOD(put_Enable)(LONG newVal) override
    {
        // Stored before the result is looked up, so unlike in PutLong the new value stays even
        // when the call is told to fail.
        equalizerEnabled_ = newVal;
        return Enter("Equalizer.put_Enable|" + std::to_string(newVal));
    }
    STDMETHOD(get_Preamp)(FLOAT* pVal) override
    {
        *pVal = preamp_;
        return Enter("Equalizer.get_Preamp");
    }
    STDMETHOD(put_Preamp)(FLOAT newVal) override
    {
        preamp_ = newVal;
        std::ostringstream line;
        line << "Equalizer.put_Preamp|" << newVal;
        return Enter(line.str());
    }

    STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override
    {
        // Uses ResultFor rather than Enter: a test can make connecting a sink fail, but the lookup
        // is not logged.
        HRESULT hr = ResultFor("FindConnectionPoint");
        if (FAILED(hr)) {
            *point = nullptr;
            return hr;
        }
        return IConnectionPointContainerImpl<T>::FindConnectionPoint(iid, point);
    }

    // IRipperDouble
    STDMETHOD(GetCalls)(BSTR* lines) override
    {
        // Each call ends in a newline, the last one too. Reading does not empty the log;
        // ClearCalls does.
        std::string all;
        for (const std::string& call : calls_)
            all += call + "\n";
        *lines = ocom::ToBSTR(all);
        return S_OK;
    }
    STDMETHOD(ClearCalls)() override
    {
        calls_.clear();
        return S_OK;
    }
    STDMETHOD(SetResult)(BSTR member, HRESULT hr) override
    {
        // The key must equal the logged text before the first "|", such as "put_Volume" or
        // "Equalizer.SetBand". Setting S_OK overwrites an earlier failure.
        results_[Text(member)] = hr;
        return S_OK;
    }
    STDMETHOD(SetScript)(LONG script) override
    {
        // Read when the next asynchronous request arrives; steps already posted are not changed.
        script_ = script;
        return S_OK;
    }
    STDMETHOD(RaiseEvent)(DISPID dispid, DISPPARAMS* params, HRESULT* result) override
    {
        // What the sinks answered goes to the optional result, while the method's own return value
        // stays S_OK.
        HRESULT hr = this->m_connectionPoint.FireDispatch(dispid, params);
        if (result)
            *result = hr;
        return S_OK;
    }
    STDMETHOD(StartDecodedAudio)(LONG count, LONG pauseUs) override
    {
        // Ends an earlier worker first, so that at most one runs and the fields below are not
        // rewritten while it reads them. StopWorker leaves the stop flag set, so the flag must be
        // cleared after it and before the thread starts.
        StopWorker();
        stopWorker_ = false;
        raised_ = 0;
        workerCount_ = count;
        workerPauseUs_ = pauseUs;
        // A copy for the worker, because a later request changes cookie_ on another thread while
        // audio may still be running.
        workerCookie_ = cookie_;
        worker_ = CreateThread(nullptr, 0, &CRipperDouble::RaiseDecodedAudio, this, 0, nullptr);
        return worker_ ? S_OK : E_FAIL;
    }
    STDMETHOD(StopDecodedAudio)(LONG* raised) override
    {
        // Joining first makes the count final. With no worker running, the count of the last run
        // is returned.
        StopWorker();
        if (raised)
            *raised = raised_;
        return S_OK;
    }
    STDMETHOD(get_SinkCount)(LONG* count) override
    {
        *count = static_cast<LONG>(this->m_connectionPoint.SinkCount());
        return S_OK;
    }

protected:
    // Unlike Stop, this posts no finishing steps. Nothing clears isShutDown_ again, so later
    // requests are still logged but their steps are dropped in OnStep.
    void ShutDownRipper()
    {
        StopWorker();
        isShutDown_ = true;  // queued steps raise nothing any more
        isActive_ = isRecording_ = false;
    }

    // A member the test never named succeeds.
    HRESULT ResultFor(const std::string& member) const
    {
        auto found = results_.find(member);
        return found == results_.end() ? S_OK : found->second;
    }
    // Records the call; the result the test chose for its member.
    HRESULT Enter(const std::string& call)
    {
        // Logged before the result is looked up, so calls that are told to fail appear too.
        calls_.push_back(call);
        // "Seek|30" is looked up as "Seek"; without a "|" find returns npos and the whole text is
        // the name.
        return ResultFor(call.substr(0, call.find('|')));
    }

private:
    // A setting that was never put and has no initial value reads as 0. The value is written even
    // when the chosen result is a failure.
    HRESULT GetLong(const std::string& name, LONG* pVal)
    {
        auto found = longs_.find(name);
        *pVal = found == longs_.end() ? 0 : found->second;
        return Enter("get_" + name);
    }
    HRESULT PutLong(const std::string& name, LONG value)
    {
        // Putting 50 into Volume logs "put_Volume|50".
        HRESULT hr = Enter("put_" + name + "|" + std::to_string(value));
        if (SUCCEEDED(hr))
            longs_[name] = value;
        return hr;
    }
    HRESULT GetText(const std::string& name, BSTR* pVal)
    {
        *pVal = ocom::ToBSTR(texts_[name]);
        return Enter("get_" + name);
    }
    HRESULT PutText(const std::string& name, BSTR value)
    {
        HRESULT hr = Enter("put_" + name + "|" + Text(value));
        if (SUCCEEDED(hr))
            texts_[name] = Text(value);
        return hr;
    }
    HRESULT Status(const std::string& call, LONG value, LONG* pVal)
    {
        *pVal = value;
        return Enter(call);
    }
    HRESULT Info(const std::string& call, const char* value, BSTR* pVal)
    {
        *pVal = ocom::ToBSTR(value);
        return Enter(call);
    }

    // Builds lines such as "AsyncPlay|<null>|/rec|7", with the member first so that Enter can cut
    // it off.
    std::string Request(const char* member, BSTR url, BSTR path, LONG lParam)
    {
        return std::string(member) + "|" + Text(url) + "|" + Text(path) + "|" + std::to_string(lParam);
    }
    // Only logs and answers: no state changes and no event follows.
    HRESULT Synchronous(const char* member, BSTR url, BSTR path, LONG lParam)
    {
        HRESULT hr = Enter(Request(member, url, path, lParam));
        // Applies only while the result is S_OK, so a failure chosen by the test, such as E_FAIL,
        // is returned as it is.
        if (Kind == kWindowsMediaDouble && hr == S_OK)
            return E_NOTIMPL;  // as the Windows Media ripper answers synchronous requests
        return hr;
    }
    HRESULT Asynchronous(const char* member, BSTR url, BSTR path, LONG lParam)
    {
        HRESULT hr = Enter(Request(member, url, path, lParam));
        // A request told to fail keeps the address, cookie and state of the one before it and
        // posts nothing.
        if (FAILED(hr))
            return hr;
        // OnStep reads url_ and cookie_ when a message runs, not when it was posted, so both must
        // be set before the message loop gets to the steps.
        url_ = Text(url);
        cookie_ = lParam;
        isRecording_ = std::string(member) == "AsyncRecord";
        LONG script = script_;
        // rfind with position 0 tests only the start of the text, and case matters. An address
        // starting with "mms:" is refused by the Forkline double but served by the Windows Media
        // one.
        if (script == kScriptDefault)
            script = (Kind == kForklineDouble && url_.rfind("mms:", 0) == 0) ? kScriptRefuse : kScriptServe;
        switch (script) {
        case kScriptServe:
        case kScriptServeWithAudio:
            // Set at once, so get_Playing reads 1 before OnConnecting has been raised.
            isActive_ = true;
            PostSteps({kStepConnecting, kStepConnected, kStepPlayingTrack});
            // Posted last, so the worker starts only after the track has been announced.
            if (script == kScriptServeWithAudio)
                PostSteps({kStepStartAudio});
            break;
        // isActive_ is not set here: the script ends with its own disconnect, so a later stop has
        // nothing to finish unless an earlier request was still active.
        case kScriptRefuse:
            PostSteps(
                {kStepConnecting, kStepRippingError, kStepHiddenNetworkError, kStepNetworkError, kStepDisconnected});
            break;
        // kScriptQuiet and unknown values end here: the request is remembered but no step is
        // posted.
        default: break;
        }
        return S_OK;
    }
    HRESULT Stop(const char* member)
    {
        HRESULT hr = Enter(member);
        // The stop is carried out whatever result was chosen. A running worker is joined before
        // the steps are posted, so its events come before the end of the track.
        StopWorker();
        // A second stop finds the flag cleared and does not announce the end again.
        if (isActive_) {
            isActive_ = isRecording_ = false;
            PostSteps({kStepFinishTrack, kStepDisconnected});
        }
        return hr;
    }

    // Posting returns at once, and messages posted by one thread to a window are retrieved in
    // order, so the list order is the event order.
    void PostSteps(std::initializer_list<ScriptStep> steps)
    {
        for (ScriptStep step : steps)
            this->PostMessage(WM_DOUBLE_STEP, step, 0);
    }
    LRESULT OnStep(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        // Steps posted before a shutdown may still be in the queue; they are swallowed here.
        if (isShutDown_)
            return 0;
        // Local copies, because a sink may start a new request from inside the event and so
        // replace url_.
        CComBSTR url(url_);
        CComBSTR track(kTrackName);
        switch (static_cast<ScriptStep>(wParam)) {
        case kStepConnecting: this->Fire_OnConnecting(url, cookie_); break;
        case kStepConnected: this->Fire_OnConnected(url, cookie_); break;
        case kStepPlayingTrack: this->Fire_OnPlayingNewTrack(track, cookie_); break;
        // -1 runs until stopped, with a pause of 200 microseconds between events.
        case kStepStartAudio: StartDecodedAudio(-1, 200); break;
        case kStepRippingError: this->Fire_OnRippingError(kNoIcyCode, CComBSTR("NO_ICY_CODE"), cookie_); break;
        case kStepHiddenNetworkError: this->Fire_OnNetworkError(kInvalidUrl, CComBSTR("INVALID_URL"), cookie_); break;
        case kStepNetworkError: this->Fire_OnNetworkError(kRecvFailed, CComBSTR("RECV_FAILED"), cookie_); break;
        case kStepFinishTrack: this->Fire_OnFinishRippingTrack(track, cookie_); break;
        case kStepDisconnected: this->Fire_OnDisconnected(url, cookie_); break;
        }
        return 0;
    }
    // The wave-out thread's part: OnDecodedAudio with a header that lives
    // for the event only.
    static DWORD WINAPI RaiseDecodedAudio(LPVOID parameter)
    {
        // CreateThread takes a plain function, so the object arrives through the thread parameter.
        auto* self = static_cast<CRipperDouble*>(parameter);
        struct {
            char data[64];
            DWORD length;
        } header{};
        header.length = sizeof header.data;
        // A negative count has no limit and 0 raises nothing. The stop flag is checked before each
        // event, so an event under way is finished first.
        for (LONG i = 0; (self->workerCount_ < 0 || i < self->workerCount_) && !self->stopWorker_; ++i) {
            self->Fire_OnDecodedAudio(reinterpret_cast<LONG_PTR>(&header), kSampleRate, kChannels, kBytesPerSecond,
                                      self->workerCookie_);
            // Counted after the sinks have returned, so an event still being handled is not
            // included.
            ++self->raised_;
            if (self->workerPauseUs_ > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(self->workerPauseUs_));
        }
        return 0;
    }
    // The wait serves messages sent to this thread, as a sink on the worker
    // may send one here.
    void StopWorker()
    {
        // Must be set before the wait, as a worker with a negative count would otherwise never
        // end.
        stopWorker_ = true;
        // A null handle means there is nothing to join, so every path that stops or restarts audio
        // may call this repeatedly.
        if (worker_) {
            // Must not run on the worker itself, which would then wait for its own end.
            WaitForSingleObject(worker_, INFINITE);
            CloseHandle(worker_);
            worker_ = nullptr;
        }
    }

    std::vector<std::string> calls_;
    std::map<std::string, HRESULT> results_;
    // Keys are property names without "get_" or "put_". These two start with values of their own;
    // the other numeric settings read as 0 until put.
    std::map<std::string, LONG> longs_{{"BufferSize", kDoubleBufferSize}, {"Volume", kDoubleVolume}};
    std::map<std::string, std::string> texts_;
    LONG script_ = kScriptDefault;
    std::string url_;
    LONG cookie_ = 0;
    bool isActive_ = false;
    bool isRecording_ = false;
    bool isShutDown_ = false;
    LONG equalizerEnabled_ = 0;
    FLOAT preamp_ = 0.0f;
    HANDLE worker_ = nullptr;
    LONG workerCount_ = 0;  // set before the worker starts
    LONG workerPauseUs_ = 0;
    LONG workerCookie_ = 0;
    // Atomic because the stopping thread writes it while the worker reads it.
    std::atomic<bool> stopWorker_{false};
    // Atomic because the worker increments it while another thread may read it.
    std::atomic<LONG> raised_{0};
};

// Adds IXMp3Forkline and its ShutDownEx to the shared behaviour.
class CForklineDouble : public CRipperDouble<CForklineDouble, kForklineDouble>,
                        public CComCoClass<CForklineDouble, &CLSID_TestForkline>,
                        public IXMp3Forkline {
public:
    static ocom::ClassRegistration GetRegistration() { return capturehub::test::ForklineDoubleRegistration(); }

    // Both dual interfaces derive from IDispatch, so the map has to name one: a query for
    // IDispatch gets the ripper's, and the equalizer's is reached through IXEqulazer.
    BEGIN_COM_MAP(CForklineDouble)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IXMp3Forkline)
    COM_INTERFACE_ENTRY(IRipperDouble)
    END_COM_MAP()

    STDMETHOD(ShutDownEx)() override
    {
        // Same effect as ShutDown but logged under its own name, so a test can tell which of the
        // two was called.
        ShutDownRipper();
        return Enter("ShutDownEx");
    }
};

// Has no entry for IXMp3Forkline, so a query for it fails and ShutDownEx cannot be reached.
class CWindowsMediaDouble : public CRipperDouble<CWindowsMediaDouble, kWindowsMediaDouble>,
                            public CComCoClass<CWindowsMediaDouble, &CLSID_TestMmsRipper> {
public:
    static ocom::ClassRegistration GetRegistration() { return capturehub::test::WindowsMediaDoubleRegistration(); }

    BEGIN_COM_MAP(CWindowsMediaDouble)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IRipperDouble)
    END_COM_MAP()
};

// Holds no state of its own: it reads the module's registry, so every instance sees the same
// doubles.
class CRipperDoubles : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CRipperDoubles, &CLSID_RipperDoubles>,
                       public IRipperDoubles {
public:
    static ocom::ClassRegistration GetRegistration() { return capturehub::test::RipperDoublesRegistration(); }

    BEGIN_COM_MAP(CRipperDoubles)
    COM_INTERFACE_ENTRY(IRipperDoubles)
    END_COM_MAP()

    STDMETHOD(GetDouble)(LONG kind, LONG index, IRipperDouble** ripper) override
    {
        *ripper = nullptr;
        // The kind indexes the registry arrays, so other values must be turned away before the
        // access.
        if (kind != kForklineDouble && kind != kWindowsMediaDouble)
            return E_INVALIDARG;
        // Held until after AddRef, so the list cannot change between the range check and taking
        // the reference.
        std::lock_guard lock(Doubles().mutex);
        const std::vector<IRipperDouble*>& alive = Doubles().alive[kind];
        // With two live doubles, 0 and 1 are valid, 2 fails and a negative index gives the later
        // one. With none alive, every index fails.
        if (alive.empty() || index >= static_cast<LONG>(alive.size()))
            return E_FAIL;
        *ripper = index < 0 ? alive.back() : alive[static_cast<size_t>(index)];
        (*ripper)->AddRef();
        return S_OK;
    }
    STDMETHOD(GetCounts)(LONG kind, LONG* created, LONG* alive) override
    {
        // Both outputs are left untouched for an unknown kind.
        if (kind != kForklineDouble && kind != kWindowsMediaDouble)
            return E_INVALIDARG;
        // One lock covers both reads, so the numbers belong together: two created and one released
        // gives 2 and 1.
        std::lock_guard lock(Doubles().mutex);
        *created = Doubles().created[kind];
        *alive = static_cast<LONG>(Doubles().alive[kind].size());
        return S_OK;
    }
};

}  // namespace

// Each entry ties a CLSID to its class for the module; the CLSID must be the one the class passes
// to CComCoClass.
OBJECT_ENTRY_AUTO(CLSID_TestForkline, CForklineDouble)
OBJECT_ENTRY_AUTO(CLSID_TestMmsRipper, CWindowsMediaDouble)
OBJECT_ENTRY_AUTO(CLSID_RipperDoubles, CRipperDoubles)
OCOM_SERVER_ENTRY_POINTS()
