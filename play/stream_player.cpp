/*
 * Carries stream chunks from the threads that add them to the sound pipeline inherited from
 * CMpegPlay. Enqueue signals m_dataEvent once more than the threshold is waiting; the decode
 * thread in DecodeLoop then takes chunks with TakeChunk until the queue is empty, and buffers
 * anew. Finished blocks come back through OnPCMFinishDataChunk, which moves the current ids on.
 * Emptying the queue raises m_cleanUps, by which the decode thread knows to give up a chunk it
 * already holds. Locks nest in one order: state before queue or ids, ids before list.
 */
#include "play/stream_player.h"

#include "win32/clock.h"
#include "win32/thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr DWORD kPausePollMs = 10;

int clampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

CStreamPlayer::CStreamPlayer() : m_dataEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    SetWantedWindowSize(kWindowSize);
    m_thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadDecodeData, this, 0, nullptr)));
}

CStreamPlayer::~CStreamPlayer() { ShutDownPlayback(); }

void CStreamPlayer::ShutDownPlayback()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    {
        // Under the lock, so the decode thread cannot miss it between its
        // look at the flag and its wait.
        std::lock_guard lock(m_queueLock);
        m_quit.store(true);
        SetEvent(m_dataEvent.get());
        m_queueShrank.notify_all();
    }
    // The quit flag is already up here, so a decode thread that comes back from its chunk ends in
    // TakeChunk instead of taking another.
    AbortPlayback();
    if (m_thread)
        WaitForSingleObject(m_thread.get(), INFINITE);
    // Only after the join: until then the decode thread may still be handing PCM to the sound.
    ShutDownSound();
    MpegListCleanUp();
}

std::unique_ptr<MpegChunk> CStreamPlayer::MakeChunk(ByteBuffer data, int length, bool newStream, bool play, int songId,
                                                    int chunkId, const StreamMediaInfo* media)
{
    auto chunk = std::make_unique<MpegChunk>();
    chunk->data = std::move(data);
    chunk->length = length;
    chunk->newStream = newStream;
    chunk->play = play;
    chunk->songId = songId;
    chunk->chunkId = chunkId;
    if (media) {
        chunk->media.mediaType = media->mediaType;
        if (media->header && media->headerLength > 0) {
            chunk->headerCopy.assign(media->header, media->header + media->headerLength);
            chunk->media.header = chunk->headerCopy.data();
            chunk->media.headerLength = media->headerLength;
        }
    }
    return chunk;
}

bool CStreamPlayer::DropWhileStopped(int songId, int chunkId)
{
    if (m_playState != kStopped)
        return false;
    std::lock_guard ids(m_idLock);
    m_current = ChunkInfo{songId, chunkId};
    return true;
}

void CStreamPlayer::AddMp3Chunk(ByteBuffer data, int length, bool newStream, bool play, int songId, int chunkId,
                                const StreamMediaInfo* media)
{
    if (!data || length < 0)
        length = 0;
    // Held until the chunk is queued, so Stop cannot empty the queue between the check and the
    // push and leave this chunk behind in it.
    std::lock_guard state(m_stateLock);
    if (DropWhileStopped(songId, chunkId))
        return;
    auto chunk = MakeChunk(std::move(data), length, newStream, play, songId, chunkId, media);
    std::lock_guard queue(m_queueLock);
    Enqueue(std::move(chunk));
}

void CStreamPlayer::AddStreamBlock(const unsigned char* data, int length, bool newStream, bool play, int songId,
                                   int chunkId, const StreamMediaInfo* media)
{
    if (!data || length < 0)
        length = 0;
    std::lock_guard state(m_stateLock);
    if (DropWhileStopped(songId, chunkId))
        return;
    auto chunk = MakeChunk(nullptr, length, newStream, play, songId, chunkId, media);
    if (data && !play && !newStream) {
        // Nothing ahead of it can end in a stream to start again, so the
        // decode thread will only skip it.
        std::lock_guard queue(m_queueLock);
        // With only skipped chunks queued or in decoding the count is 0 and the bytes are left
        // out. A played chunk still being decoded keeps it at 1, and the bytes are copied below.
        if (m_mayRestart == 0 && !m_restartNext) {
            chunk->bytesLeftOut = true;
            Enqueue(std::move(chunk));
            return;
        }
    }
    if (data) {
        chunk->data = std::make_unique_for_overwrite<unsigned char[]>(length > 0 ? static_cast<size_t>(length) : 1);
        std::memcpy(chunk->data.get(), data, static_cast<size_t>(length));
    }
    std::lock_guard queue(m_queueLock);
    Enqueue(std::move(chunk));
}

