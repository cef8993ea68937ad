/*
 * Runs play, record and stop requests on a command thread and turns engine callbacks into window
 * messages. Requests travel as thread messages whose texts are heap copies, freed by the command
 * thread or, if the post fails, by the poster. Callbacks copy what they are given and pass it to
 * the virtual NotifyWindow, which takes over the payload. Shutdown has a fixed order: the command
 * thread ends first, then capture and player, and the sinks are detached last.
 */
#include "engine/tapline/ripper_mediator.h"

#include "TaplineLib.h"

#include "engine/util.h"

#include "com/runtime.h"
#include "win32/clock.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <cstring>

namespace orvane::engine {

namespace {

constexpr DWORD kPostRetryMs = 1;
// How long the end of the command thread waits before it breaks a
// connection attempt under way once more.
constexpr DWORD kEndWaitSliceMs = 200;

// A null info gives a default record, so messages built with this carry a non-null info.
std::unique_ptr<RipSessionInfo> copyInfo(const RipSessionInfo* info)
{
    auto copy = std::make_unique<RipSessionInfo>();
    if (info) {
        *copy = *info;
    }
    return copy;
}

}  // namespace

CAsyncStreamRipper::CAsyncStreamRipper()
{
    // Suspended until the first request: the thread calls virtual
    // operations, which must not run while derived classes are still
    // being constructed.
    m_thread.reset(CreateThread(nullptr, 0, &CAsyncStreamRipper::CommandThread, this, CREATE_SUSPENDED, &m_threadId));
    if (!m_thread) {
        util_trace("     ERROR: <CAsyncStreamRipper::CAsyncStreamRipper> Cannot create the command thread\n");
    }
}

CAsyncStreamRipper::~CAsyncStreamRipper() { EndCommandThread(); }

// Checked before each play or record and between post retries, so that shutdown does not wait for
// work still queued.
bool CAsyncStreamRipper::Closing() const { return m_closing.load() || CStreamRipper::IsDeadLink(); }

DWORD WINAPI CAsyncStreamRipper::CommandThread(LPVOID parameter)
{
    static_cast<CAsyncStreamRipper*>(parameter)->Run();
    return 0;
}

BOOL CAsyncStreamRipper::InitInstance() { return TRUE; }

int CAsyncStreamRipper::ExitInstance(HANDLE quitEvent)
{
    if (quitEvent) {
        SetEvent(quitEvent);
    }
    return 0;
}

void CAsyncStreamRipper::Run()
{
    CoInitialize(nullptr);
    MSG message;
    PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    if (InitInstance()) {
        // GetMessage returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessage(&message, nullptr, 0, 0) > 0) {
            HandleRequest(message);
        }
    }
    // The request messages still queued carry heap copies.
    MSG left;
    // The range 1824 to 1827 spans the four request messages; the two stops carry no payload. A
    // separate MSG is used because message must still hold the quit message's event handle below.
    while (PeekMessage(&left, nullptr, WM_ASYNC_PLAY, WM_ASYNC_STOP_RECORD, PM_REMOVE)) {
        if (left.message == WM_ASYNC_PLAY || left.message == WM_ASYNC_RECORD) {
            delete reinterpret_cast<std::string*>(left.wParam);
            delete reinterpret_cast<std::string*>(left.lParam);
        }
    }
    CoUninitialize();
    // Signalled after the queue is drained and COM is closed, since EndCommandThread may be
    // waiting for this event.
    ExitInstance(message.message == WM_QUIT ? reinterpret_cast<HANDLE>(message.wParam) : nullptr);
}

void CAsyncStreamRipper::HandleRequest(const MSG& message)
{
    switch (message.message) {
    case WM_ASYNC_PLAY:
    case WM_ASYNC_RECORD: {
        // Both texts get an owner before the closing check, so a dropped request frees them too.
        std::unique_ptr<std::string> url(reinterpret_cast<std::string*>(message.wParam));
        std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(message.lParam));
        if (Closing()) {
            break;
        }
        if (message.message == WM_ASYNC_PLAY) {
            (void)m_ripper.Play(url->c_str(), path->c_str());
        } else {
            (void)m_ripper.Record(url->c_str(), path->c_str());
        }
        break;
    }
    case WM_ASYNC_STOP_PLAY:
        // Unlike play and record, a stop is still carried out while m_closing is set; only a dead
        // link skips it.
        if (!CStreamRipper::IsDeadLink()) {
            m_ripper.StopPlay(1);
        }
        break;
    case WM_ASYNC_STOP_RECORD:
        if (!CStreamRipper::IsDeadLink()) {
            m_ripper.StopRecord();
        }
        break;
    // CoInitialize makes this thread a single-threaded apartment, and COM delivers calls to it
    // through window messages that need dispatching.
    default: DispatchMessage(&message); break;
    }
}

