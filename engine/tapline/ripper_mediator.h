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
#include "engine/rip_errors.h"
#include "engine/tapline/ripper_messages.h"
#include "engine/tapline/stream_ripper.h"

#include "win32/kernel_handle.h"
#include "win32/message.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::engine {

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
    // callback reaches it any more once this returns, and the calls under
    // way have ended. Never from inside a callback.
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
    void OnSoundOutputError(const std::string& output) override;

protected:
    HWND GetNotifyWindow() const { return m_notifyWindow.load(); }

private:
    void Deliver(UINT message, WPARAM wParam, std::unique_ptr<RipNotifyRecord> record);
    void DeliverInfo(UINT message, int32_t first, int32_t second, const RipSessionInfo* info, LONG cookie);

    std::atomic<HWND> m_notifyWindow{nullptr};
    std::atomic<IStreamPlay*> m_decodedAudioSink{nullptr};
    // The same decoder error is told at most once a second: a stream the
    // decoder fails on chunk after chunk would raise thousands.
    RepeatedErrorGate m_decodeErrorGate;  // decode thread
};

}  // namespace orvane::engine
