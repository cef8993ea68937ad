/*
 * Runs one Windows Media reader and carries its status callbacks over to the thread that owns a
 * hidden window. OnStatus copies each status into a heap record and posts it; OnWindowMessage
 * takes the record back, frees it and calls the virtual OnStatusMessage, where subclasses act.
 * Init has to succeed before Start can open a URL. Start and Stop both close the connection and
 * then discard queued messages, so that one connection's leftovers do not reach the next.
 */
#include "servers/asfcatch/wm_reader_base.h"

#include "servers/asfcatch/station_text.h"

#include "com/bstr.h"
#include "win32/debug.h"

#include <cstdio>
#include <cstring>

void TraceReader(const std::string& text) { OutputDebugString(text.c_str()); }

// The type decides whether the union holds an owned pointer. The text is null when a string status
// came without a value or its copy could not be allocated, and delete[] accepts null.
CWMReaderBase::StatusRecord::~StatusRecord()
{
    if (type == WMT_TYPE_STRING)
        delete[] value.text;
}

HRESULT CWMReaderBase::Init()
{
    HWND window = CreateWindowEx(0, "Message", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (window)
        SubclassWindow(window);
    HRESULT hr = WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &m_reader);
    if (SUCCEEDED(hr))
        hr = m_reader.QueryInterface(&m_advancedReader);
    if (SUCCEEDED(hr))
        hr = m_reader.QueryInterface(&m_profile);
    if (SUCCEEDED(hr))
        hr = m_reader.QueryInterface(&m_networkConfig);
    if (SUCCEEDED(hr))
        hr = m_networkConfig->SetBufferingTime(kBufferingTime);
    if (SUCCEEDED(hr)) {
        // These results are not checked: a protocol that cannot be switched on does not fail Init.
        m_networkConfig->SetEnableHTTP(TRUE);
        m_networkConfig->SetEnableMulticast(TRUE);
        m_networkConfig->SetEnableTCP(TRUE);
        m_networkConfig->SetEnableUDP(TRUE);
    }
    return hr;
}

HRESULT CWMReaderBase::Term()
{
    m_networkConfig.Release();
    m_advancedReader.Release();
    m_profile.Release();
    if (m_reader) {
        m_reader->Close();  // no callback comes after this
        m_reader.Release();
    }
    m_running = false;
    if (m_hWnd) {
        // Destroying the window throws its queued messages away, and their heap records would
        // leak; so they are freed first, once the closed reader can post no more.
        DrainMessages();
        DestroyWindow();
    }
    return S_OK;
}

HRESULT CWMReaderBase::Start(const std::string& url)
{
    if (!m_reader)
        return E_UNEXPECTED;
    // A connection that ended on its own is closed before the relay waits
    // for this one: its close would let the relay go on without it.
    m_reader->Close();
    // A late WMT_EOF of the connection before would otherwise be handled as the end of the new
    // one.
    DiscardPending(WM_READER_STATUS);
    DiscardPending(WM_READER_SAMPLE);
    // Open works asynchronously, so OnStatus may call Joined before Open returns; the consumer
    // must be attached by then. A failed Open takes the attachment back.
    if (m_relayGate)
        m_relayGate->Attach(m_gateConsumer);
    const HRESULT hr = m_reader->Open(ocom::Utf8ToWide(url).c_str(), this, nullptr);
    if (FAILED(hr)) {
        DetachFromRelay();
        char text[64];
        std::snprintf(text, sizeof text, " location (hr=0x%08x)", static_cast<unsigned>(hr));
        TraceReader("CWMReaderBase::Start: Failed to open " + UrlForText(url) + text);
    }
    return hr;
}

HRESULT CWMReaderBase::Stop()
{
    if (m_reader) {
        m_reader->Stop();
        m_reader->Close();
    }
    m_running = false;
    DetachFromRelay();
    // What the connection that ended still had on its way is of no use.
    DiscardPending(WM_READER_STATUS);
    DiscardPending(WM_READER_SAMPLE);
    DiscardPending(WM_WRITER_TIME);
    return S_OK;
}

HRESULT CWMReaderBase::OnStatusMessage(WMT_STATUS, HRESULT) { return S_OK; }

// The buffered time the reader also reports is dropped; only the percentage goes to the caller.
HRESULT CWMReaderBase::GetBufferProgress(DWORD* percent)
{
    if (!percent)
        return E_POINTER;
    *percent = 0;
    if (!m_advancedReader)
        return S_OK;
    QWORD buffering = 0;
    return m_advancedReader->GetBufferProgress(percent, &buffering);
}

