// Conversion streams: WMA blocks in, interleaved PCM out. A stream keeps a
// partial block until the rest arrives, and PCM that did not fit the
// destination until the next conversion.
#include "acm_internal.h"
#include "wma_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace oacm {
namespace {

// Most samples one WMA frame decodes to; a block may finish one frame and
// hold most of the next.
constexpr uint64_t kMaxFrameSamples = 2048;
// Caps the estimate in samplesPerBlockBound, so an extreme ratio of block size to byte rate cannot
// inflate the sizes reported to callers.
constexpr uint64_t kMaxFramesPerBlock = 16;

// One open conversion. convert gathers source bytes into blocks of nBlockAlign, has the decoder
// append PCM to pendingOutput_, and hands out as much as fits. Both buffers outlive the call, so
// input and output need not line up. The size estimates rest on samplesPerBlockBound and read the
// buffers without changing them. canConvert must have accepted the formats, as the divisions here
// need non-zero block sizes.
class AcmStream {
public:
    AcmStream(HACMDRIVER driver, const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
              std::unique_ptr<WmaDecoder> decoder)
        : driver_(driver), source_(source), destination_(destination), decoder_(std::move(decoder))
    {
    }

    HACMDRIVER driver() const { return driver_; }

    // Rounds up to whole blocks, counting bytes already waiting, and adds PCM not yet handed out.
    // With 1600-byte blocks, a bound of 12288 samples and 4-byte output samples, 2000 source bytes
    // make 2 blocks and 98304 bytes. The sum is done in 64 bits and clamped to what a DWORD holds.
    DWORD destinationBytesFor(DWORD sourceBytes) const
    {
        const uint64_t blocks = (pendingSource_.size() + sourceBytes + source_.nBlockAlign - 1) / source_.nBlockAlign;
        const uint64_t bytes = blocks * samplesPerBlockBound() * destination_.nBlockAlign + pendingOutput_.size();
        return static_cast<DWORD>(std::min<uint64_t>(bytes, UINT32_MAX));
    }

    // The reverse estimate rounds down: at 49152 bytes per block, a 100000-byte destination takes
    // 2 blocks, or 3200 source bytes. It gives at least one block even when its PCM may not fit,
    // because convert keeps the excess for later.
    DWORD sourceBytesFor(DWORD destinationBytes) const
    {
        const uint64_t perBlock = samplesPerBlockBound() * destination_.nBlockAlign;
        const uint64_t blocks = std::max<uint64_t>(1, destinationBytes / perBlock);
        return static_cast<DWORD>(std::min<uint64_t>(blocks * source_.nBlockAlign, UINT32_MAX));
    }

    MMRESULT convert(ACMSTREAMHEADER* header, DWORD flags)
    {
        // A start drops everything left from before, both buffers and the decoder's state, so old
        // audio does not run into the new.
        if (flags & ACM_STREAMCONVERTF_START) {
            pendingSource_.clear();
            pendingOutput_.clear();
            decoder_->restart();
        }
        const uint8_t* input = header->pbSrc;
        size_t inputBytes = header->cbSrcLength;
        const size_t block = source_.nBlockAlign;
        size_t decoded = 0;
        size_t failed = 0;
        auto decodeBlock = [&](const uint8_t* data) {
            if (decoder_->decode(data, block, pendingOutput_))
                ++decoded;
            else
                ++failed;
        };
        // First complete a block begun by an earlier call.
        if (!pendingSource_.empty()) {
            // Takes no more than the block lacks. If the input is too short to fill it, the block
            // stays pending and the whole-block step below is skipped; its assign would otherwise
            // overwrite the bytes just added.
            const size_t take = std::min(inputBytes, block - pendingSource_.size());
            pendingSource_.insert(pendingSource_.end(), input, input + take);
            input += take;
            inputBytes -= take;
            if (pendingSource_.size() == block) {
                decodeBlock(pendingSource_.data());
                pendingSource_.clear();
            }
        }
        // Whole blocks straight from the input; a partial one at its end waits.
        if (pendingSource_.empty()) {
            for (; inputBytes >= block; input += block, inputBytes -= block)
                decodeBlock(input);
            pendingSource_.assign(input, input + inputBytes);
        }
        // No more input will complete a partial block, so it is dropped. finish then appends the
        // decoder's last samples. PCM that still does not fit stays in pendingOutput_ and can be
        // fetched by a further call without the start flag.
        if (flags & ACM_STREAMCONVERTF_END) {
            pendingSource_.clear();
            decoder_->finish(pendingOutput_);
        }

        // Rounded down to whole sample groups so that channels are not split between calls: with
        // nBlockAlign 4, a 4098-byte destination has room for 4096.
        const size_t room = header->cbDstLength - header->cbDstLength % destination_.nBlockAlign;
        const size_t out = std::min(room, pendingOutput_.size());
        // Skipped when nothing is copied, since pbDst may be null for an empty destination.
        if (out > 0)
            std::memcpy(header->pbDst, pendingOutput_.data(), out);
        pendingOutput_.erase(pendingOutput_.begin(), pendingOutput_.begin() + static_cast<std::ptrdiff_t>(out));
        // All source bytes count as used, as any remainder is now held in pendingSource_. Callers
        // must not send it again.
        header->cbSrcLengthUsed = header->cbSrcLength;
        header->cbDstLengthUsed = static_cast<DWORD>(out);
        header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        // Data that is not WMA at all is a failure; a bad block among good ones is skipped.
        return failed > 0 && decoded == 0 ? ACMERR_NOTPOSSIBLE : MMSYSERR_NOERROR;
    }

private:
    // Estimates a block's duration from the byte rate and turns it into whole frames. A 1600-byte
    // block at 8000 bytes per second and 44100 Hz lasts 8820 samples, which is 5 frames; one more
    // gives 6 * 2048 = 12288. Without a byte rate the cap alone is the answer.
    uint64_t samplesPerBlockBound() const
    {
        if (source_.nAvgBytesPerSec == 0)
            return kMaxFramesPerBlock * kMaxFrameSamples;
        const uint64_t nominal =
            (uint64_t(source_.nBlockAlign) * source_.nSamplesPerSec + source_.nAvgBytesPerSec - 1) /
            source_.nAvgBytesPerSec;
        // Whole frames, and one more that a block may complete or the end bring.
        const uint64_t frames =
            (std::min(nominal, kMaxFramesPerBlock * kMaxFrameSamples) + kMaxFrameSamples - 1) / kMaxFrameSamples;
        return (frames + 1) * kMaxFrameSamples;
    }

