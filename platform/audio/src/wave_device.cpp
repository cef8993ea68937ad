/*
 * Plays queued wave blocks through a backend and reports each one when it has been heard. Callers
 * append blocks under the mutex and wake one player thread, which hands bytes to the backend,
 * compares the heard position with each block's end, and queues a notice for every finished block.
 * That same thread delivers the notices with the mutex released, so callbacks can call back into
 * the device. Positions and block ends are byte counts since the last reset, which is why a reset
 * clears them together with the backend.
 */
#include "wave_device.h"

#include "win32/message.h"
#include "win32/sync.h"

#include <algorithm>

namespace oaudio {
namespace {

// The device whose player thread is running on this thread, if any.
thread_local const void* playerThreadOf = nullptr;

// Flags of a queued header are read by callers that poll for WHDR_DONE.
DWORD loadFlags(const WAVEHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }
void storeFlags(WAVEHDR* header, DWORD flags) { __atomic_store_n(&header->dwFlags, flags, __ATOMIC_RELEASE); }

// Both bits change in one store, so a polling caller never sees a block that is neither queued nor
// done. Once WHDR_DONE is visible the caller may reuse the header, so the layer must not read it
// after this.
void markDone(WAVEHDR* header) { storeFlags(header, (loadFlags(header) & ~WHDR_INQUEUE) | WHDR_DONE); }

constexpr DWORD kFullVolume = 0xFFFFFFFFu;

// Scales samples in place by the volume: low word left, high word right.
void applyVolume(uint8_t* data, size_t bytes, const WAVEFORMATEX& format, DWORD volume)
{
    if (volume == kFullVolume || (format.nChannels == 1 && LOWORD(volume) == 0xFFFF))
        return;
    // Samples alternate left and right from index 0, so data must start on a frame boundary; for
    // mono both entries hold the left gain.
    const int64_t gains[2] = {LOWORD(volume), format.nChannels == 2 ? HIWORD(volume) : LOWORD(volume)};
    if (format.wBitsPerSample == 16) {
        const size_t count = bytes / 2;
        for (size_t i = 0; i < count; ++i) {
            int16_t sample = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            // A gain of 0xFFFF leaves the sample as it is; at 0x8000 a sample of 1000 becomes 500.
            // The product is computed in 64 bits, and division rounds towards zero.
            sample = static_cast<int16_t>(sample * gains[i % 2] / 0xFFFF);
            data[2 * i] = static_cast<uint8_t>(sample);
            data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
        }
    } else {
        for (size_t i = 0; i < bytes; ++i) {
            // 8-bit samples are unsigned with silence at 128, so scaling applies to the distance
            // from it: 228 at gain 0x8000 becomes 128 + 50 = 178.
            const int64_t centred = int64_t(data[i]) - 128;
            data[i] = static_cast<uint8_t>(128 + centred * gains[i % 2] / 0xFFFF);
        }
    }
}

}  // namespace

void CallbackTarget::notify(HWAVEOUT device, UINT message, DWORD_PTR param) const
{
    const WPARAM wParam = reinterpret_cast<WPARAM>(device);
    switch (kind) {
    case CALLBACK_FUNCTION: reinterpret_cast<WAVEOUTPROC>(callback)(device, message, instance, param, 0); break;
    case CALLBACK_WINDOW:
        // A window that is gone takes no notice; the block is done all the same.
        if (callback)
            PostMessage(reinterpret_cast<HWND>(callback), message, wParam, static_cast<LPARAM>(param));
        break;
    case CALLBACK_THREAD:
        PostThreadMessage(static_cast<DWORD>(callback), message, wParam, static_cast<LPARAM>(param));
        break;
    // An event carries no message or header, so it is set alike for open, close and done.
    case CALLBACK_EVENT: SetEvent(reinterpret_cast<HANDLE>(callback)); break;
    default: break;
    }
}

WaveDevice::WaveDevice(HWAVEOUT handle, const WAVEFORMATEX& format, CallbackTarget target,
                       std::unique_ptr<WaveOutBackend> backend)
    : handle_(handle), format_(format), frameBytes_(format.nBlockAlign), target_(target), backend_(std::move(backend))
{
}

WaveDevice::~WaveDevice()
{
    if (thread_.joinable()) {
        // Never closed (the process is ending): stop without further notices.
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            notices_.clear();
        }
        wake_.notify_all();
        thread_.join();
        backend_->close();
    }
}