// The gate is told here and not in the message handler, so a busy apartment thread does not hold
// the relay up. Without a gate a successful WMT_OPENED falls into the second branch, where
// DetachFromRelay does nothing.
STDMETHODIMP CWMReaderBase::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void*)
{
    // The relay learns at once that a consumer has the stream, or never
    // will again.
    if (m_relayGate && status == WMT_OPENED && SUCCEEDED(hr))
        m_relayGate->Joined(m_gateConsumer);
    else if (status == WMT_OPENED || status == WMT_EOF || status == WMT_STOPPED || status == WMT_CLOSED)
        DetachFromRelay();
    if (!m_hWnd)
        return S_OK;
    auto* record = new (std::nothrow) StatusRecord();
    if (!record)
        return S_OK;
    record->hr = hr;
    record->type = type;
    if (value) {
        switch (type) {
        case WMT_TYPE_DWORD: std::memcpy(&record->value.dword, value, sizeof(DWORD)); break;
        // Any nonzero BOOL becomes 1, so -1 is stored as 1.
        case WMT_TYPE_BOOL: record->value.dword = *reinterpret_cast<const BOOL*>(value) ? 1 : 0; break;
        case WMT_TYPE_QWORD: std::memcpy(&record->value.qword, value, sizeof(QWORD)); break;
        case WMT_TYPE_WORD: std::memcpy(&record->value.word, value, sizeof(WORD)); break;
        case WMT_TYPE_GUID: std::memcpy(&record->value.guid, value, sizeof(GUID)); break;
        case WMT_TYPE_STRING: {
            const auto* text = reinterpret_cast<const WCHAR*>(value);
            size_t length = 0;
            while (text[length])
                ++length;
            const std::string utf8 = ocom::WideToUtf8(std::u16string_view(text, length));
            // The extra byte holds the terminator: "News" takes 5 bytes.
            record->value.text = new (std::nothrow) char[utf8.size() + 1];
            if (record->value.text)
                std::memcpy(record->value.text, utf8.c_str(), utf8.size() + 1);
            break;
        }
        default: break;  // binary values are not copied
        }
    }
    // The record belongs to PostRecord from here on, which deletes it if posting fails.
    PostRecord(WM_READER_STATUS, static_cast<WPARAM>(status), record);
    return S_OK;
}

STDMETHODIMP CWMReaderBase::OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) { return S_OK; }
STDMETHODIMP CWMReaderBase::OnStreamSample(WORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) { return S_OK; }
STDMETHODIMP CWMReaderBase::OnTime(QWORD, void*) { return S_OK; }
STDMETHODIMP CWMReaderBase::OnStreamSelection(WORD, WORD*, WMT_STREAM_SELECTION*, void*) { return S_OK; }
STDMETHODIMP CWMReaderBase::OnOutputPropsChanged(DWORD, WM_MEDIA_TYPE*, void*) { return S_OK; }
// No buffers are supplied by this class, for streams or for outputs.
STDMETHODIMP CWMReaderBase::AllocateForStream(WORD, DWORD, INSSBuffer**, void*) { return E_NOTIMPL; }
STDMETHODIMP CWMReaderBase::AllocateForOutput(DWORD, DWORD, INSSBuffer**, void*) { return E_NOTIMPL; }

LRESULT CWMReaderBase::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    return OnWindowMessage(message, wParam, lParam);
}

LRESULT CWMReaderBase::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_READER_STATUS) {
        auto* record = reinterpret_cast<StatusRecord*>(lParam);
        const HRESULT hr = record->hr;
        // A failure comes with its reason as the status's text.
        m_statusReason = record->type == WMT_TYPE_STRING && record->value.text ? record->value.text : "";
        // The record is gone before the handler runs, which is why hr and the reason were copied
        // out of it.
        delete record;
        const auto status = static_cast<WMT_STATUS>(wParam);
        // A consumer that could not start reading what it opened never will.
        if (FAILED(OnStatusMessage(status, hr)) && status == WMT_OPENED)
            DetachFromRelay();
        m_statusReason.clear();
    }
    return 0;
}

// Has to free what the handler of the same message would have freed. A subclass that posts other
// records must override this and pass WM_READER_STATUS on.
void CWMReaderBase::DiscardMessage(UINT message, LPARAM lParam)
{
    if (message == WM_READER_STATUS)
        delete reinterpret_cast<StatusRecord*>(lParam);
}

void CWMReaderBase::DiscardPending(UINT kind)
{
    if (!m_hWnd)
        return;
    MSG message;
    while (PeekMessage(&message, m_hWnd, kind, kind, PM_REMOVE))
        DiscardMessage(message.message, message.lParam);
}

void CWMReaderBase::DrainMessages()
{
    MSG message;
    // The same range as in the message map. WM_TIMER is left out, as it carries no record.
    while (PeekMessage(&message, m_hWnd, WM_USER, WM_USER + 0xFF, PM_REMOVE))
        DiscardMessage(message.message, message.lParam);
}
