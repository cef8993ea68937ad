/*
 * Turns the local relay stream into sound: once the reader has opened, the audio output is found
 * and the reader started, and decoded samples travel from the runtime's thread through window
 * messages to the sound player. The sound player calls back before and after each buffer, which
 * gives the count of blocks still in the device and the played data passed to the owner.
 * CreateSoundPlayer has to run before Start, since the outputs are set up on the sound player when
 * the stream opens.
 */
#include "servers/asfcatch/wm_player.h"

#include "com/runtime.h"
#include "win32/clock.h"

#include <cstring>
#include <vector>

void CWMPlayer::FinalRelease() { Term(); }

HRESULT CWMPlayer::CreateSoundPlayer(HWND)
{
    HRESULT hr = Init();
    if (FAILED(hr))
        return hr;
    // A repeated call keeps the present sound player and its connection, so the events are not
    // advised twice.
    if (m_soundPlayer)
        return S_OK;
    hr = CoCreateInstance(CLSID_WVSoundPlayer, nullptr, CLSCTX_ALL, IID_IPlayer,
                          reinterpret_cast<void**>(&m_soundPlayer));
    if (FAILED(hr))
        return hr;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    // Failing to connect is no error: sound still plays, but no played buffers are reported and
    // the block count stays 0.
    if (SUCCEEDED(m_soundPlayer.QueryInterface(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(IID_IPlayerProcessedEvents, &point)))
        point->Advise(static_cast<IPlayerProcessedEvents*>(this), &m_adviseCookie);
    return S_OK;
}

HRESULT CWMPlayer::Term()
{
    // The sound player's connection holds this object: let go of it first.
    if (m_soundPlayer && m_adviseCookie) {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        if (SUCCEEDED(m_soundPlayer.QueryInterface(&container)) &&
            SUCCEEDED(container->FindConnectionPoint(IID_IPlayerProcessedEvents, &point)))
            point->Unadvise(m_adviseCookie);
        m_adviseCookie = 0;
    }
    m_soundPlayer.Release();
    return CWMReaderBase::Term();
}

HRESULT CWMPlayer::ScanOutputs()
{
    DWORD outputs = 0;
    HRESULT hr = m_reader->GetOutputCount(&outputs);
    if (FAILED(hr))
        return hr;
    for (DWORD output = 0; output < outputs; ++output) {
        CComPtr<IWMOutputMediaProps> props;
        DWORD size = 0;
        hr = m_reader->GetOutputProps(output, &props);
        // Called without a buffer, GetMediaType only tells the size; the second call fills the
        // structure and the format block behind it.
        if (SUCCEEDED(hr))
            hr = props->GetMediaType(nullptr, &size);
        if (FAILED(hr))
            return hr;
        std::vector<BYTE> bytes(size);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
        if (size < sizeof(WM_MEDIA_TYPE) || FAILED(props->GetMediaType(type, &size)))
            return E_FAIL;
        if (type->formattype == WMFORMAT_WaveFormatEx && type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX)) {
            std::memcpy(&m_audioFormat, type->pbFormat, sizeof(WAVEFORMATEX));
            // The loop goes on after a match, so with several wave outputs the last one is played.
            // Until one is found the index is -1, which OnSample matches with no output.
            m_audioOutput = static_cast<LONG>(output);
            // A sound output that cannot be opened is told once; the
            // station goes on (recorded, relayed), unheard.
            if (m_soundPlayer &&
                FAILED(m_soundPlayer->Setup(m_audioFormat.nChannels, static_cast<INT>(m_audioFormat.nSamplesPerSec))) &&
                m_owner)
                m_owner->OnSoundOutputFailed(oaudio::OpenFailureText());
        }
    }
    return S_OK;
}

HRESULT CWMPlayer::Start(const std::string& url)
{
    m_ended = false;
    const HRESULT hr = CWMReaderBase::Start(url);
    // Active from here, before WMT_STARTED sets m_running, so a player still opening already
    // counts as wanted.
    m_active = SUCCEEDED(hr);
    return hr;
}

HRESULT CWMPlayer::Stop()
{
    m_active = false;
    m_ended = false;
    return CWMReaderBase::Stop();
}

void CWMPlayer::Ended()
{
    m_running = false;
    // Several end statuses can follow one another; only the first finds the player active, so the
    // later ones do not restart the play-out time. After Stop, a late status does not mark the
    // stream as ended.
    if (m_active) {
        m_ended = true;
        m_endedAt = GetTickCount64();
    }
    m_active = false;
}

