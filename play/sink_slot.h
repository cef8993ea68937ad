// A sink pointer that the playback threads call through. Detach waits for
// the calls that already hold the sink, so once it returns the sink is
// never called again: its owner may stop listening, drop what was posted
// so far or go away.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

template <class Sink>
class SinkSlot {
public:
    void Set(Sink* sink)
    {
        std::lock_guard lock(m_lock);
        m_sink = sink;
    }

    // The sink that was set, once no call holds it any more. Never from
    // inside a call through this slot.
    Sink* Detach()
    {
        std::unique_lock lock(m_lock);
        Sink* old = std::exchange(m_sink, nullptr);
        m_idle.wait(lock, [this] { return m_calls == 0; });
        return old;
    }

    // Runs call(sink) when a sink is set, without the lock: calls from
    // several threads run side by side.
    template <class Function>
    void Call(Function call)
    {
        Sink* sink = nullptr;
        {
            std::lock_guard lock(m_lock);
            if (!m_sink)
                return;
            sink = m_sink;
            ++m_calls;
        }
        call(*sink);
        std::lock_guard lock(m_lock);
        if (--m_calls == 0)
            m_idle.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_idle;  // the last call under way ended
    Sink* m_sink = nullptr;
    int m_calls = 0;  // calls under way
};
