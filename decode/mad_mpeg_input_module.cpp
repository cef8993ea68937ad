/*
 * Decodes MPEG audio one frame per call, from a file or from memory chunks the caller attaches in
 * turn. Open looks for the first real frame, estimates the length, tells the container the format
 * and opens the decoder records, without which DecodeFrame returns 0. Both inputs then share
 * DecodeFrame and one window buffer: it refills the window through a reader, decodes a header and
 * its frame, and adds the synthesized samples to the container. They differ in what a short read
 * means: the end of a file, but only a wait for the next chunk in memory. m_pending carries a
 * half-filled window from one call to the next.
 */
#include "decode/mad_mpeg_input_module.h"

#include "decode/mad_probe.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows are allocated this much longer than their nominal size, so the guard fits even behind a
// full one.
constexpr int kGuard = static_cast<int>(MPEGCORE_BUFFER_GUARD);
constexpr const char* kMessageNoFile = "could not open input file";
constexpr const char* kMessageNotMpeg = "file is not a valid MPEG file";
constexpr const char* kMessageInternal = "libmad internal nonrecoverable error";

// Tests the 11 set bits that open a frame header and needs two readable bytes: ff fb passes, ff 1b
// does not.
bool isCandidate(const unsigned char* p) { return p[0] == 0xff && (p[1] & 0xe0) == 0xe0; }

// Size of an ID3v2 tag at the start of the input, 0 when there is none.
int64_t id3v2Size(const unsigned char* head, size_t length)
{
    // The length is tested first, because a short read leaves part of head unset.
    if (length < 10 || std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff)
        return 0;
    // Size bytes carry seven bits each, so a set high bit means this is no tag.
    for (int i = 6; i < 10; ++i)
        if (head[i] & 0x80)
            return 0;
    // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257; with the 10-byte header the tag takes 267
    // bytes, or 277 when flag 0x10 announces a footer.
    const int64_t body = (int64_t{head[6]} << 21) | (int64_t{head[7]} << 14) | (int64_t{head[8]} << 7) | head[9];
    return 10 + body + ((head[5] & 0x10) ? 10 : 0);
}

