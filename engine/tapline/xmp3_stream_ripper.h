// The ripper COM object (coclass XMp3StreamRipper): plays and records a
// station through its mediator's CStreamRipper, takes its settings through
// the IXRipperConfigurator properties, exposes the decoder's equalizer and
// raises _IXStreamRipperEvents. It lives in a single-threaded apartment:
// methods and events run on the creating thread, except OnDecodedAudio,
// which comes on the wave-out thread. It may be aggregated.
#pragma once

#include "engine/tapline/ripper_events.h"

#include "TaplineLib.h"
#include "com/object.h"
#include "com/window.h"

#include <atomic>
#include <memory>
#include <string>

namespace orvane::engine {

// Calls go down through m_mediator to the CStreamRipper it holds, and news comes back as
// WM_RIPPER_* window messages. The CWindowImpl base gives the object a window, and Windows
// dispatches a window's messages on the thread that created it. That is how the handlers, and the
// events raised from them, stay in the apartment. The creating thread therefore has to pump
// messages, or notifications wait in its queue. The reference count uses the single-thread model,
// so other threads must not call AddRef or Release.
class CXMp3StreamRipper : public CComObjectRootEx<CComSingleThreadModel>,
                          public CComCoClass<CXMp3StreamRipper, &CLSID_XMp3StreamRipper>,
                          public IDispatchImpl<CXMp3StreamRipper, IXStreamRipper>,
                          public IDispatchImpl<CXMp3StreamRipper, IXEqulazer>,
                          public IConnectionPointContainerImpl<CXMp3StreamRipper>,
                          public CProxy_IXStreamRipperEvents<CXMp3StreamRipper>,
                          public CWindowImpl<CXMp3StreamRipper> {
public:
    static constexpr const char* kRipperName = "Shoutcast, Darving, live365 (mp3) ripper";

    CXMp3StreamRipper();
    ~CXMp3StreamRipper();

    // Static, so the class can be registered before an object of it exists.
    static ocom::ClassRegistration GetRegistration();

    // An interface that is a base but has no entry here cannot be queried for. Both dispatch
    // interfaces derive from IDispatch, so the ENTRY2 form names the one that answers for it: a
    // late-bound client that asks for IDispatch sees IXStreamRipper's members, not the
    // equalizer's.
    BEGIN_COM_MAP(CXMp3StreamRipper)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CXMp3StreamRipper)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CXMp3StreamRipper)
    MESSAGE_HANDLER(WM_RIPPER_START_BUFFERING, OnRipperStartBuffering)
    MESSAGE_HANDLER(WM_RIPPER_BUFFER_FULL, OnRipperBufferFull)
    MESSAGE_HANDLER(WM_RIPPER_BUFFER_CHANGED, OnRipperBufferChanged)
    MESSAGE_HANDLER(WM_RIPPER_DATA_PROGRESS, OnRipperDataProgress)
    MESSAGE_HANDLER(WM_RIPPER_NEW_TRACK, OnRipperNewTrack)
    MESSAGE_HANDLER(WM_RIPPER_CONNECTION_STATE, OnRipperConnectionState)
    MESSAGE_HANDLER(WM_RIPPER_ERROR, OnRipperError)
    MESSAGE_HANDLER(WM_RIPPER_PROGRESS, OnRipperProgress)
    MESSAGE_HANDLER(WM_RIPPER_TRACK_DONE, OnRipperTrackDone)
    MESSAGE_HANDLER(WM_RIPPER_PLAYING_NEW_TRACK, OnRipperPlayingNewTrack)
    MESSAGE_HANDLER(WM_RIPPER_AUDIO_SETTINGS, OnRipperAudioSettings)
    MESSAGE_HANDLER(WM_RIPPER_MESSAGE, OnRipperMessage)
    MESSAGE_HANDLER(WM_RIPPER_AUDIO_ERROR, OnRipperAudioError)
    MESSAGE_HANDLER(WM_RIPPER_ACQUIRE_CREDENTIALS, OnRipperAcquireCredentials)
    MESSAGE_HANDLER(WM_RIPPER_DECODED_AUDIO, OnRipperDecodedAudio)
    END_MSG_MAP()

    HRESULT FinalConstruct();
    // ATL calls this before the destructor, while the object is still whole, and also after a
    // FinalConstruct that failed. It has to cope with a partly built object, including a null
    // m_mediator.
    void FinalRelease();

    // IXRipperConfigurator
    STDMETHOD(get_BufferSize)(LONG* pVal) override;
    STDMETHOD(put_BufferSize)(LONG newVal) override;
    // By COM rules the caller owns a returned BSTR and frees it with SysFreeString, so the string
    // getters must hand out a fresh allocation and not a pointer into the ripper's state.
    STDMETHOD(get_Name)(BSTR* pVal) override;
    STDMETHOD(get_Volume)(LONG* pVal) override;
    STDMETHOD(put_Volume)(LONG newVal) override;
    STDMETHOD(get_OutputDir)(BSTR* pVal) override;
    // An incoming BSTR stays the caller's and has to be copied to outlive the call. A null BSTR
    // counts as an empty string by COM convention.
    STDMETHOD(put_OutputDir)(BSTR newVal) override;
    STDMETHOD(get_AutoReconnect)(LONG* pVal) override;
    // The value is a LONG, not a VARIANT_BOOL: a script's True arrives as -1, so test it for
    // nonzero and do not compare it with 1.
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
    // Late-bound clients need this property because the object's own IDispatch answers for
    // IXStreamRipper. By COM rules the returned pointer carries a reference that the caller
    // releases.
    STDMETHOD(get_Equlazer)(IDispatch** pVal) override;

    // IXEqulazer
    STDMETHOD(Initialize)(BSTR xmlFilePath) override;
    STDMETHOD(Serialize)(BSTR xmlFilePath) override;
    // The value comes first and the index second. FLOAT and INT convert to each other implicitly,
    // so swapped arguments still compile.
    STDMETHOD(SetBand)(FLOAT band, INT index) override;
    STDMETHOD(get_Enable)(LONG* pVal) override;
    STDMETHOD(put_Enable)(LONG newVal) override;
    STDMETHOD(get_Preamp)(FLOAT* pVal) override;
    STDMETHOD(put_Preamp)(FLOAT newVal) override;

    // Raises OnAcquireCredentials and records the answer; this object's thread.
    void AnswerCredentials(CredentialsCall& call);
    // Nonzero while this object's thread is inside a call into the engine
    // that may wait for an engine thread: credentials requests give up then.
    std::atomic<int>& OwnerBusy() { return m_busy; }

