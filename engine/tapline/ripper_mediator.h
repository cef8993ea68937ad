// Between the ripper COM object and its CStreamRipper: CAsyncStreamRipper
// is the command thread that owns the CStreamRipper and runs the
// asynchronous play, record and stop requests one at a time, so the
// caller's thread never blocks on a connection attempt; CRipperMediator
// implements the engine's four callback interfaces and turns every callback
// into a window message with a heap record, delivered by a virtual
// operation (the ripper object's mediator posts it to its hidden window).
// Callbacks arrive on the rip, starting, decode and wave-out threads.
#pragma once

#include "play/mpeg_decoder.h"
#include "play/stream_player.h"
#include "engine/tapline/stream_ripper.h"

#include "win32/message.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::engine {

// Messages to the ripper object's hidden window (1931 is not used).
inline constexpr UINT WM_RIPPER_START_BUFFERING = WM_USER + 898;  // 1922
inline constexpr UINT WM_RIPPER_BUFFER_FULL = 1923;
inline constexpr UINT WM_RIPPER_BUFFER_CHANGED = 1924;
inline constexpr UINT WM_RIPPER_DATA_PROGRESS = 1925;
inline constexpr UINT WM_RIPPER_NEW_TRACK = 1926;
inline constexpr UINT WM_RIPPER_CONNECTION_STATE = 1927;
inline constexpr UINT WM_RIPPER_ERROR = 1928;
inline constexpr UINT WM_RIPPER_PROGRESS = 1929;
inline constexpr UINT WM_RIPPER_TRACK_DONE = 1930;
inline constexpr UINT WM_RIPPER_PLAYING_NEW_TRACK = 1932;  // wParam song id, lParam chunk id
inline constexpr UINT WM_RIPPER_AUDIO_SETTINGS = 1933;  // lParam AudioFormatInfo copy
inline constexpr UINT WM_RIPPER_MESSAGE = 1934;  // wParam kind, lParam text copy
inline constexpr UINT WM_RIPPER_AUDIO_ERROR = 1935;  // lParam DecoderResult
inline constexpr UINT WM_RIPPER_SESSION_STARTED = 1936;  // wParam source kind, lParam cookie
inline constexpr UINT WM_RIPPER_ACQUIRE_CREDENTIALS = 1937;
inline constexpr UINT WM_RIPPER_DECODED_AUDIO = 1938;  // lParam DecodedAudioRecord
inline constexpr UINT WM_RIPPER_FIRST = WM_RIPPER_START_BUFFERING;
inline constexpr UINT WM_RIPPER_LAST = WM_RIPPER_DECODED_AUDIO;

// Thread messages of the command thread; wParam and lParam of the play and
// record requests are heap copies (std::string) of the URL and the path.
inline constexpr UINT WM_ASYNC_PLAY = 1824;
inline constexpr UINT WM_ASYNC_STOP_PLAY = 1825;
inline constexpr UINT WM_ASYNC_RECORD = 1826;
inline constexpr UINT WM_ASYNC_STOP_RECORD = 1827;

// The heap record of most ripper messages; it owns its copies, so the
// receiver frees everything by taking the record into a unique_ptr.
struct RipNotifyRecord {
    int32_t first = 0;  // buffer size
    int32_t second = 0;  // fill level
    LONG cookie = 0;
    int32_t third = 0;  // ripped total
    std::unique_ptr<RipSessionInfo> info;
    std::unique_ptr<RipErrorRecord> error;
    int32_t state = 0;  // connection state
};

struct DecodedAudioRecord {
    LONG_PTR waveHeader = 0;
    LONG sampleRate = 0;
    LONG channels = 0;
    LONG bytesPerSecond = 0;
};

// The command thread. It owns the CStreamRipper; the thread is created by
// the constructor, runs from the first request and ends in EndCommandThread
// (called at the latest by the destructor).
class CAsyncStreamRipper {
public:
    CAsyncStreamRipper();
    virtual ~CAsyncStreamRipper();
    CAsyncStreamRipper(const CAsyncStreamRipper&) = delete;
    CAsyncStreamRipper& operator=(const CAsyncStreamRipper&) = delete;

