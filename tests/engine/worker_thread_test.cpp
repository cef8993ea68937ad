/*
 * Runs worker threads through start, stop request and wait, checking the state and thread handle
 * each step leaves on the shared WorkerThread record. A thread body polls worker_running and marks
 * itself ended as its last act, or just before starting a successor on the same record. The
 * stopping side requests the stop, unblocks whatever the body is waiting on, and then waits. The
 * tests use atomics as gates to bring both threads to a known point before the next step.
 */
#include "engine/rip_errors.h"
#include "engine/socklib.h"
#include "engine/worker_thread.h"
#include "support/icy_script_server.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace orvane::engine;

namespace {

// A worker that reads its source until it is asked to stop.
struct Reader {
    WorkerThread worker;
    SourceSocket source;
    std::atomic<int> lastRead{0};
    // Counted after the worker_running check and before the read, so a value of 2 means the first
    // read returned data and a second read will be made whatever happens to the stop flag.
    std::atomic<int> loops{0};

    static void run(void* argument)
    {
        auto* self = static_cast<Reader*>(argument);
        unsigned char buffer[256];
        while (worker_running(&self->worker)) {
            ++self->loops;
            const int got = socklib_read(&self->source, buffer, sizeof buffer);
            self->lastRead = got;
            // Zero and negative results end the loop as well as SOCKET_CLOSED; lastRead keeps the
            // value that ended it.
            if (got == SOCKET_CLOSED || got <= 0) {
                break;
            }
        }
        worker_mark_ended(&self->worker);
    }
};

}  // namespace

TEST(WorkerThread, StopProtocolEndsAReaderBlockedOnItsSource)
{
    orvane::test::IcyScriptServer server;
    server.addScript(orvane::test::IcyScript().send(std::string(256, 'a')).stall());
    Reader reader;
    ASSERT_EQ(socklib_startup(), 0);
    ASSERT_EQ(socklib_connect(&reader.source, "127.0.0.1", static_cast<uint16_t>(server.port())), 0);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socklib_send(&reader.source, request.data(), request.size()), static_cast<int>(request.size()));
    ASSERT_EQ(worker_start(&reader.worker, &Reader::run, &reader), 0);
    while (reader.loops < 2) {
        std::this_thread::yield();
    }
    // The stop request alone does not wake a thread blocked in the read; closing the source does.
    // The second read is already certain here, so lastRead must end as SOCKET_CLOSED.
    worker_request_stop(&reader.worker);
    socklib_close(&reader.source);
    worker_wait_end(&reader.worker);
    EXPECT_EQ(worker_state(&reader.worker), WORKER_ENDED);
    EXPECT_EQ(reader.lastRead.load(), SOCKET_CLOSED);
    EXPECT_EQ(reader.worker.handle, nullptr);
}

TEST(WorkerThread, WaitReturnsAtOnceForEndedOrUnaskedWorkers)
{
    WorkerThread idle;
    worker_wait_end(&idle);
    EXPECT_EQ(worker_state(&idle), WORKER_ENDED);

    // Static, because the thread body is a lambda without captures and could not reach a local
    // variable.
    static std::atomic<bool> release{false};
    WorkerThread busy;
    ASSERT_EQ(worker_start(
                  &busy,
                  [](void* argument) {
                      auto* self = static_cast<WorkerThread*>(argument);
                      while (!release) {
                          std::this_thread::yield();
                      }
                      worker_mark_ended(self);
                  },
                  &busy),
              0);
    worker_wait_end(&busy);  // never asked to stop: returns, keeps the thread
    EXPECT_TRUE(worker_running(&busy));
    EXPECT_NE(busy.handle, nullptr);
    // The body watches only release, never worker_running, so a stop request by itself would leave
    // the last wait with a thread that keeps spinning.
    release = true;
    worker_request_stop(&busy);
    worker_wait_end(&busy);
    EXPECT_EQ(busy.handle, nullptr);
}

TEST(WorkerThread, AWorkerMayStartItsSuccessor)
{
    // The reconnect path: the rip thread ends itself and starts the next
    // rip thread on the same record; both are joined by the stopper.
    struct Chain {
        WorkerThread worker;
        std::atomic<int> generation{0};
    };
    static Chain chain;
    auto body = [](void*) {
        chain.generation++;
        worker_mark_ended(&chain.worker);
        ASSERT_EQ(worker_start(&chain.worker,
                               [](void*) {
                                   chain.generation++;
                                   while (worker_running(&chain.worker)) {
                                       std::this_thread::yield();
                                   }
                                   worker_mark_ended(&chain.worker);
                               }),
                  0);
    };
    ASSERT_EQ(worker_start(&chain.worker, body), 0);
    // Generation 1 is the first body and 2 its successor. Waiting for 2 puts the stop after the
    // hand-over, so it is the successor that sees it.
    while (chain.generation < 2) {
        std::this_thread::yield();
    }
    worker_request_stop(&chain.worker);
    worker_wait_end(&chain.worker);
    EXPECT_EQ(worker_state(&chain.worker), WORKER_ENDED);
    EXPECT_EQ(chain.worker.handle, nullptr);
    EXPECT_TRUE(chain.worker.retired.empty());
}

TEST(WorkerThread, AStopDuringTheHandOverIsNotLost)
{
    // A stop that comes after the worker marked itself ended but before it
    // starts its successor: the successor must not start and run unstopped.
    struct HandOver {
        WorkerThread worker;
        std::atomic<bool> ended{false};
        std::atomic<bool> stopSent{false};
        // Starts at 1 because 0 means a successful start; the first thread overwrites it.
        std::atomic<int> startResult{1};
    };
    static HandOver handOver;
    ASSERT_EQ(worker_start(&handOver.worker,
                           [](void*) {
                               worker_mark_ended(&handOver.worker);
                               handOver.ended = true;
                               // Holds the first thread between its end mark and worker_start
                               // until the stop has been requested, which makes the narrow timing
                               // repeatable.
                               while (!handOver.stopSent) {
                                   std::this_thread::yield();
                               }
                               handOver.startResult = worker_start(&handOver.worker, [](void*) {
                                   while (worker_running(&handOver.worker)) {
                                       std::this_thread::yield();
                                   }
                                   worker_mark_ended(&handOver.worker);
                               });
                           }),
              0);
    while (!handOver.ended) {
        std::this_thread::yield();
    }
    worker_request_stop(&handOver.worker);
    // Set only after worker_request_stop has returned, so the worker_start that follows in the
    // first thread cannot run ahead of the request.
    handOver.stopSent = true;
    worker_wait_end(&handOver.worker);
    EXPECT_EQ(handOver.startResult, CANT_CREATE_THREAD);
    EXPECT_EQ(worker_state(&handOver.worker), WORKER_ENDED);
    EXPECT_EQ(handOver.worker.handle, nullptr);
    EXPECT_TRUE(handOver.worker.retired.empty());
}
