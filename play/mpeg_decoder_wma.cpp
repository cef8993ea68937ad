// The WMA side of the decoder: the audio stream of an ASF header, an
// installed codec found and opened through the audio codec manager, and
// the conversion of each data packet's audio payload to PCM.
#include "play/asf_packet.h"
#include "play/mpeg_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// acmStreamConvert is synchronous here; a codec that never reports the
// conversion done is given up after this many calls.
constexpr int kMaxConvertCalls = 16;
constexpr DWORD kConversionFinished = ACMSTREAMHEADER_STATUSF_DONE | ACMSTREAMHEADER_STATUSF_INQUEUE;

// Reaches the enumeration callback as its instance value; `drivers` points at the decoder's own
// list, so the search fills m_acmDrivers directly.
struct DriverSearch {
    std::vector<HACMDRIVERID>* drivers;
    DWORD formatTag;
};

// Lists every codec driver that handles the source's format tag.
BOOL CALLBACK AddDriverForTag(HACMDRIVERID driverId, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<DriverSearch*>(instance);
    // TRUE asks for the next driver, so one that is unsuitable or fails to open is passed over
    // without ending the search; once the list is full, the remaining drivers are skipped.
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC) ||
        search->drivers->size() >= static_cast<size_t>(CMpegDecoder::kMaxAcmDrivers))
        return TRUE;
    // The format tags are asked of an open driver, so it is opened for the look and closed again
    // below.
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, driverId, 0) != MMSYSERR_NOERROR)
        return TRUE;
    ACMDRIVERDETAILS details{};
    details.cbStruct = sizeof(details);
    if (acmDriverDetails(driverId, &details, 0) == MMSYSERR_NOERROR) {
        for (DWORD index = 0; index < details.cFormatTags; ++index) {
            ACMFORMATTAGDETAILS tag{};
            tag.cbStruct = sizeof(tag);
            tag.dwFormatTagIndex = index;
            if (acmFormatTagDetails(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) == MMSYSERR_NOERROR &&
                tag.dwFormatTag == search->formatTag) {
                // Leaving the loop here keeps a driver from being listed twice.
                search->drivers->push_back(driverId);
                break;
            }
        }
    }
    acmDriverClose(driver, 0);
    return TRUE;
}

// Stops at the first PCM format of the source's channels, rate and sample size.
BOOL CALLBACK StopAtMatchingPcm(HACMDRIVERID, LPACMFORMATDETAILS details, DWORD_PTR instance, DWORD support)
{
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(instance);
    const WAVEFORMATEX* format = details->pwfx;
    const bool matches = (support & ACMDRIVERDETAILS_SUPPORTF_CODEC) && format->nChannels == source->nChannels &&
        format->nSamplesPerSec == source->nSamplesPerSec && format->wBitsPerSample == source->wBitsPerSample;
    // FALSE ends the enumeration, so the match stays in the buffer behind pwfx, where
    // InitACMDecoding reads it back.
    return matches ? FALSE : TRUE;
}

}  // namespace

// Opens the audio streams in turn, closing the previous one first, so with several the last stays
// open; the first that fails ends the walk. A header without audio streams returns derr_NoError
// but leaves m_initialised false, and DecodeWmaPacket then refuses the packets.
DecoderResult CMpegDecoder::InitAsfStream(const StreamMediaInfo& media)
{
    const size_t headerLength = media.header && media.headerLength > 0 ? static_cast<size_t>(media.headerLength) : 0;
    const asf::HeaderInfo header = asf::ReadHeader(media.header, headerLength);
    m_asfPacketSize = header.packetSize;
    for (const asf::AudioStream& stream : header.audioStreams) {
        (void)CloseAcm();
        // CloseAcm may just have reset the media type and stream number, so both are set after it.
        m_mediaType = kMediaTypeAsf;
        m_asfStreamNumber = stream.streamNumber;
        m_initialised = !stream.waveFormat.empty() &&
            InitACMDecoding(reinterpret_cast<const WAVEFORMATEX*>(stream.waveFormat.data()));
        if (!m_initialised) {
            Report(derr_WmaDecoderNotFound);
            return derr_WmaDecoderNotFound;
        }
        ReportFormat();
    }
    return derr_NoError;
}