void WaveDevice::start()
{
    std::unique_lock lock(mutex_);
    // The new thread blocks on the mutex held here until WOM_OPEN is queued, so that is the first
    // thing it handles.
    thread_ = std::thread([this] { run(); });
    noticeLocked(WOM_OPEN, 0);
    waitDeliveredLocked(lock, noticesQueued_);
}

bool WaveDevice::onPlayerThread() const { return playerThreadOf == this; }

void WaveDevice::noticeLocked(UINT message, DWORD_PTR param)
{
    notices_.push_back({message, param});
    ++noticesQueued_;
    wake_.notify_all();
}

// Waits until the delivered count reaches mark, a count taken when the caller passed it, so
// notices queued later do not prolong the wait. The wait releases the mutex, without which the
// player thread could not deliver.
void WaveDevice::waitDeliveredLocked(std::unique_lock<std::mutex>& lock, uint64_t mark)
{
    // From a callback the notices can only follow once it has returned.
    if (onPlayerThread())
        return;
    delivered_.wait(lock, [&] { return noticesDelivered_ >= mark; });
}

MMRESULT WaveDevice::write(WAVEHDR* header)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        const DWORD flags = loadFlags(header);
        if (!(flags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        storeFlags(header, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
        queuedBytes_ += header->dwBufferLength;
        // Each block keeps the running total at its end: blocks of 1000 and 500 bytes end at 1000
        // and 1500. The header is read again during feeding, so its length and data must stay
        // unchanged while it is queued.
        blocks_.push_back({header, queuedBytes_});
    }
    // Woken after the unlock, the player thread does not block at once on the lock still held here.
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::pause()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (!paused_) {
        paused_ = true;
        backend_->pause(true);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::restart()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (paused_) {
        paused_ = false;
        backend_->pause(false);
        // feedLocked skips the drain while paused, so it is requested again here even if no new
        // data follows.
        drainPending_ = true;
        wake_.notify_all();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::reset()
{
    std::unique_lock lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    // The mutex is held from here through the flush, so the player thread cannot feed or retire a
    // block halfway through the reset.
    for (const Block& block : blocks_) {
        markDone(block.header);
        noticeLocked(WOM_DONE, reinterpret_cast<DWORD_PTR>(block.header));
    }
    blocks_.clear();
    feedIndex_ = 0;
    feedOffset_ = 0;
    queuedBytes_ = 0;
    heard_ = 0;
    carry_.clear();
    drainPending_ = false;
    backend_->flush();
    waitDeliveredLocked(lock, noticesQueued_);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::close()
{
    std::unique_lock lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (!blocks_.empty())
        return WAVERR_STILLPLAYING;
    // A join from the player thread would wait for itself.
    if (onPlayerThread())
        return MMSYSERR_HANDLEBUSY;
    closed_ = true;
    stopping_ = true;
    noticeLocked(WOM_CLOSE, 0);
    // The player thread needs the mutex to finish. It handles notices before it looks at
    // stopping_, so WOM_CLOSE is delivered before the join returns.
    lock.unlock();
    thread_.join();
    backend_->close();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::position(MMTIME* time)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    // Keeps the reported position from moving backwards if the backend's own count does.
    heard_ = std::max(heard_, backend_->played());
    const uint64_t samples = heard_ / frameBytes_;
    switch (time->wType) {
    case TIME_SAMPLES: time->u.sample = static_cast<DWORD>(samples); break;
    case TIME_MS: time->u.ms = static_cast<DWORD>(samples * 1000 / format_.nSamplesPerSec); break;
    default:
        // Other kinds are answered in bytes, as the caller can see from wType.
        time->wType = TIME_BYTES;
        time->u.cb = static_cast<DWORD>(heard_);
        break;
    }
    return MMSYSERR_NOERROR;
}

void WaveDevice::feedLocked()
{
    const DWORD volume = currentWaveOutVolume();
    while (feedIndex_ < blocks_.size()) {
        const WAVEHDR* header = blocks_[feedIndex_].header;
        const size_t remaining = header->dwBufferLength - feedOffset_;
        // An empty block, or one fully handed over, is passed before the pause check, so an empty
        // block can finish even while paused.
        if (remaining == 0) {
            ++feedIndex_;
            feedOffset_ = 0;
            continue;
        }
        if (paused_)
            break;
        size_t room = std::min(backend_->writable(), kMaxChunkBytes);
        room -= room % frameBytes_;
        if (room == 0)
            break;
        // room holds at least a frame, so more than the carried partial frame.
        const size_t take = std::min(remaining, room - carry_.size());
        const auto* from = reinterpret_cast<const uint8_t*>(header->lpData) + feedOffset_;
        if (carry_.empty() && volume == kFullVolume) {
            // Nothing to join or scale: the block's own bytes go to the backend.
            const size_t whole = static_cast<size_t>(frameFloor(take));
            feedOffset_ += take;
            carry_.assign(from + whole, from + take);
            if (whole > 0) {
                backend_->write(from, whole);
                drainPending_ = true;
            }
            continue;
        }
        staging_.assign(carry_.begin(), carry_.end());
        staging_.insert(staging_.end(), from, from + take);
        feedOffset_ += take;
        const size_t whole = static_cast<size_t>(frameFloor(staging_.size()));
        carry_.assign(staging_.begin() + static_cast<std::ptrdiff_t>(whole), staging_.end());
        if (whole > 0) {
            applyVolume(staging_.data(), whole, format_, volume);
            backend_->write(staging_.data(), whole);
            drainPending_ = true;
        }
    }
    if (paused_ || feedIndex_ != blocks_.size())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Reached only when every queued block has been handed over. The backend is then told to play
    // what it holds, since no more data may come to fill its buffer; the request repeats at
    // intervals while blocks are still unheard.
    if (drainPending_ || (!blocks_.empty() && now - lastDrain_ >= kDrainRepeat)) {
        backend_->drain();
        drainPending_ = false;
        lastDrain_ = now;
    }
}

void WaveDevice::retireLocked()
{
    heard_ = std::max(heard_, backend_->played());
    // A block is done once wholly handed over and heard; a partial frame at
    // its end was copied to carry_ and plays with the next block.
    while (feedIndex_ > 0 && heard_ >= frameFloor(blocks_.front().end)) {
        WAVEHDR* header = blocks_.front().header;
        blocks_.pop_front();
        --feedIndex_;
        markDone(header);
        noticeLocked(WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
    }
}

std::optional<std::chrono::milliseconds> WaveDevice::nextWakeLocked() const
{
    if (paused_ || blocks_.empty())
        return std::nullopt;
    // Time until the front block's last whole frame is heard: 17640 bytes left at 176400 bytes per
    // second give 100 ms. The lower limit of 1 ms prevents a busy loop, and the upper one keeps
    // the backend supplied. Without a value, the thread sleeps until it is notified.
    const uint64_t target = frameFloor(blocks_.front().end);
    const uint64_t left = target > heard_ ? target - heard_ : 0;
    const uint64_t bytesPerSecond = uint64_t(format_.nSamplesPerSec) * frameBytes_;
    const auto ms = static_cast<int64_t>(left * 1000 / bytesPerSecond);
    return std::chrono::milliseconds(std::clamp<int64_t>(ms, 1, kPollMs));
}

void WaveDevice::run()
{
    playerThreadOf = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!notices_.empty()) {
            std::vector<Notice> batch;
            // Taking the whole batch keeps the order of the notices, while callbacks may queue
            // more into the emptied list.
            batch.swap(notices_);
            lock.unlock();
            for (const Notice& notice : batch)
                target_.notify(handle_, notice.message, notice.param);
            lock.lock();
            // Counted only after the callbacks have returned, so a waiting reset cannot return
            // while one of its notices is still being handled.
            noticesDelivered_ += batch.size();
            delivered_.notify_all();
            continue;
        }
        if (stopping_)
            break;
        feedLocked();
        retireLocked();
        // Notices just queued by retireLocked must go out before sleeping, because their wake-up
        // came while this thread was not waiting.
        if (!notices_.empty())
            continue;
        if (auto wait = nextWakeLocked())
            wake_.wait_for(lock, *wait);
        else
            wake_.wait(lock);
    }
    playerThreadOf = nullptr;
}

}  // namespace oaudio
