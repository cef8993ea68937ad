// The reader (WMCreateReader): opens one URL on a thread of its own, reports
// its statuses, buffers, and delivers the stream's samples to the callback:
// decoded and paced in real time, or, for the streams asked for with
// SetReceiveStreamSamples, compressed and as fast as the user clock allows.
//
// Threads: the calls come from the owner's thread; the reader's thread
// makes every callback. Open, Start, DeliverTime and the settings hand over
// under mutex_; Stop and Close raise the cancel signal and join the thread,
// so no callback comes after Close returns.
#pragma once

#include "asf_demuxer.h"
#include "asf_source.h"
#include "media_objects.h"

#include "com/object.h"
#include "com/ptr.h"
#include "wmf/wmsdkidl.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace owmf {

class CWMReader : public CComObjectRootEx<CComMultiThreadModel>,
                  public IWMReader,
                  public IWMReaderAdvanced2,
                  public IWMReaderNetworkConfig,
                  public IWMProfile,
                  public IWMHeaderInfo,
                  public IProfileData,
                  private LoginPrompt {
public:
    BEGIN_COM_MAP(CWMReader)
    COM_INTERFACE_ENTRY(IWMReader)
    COM_INTERFACE_ENTRY(IWMReaderAdvanced2)
    COM_INTERFACE_ENTRY2(IWMReaderAdvanced, IWMReaderAdvanced2)
    COM_INTERFACE_ENTRY(IWMReaderNetworkConfig)
    COM_INTERFACE_ENTRY(IWMProfile)
    COM_INTERFACE_ENTRY(IWMHeaderInfo)
    COM_INTERFACE_ENTRY(IProfileData)
    END_COM_MAP()

    void FinalRelease();

    // IWMReader
    STDMETHOD(Open)(LPCWSTR url, IWMReaderCallback* callback, void* context) override;
    STDMETHOD(Close)() override;
    STDMETHOD(GetOutputCount)(DWORD* count) override;
    STDMETHOD(GetOutputProps)(DWORD outputNumber, IWMOutputMediaProps** props) override;
    STDMETHOD(SetOutputProps)(DWORD outputNumber, IWMOutputMediaProps* props) override;
    STDMETHOD(Start)(QWORD start, QWORD duration, float rate, void* context) override;
    STDMETHOD(Stop)() override;
    STDMETHOD(Pause)() override;
    STDMETHOD(Resume)() override;

    // IWMReaderAdvanced
    STDMETHOD(SetUserProvidedClock)(BOOL userClock) override;
    STDMETHOD(GetUserProvidedClock)(BOOL* userClock) override;
    STDMETHOD(DeliverTime)(QWORD time) override;
    STDMETHOD(SetManualStreamSelection)(BOOL selection) override;
    STDMETHOD(GetManualStreamSelection)(BOOL* selection) override;
    STDMETHOD(SetReceiveStreamSamples)(WORD streamNumber, BOOL receive) override;
    STDMETHOD(GetReceiveStreamSamples)(WORD streamNumber, BOOL* receive) override;
    STDMETHOD(GetBufferProgress)(DWORD* percent, QWORD* bufferingTime) override;

    // IWMReaderNetworkConfig
    STDMETHOD(GetBufferingTime)(QWORD* bufferingTime) override;
    STDMETHOD(SetBufferingTime)(QWORD bufferingTime) override;
    STDMETHOD(GetProxySettings)(LPCWSTR protocol, WMT_PROXY_SETTINGS* setting) override;
    STDMETHOD(SetProxySettings)(LPCWSTR protocol, WMT_PROXY_SETTINGS setting) override;
    STDMETHOD(GetProxyHostName)(LPCWSTR protocol, WCHAR* host, DWORD* length) override;
    STDMETHOD(SetProxyHostName)(LPCWSTR protocol, LPCWSTR host) override;
    STDMETHOD(GetProxyPort)(LPCWSTR protocol, DWORD* port) override;
    STDMETHOD(SetProxyPort)(LPCWSTR protocol, DWORD port) override;
    STDMETHOD(GetProxyBypassForLocal)(LPCWSTR protocol, BOOL* bypass) override;
    STDMETHOD(SetProxyBypassForLocal)(LPCWSTR protocol, BOOL bypass) override;
    STDMETHOD(SetEnableHTTP)(BOOL enable) override;
    STDMETHOD(SetEnableMulticast)(BOOL enable) override;
    STDMETHOD(SetEnableTCP)(BOOL enable) override;
    STDMETHOD(SetEnableUDP)(BOOL enable) override;

    // IWMProfile
    STDMETHOD(GetStreamCount)(DWORD* count) override;
    STDMETHOD(GetStream)(DWORD index, IWMStreamConfig** config) override;
    STDMETHOD(GetStreamByNumber)(WORD number, IWMStreamConfig** config) override;

    // IWMHeaderInfo
    STDMETHOD(GetAttributeCount)(WORD streamNumber, WORD* count) override;
    STDMETHOD(GetAttributeByName)
    (WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) override;
    STDMETHOD(SetAttribute)
    (WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length) override;

    // IProfileData
    std::vector<StreamProfile> Streams() override;
    uint32_t PacketSize() override;

private:
    enum class Phase { Closed, Opening, Opened, Streaming, Stopped };

    struct ProxyConfig {
        WMT_PROXY_SETTINGS setting = WMT_PROXY_SETTING_BROWSER;
        std::string host;
        DWORD port = 0;
        BOOL bypassLocal = TRUE;
    };

    // One output: a stream as the reader delivers it.
    struct Output {
        uint16_t number = 0;
        bool isAudio = false;
        std::unique_ptr<AudioDecoder> decoder;
        CComPtr<IWMOutputMediaProps> props;
    };

    ProxyConfig* ProxyFor(LPCWSTR protocol);
    // use(the settings of protocol) under the lock; E_INVALIDARG for a
    // protocol without any.
    template <class Use>
    HRESULT WithProxy(LPCWSTR protocol, Use use);
    ProxyChoice ChooseProxy(const std::string& scheme);
    void EndThread();

    // The reader's thread.
    void Run(const std::string& url, const SourceOptions& options);
    // A failure's reason, in words for the user, goes as the status's text.
    void Status(WMT_STATUS status, HRESULT hr, const std::string& reason = {});
    bool WaitForStart();
    void Stream(AsfDemuxer& demuxer);
    IoResult Buffer(AsfDemuxer& demuxer, std::deque<MediaSample>* queue, HRESULT* hr);
    bool WaitToDeliver(int64_t time, Clock::time_point started, QWORD lead);
    void Deliver(const MediaSample& sample);
    bool askLogin(const std::string& realm, const std::string& site, bool again, std::string* user,
                  std::string* password) override;

    std::mutex mutex_;
    std::condition_variable wake_;
    Phase phase_ = Phase::Closed;  // guarded by mutex_
    bool startRequested_ = false;  // guarded by mutex_
    bool stopRequested_ = false;  // guarded by mutex_
    bool userClock_ = false;  // guarded by mutex_
    bool manualSelection_ = false;  // guarded by mutex_
    bool clockGiven_ = false;  // guarded by mutex_
    QWORD deliverTime_ = 0;  // guarded by mutex_
    std::set<WORD> receiveStreamSamples_;  // guarded by mutex_
    QWORD bufferingTime_ = 50000000;  // guarded by mutex_; 5 s
    ProxyConfig httpProxy_, mmsProxy_;  // guarded by mutex_
    std::atomic<DWORD> bufferPercent_{0};

    // Set by the thread before it reports WMT_OPENED; read after that.
    std::vector<Output> outputs_;  // guarded by mutex_
    std::vector<StreamProfile> streams_;  // guarded by mutex_
    uint32_t packetSize_ = 0;  // guarded by mutex_
    AttributeTable attributes_;

    // The owner's callback, kept without a reference from Open to Close.
    IWMReaderCallback* callback_ = nullptr;
    IWMReaderCallbackAdvanced* advanced_ = nullptr;
    void* context_ = nullptr;
    std::string clientId_;
    CancelSignal cancel_;
    std::thread thread_;
};

}  // namespace owmf
