// Test doubles of the playback tests: a recorder of what a wave-out thread
// reports back, and the counting of a semaphore's free slots.
#pragma once

#include "play/play_sound.h"

#include <mutex>
#include <vector>

namespace orvane::test {

class RecordingPcmPlayer : public IPCMPlayer {
public:
    void OnPCMFinishDataChunk(const ChunkInfo* info) override
    {
        std::lock_guard lock(mutex_);
        finished_.push_back(*info);
    }
    void OnPCMData(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond) override
    {
        std::lock_guard lock(mutex_);
        heard_.push_back(static_cast<int>(header->dwBufferLength));
        lastRate_ = sampleRate;
        lastChannels_ = channels;
        lastBytesPerSecond_ = bytesPerSecond;
    }
    std::vector<ChunkInfo> finished()
    {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    std::vector<int> heard()
    {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<int> lastFormat()
    {
        std::lock_guard lock(mutex_);
        return {lastRate_, lastChannels_, lastBytesPerSecond_};
    }

private:
    std::mutex mutex_;
    std::vector<ChunkInfo> finished_;
    std::vector<int> heard_;
    int lastRate_ = 0;
    int lastChannels_ = 0;
    int lastBytesPerSecond_ = 0;
};

// Free slots of a semaphore, counted by taking them all and giving them back.
inline int freeSlots(HANDLE semaphore)
{
    int count = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
        ++count;
    if (count > 0)
        ReleaseSemaphore(semaphore, count, nullptr);
    return count;
}

// Sets the process's wave-out volume back to full when the scope ends,
// since recordings are made at the volume set.
struct FullVolumeAfterwards {
    FullVolumeAfterwards() { waveOutSetVolume(nullptr, 0xFFFFFFFFu); }
    ~FullVolumeAfterwards() { waveOutSetVolume(nullptr, 0xFFFFFFFFu); }
};

}  // namespace orvane::test