void CAsyncStreamRipper::ResumeCommandThread()
{
    // The exchange lets exactly one of several racing callers resume the thread.
    if (m_thread && !m_resumed.exchange(true)) {
        ResumeThread(m_thread.get());
    }
}

bool CAsyncStreamRipper::PostRequest(UINT message, WPARAM wParam, LPARAM lParam)
{
    ResumeCommandThread();
    // The post fails until Run has made the thread's queue, which can happen right after the first
    // resume, and also while the queue is full. The caller blocks here until the post succeeds,
    // the ripper closes or there is no thread.
    while (!PostThreadMessage(m_threadId, message, wParam, lParam)) {
        if (Closing() || !m_thread) {
            return false;
        }
        Sleep(kPostRetryMs);
    }
    return true;
}

bool CAsyncStreamRipper::PostTexts(UINT message, const char* url, const char* path)
{
    auto urlCopy = std::make_unique<std::string>(url ? url : "");
    auto pathCopy = std::make_unique<std::string>(path ? path : "");
    // Ownership passes with the successful post: the command thread may have freed both strings
    // before the releases below run, so they must not be read after this point.
    if (!PostRequest(message, reinterpret_cast<WPARAM>(urlCopy.get()), reinterpret_cast<LPARAM>(pathCopy.get()))) {
        return false;
    }
    // The command thread owns them now.
    static_cast<void>(urlCopy.release());
    static_cast<void>(pathCopy.release());
    return true;
}

int CAsyncStreamRipper::PostPlay(const char* url, const char* path)
{
    (void)PostTexts(WM_ASYNC_PLAY, url, path);
    // The result does not tell whether the request was queued; one dropped during shutdown returns
    // 1 as well.
    return 1;
}

int CAsyncStreamRipper::PostRecord(const char* url, const char* path)
{
    (void)PostTexts(WM_ASYNC_RECORD, url, path);
    return 1;
}

void CAsyncStreamRipper::PostStopPlay()
{
    if (m_ripper.IsConnecting()) {
        m_ripper.StopPlay(0);
    } else {
        (void)PostRequest(WM_ASYNC_STOP_PLAY, 0, 0);
    }
}

void CAsyncStreamRipper::PostStopRecord()
{
    if (m_ripper.IsConnecting()) {
        m_ripper.StopRecord();
    } else {
        (void)PostRequest(WM_ASYNC_STOP_RECORD, 0, 0);
    }
}

// Must not run on the command thread, because it waits for that thread to end. A second call
// returns at once.
void CAsyncStreamRipper::EndCommandThread()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // Set before the thread is resumed, so that requests already queued are dropped instead of
    // started.
    m_closing.store(true);
    if (!m_thread) {
        return;
    }
    // A thread that never got a request is still suspended; without this it could not take the
    // quit message and the final wait would never return.
    ResumeCommandThread();
    KernelHandle quitEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    while (!PostThreadMessage(m_threadId, WM_QUIT, reinterpret_cast<WPARAM>(quitEvent.get()), 0)) {
        // Waiting on the thread doubles as the pause between two attempts.
        if (WaitForSingleObject(m_thread.get(), kPostRetryMs) == WAIT_OBJECT_0) {
            break;  // the thread ended before it had a queue
        }
    }
    // A play request under way finishes first; a connection attempt in it
    // is broken, so this wait has an end.
    HANDLE waits[] = {quitEvent.get(), m_thread.get()};
    // Either handle ends the loop. The check is repeated every 200 ms because the request under
    // way may enter a connection attempt only after an earlier check.
    while (WaitForMultipleObjects(2, waits, FALSE, kEndWaitSliceMs) == WAIT_TIMEOUT) {
        if (m_ripper.IsConnecting()) {
            m_ripper.StopRipper();
        }
    }
    // The quit event is set while the thread is still inside this object's code, so its real end
    // is awaited before members may be destroyed.
    WaitForSingleObject(m_thread.get(), INFINITE);
}

