// Doubles for the scheduler's tests: a station list that records what it is
// asked, plays and records a station as the real one does (each activity
// started and stopped alone) and reports starts and stops on a later turn
// of the loop, a dial-up service with a fixed phone book, and a host that
// wires them to a real task queue and records log lines and message boxes.
#pragma once

#include "views/scheduler/scheduler_host.h"
#include "views/scheduler/task_manager.h"

#include "app/services/station_services.h"

#include <QObject>

#include <deque>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

class FakeStationList : public IStationList {
public:
    struct Call {
        std::string what;  // "play", "record", "stop play", "stop record"
        long station;
        bool hasLogon;
        std::string login;
    };

    // Stations with ids 1.. and these descriptions.
    void SetStations(const std::vector<std::string>& names);
    // Reports the end of the running station (as a failure when bFailed).
    void EndRun(BOOL bFailed);
    // Reports that a station that never started has ended (a failed start).
    void FailStart(long nStationId);
    // When false, a start request does not start (the station never answers).
    bool startsRuns = true;
    // While set, the list reports a recording still being finished.
    bool finishingRecording = false;

    void LoadLocations() override {}
    int AddLocation(LOCATION_ENTRY*) override { return -1; }
    void RunDefaultAction(int) override {}
    void ImportList(const std::string&, BOOL) override {}
    BOOL IsPlaying(int nRow) override;
    BOOL IsRecording(int nRow) override;
    int SelectActiveItems() override { return 0; }
    std::string GetLocationUrl(int) override { return {}; }
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) override;
    BOOL GetLocation(UINT nStationId, LOCATION_ENTRY* pEntry) override;
    UINT GetLocationId(int nRow) override;
    BOOL AddObserver(ITaskObserver* pObserver) override;
    int FindById(long nStationId) override;
    BOOL CanPlay() override { return !m_bStopping; }
    BOOL CanRecord(int nRow) override;
    void PlayLocation(long nStationId, const LOGON_INFO* pLogon) override;
    void RecordLocation(long nStationId, const LOGON_INFO* pLogon) override;
    void StopPlayLocation(long nStationId) override;
    void StopRecordLocation(long nStationId) override;

    long Active() const { return m_active; }
    std::vector<Call> calls;

private:
    // Whether the row is the active station's (kActiveRow: any).
    bool IsActiveRow(int nRow);
    void Start(long nStationId, bool bRecord);
    void Stop(long nStationId, bool bRecord);

    // Reports still queued when the list goes are dropped with it.
    template <typename F>
    void Later(F f)
    {
        QMetaObject::invokeMethod(&m_context, std::move(f), Qt::QueuedConnection);
    }

    QObject m_context;
    std::vector<LOCATION_ENTRY> m_stations;
    std::vector<ITaskObserver*> m_observers;
    long m_active = 0;
    bool m_bPlaying = false;
    bool m_bRecording = false;
    bool m_bStopping = false;
};

class FakeRas : public ras::IRasService {
public:
    DWORD RasEnumEntries(std::vector<std::string>* names) override;
    DWORD RasGetEntryDialParams(const std::string& entry) override;
    DWORD RasDial(const std::string&, ras::RasDialNotifier, ras::HRASCONN*) override { return ras::ERROR_DIAL_REFUSED; }
    DWORD RasHangUp(const ras::HRASCONN& conn) override;
    DWORD RasGetConnectStatus(const ras::HRASCONN& conn, UINT* state) override;
    DWORD RasEnumConnections(std::vector<ras::RASCONN>* conns) override;

    std::vector<std::string> entries;
    DWORD enumError = 0;
    std::vector<ras::RASCONN> active;
    std::vector<std::string> hungUp;
};

class TestSchedulerHost : public ISchedulerHost {
public:
    // pTimers: the queue's timers; null for Qt's.
    explicit TestSchedulerHost(CTaskManager::ITimerHost* pTimers = nullptr);

    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog) override;
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) override { return stations.GetAllLocations(locations); }
    int QueueRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon, ITaskRunObserver* pObserver,
                 int nRunId) override
    {
        return queue.AddRun(nLocationId, nAction, nMinutes, pLogon, pObserver, nRunId);
    }
    void ForgetRuns(ITaskRunObserver* pObserver) override { queue.ForgetRunObserver(pObserver); }
    BOOL IsRecording(int nRow) override { return stations.IsRecording(nRow); }
    int MessageBox(QWidget* pParent, const std::string& text, UINT nType) override;
    ras::IRasService* GetRasService() override { return ras; }
    power::IPowerControl* GetPowerControl() override { return power; }

    // Whether a log line holds the text.
    bool Logged(const std::string& text, int nKind) const;

    FakeStationList stations;
    CTaskManager queue;
    ras::IRasService* ras = nullptr;
    power::IPowerControl* power = nullptr;
    std::vector<std::pair<std::string, int>> log;
    std::vector<std::string> messages;
    std::deque<int> answers;  // for message boxes; empty: IDYES or IDOK
};

}  // namespace orvane::test
