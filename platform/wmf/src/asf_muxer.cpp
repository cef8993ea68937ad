/*
 * Packs already compressed samples into ASF by driving a libavformat output context whose bytes
 * leave through the caller's callbacks. create() sets up the streams and writes the header at
 * once, so bytes reach the write callback before the caller holds the muxer. After it come
 * write(), one sample per call, and finish() for the trailer. A write callback that fails sets
 * failed_, which all three check, and no sample is accepted after that.
 */
#include "asf_muxer.h"

#include "wmf/nserror.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>

namespace owmf {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr int64_t kHundredNanosecondsPerMillisecond = 10000;
constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL: the bytes could not be written

struct MetadataName {
    const char* attribute;
    const char* metadata;
};

// The attributes the muxer writes under names of its own.
constexpr MetadataName kMetadataNames[] = {
    {"Title", "title"},   {"Author", "artist"},       {"Copyright", "copyright"}, {"Description", "comment"},
    {"Rating", "rating"}, {"WM/AlbumTitle", "album"}, {"WM/Genre", "genre"},      {"WM/TrackNumber", "track"},
};

// Folds from the last byte down, so the first byte ends up lowest: bytes 2C 01 give 0x012C, or
// 300. Bytes past the eighth are ignored and an empty value gives 0.
uint64_t littleEndian(const std::string& value)
{
    uint64_t number = 0;
    for (size_t i = std::min<size_t>(value.size(), 8); i-- > 0;)
        number = (number << 8) | static_cast<unsigned char>(value[i]);
    return number;
}

// The text the muxer gets for an attribute; false for values it cannot
// carry (binary, GUID).
bool metadataValue(const AsfAttribute& attribute, std::string* text)
{
    switch (attribute.type) {
    case WMT_TYPE_STRING: *text = fromAttributeString(attribute.value); return true;
    case WMT_TYPE_DWORD:
    case WMT_TYPE_QWORD:
    case WMT_TYPE_WORD: *text = std::to_string(littleEndian(attribute.value)); return true;
    case WMT_TYPE_BOOL: text->assign(1, littleEndian(attribute.value) ? '1' : '0'); return true;
    default: return false;
    }
}

}  // namespace

std::string metadataNameOf(const std::string& attribute)
{
    for (const MetadataName& name : kMetadataNames) {
        if (attribute == name.attribute)
            return name.metadata;
    }
    return attribute;
}

std::unique_ptr<AsfMuxer> AsfMuxer::create(Kind kind, const std::vector<StreamProfile>& streams,
                                           const std::vector<AsfAttribute>& attributes, uint32_t packetSize,
                                           WriteBytes write, SeekBytes seek, HRESULT* hr)
{
    *hr = E_FAIL;
    std::unique_ptr<AsfMuxer> muxer(new AsfMuxer());
    muxer->write_ = std::move(write);
    muxer->seek_ = std::move(seek);
    if (avformat_alloc_output_context2(&muxer->format_, nullptr, kind == Kind::File ? "asf" : "asf_stream", nullptr) <
        0)
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, muxer.get(), nullptr,
                                                  &AsfMuxer::writePacket, muxer->seek_ ? &AsfMuxer::seek : nullptr)
                             : nullptr;
    // Until a context exists nothing else owns the buffer, so it is freed here; later the
    // destructor finds it through pb. av_free takes null.
    if (!io) {
        av_free(buffer);
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    io->seekable = muxer->seek_ ? AVIO_SEEKABLE_NORMAL : 0;
    muxer->format_->pb = io;
    muxer->format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    muxer->packet_ = av_packet_alloc();
    if (!muxer->packet_)
        return nullptr;
    for (const StreamProfile& profile : streams) {
        AVStream* stream = avformat_new_stream(muxer->format_, nullptr);
        if (!stream || !profile.codec || avcodec_parameters_copy(stream->codecpar, profile.codec.get()) < 0)
            return nullptr;
        // Zero lets the muxer pick the tag ASF uses; a tag copied from another container could
        // make the header fail.
        stream->codecpar->codec_tag = 0;
        stream->time_base = AVRational{1, 1000};
    }
    for (const AsfAttribute& attribute : attributes) {
        std::string text;
        // Empty values and those without a text form are left out. With flags 0, a later attribute
        // of the same metadata name replaces the earlier one.
        if (metadataValue(attribute, &text) && !text.empty())
            av_dict_set(&muxer->format_->metadata, metadataNameOf(attribute.name).c_str(), text.c_str(), 0);
    }
    AVDictionary* options = nullptr;
    // A size out of range is not passed on, and the muxer keeps its default.
    if (packetSize >= kMinAsfPacketBytes && packetSize <= kMaxAsfPacketBytes)
        av_dict_set_int(&options, "packet_size", packetSize, 0);
    const int written = avformat_write_header(muxer->format_, &options);
    av_dict_free(&options);
    if (written < 0 || muxer->failed_) {
        *hr = muxer->failed_ ? kDiskFull : NS_E_INVALID_STREAM;
        return nullptr;
    }
    avio_flush(muxer->format_->pb);
    // -1 lies below every time write() computes, and the length doubles as the stream count that
    // write() checks indexes against.
    muxer->lastTime_.assign(streams.size(), -1);
    *hr = S_OK;
    return muxer;
}

