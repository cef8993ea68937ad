// The Windows Media ripper (coclass MMSStreamRipper of Asfcatch): plays and
// records MMS/ASF stations behind the ripper contract, so that the rippers
// manager can put it in the MP3 ripper's place. It is itself the relay: its
// reader opens the station and its writer serves the stream unchanged on
// the relay port; the player and the file writer read that local port.
// Play starts the player, Record the file writer; the relay runs while one
// of them is wanted.
//
// A station that broke off after it had played is tried again, with
// AutoReconnect on, for as long as a consumer is wanted: at once, then after
// pauses that grow up to half a minute; the recording goes on in a new file.
//
// Apartment-threaded: every runtime callback becomes a message to the relay
// window, and the events are raised from there. Only the .asx fetch runs on
// a thread of its own, and the runtime's thread that asks for a login waits
// (until the apartment answered, or the ripper stops).
#pragma once

#include "servers/asfcatch/asx_fetch.h"
#include "servers/asfcatch/ripper_owner.h"
#include "servers/asfcatch/wm_player.h"
#include "servers/asfcatch/wm_writers.h"

#include "AsfcatchLib.h"

#include "com/object.h"
#include "com/registration.h"
#include "win32/types.h"

#include <memory>

class CMMSStreamRipper : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CMMSStreamRipper, &CLSID_MMSStreamRipper>,
                         public CProxy_IXStreamRipperEvents<CMMSStreamRipper>,
                         public IConnectionPointContainerImpl<CMMSStreamRipper>,
                         public IDispatchImpl<CMMSStreamRipper, IXStreamRipper>,
                         public CWMNetWriter,
                         public IWMCredentialCallback,
                         private IRipperOwner {
public:
    // The relay window's own messages.
    static constexpr UINT WM_ASK_CREDENTIALS = WM_USER + 5;
    static constexpr UINT WM_DEFERRED_START = WM_USER + 6;
    static constexpr UINT WM_DEFERRED_STOP = WM_USER + 7;
    static constexpr UINT WM_ASX_RESOLVED = WM_USER + 8;
    static constexpr UINT_PTR kTimerId = 1;
    static constexpr UINT kTimerMs = 500;
    // The next try to reconnect a lost station.
    static constexpr UINT_PTR kReconnectTimerId = 2;
    static constexpr UINT kFirstReconnectPauseMs = 2000;
    static constexpr UINT kLongestReconnectPauseMs = 30000;

    // The connection state.
    enum State : LONG { kConnecting = 1, kBuffering = 2, kRunning = 3, kStopped = 4 };

    static ocom::ClassRegistration GetRegistration();

    DECLARE_NOT_AGGREGATABLE(CMMSStreamRipper)

    BEGIN_COM_MAP(CMMSStreamRipper)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IWMCredentialCallback)
    COM_INTERFACE_ENTRY(IWMReaderCallback)
    COM_INTERFACE_ENTRY2(IWMStatusCallback, IWMReaderCallback)
    COM_INTERFACE_ENTRY(IWMReaderCallbackAdvanced)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CMMSStreamRipper)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    CMMSStreamRipper() = default;

    HRESULT FinalConstruct();
    void FinalRelease();

    // The reader family's operations, as the ripper has them.
    HRESULT Init() override;
    HRESULT Term() override;
    HRESULT Start(const std::string& url) override;
    HRESULT Stop() override;
    HRESULT OnStatusMessage(WMT_STATUS status, HRESULT hr) override;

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

    // IWMCredentialCallback, on a runtime thread.
    STDMETHOD(AcquireCredentials)
    (WCHAR* realm, WCHAR* site, WCHAR* user, DWORD userLength, WCHAR* password, DWORD passwordLength, HRESULT hrStatus,
     DWORD* flags) override;

protected:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DiscardMessage(UINT message, LPARAM lParam) override;

private:
    // IRipperOwner
    std::string StationUrl() const override;
    void OnPlayerStarted() override;
    void OnPlayedAudio(WAVEHDR* header, const WAVEFORMATEX& format) override;
    void OnSoundOutputFailed(const std::string& output) override;
    void OnRecordingError(LONG code, const std::string& text) override;
    void OnRecordingMessage(const std::string& text) override;

    HRESULT StartRequest(bool play, BSTR MediaUrl, LONG lParam);
    void OnDeferredStart();
    void OnAsxResolved(WPARAM outcome, std::string* url);
    HRESULT StartAsxFetch(const std::string& url);
    void OnTimer();
    void OnStationEnded(HRESULT hr);
    // The lost station's relay and its consumers end, quietly.
    void EndRelayBetweenTries();
    // The relay opens the lost station again.
    void TryReconnect();
    // A try to reconnect failed: says why and when the next one goes.
    void OnReconnectFailed(HRESULT hr);
    void StopReconnecting();
    // Why a status failed: the runtime's reason, else what its code says.
    std::string Reason(HRESULT hr) const;
    // "Failed to open location: <reason>." and the like.
    std::string FailureText(const char* failed, HRESULT hr) const;
    // "<what>: <Reason> (0x...)", for the messages of a reconnect.
    std::string ReconnectText(const char* what, HRESULT hr) const;
    HRESULT StartConsumers();
    HRESULT ScanOutputs();
    // Stops everything this ripper runs; raises OnDisconnected unless quiet.
    void StopAll(bool raiseDisconnected);
    // A status of the relay failed: told, and the ripper stops (or, while it
    // reconnects, tries again later).
    void Failed(const char* what, const std::string& eventText, HRESULT hr);
    // An address with a control byte is refused with a clear message (it
    // would reach the request as it stands) and the ripper stops.
    bool RefusedAddress(const std::string& url);
    std::string LocalUrl() const;
    CComBSTR Bstr(const std::string& text) const { return CComBSTR(text); }

    CComBSTR m_url;
    LONG m_lParam = 0;
    LONG m_state = kStopped;
    LONG m_autoReconnect = 0;
    LONG m_searchPortsForRelay = 0;
    LONG m_maxPortNumberForRelay = 0;
    CComBSTR m_proxyHost, m_proxyUser, m_proxyPassword;
    LONG m_proxyPort = 8080;
    bool m_timerSet = false;
    CComObject<CWMPlayer>* m_player = nullptr;  // one reference held
    CComObject<CWMFileWriter>* m_fileWriter = nullptr;  // one reference held
    bool m_playRequested = false;
    bool m_recordRequested = false;
    WAVEFORMATEX m_audioFormat{};
    DWORD m_bitrate = 0;
    // OnDisconnected was raised for the current connection.
    bool m_disconnectRaised = true;
    // The station ended: the relay drains to its consumers, then stops.
    bool m_stationEnded = false;
    int m_asxDepth = 0;
    // The address the relay reads (an .asx playlist's reference).
    std::string m_streamUrl;
    // The relay ran with its consumers since the request; the relay has
    // delivered stream time since it last opened (a station tried again is
    // back then).
    bool m_played = false;
    bool m_deliveredSinceOpen = false;
    // The station is tried again, and the pause after the next failed try.
    bool m_reconnecting = false;
    bool m_reconnectTimerSet = false;
    UINT m_reconnectPauseMs = kFirstReconnectPauseMs;
    std::unique_ptr<AsxFetch> m_fetch;

    // The login request of a runtime thread: answered on the apartment
    // thread, or given up when the ripper stops.
    HANDLE m_credentialsEvent = nullptr;
    HANDLE m_cancelEvent = nullptr;
    CComVariant m_login, m_password;
};
