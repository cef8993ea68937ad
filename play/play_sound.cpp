/*
 * Runs a wave-out device on a thread of its own, driven by thread messages. Start opens the
 * device, write hands it a block, and the device's callback posts done, on which the sink is told
 * and the block freed. A block belongs to its message, then to the device, and returns to
 * FreeBlock, which also gives back the buffer slot its sender took. Device handling stays on this
 * thread apart from the volume calls; other threads post, then wait on the events. The object must
 * outlive the thread, so it is joined before deletion.
 */
#include "play/play_sound.h"

#include "win32/clock.h"
#include "win32/thread.h"

#include <algorithm>

namespace {

constexpr DWORD kPostRetryMs = 1;
constexpr WORD kBitsPerSample = 16;
constexpr int kMaxDeviceVolume = 0xFFFF;

}  // namespace

std::unique_ptr<PlayBlock> PlayBlock::Create(ByteBuffer data, int length, const ChunkInfo* chunk)
{
    auto block = std::make_unique<PlayBlock>();
    block->data = std::move(data);
    block->header.lpData = reinterpret_cast<LPSTR>(block->data.get());
    block->header.dwBufferLength = static_cast<DWORD>(length);
    // Only the header's address travels through the messages and the device, so the header carries
    // the address of its block. The chunk info is copied, as the block can outlive the caller's.
    block->header.dwUser = reinterpret_cast<DWORD_PTR>(block.get());
    if (chunk)
        block->chunk = *chunk;
    return block;
}

CPlaySound::CPlaySound(int sampleRate, int channels)
    : m_bufferSlots(CreateSemaphore(nullptr, kBufferSlots, kBufferSlots, nullptr)),
      m_startedEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_stoppedEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_initEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = static_cast<WORD>(channels);
    m_format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    // Two bytes a sample: 44100 Hz stereo gives 176400 bytes a second and 4 bytes a frame.
    m_format.nAvgBytesPerSec = static_cast<DWORD>(sampleRate) * 2 * static_cast<DWORD>(channels);
    m_format.nBlockAlign = static_cast<WORD>(2 * channels);
    m_format.wBitsPerSample = kBitsPerSample;
    m_format.cbSize = 0;
}

// The thread has been joined by now, and it closed its device as it ended.
CPlaySound::~CPlaySound() = default;

bool CPlaySound::CreateThread(DWORD flags)
{
    m_thread.reset(::CreateThread(nullptr, 0, ThreadProc, this, flags, &m_threadId));
    return m_thread != nullptr;
}

BOOL CPlaySound::SetThreadPriority(int priority) { return ::SetThreadPriority(m_thread.get(), priority); }

DWORD CPlaySound::ResumeThread() { return ::ResumeThread(m_thread.get()); }

bool CPlaySound::PostToThread(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posting fails while the thread has no message queue yet or its queue is full, so it is tried
    // again every millisecond. False means that the thread has ended or was not created; the
    // caller then still owns whatever the message pointed to.
    while (!PostThreadMessage(m_threadId, message, wParam, lParam)) {
        if (!m_thread || WaitForSingleObject(m_thread.get(), kPostRetryMs) != WAIT_TIMEOUT)
            return false;
    }
    return true;
}