// Finds a codec in four steps: builds a PCM format from the source, lists the drivers that know
// the source's format tag, completes the PCM format by enumeration, and opens the first driver
// that accepts the pair. It expects CloseAcm to have run before, as it overwrites both ACM
// handles.
bool CMpegDecoder::InitACMDecoding(const WAVEFORMATEX* source)
{
    DWORD largestFormat = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largestFormat) != MMSYSERR_NOERROR)
        largestFormat = 0;
    // The buffer made from this size has to hold at least the WAVEFORMATEX copied into it and back
    // out.
    largestFormat = std::max<DWORD>(largestFormat, sizeof(WAVEFORMATEX));
    // The source's fields up to the sample size, as PCM without extra bytes.
    WAVEFORMATEX destination{};
    // PCMWAVEFORMAT is WAVEFORMATEX without cbSize, so this also brings in the source's block
    // alignment and byte rate, which a match in the enumeration below replaces.
    std::memcpy(&destination, source, sizeof(PCMWAVEFORMAT));
    destination.wFormatTag = WAVE_FORMAT_PCM;
    destination.cbSize = 0;

    m_acmDrivers.clear();
    DriverSearch search{&m_acmDrivers, source->wFormatTag};
    acmDriverEnum(AddDriverForTag, reinterpret_cast<DWORD_PTR>(&search), 0);
    if (m_acmDrivers.empty())
        return false;

    // Completes the destination with the block alignment and byte rate the codec gives PCM.
    std::vector<unsigned char> enumerated(largestFormat, 0);
    std::memcpy(enumerated.data(), &destination, sizeof(destination));
    ACMFORMATDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwFormatTag = WAVE_FORMAT_PCM;
    details.pwfx = reinterpret_cast<LPWAVEFORMATEX>(enumerated.data());
    details.cbwfx = largestFormat;
    acmFormatEnum(nullptr, &details, StopAtMatchingPcm, reinterpret_cast<DWORD_PTR>(source),
                  ACM_FORMATENUMF_WFORMATTAG);
    // For 44100 Hz, two channels and 16 bits the match carries a block alignment of 4 and 176400
    // bytes per second.
    std::memcpy(&destination, enumerated.data(), sizeof(destination));
    destination.cbSize = 0;

    auto* from = const_cast<LPWAVEFORMATEX>(source);
    HACMDRIVERID chosen = nullptr;
    for (HACMDRIVERID driverId : m_acmDrivers) {
        HACMDRIVER driver = nullptr;
        if (acmDriverOpen(&driver, driverId, 0) != MMSYSERR_NOERROR)
            continue;
        // The query flag asks whether the conversion is possible and opens no stream, hence the
        // null handle pointer.
        const bool accepts = acmStreamOpen(nullptr, driver, from, &destination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) ==
            MMSYSERR_NOERROR;
        acmDriverClose(driver, 0);
        if (accepts) {
            chosen = driverId;
            break;
        }
    }
    // The loop closed its own handle, so the chosen driver is opened again, this time to stay open
    // as long as the stream.
    if (!chosen || acmDriverOpen(&m_acmDriver, chosen, 0) != MMSYSERR_NOERROR) {
        m_acmDriver = nullptr;
        return false;
    }
    if (acmStreamOpen(&m_acmStream, m_acmDriver, from, &destination, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
        m_acmStream = nullptr;
        acmDriverClose(m_acmDriver, 0);
        m_acmDriver = nullptr;
        return false;
    }
    m_format = AudioFormatInfo{};
    m_format.channels = destination.nChannels;
    m_format.sampleRate = static_cast<int32_t>(destination.nSamplesPerSec);
    m_format.bitrate = static_cast<int32_t>(destination.nAvgBytesPerSec);
    m_format.sampleWidth = destination.nBlockAlign;
    m_format.bitsPerSample = destination.wBitsPerSample;
    m_format.lengthSeconds = 0;
    return true;
}

