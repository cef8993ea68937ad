// One open waveOut device: the blocks written to it, in order, and the
// device's player thread, which feeds them to the backend, reports each one
// once it has been heard and delivers every notice (open, done, close) to the
// callback target, one at a time and in order. Any thread may call the
// public members; state is guarded by mutex_, and notices are delivered
// with no lock held.
#pragma once

#include "waveout.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace oaudio {

// Where notices of an open go (the CALLBACK_* kind of the open).
struct CallbackTarget {
    DWORD kind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    void notify(HWAVEOUT device, UINT message, DWORD_PTR param) const;
};

// The process's wave-out volume (low word left, high word right).
DWORD currentWaveOutVolume();

class WaveDevice {
public:
    WaveDevice(HWAVEOUT handle, const WAVEFORMATEX& format, CallbackTarget target,
               std::unique_ptr<WaveOutBackend> backend);
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Starts the player thread and returns once MM_WOM_OPEN is delivered.
    void start();
    [[nodiscard]] MMRESULT write(WAVEHDR* header);
    [[nodiscard]] MMRESULT pause();
    [[nodiscard]] MMRESULT restart();
    // Returns every queued block, and returns once all were reported.
    [[nodiscard]] MMRESULT reset();
    // MM_WOM_CLOSE is the last notice; the player thread is joined.
    [[nodiscard]] MMRESULT close();
    [[nodiscard]] MMRESULT position(MMTIME* time);

private:
    struct Block {
        WAVEHDR* header;
        uint64_t end;  // stream offset just past this block
    };
    struct Notice {
        UINT message;
        DWORD_PTR param;
    };
    // Longest the player thread sleeps while blocks are queued, so that the
    // backend is refilled in time.
    static constexpr int kPollMs = 10;
    static constexpr size_t kMaxChunkBytes = 64 * 1024;
    // While everything is handed over but not yet heard, the backend is told
    // again this often to play what it holds, in case it stopped to refill.
    static constexpr auto kDrainRepeat = std::chrono::milliseconds(200);

    void run();
    void feedLocked();
    void retireLocked();
    std::optional<std::chrono::milliseconds> nextWakeLocked() const;
    void noticeLocked(UINT message, DWORD_PTR param);
    void waitDeliveredLocked(std::unique_lock<std::mutex>& lock, uint64_t mark);
    bool onPlayerThread() const;
    uint64_t frameFloor(uint64_t bytes) const { return bytes - bytes % frameBytes_; }

    const HWAVEOUT handle_;
    const WAVEFORMATEX format_;
    const uint32_t frameBytes_;
    const CallbackTarget target_;
    const std::unique_ptr<WaveOutBackend> backend_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;  // player thread: something to do
    std::condition_variable delivered_;  // callers: notices were delivered
    std::deque<Block> blocks_;  // written, not yet reported
    size_t feedIndex_ = 0;  // first block not wholly handed to the backend
    size_t feedOffset_ = 0;  // bytes of that block handed over
    uint64_t queuedBytes_ = 0;  // stream bytes written since the open or reset
    uint64_t heard_ = 0;  // backend position at the last look
    std::vector<uint8_t> carry_;  // a partial frame waiting for the next block
    std::vector<uint8_t> staging_;
    bool drainPending_ = false;
    std::chrono::steady_clock::time_point lastDrain_;
    bool paused_ = false;
    bool closed_ = false;
    bool stopping_ = false;
    std::vector<Notice> notices_;
    uint64_t noticesQueued_ = 0;
    uint64_t noticesDelivered_ = 0;
};

}  // namespace oaudio
