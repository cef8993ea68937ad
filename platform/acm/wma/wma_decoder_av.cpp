// The WMA decoder over libavcodec, with libswresample turning the decoded
// planes into interleaved PCM.
#include "wma_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace oacm {
namespace {

// Feeds WMA blocks to libavcodec one packet at a time and converts each resulting frame to the
// agreed sample size. open builds the codec context from the wave format; decode and finish both
// send input and then drain frames through receiveFrames, which has appendFrame add PCM to the
// caller's buffer. The converter is built when a frame first needs it and thrown away by restart.
// After finish the codec is flushed, so the same object can take a new stream.
class AvWmaDecoder : public WmaDecoder {
public:
    static std::unique_ptr<AvWmaDecoder> open(const WAVEFORMATEX& source, const uint8_t* extra,
                                              const WAVEFORMATEX& destination);
    ~AvWmaDecoder() override;

    bool decode(const uint8_t* block, size_t bytes, std::vector<uint8_t>& out) override;
    void finish(std::vector<uint8_t>& out) override;
    void restart() override;

private:
    AvWmaDecoder(int channels, int sampleRate, int outputBits)
        : channels_(channels), sampleRate_(sampleRate), outputBits_(outputBits)
    {
    }
    bool appendFrame(std::vector<uint8_t>& out);
    bool receiveFrames(std::vector<uint8_t>& out);

    const int channels_;
    const int sampleRate_;
    const int outputBits_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* converter_ = nullptr;  // made for the first frame's layout
    // Kept as a member so that its memory is reused from block to block.
    std::vector<uint8_t> padded_;
};

std::unique_ptr<AvWmaDecoder> AvWmaDecoder::open(const WAVEFORMATEX& source, const uint8_t* extra,
                                                 const WAVEFORMATEX& destination)
{
    const AVCodecID id = source.wFormatTag == WAVE_FORMAT_MSAUDIO1 ? AV_CODEC_ID_WMAV1 : AV_CODEC_ID_WMAV2;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    // From here on the object owns whatever has been allocated, so each early return frees it
    // through the destructor.
    std::unique_ptr<AvWmaDecoder> decoder(new AvWmaDecoder(
        destination.nChannels, static_cast<int>(destination.nSamplesPerSec), destination.wBitsPerSample));
    decoder->codec_ = avcodec_alloc_context3(codec);
    decoder->packet_ = av_packet_alloc();
    decoder->frame_ = av_frame_alloc();
    if (!decoder->codec_ || !decoder->packet_ || !decoder->frame_)
        return nullptr;
    AVCodecContext* context = decoder->codec_;
    context->sample_rate = static_cast<int>(source.nSamplesPerSec);
    av_channel_layout_default(&context->ch_layout, source.nChannels);
    // The wave format counts bytes per second and libavcodec bits: 16000 becomes 128000.
    context->bit_rate = int64_t(source.nAvgBytesPerSec) * 8;
    context->block_align = source.nBlockAlign;
    // The codec reads its setup from these bytes. They go into av_mallocz memory because the
    // context takes ownership and frees them with libavutil's allocator; the zeroed padding is
    // what libavcodec requires after extradata.
    if (source.cbSize > 0) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(source.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return nullptr;
        std::memcpy(context->extradata, extra, source.cbSize);
        context->extradata_size = source.cbSize;
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

AvWmaDecoder::~AvWmaDecoder()
{
    // These free functions accept pointers that are still null, so a partly built decoder from a
    // failed open is handled too.
    swr_free(&converter_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
}

void AvWmaDecoder::restart()
{
    avcodec_flush_buffers(codec_);
    // Freeing also nulls the pointer, which makes appendFrame build a new converter for the next
    // frame.
    swr_free(&converter_);
}

bool AvWmaDecoder::decode(const uint8_t* block, size_t bytes, std::vector<uint8_t>& out)
{
    // libavcodec may read a little past the end of its input.
    padded_.assign(block, block + bytes);
    // packet_->size stays at the real byte count; the zeros after it are only there to be read
    // over.
    padded_.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(bytes);
    const int sent = avcodec_send_packet(codec_, packet_);
    // The packet only borrowed padded_, so this resets its fields and frees no data. libavcodec
    // makes its own copy of a packet without a reference-counted buffer.
    av_packet_unref(packet_);
    if (sent < 0)
        return false;
    return receiveFrames(out);
}

void AvWmaDecoder::finish(std::vector<uint8_t>& out)
{
    // A null packet tells the codec that the input has ended and makes it release delayed frames.
    // It then accepts no more packets until flushed, hence the restart whatever the outcome.
    if (avcodec_send_packet(codec_, nullptr) >= 0)
        receiveFrames(out);
    restart();
}

// One packet may yield no frame, one or several, so this loops until the codec wants more input or
// has ended. Both count as success: a block whose samples come out only with the next one is not a
// failure. Draining fully also leaves the codec ready for the next packet.
bool AvWmaDecoder::receiveFrames(std::vector<uint8_t>& out)
{
    for (;;) {
        const int received = avcodec_receive_frame(codec_, frame_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        const bool appended = appendFrame(out);
        av_frame_unref(frame_);
        if (!appended)
            return false;
    }
}

bool AvWmaDecoder::appendFrame(std::vector<uint8_t>& out)
{
    // The destination format was agreed at the open; a frame that does not fit it is refused.
    if (frame_->ch_layout.nb_channels != channels_ || frame_->sample_rate != sampleRate_)
        return false;
    if (!converter_) {
        // Both formats are the interleaved kind, so a single output pointer is enough in
        // swr_convert.
        const AVSampleFormat format = outputBits_ == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        // Input and output share layout and rate, so only the sample format and its arrangement
        // change.
        if (swr_alloc_set_opts2(&converter_, &frame_->ch_layout, format, frame_->sample_rate, &frame_->ch_layout,
                                static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
            swr_init(converter_) < 0) {
            swr_free(&converter_);
            return false;
        }
    }
    const int frameBytes = frame_->ch_layout.nb_channels * outputBits_ / 8;
    // An upper limit on the samples the call may produce, used to size the buffer before the real
    // number is known.
    const int room = swr_get_out_samples(converter_, frame_->nb_samples);
    if (room < 0)
        return false;
    const size_t start = out.size();
    // PCM is written straight into the end of out, behind what earlier frames left there. For
    // stereo 16-bit, frameBytes is 4, so room for 2048 samples adds 8192 bytes.
    out.resize(start + size_t(room) * frameBytes);
    uint8_t* target = out.data() + start;
    const int samples =
        swr_convert(converter_, &target, room, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    if (samples < 0) {
        // Restores the old length, so a failed frame leaves no filler bytes in the output.
        out.resize(start);
        return false;
    }
    // Trims the unused part of the estimate; without this, filler zeros would be heard as gaps.
    out.resize(start + size_t(samples) * frameBytes);
    return true;
}

}  // namespace
}  // namespace oacm

extern "C" __attribute__((visibility("default"))) oacm::WmaDecoder*
oacm_wma_open_decoder(const WAVEFORMATEX* source, const uint8_t* extra, const WAVEFORMATEX* destination)
{
    // Ownership passes to the caller as a raw pointer, because a C export cannot return a
    // unique_ptr. WmaDecoder::open wraps it again at once.
    return oacm::AvWmaDecoder::open(*source, extra, *destination).release();
}
