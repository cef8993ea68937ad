/*
 * Exposes the capture engine as a COM object: property and method calls are turned into calls on
 * the capture object, and what the engine reports comes back as events. Reports travel as messages
 * to a hidden window, so events fire on the thread that created it, and only while that thread
 * pumps messages. A message usually carries a heap record whose ownership passes to its handler,
 * which frees it even when it fires nothing. FinalConstruct creates the window and gives it to the
 * mediator; FinalRelease undoes this in a fixed order, with producers ended before the queue is
 * drained. Settings are read and written under the capture object's options lock.
 */
#include "engine/tapline/xmp3_stream_ripper.h"

#include "engine/rip_errors.h"
#include "engine/util.h"

#include "com/bstr.h"
#include "com/variant.h"

namespace orvane::engine {

namespace {

// Keeps the low 16 bits of a port number: 65535 stays 65535, 65536 becomes 0 and -1 becomes 65535.
constexpr uint32_t kPortMask = 0xFFFF;

// Takes over the heap record a message carries, so it is freed on whichever path the handler
// leaves. Record must be the very type that was posted, since the cast checks nothing. A zero
// lParam gives an empty pointer, which callers test before use.
template <class Record>
std::unique_ptr<Record> take(LPARAM lParam)
{
    return std::unique_ptr<Record>(reinterpret_cast<Record*>(lParam));
}

// The text of a variant answer, cut to what the HTTP client's buffers hold.
std::string credentialText(const VARIANT& value)
{
    // The conversion goes into a variant of its own, so the caller's value stays as it was and the
    // converted text is freed on return. A value with no text form counts as empty text.
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) {
        return {};
    }
    std::string result = ocom::FromBSTR(text.bstrVal);
    // One place is kept for the terminating zero, so at most kCredentialSize - 1 bytes remain.
    if (result.size() > kCredentialSize - 1) {
        result.resize(kCredentialSize - 1);
    }
    return result;
}

// Hands the caller a new BSTR, which the caller must free. The null check comes first, so no
// string is allocated that nobody could take.
HRESULT putText(BSTR* pVal, const std::string& text)
{
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = ocom::ToBSTR(text);
    return S_OK;
}

// The value is an argument, so the getter behind it has already run when a null pVal is refused.
// Callers name T where the getter returns int, because deduction from a LONG pointer and an int
// would conflict.
template <class T>
HRESULT putValue(T* pVal, T value)
{
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = value;
    return S_OK;
}

}  // namespace

CXMp3StreamRipper::CXMp3StreamRipper() : m_mediator(std::make_unique<Mediator>(this)) {}

CXMp3StreamRipper::~CXMp3StreamRipper() = default;

ocom::ClassRegistration CXMp3StreamRipper::GetRegistration()
{
    return {
        .clsid = CLSID_XMp3StreamRipper,
        .description = "XMp3StreamRipper Class",
        .progId = "Tapline.XMp3StreamRipper.1",
        .versionIndependentProgId = "Tapline.XMp3StreamRipper",
        .threadingModel = "Apartment",
        .typeLib = LIBID_TaplineLib,
        .categories = {{.id = CATID_QuellixRippers, .description = "Quellix Rippers", .implemented = false}},
    };
}

// A failed window creation does not fail the object: direct calls still work, but the mediator
// then has no window to post to and the message handlers below do not run.
HRESULT CXMp3StreamRipper::FinalConstruct()
{
    // A top-level window of the class "Message", no parent, zero size.
    if (HWND window = Create(nullptr)) {
        m_mediator->SetNotifyWindow(window);
    } else {
        util_trace("     ERROR: <CXMp3StreamRipper::FinalConstruct> No notification window\n");
    }
    return S_OK;
}

void CXMp3StreamRipper::FinalRelease()
{
    BusyScope busy(m_busy);
    // From here on notifications are freed where they are made.
    m_mediator->SetNotifyWindow(nullptr);
    // The command thread, the capture and the player's threads end while
    // the mediator is whole; then nothing can post to the window any more.
    m_mediator->Close();
    // Messages still queued own heap records. They are drained after the last producer has ended,
    // so none can follow, and before the window goes, because destroying it discards its queue
    // without freeing what the messages point to.
    DrainRipperMessages(m_hWnd);
    DestroyWindow();
    m_mediator.reset();
}

