// Arms work items with systemd user timers: for an item "Orvane task 7" the
// service template "orvane-Orvane\x20task\x207@.service", whose ExecStart is
// the item's program and parameters as an argument list (never a shell
// line), and the timer "orvane-Orvane\x20task\x207.timer", whose OnCalendar=
// is the next firing as a full date and time in UTC and whose Unit= is an
// instance of the template named after that firing, so a program still
// running from the last firing does not swallow the next one (it reaches
// the running program through the single-instance hand-over). Each change
// and each run arms the timer again. The
// units are written to the user's unit folder in every case; the user's
// manager is told only when one runs. Where none runs (a container, CI),
// items fire only while the program is open, and NoteWhenUnarmed says so.
// One thread at a time.
#pragma once

#include "tasksched/task_store.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tasksched {

// Said in the log and the README where no user manager runs.
OTASKSCHED_API extern const char* const kOnlyWhileOpenNote;

class OTASKSCHED_API CSystemdTimerActivator : public ITaskActivator {
public:
    using Clock = std::function<time_t()>;

    // unitFolder: where the units go. systemctl: the command that reaches the
    // user's manager ("systemctl", "--user"), empty when none runs.
    CSystemdTimerActivator(std::string unitFolder, std::vector<std::string> systemctl, Clock clock = nullptr);

    void Arm(const std::string& name, const TASK_WORK_ITEM& item) override;
    void Disarm(const std::string& name) override;

    bool ManagerAvailable() const { return !m_systemctl.empty(); }
    // Unit names without their suffix.
    static std::string UnitBaseName(const std::string& taskName);
    // The service template and the timer.
    std::string ServicePath(const std::string& taskName) const;
    std::string TimerPath(const std::string& taskName) const;
    // The last failure to write or arm, empty after a success.
    const std::string& LastError() const { return m_lastError; }

private:
    bool RunSystemctl(const std::vector<std::string>& arguments);

    std::string m_unitFolder;
    std::vector<std::string> m_systemctl;
    Clock m_clock;
    std::string m_lastError;
};

// The activator for this user: units in $XDG_CONFIG_HOME/systemd/user, the
// manager reached when $XDG_RUNTIME_DIR/systemd/private exists. In a test
// run (ORVANE_TESTING set) only the program named by ORVANE_SYSTEMCTL is
// ever called, and nothing when it is unset.
OTASKSCHED_API std::unique_ptr<CSystemdTimerActivator> CreateUserTimerActivator();

// Parameters split as a Windows program splits its command line: blanks
// separate, double quotes group.
OTASKSCHED_API std::vector<std::string> SplitParameters(const std::string& parameters);
// An ExecStart= value that systemd reads back as exactly these arguments.
OTASKSCHED_API std::string FormatExecStart(const std::vector<std::string>& argv);
// The OnCalendar= value of an instant: "YYYY-MM-DD HH:MM:SS UTC".
OTASKSCHED_API std::string FormatCalendarUtc(time_t instant);

}  // namespace tasksched
