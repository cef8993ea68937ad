/*
 * Holds the relay's thread in WaitToDeliver until the gate is open and every attached flow has
 * joined and received enough, or until the gate closes. The calls that can free it change the
 * state under the mutex and wake it to test MayDeliver again. Reset comes before Attach, as it
 * clears the flows, and Attach before Open.
 */
#include "servers/asfcatch/relay_gate.h"

#include "wmf/sink_burst.h"

#include <algorithm>

void CRelayGate::Reset()
{
    std::lock_guard lock(m_mutex);
    for (Flow& flow : m_flows)
        flow = Flow();
    m_open = false;
    m_closed = false;
    m_delivered = 0;
}

void CRelayGate::Open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_changed.notify_all();
}

void CRelayGate::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void CRelayGate::Attach(Consumer consumer)
{
    std::lock_guard lock(m_mutex);
    Flow& flow = m_flows[consumer];
    flow = Flow();
    flow.attached = true;
    // A consumer that comes to a running relay starts with the sink's last
    // seconds; its times count from there.
    constexpr auto kSinkBurst = static_cast<ULONGLONG>(owmf::kNetworkSinkBurst);
    // Placed a second earlier than the burst alone gives, so an inexact guess holds the relay back
    // rather than letting it run ahead.
    flow.offset = m_delivered > kSinkBurst + kSecond ? m_delivered - kSinkBurst - kSecond : 0;
}

void CRelayGate::Joined(Consumer consumer)
{
    {
        std::lock_guard lock(m_mutex);
        m_flows[consumer].joined = true;
    }
    m_changed.notify_all();
}

void CRelayGate::Received(Consumer consumer, ULONGLONG time)
{
    std::lock_guard lock(m_mutex);
    Flow& flow = m_flows[consumer];
    if (time <= flow.received)
        return;
    flow.received = time;
    m_changed.notify_all();
}

void CRelayGate::Detach(Consumer consumer)
{
    {
        std::lock_guard lock(m_mutex);
        m_flows[consumer].attached = false;
    }
    m_changed.notify_all();
}

bool CRelayGate::MayDeliver(ULONGLONG time) const
{
    if (!m_open)
        return false;
    // A detached flow never holds the relay. With offset 0 and 3 s received, delivery may reach 13
    // s.
    return std::all_of(std::begin(m_flows), std::end(m_flows), [&](const Flow& flow) {
        return !flow.attached || (flow.joined && flow.offset + flow.received + kLead >= time);
    });
}

bool CRelayGate::WaitToDeliver(ULONGLONG time)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || MayDeliver(time); });
    // Closing wins even when the time could be delivered.
    if (m_closed)
        return false;
    m_delivered = std::max(m_delivered, time);
    return true;
}
