/*
 * Turns MP3 files into CD-format PCM in two separate decoding passes. Prepare runs through the
 * whole file with a decoder of its own and fixes the output length; Read opens a second decoder on
 * its first call and streams from that. DecodeMore puts sound into m_pending, through the
 * resampler if there is one, and Read copies it out. Prepare has to come first, since Read
 * delivers no more than the length it computed. Failures leave their text in m_error.
 */
#include "play/cdaudio/mp3_track_source.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Frames decoded between two looks at the abort flag.
constexpr int kFramesPerAbortCheck = 64;

// This strerror_r returns the address of the text, which need not lie in the buffer, so the
// returned pointer is what counts.
std::string ErrnoText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

Mp3TrackSource::Mp3TrackSource(std::string path) : m_path(std::move(path)) {}

Mp3TrackSource::~Mp3TrackSource() { swr_free(&m_resampler); }

std::string Mp3TrackSource::Name() const { return std::filesystem::path(m_path).filename().string(); }

bool Mp3TrackSource::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool Mp3TrackSource::Open(CMadMpegInputModule& module, CSampleContainer& container)
{
    // The decoder only says that it could not open the file; ask why first.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot open " + m_path + ": " + ErrnoText(errno));
    ::close(fd);
    // A folder can be opened read-only, so the check above lets it through.
    if (std::filesystem::is_directory(m_path))
        return Fail("cannot open " + m_path + ": it is a folder");
    if (module.OpenFile(m_path, &m_trackInfo, &container) != 0)
        return Fail(m_path + " is not an MP3 file: " + module.GetMessage());
    // DecodeMore reads the container's output as int16_t, so the width set here has to stay 16.
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    int sampleRate = 0;
    module.GetStreamInfo(nullptr, nullptr, nullptr, &sampleRate);
    // Prepare divides by this rate, so zero must not get past here.
    if (sampleRate <= 0)
        return Fail(m_path + " is not an MP3 file: no sample rate");
    m_sampleRate = sampleRate;
    return true;
}

// Counts the frames by decoding them, so the length is exact. It is then scaled to 44100 Hz and
// rounded up: 1152 frames at 48000 Hz make 1058.4, so 1059, while a 44100 Hz file keeps its count.
bool Mp3TrackSource::Prepare(const std::function<bool()>& aborted)
{
    m_error.clear();
    CMadMpegInputModule module;
    CSampleContainer container;
    if (!Open(module, container))
        return false;
    int64_t frames = 0;
    for (int count = 0;; ++count) {
        if (count % kFramesPerAbortCheck == 0 && aborted && aborted())
            return Fail("cancelled");
        const int decoded = module.DecodeFileSamples(&container);
        if (decoded < 0)
            return Fail(m_path + " is damaged: " + module.GetMessage());
        if (decoded == 0)
            break;
        frames += decoded;
    }
    module.Close();
    if (frames == 0)
        return Fail(m_path + " holds no audio");
    m_inputFrames = frames;
    // The resampler's output is made exactly this long (rounded up).
    m_outputFrames = (frames * kCdSampleRate + m_sampleRate - 1) / m_sampleRate;
    return true;
}

// Returns false both at the end and on an error; Read tells them apart by m_error. True can also
// come with nothing added, when the resampler holds the input back.
bool Mp3TrackSource::DecodeMore()
{
    const int decoded = m_module->DecodeFileSamples(&m_container);
    if (decoded < 0) {
        m_error = m_path + " is damaged: " + m_module->GetMessage();
        return false;
    }
    if (decoded == 0)
        return false;
    int held = 0;
    const auto* pcm = reinterpret_cast<const int16_t*>(m_container.GetInterleaved(&held));
    const int channels = m_container.GetOutputChannels();
    m_stereo.resize(static_cast<size_t>(held) * 2);
    // Mono gives its one sample to both sides; of more than two channels the first two are kept.
    for (int i = 0; i < held; ++i) {
        m_stereo[2 * static_cast<size_t>(i)] = pcm[static_cast<size_t>(i) * channels];
        m_stereo[2 * static_cast<size_t>(i) + 1] = pcm[static_cast<size_t>(i) * channels + (channels > 1 ? 1 : 0)];
    }
    if (!m_resampler) {
        m_pending.insert(m_pending.end(), m_stereo.begin(), m_stereo.end());
        return true;
    }
    // This is an upper bound, so m_pending grows by it and is cut back to what swr_convert really
    // wrote.
    const int room = swr_get_out_samples(m_resampler, held);
    const size_t at = m_pending.size();
    m_pending.resize(at + static_cast<size_t>(std::max(room, 0)) * 2);
    auto* target = reinterpret_cast<uint8_t*>(m_pending.data() + at);
    const auto* source = reinterpret_cast<const uint8_t*>(m_stereo.data());
    const int made = swr_convert(m_resampler, &target, room, &source, held);
    m_pending.resize(at + static_cast<size_t>(std::max(made, 0)) * 2);
    return true;
}

