#include "engine/rip_manager.h"

#include "engine/filelib.h"
#include "engine/mms_reader.h"
#include "engine/relaylib.h"
#include "engine/rip_errors.h"
#include "engine/rip_manager_state.h"
#include "engine/rip_playlist.h"
#include "engine/rip_record.h"
#include "engine/util.h"

#include "win32/registry.h"

#include <chrono>
#include <cstring>
#include <string>

namespace orvane::engine {

namespace {

constexpr const char* kUnknownSongName = "?~???";
constexpr uint32_t kDefaultBitrateKbps = 24;
constexpr uint32_t kNanocasterBitrateKbps = 56;
constexpr int kIcyRingBlocks = 6;
constexpr int kNanocasterRingBlocks = 10;
constexpr int kAsfRingBlocks = 3;
// The user's settings, where the relay's listening address may be named.
constexpr const char* kSettingsKey = "Software\\Quellix\\Orvane\\Options";
constexpr const char* kRelayAddressValue = "RelayBindAddress";
// Characters of the URL that name a stream without a name.
constexpr size_t kUrlAsNameLength = 48;
// A dropped source is tried again this often, this far apart, before the
// capture gives up.
constexpr int kReconnectAttempts = 10;
constexpr auto kReconnectDelay = std::chrono::milliseconds(1000);
// How often a waiting stop closes the source again, so that a connection
// made just after its first close is broken as well.
constexpr auto kStopRecloseInterval = std::chrono::milliseconds(100);

using RecordLock = std::lock_guard<std::recursive_mutex>;

thread_local bool t_onRipThread = false;

// Codes of the file, path and internal errors that end a capture.
bool isFatal(int code)
{
    switch (code) {
    case CANT_CREATE_FILE:
    case CANT_WRITE_TO_FILE:
    case CANT_CREATE_DIR:
    case FAILED_TO_MOVE_FILE:
    case THREAD_INTERNAL_ERROR:
    case TOO_LONG_RECORD_PATH:
    case FILE_PATH_NOT_FOUND: return true;
    default: return code <= UNKNOWN_FIE_ERROR && code >= ACCESS_DENIED;
    }
}

bool stopRequested()
{
    RipManagerState& g = rip_state();
    std::lock_guard lock(g.lifecycleMutex);
    return g.stopRequested;
}

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

void setInfoStatus(int status)
{
    RipManagerState& g = rip_state();
    RecordLock lock(g.recordMutex);
    g.info->status = status;
}

int rip_read(unsigned char* buffer, size_t count) { return socklib_read(&rip_state().source, buffer, count); }

int put_data(const unsigned char* data, size_t length, const char* title, const char* streamName)
{
    RipManagerState& g = rip_state();
    RipDataChunk& chunk = g.chunk;
    chunk.data = data;
    chunk.length = static_cast<uint32_t>(length);
    chunk.media_kind = STREAM_MP3;
    chunk.asf_header = nullptr;
    chunk.asf_header_length = 0;
    if (g.header->kind == STREAM_ASF) {
        size_t headerLength = 0;
        chunk.media_kind = STREAM_ASF;
        chunk.asf_header = mms_asf_header(&headerLength);
        chunk.asf_header_length = static_cast<uint32_t>(headerLength);
    }
    chunk.continuous = g.options->recognize_track_names && strcmp(title, streamName) != 0 ? 0 : 1;
    (void)relaylib_send(reinterpret_cast<const char*>(data), length);

    {
        std::lock_guard songLock(g.songMutex);
        if (!g.songs) {
            songlist_new(g.songs, 0);
        }
        if (g.songs->songs.empty()) {
            std::unique_ptr<StoredSong> song;
            if (song_new(song, title, 0) == 0) {
                songlist_add(g.songs.get(), std::move(song));
            }
        }
        StoredSong* song = g.songs->songs.empty() ? nullptr : g.songs->songs.back().get();
        const int64_t id = song_last_chunk_id(song) + 1;
        std::unique_ptr<StoredChunk> stored;
        if (song != nullptr && song_chunk_new(stored, data, static_cast<int>(length), static_cast<uint32_t>(id)) == 0) {
            song_add_chunk(song, std::move(stored));
            song->continuous = static_cast<int>(chunk.continuous);
        }
        songlist_trim(g.songs.get(), kMaxStoreBytes, kMaxStoreSongs);
        chunk.song_id = song != nullptr ? song->id : -1;
        chunk.chunk_id = static_cast<int32_t>(id);
    }
    std::unique_ptr<RipSessionInfo> snapshot = rip_info_snapshot();
    chunk.info = snapshot.get();
    rip_post_status(RIP_STATUS_DATA, &chunk);

    {
        RecordLock lock(g.recordMutex);
        if (!g.recordPermitted && (g.fileFlags & RECORD_FILE_OPEN)) {
            (void)make_unprepare(g.recordStopChunk);
        }
        int prepared = 0;
        if (g.recordPermitted) {
            prepared = make_prepare();
            if (prepared < 0) {
                util_trace("     INFO: <rip_manager.h::put_data> make_prepare Out with err=%d \n", prepared);
                return prepared;
            }
        }
        // A file opened since the block was stored (just now, or by a
        // record switch during the posting) holds it already.
        const bool inFile = prepared == 1 || (chunk.song_id == g.gatheredSong && chunk.chunk_id <= g.gatheredChunk);
        if (g.recordPermitted && !inFile && (g.fileFlags & RECORD_FILE_OPEN)) {
            const int status = filelib_write(data, length);
            if (status != 0) {
                rip_post_error(status);
                return status;
            }
        }
        if (!inFile) {
            g.info->file_size += static_cast<uint32_t>(length);
        }
        *snapshot = *g.info;
    }
    rip_post_status(RIP_STATUS_UPDATE, snapshot.get());
    return 0;
}

void rip_init_once()
{
    RipManagerState& g = rip_state();
    if (g.initialised.exchange(true)) {
        return;
    }
    rip_init_error_texts();
    g.callbacks.put_data = put_data;
    g.callbacks.track_start = rip_on_new_track;
    g.callbacks.track_done = rip_on_track_done;
}

// Closes the source and its reader. Until a reader is open again no record
// file is begun: a new file starts with what the reader learnt of the
// stream (the ASF header of a Windows Media stream).
void closeStream()
{
    RipManagerState& g = rip_state();
    {
        RecordLock lock(g.recordMutex);
        g.recordActive = false;
    }
    socklib_close(&g.source);
    ripstream_close();
    if (g.closeReader != nullptr) {
        g.closeReader();
        g.closeReader = nullptr;
    }
}

// Ends a capture: the stream goes, and unless a reconnect keeps them, the
// record file (a track cut off is kept in "incomplete"), the store and the
// relay; the rip manager is idle again. The caller owns the end and no rip
// thread steps any more.
void endCapture(bool keepRecording)
{
    RipManagerState& g = rip_state();
    closeStream();
    if (!keepRecording) {
        {
            RecordLock lock(g.recordMutex);
            if (g.fileFlags & RECORD_FILE_OPEN) {
                rip_keep_partial_track();
            }
            filelib_close_all();
            g.fileFlags = 0;
        }
        {
            std::lock_guard songLock(g.songMutex);
            songlist_free(g.songs);
        }
        (void)relaylib_shutdown();
    }
    std::lock_guard lock(g.lifecycleMutex);
    g.phase = RipPhase::Idle;
    g.endingThread = std::thread::id();
    g.lifecycleChanged.notify_all();
}

// Ends a capture that ran, then RipStatus 7.
void rip_teardown(bool keepRecording)
{
    endCapture(keepRecording);
    if (!keepRecording) {
        rip_post_status(RIP_STATUS_STOPPED, nullptr);
    }
}

// The failure path of a start: a code of 0 (aborted by a stop, or a playlist
// without a usable address) becomes DISCONNECT and is not posted.
int rip_start_failed(int status)
{
    if (status != 0) {
        rip_post_error(status);
    } else {
        status = DISCONNECT;
    }
    endCapture(false);
    rip_post_status(RIP_STATUS_STOPPED, nullptr);
    util_trace("     INFO: <rip_manager::rip_manager_start> Finished rip_manager_start() with error\n");
    return status;
}

void rip_start_finished()
{
    RipManagerState& g = rip_state();
    std::lock_guard lock(g.lifecycleMutex);
    g.startUnderWay = false;
    g.lifecycleChanged.notify_all();
}

void rip_reset_info(const StreamHeader& header)
{
    RipManagerState& g = rip_state();
    {
        RecordLock lock(g.recordMutex);
        memset(g.info.get(), 0, sizeof *g.info);
        util_copy_cut(g.info->stream_name, kRipStreamNameSize, header.name);
        util_copy_cut(g.info->server_name, kRipServerNameSize, header.server);
        g.info->bitrate = static_cast<uint32_t>(header.bitrate);
        g.info->meta_interval = header.meta_interval;
        g.streamName = header.name;
        g.sourceKind = header.kind;
        *g.header = header;
    }
    rip_post_info(RIP_STATUS_UPDATE);
}

// The address the relay listens on: the user's setting, else loopback.
std::string relayBindAddress()
{
    char address[64] = {};
    DWORD size = sizeof address;
    if (RegGetValue(HKEY_CURRENT_USER, kSettingsKey, kRelayAddressValue, RRF_RT_REG_SZ, nullptr, address, &size) !=
        ERROR_SUCCESS) {
        return kRelayDefaultAddress;
    }
    return address;
}

// Opens the relay port (the port bound goes back to the caller's options)
// and serves new listeners the source's header without metadata. A relay
// that runs already (the capture reconnected) keeps its listeners.
int rip_start_relay(const StreamHeader& header)
{
    RipManagerState& g = rip_state();
    if (!relaylib_running()) {
        const std::string address = relayBindAddress();
        if (relaylib_set_bind_address(address.c_str()) != 0) {
            const std::string text = "Relay address \"" + address + "\" is not valid";
            rip_post_message(text.c_str(), RIP_MESSAGE_INTERNAL);
            return CANT_BIND_ON_PORT;
        }
    }
    int* port = g.callerOptions != nullptr ? &g.callerOptions->relay_port : &g.options->relay_port;
    int status = relaylib_find_port(static_cast<int>(g.options->search_ports_for_relay), g.options->relay_port,
                                    g.options->max_port_number_for_relay, port);
    if (status != 0) {
        return status;
    }
    g.options->relay_port = *port;
    char text[kRelayHeaderSize];
    status = relaylib_build_header(&header, text, sizeof text);
    if (status != 0) {
        return status;
    }
    // Stored before the accept thread serves anyone.
    status = relaylib_set_header(text);
    if (status != 0 || relaylib_running()) {
        return status;
    }
    return relaylib_start_accept();
}

void ripthread(void*);

int rip_connect(const std::string& url, int depth, bool fromPlaylist, bool* started);

// Downloads the playlist the source turned out to be and starts again with
// the first stream address in it.
int rip_resolve_playlist(const std::string& url, const StreamHeader& header, int depth, bool* started)
{
    RipManagerState& g = rip_state();
    const std::string tail = url.size() > 4 ? url.substr(url.size() - 4) : url;
    const bool isPls = contains(tail.c_str(), "pls");
    const bool isM3u = contains(tail.c_str(), "m3u");
    const bool isAsx = contains(tail.c_str(), "asx") || contains(header.content_type, "asf");
    if (!isPls && !isM3u && !isAsx) {
        return UNKNOWN_MEDIA_TYPE;
    }
    if (depth + 1 >= kMaxPlaylistDepth) {
        rip_post_message("Too many play lists in a row", RIP_MESSAGE_INTERNAL);
        return 0;
    }
    rip_post_message(isAsx && !isPls && !isM3u ? "Downloading wmplayer play list..."
                                               : "Downloading shoutcast play list...",
                     RIP_MESSAGE_INTERNAL);
    std::string body;
    if (socklib_read_to_end(&g.source, body, kMaxPlaylistBytes) != 0 && stopRequested()) {
        return 0;
    }
    std::string found;
    if (isPls || isM3u) {
        found = isPls ? rip_parse_pls(body) : rip_parse_m3u(body);
        if (found.empty()) {
            rip_post_message("Failed to parse shoutcast play list!", RIP_MESSAGE_INTERNAL);
            rip_post_message(body.c_str(), RIP_MESSAGE_INTERNAL);
            return 0;
        }
    } else {
        bool searched = true;
        for (const char* prefix : {"mms://", "mmst://", "mmsu://", "http://"}) {
            searched = rip_find_url(body, prefix, found);
            if (!searched || !found.empty()) {
                break;
            }
        }
        if (!searched || found.empty()) {
            rip_post_message("Failed to parse wmplayer plsy list!", RIP_MESSAGE_INTERNAL);
            rip_post_message(body.c_str(), RIP_MESSAGE_INTERNAL);
            return 0;
        }
    }
    util_copy_cut(g.options->url, kRipUrlSize, found.c_str());
    if (g.callerOptions != nullptr && g.callerOptions != g.options.get()) {
        util_copy_cut(g.callerOptions->url, kRipUrlSize, found.c_str());
    }
    g.urlFromPlaylist = true;
    rip_post_message(icy_strip_credentials(found.c_str()).c_str(), RIP_MESSAGE_INTERNAL);
    socklib_close(&g.source);
    socklib_cleanup();
    return rip_connect(found, depth + 1, true, started);
}

// Opens the source and starts the rip thread on it. started tells whether
// the thread runs; if not, the result (0 when a stop or an unusable playlist
// cut the start short) goes to the failure path.
int rip_connect(const std::string& url, int depth, bool fromPlaylist, bool* started)
{
    RipManagerState& g = rip_state();
    *started = false;
    auto header = std::make_unique<StreamHeader>();
    memset(header.get(), 0, sizeof *header);
    header->kind = STREAM_UNKNOWN;
    header->meta_interval = -1;
    {
        RecordLock lock(g.recordMutex);
        g.sourceKind = STREAM_UNKNOWN;
    }
    g.connecting = true;
    rip_post_status(RIP_STATUS_CONNECTING, g.options.get());
    const char* proxy = g.options->proxy[0] != '\0' ? g.options->proxy : nullptr;
    int status = icy_open_source(&g.source, url.c_str(), proxy, header.get(), g.options->user_agent, 0, !fromPlaylist);
    g.connecting = false;
    if (status != 0) {
        return status;
    }
    if (stopRequested()) {
        return 0;
    }
    if (header->kind == STREAM_PLAYLIST) {
        return rip_resolve_playlist(url, *header, depth, started);
    }
    const bool nanocaster = contains(header->server, "Nanocaster");
    if (header->kind == STREAM_UNKNOWN) {
        if (!nanocaster) {
            return UNKNOWN_MEDIA_TYPE;
        }
        header->kind = STREAM_MP3;
    }
    if (header->kind == STREAM_TEXT) {
        return WRONG_MEDIA_TYPE;
    }
    if (header->name[0] == '\0') {
        // Never a password in a name: it becomes a folder name.
        const std::string shown = icy_strip_credentials(url.c_str()).substr(0, kUrlAsNameLength);
        util_copy_cut(header->name, sizeof header->name, shown.c_str());
    }
    if (header->bitrate == 0) {
        header->bitrate = static_cast<int>(nanocaster ? kNanocasterBitrateKbps : kDefaultBitrateKbps);
    }
    rip_reset_info(*header);

    {
        RecordLock lock(g.recordMutex);
        status = rip_prepare_folders();
    }
    if (status != 0) {
        return status;
    }
    int blocks = kIcyRingBlocks;
    int mode = RIPSTREAM_TRACKS;
    if (header->kind == STREAM_ASF) {
        status = mmsreader_open(rip_read, &g.reader, &header->meta_interval, header->name, &g.source);
        g.closeReader = mmsreader_close;
        blocks = kAsfRingBlocks;
        mode = RIPSTREAM_CONSTANT;
        // The reader's packet length stands as the metadata interval.
        RecordLock lock(g.recordMutex);
        g.info->meta_interval = header->meta_interval;
        g.header->meta_interval = header->meta_interval;
    } else if (nanocaster) {
        status = nanocaster_open(rip_read, &g.reader, header->name, url.c_str(), proxy != nullptr ? proxy : "");
        g.closeReader = nanocaster_close;
        blocks = kNanocasterRingBlocks;
    } else {
        status = icymeta_open(rip_read, &g.reader, header->meta_interval, header->name,
                              static_cast<int>(g.options->recognize_track_names));
        g.closeReader = icymeta_close;
    }
    if (status != 0) {
        return status;
    }
    {
        RecordLock lock(g.recordMutex);
        g.recordActive = true;
    }
    status = ripstream_open(blocks, &g.reader, &g.callbacks, header->name, mode,
                            static_cast<int>(g.options->recognize_track_names));
    if (status != 0) {
        ripstream_close();
        return status;
    }
    if (g.options->relay_port != -1) {
        status = rip_start_relay(*header);
        if (status != 0) {
            return status;
        }
    }

    rip_post_info(RIP_STATUS_CONNECTED);
    rip_post_info(RIP_STATUS_UPDATE);
    // Earlier rip threads are joined before the lock is taken: they may
    // need it on their way out.
    worker_join_others(&g.thread);
    {
        // Checked and started under the lock, so a stop either cuts the start
        // short or finds the rip thread running.
        std::lock_guard lock(g.lifecycleMutex);
        if (g.stopRequested) {
            return 0;
        }
        g.startAnnounced = false;
        if (worker_start(&g.thread, ripthread) != 0) {
            return CANT_CREATE_THREAD;
        }
        g.phase = RipPhase::Running;
        *started = true;
    }
    rip_post_status(RIP_STATUS_STARTED, reinterpret_cast<void*>(static_cast<intptr_t>(header->kind)));
    std::lock_guard lock(g.lifecycleMutex);
    g.startAnnounced = true;
    g.lifecycleChanged.notify_all();
    return 0;
}

// The source failed while reading: start again on the same options, keeping
// the record file and the store, a few times until the source is back.
// True when it gave up and the capture ended.
bool rip_reconnect()
{
    RipManagerState& g = rip_state();
    closeStream();
    setInfoStatus(RIP_INFO_RECONNECTING);
    rip_post_info(RIP_STATUS_UPDATE);
    // The caller's record is out of reach now: the module's copy takes a
    // resolved playlist address.
    g.callerOptions = g.options.get();
    int status = 0;
    bool started = false;
    for (int attempt = 1;; ++attempt) {
        status = rip_connect(g.options->url, 0, g.urlFromPlaylist, &started);
        if (started || status == 0 || attempt >= kReconnectAttempts || stopRequested()) {
            break;
        }
        const std::string text = "Reconnect failed: " + rip_error_text(status);
        rip_post_message(text.c_str(), RIP_MESSAGE_INTERNAL);
        closeStream();
        std::unique_lock lock(g.lifecycleMutex);
        if (g.lifecycleChanged.wait_for(lock, kReconnectDelay, [&] { return g.stopRequested; })) {
            status = 0;
            break;
        }
    }
    if (!started) {
        rip_start_failed(status);
    }
    rip_start_finished();
    return !started;
}

void ripthread(void*)
{
    RipManagerState& g = rip_state();
    t_onRipThread = true;
    {
        std::unique_lock lock(g.lifecycleMutex);
        g.lifecycleChanged.wait(lock, [&] { return g.startAnnounced || g.stopRequested; });
    }
    util_trace("**************** rip_manager::ripthread  START *****************\n");
    rip_post_status(RIP_STATUS_THREAD_STARTED, nullptr);
    setInfoStatus(RIP_INFO_RUNNING);
    rip_post_info(RIP_STATUS_UPDATE);

    int r = 0;
    bool fatal = false;
    while (worker_running(&g.thread)) {
        r = ripstream_rip();
        if (isFatal(r)) {
            fatal = true;
            break;
        }
        if (r == 1) {
            setInfoStatus(RIP_INFO_RUNNING);
            rip_post_info(RIP_STATUS_UPDATE);
        } else if (r == CANT_DECODE_MP3 || r == CANT_FIND_TRACK_SEPARATION) {
            rip_post_error(r);
        } else if (r < 0) {
            break;
        }
        RecordLock lock(g.recordMutex);
        if (g.info->file_size != 0) {
            g.info->status = RIP_INFO_DATA;
        }
    }

    bool stopping = false;
    bool ownsEnd = false;
    bool reconnect = false;
    {
        std::lock_guard lock(g.lifecycleMutex);
        stopping = g.stopRequested;
        if (stopping && g.teardownByRipThread) {
            // A stop asked from inside a step left the end to this thread.
            ownsEnd = true;
        } else if (!stopping && fatal) {
            g.stopRequested = true;
            ownsEnd = true;
        } else if (!stopping && r == RECV_FAILED && g.options->auto_reconnect && !g.source.is_file) {
            reconnect = true;
            g.phase = RipPhase::Starting;
            g.startUnderWay = true;
            g.startingThread = std::this_thread::get_id();
        }
    }
    bool idle = stopping || ownsEnd;
    if (stopping) {
        // Received before the stop: kept like the rest of the track.
        (void)ripstream_flush_held();
    }
    if (ownsEnd) {
        // Marked as asked to stop, so a stop from elsewhere waits for this
        // thread's end before it joins it.
        worker_request_stop(&g.thread);
        rip_teardown(false);
    } else if (reconnect) {
        // The successor gets the record: this thread is done with it.
        worker_mark_ended(&g.thread);
        idle = rip_reconnect();
    } else if (!stopping && r < 0) {
        rip_post_error(r);
    }
    if (idle) {
        rip_post_status(RIP_STATUS_DONE, nullptr);
    }
    util_trace("**************** rip_manager::ripthread  STOP *****************\n");
    if (!reconnect) {
        worker_mark_ended(&g.thread);
    }
}

}  // namespace

RipManagerState& rip_state()
{
    static RipManagerState state;
    return state;
}

std::unique_ptr<RipSessionInfo> rip_info_snapshot()
{
    RipManagerState& g = rip_state();
    RecordLock lock(g.recordMutex);
    return std::make_unique<RipSessionInfo>(*g.info);
}

void rip_post_info(unsigned status)
{
    const std::unique_ptr<RipSessionInfo> snapshot = rip_info_snapshot();
    rip_post_status(status, snapshot.get());
}

int rip_manager_start(RipStatusCallback statusCallback, CredentialsCallback credentialsCallback,
                      void* credentialsContext, RipOptions* options, void* context)
{
    RipManagerState& g = rip_state();
    if (!t_onRipThread) {
        // Threads of an earlier capture are joined before a new one begins.
        worker_wait_end(&g.thread);
    }
    {
        std::unique_lock lock(g.lifecycleMutex);
        while (g.phase != RipPhase::Idle) {
            if (g.stopRequested) {
                g.lifecycleChanged.wait(lock);
                continue;
            }
            lock.unlock();
            util_trace("     WARNING: <rip_manager::rip_manager_start> A capture runs: it is stopped first\n");
            rip_manager_stop(0);
            lock.lock();
        }
        g.phase = RipPhase::Starting;
        g.stopRequested = false;
        g.teardownByRipThread = false;
        g.startUnderWay = true;
        g.startingThread = std::this_thread::get_id();
    }
    {
        RecordLock lock(g.recordMutex);
        g.recordStartSong = -1;
        g.recordStartChunk = -1;
        g.gatheredSong = -1;
        g.gatheredChunk = -1;
        g.fileFlags = 0;
        g.recordActive = false;
        filelib_reset();
    }
    {
        std::lock_guard songLock(g.songMutex);
        songlist_free(g.songs);
        songlist_new(g.songs, 0);
    }
    g.statusCallback = statusCallback;
    g.statusContext = context;
    g.credentialsCallback = credentialsCallback;
    g.credentialsContext = credentialsContext;
    g.callerOptions = options;
    rip_set_status_callback(statusCallback, context);
    icy_set_credentials_callback(credentialsCallback, credentialsContext);
    rip_init_once();

    int status = INVALID_PARAM;
    bool started = false;
    g.urlFromPlaylist = false;
    if (options != nullptr) {
        (void)socklib_startup();
        *g.options = *options;
        g.options->url[kRipUrlSize - 1] = '\0';
        status = rip_connect(g.options->url, 0, false, &started);
    }
    if (!started) {
        status = rip_start_failed(status);
    }
    rip_start_finished();
    return status;
}

void rip_manager_stop(int fromRipThread)
{
    RipManagerState& g = rip_state();
    g.mode = 0;
    const std::thread::id self = std::this_thread::get_id();
    bool owner = false;
    {
        std::lock_guard lock(g.lifecycleMutex);
        if (g.phase != RipPhase::Idle && !g.stopRequested) {
            g.stopRequested = true;
            owner = true;
        }
        g.lifecycleChanged.notify_all();
    }
    if (!owner) {
        util_trace("     ERROR: <rip_manager::rip_manager_stop> Double enter to rip_manager_stop\n");
    } else {
        worker_request_stop(&g.thread);
        socklib_close(&g.source);
    }

    // Wait for a start under way on another thread to end; it ends the
    // capture itself when it cannot go on.
    util_trace("     INFO: <rip_manager::rip_manager_stop> Waiting for break connection...\n");
    bool tearDown = false;
    {
        std::unique_lock lock(g.lifecycleMutex);
        while (g.startUnderWay && g.startingThread != self && !t_onRipThread) {
            if (!g.lifecycleChanged.wait_for(lock, kStopRecloseInterval, [&] { return !g.startUnderWay; })) {
                lock.unlock();
                socklib_close(&g.source);
                lock.lock();
            }
        }
        if (owner && g.phase == RipPhase::Running) {
            if (t_onRipThread) {
                // Inside a step: the rip thread ends the capture after it.
                g.teardownByRipThread = true;
            } else {
                tearDown = true;
                g.endingThread = self;
            }
        }
    }
    util_trace("     INFO: <rip_manager::rip_manager_stop> Connection finished.\n");

    if (tearDown) {
        if (!t_onRipThread) {
            worker_wait_end(&g.thread);
        }
        rip_teardown(fromRipThread != 0);
        return;
    }
    // A stop from a posting of the start or of the stop that ends the
    // capture (on their own thread) must not wait for them.
    const bool endingHere = [&] {
        std::lock_guard lock(g.lifecycleMutex);
        return (g.startUnderWay && g.startingThread == self) || (g.phase != RipPhase::Idle && g.endingThread == self);
    }();
    if (t_onRipThread || endingHere) {
        return;
    }
    // Someone else ends the capture: wait for it, then join its threads.
    {
        std::unique_lock lock(g.lifecycleMutex);
        g.lifecycleChanged.wait(lock, [&] { return g.phase == RipPhase::Idle && !g.startUnderWay; });
    }
    worker_wait_end(&g.thread);
}

void rip_break_connecting() {}

int rip_is_connecting() { return rip_state().connecting ? 1 : 0; }

void rip_set_mode(int mode) { rip_state().mode = mode; }

int rip_get_mode() { return rip_state().mode; }

std::string rip_get_song_name(int songId)
{
    RipManagerState& g = rip_state();
    std::lock_guard songLock(g.songMutex);
    const StoredSong* song = songlist_find(g.songs.get(), songId);
    return song != nullptr ? song->name : kUnknownSongName;
}

void rip_release_played(int songId, int chunkId)
{
    RipManagerState& g = rip_state();
    std::lock_guard songLock(g.songMutex);
    StoredSong* song = songlist_find(g.songs.get(), songId);
    if (song == nullptr) {
        return;
    }
    song_drop_chunks(song, chunkId);
    songlist_drop_upto(g.songs.get(), songId - 1);
}

long long rip_seek(long long position) { return socklib_seek(&rip_state().source, position); }

}  // namespace orvane::engine