private:
    using Mediator = CMultyRipperMediator<CXMp3StreamRipper>;

    // These handlers are reached through the message map above, so a new WM_RIPPER_* message needs
    // both a map entry and a handler with this signature. They can be private because the map
    // expands to a member function of this class.
    LRESULT OnRipperStartBuffering(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperBufferFull(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperBufferChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperDataProgress(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperNewTrack(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperConnectionState(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperError(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperProgress(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperTrackDone(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperPlayingNewTrack(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperAudioSettings(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperAudioError(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperAcquireCredentials(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnRipperDecodedAudio(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    // Dereferences m_mediator without a check, so it may be called only while a mediator is held.
    // The reference must not be kept beyond that mediator's life.
    CStreamRipper& Ripper() { return m_mediator->Ripper(); }
    // Goes through Ripper() and so has the same precondition. It returns the input module's own
    // equalizer, not a copy, so changes made through it act on that object.
    MpegEqulazer& Equalizer() { return Ripper().InputModule().Equalizer(); }
    // The options field under the ripper's options lock.
    HRESULT GetOption(uint32_t RipOptions::*field, LONG* pVal);
    // The pointer to member lets one function serve every uint32_t option; string settings need
    // another route. LONG is signed and the field is not: a plain conversion turns -1 into
    // 4294967295, and a stored value above 2147483647 does not fit the LONG that GetOption
    // returns.
    HRESULT PutOption(uint32_t RipOptions::*field, LONG newVal);
    // A raw BSTR is not freed by itself: pass it on through an out parameter, whose receiver frees
    // it, or release it with SysFreeString.
    BSTR MediaUrlCopy();
    // The output folder of a request: bFilePath, or OutputDir when it is empty.
    std::string RequestFolder(BSTR bFilePath);

    // Atomic because engine threads read it while this object's thread changes it. Without it, a
    // credentials request could wait for an answer from this thread while this thread waits for
    // the requesting one, and neither would go on. It is declared before m_mediator and so
    // destroyed after it: the reference from OwnerBusy() stays valid while the mediator is torn
    // down.
    std::atomic<int> m_busy{0};
    // Sole owner of the mediator, through which Ripper() and Equalizer() reach everything else.
    // Resetting it invalidates the references they returned.
    std::unique_ptr<Mediator> m_mediator;
};

}  // namespace orvane::engine