void CStreamPlayer::Enqueue(std::unique_ptr<MpegChunk> chunk)
{
    const int length = chunk->length;
    const int64_t before = m_buffered;
    const bool hasData = (chunk->data || chunk->bytesLeftOut) && length > 0;
    chunk->mayRestart = chunk->newStream || chunk->play;
    if (chunk->mayRestart)
        ++m_mayRestart;
    m_queue.push_back(std::move(chunk));
    if (before == 0 && hasData)
        OnStartBuffering();
    const int64_t threshold = m_threshold.load();
    // True for a chunk that lifts the count over the threshold: with 4096, going from 4000 to 4200
    // reports full, while 4000 to 4096 does not, since exactly the threshold is not enough.
    if (threshold >= before && threshold < before + length)
        OnBufferFull();
    m_buffered += length;
    m_lastBuffered += length;
    OnPlayBufferSize(clampToInt(m_buffered));
    if (m_buffered > threshold)
        SetEvent(m_dataEvent.get());
}

void CStreamPlayer::Play()
{
    std::lock_guard state(m_stateLock);
    m_playState = kPlaying;
    // A sound output that failed before may be there now.
    RetrySoundOutput();
}

void CStreamPlayer::Pause()
{
    std::lock_guard state(m_stateLock);
    m_playState = kPaused;
}

void CStreamPlayer::Stop(bool notify)
{
    std::lock_guard state(m_stateLock);
    m_playState = kStopped;
    // Queue before sound: the raised m_cleanUps already makes the decode thread refuse PCM from
    // the chunk it holds, which could otherwise start sounding again after StopSound.
    MpegListCleanUp();
    StopSound();
    {
        std::lock_guard ids(m_idLock);
        m_current = ChunkInfo{};
    }
    if (notify) {
        std::lock_guard queue(m_queueLock);
        OnPlayBufferSize(clampToInt(m_buffered));
    }
}

int CStreamPlayer::GetPlayState()
{
    std::lock_guard state(m_stateLock);
    return m_playState;
}

void CStreamPlayer::MpegListCleanUp()
{
    // Declared before the lock, so it is destroyed after the lock is released and the chunks'
    // memory is freed without holding up other threads.
    std::deque<std::unique_ptr<MpegChunk>> dropped;
    std::lock_guard queue(m_queueLock);
    dropped.swap(m_queue);
    for (const std::unique_ptr<MpegChunk>& chunk : dropped)
        m_mayRestart -= chunk->mayRestart ? 1 : 0;
    m_buffered = 0;
    // The chunk the decode thread holds goes with them.
    ++m_cleanUps;
    m_queueShrank.notify_all();
}

int CStreamPlayer::GetBufferStatus()
{
    std::lock_guard queue(m_queueLock);
    return clampToInt(m_buffered);
}

bool CStreamPlayer::WaitForBufferAtMost(uint32_t bytes, const std::function<bool()>& giveUp, DWORD timeoutMs)
{
    std::unique_lock queue(m_queueLock);
    const auto done = [&] {
        return m_buffered <= static_cast<int64_t>(bytes) || m_quit.load() || (giveUp && giveUp());
    };
    if (timeoutMs == INFINITE)
        m_queueShrank.wait(queue, done);
    else
        m_queueShrank.wait_for(queue, std::chrono::milliseconds(timeoutMs), done);
    // Quit, giveUp or the timeout can end the wait early, so the count is looked at again: 5000
    // left against a limit of 4096 gives false.
    return m_buffered <= static_cast<int64_t>(bytes);
}

void CStreamPlayer::WakeBufferWaiters()
{
    // Taken, so that a waiter between its look and its wait cannot miss it.
    std::lock_guard queue(m_queueLock);
    m_queueShrank.notify_all();
}

int CStreamPlayer::GetLastBufferStatus()
{
    std::lock_guard queue(m_queueLock);
    return clampToInt(m_lastBuffered);
}

int CStreamPlayer::GetCurrentSongID()
{
    std::lock_guard ids(m_idLock);
    return m_current.songId;
}

int CStreamPlayer::GetCurrentChunkID()
{
    std::lock_guard ids(m_idLock);
    return m_current.chunkId;
}