bool CPlaySound::WaitFor(HANDLE object, DWORD timeoutMs)
{
    if (!m_thread)
        return WaitForSingleObject(object, timeoutMs) == WAIT_OBJECT_0;
    // The thread handle ends the wait if the thread dies. When both are signalled the lower index
    // wins, so an event set just before the thread ended still counts as success.
    const HANDLE objects[] = {object, m_thread.get()};
    return WaitForMultipleObjects(2, objects, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

void CPlaySound::Join()
{
    if (m_thread)
        WaitForSingleObject(m_thread.get(), INFINITE);
}

int CPlaySound::SetVolume(int volume)
{
    volume = std::clamp(volume, 0, kMaxVolume);
    // 500 of 1000 gives 32767, or 0x7FFF; the call below puts it in both halves, 0x7FFF7FFF, one
    // for each channel.
    const DWORD scaled = static_cast<DWORD>(volume) * kMaxDeviceVolume / kMaxVolume;
    m_volume.store(static_cast<int>(scaled));
    const HWAVEOUT device = m_device.load();
    if (!device)
        return -1;
    return waveOutSetVolume(device, scaled | (scaled << 16)) == MMSYSERR_NOERROR ? 0 : -1;
}

int CPlaySound::GetVolume()
{
    const HWAVEOUT device = m_device.load();
    DWORD volume = 0;
    if (!device || waveOutGetVolume(device, &volume) != MMSYSERR_NOERROR)
        return 0;
    // The low and high words are the left and right channel; their average is returned.
    return static_cast<int>(((volume & 0xFFFF) + (volume >> 16)) / 2);
}

void CALLBACK CPlaySound::WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                          DWORD_PTR)
{
    if (message != WOM_DONE || !instance)
        return;
    auto* self = reinterpret_cast<CPlaySound*>(instance);
    // Wave-out functions must not be called from inside this callback, as that can deadlock, so
    // the finished header is only passed on to the thread.
    PostThreadMessage(self->m_threadId, WM_PLAYSOUND_DONE, reinterpret_cast<WPARAM>(device),
                      static_cast<LPARAM>(param1));
}

BOOL CPlaySound::InitInstance()
{
    SetEvent(m_initEvent.get());
    return TRUE;
}

int CPlaySound::ExitInstance()
{
    // Comes last in the thread's run, when the device is closed and the queued blocks are freed,
    // so whoever waits on the event finds that done.
    if (m_quitEvent)
        SetEvent(m_quitEvent);
    return 0;
}

void CPlaySound::OnBeforeWrite(short*, int) {}

DWORD WINAPI CPlaySound::ThreadProc(LPVOID parameter)
{
    return static_cast<DWORD>(static_cast<CPlaySound*>(parameter)->Run());
}

int CPlaySound::Run()
{
    MSG message{};
    // The queue exists before the creator, woken by the init event, posts to it.
    PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (InitInstance()) {
        while (GetMessage(&message, nullptr, 0, 0) > 0)
            Dispatch(message);
        // GetMessage returns 0 for WM_QUIT but -1 on an error, and only the quit message carries
        // an event handle.
        if (message.message == WM_QUIT)
            m_quitEvent = reinterpret_cast<HANDLE>(message.wParam);
    }

    // The device goes with the thread; blocks still on their way are freed.
    m_open.store(false);
    // Reached with a device when the quit came without a stop, or when ResetAndClose could not
    // close it. The reset returns the blocks, their done messages are handled, and only then can
    // the device close, since closing fails while buffers are queued.
    if (m_device.load()) {
        const HWAVEOUT device = m_device.load();
        waveOutReset(device);
        HandleQueuedDone();
        waveOutClose(device);
        m_device.store(nullptr);
        ResetEvent(m_startedEvent.get());
        SetEvent(m_stoppedEvent.get());
    }
    // Blocks in these messages have no other owner, so dropping the messages would leak them and
    // their slots.
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_PLAYSOUND_WRITE)
            FreeBlock(PlayBlock::FromHeader(reinterpret_cast<WAVEHDR*>(message.lParam)));
    }
    return ExitInstance();
}

void CPlaySound::Dispatch(const MSG& message)
{
    switch (message.message) {
    case WM_PLAYSOUND_START: OnStartPlaying(message.wParam, message.lParam); break;
    case WM_PLAYSOUND_STOP: OnStopPlaying(message.wParam, message.lParam); break;
    case WM_PLAYSOUND_WRITE: OnWriteSoundData(message.wParam, message.lParam); break;
    case WM_PLAYSOUND_DONE: OnBufferDone(message.wParam, message.lParam); break;
    default: DispatchMessage(&message); break;
    }
}

