// An MP3 file as a track of an audio CD: decoded by the MPEG input module,
// mono doubled to two channels and resampled to 44.1 kHz with
// libswresample, as 16-bit little-endian PCM. Prepare decodes the file once
// to learn its exact length and to find a damaged file before a disc is
// written. Used by one thread at a time (the writing thread).
#pragma once

#include "burn/burn_api.h"
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SwrContext;

class Mp3TrackSource : public IAudioTrackSource {
public:
    static constexpr int kCdSampleRate = 44100;

    explicit Mp3TrackSource(std::string path);
    ~Mp3TrackSource() override;

    std::string Name() const override;
    bool Prepare(const std::function<bool()>& aborted) override;
    int64_t Length() const override { return m_outputFrames * kFrameBytes; }
    int Read(unsigned char* buffer, int size) override;
    std::string ErrorText() const override { return m_error; }

    // Samples per channel the decoder gives, and their rate; after Prepare.
    int64_t DecodedFrames() const { return m_inputFrames; }
    int SampleRate() const { return m_sampleRate; }

private:
    static constexpr int kFrameBytes = 4;

    bool Fail(const std::string& text);
    // Opens the file in the decoder; false with the error given.
    bool Open(CMadMpegInputModule& module, CSampleContainer& container);
    // Decodes the next MP3 frame into m_pending; false at the end of the file.
    bool DecodeMore();

    std::string m_path;
    std::string m_error;
    int64_t m_inputFrames = 0;
    int64_t m_outputFrames = 0;
    int m_sampleRate = 0;

    // Reading state.
    std::unique_ptr<CMadMpegInputModule> m_module;
    CSampleContainer m_container;
    TrackInfo m_trackInfo;
    SwrContext* m_resampler = nullptr;
    std::vector<int16_t> m_stereo;  // one decoded frame, two channels
    std::vector<int16_t> m_pending;  // PCM at 44.1 kHz not yet read
    size_t m_pendingPosition = 0;  // in samples
    int64_t m_deliveredFrames = 0;
    bool m_opened = false;
    bool m_decoderEnded = false;
};

// One track per file, in order, each with the standard pause.
std::vector<BurnAudioTrack> MakeMp3AudioTracks(const std::vector<std::string>& paths);
