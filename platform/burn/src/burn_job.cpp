/*
 * Runs NeroBurn on a worker thread whose callbacks store progress, phase and log lines under
 * m_mutex, where Poll, TakeLogLines and Wait find them. Cancelling goes through an atomic flag
 * that the write asks for, so it needs no lock.
 */
#include "burn/burn_job.h"

#include <chrono>

BurnJob::~BurnJob()
{
    // Without the cancel first, the join would last until the whole disc is written.
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

bool BurnJob::Start(BurnDeviceHandle* device, BurnWriteRecord record, int speedKBs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state.running)
            return false;
    }
    // A finished write leaves its thread joinable, and assigning over a joinable std::thread ends
    // the process.
    if (m_thread.joinable())
        m_thread.join();
    m_record = std::move(record);
    m_cancel.store(false);
    {
        std::lock_guard lock(m_mutex);
        // Set before the thread exists, so a Poll or Wait right after Start already sees a running
        // write. Untaken log lines of an earlier write stay.
        m_state = BurnJobState{};
        m_state.running = true;
    }
    m_thread = std::thread(&BurnJob::Run, this, device, speedKBs);
    return true;
}

void BurnJob::Run(BurnDeviceHandle* device, int speedKBs)
{
    BurnProgress progress;
    progress.progress = [this](int percent) {
        std::lock_guard lock(m_mutex);
        m_state.percent = percent;
    };
    progress.aborted = [this] { return m_cancel.load(); };
    progress.addLogLine = [this](BurnLogKind kind, const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({kind, text});
    };
    progress.setPhase = [this](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_state.phase = text;
        m_state.percent = 0;
    };
    const int result = NeroBurn(device, m_record, speedKBs, progress);
    // The sources are done with; files they hold are closed now.
    m_record.tracks.clear();
    std::lock_guard lock(m_mutex);
    m_state.result = result;
    m_state.running = false;
    m_state.finished = true;
    m_ended.notify_all();
}

BurnJobState BurnJob::Poll() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::vector<BurnLogLine> BurnJob::TakeLogLines()
{
    std::lock_guard lock(m_mutex);
    std::vector<BurnLogLine> lines;
    lines.swap(m_lines);
    return lines;
}

bool BurnJob::Wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // True at once when no write was started.
    return m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_state.running; });
}