void CStreamPlayer::OnPCMFinishDataChunk(const ChunkInfo* info)
{
    if (!info)
        return;
    bool songChanged = false;
    {
        std::lock_guard ids(m_idLock);
        std::lock_guard list(m_listLock);
        const ChunkInfo old = m_current;
        m_current = *info;
        if (!(old == *info)) {
            // Chunks ahead of this one have been heard; this one stays
            // until a later chunk finishes.
            auto it = std::find(m_inPlayback.begin(), m_inPlayback.end(), *info);
            // Everything before the match goes: with 5, 6, 7 listed, a report for 7 leaves just 7.
            // Ids not in the list change nothing in it.
            if (it != m_inPlayback.end())
                m_inPlayback.erase(m_inPlayback.begin(), it);
        }
        songChanged = old.songId != info->songId;
    }
    // Called after both locks are released, so the sink may ask for the current ids without
    // deadlock.
    if (songChanged)
        m_playSink.Call([&](IStreamPlay& sink) { sink.OnPlayingNewTrack(info->songId, info->chunkId); });
}

void CStreamPlayer::OnPCMData(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond)
{
    m_playSink.Call([&](IStreamPlay& sink) { sink.OnDecodedAudio(header, sampleRate, channels, bytesPerSecond); });
}

bool CStreamPlayer::OnFormatChange(AudioFormatInfo format, const ChunkInfo* info)
{
    if (m_cleanUps.load() != m_chunkCleanUps)
        return false;
    return CMpegPlay::OnFormatChange(format, info);
}

bool CStreamPlayer::OnPcmData(const unsigned char* pcm, int length, AudioFormatInfo format, const ChunkInfo* info)
{
    if (m_cleanUps.load() != m_chunkCleanUps) {
        Interrupt();
        return false;
    }
    return CMpegPlay::OnPcmData(pcm, length, format, info);
}

unsigned WINAPI CStreamPlayer::ThreadDecodeData(void* parameter)
{
    static_cast<CStreamPlayer*>(parameter)->DecodeLoop();
    return 0;
}

void CStreamPlayer::WaitWhilePaused()
{
    for (;;) {
        {
            std::lock_guard state(m_stateLock);
            if (m_playState != kPaused || m_quit.load())
                return;
        }
        Sleep(kPausePollMs);
    }
}

std::unique_ptr<MpegChunk> CStreamPlayer::TakeChunk(bool& draining, Decoded* decoded)
{
    for (;;) {
        WaitWhilePaused();
        {
            std::lock_guard queue(m_queueLock);
            // Settled in the first round only, then cleared so that later rounds do not subtract
            // again. Both values change under one lock, so AddStreamBlock sees either the count or
            // the restart flag.
            if (decoded) {
                m_restartNext = decoded->result == derr_WrongMp3Stream;
                m_mayRestart -= decoded->mayRestart ? 1 : 0;
                decoded = nullptr;
            }
            if (m_quit.load())
                return nullptr;
            // Once begun, draining goes on below the threshold: with 4096 and three chunks of 2000
            // bytes, playing starts at 6000 and runs through 4000 and 2000 to 0.
            if (draining && !m_queue.empty()) {
                std::unique_ptr<MpegChunk> chunk = std::move(m_queue.front());
                m_queue.pop_front();
                m_buffered -= chunk->length;
                m_lastBuffered -= chunk->length;
                // Read under the lock that took the chunk, so a later clean-up is bound to show as
                // a different count.
                m_chunkCleanUps = m_cleanUps.load();
                OnPlayBufferSize(clampToInt(m_buffered));
                m_queueShrank.notify_all();
                return chunk;
            }
            // Drained, or not begun: play again once the queue holds more
            // than the threshold.
            draining = false;
            // Quit was checked under this same lock, so the reset cannot wipe out the shutdown
            // signal. With chunks queued the event is left alone, as Enqueue may already have set
            // it.
            if (m_queue.empty())
                ResetEvent(m_dataEvent.get());
        }
        WaitForSingleObject(m_dataEvent.get(), INFINITE);
        draining = true;
    }
}

void CStreamPlayer::DecodeLoop()
{
    Decoded previous;
    bool draining = false;
    while (std::unique_ptr<MpegChunk> chunk = TakeChunk(draining, &previous)) {
        if (previous.result == derr_WrongMp3Stream)
            chunk->newStream = true;
        const ChunkInfo info{chunk->songId, chunk->chunkId};
        {
            std::lock_guard list(m_listLock);
            // Listed before decoding, since its first block can finish on the wave-out thread
            // while the rest is still being decoded.
            m_inPlayback.push_back(info);
        }
        // Taken from the chunk as queued, not from newStream, which may just have been forced
        // above; so TakeChunk subtracts exactly what Enqueue added.
        previous.mayRestart = chunk->mayRestart;
        previous.result =
            DecodeChunk(std::move(chunk->data), chunk->length, chunk->newStream, chunk->play, &info, &chunk->media);
    }
}
