// The capture object of the engine: owns the capture settings, turns play
// and record requests into starts and stops of the rip manager, receives the
// rip manager's status callback, feeds the stream's blocks to its own player
// part and holds the rip thread back while the player lags. Everything is
// reported to one IStreamRipper sink (the ripper mediator).
//
// One object per loaded copy of the engine module: the rip manager keeps
// module-level state, and so does this class (its locks and its dead-link
// flag, which callbacks arriving during destruction check).
// Threads: requests come from the command thread or the ripper object's
// thread; rip_callback runs on the rip thread or the starting thread; the
// buffering overrides on the rip or decode thread.
#pragma once

#include "play/stream_player.h"
#include "engine/rip_manager.h"

#include "win32/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::engine {

// What the capture reports; every operation ends with the caller's cookie.
// Information records are valid only during the call.
class IStreamRipper {
public:
    virtual void OnStartBuffering(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie);
    virtual void OnBufferContentChanged(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie);
    virtual void OnBufferFull(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie);
    virtual void OnDataProgress(uint32_t rippedTotal, const RipSessionInfo* info, LONG cookie);
    virtual void OnError(const RipErrorRecord* error, LONG cookie);
    // kind: 0 incoming, 1 outgoing, 2 internal.
    virtual void OnMessage(const char* text, int kind, LONG cookie);
    virtual void OnSessionStarted(int sourceKind, LONG cookie);
    virtual void OnRipThreadStarted(LONG cookie);
    virtual void OnNewTrack(const RipSessionInfo* info, LONG cookie);
    virtual void OnTrackDone(const RipSessionInfo* info, LONG cookie);
    // 0 connecting, 1 connected, 2 disconnected.
    virtual void OnConnectionState(int state, LONG cookie);
    virtual void OnProgress(const RipSessionInfo* info, LONG cookie);

protected:
    ~IStreamRipper() = default;
};

enum ConnectionState : int { CONNECTION_CONNECTING = 0, CONNECTION_CONNECTED = 1, CONNECTION_DISCONNECTED = 2 };

class CStreamRipper : public CStreamPlayer {
public:
    // Bits of the status set.
    enum Status : uint8_t {
        STATUS_PLAYING = 1,
        STATUS_RECORDING = 2,
        STATUS_STARTING = 4,  // a start of the rip manager runs
        STATUS_STARTED = 8,  // the rip manager runs
        STATUS_STOPPING = 16,
    };
    static constexpr uint32_t kDefaultBufferSize = 10240;
    static constexpr size_t kProxySize = 1024;
    static constexpr LONG kNoCookie = -1;

    CStreamRipper();
    ~CStreamRipper() override;

    // path is the output folder. True when playback (recording) runs.
    bool Play(const char* url, const char* path);
    bool Record(const char* url, const char* path);
    void StopPlay(int flag);
    void StopRecord();
    bool StartRipper(const char* url, const char* path);
    void StopRipper();
    // Stops the capture this object began, if it runs, and joins its rip
    // thread, also one that is still posting the last notices of a capture
    // that ended on its own (no reconnect left, a full disk).
    void EndCapture();

    void ripper_AddEventHandler(IStreamRipper* sink, LONG cookie);
    // The old sink; the cookie becomes -1.
    IStreamRipper* RemoveEventHandler();
    void SetCredentialsCallback(CredentialsCallback callback, void* context);

    void ChaingeStatus(uint8_t flag, bool on);
    static void set_dead_link(bool dead);
    static bool IsDeadLink();
    // The rip manager's status callback; context is the CStreamRipper.
    static void rip_callback(unsigned status, void* data, void* context);

    void SetBufferSize(uint32_t bytes);
    uint32_t GetBufferSize() const { return m_bufferSize.load(); }
    // 0, or 1 while dead.
    int SetRelayPort(int port);
    int GetRaleyPort();
    // The scalar options and the user agent in; 1 while dead.
    int SetOptions(const RipOptions& options);
    // The scalar options, URL, proxy, output folder and user agent out; 1 while dead.
    int GetOptions(RipOptions& options);
    std::string GetRecordedFile();
    std::string GetPlayingTrackName(int songId);
    long long Seek(long long position);
    int BreakConnecting();
    int IsConnecting();

    int IsPlaying() const { return m_status.load() & STATUS_PLAYING; }
    int IsRecording() const { return m_status.load() & STATUS_RECORDING; }
    uint8_t GetStatus() const { return m_status.load(); }
    void SetProxy(const std::string& proxy);
    std::string GetProxy();
    void SetCookie(LONG cookie) { m_cookie.store(cookie); }
    LONG GetCookie() const { return m_cookie.load(); }
    uint32_t GetRippedTotal() const { return m_rippedTotal.load(); }
    // A copy of the information record, taken under its lock.
    RipSessionInfo GetInfo();
    // Runs edit on the options under their lock; its result.
    template <class Edit>
    auto WithOptions(Edit edit)
    {
        std::lock_guard lock(m_optionsLock);
        return edit(*m_options);
    }

    // Ends the decode and wave-out threads for good, so that nothing
    // reaches the player's sinks any more (for the owner's shut-down).
    void ShutDownPlayer() { ShutDownPlayback(); }

protected:
    void OnStartBuffering() override;
    void OnPlayBufferSize(int buffered) override;
    void OnBufferFull() override;

private:
    void HandleStatus(unsigned status, void* data);
    void HandleDataBlock(const RipDataChunk* chunk);
    // Holds the rip thread while the player holds more than the buffer size.
    void HoldBackWhilePlayerLags();
    void CopyInfo(const RipSessionInfo* info);
    int MetaInterval();
    // Runs call with the sink and cookie under the sink lock when a sink is attached.
    template <class Call>
    void WithSink(Call call);

    std::atomic<uint8_t> m_status{0};
    std::atomic<bool> m_beganCapture{false};  // rip_manager_start was called for this object
    std::atomic<uint32_t> m_bufferSize{kDefaultBufferSize};
    std::atomic<LONG> m_cookie{kNoCookie};
    std::atomic<uint32_t> m_rippedTotal{0};
    // The RipStatus last handled: blocks are dropped before the first one.
    // Written by the rip thread and the starting thread.
    std::atomic<unsigned> m_lastStatus{0};
    std::atomic<bool> m_newStreamPending{false};  // the next block starts a stream
    std::atomic<CredentialsCallback> m_credentialsCallback{nullptr};
    std::atomic<void*> m_credentialsContext{nullptr};

    IStreamRipper* m_sink = nullptr;  // guarded by the module's sink lock

    std::mutex m_infoLock;  // the information copy
    std::unique_ptr<RipSessionInfo> m_info;

    std::mutex m_optionsLock;  // the options and the proxy text
    std::unique_ptr<RipOptions> m_options;
    std::string m_proxy;
    // The record the rip manager works on during a start (start lock).
    std::unique_ptr<RipOptions> m_startOptions;
};

}  // namespace orvane::engine
