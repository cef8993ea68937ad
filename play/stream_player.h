// Turns the stream the capture engine hands over in chunks into sound: it
// queues the MP3 or WMA chunks, buffers until more than a threshold of
// bytes is queued, and lets its own decode thread feed them to the play
// pipeline. It tracks the song and chunk being heard, reports buffering
// through three virtual operations (the engine's stream ripper overrides
// them) and playback through an IStreamPlay sink.
// Threads: the engine's threads add chunks and play, stop or pause; the
// decode thread consumes; the wave-out thread reports finished blocks.
// A derived class calls ShutDownPlayback first in its destructor, so that
// no thread calls its overrides while it is being destroyed.
#pragma once

#include "win32/kernel_handle.h"
#include "play/mpeg_play.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Told what playback reaches; implemented by the engine's mediator.
class IStreamPlay {
public:
    // Playback entered another song (wave-out or decode thread).
    virtual void OnPlayingNewTrack(int songId, int chunkId) = 0;
    // A wave block was heard (wave-out thread); the header is valid during the call only.
    virtual void OnDecodedAudio(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond) = 0;

protected:
    ~IStreamPlay() = default;
};

// A queued chunk; the queue owns it with its data and header copy.
struct MpegChunk {
    ByteBuffer data;
    int length = 0;
    bool newStream = false;
    bool play = true;
    int songId = -1;
    int chunkId = -1;
    StreamMediaInfo media;  // the header points into headerCopy
    std::vector<unsigned char> headerCopy;
    // The bytes were left out: the chunk is only skipped, and counts its length.
    bool bytesLeftOut = false;
    // Played or starting a stream: it may leave the stream to be started again.
    bool mayRestart = false;
};

class CStreamPlayer : public CMpegPlay {
public:
    enum PlayState : int { kStopped = 0, kPlaying = 1, kPaused = 2 };
    static constexpr uint32_t kDefaultThreshold = 4096;
    static constexpr int kWindowSize = 4096;

    CStreamPlayer();
    ~CStreamPlayer() override;

    // Takes the data. While stopped the chunk is dropped, but its ids
    // become the current ones (where a recording from the buffer starts).
    void AddMp3Chunk(ByteBuffer data, int length, bool newStream, bool play, int songId, int chunkId,
                     const StreamMediaInfo* media);
    // The same for a block the caller keeps: its bytes are copied only when
    // the decode thread may use them (to play them, to start a stream, or
    // while a stream may still have to be started again); otherwise the
    // chunk is only skipped there, reporting its ids like one with bytes.
    void AddStreamBlock(const unsigned char* data, int length, bool newStream, bool play, int songId, int chunkId,
                        const StreamMediaInfo* media);
    void Play();
    // Empties the queue and stops the sound; `notify` reports the emptied buffer.
    void Stop(bool notify);
    void Pause();
    void MpegListCleanUp();
    int GetBufferStatus();
    // Waits until the queue holds at most `bytes`, the player is stopped or
    // shut down, `giveUp` says so or `timeoutMs` passes; `giveUp` is asked
    // under the queue lock whenever the waiters are woken. Whether the queue
    // holds at most `bytes`.
    bool WaitForBufferAtMost(uint32_t bytes, const std::function<bool()>& giveUp = {}, DWORD timeoutMs = INFINITE);
    // Whoever changes what a `giveUp` looks at calls this afterwards.
    void WakeBufferWaiters();
    int GetLastBufferStatus();
    void SetBufferSize(uint32_t bytes) { m_threshold.store(bytes); }
    int GetCurrentSongID();
    int GetCurrentChunkID();
    void SetStreamPlaySink(IStreamPlay* sink) { m_playSink.Set(sink); }
    // The sink that was set; once it returns, no call of the wave-out
    // thread reaches that sink any more, not even one under way.
    IStreamPlay* DetachStreamPlaySink() { return m_playSink.Detach(); }
    int GetPlayState();

protected:
    // Called with the queue lock held, on the thread that adds or takes the
    // chunk: an override must not call back into the queue.
    virtual void OnStartBuffering() {}
    virtual void OnPlayBufferSize(int buffered) { (void)buffered; }
    virtual void OnBufferFull() {}

    void OnPCMFinishDataChunk(const ChunkInfo* info) override;
    void OnPCMData(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond) override;
    // A chunk taken before the queue was last emptied is neither given a
    // device nor played (decode thread).
    bool OnFormatChange(AudioFormatInfo format, const ChunkInfo* info) override;
    bool OnPcmData(const unsigned char* pcm, int length, AudioFormatInfo format, const ChunkInfo* info) override;

    // Ends the decode thread and the sound; later chunks are only queued.
    // Safe to call more than once.
    void ShutDownPlayback();

private:
    static unsigned WINAPI ThreadDecodeData(void* parameter);
    void DecodeLoop();
    void WaitWhilePaused();
    // How the chunk decoded last ended.
    struct Decoded {
        DecoderResult result = derr_NoError;
        bool mayRestart = false;
    };
    // The next chunk to decode, or none when the player shuts down; first
    // counts the chunk decoded last, if any, as done.
    // `draining`: the queue passed the threshold and has not run dry since.
    std::unique_ptr<MpegChunk> TakeChunk(bool& draining, Decoded* decoded);
    static std::unique_ptr<MpegChunk> MakeChunk(ByteBuffer data, int length, bool newStream, bool play, int songId,
                                                int chunkId, const StreamMediaInfo* media);
    // Queues the chunk and reports buffering; the queue lock is held.
    void Enqueue(std::unique_ptr<MpegChunk> chunk);
    // The ids become the current ones when the player is stopped: true then
    // (the chunk is dropped). The state lock is held.
    bool DropWhileStopped(int songId, int chunkId);

    std::mutex m_stateLock;  // the play state; taken before the queue lock or the player lock
    int m_playState = kPlaying;
    KernelHandle m_dataEvent;  // set when the queue holds more than the threshold, and at shutdown

    std::mutex m_queueLock;  // the queue, the byte counts and the quit flag
    std::deque<std::unique_ptr<MpegChunk>> m_queue;
    std::condition_variable m_queueShrank;  // the byte count fell, or a waiter is woken
    int64_t m_buffered = 0;
    int64_t m_lastBuffered = 0;  // kept when the queue is cleaned up
    std::atomic<unsigned> m_cleanUps{0};  // times the queue was emptied; written under the queue lock
    unsigned m_chunkCleanUps = 0;  // m_cleanUps when the chunk being decoded was taken (decode thread)
    std::atomic<bool> m_quit{false};
    // Chunks queued or being decoded that may leave the stream to be started
    // again, and whether the last one decoded did: while either holds, a
    // block's bytes may be needed to start it. A decoded chunk counts as
    // done once the decode thread comes for the next.
    int m_mayRestart = 0;
    bool m_restartNext = false;

    std::mutex m_idLock;  // the current ids; taken before the list lock
    ChunkInfo m_current;
    std::mutex m_listLock;  // the in-playback list
    // Ids of the chunks handed to the decoder whose sound has not finished.
    // Each wave block carries its own copy of its ids, so trimming this
    // list never takes anything from a block still playing.
    std::deque<ChunkInfo> m_inPlayback;

    std::atomic<uint32_t> m_threshold{kDefaultThreshold};
    SinkSlot<IStreamPlay> m_playSink;
    KernelHandle m_thread;
    bool m_shutDown = false;
};
