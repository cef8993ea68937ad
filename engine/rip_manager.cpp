#include "engine/rip_manager.h"

#include "engine/capture_lifecycle.h"
#include "engine/filelib.h"
#include "engine/mms_reader.h"
#include "engine/relaylib.h"
#include "engine/rip_errors.h"
#include "engine/rip_playlist.h"
#include "engine/rip_record.h"
#include "engine/ripstream.h"
#include "engine/socklib.h"
#include "engine/song_store.h"
#include "engine/util.h"
#include "engine/worker_thread.h"

#include "win32/registry.h"
#include "win32/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::engine {

namespace {

constexpr const char* kUnknownSongName = "?~???";
constexpr uint32_t kDefaultBitrateKbps = 24;
constexpr uint32_t kNanocasterBitrateKbps = 56;
// Beyond any MPEG audio bitrate: an announced bitrate counts up to this.
constexpr int kMaxStallBitrateKbps = 640;
constexpr int kIcyRingBlocks = 6;
constexpr int kNanocasterRingBlocks = 10;
constexpr int kAsfRingBlocks = 3;
// The user's settings, where the relay's listening address may be named.
constexpr const char* kSettingsKey = "Software\\Quellix\\Orvane\\Options";
constexpr const char* kRelayAddressValue = "RelayBindAddress";
constexpr const char* kRelayListenersValue = "RelayMaxListeners";
// Characters of the URL that name a stream without a name.
constexpr size_t kUrlAsNameLength = 48;
// A station that has played is tried again after its connection was lost
// for as long as the capture runs: at once, then after pauses that grow by
// half from the first up to the longest. A try whose connection drops before
// a whole block came counts as failed like one that could not connect.
constexpr auto kFirstReconnectPause = std::chrono::milliseconds(2000);
constexpr auto kLongestReconnectPause = std::chrono::milliseconds(30000);

// The capture's state. The lifecycle says who drives the capture; the rest
// is written by the start before the rip thread runs and then only by the
// thread that owns the capture, but for the marked parts.
struct RipManagerState {
    CaptureLifecycle lifecycle;
    std::atomic<bool> connecting{false};
    std::atomic<int> mode{0};
    std::atomic<bool> initialised{false};

    std::unique_ptr<RipOptions> options = std::make_unique<RipOptions>();
    RipOptions* callerOptions = nullptr;  // where a resolved playlist URL goes
    bool urlFromPlaylist = false;  // the options' URL came from a playlist
    std::unique_ptr<StreamHeader> header = std::make_unique<StreamHeader>();
    SourceSocket source;  // closed and aborted by a stop from any thread
    bool relayedBySource = false;  // the source's reads feed the relay
    bool blockSinceOpen = false;  // rip thread: a whole block came since the source was (re)opened
    bool trackCut = false;  // rip thread: an outage ended the track; the next stream begins a new one
    BlockReader reader;
    TrackCallbacks callbacks;
    void (*closeReader)() = nullptr;
    WorkerThread thread;
    RipDataChunk chunk{};
    RipSessionInfo snapshot{};  // the rip thread's copy of the information for a block's postings

    // The reconnect pauses (tests shorten them); read by the rip thread.
    std::atomic<int> firstPauseMs{static_cast<int>(kFirstReconnectPause.count())};
    std::atomic<int> longestPauseMs{static_cast<int>(kLongestReconnectPause.count())};

    std::mutex infoMutex;  // the session part of the information and its versions
    std::unique_ptr<RipSessionInfo> info = std::make_unique<RipSessionInfo>();
    uint64_t infoVersion = 1;  // counts the changes of info
    uint64_t snapshotVersion = 0;  // the version of info that snapshot holds

