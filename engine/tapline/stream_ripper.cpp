#include "engine/tapline/stream_ripper.h"

#include "engine/util.h"

#include "win32/clock.h"
#include "win32/sync.h"

#include <cstring>
#include <utility>

namespace orvane::engine {

namespace {

// Progress and buffer-level notifications reach the sink on every fifth call.
constexpr int kNotifyEvery = 5;
// A wait for the player to take what it holds is woken by the player, a
// stop and a new buffer size; it looks again at least this often all the same.
constexpr DWORD kHoldBackGuardMs = 250;

// Module-level state: one capture object per loaded copy of the engine.
// The locks outlive every object, so a callback that arrives during a
// destruction never meets a closed lock.
struct RipperModuleState {
    std::mutex sinkLock;  // sink pointer of the live object
    std::mutex managerLock;  // held around rip_manager_start
    std::mutex startLock;  // held through StartRipper
    std::mutex stopLock;  // held through StopRipper
    std::atomic<bool> deadLink{false};
    std::atomic<int> notifyCounter{0};  // shared by information updates and data blocks
    std::atomic<int> bufferCounter{0};
    std::atomic<int> lastFillLevel{0};
};

RipperModuleState& ripperState()
{
    static RipperModuleState state;
    return state;
}

// Counts 1 to kNotifyEvery and wraps; returns the new value.
int advance(std::atomic<int>& counter)
{
    int value = counter.load();
    int next;
    do {
        next = value % kNotifyEvery + 1;
    } while (!counter.compare_exchange_weak(value, next));
    return next;
}

// True (after tracing) when the object is being destroyed.
bool deadLink(const char* operation)
{
    if (!ripperState().deadLink.load()) {
        return false;
    }
    util_trace("     WARNING: <CStreamRipper::%s> Dead link found.\n", operation);
    return true;
}

}  // namespace

void IStreamRipper::OnStartBuffering(uint32_t, int, const RipSessionInfo*, LONG) {}
void IStreamRipper::OnBufferContentChanged(uint32_t, int, const RipSessionInfo*, LONG) {}
void IStreamRipper::OnBufferFull(uint32_t, int, const RipSessionInfo*, LONG) {}
void IStreamRipper::OnDataProgress(uint32_t, const RipSessionInfo*, LONG) {}
void IStreamRipper::OnError(const RipErrorRecord*, LONG) {}
void IStreamRipper::OnMessage(const char*, int, LONG) {}
void IStreamRipper::OnSessionStarted(int, LONG) {}
void IStreamRipper::OnRipThreadStarted(LONG) {}
void IStreamRipper::OnNewTrack(const RipSessionInfo*, LONG) {}
void IStreamRipper::OnTrackDone(const RipSessionInfo*, LONG) {}
void IStreamRipper::OnConnectionState(int, LONG) {}
void IStreamRipper::OnProgress(const RipSessionInfo*, LONG) {}

CStreamRipper::CStreamRipper()
    : m_info(std::make_unique<RipSessionInfo>()),
      m_options(std::make_unique<RipOptions>()),
      m_startOptions(std::make_unique<RipOptions>())
{
    set_dead_link(false);
    RipperModuleState& g = ripperState();
    g.notifyCounter = 0;
    g.bufferCounter = 0;
    g.lastFillLevel = 0;
    *m_info = RipSessionInfo{};
    *m_options = RipOptions{};
    m_options->auto_reconnect = 1;
    m_options->seperate_dirs = 1;
    m_options->date_time_dirs = 0;
    m_options->over_write_existing_tracks = 0;
    m_options->relay_port = -1;
    m_options->search_ports_for_relay = 0;
    m_options->recognize_track_names = 1;
    m_options->max_port_number_for_relay = 65535;
    CStreamPlayer::SetBufferSize(kDefaultBufferSize);
    util_trace("     INFO: <CStreamRipper::CStreamRipper> Created.\n");
}

CStreamRipper::~CStreamRipper()
{
    // No decode or wave-out thread may call the overrides from here on.
    ShutDownPlayback();
    {
        std::lock_guard start(ripperState().startLock);
    }
    StopRecord();
    StopPlay(0);
    // A capture left running by a failed earlier stop ends here too, so no
    // engine thread calls back into a destroyed object.
    EndCapture();
    set_dead_link(true);
    util_trace("     INFO: <CStreamRipper::~CStreamRipper> Destroyed.\n");
}

void CStreamRipper::set_dead_link(bool dead) { ripperState().deadLink.store(dead); }

bool CStreamRipper::IsDeadLink() { return ripperState().deadLink.load(); }

void CStreamRipper::ChaingeStatus(uint8_t flag, bool on)
{
    if (on) {
        m_status.fetch_or(flag);
    } else {
        m_status.fetch_and(static_cast<uint8_t>(~flag));
    }
}

template <class Call>
void CStreamRipper::WithSink(Call call)
{
    std::lock_guard lock(ripperState().sinkLock);
    if (m_sink) {
        call(*m_sink, m_cookie.load());
    }
}

void CStreamRipper::ripper_AddEventHandler(IStreamRipper* sink, LONG cookie)
{
    std::lock_guard lock(ripperState().sinkLock);
    m_sink = sink;
    m_cookie.store(cookie);
}

IStreamRipper* CStreamRipper::RemoveEventHandler()
{
    std::lock_guard lock(ripperState().sinkLock);
    m_cookie.store(kNoCookie);
    return std::exchange(m_sink, nullptr);
}

void CStreamRipper::SetCredentialsCallback(CredentialsCallback callback, void* context)
{
    m_credentialsCallback.store(callback);
    m_credentialsContext.store(context);
}

bool CStreamRipper::StartRipper(const char* url, const char* path)
{
    m_rippedTotal.store(0);
    if (deadLink("StartRipper")) {
        return false;
    }
    RipperModuleState& g = ripperState();
    std::lock_guard start(g.startLock);
    {
        // A stop under way ends first.
        std::lock_guard stop(g.stopLock);
    }
    util_trace("     INFO: <CStreamRipper::StartRipper> In...\n");
    if (m_status.load() & STATUS_STARTED) {
        util_trace("     WARNING: <CStreamRipper::StartRipper> Double enter to StartRipper\n");
        StopRipper();
    }
    {
        std::lock_guard options(m_optionsLock);
        util_copy_cut(m_options->output_folder, kRipOutputFolderSize, path ? path : "");
        util_copy_cut(m_options->url, kRipUrlSize, url ? url : "");
        util_copy_cut(m_options->proxy, kProxySize, m_proxy.c_str());
        *m_startOptions = *m_options;
    }
    {
        std::lock_guard sink(g.sinkLock);
    }
    std::unique_lock manager(g.managerLock);
    ChaingeStatus(STATUS_STARTING, true);
    m_beganCapture = true;
    const int result = rip_manager_start(&CStreamRipper::rip_callback, m_credentialsCallback.load(),
                                         m_credentialsContext.load(), m_startOptions.get(), this);
    {
        // The start writes back the URL a playlist named and the relay port it bound.
        std::lock_guard options(m_optionsLock);
        std::memcpy(m_options->url, m_startOptions->url, kRipUrlSize);
        m_options->relay_port = m_startOptions->relay_port;
    }
    ChaingeStatus(STATUS_STARTING, false);
    if (result == 0) {
        ChaingeStatus(STATUS_STARTED, true);
    }
    manager.unlock();
    util_trace(result == 0 ? "     INFO: <CStreamRipper::StartRipper> Out true.\n"
                           : "     INFO: <CStreamRipper::StartRipper> Out false.\n");
    return result == 0;
}

void CStreamRipper::EndCapture()
{
    if (m_status.load() & (STATUS_STARTED | STATUS_STARTING)) {
        StopRipper();
    } else if (m_beganCapture.load() && !IsDeadLink()) {
        // Idle: the stop only joins what is left of the last capture.
        rip_manager_stop(0);
    }
}

void CStreamRipper::StopRipper()
{
    if (deadLink("StopRipper")) {
        return;
    }
    std::lock_guard stop(ripperState().stopLock);
    util_trace("     INFO: <CStreamRipper::StopRipper> In...\n");
    if (m_status.load() & (STATUS_STARTED | STATUS_STARTING)) {
        ChaingeStatus(STATUS_STARTING | STATUS_STARTED, false);
        ChaingeStatus(STATUS_STOPPING, true);
        // The rip thread may be waiting for the player to take what it holds.
        WakeBufferWaiters();
        rip_manager_stop(0);
        ChaingeStatus(STATUS_STOPPING, false);
    } else {
        util_trace("     WARNING: <CStreamRipper::StopRipper>Try to stop manager with out starting!\n");
    }
    util_trace("     INFO: <CStreamRipper::StopRipper> Out.\n");
}

bool CStreamRipper::Play(const char* url, const char* path)
{
    if (deadLink("Play")) {
        return false;
    }
    if (IsPlaying()) {
        return true;
    }
    // Marked before the start, so the first blocks of the stream already
    // count as played and report buffering.
    ChaingeStatus(STATUS_PLAYING, true);
    CStreamPlayer::Play();
    if (!IsRecording()) {
        rip_permite_record(0, 0, 0);
        if (!StartRipper(url, path)) {
            ChaingeStatus(STATUS_PLAYING, false);
            return false;
        }
    }
    rip_set_mode(rip_get_mode() | RIP_MODE_PLAYING);
    return true;
}

bool CStreamRipper::Record(const char* url, const char* path)
{
    if (deadLink("Record")) {
        return false;
    }
    if (IsRecording()) {
        return true;
    }
    if (IsPlaying()) {
        ChaingeStatus(STATUS_RECORDING, true);
        rip_set_mode(rip_get_mode() | RIP_MODE_RECORDING);
        // The record file starts with the buffered part of the current track.
        rip_permite_record(1, GetCurrentSongID(), GetCurrentChunkID());
        return true;
    }
    rip_permite_record(1, GetCurrentSongID(), GetCurrentChunkID());
    if (!StartRipper(url, path)) {
        return false;
    }
    ChaingeStatus(STATUS_RECORDING, true);
    rip_set_mode(rip_get_mode() | RIP_MODE_RECORDING);
    return true;
}

void CStreamRipper::StopPlay(int flag)
{
    if (deadLink("StopPlay")) {
        return;
    }
    if (m_status.load() & STATUS_STARTING) {
        StopRipper();
    } else if (IsPlaying()) {
        CStreamPlayer::Stop(flag != 0);
        if (!IsRecording()) {
            StopRipper();
        }
    } else {
        return;
    }
    ChaingeStatus(STATUS_PLAYING, false);
    rip_set_mode(rip_get_mode() & ~RIP_MODE_PLAYING);
}

void CStreamRipper::StopRecord()
{
    if (deadLink("StopRecord")) {
        return;
    }
    if (m_status.load() & STATUS_STARTING) {
        StopRipper();
    } else if (!IsRecording()) {
        return;
    } else {
        // The stream goes on while it is played.
        rip_permite_record(0, 0, GetBufferStatus());
        if (!IsPlaying()) {
            StopRipper();
        }
    }
    ChaingeStatus(STATUS_RECORDING, false);
    rip_set_mode(rip_get_mode() & ~RIP_MODE_RECORDING);
}

int CStreamRipper::MetaInterval()
{
    std::lock_guard lock(m_infoLock);
    return m_info->meta_interval;
}

void CStreamRipper::SetBufferSize(uint32_t bytes)
{
    if (deadLink("SetBufferSize")) {
        return;
    }
    uint32_t size = bytes;
    if (m_status.load() & (STATUS_PLAYING | STATUS_RECORDING)) {
        const int interval = MetaInterval();
        if (interval > 0 && size < static_cast<uint32_t>(interval)) {
            size = static_cast<uint32_t>(interval);
        }
    }
    m_bufferSize.store(size);
    CStreamPlayer::SetBufferSize(size);
    // A rip thread held back looks again at the new size.
    WakeBufferWaiters();
}

int CStreamRipper::SetRelayPort(int port)
{
    if (deadLink("SetRelayPort")) {
        return 1;
    }
    std::lock_guard lock(m_optionsLock);
    m_options->relay_port = port;
    return 0;
}

int CStreamRipper::GetRaleyPort()
{
    if (deadLink("GetRaleyPort")) {
        return -1;
    }
    std::lock_guard lock(m_optionsLock);
    return m_options->relay_port;
}

namespace {

void copyScalarOptions(RipOptions& to, const RipOptions& from)
{
    to.auto_reconnect = from.auto_reconnect;
    to.seperate_dirs = from.seperate_dirs;
    to.date_time_dirs = from.date_time_dirs;
    to.over_write_existing_tracks = from.over_write_existing_tracks;
    to.relay_port = from.relay_port;
    to.search_ports_for_relay = from.search_ports_for_relay;
    to.recognize_track_names = from.recognize_track_names;
    to.max_port_number_for_relay = from.max_port_number_for_relay;
}

}  // namespace

int CStreamRipper::SetOptions(const RipOptions& options)
{
    if (deadLink("SetOptions")) {
        return 1;
    }
    std::lock_guard lock(m_optionsLock);
    copyScalarOptions(*m_options, options);
    util_copy_cut(m_options->user_agent, kRipUserAgentSize, options.user_agent);
    return 0;
}

int CStreamRipper::GetOptions(RipOptions& options)
{
    if (deadLink("GetOptions")) {
        return 1;
    }
    std::lock_guard lock(m_optionsLock);
    copyScalarOptions(options, *m_options);
    std::memcpy(options.url, m_options->url, kRipUrlSize);
    std::memcpy(options.proxy, m_options->proxy, kRipProxySize);
    std::memcpy(options.output_folder, m_options->output_folder, kRipOutputFolderSize);
    std::memcpy(options.user_agent, m_options->user_agent, kRipUserAgentSize);
    return 0;
}

void CStreamRipper::SetProxy(const std::string& proxy)
{
    std::lock_guard lock(m_optionsLock);
    m_proxy = proxy.substr(0, kProxySize - 1);
}

std::string CStreamRipper::GetProxy()
{
    std::lock_guard lock(m_optionsLock);
    return m_proxy;
}

RipSessionInfo CStreamRipper::GetInfo()
{
    std::lock_guard lock(m_infoLock);
    return *m_info;
}

std::string CStreamRipper::GetRecordedFile()
{
    std::lock_guard lock(m_infoLock);
    return m_info->file_path;
}

std::string CStreamRipper::GetPlayingTrackName(int songId)
{
    if (deadLink("GetPlayingTrackName")) {
        return {};
    }
    return rip_get_song_name(songId);
}

long long CStreamRipper::Seek(long long position) { return rip_seek(position); }

int CStreamRipper::BreakConnecting()
{
    if (deadLink("BreakConnecting")) {
        return 1;
    }
    rip_break_connecting();
    return 0;
}

int CStreamRipper::IsConnecting()
{
    if (IsDeadLink()) {
        return 0;
    }
    return rip_is_connecting();
}

void CStreamRipper::CopyInfo(const RipSessionInfo* info)
{
    if (!info) {
        return;
    }
    std::lock_guard lock(m_infoLock);
    *m_info = *info;
}

void CStreamRipper::rip_callback(unsigned status, void* data, void* context)
{
    if (deadLink("rip_callback") || !context) {
        return;
    }
    static_cast<CStreamRipper*>(context)->HandleStatus(status, data);
}

void CStreamRipper::HandleStatus(unsigned status, void* data)
{
    auto* info = static_cast<const RipSessionInfo*>(data);
    switch (status) {
    case RIP_STATUS_UPDATE: {
        const int counter = advance(ripperState().notifyCounter);
        CopyInfo(info);
        if (counter == kNotifyEvery && info) {
            WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnProgress(info, cookie); });
        }
        break;
    }
    case RIP_STATUS_ERROR:
        if (data) {
            WithSink([&](IStreamRipper& sink, LONG cookie) {
                sink.OnError(static_cast<const RipErrorRecord*>(data), cookie);
            });
        }
        m_lastStatus = status;
        break;
    case RIP_STATUS_DONE: {
        const RipSessionInfo copy = GetInfo();
        WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnTrackDone(&copy, cookie); });
        m_lastStatus = status;
        break;
    }
    case RIP_STATUS_THREAD_STARTED:
        m_lastStatus = status;
        m_newStreamPending = true;
        WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnRipThreadStarted(cookie); });
        break;
    case RIP_STATUS_NEW_TRACK:
        CopyInfo(info);
        if (info) {
            WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnNewTrack(info, cookie); });
            // A player that holds less than one metadata interval would
            // hold the rip thread back inside every interval.
            if (info->meta_interval > 0 && static_cast<uint32_t>(info->meta_interval) >= m_bufferSize.load()) {
                m_bufferSize.store(static_cast<uint32_t>(info->meta_interval));
                CStreamPlayer::SetBufferSize(m_bufferSize.load());
            }
        }
        // A new title is no new stream: the bytes go on, and the decoder
        // keeps what it holds of the track before (its last frames).
        m_lastStatus = status;
        break;
    case RIP_STATUS_DATA: HandleDataBlock(static_cast<const RipDataChunk*>(data)); break;
    case RIP_STATUS_STOPPED:
        ChaingeStatus(STATUS_PLAYING | STATUS_RECORDING, false);
        CStreamPlayer::Stop(true);
        WithSink([](IStreamRipper& sink, LONG cookie) { sink.OnConnectionState(CONNECTION_DISCONNECTED, cookie); });
        ChaingeStatus(STATUS_STARTED, false);
        break;
    case RIP_STATUS_MESSAGE_IN:
    case RIP_STATUS_MESSAGE_OUT:
    case RIP_STATUS_MESSAGE_INTERNAL: {
        const int kind = static_cast<int>(status - RIP_STATUS_MESSAGE_IN);
        const char* text = data ? static_cast<const char*>(data) : "";
        WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnMessage(text, kind, cookie); });
        m_lastStatus = status;
        break;
    }
    case RIP_STATUS_STARTED: {
        const int kind = static_cast<int>(reinterpret_cast<intptr_t>(data));
        WithSink([&](IStreamRipper& sink, LONG cookie) { sink.OnSessionStarted(kind, cookie); });
        m_lastStatus = status;
        break;
    }
    case RIP_STATUS_CONNECTING:
        if (data) {
            // The URL being connected: after a playlist, the stream it named.
            std::lock_guard lock(m_optionsLock);
            std::memcpy(m_options->url, static_cast<const RipOptions*>(data)->url, kRipUrlSize);
            m_options->url[kRipUrlSize - 1] = '\0';
        }
        WithSink([](IStreamRipper& sink, LONG cookie) { sink.OnConnectionState(CONNECTION_CONNECTING, cookie); });
        break;
    case RIP_STATUS_CONNECTED:
        WithSink([](IStreamRipper& sink, LONG cookie) { sink.OnConnectionState(CONNECTION_CONNECTED, cookie); });
        break;
    default: break;
    }
}