uint32_t readBigEndian32(const unsigned char* p)
{
    // Each shifted byte is widened to unsigned first, so that a top byte of 0x80 or more does not
    // run into a sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Random access to the input being opened.
class CMadMpegInputModule::Source {
public:
    virtual ~Source() = default;
    virtual int64_t Size() = 0;
    // Returns the bytes really read: fewer than count, or 0, at the end of the input or when
    // reading fails.
    virtual size_t ReadAt(int64_t offset, unsigned char* target, size_t count) = 0;
};

// Borrows the caller's bytes, which must stay valid while Open runs.
class CMadMpegInputModule::MemorySource : public Source {
public:
    MemorySource(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}
    int64_t Size() override { return static_cast<int64_t>(m_length); }
    size_t ReadAt(int64_t offset, unsigned char* target, size_t count) override
    {
        if (offset < 0 || static_cast<uint64_t>(offset) >= m_length)
            return 0;
        // Cannot wrap, since the offset was found to be below the length.
        const size_t n = std::min(count, m_length - static_cast<size_t>(offset));
        std::memcpy(target, m_data + offset, n);
        return n;
    }

private:
    const unsigned char* m_data;
    size_t m_length;
};

// Borrows the file and moves its position, so OpenFile has to seek again before decoding.
class CMadMpegInputModule::FileSource : public Source {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {}
    int64_t Size() override
    {
        if (std::fseek(m_file, 0, SEEK_END) != 0)
            return 0;
        const long size = std::ftell(m_file);
        return size < 0 ? 0 : size;
    }
    size_t ReadAt(int64_t offset, unsigned char* target, size_t count) override
    {
        if (offset < 0 || std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0)
            return 0;
        return std::fread(target, 1, count, m_file);
    }

private:
    std::FILE* m_file;
};

size_t CMadMpegInputModule::MemoryInput::Read(unsigned char* target, size_t count)
{
    // The position lasts between calls, so one chunk can feed several refills; a used-up or
    // detached chunk gives 0.
    if (data == nullptr || position >= length)
        return 0;
    const size_t n = std::min(count, length - position);
    std::memcpy(target, data + position, n);
    position += n;
    return n;
}

CMadMpegInputModule::CMadMpegInputModule() : m_synth(std::make_unique<mpegcore_synth>())
{
    // Initialized even before anything is opened, because InitRecords and the destructor finish
    // the records unconditionally.
    mpegcore_header_init(&m_infoHeader);
    mpegcore_stream_init(&m_stream);
    mpegcore_frame_init(&m_frame);
    mpegcore_synth_init(m_synth.get());
    m_window.assign(static_cast<size_t>(m_windowSize) + kGuard, 0);
}

CMadMpegInputModule::~CMadMpegInputModule() { FinishRecords(); }

const char* CMadMpegInputModule::GetName() { return "MPEG audio decoder"; }

const char* CMadMpegInputModule::GetMessage() { return m_message; }

bool CMadMpegInputModule::IsAvailable() { return true; }

const char* CMadMpegInputModule::GetFormatText() { return "MPEG audio (Layer I, II, III)"; }

std::string CMadMpegInputModule::GetVersionText()
{
    // The probe only affects this text; decoding goes through the mpegcore functions either way.
    const MadLibraryInfo info = ProbeMadLibrary();
    if (!info.available)
        return "fixed-point MPEG audio decoder";
    return "fixed-point MPEG audio decoder; installed libmad " + info.version;
}

const char* CMadMpegInputModule::GetFileFilter() { return "MPEG audio files (*.mp3;*.mp2;*.mp1)|*.mp3;*.mp2;*.mp1|"; }

void CMadMpegInputModule::InitRecords()
{
    FinishRecords();
    mpegcore_stream_init(&m_stream);
    mpegcore_frame_init(&m_frame);
    mpegcore_synth_init(m_synth.get());
    m_recordsOpen = true;
}

// Runs again on finished records when the destructor or a new Open follows Close, so the core's
// finish calls have to accept that.
void CMadMpegInputModule::FinishRecords()
{
    mpegcore_frame_finish(&m_frame);
    mpegcore_stream_finish(&m_stream);
    m_recordsOpen = false;
}

int CMadMpegInputModule::OpenMemory(const unsigned char* data, int length, TrackInfo* trackInfo,
                                    CSampleContainer* container)
{
    // Also turns away negative lengths before the cast to size_t.
    if (data == nullptr || length < TrackInfo::kBlockSize) {
        m_openRanShort = false;
        m_message = kMessageNotMpeg;
        return -1;
    }
    // Open clears m_memory, so the caller attaches the bytes after this call, not before.
    MemorySource source(data, static_cast<size_t>(length));
    const int result = Open(source, trackInfo, container);
    // The same bytes come again as the first chunk: decoding starts at the
    // first frame, not at frame data before it that looks like a header.
    if (result == 0)
        mpegcore_stream_skip(&m_stream, static_cast<uint32_t>(m_firstFrameOffset));
    return result;
}

int CMadMpegInputModule::OpenFile(const std::string& path, TrackInfo* trackInfo, CSampleContainer* container)
{
    m_file.reset(std::fopen(path.c_str(), "rb"));
    if (!m_file) {
        m_message = kMessageNoFile;
        return -1;
    }
    FileSource source(m_file.get());
    const int result = Open(source, trackInfo, container);
    // The search left the file position anywhere; decoding must start at the first frame.
    if (result == 0 && std::fseek(m_file.get(), static_cast<long>(m_firstFrameOffset), SEEK_SET) != 0)
        return -1;
    return result;
}

// Returns the offset of the first accepted frame at or behind earliest, with its header left in
// m_infoHeader, or -1 with that header cleared.
int64_t CMadMpegInputModule::FindFirstFrame(Source& source, int64_t from, int64_t earliest)
{
    std::vector<unsigned char> window(static_cast<size_t>(m_windowSize + kGuard), 0);
    std::vector<unsigned char> candidateWindow(static_cast<size_t>(m_windowSize + kGuard), 0);
    for (int w = 0; w < kSearchWindows; ++w) {
        // Windows overlap by one byte, so a sync pair split across a border is still seen. With a
        // window of 1000, the pair at 999 and 1000 is found at the start of the second window.
        const int64_t base = from + static_cast<int64_t>(w) * (m_windowSize - 1);
        const size_t got = source.ReadAt(base, window.data(), static_cast<size_t>(m_windowSize));
        if (got < 2)
            break;
        for (size_t p = 0; p + 1 < got; ++p) {
            if (!isCandidate(window.data() + p) || base + static_cast<int64_t>(p) < earliest)
                continue;
            const int64_t candidate = base + static_cast<int64_t>(p);
            // Read again from the candidate itself, so that a frame near the end of the search
            // window is judged with the bytes behind it.
            const size_t filled = source.ReadAt(candidate, candidateWindow.data(), static_cast<size_t>(m_windowSize));
            mpegcore_stream probe;
            mpegcore_stream_init(&probe);
            mpegcore_stream_buffer(&probe, candidateWindow.data(), static_cast<uint32_t>(filled));
            mpegcore_header_init(&m_infoHeader);
            // A frame is taken when the next one follows it, or when only an
            // ID3v1 block ends the input behind it.
            bool found = mpegcore_header_decode(&m_infoHeader, &probe) == 0;
            if (found && !mpegcore_header_follows(&m_infoHeader, probe.next_frame, probe.bufend)) {
                const int64_t next = candidate + (probe.next_frame - probe.this_frame);
                // A 417-byte frame at offset 0 of a 545-byte input passes: 417 plus the 128 bytes
                // of the ID3v1 block is exactly the input size.
                found = next + TrackInfo::kBlockSize == m_inputSize && std::memcmp(probe.next_frame, "TAG", 3) == 0;
            } else if (!found && probe.error == MAD_ERROR_BUFLEN) {
                // Noted only when the candidate's bytes reach the end of the input, where more
                // data could still complete the frame.
                m_openRanShort |= candidate + static_cast<int64_t>(filled) == m_inputSize;
            }
            mpegcore_stream_finish(&probe);
            if (found)
                return candidate;
        }
        if (got < static_cast<size_t>(m_windowSize))
            break;
    }
    mpegcore_header_init(&m_infoHeader);
    return -1;
}

int CMadMpegInputModule::Open(Source& source, TrackInfo* trackInfo, CSampleContainer* container)
{
    m_decodedSamples = 0;
    m_totalSamples = 1;
    m_inputSize = source.Size();
    m_openRanShort = false;

    unsigned char tail[TrackInfo::kBlockSize];
    if (m_inputSize >= TrackInfo::kBlockSize &&
        source.ReadAt(m_inputSize - TrackInfo::kBlockSize, tail, sizeof tail) == sizeof tail &&
        std::memcmp(tail, "TAG", 3) == 0 && trackInfo != nullptr)
        trackInfo->ParseId3v1(tail);

    mpegcore_header_init(&m_infoHeader);
    // Sync patterns inside an ID3v2 tag (pictures, text) are not frames.
    unsigned char head[10];
    // The argument is evaluated first, so head is filled before id3v2Size looks at it; without a
    // tag the result is 0.
    const int64_t earliest = id3v2Size(head, source.ReadAt(0, head, sizeof head));

    int64_t first = FindFirstFrame(source, 0, earliest);
    if (first < 0) {
        m_message = kMessageNotMpeg;
        return -1;
    }
    if (m_infoHeader.bitrate > 0) {
        // Assumes a constant bitrate and whole seconds: 1,000,000 bytes at 128,000 bit/s give 62
        // s, at 44,100 Hz 2,734,200 samples. With a bitrate of 0 the total stays 1.
        const int64_t seconds = m_inputSize * 8 / m_infoHeader.bitrate;
        m_totalSamples = std::max<int64_t>(1, seconds * m_infoHeader.samplerate);
    }

    // A Xing or Info frame describes the stream; the information header is
    // taken from the first audio frame behind it.
    unsigned char frame[64] = {};
    const size_t got = source.ReadAt(first, frame, sizeof frame);
    if (got >= 4) {
        const bool lsf = !(frame[1] & 0x08);
        const bool mono = ((frame[3] >> 6) & 3) == 3;
        // The tag sits behind the 4-byte header and the side information, which depends on version
        // and channels: MPEG-1 stereo has 32 bytes, hence 36; mono at the lower sampling rates has
        // 9, hence 13.
        const size_t at = lsf ? (mono ? 13 : 21) : (mono ? 21 : 36);
        if (at + 12 <= got && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0)) {
            const mpegcore_header xingHeader = m_infoHeader;
            // The lowest flag bit says that a frame count follows. It replaces the bitrate
            // estimate: 1000 frames of 1152 samples make 1,152,000.
            if (frame[at + 7] & 1) {
                const int64_t frames = readBigEndian32(frame + at + 8);
                int64_t perFrame = 1152;
                if (xingHeader.layer == MPEGCORE_LAYER_I)
                    perFrame = 384;
                else if (xingHeader.layer == MPEGCORE_LAYER_III && (xingHeader.flags & MPEGCORE_FLAG_LSF_EXT))
                    perFrame = 576;
                m_totalSamples = std::max<int64_t>(1, frames * perFrame);
            }
            // Starts one byte further on, so the same frame is not found again. The search
            // overwrites m_infoHeader, which is why the header was saved; it comes back when no
            // audio frame follows.
            const int64_t audio = FindFirstFrame(source, first + 1, earliest);
            if (audio >= 0)
                first = audio;
            else
                m_infoHeader = xingHeader;
        }
    }
    m_firstFrameOffset = first;

    const int channels = mpegcore_header_channels(&m_infoHeader);
    if (container)
        container->SetInputFormat(32, 1, static_cast<int>(m_infoHeader.samplerate), channels);
    InitRecords();
    m_endOfInput = false;
    m_inputExhausted = false;
    m_pending = 0;
    m_memory = MemoryInput();
    // Candidates cut short on the way no longer matter once a frame was found.
    m_openRanShort = false;
    return 0;
}

