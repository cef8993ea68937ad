/*
 * Steers a stream from its first chunk to PCM and does the MP3 half of the work. InitStream picks
 * the media type and opens the stream; DecodeData then sends each chunk down the MP3 path here or
 * the WMA path. An MP3 stream whose first chunk is too short stays in a starting state, in which
 * m_startBytes gathers chunks until a frame is found. PCM leaves through the virtual operations
 * and failures through Report, while m_go lets another thread stop an MP3 chunk between frames.
 */
#include "play/mpeg_decoder.h"

#include <algorithm>

namespace {

constexpr int kOutputBits = 16;

}  // namespace

CMpegDecoder::CMpegDecoder() { m_wantedWindowSize = m_input.GetWindowSize(); }

CMpegDecoder::~CMpegDecoder()
{
    (void)CloseAcm();
    // m_attached is set when a chunk is attached and survives DetachMemory; it marks a module that
    // still has to be closed.
    if (m_attached)
        m_input.Close();
}

bool CMpegDecoder::OnPcmData(const unsigned char*, int, AudioFormatInfo, const ChunkInfo*) { return true; }

// The buffer is freed here, as the parameter owns it; an override that needs the bytes for longer
// has to move them out.
void CMpegDecoder::OnPcmFlush(ByteBuffer, int, AudioFormatInfo, const ChunkInfo*) {}

bool CMpegDecoder::OnFormatChange(AudioFormatInfo, const ChunkInfo*) { return true; }

void CMpegDecoder::Report(DecoderResult result)
{
    if (result == derr_NoError || result == derr_Interrupted)
        return;
    m_decodeErrorSink.Call([&](IDecodeError& sink) { sink.OnDecodeError(result); });
}

void CMpegDecoder::ReportSoundOutputFailure(const std::string& output)
{
    m_decodeErrorSink.Call([&](IDecodeError& sink) { sink.OnSoundOutputError(output); });
}

void CMpegDecoder::ReportFormat()
{
    m_mp3PlaySink.Call([&](IMp3Play& sink) { sink.OnAudioSettings(&m_format); });
}

DecoderResult CMpegDecoder::InitStream(const unsigned char* data, int length, const StreamMediaInfo* media)
{
    (void)CloseAcm();
    // CloseAcm returns early when no codec is open and then leaves this flag alone, so it is
    // cleared here.
    m_initialised = false;
    m_starting = false;
    m_startBytes.clear();
    // Set after CloseAcm, which can put the type back to MP3.
    m_mediaType = media ? media->mediaType : kMediaTypeMp3;
    switch (m_mediaType) {
    case kMediaTypeMp3: return InitMp3Stream(data, length);
    case kMediaTypeAsf: return InitAsfStream(*media);
    default: Report(derr_WrongMp3Stream); return derr_WrongMp3Stream;
    }
}

// The bytes seen here are not kept: m_startBytes is filled by DecodeMp3Chunk, so the opening chunk
// has to go through DecodeData as well.
DecoderResult CMpegDecoder::InitMp3Stream(const unsigned char* data, int length)
{
    if (m_attached) {
        m_input.Close();
        m_attached = false;
    }
    if (OpenMp3(data, length))
        return derr_NoError;
    // The chunk ends inside what may be the first frame: the chunks that
    // follow show whether it is one.
    if (m_input.OpenRanShort()) {
        m_starting = true;
        return derr_NoError;
    }
    Report(derr_WrongMp3Stream);
    return derr_WrongMp3Stream;
}

bool CMpegDecoder::OpenMp3(const unsigned char* data, int length)
{
    m_initialised = data && length > 0 && m_input.OpenMemory(data, length, &m_trackInfo, &m_container) == 0;
    if (!m_initialised)
        return false;
    m_container.SetOutputFormat(kOutputBits, CSampleContainer::kLayoutInterleaved, -1, -1);
    int channels = 0;
    int bitrate = 0;
    int lengthSeconds = 0;
    int sampleRate = 0;
    m_input.GetStreamInfo(&channels, &bitrate, &lengthSeconds, &sampleRate);
    m_format = AudioFormatInfo{};
    m_format.channels = channels;
    m_format.sampleRate = sampleRate;
    m_format.bitrate = bitrate;
    m_format.sampleWidth = m_container.GetInputBits() / 8;
    m_format.bitsPerSample = kOutputBits;
    m_format.lengthSeconds = lengthSeconds;
    ReportFormat();
    return true;
}

