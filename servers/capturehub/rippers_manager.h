// The rippers manager: the one ripper the program talks to. It answers
// IXStreamRipper over two rippers of its own, the MP3 ripper (the loader
// "Forkline.Forkline") and the Windows Media ripper
// ("Asfcatch.MMSStreamRipper"), of which at most one is current. It caches
// the settings and copies them into a ripper that becomes current, forwards
// every call to the current ripper, starts each request on the MP3 ripper and
// falls back to the Windows Media ripper, relays the current ripper's events
// to its own sinks and hands out one equalizer that follows the MP3 ripper.
//
// Apartment-threaded: everything runs on the creating thread except the
// OnDecodedAudio relay, which runs on the engine's wave-out thread and
// touches only the sink list of the _IXStreamRipperEvents connection point
// (read under that point's lock, released before any sink is called).
#pragma once

#include "CapturehubLib.h"
#include "ForklineLib.h"
#include "servers/capturehub/equalizer_forwarder.h"

#include "com/dispevent.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"
#include "com/window.h"

#include <vector>

class CRippersManager : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CRippersManager, &CLSID_RippersManager>,
                        public IConnectionPointContainerImpl<CRippersManager>,
                        public IConnectionPointImpl<CRippersManager, &DIID__IRippersManagerEvents>,
                        public CProxy_IXStreamRipperEvents<CRippersManager>,
                        public IDispatchImpl<CRippersManager, IRippersManager, ocom::DispatchTraits<IXStreamRipper>>,
                        public CWindowImpl<CRippersManager> {
public:
    static constexpr char kMp3RipperProgId[] = "Forkline.Forkline";
    static constexpr char kWindowsMediaRipperProgId[] = "Asfcatch.MMSStreamRipper";
    // Posted to the hidden window to start the fallback once the MP3
    // ripper's event call has returned.
    static constexpr UINT WM_START_FALLBACK = WM_USER + 1;
    // The hidden window's timer that ends a fallback still opening when the
    // request's open time is up.
    static constexpr UINT_PTR kOpenTimerId = 1;
    // The whole open of a request, whichever ripper serves it: the time a
    // station has to answer with its stream (the rippers' own header
    // time-out), counted once.
    static constexpr ULONGLONG kOpenTimeoutMs = 30000;
    // A fallback is worth trying with at least this much of it left.
    static constexpr ULONGLONG kOpenTimeLeftMinMs = 1000;

    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CRippersManager)
    COM_INTERFACE_ENTRY(IRippersManager)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY(IXRipperConfigurator)
    COM_INTERFACE_ENTRY2(IDispatch, IRippersManager)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CRippersManager)
    CONNECTION_POINT_ENTRY(DIID__IRippersManagerEvents)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CRippersManager)
    MESSAGE_HANDLER(WM_START_FALLBACK, OnStartFallback)
    MESSAGE_HANDLER(WM_TIMER, OnOpenTimer)
    END_MSG_MAP()

    // The relay handlers of the current ripper's events, by dispid.
    OCOM_SINK_TABLE(CRippersManager)
    OCOM_DISP_METHOD(1, "OnConnecting", OnConnecting)
    OCOM_DISP_METHOD(2, "OnConnected", OnConnected)
    OCOM_DISP_METHOD(3, "OnDisconnected", OnDisconnected)
    OCOM_DISP_METHOD(4, "OnNetworkError", OnNetworkError)
    OCOM_DISP_METHOD(5, "OnAcquireCredentials", OnAcquireCredentials)
    OCOM_DISP_METHOD(6, "OnStartBuffering", OnStartBuffering)
    OCOM_DISP_METHOD(7, "OnBufferContentChanged", OnBufferContentChanged)
    OCOM_DISP_METHOD(8, "OnBufferFull", OnBufferFull)
    OCOM_DISP_METHOD(9, "OnRipperInternalMessage", OnRipperInternalMessage)
    OCOM_DISP_METHOD(10, "OnRipperIncomingMessage", OnRipperIncomingMessage)
    OCOM_DISP_METHOD(11, "OnRipperOutgoingMessage", OnRipperOutgoingMessage)
    OCOM_DISP_METHOD(12, "OnRippingNewTrack", OnRippingNewTrack)
    OCOM_DISP_METHOD(13, "OnPlayingNewTrack", OnPlayingNewTrack)
    OCOM_DISP_METHOD(14, "OnFinishRippingTrack", OnFinishRippingTrack)
    OCOM_DISP_METHOD(15, "OnRippingError", OnRippingError)
    OCOM_DISP_METHOD(16, "OnRippingProgress", OnRippingProgress)
    OCOM_DISP_METHOD(17, "OnAudioSettings", OnAudioSettings)
    OCOM_DISP_METHOD(18, "OnDecodedAudio", OnDecodedAudio)
    OCOM_DISP_METHOD(19, "OnAudioError", OnAudioError)
    OCOM_DISP_METHOD(20, "OnVideoSettings", OnVideoSettings)
    OCOM_DISP_METHOD(21, "OnDecodedVideo", OnDecodedVideo)
    OCOM_DISP_METHOD(22, "OnVideoError", OnVideoError)
    OCOM_END_DISPATCH_TABLE();

    HRESULT FinalConstruct();
    void FinalRelease();

    // Makes the ripper of progId current (exact names above): drops the
    // current one, advises the relay on the new one and copies the cached
    // settings into it. E_FAIL, and no ripper current, for a missing ripper.
    virtual HRESULT SelectRipper(BSTR progId);

    // IXRipperConfigurator
    STDMETHOD(get_BufferSize)(LONG* pVal) override;
    STDMETHOD(put_BufferSize)(LONG newVal) override;
    STDMETHOD(get_Name)(BSTR* pVal) override;
    STDMETHOD(get_Volume)(LONG* pVal) override;
    STDMETHOD(put_Volume)(LONG newVal) override;
    STDMETHOD(get_OutputDir)(BSTR* pVal) override;
    STDMETHOD(put_OutputDir)(BSTR newVal) override;
    STDMETHOD(get_AutoReconnect)(LONG* pVal) override;
    STDMETHOD(put_AutoReconnect)(LONG newVal) override;
    STDMETHOD(get_SeperateDirs)(LONG* pVal) override;
    STDMETHOD(put_SeperateDirs)(LONG newVal) override;
    STDMETHOD(get_DateTimeDirs)(LONG* pVal) override;
    STDMETHOD(put_DateTimeDirs)(LONG newVal) override;
    STDMETHOD(get_OverWriteExistingTracks)(LONG* pVal) override;
    STDMETHOD(put_OverWriteExistingTracks)(LONG newVal) override;
    STDMETHOD(get_RelayPort)(LONG* pVal) override;
    STDMETHOD(put_RelayPort)(LONG newVal) override;
    STDMETHOD(get_SearchPortsForRelay)(LONG* pVal) override;
    STDMETHOD(put_SearchPortsForRelay)(LONG newVal) override;
    STDMETHOD(get_MaxPortNumberForRelay)(LONG* pVal) override;
    STDMETHOD(put_MaxPortNumberForRelay)(LONG newVal) override;
    STDMETHOD(get_RecognizeTrackNames)(LONG* pVal) override;
    STDMETHOD(put_RecognizeTrackNames)(LONG newVal) override;
    STDMETHOD(get_UserAgentName)(BSTR* pVal) override;
    STDMETHOD(put_UserAgentName)(BSTR newVal) override;
    STDMETHOD(get_Proxy)(BSTR* pVal) override;
    STDMETHOD(put_Proxy)(BSTR newVal) override;

    // IXStreamRipper
    STDMETHOD(Play)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(Record)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(StopRecord)() override;
    STDMETHOD(StopPlay)() override;
    STDMETHOD(AsyncPlay)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(AsyncRecord)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(AsyncStopRecord)() override;
    STDMETHOD(AsyncStopPlay)() override;
    STDMETHOD(SourceIndentify)(BSTR MediaUrl, LONG* pVal) override;
    STDMETHOD(ShutDown)() override;
    STDMETHOD(Seek)(LONG Position) override;
    STDMETHOD(get_MediaUrl)(BSTR* pVal) override;
    STDMETHOD(get_Connecting)(LONG* pVal) override;
    STDMETHOD(get_Recording)(LONG* pVal) override;
    STDMETHOD(get_Playing)(LONG* pVal) override;
    STDMETHOD(get_TotalRippedDataSize)(LONG* pVal) override;
    STDMETHOD(get_StreamName)(BSTR* pVal) override;
    STDMETHOD(get_ServerName)(BSTR* pVal) override;
    STDMETHOD(get_StreamBitRate)(LONG* pVal) override;
    STDMETHOD(get_RecordFileName)(BSTR* pVal) override;
    STDMETHOD(get_RecordFilePath)(BSTR* pVal) override;
    STDMETHOD(get_RecordFileSize)(LONG* pVal) override;
    STDMETHOD(get_PlayingTrackName)(BSTR* pVal) override;
    STDMETHOD(get_Equlazer)(IDispatch** pVal) override;