std::vector<unsigned char> CMpegDecoder::ExtractAsfPayload(const unsigned char* packet, int length) const
{
    std::vector<unsigned char> payload;
    if (packet && length > 0)
        asf::ExtractPayload(packet, static_cast<size_t>(length), m_asfStreamNumber, m_asfPacketSize, payload);
    return payload;
}

// Converts one packet as a whole: its payload is copied out, the codec says how much room the PCM
// needs, and the result goes on in pieces. The buffer given to OnPcmFlush is the PCM, not the
// packet, and it is handed over just when the conversion succeeded.
DecoderResult CMpegDecoder::DecodeWmaPacket(ByteBuffer& packet, int length, const ChunkInfo* info)
{
    DecoderResult result = derr_NoError;
    if (!packet || length <= 0)
        result = derr_WrongParams;
    else if (!m_initialised)
        result = derr_WmaStreamUnInitialized;
    if (result != derr_NoError) {
        packet.reset();
        Report(result);
        return result;
    }

    const std::vector<unsigned char> payload = ExtractAsfPayload(packet.get(), length);
    // The payload is a copy, so the packet can go before the conversion.
    packet.reset();
    DWORD pcmSize = 0;
    // A packet without payload for the chosen stream ends here too and is reported as
    // derr_WmaUnsupportedType.
    if (payload.empty() ||
        acmStreamSize(m_acmStream, static_cast<DWORD>(payload.size()), &pcmSize, ACM_STREAMSIZEF_SOURCE) !=
            MMSYSERR_NOERROR ||
        pcmSize == 0) {
        Report(derr_WmaUnsupportedType);
        return derr_WmaUnsupportedType;
    }

    ByteBuffer pcm = std::make_unique_for_overwrite<unsigned char[]>(pcmSize);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = const_cast<LPBYTE>(payload.data());
    header.cbSrcLength = static_cast<DWORD>(payload.size());
    header.pbDst = pcm.get();
    header.cbDstLength = pcmSize;
    const bool prepared = acmStreamPrepareHeader(m_acmStream, &header, 0) == MMSYSERR_NOERROR;
    if (!prepared) {
        Report(derr_WmaUnsupportedType);
        result = derr_WmaDecodeFailed;
    } else {
        result = derr_WmaDecodeFailed;
        for (int call = 0; call < kMaxConvertCalls; ++call) {
            if (acmStreamConvert(m_acmStream, &header, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR)
                break;
            if (header.fdwStatus & kConversionFinished) {
                result = derr_NoError;
                break;
            }
        }
    }

    if (result == derr_NoError) {
        const int used = static_cast<int>(std::min(header.cbDstLengthUsed, pcmSize));
        OnFormatChange(m_format, info);
        // 4608 bytes go out as four pieces of 1024 and one of 512.
        for (int offset = 0; offset < used; offset += kWmaPcmPiece)
            OnPcmData(pcm.get() + offset, std::min(kWmaPcmPiece, used - offset), m_format, info);
        OnPcmFlush(std::move(pcm), used, m_format, info);
    }
    if (prepared && acmStreamUnprepareHeader(m_acmStream, &header, 0) != MMSYSERR_NOERROR)
        result = derr_WmaDecodeFailed;
    Report(result);
    return result;
}

bool CMpegDecoder::CloseAcm()
{
    // With nothing open, the media type, stream number and m_initialised are left as they are.
    if (!m_acmStream && !m_acmDriver)
        return true;
    // The stream runs on the driver, so it goes first; if it does not close, the handles and the
    // state stay for another try.
    if (m_acmStream && acmStreamClose(m_acmStream, 0) != MMSYSERR_NOERROR)
        return false;
    m_acmStream = nullptr;
    if (m_acmDriver)
        acmDriverClose(m_acmDriver, 0);
    m_acmDriver = nullptr;
    m_acmDrivers.clear();
    m_mediaType = kMediaTypeMp3;
    m_asfStreamNumber = kNoAsfStream;
    m_initialised = false;
    return true;
}
