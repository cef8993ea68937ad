// Runs one NeroBurn on a thread of its own, so that the UI thread never
// waits inside a write: the UI starts the job, polls its state on a timer,
// takes its log lines and may cancel it. Every log line is kept until it is
// taken. Start, Cancel, Poll, TakeLogLines and Wait may be called from any
// thread; the destructor cancels a running write and waits for its end.
#pragma once

#include "burn/burn_api.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BurnLogLine {
    BurnLogKind kind = BurnLogKind::Info;
    std::string text;
};

struct BurnJobState {
    bool running = false;
    bool finished = false;
    int percent = 0;  // of the current phase
    std::string phase;
    int result = kBurnOk;  // a BurnResult once finished
};

class OBURN_API BurnJob {
public:
    BurnJob() = default;
    ~BurnJob();
    BurnJob(const BurnJob&) = delete;
    BurnJob& operator=(const BurnJob&) = delete;

    // Starts writing the record to the device, which stays the caller's and
    // must outlive the job. False when this job already runs a write.
    bool Start(BurnDeviceHandle* device, BurnWriteRecord record, int speedKBs = 0);
    // Asks the write to stop; it ends with kBurnCancelled.
    void Cancel() { m_cancel.store(true); }
    BurnJobState Poll() const;
    std::vector<BurnLogLine> TakeLogLines();
    // Waits at most timeoutMs for the write to end; true when it has.
    bool Wait(int timeoutMs);

private:
    void Run(BurnDeviceHandle* device, int speedKBs);

    BurnWriteRecord m_record;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_ended;
    BurnJobState m_state;
    std::vector<BurnLogLine> m_lines;
};