// Pointers the caller does not need may be null. The length is in whole seconds, and 0 while no
// sample rate is known.
void CMadMpegInputModule::GetStreamInfo(int* channels, int* bitrate, int* lengthSeconds, int* sampleRate)
{
    if (channels)
        *channels = m_infoHeader.mode == MPEGCORE_MODE_SINGLE_CHANNEL ? 1 : 2;
    if (bitrate)
        *bitrate = static_cast<int>(m_infoHeader.bitrate);
    if (sampleRate)
        *sampleRate = static_cast<int>(m_infoHeader.samplerate);
    if (lengthSeconds)
        *lengthSeconds = m_infoHeader.samplerate ? static_cast<int>(m_totalSamples / m_infoHeader.samplerate) : 0;
}

// The bytes are not copied here, so they must stay valid until read or detached. m_pending is left
// alone: a new chunk goes on filling the window where the last one stopped.
void CMadMpegInputModule::AttachMemory(const unsigned char* data, int length)
{
    m_endOfInput = false;
    m_inputExhausted = false;
    m_memory.data = data;
    m_memory.length = length > 0 ? static_cast<size_t>(length) : 0;
    m_memory.position = 0;
}

void CMadMpegInputModule::DetachMemory()
{
    m_memory.data = nullptr;
    m_memory.length = 0;
}

