// Keeps the station file on disk up to date while the program runs, so a
// crash, a kill or a power cut loses no station. The station list tells it
// of every change; the changes of a burst (an import, a drag, what one turn
// of the loop brings) are written once, a moment later, and the figures that
// change all the time a station runs wait longer. The list's rows are taken
// on the UI thread; their text is made and written on a writer thread of the
// saver's own, so a long list or a slow disk never holds the window up. A
// text equal to the one last written writes nothing. A write that fails
// leaves the old file whole (the file is replaced at once or not at all), is
// reported once until a write succeeds again, and is tried again later.
//
// Threads: everything public runs on the UI thread. The writer thread runs
// the text jobs and the writer, one job at a time, and posts each result
// back; the members below m_mutex are shared with it under that lock.
#pragma once

#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CStationFileSaver : public QObject {
    Q_OBJECT
public:
    enum class Urgency {
        Soon,  // what the user did or a station's state: written a moment later
        Later,  // the running figures of a station (its size, its bitrate)
    };
    static constexpr int kSoonMs = 250;
    static constexpr int kLaterMs = 30000;

    // Makes the file's text from what was taken; 0 or an errno value. Runs
    // on the writer thread (or on the thread of Save).
    using TextJob = std::function<int(std::string* pText)>;
    // Takes what the list holds now (UI thread) as a job that makes the text.
    using Snapshot = std::function<TextJob()>;
    // Writes the whole text to the path; 0 or an errno value. Any thread.
    using Writer = std::function<int(const std::string& path, const std::string& text)>;
    // A line for the log (text, LOG_KIND); UI thread.
    using Reporter = std::function<void(const std::string& text, int nKind)>;

    // write: by default the file is replaced atomically.
    CStationFileSaver(std::string path, Snapshot snapshot, Reporter report, Writer write = {});
    // Waits for a write under way to end.
    ~CStationFileSaver() override;

    // The list changed: a save is due after the urgency's delay, unless one
    // is due sooner already.
    void Changed(Urgency urgency);
    // Saves now on this thread, once a write under way has ended; also when
    // nothing changed when bForce. 0 or an errno value.
    int Save(bool bForce);
    // A save is due or under way.
    bool IsPending() const { return m_timer.isActive() || m_nOutstanding > 0; }
    // The time until the save that is due; -1 when none is.
    int GetPendingMs() const { return m_timer.isActive() ? m_timer.remainingTime() : -1; }
    const std::string& GetPath() const { return m_strPath; }

private:
    struct Job {
        TextJob make;
        unsigned generation;
    };

    // Hands what the list holds now to the writer thread.
    void Submit();
    void WriterLoop();
    // Writes text unless it is the one last written (or bForce); any thread.
    int WriteText(const std::string& text, bool bForce);
    // The result of the writer thread's job, on the UI thread.
    void OnWritten(int error, unsigned generation);
    // Tells the log of a failure (once) and of the end of one; tries again later.
    void Reported(int error);
    // Ends the writer thread after its job under way; a job not begun is dropped.
    void StopWriter();

    const std::string m_strPath;
    const Snapshot m_snapshot;
    const Reporter m_report;
    Writer m_write;
    QTimer m_timer;
    bool m_bFailureReported = false;
    int m_nOutstanding = 0;  // jobs handed over whose result has not come back
    unsigned m_nGeneration = 0;  // results of an earlier writer thread are let go

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_job;  // the next job; a newer one takes its place
    bool m_bStop = false;
    std::string m_strSaved;
    bool m_bSavedKnown = false;
    std::thread m_writer;
};
