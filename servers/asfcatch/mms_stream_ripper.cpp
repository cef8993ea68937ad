#include "servers/asfcatch/mms_stream_ripper.h"

#include "servers/asfcatch/station_text.h"

#include "wmf/nserror.h"

#include "win32/control_bytes.h"
#include "win32/sync.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kUnknown[] = "unknown";
constexpr char16_t kHttp[] = u"http";
constexpr char16_t kMms[] = u"mms";
constexpr DWORD kHostNameCharacters = 260;
// An .asx may name another .asx this many times.
constexpr int kMaxAsxDepth = 4;
constexpr LONG kBufferSizeScale = 100;  // BufferSize units per 100-ns unit of buffering
constexpr LONG kVolumeScale = 1000;

constexpr char kControlCharactersText[] = "Refused the address: it holds control characters.";

// The reason the runtime gives no words for, from its code alone.
const char* ReasonOf(HRESULT hr)
{
    switch (hr) {
    case NS_E_TIMEOUT: return "timed out";
    case NS_E_INVALID_NAME: return "the address is not valid";
    case NS_E_PORT_IN_USE: return "the relay port is in use";
    default: return nullptr;
    }
}

std::string SecondsText(UINT ms) { return std::to_string((ms + 999) / 1000) + " s"; }

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The address names an .asx playlist: the extension of its last path
// component, without query, is ".asx".
bool IsAsx(const std::string& url)
{
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind('.');
    return dot != std::string::npos && last.substr(dot) == ".asx";
}

// The schemes a playlist may send the ripper to.
bool IsStreamAddress(const std::string& url)
{
    const std::string lowered = Lower(url.substr(0, url.find("://")));
    return url.find("://") != std::string::npos &&
        (lowered == "http" || lowered == "https" || lowered == "mms" || lowered == "mmsh" || lowered == "mmst");
}

}  // namespace

ocom::ClassRegistration CMMSStreamRipper::GetRegistration()
{
    return {
        .clsid = CLSID_MMSStreamRipper,
        .description = "MMSStreamRipper Class",
        .progId = kMMSStreamRipperProgId,
        .versionIndependentProgId = kMMSStreamRipperIndependentProgId,
        .threadingModel = "Apartment",
        .typeLib = LIBID_ASFCATCHLib,
    };
}

// --- Life ---------------------------------------------------------------------------

HRESULT CMMSStreamRipper::FinalConstruct()
{
    m_credentialsEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_cancelEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!m_credentialsEvent || !m_cancelEvent)
        return E_OUTOFMEMORY;
    return Init();
}

void CMMSStreamRipper::FinalRelease()
{
    // A runtime thread waiting for a login gives up before the readers close.
    if (m_cancelEvent)
        SetEvent(m_cancelEvent);
    m_fetch.reset();
    Term();
    if (m_credentialsEvent)
        CloseHandle(m_credentialsEvent);
    if (m_cancelEvent)
        CloseHandle(m_cancelEvent);
}

HRESULT CMMSStreamRipper::Init()
{
    HRESULT hr = CWMNetWriter::Init();
    if (FAILED(hr)) {
        TraceReader("Failed to init MMS Sream ripper object" + HrText(hr));
        return hr;
    }
    SetOwner(this);
    hr = CComObject<CWMPlayer>::CreateInstance(&m_player);
    if (FAILED(hr)) {
        TraceReader("Failed to init create Player object" + HrText(hr));
        return hr;
    }
    m_player->AddRef();
    m_player->SetOwner(this);
    hr = m_player->CreateSoundPlayer(m_hWnd);
    if (FAILED(hr)) {
        TraceReader("Failed to init Player object" + HrText(hr));
        return hr;
    }
    hr = CComObject<CWMFileWriter>::CreateInstance(&m_fileWriter);
    if (FAILED(hr)) {
        TraceReader("Failed to init create file writer object" + HrText(hr));
        return hr;
    }
    m_fileWriter->AddRef();
    m_fileWriter->SetOwner(this);
    m_player->SetRelayGate(&m_gate, CRelayGate::kPlayer);
    m_fileWriter->SetRelayGate(&m_gate, CRelayGate::kFileWriter);
    hr = m_fileWriter->Init();
    if (FAILED(hr)) {
        TraceReader("Failed to init file writer object" + HrText(hr));
        return hr;
    }
    m_timerSet = m_hWnd && SetTimer(m_hWnd, kTimerId, kTimerMs, nullptr) != 0;
    return S_OK;
}