void CMadMpegInputModule::ResizeWindow(int size)
{
    // Sizes at or below the minimum are ignored without notice.
    if (size <= kMinimumWindowSize || size == m_windowSize)
        return;
    // Keep the bytes still to be decoded: from the next frame when the
    // stream is on the window, else the filled front of the window.
    const unsigned char* begin = m_window.data();
    size_t valid = static_cast<size_t>(m_windowSize - m_pending);
    const bool onWindow = m_pending == 0 && m_stream.buffer == m_window.data();
    if (onWindow) {
        begin = m_stream.next_frame;
        valid = static_cast<size_t>(m_stream.bufend - m_stream.next_frame);
    } else if (m_stream.buffer == nullptr && m_pending == 0) {
        valid = 0;
    }
    if (valid > static_cast<size_t>(size)) {
        // When the new window is too small, the oldest bytes are dropped and the newest kept.
        begin += valid - static_cast<size_t>(size);
        valid = static_cast<size_t>(size);
    }
    std::vector<unsigned char> window(static_cast<size_t>(size + kGuard), 0);
    std::memcpy(window.data(), begin, valid);
    m_window.swap(window);
    m_windowSize = size;
    // Nothing was read yet, so there is no partial window to continue; DecodeFrame fills a whole
    // one when the stream asks for data.
    if (valid == 0 && m_stream.buffer == nullptr) {
        m_pending = 0;
        return;
    }
    // With 3000 bytes kept in a new window of 40,000, 37,000 are pending. The stream still points
    // into the old buffer, which is freed on return, so it must be set to the new one or emptied.
    m_pending = size - static_cast<int>(valid);
    if (m_pending == 0)
        mpegcore_stream_buffer(&m_stream, m_window.data(), static_cast<uint32_t>(m_windowSize));
    else
        mpegcore_stream_buffer(&m_stream, nullptr, 0);
}

