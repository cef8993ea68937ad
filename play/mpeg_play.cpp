/*
 * Copies the decoder's PCM into wave blocks, passes them to the wave-out thread and manages that
 * thread's life. OnPcmData gathers pieces in m_block; a full block takes a buffer slot, waits in
 * m_held and is then posted, after which the wave-out thread owns it and gives the slot back.
 * Leaving DecodeChunk by whatever path posts or drops what is held. Other threads end a wait for a
 * slot through m_deviceOpen and m_aborted. Held blocks must be settled before m_player changes,
 * because their slots belong to that player's semaphore.
 */
#include "play/mpeg_play.h"

#include "win32/thread.h"

#include <cstring>

namespace {

constexpr int kMaxDeviceVolume = 0xFFFF;
// How often a wait for a free block slot looks whether it should give up.
constexpr DWORD kSlotPollMs = 50;

}  // namespace

CMpegPlay::CMpegPlay() = default;

CMpegPlay::~CMpegPlay() { ShutDownSound(); }

DecoderResult CMpegPlay::DecodeChunk(ByteBuffer data, int length, bool newStream, bool play, const ChunkInfo* info,
                                     const StreamMediaInfo* media)
{
    // Nothing stays held back while the thread waits for the next chunk.
    struct HandOverAtEnd {
        CMpegPlay* self;
        ~HandOverAtEnd() { self->FinishHandOver(); }
    } handOverAtEnd{this};
    // The chunk ends here: reported finished, its data let go.
    const auto finishChunk = [&](DecoderResult result) {
        data.reset();
        OnPCMFinishDataChunk(info);
        return result;
    };
    for (;;) {
        if (newStream) {
            // The stream is set up even when play is false. Both failures that end the chunk reach
            // the caller as derr_WrongMp3Stream; other results go on to decoding.
            const DecoderResult result = InitStream(data.get(), length, media);
            if (result == derr_WrongMp3Stream || result == derr_WmaDecoderNotFound)
                return finishChunk(derr_WrongMp3Stream);
        }
        // Nothing can be heard: the chunk counts as played, so the
        // listener's place moves on with the stream.
        if (!play || m_soundOutputFailed.load())
            return finishChunk(derr_NoError);
        const DecoderResult result = DecodeData(data, length, info);
        // CreateSoundPlayer can set this flag on this same thread while the data is being decoded,
        // so the check before DecodeData is not enough.
        if (m_soundOutputFailed.load())
            return finishChunk(derr_NoError);
        // No finish is reported here: each posted block carries a copy of the chunk info, and
        // OnBufferDone reports it when the device returns the block.
        if (result != derr_StreamNeedToReinit)
            return result;
        // Restart the stream where the new format begins; a position that
        // would decode the same bytes again ends the chunk instead.
        const int position = GetStreamPosition();
        // With 1000 bytes and position 400, the last 600 become the new buffer and the loop starts
        // again as a new stream. Since position is above 0, the data shrinks each round and the
        // loop ends.
        if (position <= 0 || position >= length)
            return finishChunk(result);
        const int rest = length - position;
        ByteBuffer tail = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(rest));
        std::memcpy(tail.get(), data.get() + position, static_cast<size_t>(rest));
        data = std::move(tail);
        length = rest;
        newStream = true;
        play = true;
    }
}

int CMpegPlay::CreateSoundPlayer(int sampleRate, int channels)
{
    if (sampleRate < 1 || channels < 1 || m_soundOutputFailed.load())
        return 0;
    // A stopped player fails this test even with the right format, because ResetAndClose clears
    // its usable state; playing after a stop therefore builds a new one.
    if (m_player && m_player->IsUsable() && m_player->GetFormat().nSamplesPerSec == static_cast<DWORD>(sampleRate) &&
        m_player->GetFormat().nChannels == channels)
        return 1;
    FinishHandOver();
    ReleasePlayer(false);
    std::unique_ptr<CPlaySound> player = createPCMPlayer(sampleRate, channels);
    if (!player)
        return 0;
    const WAVEFORMATEX& format = player->GetFormat();
    m_blockBase = static_cast<int>(format.nAvgBytesPerSec * CPlaySound::kBlockMs / 1000);
    // Cut to whole sample frames: 16-bit stereo has 4 bytes a frame, so 1002 would become 1000.
    m_blockBase -= m_blockBase % format.nBlockAlign;
    if (!player->IsOpen()) {
        // Copied first, because the text belongs to the player destroyed on the next line. There
        // is no open device, hence no stop.
        const std::string failure = player->GetOpenFailure();
        DestroySoundPlayer(player, true);
        m_soundOutputFailed.store(true);
        ReportSoundOutputFailure(failure);
        return 0;
    }
    // The lock covers only the swap. The slow part, starting the thread and opening the device, is
    // done by now, so volume calls did not have to wait for it.
    std::lock_guard lock(m_playerLock);
    m_player = std::move(player);
    m_deviceOpen.store(true);
    return 2;
}