private:
    using LongGetter = HRESULT (IXRipperConfigurator::*)(LONG*);
    using LongPutter = HRESULT (IXRipperConfigurator::*)(LONG);
    using TextGetter = HRESULT (IXRipperConfigurator::*)(BSTR*);
    using TextPutter = HRESULT (IXRipperConfigurator::*)(BSTR);
    using RequestCall = HRESULT (IXStreamRipper::*)(BSTR, BSTR, LONG);
    using StatusGetter = HRESULT (IXStreamRipper::*)(LONG*);
    using InfoTextGetter = HRESULT (IXStreamRipper::*)(BSTR*);

    // An error of the MP3 ripper held back while the Windows Media ripper
    // may still take the request over.
    struct HeldError {
        DISPID dispid;
        LONG code;
        CComBSTR text;
    };

    // Why the MP3 ripper's request ended, when no Windows Media server could
    // do better.
    enum class Verdict { Fallback, RefusedAddress, Mp3Reason, TimedOut };

    // The 13 settings a ripper gets when it becomes current.
    struct CachedSettings {
        LONG bufferSize = 0;
        LONG volume = 150;
        CComBSTR outputDir{""};
        LONG autoReconnect = 1;
        LONG seperateDirs = 1;
        LONG dateTimeDirs = 1;
        LONG overWriteExistingTracks = 0;
        LONG relayPort = 8000;
        LONG searchPortsForRelay = 0;
        LONG maxPortNumberForRelay = 8100;
        LONG recognizeTrackNames = 1;
        CComBSTR userAgentName{""};
        CComBSTR proxy{""};
    };

    HRESULT GetSetting(LongGetter getter, LONG cached, LONG* pVal);
    HRESULT PutSetting(LongPutter putter, LONG& cached, LONG newVal);
    HRESULT GetSetting(TextGetter getter, const CComBSTR& cached, BSTR* pVal);
    HRESULT PutSetting(TextPutter putter, CComBSTR& cached, BSTR newVal);
    void CopySettingsInto(IXStreamRipper* ripper);

    HRESULT SelectRipperNamed(const char* progId);
    void DropCurrentRipper();
    bool IsMp3RipperCurrent() const;
    bool IsRequestPending() const { return m_pendingPlay || m_pendingRecord; }
    HRESULT StartRequest(RequestCall call, BSTR MediaUrl, BSTR bFilePath, LONG lParam);
    HRESULT StartPendingRequest(RequestCall call, bool isPlay, BSTR MediaUrl, BSTR bFilePath, LONG lParam);
    // Whether the pending request goes on to the Windows Media ripper.
    Verdict JudgeMp3Failure() const;
    // Ends the pending request without a fallback: the MP3 ripper's own
    // reason reaches the sinks, then OnDisconnected.
    HRESULT EndWithoutFallback(Verdict verdict, BSTR MediaUrl, LONG lParam);
    // Milliseconds the open of the pending request has taken.
    ULONGLONG OpenElapsedMs() const;
    // Ends a fallback still opening when the rest of the open's time is up.
    void StartOpenTimer(ULONGLONG elapsed);
    void StopOpenTimer();
    void ForgetAttempt();
    HRESULT GetStatus(StatusGetter getter, LONG* pVal);
    HRESULT GetInfo(StatusGetter getter, LONG* pVal);
    HRESULT GetInfo(InfoTextGetter getter, BSTR* pVal);

    LRESULT OnStartFallback(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOpenTimer(UINT, WPARAM, LPARAM, BOOL&);

    // Relay handlers; OnDecodedAudio runs on the engine's wave-out thread.
    HRESULT OnConnecting(BSTR MediaUrl, LONG lParam);
    HRESULT OnConnected(BSTR MediaUrl, LONG lParam);
    HRESULT OnDisconnected(BSTR MediaUrl, LONG lParam);
    HRESULT OnNetworkError(LONG ErrorCode, BSTR ErrorString, LONG lParam);
    HRESULT OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, LONG lParam);
    HRESULT OnStartBuffering(LONG lParam);
    HRESULT OnBufferContentChanged(LONG Percents, LONG lParam);
    HRESULT OnBufferFull(LONG lParam);
    HRESULT OnRipperInternalMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRipperIncomingMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRipperOutgoingMessage(BSTR InfoString, LONG lParam);
    HRESULT OnRippingNewTrack(BSTR TrackName, LONG lParam);
    HRESULT OnPlayingNewTrack(BSTR TrackName, LONG lParam);
    HRESULT OnFinishRippingTrack(BSTR TrackName, LONG lParam);
    HRESULT OnRippingError(LONG ErrorCode, BSTR ErrorString, LONG lParam);
    HRESULT OnRippingProgress(LONG lParam);
    HRESULT OnAudioSettings(LONG SamplesPerSec, LONG Channels, LONG lParam);
    HRESULT OnDecodedAudio(LONG_PTR lpWaveHeader, LONG Hertz, LONG Channels, LONG AvgBytesPerSec, LONG lParam);
    HRESULT OnAudioError(LONG AudioError, BSTR AudioErrorString, LONG lParam);
    HRESULT OnVideoSettings(LONG lParam);
    HRESULT OnDecodedVideo(LONG lParam);
    HRESULT OnVideoError(LONG VideoError, BSTR VideoErrorString, LONG lParam);

    CachedSettings m_settings;
    CComBSTR m_currentProgId;  // null when no ripper is current
    CComPtr<IXStreamRipper> m_currentRipper;
    CComBSTR m_pendingUrl;
    CComBSTR m_pendingPath;
    LONG m_pendingLParam = 0;
    bool m_pendingPlay = false;
    bool m_pendingRecord = false;
    // A fallback message is posted and still stands for the pending request.
    bool m_fallbackQueued = false;
    // The pending request's open: when it was asked for (less the time the
    // sinks took to answer login requests), whether the current ripper has
    // connected, and what the MP3 ripper said against the station.
    ULONGLONG m_requestedAt = 0;
    bool m_connected = false;
    std::vector<HeldError> m_heldErrors;
    bool m_openTimerSet = false;
    CComPtr<CComObject<CEqualizerForwarder>> m_forwarder;
    CComPtr<IXStreamRipper> m_mp3Ripper;
    CComPtr<IXStreamRipper> m_mmsRipper;
    CDispEventSink<CRippersManager, &DIID__IXStreamRipperEvents> m_relaySink{this};
};