void CStreamRipper::HandleDataBlock(const RipDataChunk* chunk)
{
    const int counter = advance(ripperState().notifyCounter);
    if (!chunk) {
        return;
    }
    {
        std::lock_guard lock(ripperState().sinkLock);
        if (chunk->data && m_sink) {
            const uint32_t total = m_rippedTotal.fetch_add(chunk->length) + chunk->length;
            if (counter == kNotifyEvery) {
                m_sink->OnDataProgress(total, chunk->info, m_cookie.load());
            }
        }
    }
    if (chunk->data && m_lastStatus != 0) {
        const int length = static_cast<int>(chunk->length);
        // A block that is only recorded reaches the decode thread for its
        // ids (and to start the stream), its bytes only where needed.
        const bool play = IsPlaying() != 0;
        // The first block after the rip thread started (or read again
        // after a reconnect) starts a new stream, whatever was posted in
        // between (the start's own postings run on another thread).
        if (m_newStreamPending.exchange(false)) {
            StreamMediaInfo media;
            media.mediaType = static_cast<int32_t>(chunk->media_kind);
            media.header = chunk->asf_header;
            media.headerLength = static_cast<int32_t>(chunk->asf_header_length);
            AddStreamBlock(chunk->data, length, true, play, chunk->song_id, chunk->chunk_id, &media);
            m_lastStatus = RIP_STATUS_UPDATE;
        } else {
            AddStreamBlock(chunk->data, length, false, play, chunk->song_id, chunk->chunk_id, nullptr);
        }
    }
    HoldBackWhilePlayerLags();
}