AsfMuxer::~AsfMuxer()
{
    av_packet_free(&packet_);
    if (format_) {
        if (format_->pb) {
            // libavformat may have replaced the buffer, so the context's current pointer is freed,
            // and before the context, which does not free it.
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
    }
}

int AsfMuxer::writePacket(void* opaque, uint8_t* bytes, int count)
{
    auto* self = static_cast<AsfMuxer*>(opaque);
    const int result = self->write_(bytes, count);
    if (result < 0)
        self->failed_ = true;
    return result;
}

int64_t AsfMuxer::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AsfMuxer*>(opaque);
    if (whence & AVSEEK_SIZE)
        return -1;
    return self->seek_(offset, whence);
}

HRESULT AsfMuxer::write(size_t streamIndex, uint64_t time, uint64_t duration, bool cleanPoint, const uint8_t* bytes,
                        size_t size)
{
    if (finished_ || failed_)
        return E_FAIL;
    if (streamIndex >= lastTime_.size())
        return E_INVALIDARG;
    // The first sample of any stream sets the base for all. With base 50000000, a sample at
    // 50400000 falls at 40 ms; one before the base falls at 0.
    if (base_ < 0)
        base_ = static_cast<int64_t>(time);
    // Times run from the first sample and never go back within a stream.
    int64_t milliseconds = std::max<int64_t>(static_cast<int64_t>(time) - base_, 0) / kHundredNanosecondsPerMillisecond;
    milliseconds = std::max(milliseconds, lastTime_[streamIndex]);
    lastTime_[streamIndex] = milliseconds;
    if (av_new_packet(packet_, static_cast<int>(size)) < 0)
        return E_OUTOFMEMORY;
    std::memcpy(packet_->data, bytes, size);
    packet_->stream_index = static_cast<int>(streamIndex);
    packet_->pts = packet_->dts = milliseconds;
    packet_->duration = static_cast<int64_t>(duration) / kHundredNanosecondsPerMillisecond;
    packet_->flags = cleanPoint ? AV_PKT_FLAG_KEY : 0;
    // av_write_frame does not interleave: samples go to the muxer in the order of the calls. It
    // leaves the packet's reference with the caller, so that is dropped before the result is
    // looked at, and packet_ serves again.
    const int written = av_write_frame(format_, packet_);
    av_packet_unref(packet_);
    if (written < 0 || failed_)
        return failed_ ? kDiskFull : E_FAIL;
    return S_OK;
}

HRESULT AsfMuxer::finish()
{
    if (finished_)
        return S_OK;
    // Set before the trailer is tried, so it is tried at most once.
    finished_ = true;
    if (failed_)
        return E_FAIL;
    const int written = av_write_trailer(format_);
    avio_flush(format_->pb);
    return written < 0 || failed_ ? E_FAIL : S_OK;
}

}  // namespace owmf
