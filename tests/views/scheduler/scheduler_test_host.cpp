/*
 * Stands in for the station list, the dial-up service and the host window that the scheduler works
 * against. The station list runs one station at a time, notes each play, record and stop request,
 * and tells its observers of starts and requested stops through Later, after the request has
 * returned. The dial-up fake answers from plain lists that a test fills. The host connects a task
 * queue to the stations and gathers log lines and message texts for the tests to inspect.
 */
#include "scheduler_test_host.h"

#include "app/app_messages.h"

#include <algorithm>

namespace orvane::test {

void FakeStationList::SetStations(const std::vector<std::string>& names)
{
    m_stations.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        LOCATION_ENTRY entry;
        // IDs start at 1 because 0 means no station here: with {"S1", "Fixture FM"} the second
        // gets ID 2 and sits in row 1.
        entry.ID = static_cast<UINT>(i + 1);
        entry.Description = names[i];
        entry.URL = "http://127.0.0.1:8000/" + std::to_string(i + 1);
        m_stations.push_back(entry);
    }
}

bool FakeStationList::IsActiveRow(int nRow)
{
    return m_active != 0 && (nRow == kActiveRow || nRow == FindById(m_active));
}

UINT FakeStationList::GetLocationId(int nRow)
{
    // While a stop is pending the station is still the active one but neither flag is set, so the
    // answer is already 0.
    if (nRow == kActiveRow)
        return static_cast<UINT>(m_bPlaying || m_bRecording ? m_active : 0);
    return nRow >= 0 && nRow < static_cast<int>(m_stations.size()) ? m_stations[nRow].ID : 0;
}

BOOL FakeStationList::IsPlaying(int nRow) { return IsActiveRow(nRow) && m_bPlaying; }

// finishingRecording makes every row report a recording, whatever the run's state.
BOOL FakeStationList::IsRecording(int nRow) { return finishingRecording || (IsActiveRow(nRow) && m_bRecording); }

BOOL FakeStationList::CanRecord(int nRow) { return IsActiveRow(nRow) || (m_active == 0 && !m_bStopping); }

// Each pointer is a new copy that nothing here frees, so releasing them falls to the caller.
int FakeStationList::GetAllLocations(std::list<LOCATION_ENTRY*>& locations)
{
    for (const LOCATION_ENTRY& station : m_stations)
        locations.push_back(new LOCATION_ENTRY(station));
    return static_cast<int>(m_stations.size());
}

BOOL FakeStationList::GetLocation(UINT nStationId, LOCATION_ENTRY* pEntry)
{
    const int row = FindById(nStationId);
    if (row < 0)
        return FALSE;
    *pEntry = m_stations[row];
    return TRUE;
}

BOOL FakeStationList::AddObserver(ITaskObserver* pObserver)
{
    // A second registration is refused, otherwise one event would reach the same observer twice.
    if (std::find(m_observers.begin(), m_observers.end(), pObserver) != m_observers.end())
        return FALSE;
    m_observers.push_back(pObserver);
    return TRUE;
}

int FakeStationList::FindById(long nStationId)
{
    for (size_t i = 0; i < m_stations.size(); ++i) {
        if (static_cast<long>(m_stations[i].ID) == nStationId)
            return static_cast<int>(i);
    }
    return -1;
}

void FakeStationList::PlayLocation(long nStationId, const LOGON_INFO* pLogon)
{
    // The request is noted before Start decides on it, so one that starts nothing still appears in
    // calls.
    calls.push_back({"play", nStationId, pLogon != nullptr, pLogon ? pLogon->Login : std::string()});
    Start(nStationId, false);
}

void FakeStationList::RecordLocation(long nStationId, const LOGON_INFO* pLogon)
{
    calls.push_back({"record", nStationId, pLogon != nullptr, pLogon ? pLogon->Login : std::string()});
    Start(nStationId, true);
}

void FakeStationList::StopPlayLocation(long nStationId)
{
    calls.push_back({"stop play", nStationId, false, {}});
    Stop(nStationId, false);
}

void FakeStationList::StopRecordLocation(long nStationId)
{
    calls.push_back({"stop record", nStationId, false, {}});
    Stop(nStationId, true);
}

