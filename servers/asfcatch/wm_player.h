// The player of the Windows Media ripper: reads the relay's local URL,
// takes the decoded audio and pumps it into a PCM player object
// (Pcmsink's WVSoundPlayer). It announces the playing track through its
// owner and passes every played buffer on as OnDecodedAudio.
//
// A COM object without a class of its own, owned by the ripper, which
// terminates it before it lets it go. Apartment-threaded: OnSample comes on
// the runtime's thread and only posts a copy of the PCM.
#pragma once

#include "servers/asfcatch/wm_reader_base.h"

#include "PcmsinkLib.h"

#include "com/object.h"

class CWMPlayer : public CComObjectRootEx<CComSingleThreadModel>, public CWMReaderBase, public IPlayerProcessedEvents {
public:
    CWMPlayer() : CWMReaderBase("Player") {}

    BEGIN_COM_MAP(CWMPlayer)
    COM_INTERFACE_ENTRY(IWMReaderCallback)
    COM_INTERFACE_ENTRY2(IWMStatusCallback, IWMReaderCallback)
    COM_INTERFACE_ENTRY(IWMReaderCallbackAdvanced)
    COM_INTERFACE_ENTRY(IPlayerProcessedEvents)
    END_COM_MAP()

    void FinalRelease();

    // Init, then the PCM player object (once per player) with this object
    // advised on its processed-data events.
    virtual HRESULT CreateSoundPlayer(HWND relayWindow);

    // Lets go of the PCM player (its connection holds this object), then
    // the reader and the window.
    HRESULT Term() override;
    HRESULT Start(const std::string& url) override;
    HRESULT Stop() override;
    HRESULT OnStatusMessage(WMT_STATUS status, HRESULT hr) override;
    // From its start until its stream ended or failed, or it was stopped
    // (running comes only once it plays).
    bool IsActive() const { return m_active; }
    // Active, or its stream ended and the sound device still plays what it
    // was given (for at most kPlayOutMs).
    bool IsPlayingOut() const;

    // 0 to 65535, the PCM player's scale.
    HRESULT GetVolume(INT* volume);
    // v on the ripper's 0 to 1000 scale.
    HRESULT PutVolume(LONG v);

    STDMETHOD(OnSample)(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;

    STDMETHOD(PreProcessedData)(INT length, BYTE* data, IDispatch* properties) override;
    STDMETHOD(PostProcessedData)(INT length, BYTE* data, IDispatch* properties) override;

protected:
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DiscardMessage(UINT message, LPARAM lParam) override;

private:
    // The runtime's buffer of one decoded sample, kept with a reference.
    struct SampleRecord {
        CComPtr<INSSBuffer> sample;
    };

    HRESULT ScanOutputs();
    // The stream ended or failed: what the device holds plays out.
    void Ended();

    // The longest the device is waited for after the stream ended.
    static constexpr ULONGLONG kPlayOutMs = 10000;

    CComPtr<IPlayer> m_soundPlayer;
    WAVEFORMATEX m_audioFormat{};
    std::atomic<LONG> m_audioOutput{-1};
    INT m_volume = 0;
    bool m_active = false;
    // The stream ended by itself: its last buffers are still reported.
    bool m_ended = false;
    ULONGLONG m_endedAt = 0;
    // Buffers the sound player took and has not yet played.
    LONG m_blocksInDevice = 0;
    DWORD m_adviseCookie = 0;
};
