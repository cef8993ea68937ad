/*
 * Moves messages from the win32 queue to their windows in bounded batches. The notifier and the
 * timer both lead to Pump, which ends by setting the timer again, since dispatched messages may
 * have changed the queue's timers.
 */
#include "app/framework/message_pump.h"

#include "win32/message.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdint>

#include <unistd.h>

namespace {
// Messages dispatched per wake-up before Qt gets to paint and take input again.
constexpr int kMessagesPerBatch = 256;
}  // namespace

CMessagePump::CMessagePump(QObject* parent) : QObject(parent), m_eventFd(GetMessageQueueEventFd())
{
    m_pNotifier = new QSocketNotifier(m_eventFd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CMessagePump::Pump);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMessagePump::Pump);
    ScheduleTimer();
}

CMessagePump::~CMessagePump() = default;

void CMessagePump::Pump()
{
    // The wake-up is cleared before the queue is read, so a message posted during the loop signals
    // again instead of being lost.
    uint64_t count = 0;
    [[maybe_unused]] ssize_t cleared = read(m_eventFd, &count, sizeof count);

    MSG msg{};
    int dispatched = 0;
    for (; dispatched < kMessagesPerBatch && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++dispatched) {
        if (msg.message == WM_QUIT) {
            QCoreApplication::exit(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessage(&msg);
    }
    // More waiting: come back after Qt has had its turn.
    if (dispatched == kMessagesPerBatch) {
        // With 300 messages waiting, this run dispatches 256 and the write wakes Pump again for
        // the other 44.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(m_eventFd, &one, sizeof one);
    }
    ScheduleTimer();
}

void CMessagePump::ScheduleTimer()
{
    DWORD delayMs = GetMessageQueueTimerDelay();
    // INFINITE is tested first, or the clamp below would turn it into a very long timer.
    if (delayMs == INFINITE)
        m_timer.stop();
    else
        m_timer.start(static_cast<int>(std::min<DWORD>(delayMs, INT32_MAX)));
}