    CaptureSongs songs;
};

RipManagerState& rip_state()
{
    static RipManagerState state;
    return state;
}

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

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

void setInfoStatus(int status)
{
    RipManagerState& g = rip_state();
    std::lock_guard lock(g.infoMutex);
    g.info->status = status;
    ++g.infoVersion;
}

void fillSnapshot(RipSessionInfo& snapshot)
{
    RipManagerState& g = rip_state();
    {
        std::lock_guard lock(g.infoMutex);
        snapshot = *g.info;
    }
    record_fill_info(&snapshot);
}

// The snapshot for a block's postings; the session part (some 9 KB of
// names) is copied only when it changed since the block before.
RipSessionInfo& blockSnapshot()
{
    RipManagerState& g = rip_state();
    {
        std::lock_guard lock(g.infoMutex);
        if (g.snapshotVersion != g.infoVersion) {
            g.snapshot = *g.info;
            g.snapshotVersion = g.infoVersion;
        }
    }
    record_fill_info(&g.snapshot);
    return g.snapshot;
}

std::unique_ptr<RipSessionInfo> infoSnapshot()
{
    auto snapshot = std::make_unique<RipSessionInfo>();
    fillSnapshot(*snapshot);
    return snapshot;
}

int rip_read(unsigned char* buffer, size_t count) { return socklib_read(&rip_state().source, buffer, count); }

int rip_read_pair(unsigned char* first, size_t firstCount, unsigned char* second, size_t secondCount)
{
    return socklib_read_pair(&rip_state().source, first, firstCount, second, secondCount);
}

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
    g.songs.addBlock(data, length, title, static_cast<int>(chunk.continuous), &chunk.song_id, &chunk.chunk_id);

    RipSessionInfo& snapshot = blockSnapshot();
    chunk.info = &snapshot;
    rip_post_status(RIP_STATUS_DATA, &chunk);

    const int status = record_block(chunk.song_id, chunk.chunk_id, data, length);
    if (status != 0) {
        return status;
    }
    record_fill_info(&snapshot);
    rip_post_status(RIP_STATUS_UPDATE, &snapshot);
    return 0;
}

// Relay listeners get the audio as it comes from the station: what the
// split search holds back is only the recording's business. The audio of a
// stream with metadata goes as the source receives it, before its block is
// whole; other streams' blocks (small) as each is read.
void relay_audio(const unsigned char* data, size_t length)
{
    (void)relaylib_send(reinterpret_cast<const char*>(data), length);
}

// Each block as it comes from the source. A packet comes only whole; a
// block may be cut short by the source's end.
void block_received(const unsigned char* data, size_t length)
{
    RipManagerState& g = rip_state();
    if (g.header->kind == STREAM_ASF || length >= g.reader.block_size) {
        g.blockSinceOpen = true;
    }
    if (!g.relayedBySource) {
        relay_audio(data, length);
    }
}

void rip_init_once()
{
    RipManagerState& g = rip_state();
    if (g.initialised.exchange(true)) {
        return;
    }
    rip_init_error_texts();
    g.callbacks.received = block_received;
    g.source.first_part_tap = relay_audio;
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
    record_stream_closed();
    socklib_close(&g.source);
    ripstream_close();
    if (g.closeReader != nullptr) {
        g.closeReader();
        g.closeReader = nullptr;
    }
}

// The owner winds the capture up: the stream, the record file (a track cut
// off is kept in "incomplete"), the store and the relay go, the last notices
// are posted, and the capture is idle again. A stop from outside hears of
// the rip thread's end before the capture's; an end of the capture's own
// the other way round.
void endCapture()
{
    RipManagerState& g = rip_state();
    closeStream();
    record_end_capture();
    g.songs.free();
    (void)relaylib_shutdown();
    const bool threadEnds = t_onRipThread;
    if (threadEnds && g.lifecycle.endCause() == CaptureEnd::StopFromOutside) {
        rip_post_status(RIP_STATUS_DONE, nullptr);
        rip_post_status(RIP_STATUS_STOPPED, nullptr);
    } else {
        rip_post_status(RIP_STATUS_STOPPED, nullptr);
        if (threadEnds) {
            rip_post_status(RIP_STATUS_DONE, nullptr);
        }
    }
    g.lifecycle.end();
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
    rip_state().lifecycle.fail();
    endCapture();
    util_trace("     INFO: <rip_manager::rip_manager_start> Finished rip_manager_start() with error\n");
    return status;
}

