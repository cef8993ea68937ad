// Runs the stored tasks while the program is open, where no user manager
// arms them: waits for the next firing among the tasks of the store and
// hands the numbers of the tasks due then to the runner, as a task the
// system started would come in through the hand-over. Firings missed while
// the machine slept run once, late, as a timer's would. The store is read again after every firing
// and at least every ten minutes, so new and changed tasks and a clock that
// jumps (a suspend, a clock change) are seen. UI thread.
#pragma once

#include "tasksched/task_store.h"

#include <QObject>
#include <QTimer>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

class CTaskClock : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<time_t()>;
    using Runner = std::function<void(int nTaskId)>;

    static constexpr int kLookAgainSeconds = 600;

    // store: borrowed. clock: null for the system clock.
    CTaskClock(tasksched::CFileTaskStore* store, Runner run, QObject* parent = nullptr, Clock clock = nullptr);

    // Finds the next firing after the last one handled (or now, at first).
    void Rearm();
    // The firing waited for; 0 for none.
    time_t NextFiring() const { return m_next; }
    // The tasks due at it.
    const std::vector<int>& NextTaskIds() const { return m_nextIds; }

private:
    void OnTimeout();

    tasksched::CFileTaskStore* m_pStore;
    Runner m_run;
    Clock m_clock;
    QTimer m_timer;
    time_t m_handledUntil;
    time_t m_next = 0;
    std::vector<int> m_nextIds;
};