void FakeStationList::Start(long nStationId, bool bRecord)
{
    if (FindById(nStationId) < 0 || !startsRuns || m_bStopping)
        return;
    // Moving to another station drops the old one's activities without telling observers that it
    // stopped.
    if (m_active != nStationId) {
        m_active = nStationId;
        m_bPlaying = m_bRecording = false;
    }
    bool& activity = bRecord ? m_bRecording : m_bPlaying;
    // Asking again for an activity that is already on sends no second start notice.
    if (activity)
        return;
    activity = true;
    Later([this, nStationId, bRecord] {
        // Looping over a copy lets an observer register another one from its callback without
        // invalidating the loop.
        const std::vector<ITaskObserver*> observers = m_observers;
        for (ITaskObserver* observer : observers) {
            if (bRecord)
                observer->OnRecordStarted(nStationId);
            else
                observer->OnPlayStarted(nStationId);
        }
    });
}

void FakeStationList::Stop(long nStationId, bool bRecord)
{
    if (m_active != nStationId || m_bStopping)
        return;
    (bRecord ? m_bRecording : m_bPlaying) = false;
    // Playing and recording share one run. If both are on, stopping the recording leaves the
    // station playing, and the run ends only when the second is stopped too.
    if (m_bPlaying || m_bRecording)
        return;
    // Until EndRun clears this, further starts and stops are ignored. The active station is kept
    // so that EndRun can still report it.
    m_bStopping = true;
    Later([this] { EndRun(FALSE); });
}

// Observers are told before this returns. The state is reset first, so an observer that starts the
// next station from its callback finds the list idle; the ended station's ID is saved for that
// reason.
void FakeStationList::EndRun(BOOL bFailed)
{
    const long station = m_active;
    m_active = 0;
    m_bPlaying = false;
    m_bRecording = false;
    m_bStopping = false;
    const std::vector<ITaskObserver*> observers = m_observers;
    for (ITaskObserver* observer : observers)
        observer->OnLocationStopped(station, bFailed);
}

// Reports a failure for a station without touching the current run, so the station need not be
// active.
void FakeStationList::FailStart(long nStationId)
{
    const std::vector<ITaskObserver*> observers = m_observers;
    for (ITaskObserver* observer : observers)
        observer->OnLocationStopped(nStationId, TRUE);
}

DWORD FakeRas::RasEnumEntries(std::vector<std::string>* names)
{
    // On an error the caller's list is left unchanged.
    if (enumError)
        return enumError;
    *names = entries;
    return 0;
}

DWORD FakeRas::RasGetEntryDialParams(const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end() ? 0
                                                                             : ras::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

DWORD FakeRas::RasHangUp(const ras::HRASCONN& conn)
{
    auto it = std::find_if(active.begin(), active.end(), [&](const ras::RASCONN& c) { return c.hrasconn == conn; });
    if (it == active.end())
        return ras::ERROR_INVALID_HANDLE_RAS;
    // The name is copied before the erase, which invalidates the iterator.
    hungUp.push_back(it->szEntryName);
    active.erase(it);
    return 0;
}

DWORD FakeRas::RasGetConnectStatus(const ras::HRASCONN& conn, UINT* state)
{
    for (const ras::RASCONN& c : active) {
        if (c.hrasconn == conn) {
            *state = ras::RASCS_Connected;
            return 0;
        }
    }
    return ras::ERROR_INVALID_HANDLE_RAS;
}

DWORD FakeRas::RasEnumConnections(std::vector<ras::RASCONN>* conns)
{
    *conns = active;
    return 0;
}

TestSchedulerHost::TestSchedulerHost(CTaskManager::ITimerHost* pTimers)
    : queue(&stations, nullptr, pTimers, [this](const std::string& text, int nKind) { log.emplace_back(text, nKind); })
{
    // Without this the queue would not hear of starts and ends, and its tasks could not follow the
    // station's run.
    stations.AddObserver(queue.GetTaskObserver());
}

void TestSchedulerHost::AddLogEntry(const std::string& text, int nKind, BOOL) { log.emplace_back(text, nKind); }

int TestSchedulerHost::MessageBox(QWidget*, const std::string& text, UINT nType)
{
    messages.push_back(text);
    // Prepared answers are used up in order. Once they run out, a yes/no question gets Yes and a
    // plain message gets OK.
    if (!answers.empty()) {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return (nType & MB_YESNO) ? IDYES : IDOK;
}

bool TestSchedulerHost::Logged(const std::string& text, int nKind) const
{
    // The kind must match exactly, but the text may be any part of the line.
    return std::any_of(log.begin(), log.end(), [&](const auto& line) {
        return line.second == nKind && line.first.find(text) != std::string::npos;
    });
}

}  // namespace orvane::test
