// The rip manager: the procedural core of one capture. It opens the stream
// source (resolving playlists first), sets up the stream reader, the record
// folders and the song store, and runs the rip thread, which reads, splits
// and records the stream. Every event of the capture reaches the one status
// callback as a RipStatus code with its record (see rip_post.h).
//
// All state is module-level: one capture per loaded copy of the engine.
// Its caller is the stream ripper object. start and stop may come from any
// thread; the status callback runs on the rip thread, except the postings
// of a start, which run on the starting thread. After rip_manager_stop
// returns on a thread that is not the rip thread, no engine thread of the
// capture runs any more.
#pragma once

#include "engine/icy_client.h"
#include "engine/rip_post.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::engine {

inline constexpr size_t kRipUrlSize = 13312;
inline constexpr size_t kRipProxySize = 13312;
inline constexpr size_t kRipOutputFolderSize = 8192;
inline constexpr size_t kRipUserAgentSize = 8192;

struct RipOptions {
    char url[kRipUrlSize];  // stream, playlist or file address
    char proxy[kRipProxySize];  // empty for a direct connection
    char output_folder[kRipOutputFolderSize];
    char user_agent[kRipUserAgentSize];
    uint32_t auto_reconnect;  // AutoReconnect
    uint32_t seperate_dirs;  // SeperateDirs: a folder per stream
    uint32_t date_time_dirs;  // DateTimeDirs: the date in that folder's name
    uint32_t over_write_existing_tracks;  // OverWriteExistingTracks
    int32_t relay_port;  // RelayPort; -1 for no relay
    uint32_t search_ports_for_relay;  // SearchPortsForRelay
    uint32_t recognize_track_names;  // RecognizeTrackNames
    uint16_t max_port_number_for_relay;  // MaxPortNumberForRelay
};

inline constexpr size_t kRipStreamNameSize = 8192;
inline constexpr size_t kRipServerNameSize = 1024;
inline constexpr size_t kRipTrackNameSize = 255;
inline constexpr size_t kRipFilePathSize = 337;

enum RipInfoStatus : int32_t { RIP_INFO_RUNNING = 1, RIP_INFO_DATA = 2, RIP_INFO_RECONNECTING = 3 };

// The capture's public information (RipStatus 1, 5 and 13).
struct RipSessionInfo {
    char stream_name[kRipStreamNameSize];
    char server_name[kRipServerNameSize];
    uint32_t bitrate;  // kbit/s
    int32_t meta_interval;  // -1 for a local file
    char track_name[kRipTrackNameSize];  // made safe for a file name
    char file_path[kRipFilePathSize];  // the current track's record file
    uint32_t file_size;  // bytes of the current track received so far
    int32_t status;  // RipInfoStatus
};

// One block of the stream (RipStatus 6); data is valid during the callback.
struct RipDataChunk {
    int32_t song_id;
    int32_t chunk_id;
    const unsigned char* data;
    uint32_t length;
    uint32_t continuous;  // 1 while the stream has no titles of its own
    const RipSessionInfo* info;
    uint32_t media_kind;  // 1 MP3, 2 ASF
    const unsigned char* asf_header;
    uint32_t asf_header_length;
};

// Bits of the play/record mode word.
enum RipMode : int { RIP_MODE_PLAYING = 1, RIP_MODE_RECORDING = 2 };

// 0 or a negative RipError. The credentials callback goes to the HTTP
// client. options stays the caller's: the start works on a copy, but
// writes back the URL a playlist resolved to.
[[nodiscard]] int rip_manager_start(RipStatusCallback statusCallback, CredentialsCallback credentialsCallback,
                                    void* credentialsContext, RipOptions* options, void* context);
// Ends the capture and returns once it is idle and its threads are joined.
// From inside a posting of the thread that drives the capture (the rip
// thread, or a start on its own thread) the stop is only asked for: that
// thread ends the capture after its step. fromRipThread is kept for the
// callers' sake; a reconnect no longer stops the capture.
void rip_manager_stop(int fromRipThread);

// Switches recording on or off at a buffered position (song id, chunk id).
void rip_permite_record(int on, int songId, int chunkId);
int rip_is_connecting();
void rip_set_mode(int mode);
int rip_get_mode();
// The name of a stored song, or "?~???".
std::string rip_get_song_name(int songId);
// Drops what the player has played: the chunks of the song up to chunkId
// (continuous songs only) and every older song.
void rip_release_played(int songId, int chunkId);
// Moves a local file source's read position; the new position or -1.
long long rip_seek(long long position);
// Does nothing: closing the source is what breaks a pending connect.
void rip_break_connecting();

// Posts status with a copy of the session information (inside the engine).
void rip_post_info(unsigned status);
// How long the station may send nothing before the capture counts it as
// stalled (kReadTimeoutMs unless set); tests shorten it.
void rip_set_stall_time(int ms);
// The first and the longest pause between the tries to reconnect a station
// that was lost (2 s and 30 s unless set; 0 for those); tests shorten them.
void rip_set_reconnect_pauses(int firstMs, int longestMs);

}  // namespace orvane::engine