void CMadMpegInputModule::EqualizerHook(mpeg_fixed_t* lines, unsigned int channels, void* context)
{
    // DecodeFrame passes this as the context; the equalizer works inside the frame decoding,
    // before the synthesis.
    static_cast<CMadMpegInputModule*>(context)->m_equalizer.Apply(lines, channels);
}

// DecodeFrame then returns 0 until an Open, AttachMemory or Close clears the flag.
void CMadMpegInputModule::SetEnd() { m_endOfInput = true; }

// Returns the samples per channel of one frame, 0 when the input has ended or more bytes are
// needed, or a negative core error.
template <typename Read>
int CMadMpegInputModule::DecodeFrame(CSampleContainer* container, Read read, bool shortReadIsEnd)
{
    if (m_endOfInput || !m_recordsOpen)
        return 0;
    unsigned char* window = m_window.data();

    // Appends the core's guard behind the data and lets the last frames decode.
    auto finishInput = [&](size_t filled) {
        // The core decodes the last frame only with bytes behind it, so the zeros count as data.
        // m_inputExhausted makes the next demand for data the real end.
        std::memset(window + filled, 0, static_cast<size_t>(kGuard));
        mpegcore_stream_buffer(&m_stream, window, static_cast<uint32_t>(filled + kGuard));
        m_inputExhausted = true;
    };

    if (m_pending > 0) {
        const size_t want = static_cast<size_t>(m_pending);
        const size_t got = read(window + m_windowSize - m_pending, want);
        if (got < want) {
            if (!shortReadIsEnd) {
                // With a window of 10,000 and 4000 pending, a chunk of 1000 leaves 3000, and the
                // next read continues at 7000.
                m_pending -= static_cast<int>(got);
                return 0;
            }
            finishInput(static_cast<size_t>(m_windowSize - m_pending) + got);
            m_pending = 0;
        } else {
            m_pending = 0;
            mpegcore_stream_buffer(&m_stream, window, static_cast<uint32_t>(m_windowSize));
        }
    }

    bool headerStep = true;
    for (;;) {
        const int result = headerStep ? mpegcore_header_decode(&m_frame.header, &m_stream)
                                      : mpegcore_frame_decode(&m_frame, &m_stream, &EqualizerHook, this);
        if (result == 0) {
            if (headerStep) {
                headerStep = false;
                continue;
            }
            break;
        }
        const int error = m_stream.error;
        if (error == MAD_ERROR_BADCRC || error == MAD_ERROR_BADHUFFDATA) {
            // A damaged frame is silenced but still synthesized, so it keeps its length in the
            // output and in the progress.
            mpegcore_frame_mute(&m_frame);
            break;
        }
        if (error == MAD_ERROR_LOSTSYNC) {
            // An ID3v1 block inside the stream is stepped over whole.
            const unsigned char* at = m_stream.this_frame;
            if (at && m_stream.bufend - at >= 3 && std::memcmp(at, "TAG", 3) == 0)
                mpegcore_stream_skip(&m_stream, TrackInfo::kBlockSize);
            continue;
        }
        if (error == MAD_ERROR_BUFLEN || error == MAD_ERROR_BUFPTR) {
            // The frames behind the guard are done: the input has ended.
            if (m_inputExhausted) {
                SetEnd();
                return 0;
            }
            // The undecoded tail moves to the front, and the rest of the window is read behind it.
            // The two ranges can overlap, hence memmove.
            size_t remaining = 0;
            if (error == MAD_ERROR_BUFLEN && m_stream.next_frame) {
                remaining = static_cast<size_t>(m_stream.bufend - m_stream.next_frame);
                remaining = std::min(remaining, static_cast<size_t>(m_windowSize));
                std::memmove(window, m_stream.next_frame, remaining);
            }
            const size_t want = static_cast<size_t>(m_windowSize) - remaining;
            const size_t got = want ? read(window + remaining, want) : 0;
            if (want == 0 || (got < want && shortReadIsEnd)) {
                finishInput(remaining + got);
                continue;
            }
            if (got < want) {
                // The stream is given the window only once it is full, so the next call completes
                // it before decoding.
                m_pending = static_cast<int>(want - got);
                return 0;
            }
            mpegcore_stream_buffer(&m_stream, window, static_cast<uint32_t>(m_windowSize));
            continue;
        }
        if (mpegcore_error_recoverable(error))
            continue;
        m_message = kMessageInternal;
        return -error;
    }

    mpegcore_synth_frame(m_synth.get(), &m_frame);
    const mpegcore_pcm& pcm = m_synth->pcm;
    const int n = pcm.length;
    m_channels = m_frame.header.mode == MPEGCORE_MODE_SINGLE_CHANNEL ? 1 : 2;
    // A single-channel frame feeds both channels.
    const int32_t* arrays[2] = {pcm.samples[0], pcm.samples[m_channels == 1 ? 0 : 1]};
    if (container)
        container->AddFixedSamples(arrays, n);
    m_decodedSamples += n;
    return n;
}