HRESULT CMMSStreamRipper::Term()
{
    StopReconnecting();
    m_gate.Close();
    if (m_timerSet && m_hWnd)
        KillTimer(m_hWnd, kTimerId);
    m_timerSet = false;
    if (m_player) {
        m_player->Term();
        m_player->Release();
        m_player = nullptr;
    }
    if (m_fileWriter) {
        m_fileWriter->Term();  // a recording still going is finished and moved up
        m_fileWriter->Release();
        m_fileWriter = nullptr;
    }
    CloseSink();
    return CWMNetWriter::Term();
}

// --- Requests -----------------------------------------------------------------------

HRESULT CMMSStreamRipper::StartRequest(bool play, BSTR MediaUrl, LONG lParam)
{
    CWMReaderBase* consumer = play ? static_cast<CWMReaderBase*>(m_player) : m_fileWriter;
    if (!consumer)
        return E_UNEXPECTED;
    bool& requested = play ? m_playRequested : m_recordRequested;
    if (!IsRunning() && !m_reconnecting) {
        m_url = CComBSTR(MediaUrl);
        m_lParam = lParam;
        PostMessage(WM_DEFERRED_START);
        requested = true;
        return S_OK;
    }
    if (lParam != m_lParam)
        return E_FAIL;
    requested = true;
    // A consumer already at work is left alone (a second Record must not
    // leave the first recording behind in "incomplete"); between two tries
    // to reconnect the station, the consumer starts with the relay.
    if (consumer->IsRunning() || (m_reconnecting && !IsRunning()))
        return S_OK;
    return consumer->Start(LocalUrl());
}

STDMETHODIMP CMMSStreamRipper::AsyncPlay(BSTR MediaUrl, BSTR, LONG lParam)
{
    return StartRequest(true, MediaUrl, lParam);
}

STDMETHODIMP CMMSStreamRipper::AsyncRecord(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    if (!m_fileWriter)
        return E_UNEXPECTED;
    m_fileWriter->put_OutputDir(bFilePath);
    return StartRequest(false, MediaUrl, lParam);
}

