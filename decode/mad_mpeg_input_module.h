// Sits between byte input and the MPEG audio decoding core: opens MPEG
// audio held in memory (a chunk of a received stream) or in a file, finds
// the first frame, reports format and length, and decodes one frame per
// call into a CSampleContainer, which limits and scales them. It owns the
// stream's equalizer and hands the core the hook that applies it. Used by
// one thread at a time; only the equalizer is shared (under its own lock).
#pragma once

#include "decode/mpeg_equlazer.h"
#include "decode/mpegcore.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CSampleContainer;
class TrackInfo;

class CMadMpegInputModule {
public:
    static constexpr int kDefaultWindowSize = 4096;
    static constexpr int kMinimumWindowSize = 250;
    static constexpr int kSearchWindows = 8;

    CMadMpegInputModule();
    ~CMadMpegInputModule();
    CMadMpegInputModule(const CMadMpegInputModule&) = delete;
    CMadMpegInputModule& operator=(const CMadMpegInputModule&) = delete;

    // Informational slots; no caller in the system relies on them.
    virtual const char* GetName();
    virtual const char* GetMessage();
    virtual bool IsAvailable();
    virtual const char* GetFormatText();
    virtual std::string GetVersionText();
    virtual const char* GetFileFilter();

    // 0 on success, -1 on failure.
    virtual int OpenMemory(const unsigned char* data, int length, TrackInfo* trackInfo, CSampleContainer* container);
    virtual int OpenFile(const std::string& path, TrackInfo* trackInfo, CSampleContainer* container);
    virtual void GetStreamInfo(int* channels, int* bitrate, int* lengthSeconds, int* sampleRate);
    // Samples per channel of the frame decoded; 0 at the end of the file;
    // minus the core's error code on a non-recoverable error.
    virtual int DecodeFileSamples(CSampleContainer* container);
    // Samples per channel of the frame decoded; 0 when more input is
    // needed; minus the core's error code on a non-recoverable error.
    virtual int decodeMemorySamples(CSampleContainer* container);
    virtual int GetProgress();
    virtual void Close();

    // The last open found no frame, but a frame header near the end of the
    // input whose frame ran past it: the input may begin a stream still.
    bool OpenRanShort() const { return m_openRanShort; }

    // The chunk stays the caller's; it must live until DetachMemory.
    void AttachMemory(const unsigned char* data, int length);
    void DetachMemory();
    // Bytes of the attached chunk taken into the window.
    int GetMemoryPosition() const { return static_cast<int>(m_memory.position); }
    int GetWindowSize() const { return m_windowSize; }
    void ResizeWindow(int size);

    // The frequency-line hook handed to the core; context is the module.
    static void EqualizerHook(mpeg_fixed_t* lines, unsigned int channels, void* context);
    MpegEqulazer& Equalizer() { return m_equalizer; }

    int64_t GetDecodedSamples() const { return m_decodedSamples; }
    int64_t GetTotalSamples() const { return m_totalSamples; }
    int GetChannels() const { return m_channels; }
    const mpegcore_header& GetInfoHeader() const { return m_infoHeader; }
    // The header of the frame decoded last.
    const mpegcore_header& GetFrameHeader() const { return m_frame.header; }

private:
    struct MemoryInput {
        const unsigned char* data = nullptr;
        size_t length = 0;
        size_t position = 0;
        size_t Read(unsigned char* target, size_t count);
    };
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    class Source;
    class MemorySource;
    class FileSource;

    int Open(Source& source, TrackInfo* trackInfo, CSampleContainer* container);
    int64_t FindFirstFrame(Source& source, int64_t from, int64_t earliest);
    // One frame from the window, refilled through `read`; `input ended`
    // tells whether a short read means the end of the input (files).
    template <typename Read>
    int DecodeFrame(CSampleContainer* container, Read read, bool shortReadIsEnd);
    void SetEnd();
    void InitRecords();
    void FinishRecords();

    MpegEqulazer m_equalizer;
    mpegcore_header m_infoHeader;
    mpegcore_stream m_stream;
    mpegcore_frame m_frame;
    std::unique_ptr<mpegcore_synth> m_synth;
    bool m_endOfInput = false;  // the end flag: nothing more is decoded
    bool m_inputExhausted = false;  // the guard is appended; decode what is left
    std::unique_ptr<std::FILE, FileCloser> m_file;
    MemoryInput m_memory;
    std::vector<unsigned char> m_window;  // window size + guard
    int64_t m_decodedSamples = 0;
    int64_t m_totalSamples = 1;
    const char* m_message = "";
    int m_channels = 0;
    int m_pending = 0;
    int m_windowSize = kDefaultWindowSize;
    int64_t m_inputSize = 0;
    int64_t m_firstFrameOffset = 0;
    bool m_recordsOpen = false;
    bool m_openRanShort = false;
};