int CMadMpegInputModule::decodeMemorySamples(CSampleContainer* container)
{
    // A chunk that runs out is no end: the call returns 0 and goes on after the next AttachMemory.
    return DecodeFrame(
        container, [this](unsigned char* target, size_t count) { return m_memory.Read(target, count); }, false);
}

int CMadMpegInputModule::DecodeFileSamples(CSampleContainer* container)
{
    if (!m_file)
        return 0;
    std::FILE* file = m_file.get();
    // A short read ends the input, so the guard is appended and the last frames come out.
    return DecodeFrame(
        container, [file](unsigned char* target, size_t count) { return std::fread(target, 1, count, file); }, true);
}

int CMadMpegInputModule::GetProgress()
{
    const int64_t total = std::max<int64_t>(1, m_totalSamples);
    // Capped, because the total can be an estimate below the real length; 1,367,100 of 2,734,200
    // samples give 50.
    return static_cast<int>(std::min<int64_t>(100, m_decodedSamples * 100 / total));
}

// The end flags are cleared, yet decoding stays off, because FinishRecords marks the records as
// closed until the next Open.
void CMadMpegInputModule::Close()
{
    m_pending = 0;
    m_file.reset();
    FinishRecords();
    mpegcore_synth_init(m_synth.get());
    m_endOfInput = false;
    m_inputExhausted = false;
}
