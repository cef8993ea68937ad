// Plays an MP3 file through the stream player to the sound backend that
// ORVANE_AUDIO names (null:fast unless set), as a whole process: it reads
// the file in 16 KB chunks as the engine hands them over, holds back while
// the player holds more than its buffer, and ends once every decoded byte
// was heard. The whole-process twin of play_bench's in-process figure.
// play_file FILE
#include "play/stream_player.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

constexpr size_t kChunkBytes = 16 * 1024;
constexpr uint32_t kEngineBufferBytes = 10240;

// Counts what it decodes and what is heard, and tells when both agree
// after the last chunk.
class CountingPlayer : public CStreamPlayer, public IStreamPlay {
public:
    CountingPlayer() { SetStreamPlaySink(this); }
    ~CountingPlayer() override { ShutDownPlayback(); }

    void OnPlayingNewTrack(int, int) override {}
    void OnDecodedAudio(const WAVEHDR* header, int, int, int) override
    {
        std::lock_guard lock(m_lock);
        m_heard += header->dwBufferLength;
        m_changed.notify_all();
    }

    // Waits until `chunks` chunks are decoded and all their sound heard.
    int64_t WaitHeard(int chunks)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_chunksDone >= chunks && m_heard == m_decoded.load(); });
        return m_heard;
    }

protected:
    bool OnPcmData(const unsigned char* data, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        // Counted without the lock: the wave-out thread takes it for every block heard.
        const bool taken = CStreamPlayer::OnPcmData(data, length, format, info);
        if (taken)
            m_decoded.fetch_add(length, std::memory_order_relaxed);
        return taken;
    }
    void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        CStreamPlayer::OnPcmFlush(std::move(buffer), length, format, info);
        std::lock_guard lock(m_lock);
        ++m_chunksDone;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<int64_t> m_decoded{0};  // added to on the decode thread, read once its chunks are done
    int64_t m_heard = 0;
    int m_chunksDone = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: play_file FILE\n");
        return 2;
    }
    setenv("ORVANE_AUDIO", "null:fast", 0);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "play_file: cannot read %s\n", argv[1]);
        return 1;
    }
    CountingPlayer player;
    player.SetBufferSize(kEngineBufferBytes);
    int chunks = 0;
    for (;; ++chunks) {
        ByteBuffer data = std::make_unique_for_overwrite<unsigned char[]>(kChunkBytes);
        in.read(reinterpret_cast<char*>(data.get()), kChunkBytes);
        const auto length = static_cast<int>(in.gcount());
        if (length <= 0)
            break;
        player.AddMp3Chunk(std::move(data), length, chunks == 0, true, 1, chunks, nullptr);
        player.WaitForBufferAtMost(kEngineBufferBytes);
    }
    // What stays below the threshold at the end is let through.
    player.SetBufferSize(0);
    player.AddMp3Chunk(nullptr, 0, false, false, 2, 0, nullptr);
    const int64_t heard = player.WaitHeard(chunks);
    std::printf("%.1f s of sound heard\n", static_cast<double>(heard) / (44100.0 * 4));
    return heard > 0 ? 0 : 1;
}