bool CWMPlayer::IsPlayingOut() const
{
    // A stream that ended at tick 5000 with blocks left counts as playing until tick 15000, or
    // until the last block comes back if that is sooner. The limit keeps a device that returns
    // nothing from being waited for without end.
    return m_active || (m_ended && m_blocksInDevice > 0 && GetTickCount64() - m_endedAt < kPlayOutMs);
}

HRESULT CWMPlayer::OnStatusMessage(WMT_STATUS status, HRESULT)
{
    switch (status) {
    case WMT_OPENED: {
        HRESULT hr = ScanOutputs();
        // Starts at the beginning, with no set duration, at normal speed. If this or the scan
        // fails, Ended clears the active state, as no later status may do so.
        if (SUCCEEDED(hr))
            hr = m_reader ? m_reader->Start(0, 0, 1.0, nullptr) : E_UNEXPECTED;
        if (FAILED(hr))
            Ended();
        return hr;
    }
    case WMT_STARTED:
        m_running = true;
        if (m_owner)
            m_owner->OnPlayerStarted();
        return S_OK;
    case WMT_STOPPED:
    case WMT_CLOSED:
    case WMT_EOF:  // the relay ended: the player no longer reads
        Ended();
        return S_OK;
    default: return S_OK;
    }
}

HRESULT CWMPlayer::GetVolume(INT* volume)
{
    if (!volume)
        return E_POINTER;
    return m_soundPlayer ? m_soundPlayer->get_Volume(volume) : E_FAIL;
}

HRESULT CWMPlayer::PutVolume(LONG v)
{
    if (!m_soundPlayer)
        return E_FAIL;
    // Multiplied before dividing to keep the precision: 500 gives 32767, 1000 gives 65535.
    m_volume = static_cast<INT>(v * 65535 / 1000);
    return m_soundPlayer->put_Volume(m_volume);
}

STDMETHODIMP CWMPlayer::OnSample(DWORD output, QWORD time, QWORD duration, DWORD, INSSBuffer* sample, void*)
{
    // Reported before the filter below, so samples of outputs that are not played also count as
    // received.
    ReportReceived(time + duration);
    // Only the audio is played: other outputs are not even kept.
    if (static_cast<LONG>(output) != m_audioOutput || !sample || !m_hWnd)
        return S_OK;
    // The record's reference keeps the runtime's buffer alive until the window thread has pumped
    // it. Without memory the sample is dropped and the reader goes on.
    auto* record = new (std::nothrow) SampleRecord{CComPtr<INSSBuffer>(sample)};
    if (record)
        PostRecord(WM_READER_SAMPLE, output, record);
    return S_OK;
}

LRESULT CWMPlayer::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A sink of the ripper's events may let the ripper, and with it this
    // player, go while a message is handled.
    CComPtr<IPlayerProcessedEvents> self(this);
    if (message != WM_READER_SAMPLE)
        return CWMReaderBase::OnWindowMessage(message, wParam, lParam);
    auto* record = reinterpret_cast<SampleRecord*>(lParam);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (static_cast<LONG>(wParam) == m_audioOutput && m_soundPlayer &&
        SUCCEEDED(record->sample->GetBufferAndLength(&bytes, &length)))
        m_soundPlayer->Pump(static_cast<INT>(length), reinterpret_cast<CHAR*>(bytes));
    // The message owns its record, so it is freed here even when nothing was pumped;
    // DiscardMessage frees those that are never handled.
    delete record;
    return 0;
}

void CWMPlayer::DiscardMessage(UINT message, LPARAM lParam)
{
    if (message == WM_READER_SAMPLE)
        delete reinterpret_cast<SampleRecord*>(lParam);
    else
        CWMReaderBase::DiscardMessage(message, lParam);
}

STDMETHODIMP CWMPlayer::PreProcessedData(INT, BYTE*, IDispatch*)
{
    ++m_blocksInDevice;
    return S_OK;
}

STDMETHODIMP CWMPlayer::PostProcessedData(INT length, BYTE* data, IDispatch*)
{
    // Counted down before the early return below, so blocks coming back after a stop still leave
    // the count right; it never drops below 0.
    if (m_blocksInDevice > 0)
        --m_blocksInDevice;
    // What plays out after the player was stopped is not reported: the
    // station's events end with OnDisconnected.
    if (!m_running && !m_ended)
        return S_OK;
    // The owner's event handlers may release this player during the call.
    CComPtr<IPlayerProcessedEvents> self(this);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(data);
    header.dwBufferLength = static_cast<DWORD>(length);
    if (m_owner)
        m_owner->OnPlayedAudio(&header, m_audioFormat);
    return S_OK;
}