std::unique_ptr<CPlaySound> CMpegPlay::createPCMPlayer(int sampleRate, int channels)
{
    // The order matters: priority is set before the thread runs, the init event shows that its
    // message queue exists, and the started event shows that the open was tried. A player is
    // returned even when the device did not open, so callers check IsOpen or the result of their
    // call.
    auto player = std::make_unique<CPlaySound>(sampleRate, channels);
    if (!player->CreateThread(CREATE_SUSPENDED))
        return nullptr;
    player->SetThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    player->ResumeThread();
    player->WaitFor(player->GetInitEvent());
    if (player->PostToThread(WM_PLAYSOUND_START, GetCurrentThreadId(), 0))
        player->WaitFor(player->GetStartedEvent());
    player->SetPcmPlayerSink(this);
    return player;
}

void CMpegPlay::DestroySoundPlayer(std::unique_ptr<CPlaySound>& player, bool withoutStop)
{
    if (!player)
        return;
    // No block reports back once the sink is gone and the thread has served the stop.
    player->DetachPcmPlayerSink();
    if (player->IsOpen() && !withoutStop)
        StopPlayerDevice(*player);
    EndPlayerThread(player);
}

void CMpegPlay::StopPlayerDevice(CPlaySound& player)
{
    // Cannot hang on a thread that has ended: the post then fails, and WaitFor also returns when
    // the thread exits.
    if (player.PostToThread(WM_PLAYSOUND_STOP, GetCurrentThreadId(), 0))
        player.WaitFor(player.GetStoppedEvent());
}

void CMpegPlay::EndPlayerThread(std::unique_ptr<CPlaySound>& player)
{
    // The event travels in WM_QUIT's wParam and ExitInstance sets it. It is closed only when this
    // method returns, after Join, so the thread cannot signal a closed handle. Join also has to
    // precede the delete, since the thread runs on the player object.
    KernelHandle exited(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    if (player->PostToThread(WM_QUIT, reinterpret_cast<WPARAM>(exited.get()), 0))
        player->WaitFor(exited.get());
    player->Join();
    player.reset();
}

void CMpegPlay::ReleasePlayer(bool withoutStop)
{
    // Must come while m_player is still set, as the slots of the held blocks go back to its
    // semaphore.
    DropHeldBlocks();
    std::unique_ptr<CPlaySound> player;
    {
        std::lock_guard lock(m_playerLock);
        // Once moved out, the player is out of reach for other threads, so the stop and the join
        // below run without the lock.
        player = std::move(m_player);
        m_deviceOpen.store(false);
    }
    DestroySoundPlayer(player, withoutStop);
    FreeBlock();
}

void CMpegPlay::StopSound()
{
    std::lock_guard lock(m_playerLock);
    // The exchange lets only the first of several stops through. Clearing the flag also makes a
    // decode thread waiting in WaitForBufferSlot give up at its next poll. The lock is kept until
    // the device has stopped, so the player cannot be replaced meanwhile.
    if (!m_player || !m_deviceOpen.exchange(false))
        return;
    Interrupt();
    StopPlayerDevice(*m_player);
}

int CMpegPlay::SetVolume(int volume)
{
    {
        std::lock_guard lock(m_playerLock);
        if (m_player && m_player->IsOpen())
            return m_player->SetVolume(volume);
    }
    // This player belongs to the call alone and is not put in m_player, so it needs no lock.
    std::unique_ptr<CPlaySound> player = createPCMPlayer(kVolumeDeviceRate, kVolumeDeviceChannels);
    if (!player)
        return -1;
    const int result = player->SetVolume(volume);
    DestroySoundPlayer(player, false);
    return result;
}

int CMpegPlay::GetVolume()
{
    int deviceVolume = 0;
    bool read = false;
    {
        std::lock_guard lock(m_playerLock);
        if (m_player && m_player->IsOpen()) {
            deviceVolume = m_player->GetVolume();
            read = true;
        }
    }
    if (!read) {
        std::unique_ptr<CPlaySound> player = createPCMPlayer(kVolumeDeviceRate, kVolumeDeviceChannels);
        if (!player)
            return 0;
        deviceVolume = player->GetVolume();
        DestroySoundPlayer(player, false);
    }
    // Rounded, so that every volume set reads back as itself.
    return (deviceVolume * CPlaySound::kMaxVolume + kMaxDeviceVolume / 2) / kMaxDeviceVolume;
}

// Reads m_player without the lock, so it is for the decode thread only.
bool CMpegPlay::CanPlay() const { return m_deviceOpen.load() && m_player && m_player->IsUsable() && !m_aborted.load(); }

bool CMpegPlay::OnPcmData(const unsigned char* pcm, int length, AudioFormatInfo, const ChunkInfo* info)
{
    if (!CanPlay()) {
        FreeBlock();
        DropHeldBlocks();
        // Without a sound output the rest of the chunk is not decoded: the
        // stream is not failing.
        if (m_soundOutputFailed.load())
            Interrupt();
        return false;
    }
    if (!pcm || length <= 0)
        return true;
    if (!m_block)
        BeginBlock(length);
    // Pieces may differ in length. One that does not fit sends the block off part-filled and
    // starts a new block sized from itself, so the copy below always has room.
    if (m_blockFill + length > m_blockSize) {
        if (!HandOverBlock(info))
            return false;
        BeginBlock(length);
    }
    std::memcpy(m_block.get() + m_blockFill, pcm, static_cast<size_t>(length));
    m_blockFill += length;
    if (m_blockFill == m_blockSize)
        return HandOverBlock(info);
    return true;
}

void CMpegPlay::OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info)
{
    // The last block goes out short: its header gets the filled length, not the allocated size.
    // What cannot be played is freed.
    CMpegDecoder::OnPcmFlush(std::move(buffer), length, format, info);
    if (CanPlay() && m_block && m_blockFill > 0)
        HandOverBlock(info);
    FreeBlock();
    FinishHandOver();
}