void rip_reset_info(const StreamHeader& header)
{
    RipManagerState& g = rip_state();
    {
        std::lock_guard lock(g.infoMutex);
        memset(g.info.get(), 0, sizeof *g.info);
        ++g.infoVersion;
        util_copy_cut(g.info->stream_name, kRipStreamNameSize, header.name);
        util_copy_cut(g.info->server_name, kRipServerNameSize, header.server);
        g.info->bitrate = static_cast<uint32_t>(header.bitrate);
        g.info->meta_interval = header.meta_interval;
    }
    *g.header = header;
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

// How many listeners the relay serves: the user's setting, else 64.
size_t relayMaxListeners()
{
    DWORD listeners = 0;
    DWORD size = sizeof listeners;
    if (RegGetValue(HKEY_CURRENT_USER, kSettingsKey, kRelayListenersValue, RRF_RT_REG_DWORD, nullptr, &listeners,
                    &size) != ERROR_SUCCESS ||
        listeners == 0) {
        return kRelayDefaultListeners;
    }
    return listeners;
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
        relaylib_set_limits(relayMaxListeners());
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

int rip_connect(const std::string& url, int depth, bool fromPlaylist, bool resume, bool* started);

// Downloads the playlist the source turned out to be and starts again with
// the first stream address in it.
int rip_resolve_playlist(const std::string& url, const StreamHeader& header, int depth, bool resume, bool* started)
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
    if (socklib_read_to_end(&g.source, body, kMaxPlaylistBytes) != 0 && g.lifecycle.stopping()) {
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
    return rip_connect(found, depth + 1, true, resume, started);
}

// Opens the source and sets the capture up on it; for a first start the
// rip thread is started, for a reconnect (resume, on the rip thread) the
// rip thread goes on. started tells whether the capture runs; if not, the
// result (0 when a stop or an unusable playlist cut the start short) goes
// to the failure path.
int rip_connect(const std::string& url, int depth, bool fromPlaylist, bool resume, bool* started)
{
    RipManagerState& g = rip_state();
    *started = false;
    // What an earlier stop left on the source is cleared, unless a stop
    // came for this very capture.
    if (!g.lifecycle.unlessStopping([&] { socklib_clear_abort(&g.source); })) {
        return 0;
    }
    auto header = std::make_unique<StreamHeader>();
    memset(header.get(), 0, sizeof *header);
    header->kind = STREAM_UNKNOWN;
    header->meta_interval = -1;
    g.connecting = true;
    rip_post_status(RIP_STATUS_CONNECTING, g.options.get());
    const char* proxy = g.options->proxy[0] != '\0' ? g.options->proxy : nullptr;
    int status = icy_open_source(&g.source, url.c_str(), proxy, header.get(), g.options->user_agent, 0, !fromPlaylist);
    g.connecting = false;
    if (status != 0) {
        return status;
    }
    if (g.lifecycle.stopping()) {
        return 0;
    }
    if (header->kind == STREAM_PLAYLIST) {
        return rip_resolve_playlist(url, *header, depth, resume, started);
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
        // Never a password nor a token of the query in a name: it names the
        // record folder and the relay's stream.
        std::string shown = icy_strip_credentials(url.c_str());
        const size_t authority = shown.find("://");
        const size_t query = shown.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
        if (query != std::string::npos) {
            shown.resize(query);
        }
        shown.resize(utf8_fit(shown.c_str(), shown.size(), kUrlAsNameLength));
        util_copy_cut(header->name, sizeof header->name, shown.c_str());
    }
    if (header->kind == STREAM_MP3 && !nanocaster && header->meta_interval > 0 &&
        header->meta_interval < kMinMetaInterval) {
        icy_note_unusable_meta_interval(std::to_string(header->meta_interval).c_str());
        return NO_META_INTERVAL;
    }
    // A station stalls when it sends less than a second of the bitrate it
    // announced in the stall time.
    g.source.stall_min_bytes = header->bitrate > 0
        ? static_cast<size_t>(std::min(header->bitrate, kMaxStallBitrateKbps)) * 1000 / 8
        : kDefaultStallMinBytes;
    if (header->bitrate == 0) {
        header->bitrate = static_cast<int>(nanocaster ? kNanocasterBitrateKbps : kDefaultBitrateKbps);
    }
    rip_reset_info(*header);
    record_stream_named(header->name);
    status = rip_check_folders();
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
        std::lock_guard lock(g.infoMutex);
        g.info->meta_interval = header->meta_interval;
        ++g.infoVersion;
        g.header->meta_interval = header->meta_interval;
    } else if (nanocaster) {
        status = nanocaster_open(rip_read, &g.reader, header->name, url.c_str(), proxy != nullptr ? proxy : "");
        g.closeReader = nanocaster_close;
        blocks = kNanocasterRingBlocks;
    } else {
        status = icymeta_open(rip_read, &g.reader, header->meta_interval, header->name,
                              static_cast<int>(g.options->recognize_track_names), rip_read_pair);
        g.closeReader = icymeta_close;
    }
    // A block and its length byte come in one pair read, whose block part
    // the source hands the relay as it comes.
    g.relayedBySource = header->kind != STREAM_ASF && !nanocaster && header->meta_interval > 0;
    if (status != 0) {
        return status;
    }
    status = ripstream_open(blocks, &g.reader, &g.callbacks, header->name, mode,
                            static_cast<int>(g.options->recognize_track_names), resume && !g.trackCut);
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
    record_stream_opened(header->kind);

    rip_post_info(RIP_STATUS_CONNECTED);
    rip_post_info(RIP_STATUS_UPDATE);
    rip_post_status(RIP_STATUS_STARTED, reinterpret_cast<void*>(static_cast<intptr_t>(header->kind)));
    if (resume) {
        // The rip thread reads on.
        *started = g.lifecycle.open();
        return 0;
    }
    // Started under the lifecycle's lock, so a stop either comes first (and
    // the start ends the capture) or finds the rip thread owning it.
    int launched = 0;
    *started = g.lifecycle.open(
        [&g](DWORD& owner) {
            const int result = worker_start(&g.thread, ripthread);
            owner = worker_thread_id(&g.thread);
            return result;
        },
        &launched);
    return launched;
}

// The source is gone: the capture says it reconnects.
void rip_begin_reconnect()
{
    RipManagerState& g = rip_state();
    closeStream();
    setInfoStatus(RIP_INFO_RECONNECTING);
    rip_post_info(RIP_STATUS_UPDATE);
    // The caller's record is out of reach now: the module's copy takes a
    // resolved playlist address.
    g.callerOptions = g.options.get();
}

std::string pauseText(std::chrono::milliseconds pause) { return std::to_string((pause.count() + 999) / 1000) + " s"; }

// Codes of a try that no later try can mend: the record folder is gone,
// or the user did not give the login the station asks for.
bool endsTheOutage(int code) { return isFatal(code) || code == HTTP_401 || code == HTTP_407; }

// A try failed (why: the code of its failure): once the station is seen to
// be away, the track it cut ends there and is kept, and the recording goes
// on in new files when it is back. Says so, and waits the pause before the
// next try, which then grows. False when a stop came meanwhile.
bool rip_wait_after_failed_try(std::chrono::milliseconds& pause, int why)
{
    RipManagerState& g = rip_state();
    if (!g.trackCut) {
        // What came before the drop is in the file already.
        g.trackCut = true;
        record_track_cut();
    }
    const std::string text = "Reconnect failed: " + rip_failure_text(why) + "; next try in " + pauseText(pause);
    rip_post_message(text.c_str(), RIP_MESSAGE_INTERNAL);
    closeStream();
    if (g.lifecycle.waitForStop(pause) || !g.lifecycle.drop()) {
        return false;
    }
    // Half as long again, in whole seconds, up to the longest.
    const auto longest = std::chrono::milliseconds(g.longestPauseMs.load());
    const auto grown = std::chrono::milliseconds((pause.count() * 3 / 2 + 999) / 1000 * 1000);
    pause = std::min(std::max(grown, pause), longest);
    return true;
}

// The source failed while reading a station that has played: starts again
// on the same options, keeping the record file, the store and the relay,
// for as long as the capture runs. The first try goes at once; it keeps the
// track going when the station is back at once. True when the rip thread
// reads on; false when a stop came, or with the code of a failure that no
// try can mend in *fatal. pause is the one before the next failed try's.
bool rip_reconnect(std::chrono::milliseconds& pause, int* fatal)
{
    RipManagerState& g = rip_state();
    *fatal = 0;
    rip_begin_reconnect();
    for (;;) {
        bool started = false;
        const int status = rip_connect(g.options->url, 0, g.urlFromPlaylist, true, &started);
        if (started) {
            g.trackCut = false;
            return true;
        }
        if (status == 0 || g.lifecycle.stopping()) {
            return false;
        }
        if (endsTheOutage(status)) {
            *fatal = status;
            return false;
        }
        if (!rip_wait_after_failed_try(pause, status)) {
            return false;
        }
    }
}

// Reads the stream until it ends; the result of the last step.
int readStream(bool* fatal)
{
    RipManagerState& g = rip_state();
    int r = 0;
    *fatal = false;
    while (worker_running(&g.thread) && g.lifecycle.phase() == CapturePhase::Running) {
        r = ripstream_rip();
        if (isFatal(r)) {
            *fatal = true;
            return r;
        }
        if (r == 1) {
            setInfoStatus(RIP_INFO_RUNNING);
            rip_post_info(RIP_STATUS_UPDATE);
        } else if (r == CANT_DECODE_MP3 || r == CANT_FIND_TRACK_SEPARATION) {
            rip_post_error(r);
        } else if (r < 0) {
            return r;
        }
        if (record_file_size() != 0) {
            setInfoStatus(RIP_INFO_DATA);
        }
    }
    return r;
}

// The rip thread owns the capture from its start to its end: it reads the
// stream, reconnects it, and ends the capture whatever ends it.
void ripthread(void*)
{
    RipManagerState& g = rip_state();
    t_onRipThread = true;
    util_trace("**************** rip_manager::ripthread  START *****************\n");
    bool played = false;  // a whole block came on some connection
    bool reconnected = false;  // the connection read now is a reconnect's
    std::chrono::milliseconds pause{0};  // before the next try of an outage
    for (;;) {
        rip_post_status(RIP_STATUS_THREAD_STARTED, nullptr);
        setInfoStatus(RIP_INFO_RUNNING);
        rip_post_info(RIP_STATUS_UPDATE);

        g.blockSinceOpen = false;
        bool fatal = false;
        const int r = readStream(&fatal);
        played = played || g.blockSinceOpen;
        if (g.lifecycle.stopping()) {
            // Received before the stop: kept like the rest of the track.
            (void)ripstream_flush_held();
            break;
        }
        if (fatal) {
            // The record part has posted the error already.
            g.lifecycle.fail();
            break;
        }
        const bool canReconnect = r == RECV_FAILED && g.options->auto_reconnect && !g.source.is_file;
        if (canReconnect && g.lifecycle.drop()) {
            int failure = 0;
            bool readsOn = false;
            if (!played) {
                // Never played: one new start, whose failure ends it.
                if (!reconnected) {
                    reconnected = true;
                    rip_begin_reconnect();
                    failure = rip_connect(g.options->url, 0, g.urlFromPlaylist, true, &readsOn);
                } else {
                    failure = r;
                }
            } else if (g.blockSinceOpen || !reconnected) {
                // The station played on this connection: a new outage.
                pause = std::chrono::milliseconds(g.firstPauseMs.load());
                const std::string text = "Connection to the station lost: " + rip_failure_text(r) + "; reconnecting";
                rip_post_message(text.c_str(), RIP_MESSAGE_INTERNAL);
                reconnected = true;
                readsOn = rip_reconnect(pause, &failure);
            } else {
                // Taken and dropped before a whole block: the station is
                // not back, and this was a failed try.
                readsOn = rip_wait_after_failed_try(pause, r) && rip_reconnect(pause, &failure);
            }
            if (readsOn) {
                continue;
            }
            if (failure != 0 && !g.lifecycle.stopping()) {
                rip_post_error(failure);
            }
            g.lifecycle.fail();
            break;
        }
        // The stream ended or failed, and it is not tried again.
        if (r < 0 && !g.lifecycle.stopping()) {
            rip_post_error(r);
        }
        g.lifecycle.fail();
        break;
    }
    endCapture();
    util_trace("**************** rip_manager::ripthread  STOP *****************\n");
    worker_mark_ended(&g.thread);
}

}  // namespace

