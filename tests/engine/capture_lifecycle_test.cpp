// The capture lifecycle: every event in every phase, and who owns, ends and
// waits for a capture.
#include "engine/capture_lifecycle.h"

#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using namespace orvane::engine;

namespace {

using P = CapturePhase;
using E = CaptureEvent;

constexpr P kPhases[] = {P::Idle, P::Connecting, P::Running, P::Reconnecting, P::Stopping};
constexpr E kEvents[] = {E::Start, E::Opened, E::Dropped, E::Failed, E::Stop, E::Ended};

// Brings a lifecycle owned by this thread into phase.
void bringTo(CaptureLifecycle& life, P phase)
{
    switch (phase) {
    case P::Idle: return;
    case P::Connecting: ASSERT_TRUE(life.start()); return;
    case P::Running:
        ASSERT_TRUE(life.start());
        ASSERT_TRUE(life.open());
        return;
    case P::Reconnecting:
        ASSERT_TRUE(life.start());
        ASSERT_TRUE(life.open());
        ASSERT_TRUE(life.drop());
        return;
    case P::Stopping:
        ASSERT_TRUE(life.start());
        life.fail();
        return;
    }
}

}  // namespace

TEST(CaptureLifecycle, EveryEventInEveryPhase)
{
    // The whole table; a blank is an event that does not belong there.
    const std::map<P, std::map<E, P>> table = {
        {P::Idle, {{E::Start, P::Connecting}}},
        {P::Connecting, {{E::Opened, P::Running}, {E::Failed, P::Stopping}, {E::Stop, P::Stopping}}},
        {P::Running, {{E::Dropped, P::Reconnecting}, {E::Failed, P::Stopping}, {E::Stop, P::Stopping}}},
        {P::Reconnecting,
         {{E::Opened, P::Running}, {E::Dropped, P::Reconnecting}, {E::Failed, P::Stopping}, {E::Stop, P::Stopping}}},
        {P::Stopping, {{E::Failed, P::Stopping}, {E::Stop, P::Stopping}, {E::Ended, P::Idle}}},
    };
    for (const P phase : kPhases) {
        for (const E event : kEvents) {
            SCOPED_TRACE(std::string(capture_event_name(event)) + " while " + capture_phase_name(phase));
            const auto& row = table.at(phase);
            const auto found = row.find(event);
            const std::optional<P> expected = found != row.end() ? std::optional<P>(found->second) : std::nullopt;
            EXPECT_EQ(capture_next_phase(phase, event), expected);

            // The object takes the same road, and stays put where the table
            // has a blank.
            CaptureLifecycle life;
            bringTo(life, phase);
            ASSERT_EQ(life.phase(), phase);
            bool taken = false;
            switch (event) {
            case E::Start: taken = life.start(); break;
            case E::Opened: taken = life.open(); break;
            case E::Dropped: taken = life.drop(); break;
            case E::Failed:
                life.fail();
                taken = true;
                break;
            case E::Stop: taken = life.stop() != CaptureLifecycle::StopAnswer::NothingToStop; break;
            case E::Ended:
                life.end();
                taken = true;
                break;
            }
            EXPECT_EQ(life.phase(), expected.value_or(phase));
            if (expected && event != E::Failed && event != E::Ended) {
                EXPECT_TRUE(taken);
            }
            if (!expected && event != E::Failed && event != E::Ended) {
                EXPECT_FALSE(taken);
            }
        }
    }
}

