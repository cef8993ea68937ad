// Turns the stream chunks the capture engine receives into 16-bit PCM: MP3
// chunks through the MPEG input module, WMA packets of an ASF stream through
// the audio codec manager. It plays nothing itself: every piece of PCM goes
// to the virtual operations that the player classes override, the format of
// a new stream to an IMp3Play sink and every failure to an IDecodeError sink.
// Runs on the stream player's decode thread; Interrupt and the sink setters
// may be called from other threads.
#pragma once

#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"
#include "play/sink_slot.h"

#include "acm/msacm.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A byte buffer handed on with its ownership (chunk data, PCM).
using ByteBuffer = std::unique_ptr<unsigned char[]>;

// The audio format of the current stream.
struct AudioFormatInfo {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitrate = 0;  // MP3: bits per second; WMA: PCM bytes per second
    int32_t sampleWidth = 0;  // MP3: bytes per internal sample (4); WMA: PCM block alignment
    int32_t bitsPerSample = 0;  // of the output: 16
    int32_t lengthSeconds = 0;  // MP3: the estimate from the first chunk; WMA: 0
};

enum StreamMediaType : int32_t {
    kMediaTypeMp3 = 1,
    kMediaTypeAsf = 2,
};

// Travels with a chunk that starts a stream. The header bytes are the ASF
// header object for media type 2, none for MP3; they stay the caller's.
struct StreamMediaInfo {
    int32_t mediaType = kMediaTypeMp3;
    const unsigned char* header = nullptr;
    int32_t headerLength = 0;
};

// Identifies a chunk to the player: the song store's ids.
struct ChunkInfo {
    int32_t songId = -1;
    int32_t chunkId = -1;

    bool operator==(const ChunkInfo&) const = default;
};

enum DecoderResult : int32_t {
    derr_NoError = 0,
    derr_Mp3StreamUnInitialized = 1,
    derr_WrongMp3Stream = 2,
    derr_SkipChunk = 3,
    derr_WrongParams = 4,
    derr_Interrupted = 5,
    derr_StreamNeedToReinit = 6,
    derr_WmaStreamUnInitialized = 7,
    derr_WmaDecoderNotFound = 8,
    derr_WmaUnsupportedType = 9,
    derr_WmaDecodeFailed = 10,
};

// Told the format of every newly initialised stream.
class IMp3Play {
public:
    virtual void OnAudioSettings(const AudioFormatInfo* format) = 0;

protected:
    ~IMp3Play() = default;
};

// Told every decoding failure except an interruption, and a sound output
// that cannot be opened.
class IDecodeError {
public:
    virtual void OnDecodeError(DecoderResult code) = 0;
    // Once per play: the stream is decoded no further, as nothing can be
    // heard. The words name the sound output and the reason, "the
    // PulseAudio sound server (Connection refused)"; empty when unknown.
    virtual void OnSoundOutputError(const std::string& output) = 0;

protected:
    ~IDecodeError() = default;
};

class CMpegDecoder {
public:
    static constexpr int kMaxAcmDrivers = 256;
    static constexpr int kNoAsfStream = -1;
    // PCM of a WMA packet goes on in pieces of this size.
    static constexpr int kWmaPcmPiece = 1024;

    CMpegDecoder();
    virtual ~CMpegDecoder();
    CMpegDecoder(const CMpegDecoder&) = delete;
    CMpegDecoder& operator=(const CMpegDecoder&) = delete;

    // Starts a new stream with the chunk that opens it; the data stays the caller's.
    DecoderResult InitStream(const unsigned char* data, int length, const StreamMediaInfo* media);
    // Decodes one chunk of the current stream. Takes the buffer in every
    // case except derr_StreamNeedToReinit, where it is left in `data` for the
    // caller to restart from GetStreamPosition.
    DecoderResult DecodeData(ByteBuffer& data, int length, const ChunkInfo* info);
    // Any thread: an MP3 chunk being decoded stops after its current frame.
    void Interrupt() { m_go.store(false); }
    // Bytes of the current chunk the input module had taken in at the last frame.
    int GetStreamPosition() const { return m_streamPosition; }
    void SetWantedWindowSize(int size) { m_wantedWindowSize = size; }

    void SetMp3PlaySink(IMp3Play* sink) { m_mp3PlaySink.Set(sink); }
    // The sink that was set; once it returns, no call of the decode
    // thread reaches that sink any more, not even one under way.
    IMp3Play* DetachMp3PlaySink() { return m_mp3PlaySink.Detach(); }
    void SetDecodeErrorSink(IDecodeError* sink) { m_decodeErrorSink.Set(sink); }
    // As DetachMp3PlaySink.
    IDecodeError* DetachDecodeErrorSink() { return m_decodeErrorSink.Detach(); }

    const AudioFormatInfo& GetFormat() const { return m_format; }
    int GetMediaType() const { return m_mediaType; }
    bool IsInitialised() const { return m_initialised; }
    CMadMpegInputModule& InputModule() { return m_input; }

protected:
    // One block of interleaved 16-bit PCM; false drops the rest of the chunk.
    virtual bool OnPcmData(const unsigned char* pcm, int length, AudioFormatInfo format, const ChunkInfo* info);
    // The chunk is finished; the buffer is handed over to be freed.
    virtual void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info);
    // The format of the PCM that follows, before the PCM of every chunk.
    virtual bool OnFormatChange(AudioFormatInfo format, const ChunkInfo* info);
    // Tells the error sink that nothing can be heard, and why.
    void ReportSoundOutputFailure(const std::string& output);

    // The WMA side (ASF header walk, codec search, packet conversion).
    DecoderResult InitAsfStream(const StreamMediaInfo& media);
    bool InitACMDecoding(const WAVEFORMATEX* source);
    // The audio stream's payload bytes of one packet; empty when there are none.
    std::vector<unsigned char> ExtractAsfPayload(const unsigned char* packet, int length) const;
    DecoderResult DecodeWmaPacket(ByteBuffer& packet, int length, const ChunkInfo* info);
    [[nodiscard]] bool CloseAcm();

private:
    DecoderResult InitMp3Stream(const unsigned char* data, int length);
    // Opens the stream on its first bytes and reports its format.
    bool OpenMp3(const unsigned char* data, int length);
    DecoderResult DecodeMp3Chunk(ByteBuffer& data, int length, const ChunkInfo* info);
    void Report(DecoderResult result);
    void ReportFormat();

    // WMA decoding state.
    std::vector<HACMDRIVERID> m_acmDrivers;  // at most kMaxAcmDrivers
    HACMSTREAM m_acmStream = nullptr;
    HACMDRIVER m_acmDriver = nullptr;
    uint32_t m_asfPacketSize = 0;  // from the header's file properties; 0 when unknown or variable

    int m_mediaType = kMediaTypeMp3;
    CMadMpegInputModule m_input;
    CSampleContainer m_container;
    TrackInfo m_trackInfo;
    AudioFormatInfo m_format;
    bool m_attached = false;
    int m_wantedWindowSize = CMadMpegInputModule::kDefaultWindowSize;
    int m_asfStreamNumber = kNoAsfStream;
    bool m_initialised = false;
    // The stream's first frame is not known yet; the bytes since its start.
    bool m_starting = false;
    std::vector<unsigned char> m_startBytes;
    std::atomic<bool> m_go{true};
    int m_streamPosition = 0;
    SinkSlot<IMp3Play> m_mp3PlaySink;
    SinkSlot<IDecodeError> m_decodeErrorSink;
};