STDMETHODIMP CMMSStreamRipper::AsyncStopPlay()
{
    if (m_player)
        m_player->Stop();
    m_playRequested = false;
    if (!m_fileWriter || !(m_fileWriter->IsRunning() || m_recordRequested))
        PostMessage(WM_DEFERRED_STOP);
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::AsyncStopRecord()
{
    if (m_fileWriter)
        m_fileWriter->Stop();  // finishes the file and moves it up
    m_recordRequested = false;
    if (!m_player || !(m_player->IsRunning() || m_playRequested))
        PostMessage(WM_DEFERRED_STOP);
    return S_OK;
}

void CMMSStreamRipper::OnDeferredStart()
{
    if (m_url.Length() == 0 || IsRunning())
        return;
    if (m_stationEnded)
        StopAll(true);  // what is left of the station before
    if (RefusedAddress(m_url.ToUtf8()))
        return;
    m_played = false;
    const HRESULT hr = Start(m_url.ToUtf8());
    if (FAILED(hr)) {
        TraceReader("Failed to start MMS Stream ripper" + HrText(hr));
        // A relay port that cannot be opened is reported, not only traced.
        Fire_OnNetworkError(hr, Bstr(FailureText("start", hr)), m_lParam);
        Stop();
    }
}

HRESULT CMMSStreamRipper::Start(const std::string& url)
{
    if (!m_reader)
        return E_UNEXPECTED;
    ResetEvent(m_cancelEvent);
    m_disconnectRaised = false;
    m_stationEnded = false;
    Fire_OnRipperInternalMessage(Bstr("Opening " + UrlForText(url)), m_lParam);
    if (IsAsx(url))
        return StartAsxFetch(url);
    m_streamUrl = url;
    m_deliveredSinceOpen = false;
    return CWMNetWriter::Start(url);
}

HRESULT CMMSStreamRipper::Stop()
{
    StopAll(true);
    return S_OK;
}

void CMMSStreamRipper::StopAll(bool raiseDisconnected)
{
    StopReconnecting();
    SetEvent(m_cancelEvent);
    m_fetch.reset();
    // A recording is finished first, so that where it lies is told before
    // the station's end.
    if (m_fileWriter)
        m_fileWriter->Stop();
    if (raiseDisconnected) {
        m_disconnectRaised = true;
        Fire_OnDisconnected(m_url, m_lParam);
    }
    // The players of the relay end with it.
    if (m_player)
        m_player->Stop();
    CWMNetWriter::Stop();
    DiscardPending(WM_ASX_RESOLVED);
    m_playRequested = m_recordRequested = false;
    m_stationEnded = false;
    m_asxDepth = 0;
    m_state = kStopped;
}

STDMETHODIMP CMMSStreamRipper::ShutDown()
{
    // Nothing may go on for a client that shut the ripper down.
    if (IsRunning() || m_fetch || m_reconnecting || (m_player && m_player->IsRunning()) ||
        (m_fileWriter && m_fileWriter->IsRunning()))
        StopAll(false);
    return S_OK;
}

void CMMSStreamRipper::Failed(const char* what, const std::string& eventText, HRESULT hr)
{
    TraceReader(std::string("Failed to ") + what + " location " + UrlForText(m_url.ToUtf8()) + HrText(hr));
    if (m_reconnecting) {
        OnReconnectFailed(hr);
        return;
    }
    Fire_OnNetworkError(hr, Bstr(eventText), m_lParam);
    Stop();
}

std::string CMMSStreamRipper::Reason(HRESULT hr) const
{
    const char* known = ReasonOf(hr);
    return !m_statusReason.empty() ? m_statusReason : known ? known : "";
}

std::string CMMSStreamRipper::FailureText(const char* failed, HRESULT hr) const
{
    const std::string reason = Reason(hr);
    return std::string("Failed to ") + failed + (reason.empty() ? "." : ": " + reason + ".");
}

std::string CMMSStreamRipper::ReconnectText(const char* what, HRESULT hr) const
{
    std::string reason = Reason(hr);
    if (reason.empty())
        reason = "the station is not there";
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return std::string(what) + ": " + reason + " (" + code + ")";
}

bool CMMSStreamRipper::RefusedAddress(const std::string& url)
{
    if (!owin32::hasControlBytes(url))
        return false;
    TraceReader("Refused an address with control characters");
    Fire_OnNetworkError(NS_E_INVALID_NAME, Bstr(kControlCharactersText), m_lParam);
    Stop();
    return true;
}

std::string CMMSStreamRipper::LocalUrl() const { return "mms://127.0.0.1:" + std::to_string(m_port); }

// --- What the relay reports -----------------------------------------------------------

HRESULT CMMSStreamRipper::OnStatusMessage(WMT_STATUS status, HRESULT hr)
{
    CWMNetWriter::OnStatusMessage(status, hr);
    switch (status) {
    case WMT_OPENED:
        if (FAILED(hr)) {
            Failed("open", FailureText("open location", hr), hr);
            return S_OK;
        }
        if (FAILED(ScanOutputs()))
            return S_OK;
        Fire_OnConnected(m_url, m_lParam);
        Fire_OnAudioSettings(static_cast<LONG>(m_audioFormat.nSamplesPerSec), m_audioFormat.nChannels, m_lParam);
        return S_OK;
    case WMT_BUFFERING_START:
        if (FAILED(hr)) {
            Failed("start buffering", FailureText("start buffering", hr), hr);
            return S_OK;
        }
        m_state = kBuffering;
        Fire_OnStartBuffering(m_lParam);
        return S_OK;
    case WMT_BUFFERING_STOP:
        if (FAILED(hr)) {
            TraceReader("Failed to stop buffering location " + UrlForText(m_url.ToUtf8()) + HrText(hr));
            if (m_reconnecting)
                OnReconnectFailed(hr);
            else
                Stop();
            return S_OK;
        }
        Fire_OnBufferFull(m_lParam);
        return S_OK;
    case WMT_CONNECTING:
        if (FAILED(hr)) {
            Failed("start connecting", FailureText("start connecting", hr), hr);
            return S_OK;
        }
        m_state = kConnecting;
        Fire_OnConnecting(m_url, m_lParam);
        return S_OK;
    case WMT_STARTED: {
        if (FAILED(hr)) {
            Failed("start", FailureText("start", hr), hr);
            return S_OK;
        }
        const HRESULT started = StartConsumers();
        if (FAILED(started)) {
            Failed("start processing", "Failed to start processing.", started);
            return S_OK;
        }
        m_gate.Open();  // the relay goes on as its consumers take the stream
        m_state = kRunning;
        m_played = true;
        Fire_OnBufferContentChanged(100, m_lParam);
        Fire_OnRippingNewTrack(m_url, m_lParam);
        return S_OK;
    }
    case WMT_STOPPED:
        if (FAILED(hr))
            TraceReader("Failed to stop location " + UrlForText(m_url.ToUtf8()) + HrText(hr));
        m_state = kStopped;
        if (!m_disconnectRaised) {
            m_disconnectRaised = true;
            Fire_OnDisconnected(m_url, m_lParam);
        }
        return S_OK;
    case WMT_EOF: OnStationEnded(hr); return S_OK;
    default: return S_OK;
    }
}

HRESULT CMMSStreamRipper::ScanOutputs()
{
    DWORD outputs = 0;
    HRESULT hr = m_reader->GetOutputCount(&outputs);
    for (DWORD output = 0; SUCCEEDED(hr) && output < outputs; ++output) {
        CComPtr<IWMOutputMediaProps> props;
        DWORD size = 0;
        hr = m_reader->GetOutputProps(output, &props);
        if (SUCCEEDED(hr))
            hr = props->GetMediaType(nullptr, &size);
        if (FAILED(hr))
            break;
        std::vector<BYTE> bytes(std::max<DWORD>(size, sizeof(WM_MEDIA_TYPE)));
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
        if (FAILED(props->GetMediaType(type, &size)))
            continue;  // an output whose type cannot be read is skipped
        if (type->formattype != WMFORMAT_WaveFormatEx || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
            continue;
        std::memcpy(&m_audioFormat, type->pbFormat, sizeof(WAVEFORMATEX));
        CComPtr<IWMStreamConfig> config;
        if (SUCCEEDED(m_profile->GetStream(output, &config)))
            config->GetBitrate(&m_bitrate);
    }
    if (FAILED(hr))
        TraceReader("Failed to scan the outputs of " + UrlForText(m_url.ToUtf8()) + HrText(hr));
    return hr;
}

HRESULT CMMSStreamRipper::StartConsumers()
{
    if (!m_playRequested && !m_recordRequested)
        return E_FAIL;
    const std::string local = LocalUrl();
    HRESULT hr = S_OK;
    if (m_playRequested && m_player && !m_player->IsRunning())
        hr = m_player->Start(local);
    if (SUCCEEDED(hr) && m_recordRequested && m_fileWriter && !m_fileWriter->IsRunning())
        hr = m_fileWriter->Start(local);
    return hr;
}

// The station's stream ended, or broke off (reported first): the relay
// hands its last packets and the end to its consumers; the recording is
// finished and the player plays what it received to its end; then it stops,
// or, when a station that played broke off, the relay tries it again.
void CMMSStreamRipper::OnStationEnded(HRESULT hr)
{
    const bool wanted = m_playRequested || m_recordRequested;
    if (FAILED(hr) && m_autoReconnect && m_played && wanted) {
        TraceReader("Lost location " + UrlForText(m_url.ToUtf8()) + HrText(hr));
        if (m_reconnecting && !m_deliveredSinceOpen) {
            // Taken and lost again before any of it came: the station is
            // not back, and this try failed.
            OnReconnectFailed(hr);
            return;
        }
        m_reconnecting = true;
        m_reconnectPauseMs = kFirstReconnectPauseMs;
        Fire_OnRipperInternalMessage(Bstr(ReconnectText("Connection to the station lost", hr) + "; reconnecting"),
                                     m_lParam);
    } else if (FAILED(hr)) {
        TraceReader("Failed to read location " + UrlForText(m_url.ToUtf8()) + HrText(hr));
        Fire_OnNetworkError(hr,
                            Bstr(hr == NS_E_TIMEOUT && m_statusReason.empty()
                                     ? "Failed to read location (the station stalled)."
                                     : FailureText("read location", hr)),
                            m_lParam);
    }
    if (m_writer && m_writing)
        m_writer->EndWriting();
    m_writing = false;
    m_stationEnded = true;
    OnTimer();
}

void CMMSStreamRipper::EndRelayBetweenTries()
{
    m_stationEnded = false;
    // What was recorded of the station is finished as on a stop; the
    // recording goes on in a new file once it is back.
    if (m_fileWriter)
        m_fileWriter->Stop();
    if (m_player)
        m_player->Stop();
    CWMNetWriter::Stop();
    m_state = kStopped;
}

void CMMSStreamRipper::TryReconnect()
{
    StopReconnecting();
    m_reconnecting = true;
    EndRelayBetweenTries();
    m_deliveredSinceOpen = false;
    const HRESULT hr = CWMNetWriter::Start(m_streamUrl);
    if (FAILED(hr))
        OnReconnectFailed(hr);
}

void CMMSStreamRipper::OnReconnectFailed(HRESULT hr)
{
    EndRelayBetweenTries();
    Fire_OnRipperInternalMessage(
        Bstr(ReconnectText("Reconnect failed", hr) + "; next try in " + SecondsText(m_reconnectPauseMs)), m_lParam);
    m_reconnectTimerSet = m_hWnd && SetTimer(m_hWnd, kReconnectTimerId, m_reconnectPauseMs, nullptr) != 0;
    if (!m_reconnectTimerSet) {
        Stop();
        return;
    }
    // Half as long again, in whole seconds, up to the longest.
    m_reconnectPauseMs = std::min<UINT>((m_reconnectPauseMs * 3 / 2 + 999) / 1000 * 1000, kLongestReconnectPauseMs);
}

void CMMSStreamRipper::StopReconnecting()
{
    if (m_reconnectTimerSet && m_hWnd)
        KillTimer(m_hWnd, kReconnectTimerId);
    m_reconnectTimerSet = false;
    m_reconnecting = false;
}

void CMMSStreamRipper::OnTimer()
{
    if (m_state == kBuffering) {
        DWORD percent = 0;
        if (SUCCEEDED(GetBufferProgress(&percent)))
            Fire_OnBufferContentChanged(static_cast<LONG>(percent), m_lParam);
    }
    if (m_stationEnded) {
        const bool playing = m_player && m_player->IsPlayingOut();
        const bool recording = m_fileWriter && m_fileWriter->IsRunning();
        if (!playing && !recording) {
            if (m_reconnecting)
                TryReconnect();
            else
                Stop();
        }
    }
}

// --- The relay window ----------------------------------------------------------------

LRESULT CMMSStreamRipper::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A sink may let the ripper go while one of its events is raised.
    CComPtr<IXStreamRipper> self(this);
    switch (message) {
    case WM_ASK_CREDENTIALS:
        // Nothing of an earlier login is handed on without being asked for.
        m_login.Clear();
        m_password.Clear();
        Fire_OnAcquireCredentials(m_url, Bstr(""), &m_login, &m_password, m_lParam);
        SetEvent(m_credentialsEvent);
        return 0;
    case WM_DEFERRED_START: OnDeferredStart(); return 0;
    case WM_DEFERRED_STOP: Stop(); return 0;
    case WM_ASX_RESOLVED: OnAsxResolved(wParam, reinterpret_cast<std::string*>(lParam)); return 0;
    case WM_WRITER_TIME:
        // The station is back once its stream comes again.
        m_deliveredSinceOpen = true;
        m_reconnecting = false;
        Fire_OnRippingProgress(m_lParam);
        return 0;
    case WM_TIMER:
        if (wParam == kTimerId) {
            OnTimer();
        } else if (wParam == kReconnectTimerId && m_reconnecting) {
            TryReconnect();
        }
        return 0;
    default: return CWMNetWriter::OnWindowMessage(message, wParam, lParam);
    }
}

void CMMSStreamRipper::DiscardMessage(UINT message, LPARAM lParam)
{
    if (message == WM_ASX_RESOLVED)
        delete reinterpret_cast<std::string*>(lParam);
    else
        CWMNetWriter::DiscardMessage(message, lParam);
}

STDMETHODIMP CMMSStreamRipper::AcquireCredentials(WCHAR*, WCHAR*, WCHAR* user, DWORD userLength, WCHAR* password,
                                                  DWORD passwordLength, HRESULT, DWORD*)
{
    if (!user || !password || userLength == 0 || passwordLength == 0)
        return E_POINTER;
    user[0] = password[0] = 0;
    ResetEvent(m_credentialsEvent);
    if (!m_hWnd || !PostMessage(WM_ASK_CREDENTIALS))
        return E_FAIL;
    // Until the apartment thread answered, or the ripper stops.
    const HANDLE events[2] = {m_credentialsEvent, m_cancelEvent};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
        return E_ABORT;
    CComVariant login, secret;
    if (FAILED(VariantChangeType(&login, &m_login, 0, VT_BSTR)) ||
        FAILED(VariantChangeType(&secret, &m_password, 0, VT_BSTR)))
        return S_OK;
    const std::u16string_view loginText = ocom::BstrView(login.bstrVal);
    const std::u16string_view secretText = ocom::BstrView(secret.bstrVal);
    const size_t loginCount = std::min<size_t>(loginText.size(), userLength - 1);
    const size_t secretCount = std::min<size_t>(secretText.size(), passwordLength - 1);
    std::copy_n(loginText.begin(), loginCount, user);
    std::copy_n(secretText.begin(), secretCount, password);
    user[loginCount] = 0;
    password[secretCount] = 0;
    return S_OK;
}

// --- .asx playlists -------------------------------------------------------------------

HRESULT CMMSStreamRipper::StartAsxFetch(const std::string& url)
{
    if (m_fetch)
        return E_FAIL;
    std::string proxy, login;
    if (m_proxyHost.Length() > 0)
        proxy = m_proxyHost.ToUtf8() + ":" + std::to_string(m_proxyPort);
    if (m_proxyUser.Length() > 0)
        login = m_proxyUser.ToUtf8() + ":" + m_proxyPassword.ToUtf8();
    m_fetch = std::make_unique<AsxFetch>(url, proxy, login, m_hWnd, WM_ASX_RESOLVED);
    return S_OK;
}

void CMMSStreamRipper::OnAsxResolved(WPARAM outcome, std::string* url)
{
    std::unique_ptr<std::string> reference(url);
    m_fetch.reset();
    const auto refuse = [this](const std::string& reason) {
        Fire_OnNetworkError(E_FAIL, Bstr("Failed to open location: " + reason + "."), m_lParam);
        Stop();
    };
    if (!reference || reference->empty()) {
        refuse(outcome == AsxFetch::kNotDownloaded ? "the playlist could not be downloaded"
                   : outcome == AsxFetch::kTooLarge
                   ? "the playlist is larger than " + std::to_string(AsxFetch::kMaxBodyBytes / 1024) + " KB"
                   : "the playlist names no stream");
        return;
    }
    if (RefusedAddress(*reference))
        return;
    // A playlist from the network may not open a local file, nor name
    // playlists for ever.
    if (!IsStreamAddress(*reference)) {
        TraceReader("Refused the playlist's reference " + UrlForText(*reference));
        refuse("the playlist's reference is not the address of a stream");
        return;
    }
    if (IsAsx(*reference) && ++m_asxDepth > kMaxAsxDepth) {
        refuse("the playlists name further playlists more than " + std::to_string(kMaxAsxDepth) + " times");
        return;
    }
    const HRESULT hr = Start(*reference);
    if (FAILED(hr)) {
        Fire_OnNetworkError(hr, Bstr("Failed to open location."), m_lParam);
        Stop();
    }
}

// --- Owner of the player and file writer ---------------------------------------------

std::string CMMSStreamRipper::StationUrl() const { return m_url.ToUtf8(); }

void CMMSStreamRipper::OnPlayerStarted()
{
    Fire_OnPlayingNewTrack(m_url.Length() ? static_cast<BSTR>(m_url) : Bstr(kUnknown), m_lParam);
}

void CMMSStreamRipper::OnPlayedAudio(WAVEHDR* header, const WAVEFORMATEX& format)
{
    Fire_OnDecodedAudio(reinterpret_cast<LONG_PTR>(header), static_cast<LONG>(format.nSamplesPerSec), format.nChannels,
                        static_cast<LONG>(format.nAvgBytesPerSec), 0);
}

void CMMSStreamRipper::OnSoundOutputFailed(const std::string& output)
{
    Fire_OnAudioError(kAudioErrorSoundOutput, Bstr(SoundOutputErrorText(output)), m_lParam);
}

void CMMSStreamRipper::OnRecordingError(LONG code, const std::string& text)
{
    Fire_OnRippingError(code, Bstr(text), m_lParam);
    Stop();
}

void CMMSStreamRipper::OnRecordingMessage(const std::string& text)
{
    Fire_OnRipperInternalMessage(Bstr(text), m_lParam);
}

// --- Settings ---------------------------------------------------------------------------

STDMETHODIMP CMMSStreamRipper::get_BufferSize(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (!m_networkConfig)
        return E_UNEXPECTED;
    QWORD buffering = 0;
    const HRESULT hr = m_networkConfig->GetBufferingTime(&buffering);
    if (SUCCEEDED(hr))
        *pVal = static_cast<LONG>(buffering / kBufferSizeScale);  // what put was given
    return hr;
}

STDMETHODIMP CMMSStreamRipper::put_BufferSize(LONG newVal)
{
    if (!m_networkConfig)
        return E_UNEXPECTED;
    if (newVal < 0)
        return E_INVALIDARG;
    return m_networkConfig->SetBufferingTime(static_cast<QWORD>(newVal) * kBufferSizeScale);
}

STDMETHODIMP CMMSStreamRipper::get_Name(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CMMSStreamRipper::get_Volume(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (!m_player)
        return E_UNEXPECTED;
    INT volume = 0;
    if (FAILED(m_player->GetVolume(&volume)))
        return E_FAIL;
    *pVal = static_cast<LONG>(volume) * kVolumeScale / 65535;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::put_Volume(LONG newVal)
{
    if (!m_player)
        return E_UNEXPECTED;
    return m_player->PutVolume(newVal);
}

STDMETHODIMP CMMSStreamRipper::get_OutputDir(BSTR* pVal)
{
    return m_fileWriter ? m_fileWriter->get_OutputDir(pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::put_OutputDir(BSTR newVal)
{
    return m_fileWriter ? m_fileWriter->put_OutputDir(newVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_SeperateDirs(LONG* pVal)
{
    return m_fileWriter ? m_fileWriter->GetFlag(&CWMFileWriter::m_seperateDirs, pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::put_SeperateDirs(LONG newVal)
{
    return m_fileWriter ? m_fileWriter->PutFlag(&CWMFileWriter::m_seperateDirs, newVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_DateTimeDirs(LONG* pVal)
{
    return m_fileWriter ? m_fileWriter->GetFlag(&CWMFileWriter::m_dateTimeDirs, pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::put_DateTimeDirs(LONG newVal)
{
    return m_fileWriter ? m_fileWriter->PutFlag(&CWMFileWriter::m_dateTimeDirs, newVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_OverWriteExistingTracks(LONG* pVal)
{
    return m_fileWriter ? m_fileWriter->GetFlag(&CWMFileWriter::m_overWriteExistingTracks, pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::put_OverWriteExistingTracks(LONG newVal)
{
    return m_fileWriter ? m_fileWriter->PutFlag(&CWMFileWriter::m_overWriteExistingTracks, newVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_RecognizeTrackNames(LONG* pVal)
{
    return m_fileWriter ? m_fileWriter->GetFlag(&CWMFileWriter::m_recognizeTrackNames, pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::put_RecognizeTrackNames(LONG newVal)
{
    return m_fileWriter ? m_fileWriter->PutFlag(&CWMFileWriter::m_recognizeTrackNames, newVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_AutoReconnect(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_autoReconnect;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::put_AutoReconnect(LONG newVal)
{
    m_autoReconnect = newVal;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_SearchPortsForRelay(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_searchPortsForRelay;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::put_SearchPortsForRelay(LONG newVal)
{
    m_searchPortsForRelay = newVal;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_MaxPortNumberForRelay(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_maxPortNumberForRelay;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::put_MaxPortNumberForRelay(LONG newVal)
{
    m_maxPortNumberForRelay = newVal;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_RelayPort(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_port;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::put_RelayPort(LONG newVal)
{
    if (newVal < 0 || newVal > 65535)
        return E_INVALIDARG;
    m_port = newVal;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_UserAgentName(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::put_UserAgentName(BSTR) { return S_OK; }

// "http://user:password@host:port", and the shorter forms without the
// login, the port or "http://". Empty: the system's proxy again.
STDMETHODIMP CMMSStreamRipper::put_Proxy(BSTR newVal)
{
    if (!m_networkConfig)
        return E_UNEXPECTED;
    std::string text = ocom::FromBSTR(newVal);
    if (text.empty()) {
        m_proxyHost.Empty();
        m_proxyUser.Empty();
        m_proxyPassword.Empty();
        m_proxyPort = 8080;
        HRESULT hr = S_OK;
        for (const char16_t* protocol : {kHttp, kMms}) {
            if (SUCCEEDED(hr))
                hr = m_networkConfig->SetProxyHostName(protocol, u"");
            if (SUCCEEDED(hr))
                hr = m_networkConfig->SetProxySettings(protocol, WMT_PROXY_SETTING_AUTO);
        }
        return hr;
    }
    if (Lower(text.substr(0, 7)) == "http://")
        text.erase(0, 7);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    std::string user, password;
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
        const std::string login = text.substr(0, at);
        const size_t colon = login.find(':');
        user = login.substr(0, colon);
        password = colon == std::string::npos ? std::string() : login.substr(colon + 1);
        text.erase(0, at + 1);
    }
    LONG port = 8080;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
            return E_INVALIDARG;
        port = static_cast<LONG>(value);
        text.erase(colon);
    }
    if (text.empty())
        return E_INVALIDARG;
    m_proxyUser = CComBSTR(user);
    m_proxyPassword = CComBSTR(password);
    m_proxyHost = CComBSTR(text);
    m_proxyPort = port;
    HRESULT hr = S_OK;
    for (const char16_t* protocol : {kHttp, kMms}) {
        if (SUCCEEDED(hr))
            hr = m_networkConfig->SetProxyHostName(protocol, m_proxyHost);
        if (SUCCEEDED(hr))
            hr = m_networkConfig->SetProxyPort(protocol, static_cast<DWORD>(port));
        if (SUCCEEDED(hr))
            hr = m_networkConfig->SetProxyBypassForLocal(protocol, TRUE);
    }
    return hr;
}

STDMETHODIMP CMMSStreamRipper::get_Proxy(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (!m_networkConfig)
        return E_UNEXPECTED;
    WCHAR host[kHostNameCharacters] = {};
    DWORD length = kHostNameCharacters;
    const HRESULT hr = m_networkConfig->GetProxyHostName(kHttp, host, &length);
    if (FAILED(hr))
        return hr;
    *pVal = SysAllocString(host);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// --- What only the asynchronous requests do ---------------------------------------------

STDMETHODIMP CMMSStreamRipper::Play(BSTR, BSTR, LONG) { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::Record(BSTR, BSTR, LONG) { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::StopRecord() { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::StopPlay() { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::SourceIndentify(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::Seek(LONG) { return E_NOTIMPL; }
STDMETHODIMP CMMSStreamRipper::get_Equlazer(IDispatch**) { return E_NOTIMPL; }

// --- State ---------------------------------------------------------------------------------

STDMETHODIMP CMMSStreamRipper::get_MediaUrl(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return m_url.CopyTo(pVal);
}

STDMETHODIMP CMMSStreamRipper::get_Connecting(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_state == kConnecting ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_Playing(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    // A station tried again still plays, for its row and the other stations.
    const bool connected = m_state == kBuffering || m_state == kRunning || m_reconnecting;
    *pVal = (m_player && m_player->IsRunning()) || (connected && m_playRequested) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_Recording(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    const bool connected = m_state == kBuffering || m_state == kRunning || m_reconnecting;
    *pVal = (m_fileWriter && m_fileWriter->IsRunning()) || (connected && m_recordRequested) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_TotalRippedDataSize(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<LONG>(Written());
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_StreamName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = ocom::ToBSTR(kUnknown);
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_ServerName(BSTR* pVal) { return get_StreamName(pVal); }
STDMETHODIMP CMMSStreamRipper::get_PlayingTrackName(BSTR* pVal) { return get_StreamName(pVal); }

STDMETHODIMP CMMSStreamRipper::get_StreamBitRate(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<LONG>(m_bitrate / 1024);
    return S_OK;
}

STDMETHODIMP CMMSStreamRipper::get_RecordFileName(BSTR* pVal)
{
    return m_fileWriter ? m_fileWriter->get_RecordFileName(pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_RecordFilePath(BSTR* pVal)
{
    return m_fileWriter ? m_fileWriter->get_RecordFilePath(pVal) : E_UNEXPECTED;
}

STDMETHODIMP CMMSStreamRipper::get_RecordFileSize(LONG* pVal) { return pVal ? E_NOTIMPL : E_POINTER; }