// --- IXRipperConfigurator

STDMETHODIMP CXMp3StreamRipper::get_BufferSize(LONG* pVal)
{
    return putValue<LONG>(pVal, static_cast<LONG>(Ripper().GetBufferSize()));
}

STDMETHODIMP CXMp3StreamRipper::put_BufferSize(LONG newVal)
{
    // Refused before the unsigned cast, which would turn -1 into 4294967295.
    if (newVal < 0) {
        return E_INVALIDARG;
    }
    // During playback or recording the size is raised to at least one metadata interval, so a
    // later read may differ: with an interval of 16000, putting 8000 reads back as 16000.
    Ripper().SetBufferSize(static_cast<uint32_t>(newVal));
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_Name(BSTR* pVal) { return putText(pVal, kRipperName); }

STDMETHODIMP CXMp3StreamRipper::get_Volume(LONG* pVal) { return putValue<LONG>(pVal, Ripper().GetVolume()); }

STDMETHODIMP CXMp3StreamRipper::put_Volume(LONG newVal)
{
    Ripper().SetVolume(newVal);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_OutputDir(BSTR* pVal)
{
    return putText(pVal, Ripper().WithOptions([](RipOptions& o) { return std::string(o.output_folder); }));
}

STDMETHODIMP CXMp3StreamRipper::put_OutputDir(BSTR newVal)
{
    const std::string folder = ocom::FromBSTR(newVal);
    // This is the folder for requests that name none. A request that does name one replaces it,
    // because StartRipper writes its path into the same field.
    Ripper().WithOptions([&](RipOptions& o) { util_copy_cut(o.output_folder, kRipOutputFolderSize, folder.c_str()); });
    return S_OK;
}

// Shared getter for the 32-bit options. The member pointer selects the field, which is read under
// the options lock.
HRESULT CXMp3StreamRipper::GetOption(uint32_t RipOptions::*field, LONG* pVal)
{
    return putValue<LONG>(pVal, Ripper().WithOptions([&](RipOptions& o) { return static_cast<LONG>(o.*field); }));
}

// Stores the value as given, without reducing it to 0 or 1, so -1 reads back as -1. StartRipper
// copies the options for the rip manager, so a change made during a capture is picked up by the
// next start.
HRESULT CXMp3StreamRipper::PutOption(uint32_t RipOptions::*field, LONG newVal)
{
    Ripper().WithOptions([&](RipOptions& o) { o.*field = static_cast<uint32_t>(newVal); });
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_AutoReconnect(LONG* pVal) { return GetOption(&RipOptions::auto_reconnect, pVal); }
STDMETHODIMP CXMp3StreamRipper::put_AutoReconnect(LONG newVal)
{
    return PutOption(&RipOptions::auto_reconnect, newVal);
}
STDMETHODIMP CXMp3StreamRipper::get_SeperateDirs(LONG* pVal) { return GetOption(&RipOptions::seperate_dirs, pVal); }
STDMETHODIMP CXMp3StreamRipper::put_SeperateDirs(LONG newVal) { return PutOption(&RipOptions::seperate_dirs, newVal); }
STDMETHODIMP CXMp3StreamRipper::get_DateTimeDirs(LONG* pVal) { return GetOption(&RipOptions::date_time_dirs, pVal); }
STDMETHODIMP CXMp3StreamRipper::put_DateTimeDirs(LONG newVal) { return PutOption(&RipOptions::date_time_dirs, newVal); }
STDMETHODIMP CXMp3StreamRipper::get_OverWriteExistingTracks(LONG* pVal)
{
    return GetOption(&RipOptions::over_write_existing_tracks, pVal);
}
STDMETHODIMP CXMp3StreamRipper::put_OverWriteExistingTracks(LONG newVal)
{
    return PutOption(&RipOptions::over_write_existing_tracks, newVal);
}
STDMETHODIMP CXMp3StreamRipper::get_SearchPortsForRelay(LONG* pVal)
{
    return GetOption(&RipOptions::search_ports_for_relay, pVal);
}
STDMETHODIMP CXMp3StreamRipper::put_SearchPortsForRelay(LONG newVal)
{
    return PutOption(&RipOptions::search_ports_for_relay, newVal);
}
STDMETHODIMP CXMp3StreamRipper::get_RecognizeTrackNames(LONG* pVal)
{
    return GetOption(&RipOptions::recognize_track_names, pVal);
}
STDMETHODIMP CXMp3StreamRipper::put_RecognizeTrackNames(LONG newVal)
{
    return PutOption(&RipOptions::recognize_track_names, newVal);
}

// Reads -1 after the relay was switched off. After a start it is the port the rip manager wrote
// back, which can differ from the one that was put.
STDMETHODIMP CXMp3StreamRipper::get_RelayPort(LONG* pVal) { return putValue<LONG>(pVal, Ripper().GetRaleyPort()); }

STDMETHODIMP CXMp3StreamRipper::put_RelayPort(LONG newVal)
{
    // 0 switches the relay off.
    Ripper().SetRelayPort(newVal == 0 ? -1 : newVal);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_MaxPortNumberForRelay(LONG* pVal)
{
    return putValue<LONG>(
        pVal, Ripper().WithOptions([](RipOptions& o) { return static_cast<LONG>(o.max_port_number_for_relay); }));
}

STDMETHODIMP CXMp3StreamRipper::put_MaxPortNumberForRelay(LONG newVal)
{
    Ripper().WithOptions([&](RipOptions& o) {
        o.max_port_number_for_relay = static_cast<uint16_t>(static_cast<uint32_t>(newVal) & kPortMask);
    });
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_UserAgentName(BSTR* pVal)
{
    return putText(pVal, Ripper().WithOptions([](RipOptions& o) { return std::string(o.user_agent); }));
}

STDMETHODIMP CXMp3StreamRipper::put_UserAgentName(BSTR newVal)
{
    const std::string agent = ocom::FromBSTR(newVal);
    // An empty name leaves the current user agent in place, so it cannot be cleared this way.
    if (!agent.empty()) {
        Ripper().WithOptions([&](RipOptions& o) { util_copy_cut(o.user_agent, kRipUserAgentSize, agent.c_str()); });
    }
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_Proxy(BSTR* pVal) { return putText(pVal, Ripper().GetProxy()); }

// The proxy text is kept apart from the options and copied into them by StartRipper, so it applies
// from the next start. Text beyond 1023 bytes is cut.
STDMETHODIMP CXMp3StreamRipper::put_Proxy(BSTR newVal)
{
    Ripper().SetProxy(ocom::FromBSTR(newVal));
    return S_OK;
}

// --- IXStreamRipper

std::string CXMp3StreamRipper::RequestFolder(BSTR bFilePath)
{
    // A null or empty path falls back to the stored output folder, copied under the lock.
    std::string folder = ocom::FromBSTR(bFilePath);
    if (folder.empty()) {
        folder = Ripper().WithOptions([](RipOptions& o) { return std::string(o.output_folder); });
    }
    return folder;
}

STDMETHODIMP CXMp3StreamRipper::Play(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    // Set before the start, because callbacks already arrive while the rip manager is starting and
    // must carry this request's cookie. If playback already runs, the call succeeds and only the
    // cookie changes; the new URL is not opened.
    Ripper().SetCookie(lParam);
    const std::string url = ocom::FromBSTR(MediaUrl);
    const std::string folder = RequestFolder(bFilePath);
    BusyScope busy(m_busy);
    return Ripper().Play(url.c_str(), folder.c_str()) ? S_OK : E_FAIL;
}

STDMETHODIMP CXMp3StreamRipper::Record(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    Ripper().SetCookie(lParam);
    const std::string url = ocom::FromBSTR(MediaUrl);
    const std::string folder = RequestFolder(bFilePath);
    BusyScope busy(m_busy);
    // While a stream is playing, this switches recording on for that stream, beginning with the
    // buffered part of its current track; URL and folder are then not used.
    return Ripper().Record(url.c_str(), folder.c_str()) ? S_OK : E_FAIL;
}

STDMETHODIMP CXMp3StreamRipper::StopRecord()
{
    BusyScope busy(m_busy);
    Ripper().StopRecord();
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::StopPlay()
{
    BusyScope busy(m_busy);
    // A recording in progress keeps the capture running; otherwise the capture stops too.
    Ripper().StopPlay(1);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::AsyncPlay(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    Ripper().SetCookie(lParam);
    // S_OK means only that the request was posted; the outcome shows in the events. The folder is
    // settled here, so a later put_OutputDir does not affect this request.
    m_mediator->PostPlay(ocom::FromBSTR(MediaUrl).c_str(), RequestFolder(bFilePath).c_str());
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::AsyncRecord(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    Ripper().SetCookie(lParam);
    m_mediator->PostRecord(ocom::FromBSTR(MediaUrl).c_str(), RequestFolder(bFilePath).c_str());
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::AsyncStopRecord()
{
    BusyScope busy(m_busy);
    m_mediator->PostStopRecord();
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::AsyncStopPlay()
{
    BusyScope busy(m_busy);
    m_mediator->PostStopPlay();
    return S_OK;
}

// The URL is not looked at; the answer is 1 for any source.
STDMETHODIMP CXMp3StreamRipper::SourceIndentify(BSTR, LONG* pVal) { return putValue<LONG>(pVal, 1); }

STDMETHODIMP CXMp3StreamRipper::ShutDown()
{
    BusyScope busy(m_busy);
    m_mediator->DetachFromRipper();
    // With both running, StopPlay ends the player but leaves the capture to the recording, and
    // StopRecord then finds nothing playing and stops the capture. The mediator is detached
    // beforehand, and the window stays until FinalRelease.
    Ripper().StopPlay(0);
    Ripper().StopRecord();
    DrainRipperMessages(m_hWnd);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::Seek(LONG Position) { return Ripper().Seek(Position) == -1 ? E_FAIL : S_OK; }

// The URL as the options hold it now: once a playlist was resolved, this is the stream it named,
// not the text of the request. The caller owns the BSTR.
BSTR CXMp3StreamRipper::MediaUrlCopy()
{
    return ocom::ToBSTR(Ripper().WithOptions([](RipOptions& o) { return std::string(o.url); }));
}

STDMETHODIMP CXMp3StreamRipper::get_MediaUrl(BSTR* pVal)
{
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = MediaUrlCopy();
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_Connecting(LONG* pVal) { return putValue<LONG>(pVal, Ripper().IsConnecting()); }
// These return the status bit itself, so a running recording reads 2 and running playback reads 1.
// Test for nonzero.
STDMETHODIMP CXMp3StreamRipper::get_Recording(LONG* pVal) { return putValue<LONG>(pVal, Ripper().IsRecording()); }
STDMETHODIMP CXMp3StreamRipper::get_Playing(LONG* pVal) { return putValue<LONG>(pVal, Ripper().IsPlaying()); }

STDMETHODIMP CXMp3StreamRipper::get_TotalRippedDataSize(LONG* pVal)
{
    // The count restarts with each StartRipper and grows only while a sink is attached.
    return putValue<LONG>(pVal, static_cast<LONG>(Ripper().GetRippedTotal()));
}

STDMETHODIMP CXMp3StreamRipper::get_StreamName(BSTR* pVal) { return putText(pVal, Ripper().GetInfo().stream_name); }
STDMETHODIMP CXMp3StreamRipper::get_ServerName(BSTR* pVal) { return putText(pVal, Ripper().GetInfo().server_name); }

STDMETHODIMP CXMp3StreamRipper::get_StreamBitRate(LONG* pVal)
{
    return putValue<LONG>(pVal, static_cast<LONG>(Ripper().GetInfo().bitrate));
}

// The text is the track name from the information record; the file's location comes from
// get_RecordFilePath.
STDMETHODIMP CXMp3StreamRipper::get_RecordFileName(BSTR* pVal) { return putText(pVal, Ripper().GetInfo().track_name); }
STDMETHODIMP CXMp3StreamRipper::get_RecordFilePath(BSTR* pVal) { return putText(pVal, Ripper().GetRecordedFile()); }

STDMETHODIMP CXMp3StreamRipper::get_RecordFileSize(LONG* pVal)
{
    return putValue<LONG>(pVal, static_cast<LONG>(Ripper().GetInfo().file_size));
}

STDMETHODIMP CXMp3StreamRipper::get_PlayingTrackName(BSTR* pVal)
{
    // Looked up by the song the player has reached, which can lag behind the track being captured
    // by what is buffered.
    return putText(pVal, Ripper().GetPlayingTrackName(Ripper().GetCurrentSongID()));
}

STDMETHODIMP CXMp3StreamRipper::get_Equlazer(IDispatch** pVal)
{
    if (!pVal) {
        return E_POINTER;
    }
    // The route through IXEqulazer decides which interface's IDispatch the caller gets. The added
    // reference belongs to the caller, who must release it.
    IXEqulazer* equalizer = this;
    equalizer->AddRef();
    *pVal = equalizer;
    return S_OK;
}

// --- IXEqulazer

STDMETHODIMP CXMp3StreamRipper::Initialize(BSTR xmlFilePath)
{
    (void)Equalizer().Load(ocom::FromBSTR(xmlFilePath));
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::Serialize(BSTR xmlFilePath)
{
    (void)Equalizer().Save(ocom::FromBSTR(xmlFilePath));
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::SetBand(FLOAT band, INT index)
{
    Equalizer().SetBand(band, index);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_Enable(LONG* pVal) { return putValue<LONG>(pVal, Equalizer().IsEnabled()); }

STDMETHODIMP CXMp3StreamRipper::put_Enable(LONG newVal)
{
    Equalizer().SetEnabled(newVal);
    return S_OK;
}

STDMETHODIMP CXMp3StreamRipper::get_Preamp(FLOAT* pVal) { return putValue<FLOAT>(pVal, Equalizer().GetPreamp()); }

STDMETHODIMP CXMp3StreamRipper::put_Preamp(FLOAT newVal)
{
    Equalizer().SetPreamp(newVal);
    return S_OK;
}

// --- Events

LRESULT CXMp3StreamRipper::OnRipperStartBuffering(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (auto record = take<RipNotifyRecord>(lParam)) {
        Fire_OnStartBuffering(record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperBufferFull(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (auto record = take<RipNotifyRecord>(lParam)) {
        Fire_OnBufferFull(record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperBufferChanged(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (auto record = take<RipNotifyRecord>(lParam)) {
        Fire_OnBufferContentChanged(BufferPercent(static_cast<uint32_t>(record->first), record->second),
                                    record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperDataProgress(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // The temporary frees the record at the end of the statement. No event is fired for data
    // progress, but without this line each message would leak its record.
    take<RipNotifyRecord>(lParam);
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperNewTrack(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto record = take<RipNotifyRecord>(lParam);
    if (record && record->info) {
        CComBSTR track(record->info->track_name);
        Fire_OnRippingNewTrack(track, record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperConnectionState(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto record = take<RipNotifyRecord>(lParam);
    if (!record) {
        return 0;
    }
    CComBSTR url;
    // Attach takes over the string without a second copy, and it is freed on return. The URL is
    // read at delivery, so it may be newer than the state being reported.
    url.Attach(MediaUrlCopy());
    switch (record->state) {
    case CONNECTION_CONNECTING: Fire_OnConnecting(url, record->cookie); break;
    case CONNECTION_CONNECTED: Fire_OnConnected(url, record->cookie); break;
    case CONNECTION_DISCONNECTED: Fire_OnDisconnected(url, record->cookie); break;
    default: break;
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperError(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto record = take<RipNotifyRecord>(lParam);
    // A record without an error, or with code 0, fires no event but is still freed.
    if (!record || !record->error || record->error->code == 0) {
        return 0;
    }
    const int code = record->error->code;
    CComBSTR text(record->error->text);
    if (rip_error_event(code) == RipErrorEvent::Network) {
        Fire_OnNetworkError(code, text, record->cookie);
    } else {
        Fire_OnRippingError(code, text, record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperProgress(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (auto record = take<RipNotifyRecord>(lParam)) {
        Fire_OnRippingProgress(record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperTrackDone(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto record = take<RipNotifyRecord>(lParam);
    if (record && record->info) {
        CComBSTR track(record->info->track_name);
        Fire_OnFinishRippingTrack(track, record->cookie);
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperPlayingNewTrack(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    // Here wParam is the song id and nothing has to be freed. The cookie is the current one, not
    // one stored when the message was posted.
    CComBSTR track(Ripper().GetPlayingTrackName(static_cast<int>(wParam)));
    Fire_OnPlayingNewTrack(track, Ripper().GetCookie());
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperAudioSettings(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (auto format = take<AudioFormatInfo>(lParam)) {
        Fire_OnAudioSettings(format->sampleRate, format->channels, Ripper().GetCookie());
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    auto text = take<std::string>(lParam);
    if (!text) {
        return 0;
    }
    CComBSTR info(*text);
    const LONG cookie = Ripper().GetCookie();
    switch (static_cast<int>(wParam)) {
    case RIP_MESSAGE_INCOMING: Fire_OnRipperIncomingMessage(info, cookie); break;
    case RIP_MESSAGE_OUTGOING: Fire_OnRipperOutgoingMessage(info, cookie); break;
    case RIP_MESSAGE_INTERNAL: Fire_OnRipperInternalMessage(info, cookie); break;
    default: break;
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperAudioError(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // The roles are swapped here: lParam is the plain code and wParam the optional owned text.
    // Taking lParam as a record would treat the code as an address.
    const int code = static_cast<int>(lParam);
    std::string text;
    // A text of its own comes with the code (the sound output's failure).
    if (auto told = take<std::string>(static_cast<LPARAM>(wParam))) {
        // The text that came along wins over the decoder's table. With neither, no event is fired.
        Fire_OnAudioError(code, CComBSTR(*told), Ripper().GetCookie());
    } else if (decoder_error_text(code, text)) {
        CComBSTR errorText(text);
        Fire_OnAudioError(code, errorText, Ripper().GetCookie());
    }
    return 0;
}

LRESULT CXMp3StreamRipper::OnRipperAcquireCredentials(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // The message carries a heap-allocated holder of the call, hence the double dereference. The
    // holder lives until AnswerCredentials has returned.
    if (auto call = take<CredentialsCallPtr>(lParam)) {
        AnswerCredentials(**call);
    }
    return 0;
}

void CXMp3StreamRipper::AnswerCredentials(CredentialsCall& call)
{
    if (!call.Pending()) {
        return;  // the requester went on without an answer
    }
    CComBSTR host(call.request.host);
    CComBSTR realm(call.request.realm);
    CComVariant login;
    CComVariant password;
    const HRESULT hr = Fire_OnAcquireCredentials(host, realm, &login, &password, Ripper().GetCookie());
    // A failed event, or VT_NULL in either value, means refusal. It is still answered, with 0, so
    // the requester need not wait any longer.
    if (FAILED(hr) || login.vt == VT_NULL || password.vt == VT_NULL) {
        call.Answer(0);
        return;
    }
    std::string loginText = credentialText(login);
    std::string passwordText = credentialText(password);
    // One non-empty text is enough: "guest" with an empty password gives 1, while two untouched
    // variants convert to empty texts and give 0. The result is worked out before the strings are
    // moved away.
    const int result = (!loginText.empty() || !passwordText.empty()) ? 1 : 0;
    call.Answer(result, std::move(loginText), std::move(passwordText));
}

LRESULT CXMp3StreamRipper::OnRipperDecodedAudio(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // The record is freed once the event returns, so what it owns can be used only during the
    // event.
    if (auto record = take<DecodedAudioRecord>(lParam)) {
        Fire_OnDecodedAudio(record->waveHeader, record->sampleRate, record->channels, record->bytesPerSecond,
                            Ripper().GetCookie());
    }
    return 0;
}

}  // namespace orvane::engine