bool CMpegPlay::OnFormatChange(AudioFormatInfo format, const ChunkInfo*)
{
    FinishHandOver();
    // PCM gathered in the old format cannot share a block with the new one, so a part-filled block
    // is dropped.
    FreeBlock();
    return CreateSoundPlayer(format.sampleRate, format.channels) > 0;
}

void CMpegPlay::AbortPlayback()
{
    // Never cleared again, so an aborted object plays no more. Set before the interrupt, so PCM
    // still arriving is already refused.
    m_aborted.store(true);
    Interrupt();
}

void CMpegPlay::ShutDownSound() { ReleasePlayer(false); }

void CMpegPlay::BeginBlock(int pieceLength)
{
    // The smallest whole number of pieces that exceeds the block base.
    m_blockSize = (m_blockBase / pieceLength) * pieceLength + pieceLength;
    m_blockFill = 0;
    m_block = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(m_blockSize));
}

bool CMpegPlay::HandOverBlock(const ChunkInfo* info)
{
    // The slot comes before the block joins m_held, so each held block owns exactly one; the
    // dropping and posting code relies on that.
    if (!WaitForBufferSlot()) {
        FreeBlock();
        DropHeldBlocks();
        return false;
    }
    m_held.push_back(PlayBlock::Create(std::move(m_block), m_blockFill, info));
    m_blockFill = 0;
    m_blockSize = 0;
    if (m_held.size() < kBlocksPerPost)
        return true;
    return PostHeldBlocks();
}

bool CMpegPlay::WaitForBufferSlot()
{
    if (WaitForSingleObject(m_player->GetBufferSlots(), 0) == WAIT_OBJECT_0)
        return true;
    // The device holds all it may: the blocks held back go first, so it never waits for them.
    if (!PostHeldBlocks())
        return false;
    while (!m_player->WaitFor(m_player->GetBufferSlots(), kSlotPollMs)) {
        // WaitFor fails at once when the thread has ended, so without the thread check this loop
        // would spin.
        if (!m_deviceOpen.load() || m_aborted.load() ||
            WaitForSingleObject(m_player->GetThreadHandle(), 0) == WAIT_OBJECT_0)
            return false;
    }
    return true;
}

bool CMpegPlay::PostHeldBlocks()
{
    bool posted = true;
    for (std::unique_ptr<PlayBlock>& block : m_held) {
        if (posted &&
            m_player->PostToThread(WM_PLAYSOUND_WRITE, GetCurrentThreadId(),
                                   reinterpret_cast<LPARAM>(&block->header))) {
            static_cast<void>(block.release());  // the wave-out thread frees it
            continue;
        }
        // After one failed post the later blocks are not tried, which keeps the order unbroken.
        // The wave-out thread will not see them, so their slots are returned here and clear()
        // frees them.
        posted = false;
        ReleaseSemaphore(m_player->GetBufferSlots(), 1, nullptr);
    }
    m_held.clear();
    return posted;
}

void CMpegPlay::FinishHandOver()
{
    if (m_held.empty())
        return;
    if (CanPlay())
        PostHeldBlocks();
    else
        DropHeldBlocks();
}

void CMpegPlay::DropHeldBlocks()
{
    if (m_player) {
        for (size_t i = 0; i < m_held.size(); ++i)
            ReleaseSemaphore(m_player->GetBufferSlots(), 1, nullptr);
    }
    m_held.clear();
}

void CMpegPlay::FreeBlock()
{
    // No slot is returned, because a block still being filled has not taken one.
    m_block.reset();
    m_blockFill = 0;
    m_blockSize = 0;
}
