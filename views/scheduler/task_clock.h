// Runs the stored tasks while the program is open, where no user manager
// arms them: waits for the next firing among the tasks of the store and
// hands the numbers of the tasks due then to the runner, as a task the
// system started would come in through the hand-over. The wait is a timer
// on the wall clock, so a firing comes on time after the machine slept
// (firings missed while it slept run once, late, as a timer's would) and a
// clock set forward or back is seen at once. The store is read again after
// every firing and after every change it is told of (OnStoreChanged). UI
// thread.
#pragma once

#include "tasksched/task_store.h"

#include "win32/unique_fd.h"

#include <QObject>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

class CTaskClock : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<time_t()>;
    using Runner = std::function<void(int nTaskId)>;

    // store: borrowed. clock: null for the system clock; another clock runs
    // at the system clock's pace from where it stands at each arming.
    CTaskClock(tasksched::CFileTaskStore* store, Runner run, QObject* parent = nullptr, Clock clock = nullptr);
    ~CTaskClock() override;

    // Tasks were added, changed or removed: the store is read again on the
    // next turn of the event loop. What fell due before still runs; a
    // changed task's firings before now do not.
    void OnStoreChanged();
    // The clock was set, or the machine woke: the firings are looked at anew.
    void OnClockChanged();
    // Finds the next firing after the last one handled (or now, at first).
    void Rearm();
    // The firing waited for; 0 for none.
    time_t NextFiring() const { return m_next; }
    // The tasks due at it.
    const std::vector<int>& NextTaskIds() const { return m_nextIds; }

private:
    void OnTimeout();
    void OnTimerReady();
    // The first firing after the last one handled of every task that has one.
    void ForEachFiring(const std::function<void(int nTaskId, time_t firing)>& visit) const;
    // Runs the tasks that fell due once the firing waited for has come.
    void RunDue();
    // What OnStoreChanged posts: the store read again after its changes.
    void ReadChangedStore();
    void WakeAt(time_t when);

    tasksched::CFileTaskStore* m_pStore;
    Runner m_run;
    bool m_bSystemClock;
    Clock m_clock;
    owin32::UniqueFd m_timer;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    // A read of the changed store waits for the next turn of the loop.
    bool m_bChangePosted = false;
    time_t m_handledUntil;
    time_t m_next = 0;
    std::vector<int> m_nextIds;
};