void rip_post_info(unsigned status)
{
    const std::unique_ptr<RipSessionInfo> snapshot = infoSnapshot();
    rip_post_status(status, snapshot.get());
}

int rip_manager_start(RipStatusCallback statusCallback, CredentialsCallback credentialsCallback,
                      void* credentialsContext, RipOptions* options, void* context)
{
    RipManagerState& g = rip_state();
    if (g.lifecycle.ownedHere()) {
        // From inside a posting of the capture's own thread: that thread
        // cannot wait for its own end.
        util_trace("     ERROR: <rip_manager::rip_manager_start> A start from inside the capture\n");
        return THREAD_INTERNAL_ERROR;
    }
    while (!g.lifecycle.start()) {
        util_trace("     WARNING: <rip_manager::rip_manager_start> A capture runs: it is stopped first\n");
        rip_manager_stop(0);
    }
    // The rip thread of the capture before is done with everything by now.
    worker_join_others(&g.thread);
    g.callerOptions = options;
    g.urlFromPlaylist = false;
    g.trackCut = false;
    rip_set_status_callback(statusCallback, context);
    icy_set_credentials_callback(credentialsCallback, credentialsContext);
    rip_init_once();
    {
        std::lock_guard lock(g.infoMutex);
        memset(g.info.get(), 0, sizeof *g.info);
        ++g.infoVersion;
    }
    g.songs.reset();

    int status = INVALID_PARAM;
    bool started = false;
    if (options != nullptr) {
        (void)socklib_startup();
        *g.options = *options;
        g.options->url[kRipUrlSize - 1] = '\0';
        record_begin_capture(*g.options, &g.songs);
        status = rip_connect(g.options->url, 0, false, false, &started);
    } else {
        record_begin_capture(*g.options, &g.songs);
    }
    if (!started) {
        return rip_start_failed(status);
    }
    return 0;
}

