// The module-level state of the rip manager, shared by its capture part
// (rip_manager.cpp) and its recording part (rip_record.cpp). Nothing
// outside the rip manager includes this.
//
// Locks, always taken in this order: lifecycleMutex, recordMutex,
// songMutex. No status is posted while lifecycleMutex or songMutex is held.
#pragma once

#include "engine/icy_client.h"
#include "engine/rip_manager.h"
#include "engine/ripstream.h"
#include "engine/socklib.h"
#include "engine/song_store.h"
#include "engine/worker_thread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::engine {

enum class RipPhase : int { Idle, Starting, Running };

// Bits of the record file flags.
enum RecordFileFlags : int { RECORD_FOLDER_READY = 1, RECORD_FILE_OPEN = 2, RECORD_FILE_FINISHED = 4 };

struct RipManagerState {
    // --- Lifecycle, guarded by lifecycleMutex.
    std::mutex lifecycleMutex;
    std::condition_variable lifecycleChanged;  // phase or startUnderWay changed
    RipPhase phase = RipPhase::Idle;
    // Set by the one stop that owns the capture's end; cleared by a start.
    bool stopRequested = false;
    // A start or reconnect attempt runs on startingThread.
    bool startUnderWay = false;
    std::thread::id startingThread;
    // A stop asked from inside a step of the rip thread: the thread ends
    // the capture itself once the step is over.
    bool teardownByRipThread = false;
    // The thread of a stop that is ending the capture.
    std::thread::id endingThread;
    // The start posted "capture started": the rip thread posts nothing
    // before it, so no event of the capture comes ahead of its start.
    bool startAnnounced = false;

    std::atomic<bool> connecting{false};
    std::atomic<int> mode{0};
    std::atomic<bool> initialised{false};

    // --- Set by a start before the rip thread runs, then read by it.
    RipStatusCallback statusCallback = nullptr;
    void* statusContext = nullptr;
    CredentialsCallback credentialsCallback = nullptr;
    void* credentialsContext = nullptr;
    std::unique_ptr<RipOptions> options = std::make_unique<RipOptions>();
    RipOptions* callerOptions = nullptr;  // where a resolved playlist URL goes
    bool urlFromPlaylist = false;  // the options' URL came from a playlist
    std::unique_ptr<StreamHeader> header = std::make_unique<StreamHeader>();
    SourceSocket source;
    BlockReader reader;
    TrackCallbacks callbacks;
    void (*closeReader)() = nullptr;
    WorkerThread thread;
    RipDataChunk chunk{};  // the rip thread's

    // --- Recording, guarded by recordMutex (recursive: a status callback
    // may switch recording from inside a posting).
    std::recursive_mutex recordMutex;
    bool recordActive = false;  // a capture runs and may write files
    int recordPermitted = 0;
    int recordStartSong = -1;
    int recordStartChunk = -1;
    int recordStopChunk = -1;
    int fileFlags = 0;
    // The last block a file opened mid-track took from the store: put_data
    // must not write it a second time.
    int gatheredSong = -1;
    int64_t gatheredChunk = -1;
    int sourceKind = STREAM_UNKNOWN;
    std::string streamName;  // the source's name, for the record folder
    std::unique_ptr<RipSessionInfo> info = std::make_unique<RipSessionInfo>();

    // --- The song store, guarded by songMutex.
    std::mutex songMutex;
    std::unique_ptr<SongList> songs;
};

RipManagerState& rip_state();

// A copy of the session information, taken under the record lock, to post.
std::unique_ptr<RipSessionInfo> rip_info_snapshot();
// Posts status with a snapshot of the session information.
void rip_post_info(unsigned status);

}  // namespace orvane::engine