DecoderResult CMpegDecoder::DecodeData(ByteBuffer& data, int length, const ChunkInfo* info)
{
    switch (m_mediaType) {
    case kMediaTypeMp3: return DecodeMp3Chunk(data, length, info);
    case kMediaTypeAsf: return DecodeWmaPacket(data, length, info);
    default:
        // The buffer stays in `data`, and position 0 means a restart with the whole chunk.
        m_streamPosition = 0;
        Report(derr_StreamNeedToReinit);
        return derr_StreamNeedToReinit;
    }
}

DecoderResult CMpegDecoder::DecodeMp3Chunk(ByteBuffer& data, int length, const ChunkInfo* info)
{
    m_streamPosition = 0;
    DecoderResult result = derr_NoError;
    if (!data || length <= 0)
        result = derr_WrongParams;
    else if (!m_initialised && !m_starting)
        result = derr_Mp3StreamUnInitialized;
    if (result != derr_NoError) {
        data.reset();
        Report(result);
        return result;
    }

    // While the stream starts, the chunks since its start are searched
    // together, and decoded together once they hold its first frame.
    const unsigned char* input = data.get();
    int inputLength = length;
    if (m_starting) {
        m_startBytes.insert(m_startBytes.end(), data.get(), data.get() + length);
        inputLength = static_cast<int>(m_startBytes.size());
        if (!OpenMp3(m_startBytes.data(), inputLength)) {
            // Still too short is no error: the bytes stay and the next chunk is added to them.
            // Otherwise the stream is given up, and later chunks get derr_Mp3StreamUnInitialized
            // until a new InitStream.
            if (!m_input.OpenRanShort()) {
                m_starting = false;
                m_startBytes.clear();
                result = derr_WrongMp3Stream;
            }
            OnPcmFlush(std::move(data), length, AudioFormatInfo{}, info);  // no format yet
            Report(result);
            return result;
        }
        m_starting = false;
        input = m_startBytes.data();
    }
    // Positions count in the chunk; bytes of earlier chunks come first.
    const int earlier = inputLength - length;

    if (m_input.GetWindowSize() != m_wantedWindowSize)
        m_input.ResizeWindow(m_wantedWindowSize);
    m_input.AttachMemory(input, inputLength);
    m_attached = true;
    m_go.store(true);
    OnFormatChange(m_format, info);

    for (;;) {
        const int samples = m_input.decodeMemorySamples(&m_container);
        if (samples > 0) {
            const mpegcore_header& frame = m_input.GetFrameHeader();
            // A frame of another rate or channel count cannot go out under m_format, so a 48000 Hz
            // frame in a 44100 Hz stream ends the chunk before its PCM is passed on.
            if (frame.samplerate > 0 &&
                (static_cast<int>(frame.samplerate) != m_format.sampleRate ||
                 mpegcore_header_channels(&frame) != m_format.channels)) {
                result = derr_StreamNeedToReinit;
                m_streamPosition = std::max(0, m_input.GetMemoryPosition() - earlier);
                ReportFormat();
                break;
            }
        }
        if (samples == 0)
            break;
        if (samples < 0) {
            result = derr_SkipChunk;
            break;
        }
        // Looked at after decoding, so on a stop the frame just decoded is dropped.
        if (!m_go.load()) {
            result = derr_Interrupted;
            break;
        }
        int held = 0;
        const unsigned char* pcm = m_container.GetInterleaved(&held);
        const int bytes = held * m_format.channels * (kOutputBits / 8);
        if (!OnPcmData(pcm, bytes, m_format, info)) {
            // A stop refuses the PCM too; then the interruption is what happened.
            result = m_go.load() ? derr_SkipChunk : derr_Interrupted;
            break;
        }
        // With 700 earlier bytes, module position 900 is 200 in this chunk; position 500 lies
        // before the chunk and gives 0.
        m_streamPosition = std::max(0, m_input.GetMemoryPosition() - earlier);
    }
    // The input may point into m_startBytes, so the module is detached before they are cleared.
    m_input.DetachMemory();
    m_startBytes.clear();

    if (result != derr_StreamNeedToReinit)
        OnPcmFlush(std::move(data), length, m_format, info);
    Report(result);
    return result;
}
