// The waveOut calls: argument checks, the handle table and the volume.
// Handles are never reused, so a stale one is refused rather than mistaken.
#include "wave_device.h"

#include "win32/message.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace oaudio {
namespace {

constexpr DWORD kMinSampleRate = 1000;
constexpr DWORD kMaxSampleRate = 384000;
// Both 16-bit halves are 0xFFFF, so left and right each start at their maximum.
constexpr DWORD kFullVolume = 0xFFFFFFFFu;

// One value shared by all open devices and threads. Relaxed access is enough because no other data
// is published through it.
std::atomic<DWORD> volume{kFullVolume};

// Why this thread's last open failed; empty after one that succeeded.
thread_local std::string t_openFailure;

// The words for a result of an open that its backend did not explain.
std::string resultWords(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_ALLOCATED: return "it is in use";
    case MMSYSERR_BADDEVICEID: return "no such device";
    case MMSYSERR_NODRIVER: return "no driver";
    case MMSYSERR_NOMEM: return "out of memory";
    case WAVERR_BADFORMAT: return "the format is not supported";
    case MMSYSERR_INVALPARAM:
    case MMSYSERR_INVALFLAG: return "invalid arguments";
    default: return "error " + std::to_string(result);
    }
}

// Keeps why an open failed for waveOutGetOpenFailure; passes the result on.
MMRESULT openFailed(MMRESULT result, const std::string& explained = {})
{
    // An empty explanation falls back to the result's words: MMSYSERR_BADDEVICEID becomes "the
    // sound output (no such device)".
    t_openFailure = !explained.empty() ? explained : "the sound output (" + resultWords(result) + ")";
    return result;
}

