// Arms work items with systemd user timers: for an item "Orvane task 7" the
// service template "orvane-Orvane\x20task\x207@.service", whose ExecStart is
// the item's program and parameters as an argument list (never a shell
// line), and the timer "orvane-Orvane\x20task\x207.timer", whose OnCalendar=
// is the next firing as a full date and time in UTC (elapsing within a
// second of it, AccuracySec=1s) and whose Unit= is an instance of the
// template named after that firing, so a program still running from the
// last firing does not swallow the next one (it reaches the running program
// through the single-instance hand-over). The service carries the
// environment the activator was given (where the user's files are), and
// its working directory is one whose absence does not stop the start. Each
// change and each run arms the timer again. The units are written to the user's unit folder in every
// case; the user's manager is told only when one runs. Where none runs (a
// container, CI), items fire only while the program is open, and
// kOnlyWhileOpenNote says so.
//
// Arm, Disarm and ArmMany return at once: the files and the calls to
// systemctl (each bounded by a time-out) are made in order on a thread of
// the activator's own, every change that waits for it taken as one batch
// with one daemon-reload. Failures go to the reporter, on that thread.
// Changes may be told from any thread.
#pragma once

#include "tasksched/task_store.h"

#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tasksched {

// Said in the log and the README where no user manager runs.
OTASKSCHED_API extern const char* const kOnlyWhileOpenNote;

class OTASKSCHED_API CSystemdTimerActivator : public ITaskActivator {
public:
    using Clock = std::function<time_t()>;
    // Told of each failure, on the activator's thread; it must not call back.
    using Reporter = std::function<void(const std::string& error)>;
    // Variables given to every service, as name and value; never a secret
    // (unit files are readable by all).
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // unitFolder: where the units go. systemctl: the command that reaches the
    // user's manager ("systemctl", "--user"), empty when none runs.
    CSystemdTimerActivator(std::string unitFolder, std::vector<std::string> systemctl, Clock clock = nullptr,
                           Environment environment = {});
    // Finishes the changes told, then ends the thread.
    ~CSystemdTimerActivator() override;

    void Arm(const std::string& name, const TASK_WORK_ITEM& item) override;
    void Disarm(const std::string& name) override;
    void ArmMany(const std::vector<NamedItem>& items) override;

    // Waits until every change told so far is done.
    void Flush();
    // Null for none; once it returns, the reporter before it is not called any more.
    void SetReporter(Reporter reporter);

    bool ManagerAvailable() const { return !m_systemctl.empty(); }
    // Unit names without their suffix.
    static std::string UnitBaseName(const std::string& taskName);
    // The service template and the timer.
    std::string ServicePath(const std::string& taskName) const;
    std::string TimerPath(const std::string& taskName) const;
    // The last failure of the last batch done, empty after a success.
    std::string LastError() const;

private:
    // What an item's units are to be: written with these texts, or removed.
    struct Change {
        bool armed = false;
        std::string service;
        std::string timer;
        std::string problem;  // said once the units are written or removed
    };

    Change MakeChange(const std::string& name, const TASK_WORK_ITEM& item) const;
    void Queue(const std::map<std::string, Change>& changes);
    void Work();
    void Apply(const std::map<std::string, Change>& batch);
    // systemctl with command (a verb and its options), then the units.
    bool RunSystemctl(const std::vector<std::string>& command, const std::vector<std::string>& units);
    void Fail(const std::string& error);

    const std::string m_unitFolder;
    const std::vector<std::string> m_systemctl;
    const Clock m_clock;
    const Environment m_environment;

    mutable std::mutex m_mutex;  // guards the members below it
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<std::string, Change> m_pending;  // the latest change per item
    bool m_bWorking = false;
    bool m_bStopping = false;
    std::string m_lastError;
    std::thread m_thread;

    std::mutex m_reportMutex;  // held while the reporter runs
    Reporter m_reporter;
};

// The activator for this user: units in $XDG_CONFIG_HOME/systemd/user, the
// manager reached when $XDG_RUNTIME_DIR/systemd/private exists; the
// services get the environment given. In a test run (ORVANE_TESTING set)
// only the program named by ORVANE_SYSTEMCTL is ever called, and nothing
// when it is unset.
OTASKSCHED_API std::unique_ptr<CSystemdTimerActivator>
CreateUserTimerActivator(CSystemdTimerActivator::Environment environment = {});

// Parameters split as a Windows program splits its command line: blanks
// separate, double quotes group.
OTASKSCHED_API std::vector<std::string> SplitParameters(const std::string& parameters);
// An ExecStart= value that systemd reads back as exactly these arguments.
OTASKSCHED_API std::string FormatExecStart(const std::vector<std::string>& argv);
// An Environment= value that systemd reads back as exactly this variable;
// empty for one it would refuse (a bad name, a control character).
OTASKSCHED_API std::string FormatEnvironment(const std::string& name, const std::string& value);
// The OnCalendar= value of an instant: "YYYY-MM-DD HH:MM:SS UTC".
OTASKSCHED_API std::string FormatCalendarUtc(time_t instant);

}  // namespace tasksched
