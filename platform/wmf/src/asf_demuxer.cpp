/*
 * Feeds libavformat from an AsfSource through a custom read callback, hands back one media object
 * per read call, and separately turns audio objects into 16-bit PCM. Opening queues the source's
 * header in pending_; libavformat pulls it through readBytes, which fetches further packets from
 * the source once the queue runs dry. The callback can return only a byte count or a libav error
 * code, so it keeps the source's own outcome in sourceResult_ and sourceFailure_, where open and
 * read look for what to report. AudioDecoder shares no state with the demuxer and is opened from a
 * stream's codec parameters.
 */
#include "asf_demuxer.h"

#include "wmf/nserror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace owmf {

namespace {

constexpr int kIoBufferBytes = 32 * 1024;
constexpr AVRational kHundredNanoseconds{1, 10000000};

}  // namespace

// The unique_ptr owns the demuxer from the start, so each early return runs the destructor, which
// copes with members that are still null.
std::unique_ptr<AsfDemuxer> AsfDemuxer::open(AsfSource& source, HRESULT* hr)
{
    std::unique_ptr<AsfDemuxer> demuxer(new AsfDemuxer(source));
    // Must be queued before avformat_open_input, which already calls readBytes to parse the
    // header.
    demuxer->pending_ = source.header();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    demuxer->io_ = buffer
        ? avio_alloc_context(buffer, kIoBufferBytes, 0, demuxer.get(), &AsfDemuxer::readBytes, nullptr, nullptr)
        : nullptr;
    demuxer->format_ = avformat_alloc_context();
    demuxer->packet_ = av_packet_alloc();
    if (!demuxer->io_ || !demuxer->format_ || !demuxer->packet_) {
        // Nothing else owns the buffer when avio_alloc_context fails; once it succeeds, the
        // destructor frees it through io_.
        if (!demuxer->io_)
            av_free(buffer);
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    demuxer->format_->pb = demuxer->io_;
    // Marks pb as the caller's, so closing the input leaves io_ for the destructor to free.
    demuxer->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&demuxer->format_, nullptr, av_find_input_format("asf"), nullptr) < 0) {
        demuxer->format_ = nullptr;  // freed by the failed open
        *hr = FAILED(demuxer->sourceFailure_) ? demuxer->sourceFailure_ : NS_E_INVALID_DATA;
        return nullptr;
    }
    for (unsigned i = 0; i < demuxer->format_->nb_streams; ++i) {
        const AVStream* stream = demuxer->format_->streams[i];
        demuxer->streams_.push_back(
            {static_cast<uint16_t>(stream->id), stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO, stream->codecpar});
    }
    if (demuxer->streams_.empty()) {
        *hr = NS_E_INVALID_DATA;
        return nullptr;
    }
    *hr = S_OK;
    return demuxer;
}

