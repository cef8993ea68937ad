#include "views/radio/station_file_saver.h"

#include "app/app_messages.h"

#include "win32/atomic_file.h"

#include <cstring>

CStationFileSaver::CStationFileSaver(std::string path, Snapshot snapshot, Reporter report, Writer write)
    : m_strPath(std::move(path)),
      m_snapshot(std::move(snapshot)),
      m_report(std::move(report)),
      m_write(std::move(write))
{
    if (!m_write)
        m_write = [](const std::string& file, const std::string& contents) {
            return owin32::saveFileAtomically(file, contents);
        };
    m_timer.setSingleShot(true);
    // A coarse timer may report more time left than it was started with,
    // which would let a stream of changes put the save off.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CStationFileSaver::Submit);
}

CStationFileSaver::~CStationFileSaver() { StopWriter(); }

void CStationFileSaver::Changed(Urgency urgency)
{
    const int delayMs = urgency == Urgency::Soon ? kSoonMs : kLaterMs;
    // A save already due keeps its time when it comes as soon: a steady
    // stream of changes is written once a delay, not never.
    if (m_timer.isActive() && m_timer.remainingTime() <= delayMs)
        return;
    m_timer.start(delayMs);
}

int CStationFileSaver::Save(bool bForce)
{
    m_timer.stop();
    StopWriter();
    std::string text;
    int error = m_snapshot()(&text);
    if (error == 0)
        error = WriteText(text, bForce);
    Reported(error);
    return error;
}

void CStationFileSaver::Submit()
{
    Job job{m_snapshot(), m_nGeneration};
    {
        std::lock_guard lock(m_mutex);
        if (!m_job)
            ++m_nOutstanding;
        m_job = std::move(job);
        if (!m_writer.joinable()) {
            m_bStop = false;
            m_writer = std::thread(&CStationFileSaver::WriterLoop, this);
        }
    }
    m_wake.notify_one();
}

void CStationFileSaver::WriterLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_job; });
        if (m_bStop)
            return;
        Job job = std::move(*m_job);
        m_job.reset();
        lock.unlock();
        std::string text;
        int error = job.make(&text);
        if (error == 0)
            error = WriteText(text, false);
        QMetaObject::invokeMethod(
            this, [this, error, generation = job.generation] { OnWritten(error, generation); }, Qt::QueuedConnection);
        lock.lock();
    }
}

int CStationFileSaver::WriteText(const std::string& text, bool bForce)
{
    {
        std::lock_guard lock(m_mutex);
        if (!bForce && m_bSavedKnown && text == m_strSaved)
            return 0;
    }
    const int error = m_write(m_strPath, text);
    if (error == 0) {
        std::lock_guard lock(m_mutex);
        m_strSaved = text;
        m_bSavedKnown = true;
    }
    return error;
}

void CStationFileSaver::OnWritten(int error, unsigned generation)
{
    if (generation != m_nGeneration)
        return;
    --m_nOutstanding;
    Reported(error);
}

void CStationFileSaver::Reported(int error)
{
    if (error == 0) {
        if (m_bFailureReported) {
            m_bFailureReported = false;
            m_report("The station list " + m_strPath + " is saved again", LOG_SUCCESS);
        }
        return;
    }
    if (!m_bFailureReported) {
        m_bFailureReported = true;
        m_report("Cannot save the station list " + m_strPath + ": " + std::strerror(error) +
                     "; the file keeps the stations it had, and saving is tried again",
                 LOG_ERROR);
    }
    // The disk may have room again later, also when the list does not change.
    Changed(Urgency::Later);
}

void CStationFileSaver::StopWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        m_job.reset();
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    // What the stopped thread still posts is not waited for.
    ++m_nGeneration;
    m_nOutstanding = 0;
}
