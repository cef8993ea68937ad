// "pulse": plays through the PulseAudio server (PipeWire serves the same
// protocol). Each device has its own connection and stream, driven by a
// libpulse threaded main loop; every call here takes that loop's lock.
// Connecting is bounded in time, so a machine without a server fails the
// open instead of hanging. A server lost while playing turns the device into
// one that consumes at once, so no caller waits for blocks that never finish.
// Built as a module of its own (with libpulse), loaded at the first use.
#include "pulse_module.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

namespace oaudio {
namespace {

constexpr const char* kClientName = "Orvane";
constexpr const char* kStreamName = "Playback";
constexpr pa_usec_t kConnectTimeoutUsec = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kTargetLatencyUsec = 150 * PA_USEC_PER_MSEC;
constexpr uint32_t kServerDefault = static_cast<uint32_t>(-1);

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

class PulseBackend : public WaveOutBackend {
public:
    ~PulseBackend() override { close(); }

    MMRESULT open(const WAVEFORMATEX& format) override;
    size_t writable() override;
    void write(const uint8_t* data, size_t bytes) override;
    uint64_t played() override;
    void drain() override;
    void pause(bool paused) override;
    void flush() override;
    void close() override;
    std::string openFailure() const override
    {
        return failure_.empty() ? std::string() : "the PulseAudio sound server (" + failure_ + ")";
    }

private:
    static void onContextState(pa_context*, void* self) { static_cast<PulseBackend*>(self)->signal(); }
    static void onStreamState(pa_stream*, void* self) { static_cast<PulseBackend*>(self)->signal(); }
    static void onSuccess(pa_stream*, int, void* self) { static_cast<PulseBackend*>(self)->signal(); }
    static void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        auto* backend = static_cast<PulseBackend*>(self);
        backend->timedOut_ = true;
        backend->signal();
    }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    bool connectLocked();
    bool streamGoodLocked();
    void waitLocked(pa_operation* operation);
    uint64_t timeBytesLocked();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    uint32_t frameBytes_ = 1;
    bool timedOut_ = false;  // under the loop lock
    std::string failure_;  // why the open failed
    bool failed_ = false;  // the stream is gone: consume at once
    uint64_t written_ = 0;  // since the open or the last flush
    uint64_t base_ = 0;  // stream position at the last flush
    uint64_t heard_ = 0;
};

MMRESULT PulseBackend::open(const WAVEFORMATEX& format)
{
    spec_.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec_.rate = format.nSamplesPerSec;
    spec_.channels = static_cast<uint8_t>(format.nChannels);
    frameBytes_ = format.nBlockAlign;
    failure_.clear();
    if (!pa_sample_spec_valid(&spec_))
        return WAVERR_BADFORMAT;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return MMSYSERR_NOMEM;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    if (!context_)
        return MMSYSERR_NOMEM;
    pa_context_set_state_callback(context_, &PulseBackend::onContextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0)
        return MMSYSERR_ERROR;
    LoopLock lock(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval deadline {};
    pa_timeval_add(pa_gettimeofday(&deadline), kConnectTimeoutUsec);
    pa_time_event* timer = api->time_new(api, &deadline, &PulseBackend::onDeadline, this);
    const bool connected = connectLocked();
    api->time_free(timer);
    if (!connected) {
        failure_ = timedOut_ ? "no answer in " + std::to_string(kConnectTimeoutUsec / PA_USEC_PER_SEC) + " s"
                             : pa_strerror(pa_context_errno(context_));
        return MMSYSERR_NODRIVER;
    }
    return MMSYSERR_NOERROR;
}

bool PulseBackend::connectLocked()
{
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut_)
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
    stream_ = pa_stream_new(context_, kStreamName, &spec_, nullptr);
    if (!stream_)
        return false;
    pa_stream_set_state_callback(stream_, &PulseBackend::onStreamState, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = kServerDefault;
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec_));
    attributes.prebuf = kServerDefault;
    attributes.minreq = kServerDefault;
    attributes.fragsize = kServerDefault;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return false;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state) || timedOut_)
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

bool PulseBackend::streamGoodLocked()
{
    if (!failed_ && pa_stream_get_state(stream_) != PA_STREAM_READY)
        failed_ = true;
    return !failed_;
}

void PulseBackend::waitLocked(pa_operation* operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!streamGoodLocked()) {
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(operation);
}

uint64_t PulseBackend::timeBytesLocked()
{
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream_, &usec) < 0)
        return base_ + heard_;
    const uint64_t bytes = pa_usec_to_bytes(usec, &spec_);
    return bytes - bytes % frameBytes_;
}

size_t PulseBackend::writable()
{
    LoopLock lock(loop_);
    if (!streamGoodLocked())
        return SIZE_MAX / 2;
    const size_t size = pa_stream_writable_size(stream_);
    return size == static_cast<size_t>(-1) ? 0 : size;
}

void PulseBackend::write(const uint8_t* data, size_t bytes)
{
    LoopLock lock(loop_);
    written_ += bytes;
    if (streamGoodLocked() && pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        failed_ = true;
}

uint64_t PulseBackend::played()
{
    LoopLock lock(loop_);
    if (!streamGoodLocked())
        heard_ = written_;
    else {
        const uint64_t position = timeBytesLocked();
        if (position > base_)
            heard_ = std::max(heard_, std::min(position - base_, written_));
    }
    return heard_;
}

void PulseBackend::drain()
{
    LoopLock lock(loop_);
    // Below the prebuffer mark the server holds the data back until told to play.
    if (streamGoodLocked()) {
        if (pa_operation* operation = pa_stream_trigger(stream_, nullptr, nullptr))
            pa_operation_unref(operation);
    }
}

void PulseBackend::pause(bool paused)
{
    LoopLock lock(loop_);
    if (streamGoodLocked())
        waitLocked(pa_stream_cork(stream_, paused ? 1 : 0, &PulseBackend::onSuccess, this));
}

void PulseBackend::flush()
{
    LoopLock lock(loop_);
    written_ = 0;
    heard_ = 0;
    if (!streamGoodLocked())
        return;
    waitLocked(pa_stream_flush(stream_, &PulseBackend::onSuccess, this));
    waitLocked(pa_stream_update_timing_info(stream_, &PulseBackend::onSuccess, this));
    // New data goes in at the write index, which the flush moved back to
    // what the server has taken; it is heard once the clock passes there.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing && !timing->write_index_corrupt && timing->write_index >= 0)
        base_ = static_cast<uint64_t>(timing->write_index);
    else
        base_ = timeBytesLocked();
}

void PulseBackend::close()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        if (stream_) {
            // What is still in the server's buffer plays out (nothing after a reset).
            if (streamGoodLocked())
                waitLocked(pa_stream_drain(stream_, &PulseBackend::onSuccess, this));
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

}  // namespace

}  // namespace oaudio

extern "C" __attribute__((visibility("default"))) oaudio::WaveOutBackend* oaudio_pulse_create_backend()
{
    return new oaudio::PulseBackend();
}