AsfDemuxer::~AsfDemuxer()
{
    av_packet_free(&packet_);
    if (format_)
        avformat_close_input(&format_);
    // Freed after the input that reads through it. The buffer is taken from io_ because
    // libavformat may have replaced the one allocated in open.
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

// Hands over at most one queued piece per call and never joins two. A 40000-byte packet asked for
// in 32768-byte reads goes out as 32768 and then 7232 bytes; the call after that fetches the next
// packet.
int AsfDemuxer::readBytes(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AsfDemuxer*>(opaque);
    if (self->offset_ == self->pending_.size()) {
        // The first result other than Ok sticks: the source is not asked again, and later calls
        // repeat the same error code.
        if (self->sourceResult_ != IoResult::Ok)
            return self->sourceResult_ == IoResult::Cancelled ? AVERROR_EXIT : AVERROR_EOF;
        self->offset_ = 0;
        self->pending_.clear();
        self->sourceResult_ = self->source_.nextPacket(&self->pending_, &self->sourceFailure_);
        if (self->sourceResult_ != IoResult::Ok) {
            self->pending_.clear();
            return self->sourceResult_ == IoResult::Cancelled ? AVERROR_EXIT : AVERROR_EOF;
        }
    }
    const size_t count = std::min(static_cast<size_t>(size), self->pending_.size() - self->offset_);
    std::copy_n(self->pending_.data() + self->offset_, count, buffer);
    self->offset_ += count;
    return static_cast<int>(count);
}

IoResult AsfDemuxer::read(MediaSample* sample, HRESULT* hr)
{
    av_packet_unref(packet_);
    const int result = av_read_frame(format_, packet_);
    if (result < 0) {
        // The source's own failure or cancellation takes precedence over libavformat's error code.
        // With the source still Ok, an error other than end of file means the data itself could
        // not be parsed.
        if (sourceResult_ == IoResult::Ok || sourceResult_ == IoResult::Closed) {
            if (result == AVERROR_EOF || sourceResult_ == IoResult::Closed)
                return IoResult::Closed;
            *hr = NS_E_INVALID_DATA;
            return IoResult::Failed;
        }
        *hr = sourceFailure_;
        return sourceResult_;
    }
    const AVStream* stream = format_->streams[packet_->stream_index];
    // Falls back to the decoding time, then to 0, so that AV_NOPTS_VALUE never reaches the
    // rescaling.
    const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts
        : packet_->dts != AV_NOPTS_VALUE               ? packet_->dts
                                                       : 0;
    sample->streamIndex = packet_->stream_index;
    // With a time base of 1/1000, a pts of 1500 becomes 15000000 units of 100 ns.
    sample->time = av_rescale_q(pts, stream->time_base, kHundredNanoseconds);
    sample->duration = av_rescale_q(packet_->duration, stream->time_base, kHundredNanoseconds);
    sample->cleanPoint = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    sample->bytes.assign(reinterpret_cast<const char*>(packet_->data), static_cast<size_t>(packet_->size));
    return IoResult::Ok;
}

std::unique_ptr<AudioDecoder> AudioDecoder::open(const AVCodecParameters* parameters)
{
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return nullptr;
    std::unique_ptr<AudioDecoder> decoder(new AudioDecoder());
    decoder->codec_ = avcodec_alloc_context3(codec);
    decoder->packet_ = av_packet_alloc();
    decoder->frame_ = av_frame_alloc();
    if (!decoder->codec_ || !decoder->packet_ || !decoder->frame_ ||
        avcodec_parameters_to_context(decoder->codec_, parameters) < 0 ||
        avcodec_open2(decoder->codec_, codec, nullptr) < 0)
        return nullptr;
    // The output is mono or stereo whatever the codec has: 6 channels give 2, and an unset count
    // of 0 gives 1.
    const int channels = std::clamp(decoder->codec_->ch_layout.nb_channels, 1, 2);
    const int rate = decoder->codec_->sample_rate;
    if (rate <= 0)
        return nullptr;
    WAVEFORMATEX& format = decoder->format_;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    // Two bytes per 16-bit sample: stereo at 44100 Hz gives a block of 4 bytes and 176400 bytes
    // per second.
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return decoder;
}

AudioDecoder::~AudioDecoder()
{
    swr_free(&converter_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
}

void AudioDecoder::decode(const std::string& bytes, std::string* pcm)
{
    // Samples may hold several of the codec's blocks; it takes one at a time.
    const size_t block = codec_->block_align > 0 ? static_cast<size_t>(codec_->block_align) : bytes.size();
    // Splits only when the size is an exact multiple of the block: 3000 bytes with a block of 1000
    // make three packets, while 2500 bytes go in whole. Empty input fails the first test, so there
    // is no division by a zero block.
    const size_t step = bytes.size() > block && bytes.size() % block == 0 ? block : bytes.size();
    for (size_t offset = 0; offset < bytes.size(); offset += step) {
        // Allocates the padding past the data that libavcodec requires of its input, which the
        // string does not promise.
        if (av_new_packet(packet_, static_cast<int>(step)) < 0)
            return;
        std::memcpy(packet_->data, bytes.data() + offset, step);
        const int sent = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (sent < 0)
            continue;
        // One packet may yield no frame or several, so the decoder is drained before the next
        // block is sent.
        while (avcodec_receive_frame(codec_, frame_) == 0) {
            convertFrame(pcm);
            av_frame_unref(frame_);
        }
    }
}

void AudioDecoder::convertFrame(std::string* pcm)
{
    // Set up on the first frame, which tells the decoder's actual sample format, and then kept for
    // later frames. A failed setup resets it to null, so the next frame tries again.
    if (!converter_) {
        AVChannelLayout output;
        av_channel_layout_default(&output, format_.nChannels);
        const int set = swr_alloc_set_opts2(
            &converter_, &output, AV_SAMPLE_FMT_S16, static_cast<int>(format_.nSamplesPerSec), &frame_->ch_layout,
            static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&output);
        if (set < 0 || swr_init(converter_) < 0) {
            swr_free(&converter_);
            return;
        }
    }
    // An upper bound that includes samples held back inside the converter. The string grows by
    // this much and is cut to what was really written; a negative result cuts it back to its old
    // length.
    const int capacity = swr_get_out_samples(converter_, frame_->nb_samples);
    if (capacity <= 0)
        return;
    const size_t offset = pcm->size();
    pcm->resize(offset + static_cast<size_t>(capacity) * format_.nBlockAlign);
    auto* out = reinterpret_cast<uint8_t*>(pcm->data() + offset);
    const int converted =
        swr_convert(converter_, &out, capacity, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    pcm->resize(offset + static_cast<size_t>(std::max(converted, 0)) * format_.nBlockAlign);
}

}  // namespace owmf