void CPlaySound::OnStartPlaying(WPARAM, LPARAM)
{
    // The started event is still set from the first start, so a second one needs no new signal.
    if (m_open.load())
        return;
    HWAVEOUT device = nullptr;
    const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &m_format, reinterpret_cast<DWORD_PTR>(&WaveOutCallback),
                                        reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        m_openFailure = oaudio::OpenFailureText();
        m_usable.store(false);
    } else {
        m_device.store(device);
        m_open.store(true);
    }
    // Set on failure too, so the creator wakes either way. The failure text and the open state are
    // written before it, so they are complete when the creator looks.
    SetEvent(m_startedEvent.get());
    ResetEvent(m_stoppedEvent.get());
}

void CPlaySound::OnStopPlaying(WPARAM, LPARAM)
{
    // Cleared before the reset, so blocks the reset returns are reported finished but their PCM is
    // not passed on by OnBufferDone.
    if (m_open.exchange(false))
        ResetAndClose();
    // Set even when nothing was open, so that no stop waits in vain.
    ResetEvent(m_startedEvent.get());
    SetEvent(m_stoppedEvent.get());
}

void CPlaySound::OnWriteSoundData(WPARAM, LPARAM lParam)
{
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    PlayBlock* block = PlayBlock::FromHeader(header);
    const HWAVEOUT device = m_device.load();
    // Writes that arrive after a stop end here. Each failing path frees the block and with it the
    // slot; after a successful write the device uses the block until its done message.
    if (!m_open.load() || !device) {
        FreeBlock(block);
        return;
    }
    // The count is in 16-bit samples over all channels: 4608 bytes are 2304 samples.
    OnBeforeWrite(reinterpret_cast<short*>(header->lpData), static_cast<int>(header->dwBufferLength / 2));
    if (waveOutPrepareHeader(device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        FreeBlock(block);
        return;
    }
    if (waveOutWrite(device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(device, header, sizeof(WAVEHDR));
        FreeBlock(block);
    }
}

void CPlaySound::OnBufferDone(WPARAM wParam, LPARAM lParam)
{
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    PlayBlock* block = PlayBlock::FromHeader(header);
    if (IPCMPlayer* sink = m_sink.load()) {
        // The sink gets pointers into the block, which is deleted below, so it must not keep them.
        sink->OnPCMFinishDataChunk(&block->chunk);
        if (m_open.load())
            sink->OnPCMData(header, static_cast<int>(m_format.nSamplesPerSec), m_format.nChannels,
                            static_cast<int>(m_format.nAvgBytesPerSec));
    }
    waveOutUnprepareHeader(reinterpret_cast<HWAVEOUT>(wParam), header, sizeof(WAVEHDR));
    FreeBlock(block);
}

bool CPlaySound::ResetAndClose()
{
    const HWAVEOUT device = m_device.load();
    const bool reset = waveOutReset(device) == MMSYSERR_NOERROR;
    // The reset makes the device return its blocks, and the callback queues a done message for
    // each. They are handled here because the headers have to be unprepared before the close.
    HandleQueuedDone();
    if (!reset || waveOutClose(device) != MMSYSERR_NOERROR)
        return false;
    // Reached only after a successful close. Otherwise m_device stays set, and the end of Run
    // tries to close it again.
    m_device.store(nullptr);
    m_usable.store(false);
    return true;
}

void CPlaySound::HandleQueuedDone()
{
    MSG message{};
    // The filter takes done messages only; writes, stops and quits stay queued for the main loop.
    while (PeekMessage(&message, nullptr, WM_PLAYSOUND_DONE, WM_PLAYSOUND_DONE, PM_REMOVE))
        OnBufferDone(message.wParam, message.lParam);
}

void CPlaySound::FreeBlock(PlayBlock* block)
{
    delete block;
    // This is what lets a decode thread waiting in WaitForBufferSlot go on. It must run once for
    // each block received, or the count of free slots drifts.
    ReleaseSemaphore(m_bufferSlots.get(), 1, nullptr);
}
