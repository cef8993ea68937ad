// The PCM play pipeline between the decoder and the wave-out thread: it
// gathers decoded PCM into wave blocks and posts them to the wave-out
// thread (CPlaySound), creates that thread again whenever the stream's rate
// or channel count changes, decodes one queued chunk at a time for the
// stream player, and sets and reads the output volume.
// DecodeChunk, the decoder's overrides and CreateSoundPlayer run on the
// decode thread, the only thread that replaces the player; StopSound,
// SetVolume and GetVolume may run on any thread and use the player under
// the player lock.
#pragma once

#include "play/mpeg_decoder.h"
#include "play/play_sound.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CMpegPlay : public CMpegDecoder, public IPCMPlayer {
public:
    // The rate of the temporary device opened to set or read the volume
    // while nothing plays (20050, not 22050, as it always was).
    static constexpr int kVolumeDeviceRate = 20050;
    static constexpr int kVolumeDeviceChannels = 2;

    CMpegPlay();
    ~CMpegPlay() override;

    // Decodes one chunk, first starting a new stream from it when asked.
    // Takes the data. A chunk that is not to be played, or whose stream
    // cannot start, is reported finished at once; so is every chunk once
    // the sound output could not be opened, until a new play tries again.
    DecoderResult DecodeChunk(ByteBuffer data, int length, bool newStream, bool play, const ChunkInfo* info,
                              const StreamMediaInfo* media);
    // 0 failure, 1 the running player fits, 2 a new player was created.
    // A sound output that does not open is told once (the error sink's
    // OnSoundOutputError) and not tried again until RetrySoundOutput.
    int CreateSoundPlayer(int sampleRate, int channels);
    // The next stream format tries the sound output again. Any thread.
    void RetrySoundOutput() { m_soundOutputFailed.store(false); }
    // Whether the sound output could not be opened for this play. Any thread.
    bool SoundOutputFailed() const { return m_soundOutputFailed.load(); }
    // A running wave-out thread whose device was asked to open, or none
    // when the thread could not start.
    std::unique_ptr<CPlaySound> createPCMPlayer(int sampleRate, int channels);
    // Stops the player's device (unless withoutStop), ends its thread and
    // deletes it; the reference becomes none.
    void DestroySoundPlayer(std::unique_ptr<CPlaySound>& player, bool withoutStop);
    // Stops the device and what is being decoded; the thread stays. Any thread.
    void StopSound();
    // Volume 0 to 1000; 0, or -1 when no device could be opened. Any thread.
    int SetVolume(int volume);
    // Volume 0 to 1000, the scale SetVolume takes; 0 when no device could be opened. Any thread.
    int GetVolume();

    bool IsDeviceOpen() const { return m_deviceOpen.load(); }
    // The running player; decode thread only.
    const CPlaySound* GetSoundPlayer() const { return m_player.get(); }
    int GetBlockBase() const { return m_blockBase; }

protected:
    bool OnPcmData(const unsigned char* pcm, int length, AudioFormatInfo format, const ChunkInfo* info) override;
    void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info) override;
    bool OnFormatChange(AudioFormatInfo format, const ChunkInfo* info) override;

    void OnPCMFinishDataChunk(const ChunkInfo*) override {}
    void OnPCMData(const WAVEHDR*, int, int, int) override {}

    // For the owner's shutdown: PCM is refused from now on and a wait for
    // a free block slot gives up. Any thread.
    void AbortPlayback();
    // Destroys the player with stop, so that no block reports back any more.
    void ShutDownSound();

private:
    // Takes the player out under the lock and destroys it.
    void ReleasePlayer(bool withoutStop);
    static void EndPlayerThread(std::unique_ptr<CPlaySound>& player);
    static void StopPlayerDevice(CPlaySound& player);
    void BeginBlock(int pieceLength);
    // Takes a slot for the filled block and holds it back until a batch is
    // full; false when no slot came or the batch could not be posted.
    bool HandOverBlock(const ChunkInfo* info);
    bool WaitForBufferSlot();
    // Posts the held-back blocks to the player, in order; false (and the
    // rest freed) once a post fails.
    bool PostHeldBlocks();
    // Posts the held-back blocks when the device still plays, else frees them.
    void FinishHandOver();
    void DropHeldBlocks();
    void FreeBlock();
    bool CanPlay() const;

    std::mutex m_playerLock;  // guards m_player against the threads other than the decode thread
    std::unique_ptr<CPlaySound> m_player;
    int m_blockBase = 0;
    ByteBuffer m_block;
    int m_blockFill = 0;
    int m_blockSize = 0;
    // Filled blocks, each holding a slot, not yet posted: while the device has
    // free slots they go over a few at a time, so that the wave-out and device
    // threads wake once for several blocks. Decode thread only.
    static constexpr size_t kBlocksPerPost = 4;
    std::vector<std::unique_ptr<PlayBlock>> m_held;
    std::atomic<bool> m_deviceOpen{false};
    std::atomic<bool> m_aborted{false};
    // The sound output did not open and was told so: set by the decode
    // thread, cleared by a new play.
    std::atomic<bool> m_soundOutputFailed{false};
};