// Registers this object in four roles; DetachFromRipper takes all four back.
CRipperMediator::CRipperMediator(LONG initialCookie)
{
    Ripper().ripper_AddEventHandler(this, initialCookie);
    Ripper().SetMp3PlaySink(this);
    Ripper().SetDecodeErrorSink(this);
    Ripper().SetStreamPlaySink(this);
}

// A derived class's part is already destroyed here and virtual calls reach the base versions,
// which is why the owner of a derived mediator calls Close earlier.
CRipperMediator::~CRipperMediator() { Close(); }

void CRipperMediator::Close()
{
    // First, so that no queued request can start a play or a capture after the stops below.
    EndCommandThread();
    // The capture's reconnects would still call the credentials callback,
    // and its threads the sinks: all of them end here.
    CStreamRipper& ripper = Ripper();
    ripper.StopRecord();
    ripper.StopPlay(0);
    ripper.EndCapture();
    ripper.ShutDownPlayer();
    DetachFromRipper();
}

void CRipperMediator::DetachFromRipper()
{
    // Each detach waits for the call under way. The player's sinks go
    // first: decoded audio is raised with the cookie the event handler's
    // removal takes away.
    (void)Ripper().DetachStreamPlaySink();
    (void)Ripper().DetachMp3PlaySink();
    (void)Ripper().DetachDecodeErrorSink();
    (void)Ripper().RemoveEventHandler();
}

// The listener is not owned. Callbacks load the pointer on engine threads, so a call that loaded
// the old one may still be running when this returns.
void CRipperMediator::SetDecodedAudioSink(IStreamPlay* listener) { m_decodedAudioSink.store(listener); }

void CRipperMediator::SetNotifyWindow(HWND window) { m_notifyWindow.store(window); }

int CRipperMediator::OnDecodedAudio(LONG_PTR waveHeader, int sampleRate, int channels, int bytesPerSecond)
{
    // Loaded once, so a listener cleared meanwhile cannot turn the tested pointer into null before
    // the call.
    if (IStreamPlay* listener = m_decodedAudioSink.load()) {
        listener->OnDecodedAudio(reinterpret_cast<const WAVEHDR*>(waveHeader), sampleRate, channels, bytesPerSecond);
    }
    return 1;
}

LRESULT CRipperMediator::NotifyWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window || !IsWindow(window)) {
        FreeRipperMessage(message, wParam, lParam);
        return 0;
    }
    // Returns only after the window's handler has run; the payload belongs to that handler and is
    // not freed here.
    return ::SendMessage(window, message, wParam, lParam);
}

void CRipperMediator::Deliver(UINT message, WPARAM wParam, std::unique_ptr<RipNotifyRecord> record)
{
    // From the release on, only the message refers to the record, so every override of
    // NotifyWindow must deliver or free it.
    NotifyWindow(GetNotifyWindow(), message, wParam, reinterpret_cast<LPARAM>(record.release()));
}

void CRipperMediator::DeliverInfo(UINT message, int32_t first, int32_t second, const RipSessionInfo* info, LONG cookie)
{
    auto record = std::make_unique<RipNotifyRecord>();
    record->first = first;
    record->second = second;
    record->cookie = cookie;
    record->info = copyInfo(info);
    Deliver(message, 0, std::move(record));
}

void CRipperMediator::OnStartBuffering(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie)
{
    // The cast to int32_t keeps the bits: a size of 3000000000 is stored as -1294967296, and
    // casting back to uint32_t restores it.
    DeliverInfo(WM_RIPPER_START_BUFFERING, static_cast<int32_t>(bufferSize), fillLevel, info, cookie);
}

void CRipperMediator::OnBufferContentChanged(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info,
                                             LONG cookie)
{
    DeliverInfo(WM_RIPPER_BUFFER_CHANGED, static_cast<int32_t>(bufferSize), fillLevel, info, cookie);
}

void CRipperMediator::OnBufferFull(uint32_t bufferSize, int fillLevel, const RipSessionInfo* info, LONG cookie)
{
    DeliverInfo(WM_RIPPER_BUFFER_FULL, static_cast<int32_t>(bufferSize), fillLevel, info, cookie);
}

