// How far the relay may run ahead of the ripper's own consumers, the player
// and the file writer, which read it through its port. The network sink
// gives a client that comes late only its last seconds, and lets go of one
// that falls too far behind; so the relay's delivery clock does not move on
// before every consumer it serves has joined, nor further than kLead ahead
// of the slowest. Whatever the station's pace and the machine's load, each
// consumer gets the stream from its first packet and nothing is dropped.
//
// Threads: the relay's runtime thread waits in WaitToDeliver; the
// consumers' runtime threads report what they joined and received; the
// apartment thread opens, closes, attaches and detaches. All under one
// mutex.
#pragma once

#include "win32/types.h"

#include <condition_variable>
#include <mutex>

class CRelayGate {
public:
    enum Consumer { kPlayer, kFileWriter, kConsumers };

    // Stream time in 100-ns units.
    static constexpr ULONGLONG kSecond = 10000000;
    // How far the relay may be ahead of what a consumer received.
    static constexpr ULONGLONG kLead = 10 * kSecond;

    // A new connection of the relay: nothing attached, deliveries held
    // until Open.
    void Reset();
    // The consumers wanted at the start are attached: the relay may go on
    // as they allow.
    void Open();
    // The relay stops: every wait ends.
    void Close();

    // A consumer starts reading the relay (before its reader opens).
    void Attach(Consumer consumer);
    // It has the stream: its play request was answered.
    void Joined(Consumer consumer);
    // It has received the stream up to time (its own times, from its first
    // sample).
    void Received(Consumer consumer, ULONGLONG time);
    // It no longer reads: stopped, ended or failed.
    void Detach(Consumer consumer);

    // Waits until the relay may deliver up to time. False when closed.
    bool WaitToDeliver(ULONGLONG time);

private:
    struct Flow {
        bool attached = false;
        bool joined = false;
        ULONGLONG offset = 0;  // the relay's time of the consumer's first sample, as far as known
        ULONGLONG received = 0;
    };

    bool MayDeliver(ULONGLONG time) const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Flow m_flows[kConsumers];
    bool m_open = false;
    bool m_closed = false;
    ULONGLONG m_delivered = 0;  // the time the relay has delivered up to
};
