// Keeps the station file on disk up to date while the program runs, so a
// crash, a kill or a power cut loses no station. The station list tells it
// of every change; the changes of a burst (an import, a drag, what one turn
// of the loop brings) are written once, a moment later, and the figures that
// change all the time a station runs wait longer. A save whose text is the
// one last written writes nothing. A write that fails leaves the old file
// whole (the file is replaced at once or not at all), is reported once until
// a write succeeds again, and is tried again later. UI thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class CStationFileSaver : public QObject {
    Q_OBJECT
public:
    enum class Urgency {
        Soon,  // what the user did or a station's state: written a moment later
        Later,  // the running figures of a station (its size, its bitrate)
    };
    static constexpr int kSoonMs = 250;
    static constexpr int kLaterMs = 30000;

    // The file's text as the list holds it now; 0 or an errno value.
    using TextSource = std::function<int(std::string* pText)>;
    // Writes the whole text to the path; 0 or an errno value.
    using Writer = std::function<int(const std::string& path, const std::string& text)>;
    // A line for the log (text, LOG_KIND).
    using Reporter = std::function<void(const std::string& text, int nKind)>;

    // write: by default the file is replaced atomically.
    CStationFileSaver(std::string path, TextSource text, Reporter report, Writer write = {});

    // The list changed: a save is due after the urgency's delay, unless one
    // is due sooner already.
    void Changed(Urgency urgency);
    // The text the file holds (read at start): a save of that text writes nothing.
    void SetSaved(std::string text);
    // Saves now, also when nothing changed when bForce; 0 or an errno value.
    int Save(bool bForce);
    bool IsPending() const { return m_timer.isActive(); }
    int GetPendingMs() const { return m_timer.isActive() ? m_timer.remainingTime() : -1; }
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
    TextSource m_text;
    Reporter m_report;
    Writer m_write;
    QTimer m_timer;
    std::string m_strSaved;
    bool m_bSavedKnown = false;
    bool m_bFailureReported = false;
};
