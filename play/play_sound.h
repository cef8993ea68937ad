// The wave-out thread: owns one wave-out device for one PCM format (16-bit,
// given rate and channels) and does all device work on its own thread,
// driven by four thread messages. The PCM play pipeline (CMpegPlay) creates
// one per format, posts blocks to it and gets each finished block back
// through its IPCMPlayer sink, on this thread. Other threads may call
// SetVolume, GetVolume, the sink setters and the waits; the owner joins
// the thread before it deletes the object.
#pragma once

#include "win32/kernel_handle.h"
#include "play/mpeg_decoder.h"

#include "audio/mmsystem.h"
#include "win32/message.h"
#include "win32/sync.h"

#include <atomic>
#include <memory>
#include <string>

constexpr UINT WM_PLAYSOUND_START = 1624;  // wParam: poster's thread id
constexpr UINT WM_PLAYSOUND_STOP = 1625;  // wParam: poster's thread id
constexpr UINT WM_PLAYSOUND_WRITE = 1626;  // wParam: poster's thread id; lParam: the block's WAVEHDR
constexpr UINT WM_PLAYSOUND_DONE = 1628;  // wParam: device; lParam: the WAVEHDR played

// Receives the blocks a wave-out thread has finished with.
class IPCMPlayer {
public:
    // A block's sound has finished (or its chunk was skipped).
    virtual void OnPCMFinishDataChunk(const ChunkInfo* info) = 0;
    // A block was heard while the device is open; the header is valid during the call only.
    virtual void OnPCMData(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond) = 0;

protected:
    ~IPCMPlayer() = default;
};

// One wave block on its way through the device: the header the device
// sees (its user data points back here), the PCM and the ids of the chunk
// it came from. Whoever holds the block frees it.
struct PlayBlock {
    WAVEHDR header{};
    ByteBuffer data;
    ChunkInfo chunk;

    // A block of `length` bytes; the header's user data points back at it.
    static std::unique_ptr<PlayBlock> Create(ByteBuffer data, int length, const ChunkInfo* chunk);
    static PlayBlock* FromHeader(const WAVEHDR* header) { return reinterpret_cast<PlayBlock*>(header->dwUser); }
};

class CPlaySound {
public:
    // A wave block holds about this much sound: the hand-offs between the
    // threads come once per block, not per frame, and a spectrum fed at
    // each finished block still moves ten times a second.
    static constexpr int kBlockMs = 100;
    // Blocks queued at most: about 2.5 s decoded ahead of what is heard.
    static constexpr LONG kBufferSlots = 25;
    static constexpr int kMaxVolume = 1000;

    CPlaySound(int sampleRate, int channels);
    virtual ~CPlaySound();
    CPlaySound(const CPlaySound&) = delete;
    CPlaySound& operator=(const CPlaySound&) = delete;

    // Starts the thread (flags 0 or CREATE_SUSPENDED).
    [[nodiscard]] bool CreateThread(DWORD flags);
    BOOL SetThreadPriority(int priority);
    DWORD ResumeThread();
    HANDLE GetThreadHandle() const { return m_thread.get(); }
    DWORD GetThreadId() const { return m_threadId; }
    // Posts to the thread, retrying every 1 ms while the queue refuses;
    // false once the thread has ended (the poster keeps what it meant to pass).
    [[nodiscard]] bool PostToThread(UINT message, WPARAM wParam, LPARAM lParam);
    // Waits for one of this player's objects, or for its thread to end
    // (then false); a thread that ended can no longer set anything.
    bool WaitFor(HANDLE object, DWORD timeoutMs = INFINITE);
    // Waits until the thread has ended.
    void Join();

    void SetPcmPlayerSink(IPCMPlayer* sink) { m_sink.store(sink); }
    IPCMPlayer* DetachPcmPlayerSink() { return m_sink.exchange(nullptr); }
    // Volume 0 to 1000 on both channels; 0, or -1 without a device. Any thread.
    int SetVolume(int volume);
    // The mean of the two channels' device volume, 0 to 65535; 0 without a device.
    int GetVolume();

    HANDLE GetBufferSlots() const { return m_bufferSlots.get(); }
    HANDLE GetStartedEvent() const { return m_startedEvent.get(); }
    HANDLE GetStoppedEvent() const { return m_stoppedEvent.get(); }
    HANDLE GetInitEvent() const { return m_initEvent.get(); }
    bool IsOpen() const { return m_open.load(); }
    bool IsUsable() const { return m_usable.load(); }
    // Why the device did not open, naming the sound output; read once the
    // started event is set.
    const std::string& GetOpenFailure() const { return m_openFailure; }
    const WAVEFORMATEX& GetFormat() const { return m_format; }

    // The device's notices arrive here on the audio system's thread; a
    // finished block is only posted on.
    static void CALLBACK WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                         DWORD_PTR param2);

protected:
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Every block, just before it is written; `count` 16-bit samples.
    virtual void OnBeforeWrite(short* samples, int count);

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    int Run();
    void Dispatch(const MSG& message);
    void OnStartPlaying(WPARAM wParam, LPARAM lParam);
    void OnStopPlaying(WPARAM wParam, LPARAM lParam);
    void OnWriteSoundData(WPARAM wParam, LPARAM lParam);
    void OnBufferDone(WPARAM wParam, LPARAM lParam);
    // Returns every queued block through OnBufferDone; closes the device
    // when the reset succeeded. Whether it closed.
    bool ResetAndClose();
    void HandleQueuedDone();
    void FreeBlock(PlayBlock* block);

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_usable{true};
    std::atomic<HWAVEOUT> m_device{nullptr};
    WAVEFORMATEX m_format{};
    std::atomic<int> m_volume{0};  // last volume set, 0 to 65535
    KernelHandle m_bufferSlots;
    KernelHandle m_startedEvent;
    KernelHandle m_stoppedEvent;
    KernelHandle m_initEvent;
    std::atomic<IPCMPlayer*> m_sink{nullptr};
    KernelHandle m_thread;
    DWORD m_threadId = 0;
    HANDLE m_quitEvent = nullptr;  // the owner's, given with WM_QUIT
    std::string m_openFailure;  // written before the started event is set
};