void CRipperMediator::OnDataProgress(uint32_t rippedTotal, const RipSessionInfo* info, LONG cookie)
{
    auto record = std::make_unique<RipNotifyRecord>();
    // The total has its own field; first and second stay 0 in this message.
    record->third = static_cast<int32_t>(rippedTotal);
    record->cookie = cookie;
    record->info = copyInfo(info);
    Deliver(WM_RIPPER_DATA_PROGRESS, 0, std::move(record));
}

void CRipperMediator::OnError(const RipErrorRecord* error, LONG cookie)
{
    auto record = std::make_unique<RipNotifyRecord>();
    record->cookie = cookie;
    record->error = std::make_unique<RipErrorRecord>();
    if (error) {
        *record->error = *error;
        // The source may fill the whole array; the forced terminator keeps readers of the text
        // inside it.
        record->error->text[kRipErrorRecordText - 1] = '\0';
    }
    Deliver(WM_RIPPER_ERROR, 0, std::move(record));
}

// The cookie is not passed on: kind and text already take both message parameters. A null text
// becomes an empty string.
void CRipperMediator::OnMessage(const char* text, int kind, LONG)
{
    // Always a copy: the text is the poster's and lives only during the call.
    auto* copy = new std::string(text ? text : "");
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_MESSAGE, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(copy));
}

void CRipperMediator::OnSessionStarted(int sourceKind, LONG cookie)
{
    // Both values fit into the message itself, so there is no record to free.
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_SESSION_STARTED, static_cast<WPARAM>(sourceKind), cookie);
}

void CRipperMediator::OnRipThreadStarted(LONG) {}

void CRipperMediator::OnNewTrack(const RipSessionInfo* info, LONG cookie)
{
    DeliverInfo(WM_RIPPER_NEW_TRACK, 0, 0, info, cookie);
}

void CRipperMediator::OnTrackDone(const RipSessionInfo* info, LONG cookie)
{
    DeliverInfo(WM_RIPPER_TRACK_DONE, 0, 0, info, cookie);
}

void CRipperMediator::OnConnectionState(int state, LONG cookie)
{
    // This record's info and error stay null; a receiver must not read them for this message.
    auto record = std::make_unique<RipNotifyRecord>();
    record->cookie = cookie;
    record->state = state;
    Deliver(WM_RIPPER_CONNECTION_STATE, 0, std::move(record));
}

void CRipperMediator::OnProgress(const RipSessionInfo* info, LONG cookie)
{
    DeliverInfo(WM_RIPPER_PROGRESS, 0, 0, info, cookie);
}

void CRipperMediator::OnPlayingNewTrack(int songId, int chunkId)
{
    // The news goes two ways: to the window as plain values, and to the listener directly on the
    // calling thread.
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_PLAYING_NEW_TRACK, static_cast<WPARAM>(songId), chunkId);
    if (IStreamPlay* listener = m_decodedAudioSink.load()) {
        listener->OnPlayingNewTrack(songId, chunkId);
    }
}

void CRipperMediator::OnDecodedAudio(const WAVEHDR* header, int sampleRate, int channels, int bytesPerSecond)
{
    // The integer argument selects the virtual overload, so a derived override receives the audio
    // and this function does not call itself. The header is passed on, not copied.
    OnDecodedAudio(reinterpret_cast<LONG_PTR>(header), sampleRate, channels, bytesPerSecond);
}

void CRipperMediator::OnAudioSettings(const AudioFormatInfo* format)
{
    // A null format is sent as a default one, so the receiver gets a record either way.
    auto* copy = new AudioFormatInfo(format ? *format : AudioFormatInfo{});
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_AUDIO_SETTINGS, 0, reinterpret_cast<LPARAM>(copy));
}

void CRipperMediator::OnSoundOutputError(const std::string& output)
{
    // Told once per play by the player: no gate.
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_AUDIO_ERROR,
                 reinterpret_cast<WPARAM>(new std::string(SoundOutputErrorText(output))), kAudioErrorSoundOutput);
}

void CRipperMediator::OnDecodeError(DecoderResult code)
{
    // The code's text is the gate's key, which is how repeats of the same error are recognised.
    if (!m_decodeErrorGate.pass(std::to_string(static_cast<int>(code)))) {
        return;
    }
    // A zero wParam means no text; the code alone travels in lParam.
    NotifyWindow(GetNotifyWindow(), WM_RIPPER_AUDIO_ERROR, 0, static_cast<LPARAM>(code));
}

}  // namespace orvane::engine
