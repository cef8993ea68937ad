// Test doubles that record what the decoder hands on: its PCM pieces,
// flushes and format changes, and the calls its two sinks receive.
#pragma once

#include "play/mpeg_decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace orvane::test {

// The records are plain members without a lock, so a test reads them on the decoding thread or
// after that thread has ended.
class RecordingDecoder : public CMpegDecoder {
public:
    struct Flush {
        int length = 0;
        ChunkInfo info;
    };

    using CMpegDecoder::ExtractAsfPayload;

    // Samples of every piece, in order.
    std::vector<int16_t> pcm;
    // In bytes, one entry for each piece taken; a refused piece leaves none, so the size is also
    // the count that refuseAfter is held against.
    std::vector<int> pieceLengths;
    std::vector<Flush> flushes;
    std::vector<AudioFormatInfo> formatChanges;
    // Pieces after this many are refused (-1: none).
    int refuseAfter = -1;
    // Called after every piece taken.
    std::function<void(CMpegDecoder&)> afterPiece;

protected:
    bool OnPcmData(const unsigned char* data, int length, AudioFormatInfo, const ChunkInfo*) override
    {
        // With refuseAfter 2, the first two pieces are recorded and the third is turned away
        // before anything is stored; with 0 even the first one is.
        if (refuseAfter >= 0 && static_cast<int>(pieceLengths.size()) >= refuseAfter)
            return false;
        pieceLengths.push_back(length);
        const size_t at = pcm.size();
        pcm.resize(at + static_cast<size_t>(length) / 2);
        // Halving and doubling again drops an odd last byte, so the copy fits what resize made: 5
        // bytes give 2 samples and 4 bytes copied.
        std::memcpy(pcm.data() + at, data, static_cast<size_t>(length) / 2 * 2);
        // Runs inside the decoder's own call, after the piece is recorded, so a callback acts at
        // an exact point of the chunk without a second thread.
        if (afterPiece)
            afterPiece(*this);
        return true;
    }
    void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo, const ChunkInfo* info) override
    {
        buffer.reset();
        flushes.push_back({length, info ? *info : ChunkInfo{}});
    }
    bool OnFormatChange(AudioFormatInfo format, const ChunkInfo*) override
    {
        formatChanges.push_back(format);
        return true;
    }
};

class RecordingSinks : public IMp3Play, public IDecodeError {
public:
    void OnAudioSettings(const AudioFormatInfo* format) override
    {
        std::lock_guard lock(mutex_);
        settings_.push_back(*format);
    }
    void OnDecodeError(DecoderResult code) override
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(code);
    }
    void OnSoundOutputError(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        soundOutputErrors_.push_back(text);
    }
    // Hands out a copy made under the lock, so the caller can go through it while another thread
    // still reports.
    std::vector<std::string> soundOutputErrors()
    {
        std::lock_guard lock(mutex_);
        return soundOutputErrors_;
    }
    std::vector<AudioFormatInfo> settings()
    {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::vector<DecoderResult> errors()
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    void attach(CMpegDecoder& decoder)
    {
        decoder.SetMp3PlaySink(this);
        decoder.SetDecodeErrorSink(this);
    }

private:
    std::mutex mutex_;
    std::vector<AudioFormatInfo> settings_;
    std::vector<DecoderResult> errors_;
    std::vector<std::string> soundOutputErrors_;
};

// Sinks whose calls wait until they are let go.
class HeldSinks : public IMp3Play, public IDecodeError {
public:
    void OnAudioSettings(const AudioFormatInfo*) override { hold(); }
    void OnDecodeError(DecoderResult) override { hold(); }
    void OnSoundOutputError(const std::string&) override { hold(); }
    void letGo()
    {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }
    std::atomic<int> calls{0};
    std::atomic<int> ended{0};

private:
    void hold()
    {
        // Counted before the wait, while ended is counted after it: calls 1 and ended 0 mean that
        // a call is being held right now.
        ++calls;
        std::unique_lock lock(mutex_);
        // letGo_ is not set back, so calls that arrive after letGo() pass straight through.
        changed_.wait(lock, [this] { return letGo_; });
        ++ended;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool letGo_ = false;
};

// A chunk's bytes in a buffer the decoder may take.
inline ByteBuffer copyBuffer(const unsigned char* data, size_t length)
{
    // Length 0 still gives a buffer that is not null, so a test of the length does not also test
    // missing data.
    ByteBuffer buffer = std::make_unique<unsigned char[]>(length ? length : 1);
    if (length)
        std::memcpy(buffer.get(), data, length);
    return buffer;
}

}  // namespace orvane::test