// The size is in bytes and is cut down to whole frames of 4: a size of 10 asks for 2 frames and
// returns 8. The result is 0 once the promised length is out and -1 on failure.
int Mp3TrackSource::Read(unsigned char* buffer, int size)
{
    if (!m_opened) {
        // Set before opening, so a failed open is not tried again: later calls skip this block and
        // fail on m_error.
        m_opened = true;
        m_module = std::make_unique<CMadMpegInputModule>();
        if (!Open(*m_module, m_container))
            return -1;
        if (m_sampleRate != kCdSampleRate) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, kCdSampleRate, &stereo, AV_SAMPLE_FMT_S16,
                                    m_sampleRate, 0, nullptr) < 0 ||
                swr_init(m_resampler) < 0) {
                swr_free(&m_resampler);
                m_error = "cannot resample " + m_path + " from " + std::to_string(m_sampleRate) + " Hz";
                return -1;
            }
        }
    }
    if (!m_error.empty())
        return -1;
    int filled = 0;
    const int64_t wantedFrames = std::min<int64_t>(size / kFrameBytes, m_outputFrames - m_deliveredFrames);
    while (filled / kFrameBytes < wantedFrames) {
        const size_t available = m_pending.size() - m_pendingPosition;
        if (available == 0) {
            m_pending.clear();
            m_pendingPosition = 0;
            if (!m_decoderEnded && !DecodeMore()) {
                if (!m_error.empty())
                    return -1;
                m_decoderEnded = true;
                if (m_resampler) {
                    // What the resampler still holds.
                    const int room = swr_get_out_samples(m_resampler, 0);
                    m_pending.resize(static_cast<size_t>(std::max(room, 0)) * 2);
                    auto* target = reinterpret_cast<uint8_t*>(m_pending.data());
                    // Null input tells swr_convert that no more comes and makes it give out its
                    // delayed samples.
                    const int made = swr_convert(m_resampler, &target, room, nullptr, 0);
                    m_pending.resize(static_cast<size_t>(std::max(made, 0)) * 2);
                }
            }
            if (m_decoderEnded && m_pending.empty()) {
                // The promised length is kept: the rest is silence.
                const int64_t frames = wantedFrames - filled / kFrameBytes;
                std::memset(buffer + filled, 0, static_cast<size_t>(frames * kFrameBytes));
                filled += static_cast<int>(frames * kFrameBytes);
                break;
            }
            // Goes round again to measure m_pending afresh; if the resampler held the whole frame
            // back, the next one is decoded.
            continue;
        }
        const size_t frames = std::min<size_t>(available / 2, static_cast<size_t>(wantedFrames - filled / kFrameBytes));
        std::memcpy(buffer + filled, m_pending.data() + m_pendingPosition, frames * kFrameBytes);
        m_pendingPosition += frames * 2;
        filled += static_cast<int>(frames * kFrameBytes);
    }
    m_deliveredFrames += filled / kFrameBytes;
    return filled;
}

std::vector<BurnAudioTrack> MakeMp3AudioTracks(const std::vector<std::string>& paths)
{
    std::vector<BurnAudioTrack> tracks;
    for (const std::string& path : paths) {
        BurnAudioTrack track;
        track.source = std::make_unique<Mp3TrackSource>(path);
        tracks.push_back(std::move(track));
    }
    return tracks;
}