    // Copy both texts and post the request; always 1.
    int PostPlay(const char* url, const char* path);
    int PostRecord(const char* url, const char* path);
    // While a connection attempt runs the command thread is busy inside it:
    // the stop then runs at once on the caller's thread and breaks it.
    void PostStopPlay();
    void PostStopRecord();

    CStreamRipper& Ripper() { return m_ripper; }
    DWORD GetCommandThreadId() const { return m_threadId; }

protected:
    virtual BOOL InitInstance();
    // Signals the event that came with the quit message.
    virtual int ExitInstance(HANDLE quitEvent);
    // Ends the command thread after the request under way: later requests
    // are dropped, and a connection attempt is broken until the thread ends.
    void EndCommandThread();

private:
    static DWORD WINAPI CommandThread(LPVOID parameter);
    void Run();
    void HandleRequest(const MSG& message);
    // Posts to the command thread, every 1 ms until the queue takes it;
    // false when the ripper is going away.
    bool PostRequest(UINT message, WPARAM wParam, LPARAM lParam);
    // Posts heap copies of url and path; they are freed when the post fails.
    bool PostTexts(UINT message, const char* url, const char* path);
    bool Closing() const;
    void ResumeCommandThread();

    CStreamRipper m_ripper;
    KernelHandle m_thread;
    DWORD m_threadId = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_resumed{false};
    bool m_ended = false;
};

class CRipperMediator : public CAsyncStreamRipper,
                        public IStreamRipper,
                        public IStreamPlay,
                        public IMp3Play,
                        public IDecodeError {
public:
    explicit CRipperMediator(LONG initialCookie);
    ~CRipperMediator() override;

    // A listener that is also told of playing-track changes and decoded audio.
    virtual void SetDecodedAudioSink(IStreamPlay* listener);
    virtual void SetNotifyWindow(HWND window);
    // Base: hands the values to the listener; returns 1.
    virtual int OnDecodedAudio(LONG_PTR waveHeader, int sampleRate, int channels, int bytesPerSecond);
    // Takes the payload: delivers it, or frees it when it cannot be
    // delivered. Base: sends it to the window when there is one.
    virtual LRESULT NotifyWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Detaches the mediator from its CStreamRipper and the player: no
    // callback reaches it any more once this returns (but one under way).
    void DetachFromRipper();
    // Ends the command thread, the capture and the player's threads, then
    // detaches: nothing calls the mediator any more. The owner calls it
    // before destroying a derived mediator; the destructor calls it too.
    void Close();

    // IStreamRipper
    void OnStartBuffering(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie) override;
    void OnBufferContentChanged(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie) override;
    void OnBufferFull(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie) override;
    void OnDataProgress(uint32_t rippedTotal, const RipSessionInfo* info, LONG cookie) override;
    void OnError(const RipErrorRecord* error, LONG cookie) override;
    void OnMessage(const char* text, int kind, LONG cookie) override;
    void OnSessionStarted(int sourceKind, LONG cookie) override;
    void OnRipThreadStarted(LONG cookie) override;
    void OnNewTrack(const RipSessionInfo* info, LONG cookie) override;
    void OnTrackDone(const RipSessionInfo* info, LONG cookie) override;
    void OnConnectionState(int state, LONG cookie) override;
    void OnProgress(const RipSessionInfo* info, LONG cookie) override;
    // IStreamPlay
    void OnPlayingNewTrack(int songId, int chunkId) override;
    void OnDecodedAudio(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond) override;
    // IMp3Play
    void OnAudioSettings(const AudioFormatInfo* format) override;
    // IDecodeError
    void OnDecodeError(DecoderResult code) override;

protected:
    HWND GetNotifyWindow() const { return m_notifyWindow.load(); }

private:
    void Deliver(UINT message, WPARAM wParam, std::unique_ptr<RipNotifyRecord> record);
    void DeliverInfo(UINT message, int32_t first, int32_t second, const RipSessionInfo* info, LONG cookie);

    std::atomic<HWND> m_notifyWindow{nullptr};
    std::atomic<IStreamPlay*> m_decodedAudioSink{nullptr};
};

}  // namespace orvane::engine