void rip_manager_stop(int /*fromRipThread*/)
{
    RipManagerState& g = rip_state();
    g.mode = 0;
    const CaptureLifecycle::StopAnswer answer = g.lifecycle.stop([&g] {
        worker_request_stop(&g.thread);
        socklib_abort(&g.source);
    });
    switch (answer) {
    case CaptureLifecycle::StopAnswer::NothingToStop:
        util_trace("     ERROR: <rip_manager::rip_manager_stop> Double enter to rip_manager_stop\n");
        break;
    case CaptureLifecycle::StopAnswer::OwnerEnds:
        // Inside a step of the owner: it ends the capture after the step.
        return;
    case CaptureLifecycle::StopAnswer::WaitForEnd:
        util_trace("     INFO: <rip_manager::rip_manager_stop> Waiting for break connection...\n");
        g.lifecycle.waitIdle();
        util_trace("     INFO: <rip_manager::rip_manager_stop> Connection finished.\n");
        break;
    }
    if (!t_onRipThread) {
        // The rip thread of a capture that ended is joined.
        worker_join_others(&g.thread);
    }
}

void rip_break_connecting() {}

int rip_is_connecting() { return rip_state().connecting ? 1 : 0; }

void rip_set_mode(int mode) { rip_state().mode = mode; }

int rip_get_mode() { return rip_state().mode; }

std::string rip_get_song_name(int songId) { return rip_state().songs.name(songId, kUnknownSongName); }

void rip_release_played(int songId, int chunkId) { rip_state().songs.releasePlayed(songId, chunkId); }

long long rip_seek(long long position) { return socklib_seek(&rip_state().source, position); }

void rip_set_stall_time(int ms) { rip_state().source.read_timeout_ms = ms > 0 ? ms : kReadTimeoutMs; }

void rip_set_reconnect_pauses(int firstMs, int longestMs)
{
    RipManagerState& g = rip_state();
    g.firstPauseMs = firstMs > 0 ? firstMs : static_cast<int>(kFirstReconnectPause.count());
    g.longestPauseMs = longestMs > 0 ? longestMs : static_cast<int>(kLongestReconnectPause.count());
}

}  // namespace orvane::engine
