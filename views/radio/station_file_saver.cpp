#include "views/radio/station_file_saver.h"

#include "app/app_messages.h"

#include "win32/atomic_file.h"

#include <cstring>

CStationFileSaver::CStationFileSaver(std::string path, TextSource text, Reporter report, Writer write)
    : m_strPath(std::move(path)), m_text(std::move(text)), m_report(std::move(report)), m_write(std::move(write))
{
    if (!m_write)
        m_write = [](const std::string& file, const std::string& contents) {
            return owin32::saveFileAtomically(file, contents);
        };
    m_timer.setSingleShot(true);
    // A coarse timer may report more time left than it was started with,
    // which would let a stream of changes put the save off.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Save(false); });
}

void CStationFileSaver::Changed(Urgency urgency)
{
    const int delayMs = urgency == Urgency::Soon ? kSoonMs : kLaterMs;
    // A save already due keeps its time when it comes as soon: a steady
    // stream of changes is written once a delay, not never.
    if (m_timer.isActive() && m_timer.remainingTime() <= delayMs)
        return;
    m_timer.start(delayMs);
}

void CStationFileSaver::SetSaved(std::string text)
{
    m_strSaved = std::move(text);
    m_bSavedKnown = true;
}

int CStationFileSaver::Save(bool bForce)
{
    m_timer.stop();
    std::string text;
    int error = m_text(&text);
    if (error == 0 && (bForce || !m_bSavedKnown || text != m_strSaved))
        error = m_write(m_strPath, text);
    if (error == 0) {
        m_strSaved = std::move(text);
        m_bSavedKnown = true;
        if (m_bFailureReported) {
            m_bFailureReported = false;
            m_report("The station list " + m_strPath + " is saved again", LOG_SUCCESS);
        }
        return 0;
    }
    if (!m_bFailureReported) {
        m_bFailureReported = true;
        m_report("Cannot save the station list " + m_strPath + ": " + std::strerror(error) +
                     "; the file keeps the stations it had, and saving is tried again",
                 LOG_ERROR);
    }
    // The disk may have room again later, also when the list does not change.
    Changed(Urgency::Later);
    return error;
}