    const HACMDRIVER driver_;
    const WAVEFORMATEX source_;
    const WAVEFORMATEX destination_;
    const std::unique_ptr<WmaDecoder> decoder_;
    std::vector<uint8_t> pendingSource_;  // a partial block
    std::vector<uint8_t> pendingOutput_;  // PCM not yet handed out
};

std::mutex streamsMutex;
std::unordered_map<HACMSTREAM, std::shared_ptr<AcmStream>> streams;
uintptr_t lastStreamHandle = 0;

// Returns a shared owner, so a stream closed by another thread stays alive until the caller is
// done with it.
std::shared_ptr<AcmStream> findStream(HACMSTREAM handle)
{
    std::lock_guard lock(streamsMutex);
    auto it = streams.find(handle);
    return it == streams.end() ? nullptr : it->second;
}

bool isHeaderArgument(const ACMSTREAMHEADER* header) { return header && header->cbStruct >= sizeof(ACMSTREAMHEADER); }

}  // namespace
}  // namespace oacm

using namespace oacm;

// Checks run from cheap to costly, and a query goes as far as opening a real decoder, which is
// then discarded. That way a query also fails when the decoder refuses the format.
MMRESULT acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                       LPWAVEFILTER filter, DWORD_PTR, DWORD_PTR, DWORD flags)
{
    const bool query = flags & ACM_STREAMOPENF_QUERY;
    if (!source || !destination || (!query && !stream))
        return MMSYSERR_INVALPARAM;
    if (flags & ACM_STREAMOPENF_ASYNC)
        return MMSYSERR_NOTSUPPORTED;
    if (driver && !isDriverHandle(driver))
        return MMSYSERR_INVALHANDLE;
    if (filter)
        return ACMERR_NOTPOSSIBLE;
    const WAVEFORMATEX from = *source;
    const WAVEFORMATEX to = *destination;
    if (!canConvert(from, to))
        return ACMERR_NOTPOSSIBLE;
    // WAVEFORMATEX is packed, so source + 1 is where its cbSize extra bytes begin. They are read
    // from the caller's record because the local copy has only the fixed fields.
    auto decoder = WmaDecoder::open(from, reinterpret_cast<const uint8_t*>(source + 1), to);
    if (!decoder)
        return ACMERR_NOTPOSSIBLE;
    if (query)
        return MMSYSERR_NOERROR;
    auto opened = std::make_shared<AcmStream>(driver, from, to, std::move(decoder));
    std::lock_guard lock(streamsMutex);
    const auto handle = reinterpret_cast<HACMSTREAM>(++lastStreamHandle << 4);
    streams.emplace(handle, std::move(opened));
    // Takes driversMutex while streamsMutex is held. Code that holds driversMutex must therefore
    // not take streamsMutex, or the two could deadlock.
    if (driver)
        holdDriver(driver);
    *stream = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags)
{
    if (flags)
        return MMSYSERR_INVALFLAG;
    // Declared outside the locked block so that the decoder is destroyed after streamsMutex is
    // released. A conversion still running has its own reference and delays the destruction
    // further.
    std::shared_ptr<AcmStream> closed;
    {
        std::lock_guard lock(streamsMutex);
        auto it = streams.find(stream);
        if (it == streams.end())
            return MMSYSERR_INVALHANDLE;
        closed = std::move(it->second);
        streams.erase(it);
    }
    if (closed->driver())
        releaseDriver(closed->driver());
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, LPDWORD outputBytes, DWORD flags)
{
    auto opened = findStream(stream);
    if (!opened)
        return MMSYSERR_INVALHANDLE;
    if (!outputBytes)
        return MMSYSERR_INVALPARAM;
    // Zero bytes answer zero in both directions, without the one-block minimum of sourceBytesFor.
    if (flags == ACM_STREAMSIZEF_SOURCE)
        *outputBytes = inputBytes ? opened->destinationBytesFor(inputBytes) : 0;
    else if (flags == ACM_STREAMSIZEF_DESTINATION)
        *outputBytes = inputBytes ? opened->sourceBytesFor(inputBytes) : 0;
    else
        return MMSYSERR_INVALFLAG;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD)
{
    if (!findStream(stream))
        return MMSYSERR_INVALHANDLE;
    // A null buffer is allowed only with a length of zero. convert relies on this and does not
    // test the pointers itself.
    if (!isHeaderArgument(header) || (!header->pbSrc && header->cbSrcLength) || (!header->pbDst && header->cbDstLength))
        return MMSYSERR_INVALPARAM;
    header->fdwStatus = (header->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD)
{
    if (!findStream(stream))
        return MMSYSERR_INVALHANDLE;
    if (!isHeaderArgument(header))
        return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags)
{
    auto opened = findStream(stream);
    if (!opened)
        return MMSYSERR_INVALHANDLE;
    if (!isHeaderArgument(header))
        return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // Cleared here and set again at the end of convert, which sets it even when no block decoded.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    return opened->convert(header, flags);
}
