// The common base of every Windows Media object of Asfcatch: one reader of
// one URL (the relay, the player, the file writer), its network options,
// and a hidden window that turns each runtime callback into a message, so
// that subclasses act on the apartment thread. Subclasses add the COM
// identity (the runtime keeps the callback without a reference; the owner
// terminates the object before its last release).
//
// Threads: the runtime calls OnStatus (and the sample callbacks of the
// subclasses) on its own thread; they only copy what they get into heap
// records and post them. Everything else runs on the apartment thread.
#pragma once

#include "servers/asfcatch/relay_gate.h"
#include "servers/asfcatch/ripper_owner.h"

#include "com/ptr.h"
#include "com/window.h"
#include "wmf/wmsdk.h"

#include <atomic>
#include <string>

class CWMReaderBase : public IWMReaderCallback, public IWMReaderCallbackAdvanced, public CWindowImpl<CWMReaderBase> {
public:
    // Window messages of every reader object.
    static constexpr UINT WM_READER_STATUS = WM_USER + 1;  // wParam status, lParam a StatusRecord
    static constexpr UINT WM_READER_SAMPLE = WM_USER + 2;  // wParam output, lParam a SampleRecord
    static constexpr UINT WM_WRITER_TIME = WM_USER + 4;
    // The network buffering of every reader: 1 s.
    static constexpr QWORD kBufferingTime = 10000000;

    explicit CWMReaderBase(const char* name) : m_name(name) {}
    CWMReaderBase(const CWMReaderBase&) = delete;
    CWMReaderBase& operator=(const CWMReaderBase&) = delete;

    BEGIN_MSG_MAP(CWMReaderBase)
    MESSAGE_RANGE_HANDLER(WM_USER, WM_USER + 0xFF, OnUserMessage)
    MESSAGE_HANDLER(WM_TIMER, OnUserMessage)
    END_MSG_MAP()

    virtual HRESULT Init();
    virtual HRESULT Term();
    virtual HRESULT Start(const std::string& url);
    virtual HRESULT Stop();
    virtual HRESULT OnStatusMessage(WMT_STATUS status, HRESULT hr);

    void SetOwner(IRipperOwner* owner) { m_owner = owner; }
    // This object reads the relay of gate as consumer: what it joins and
    // receives lets the relay go on.
    void SetRelayGate(CRelayGate* gate, CRelayGate::Consumer consumer)
    {
        m_relayGate = gate;
        m_gateConsumer = consumer;
    }
    bool IsRunning() const { return m_running; }
    // Buffering progress in percent: 0 without a reader.
    HRESULT GetBufferProgress(DWORD* percent);
    IWMReaderNetworkConfig* NetworkConfig() const { return m_networkConfig; }
    IWMReaderAdvanced2* AdvancedReader() const { return m_advancedReader; }

    // IWMStatusCallback, IWMReaderCallback, IWMReaderCallbackAdvanced
    STDMETHOD(OnStatus)(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) override;
    STDMETHOD(OnSample)(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;
    STDMETHOD(OnStreamSample)(WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;
    STDMETHOD(OnTime)(QWORD time, void* context) override;
    STDMETHOD(OnStreamSelection)(WORD, WORD*, WMT_STREAM_SELECTION*, void*) override;
    STDMETHOD(OnOutputPropsChanged)(DWORD, WM_MEDIA_TYPE*, void*) override;
    STDMETHOD(AllocateForStream)(WORD, DWORD, INSSBuffer**, void*) override;
    STDMETHOD(AllocateForOutput)(DWORD, DWORD, INSSBuffer**, void*) override;

protected:
    // A status as the window gets it.
    struct StatusRecord {
        HRESULT hr = S_OK;
        WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
        union {
            DWORD dword;
            QWORD qword;
            WORD word;
            GUID guid;
            char* text;  // a heap copy, freed with the record
        } value{};
        ~StatusRecord();
    };

    virtual ~CWMReaderBase() = default;

    // The messages of the window, on the apartment thread.
    virtual LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Frees what a posted message carries that was never handled.
    virtual void DiscardMessage(UINT message, LPARAM lParam);
    // Drops the messages of one kind still waiting for the window.
    void DiscardPending(UINT message);
    // Tells the relay's gate how far this consumer has received (runtime thread).
    void ReportReceived(QWORD time)
    {
        if (m_relayGate)
            m_relayGate->Received(m_gateConsumer, time);
    }
    // This consumer no longer reads the relay.
    void DetachFromRelay()
    {
        if (m_relayGate)
            m_relayGate->Detach(m_gateConsumer);
    }
    // Posts a message with a heap record; frees the record when it cannot.
    template <class Record>
    void PostRecord(UINT message, WPARAM wParam, Record* record)
    {
        if (!m_hWnd || !PostMessage(message, wParam, reinterpret_cast<LPARAM>(record)))
            delete record;
    }

    const std::string m_name;
    // Why the status being handled failed, in words for the user ("the
    // server answered ..."); empty when the runtime gave no reason, and
    // outside the handling of a status.
    std::string m_statusReason;
    IRipperOwner* m_owner = nullptr;
    std::atomic<bool> m_running{false};
    CComPtr<IWMReader> m_reader;
    CComPtr<IWMReaderAdvanced2> m_advancedReader;
    CComPtr<IWMProfile> m_profile;
    CComPtr<IWMReaderNetworkConfig> m_networkConfig;

private:
    CRelayGate* m_relayGate = nullptr;
    CRelayGate::Consumer m_gateConsumer = CRelayGate::kPlayer;

    LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);
    void DrainMessages();
};

// Traces through the debugger output, as the program's COM servers do.
void TraceReader(const std::string& text);