// Maps handles to devices under one mutex, which guards only the map and the id count. Lookups
// hand out shared ownership, so a device found by one thread stays alive through its call even if
// another thread closes it and removes the entry meanwhile.
class DeviceTable {
public:
    HWAVEOUT add(std::shared_ptr<WaveDevice>* device, const WAVEFORMATEX& format, const CallbackTarget& target,
                 std::unique_ptr<WaveOutBackend> backend)
    {
        std::lock_guard lock(mutex_);
        // The count is raised before use, so the first handles are 0x10, 0x20 and so on. Null
        // stays free for the volume calls, which accept it in place of a device.
        const auto handle = reinterpret_cast<HWAVEOUT>(static_cast<uintptr_t>(++lastId_) << 4);
        *device = std::make_shared<WaveDevice>(handle, format, target, std::move(backend));
        devices_.emplace(handle, *device);
        return handle;
    }
    std::shared_ptr<WaveDevice> find(HWAVEOUT handle)
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        return it == devices_.end() ? nullptr : it->second;
    }
    void remove(HWAVEOUT handle)
    {
        // Declared before the lock, so it is destroyed after the mutex is released. If this was
        // the last reference, the device's destructor then runs without holding up other lookups.
        std::shared_ptr<WaveDevice> last;
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        if (it != devices_.end()) {
            last = std::move(it->second);
            devices_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<HWAVEOUT, std::shared_ptr<WaveDevice>> devices_;
    uintptr_t lastId_ = 0;
};

DeviceTable& devices()
{
    static DeviceTable table;
    return table;
}

bool isPlayablePcm(const WAVEFORMATEX& format)
{
    // The block size must match the other fields: 2 channels of 16 bits need 2 * 16 / 8 = 4 bytes.
    // That leaves 1, 2 or 4, never zero, as the frame size. The average byte rate is not looked
    // at.
    return format.wFormatTag == WAVE_FORMAT_PCM && (format.nChannels == 1 || format.nChannels == 2) &&
        (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
        format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 && format.nSamplesPerSec >= kMinSampleRate &&
        format.nSamplesPerSec <= kMaxSampleRate;
}

MMRESULT checkTarget(DWORD kind, DWORD_PTR callback)
{
    switch (kind) {
    case CALLBACK_NULL: return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
        // A null window passes; only a non-null one has to exist.
        return callback && !IsWindow(reinterpret_cast<HWND>(callback)) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
    case CALLBACK_THREAD: return MMSYSERR_NOERROR;
    case CALLBACK_FUNCTION:
    // Both kinds need a non-null target, unlike a window or thread target, where zero is let
    // through here.
    case CALLBACK_EVENT: return callback ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    default: return MMSYSERR_INVALFLAG;
    }
}

// A larger size is accepted, so a caller may pass a structure that extends WAVEHDR.
bool isHeaderArgument(const WAVEHDR* header, UINT size) { return header && size >= sizeof(WAVEHDR); }

// The volume calls also take device 0 in place of a handle.
MMRESULT checkVolumeTarget(HWAVEOUT device)
{
    if (!device)
        return waveOutBackendDeviceCount() > 0 ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
    return devices().find(device) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

}  // namespace

DWORD currentWaveOutVolume() { return volume.load(std::memory_order_relaxed); }

}  // namespace oaudio

using namespace oaudio;

UINT waveOutGetNumDevs() { return waveOutBackendDeviceCount(); }

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags)
{
    // Cleared first, so a successful open or format query leaves no text from an earlier failure
    // on this thread.
    t_openFailure.clear();
    const UINT count = waveOutBackendDeviceCount();
    if (count == 0)
        return openFailed(MMSYSERR_NODRIVER, "the sound output (ORVANE_AUDIO=fail: there is no sound device)");
    // With one device, only id 0 and WAVE_MAPPER get past this check.
    if (deviceId != WAVE_MAPPER && deviceId >= count)
        return openFailed(MMSYSERR_BADDEVICEID);
    if (!format)
        return openFailed(MMSYSERR_INVALPARAM);
    // Copied once, so the format that was checked is the one the backend and the device receive,
    // even if the caller changes its structure during the call.
    const WAVEFORMATEX pcm = *format;
    if (!isPlayablePcm(pcm))
        return openFailed(WAVERR_BADFORMAT);
    // A query ends here, before the handle pointer and callback are checked, so both may be null.
    // No backend is created for it.
    if (flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (!device)
        return openFailed(MMSYSERR_INVALPARAM);
    const CallbackTarget target{flags & CALLBACK_TYPEMASK, callback, instance};
    if (MMRESULT result = checkTarget(target.kind, callback))
        return openFailed(result);

    auto backend = createWaveOutBackend();
    // The backend is opened before a device exists, so a failure leaves no handle in the table and
    // sends no notice. The reason is fetched before the backend is closed.
    if (MMRESULT result = backend->open(pcm)) {
        const std::string explained = backend->openFailure();
        backend->close();
        return openFailed(result, explained);
    }
    std::shared_ptr<WaveDevice> opened;
    // The device enters the table before it starts, because start() waits for the open notice to
    // be delivered. A callback handling that notice can therefore already use the handle it is
    // given.
    const HWAVEOUT handle = devices().add(&opened, pcm, target, std::move(backend));
    opened->start();
    *device = handle;
    return MMSYSERR_NOERROR;
}

// Returns the full length without the terminator, even when text is null or too small, so a caller
// can ask for the length first. With size 10 and a 30-character reason, 9 characters and the
// terminator are copied and 30 is returned.
UINT waveOutGetOpenFailure(LPSTR text, UINT size)
{
    if (text && size > 0) {
        const size_t copied = std::min<size_t>(t_openFailure.size(), size - 1);
        std::memcpy(text, t_openFailure.data(), copied);
        text[copied] = '\0';
    }
    return static_cast<UINT>(t_openFailure.size());
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    auto opened = devices().find(device);
    if (!opened)
        return MMSYSERR_INVALHANDLE;
    // The handle is dropped only after a successful close; after a refused one it stays valid and
    // the caller can try again.
    MMRESULT result = opened->close();
    if (result == MMSYSERR_NOERROR)
        devices().remove(device);
    return result;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    if (!devices().find(device))
        return MMSYSERR_INVALHANDLE;
    if (!isHeaderArgument(header, headerSize) || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    // Read atomically because a header is shared with the device while it is queued. One still in
    // the queue is refused and its flags stay untouched.
    const DWORD flags = __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // Preparing only sets this flag, so doing it twice is harmless.
    __atomic_store_n(&header->dwFlags, flags | WHDR_PREPARED, __ATOMIC_RELEASE);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    if (!devices().find(device))
        return MMSYSERR_INVALHANDLE;
    if (!isHeaderArgument(header, headerSize))
        return MMSYSERR_INVALPARAM;
    const DWORD flags = __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // The other flags are kept, and unpreparing a header that was never prepared also succeeds.
    __atomic_store_n(&header->dwFlags, flags & ~WHDR_PREPARED, __ATOMIC_RELEASE);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    auto opened = devices().find(device);
    if (!opened)
        return MMSYSERR_INVALHANDLE;
    if (!isHeaderArgument(header, headerSize))
        return MMSYSERR_INVALPARAM;
    // Only the pointer and size were checked here; the header's flags and data are left to the
    // device.
    return opened->write(header);
}

MMRESULT waveOutPause(HWAVEOUT device)
{
    auto opened = devices().find(device);
    return opened ? opened->pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    auto opened = devices().find(device);
    return opened ? opened->restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    auto opened = devices().find(device);
    return opened ? opened->reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT timeSize)
{
    auto opened = devices().find(device);
    if (!opened)
        return MMSYSERR_INVALHANDLE;
    if (!time || timeSize < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    return opened->position(time);
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD newVolume)
{
    if (MMRESULT result = checkVolumeTarget(device))
        return result;
    // The handle serves only as a check: the new value applies to the whole process, whichever
    // device was named.
    volume.store(newVolume, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD current)
{
    if (!current)
        return MMSYSERR_INVALPARAM;
    if (MMRESULT result = checkVolumeTarget(device))
        return result;
    *current = volume.load(std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}