void CStreamRipper::HoldBackWhilePlayerLags()
{
    // A stop empties the player; it must not wait for playback either.
    const auto stopping = [this] { return (m_status.load() & STATUS_STOPPING) || IsDeadLink(); };
    for (;;) {
        rip_release_played(GetCurrentSongID(), GetCurrentChunkID());
        const uint32_t size = m_bufferSize.load();
        if (static_cast<uint32_t>(GetBufferStatus()) <= size || stopping()) {
            return;
        }
        // The decode thread taking a chunk, a stop or a new buffer size ends the wait.
        WaitForBufferAtMost(
            size, [&] { return stopping() || m_bufferSize.load() != size; }, kHoldBackGuardMs);
    }
}

void CStreamRipper::OnStartBuffering()
{
    // Nothing is buffered for a sound output that did not open.
    if (!IsPlaying() || SoundOutputFailed()) {
        return;
    }
    WithSink([&](IStreamRipper& sink, LONG cookie) {
        std::lock_guard lock(m_infoLock);
        sink.OnStartBuffering(m_bufferSize.load(), 0, m_info.get(), cookie);
    });
    CStreamPlayer::OnStartBuffering();
}

void CStreamRipper::OnPlayBufferSize(int buffered)
{
    if (!IsPlaying() || SoundOutputFailed()) {
        return;
    }
    WithSink([&](IStreamRipper& sink, LONG cookie) {
        RipperModuleState& g = ripperState();
        const int counter = advance(g.bufferCounter);
        const int64_t size = m_bufferSize.load();
        const int previous = g.lastFillLevel.exchange(buffered);
        if (counter == kNotifyEvery || buffered == 0 || (buffered >= size && previous <= size)) {
            std::lock_guard lock(m_infoLock);
            sink.OnBufferContentChanged(static_cast<uint32_t>(size), buffered, m_info.get(), cookie);
        }
    });
    CStreamPlayer::OnPlayBufferSize(buffered);
}

void CStreamRipper::OnBufferFull()
{
    if (!IsPlaying() || SoundOutputFailed()) {
        return;
    }
    WithSink([&](IStreamRipper& sink, LONG cookie) {
        std::lock_guard lock(m_infoLock);
        const uint32_t size = m_bufferSize.load();
        sink.OnBufferFull(size, static_cast<int>(size), m_info.get(), cookie);
    });
    CStreamPlayer::OnBufferFull();
}

}  // namespace orvane::engine
