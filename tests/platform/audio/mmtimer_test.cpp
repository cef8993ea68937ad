#include "audio/mmsystem.h"
#include "win32/clock.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 10000;

struct TickCounter {
    std::atomic<int> ticks{0};
    std::atomic<UINT> lastId{0};
    std::atomic<DWORD_PTR> lastUser{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller = std::this_thread::get_id();
    int killAt = 0;  // the callback kills its own timer at this tick
    HANDLE reached = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    int signalAt = 1;

    ~TickCounter() { CloseHandle(reached); }
};

void CALLBACK countTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* counter = reinterpret_cast<TickCounter*>(user);
    const int tick = ++counter->ticks;
    counter->lastId = id;
    counter->lastUser = user;
    if (std::this_thread::get_id() == counter->caller)
        counter->onCallerThread = true;
    if (tick == counter->killAt) {
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    }
    if (tick == counter->signalAt)
        SetEvent(counter->reached);
}

// Lets `ticks` periods of a second timer pass: a timer that should be silent
// would have ticked meanwhile, however slowly the machine runs.
void letPeriodsPass(UINT periodMs, int ticks)
{
    TickCounter witness;
    witness.signalAt = ticks;
    const UINT id = timeSetEvent(periodMs, 0, countTick, reinterpret_cast<DWORD_PTR>(&witness), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    const DWORD waited = WaitForSingleObject(witness.reached, kWaitMs);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);  // before the witness goes
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

}  // namespace

TEST(MultimediaTimer, PeriodicTicksUntilKilledAndNotAfter)
{
    TickCounter counter;
    counter.signalAt = 5;
    const UINT id = timeSetEvent(5, 0, countTick, reinterpret_cast<DWORD_PTR>(&counter), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(counter.reached, kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    const int ticks = counter.ticks;
    letPeriodsPass(5, 6);
    EXPECT_EQ(counter.ticks, ticks) << "a tick after timeKillEvent returned";
    EXPECT_EQ(counter.lastId, id);
    EXPECT_EQ(counter.lastUser, reinterpret_cast<DWORD_PTR>(&counter));
    EXPECT_FALSE(counter.onCallerThread);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, OneShotTicksOnce)
{
    TickCounter counter;
    const UINT id = timeSetEvent(1, 0, countTick, reinterpret_cast<DWORD_PTR>(&counter), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(counter.reached, kWaitMs), WAIT_OBJECT_0);
    letPeriodsPass(1, 20);
    EXPECT_EQ(counter.ticks, 1);
    timeKillEvent(id);  // harmless whether or not the timer has ended yet
}

TEST(MultimediaTimer, CallbackMayKillItsOwnTimer)
{
    TickCounter counter;
    counter.killAt = 3;
    counter.signalAt = 3;
    const UINT id = timeSetEvent(2, 0, countTick, reinterpret_cast<DWORD_PTR>(&counter), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(counter.reached, kWaitMs), WAIT_OBJECT_0);
    letPeriodsPass(2, 10);
    EXPECT_EQ(counter.ticks, 3);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM) << "already killed by its callback";

    // The ended timer's thread is collected; new timers still work.
    TickCounter next;
    const UINT nextId = timeSetEvent(1, 0, countTick, reinterpret_cast<DWORD_PTR>(&next), TIME_PERIODIC);
    ASSERT_NE(nextId, 0u);
    ASSERT_EQ(WaitForSingleObject(next.reached, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(nextId), TIMERR_NOERROR);
}

TEST(MultimediaTimer, SetsAnEventInPlaceOfACallback)
{
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const UINT id =
        timeSetEvent(3, 0, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    CloseHandle(event);
}

TEST(MultimediaTimer, RefusesBadArguments)
{
    TickCounter counter;
    const auto user = reinterpret_cast<DWORD_PTR>(&counter);
    EXPECT_EQ(timeSetEvent(0, 0, countTick, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(2000000, 0, countTick, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, countTick, user, TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);

    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, 1000u);
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps) - 1), TIMERR_STRUCT);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);

    const DWORD before = timeGetTime();
    Sleep(20);
    EXPECT_GE(timeGetTime() - before, 15u);
}

// Timers started and killed from several threads at once, some killing
// themselves: no callback outlives its kill and every thread is joined.
TEST(MultimediaTimer, ConcurrentStartAndKillIsRaceFree)
{
    std::vector<std::thread> threads;
    std::atomic<int> lateTicks{0};
    // A timer that killed itself may still be leaving its callback, so the
    // counters live until the end of the test.
    std::vector<std::deque<TickCounter>> counters(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                TickCounter& counter = counters[t].emplace_back();
                counter.killAt = (round + t) % 3 == 0 ? 2 : 0;
                const UINT id = timeSetEvent(1, 0, countTick, reinterpret_cast<DWORD_PTR>(&counter), TIME_PERIODIC);
                if (id == 0) {
                    ++lateTicks;
                    continue;
                }
                WaitForSingleObject(counter.reached, kWaitMs);
                if (counter.killAt) {
                    // Killed by itself: wait until its callback stopped ticking.
                    while (counter.ticks < 2)
                        Sleep(1);
                    Sleep(5);
                } else {
                    timeKillEvent(id);
                }
                const int ticks = counter.ticks;
                Sleep(3);
                if (counter.ticks != ticks)
                    ++lateTicks;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(lateTicks, 0);
    // Lets the timers that killed themselves leave their callbacks before
    // the counters go; any timer call then joins their threads.
    Sleep(20);
    timeKillEvent(0);
}
