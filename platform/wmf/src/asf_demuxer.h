// Turns a source's ASF packets into whole media objects (samples) with
// libavformat's ASF demuxer, and decodes audio samples into 16-bit PCM with
// libavcodec and libswresample. Used by one reader thread.
#pragma once

#include "asf_source.h"

#include "audio/mmreg.h"

#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace owmf {

// One media object: its stream, times in 100-ns units and bytes.
struct MediaSample {
    int streamIndex = 0;
    int64_t time = 0;
    int64_t duration = 0;
    bool cleanPoint = false;
    std::string bytes;
};

class AsfDemuxer {
public:
    struct Stream {
        uint16_t number = 0;
        bool isAudio = false;
        const AVCodecParameters* codec = nullptr;  // owned by the demuxer
    };

    // Null, with *hr, when the header cannot be read.
    static std::unique_ptr<AsfDemuxer> open(AsfSource& source, HRESULT* hr);
    ~AsfDemuxer();
    AsfDemuxer(const AsfDemuxer&) = delete;
    AsfDemuxer& operator=(const AsfDemuxer&) = delete;

    const std::vector<Stream>& streams() const { return streams_; }

    // The next sample. Closed at the end of the stream; anything else with
    // *hr set.
    IoResult read(MediaSample* sample, HRESULT* hr);

private:
    explicit AsfDemuxer(AsfSource& source) : source_(source) {}
    static int readBytes(void* opaque, uint8_t* buffer, int size);

    AsfSource& source_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<Stream> streams_;
    std::string pending_;  // header, then the packet being handed over
    size_t offset_ = 0;
    IoResult sourceResult_ = IoResult::Ok;
    HRESULT sourceFailure_ = S_OK;
};

class AudioDecoder {
public:
    // Null when libavcodec has no decoder for the stream.
    static std::unique_ptr<AudioDecoder> open(const AVCodecParameters* codec);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // 16-bit PCM at the stream's rate, mono or stereo.
    const WAVEFORMATEX& format() const { return format_; }
    // Appends the PCM of one sample; a sample that does not decode adds
    // nothing.
    void decode(const std::string& bytes, std::string* pcm);

private:
    AudioDecoder() = default;
    void convertFrame(std::string* pcm);

    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* converter_ = nullptr;
    WAVEFORMATEX format_{};
};

}  // namespace owmf