TEST(CaptureLifecycle, TheOwnerEndsTheOthersWait)
{
    // A stop on the owner's thread only asks; a stop from another thread
    // waits until the owner has ended the capture.
    CaptureLifecycle life;
    ASSERT_TRUE(life.start());
    EXPECT_TRUE(life.ownedHere());
    std::atomic<bool> interrupted{false};
    EXPECT_EQ(life.stop([&] { interrupted = true; }), CaptureLifecycle::StopAnswer::OwnerEnds);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(life.endCause(), CaptureEnd::StopFromOwner);
    // A start cannot go on once stopped: the owner ends the capture.
    EXPECT_FALSE(life.open());
    EXPECT_FALSE(life.unlessStopping([] {}));
    life.end();
    EXPECT_EQ(life.phase(), P::Idle);
    EXPECT_EQ(life.stop(), CaptureLifecycle::StopAnswer::NothingToStop);

    // The capture handed to another thread, which ends it when stopped.
    ASSERT_TRUE(life.start());
    std::atomic<DWORD> workerId{0};
    std::atomic<bool> ended{false};
    std::thread worker;
    int launched = -1;
    ASSERT_TRUE(life.open(
        [&](DWORD& owner) {
            std::atomic<bool> started{false};
            worker = std::thread([&] {
                workerId = GetCurrentThreadId();
                started = true;
                while (!life.waitForStop(std::chrono::milliseconds(10))) {}
                ended = true;
                life.end();
            });
            while (!started) {
                std::this_thread::yield();
            }
            owner = workerId;
            return 0;
        },
        &launched));
    EXPECT_EQ(launched, 0);
    EXPECT_FALSE(life.ownedHere());
    interrupted = false;
    EXPECT_EQ(life.stop([&] { interrupted = true; }), CaptureLifecycle::StopAnswer::WaitForEnd);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(life.endCause(), CaptureEnd::StopFromOutside);
    life.waitIdle();
    EXPECT_TRUE(ended);
    worker.join();

    // A second stop while the end is under way interrupts nothing again.
    ASSERT_TRUE(life.start());
    life.fail();
    EXPECT_EQ(life.endCause(), CaptureEnd::Failure);
    interrupted = false;
    EXPECT_EQ(life.stop([&] { interrupted = true; }), CaptureLifecycle::StopAnswer::OwnerEnds);
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(life.endCause(), CaptureEnd::Failure);
    life.end();
}

TEST(CaptureLifecycle, ALaunchThatFailsChangesNothing)
{
    CaptureLifecycle life;
    ASSERT_TRUE(life.start());
    int launched = 0;
    EXPECT_FALSE(life.open([](DWORD&) { return -26; }, &launched));
    EXPECT_EQ(launched, -26);
    EXPECT_EQ(life.phase(), P::Connecting);
    EXPECT_TRUE(life.ownedHere());
    life.fail();
    life.end();
}

TEST(CaptureLifecycle, StopsFromManyThreadsEndItOnce)
{
    // Many threads stop a running capture at once: the interrupt runs once,
    // every stopper returns only after the owner's end, and the phase comes
    // back to idle exactly once per round.
    for (int round = 0; round < 50; ++round) {
        CaptureLifecycle life;
        ASSERT_TRUE(life.start());
        std::atomic<int> interrupts{0};
        std::atomic<int> ends{0};
        std::thread owner;
        ASSERT_TRUE(life.open([&](DWORD& id) {
            std::atomic<DWORD> ownerId{0};
            owner = std::thread([&] {
                ownerId = GetCurrentThreadId();
                while (!life.waitForStop(std::chrono::milliseconds(1))) {}
                ++ends;
                life.end();
            });
            while (ownerId == 0) {
                std::this_thread::yield();
            }
            id = ownerId;
            return 0;
        }));
        std::vector<std::thread> stoppers;
        std::atomic<int> returned{0};
        for (int i = 0; i < 4; ++i) {
            stoppers.emplace_back([&] {
                // A late stopper may find the capture ended already.
                EXPECT_NE(life.stop([&] { ++interrupts; }), CaptureLifecycle::StopAnswer::OwnerEnds);
                life.waitIdle();
                EXPECT_EQ(ends.load(), 1);
                ++returned;
            });
        }
        for (std::thread& stopper : stoppers) {
            stopper.join();
        }
        owner.join();
        EXPECT_EQ(interrupts.load(), 1);
        EXPECT_EQ(returned.load(), 4);
        EXPECT_EQ(life.phase(), P::Idle);
    }
}
