/*
 * Turns work items into systemd unit texts and brings them to disk and to the user's manager on a
 * worker thread. Arm, ArmMany and Disarm build a Change per item on the caller's thread and put it
 * in m_pending through Queue. Work takes all that is pending as one batch, and Apply stops,
 * removes, writes, reloads and restarts in that order. m_mutex guards the queue and the state,
 * m_reportMutex the reporter; neither is held while systemctl runs. The free functions do the
 * quoting that the unit texts depend on.
 */
#include "tasksched/timer_units.h"

#include "tasksched/fire_time.h"

#include "make_folders.h"

#include "win32/atomic_file.h"
#include "win32/debug.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the child, so that systemctl sees the same session variables as this process.
extern char** environ;

namespace tasksched {

const char* const kOnlyWhileOpenNote =
    "No systemd user manager is running: scheduled tasks will only run while Orvane is open";

namespace {

// The limit holds for each call. A batch makes at most four (disable, daemon-reload, enable,
// restart), so Flush or the destructor may wait about a minute for one.
constexpr int kSystemctlTimeoutMs = 15000;
// A timer elapses within this of its firing.
constexpr int kAccuracySeconds = 1;

// Runs a program with its arguments, no shell, at most timeoutMs. Its exit
// code, or -1.
int runProgram(const std::vector<std::string>& argv, int timeoutMs)
{
    // The pointers borrow from argv, which outlives the call; the cast is there only because
    // posix_spawnp takes char* elements.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets no input to wait for, and its normal output is dropped. Its error output
    // stays that of this process.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    // The steady clock keeps the time-out right when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG returns at once while the child runs; the loop then sleeps 10 ms and asks again.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A double-quoted word of a unit file, C escapes and specifiers escaped;
// "$" doubled where systemd would expand variables.
std::string quoteWord(const std::string& word, bool expandsVariables)
{
    // For example, the word 5% "x" becomes "5%% \"x\"" with the outer quotes included. An empty
    // word becomes "", so it still counts as an argument.
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '%': out += "%%"; break;
        case '$': out += expandsVariables ? "$$" : "$"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// What systemd takes as a variable's value: UTF-8 without control
// characters but tab and line feed.
bool isPassableValue(const std::string& value)
{
    // Goes forward by whole UTF-8 sequences, so the control character test sees lead bytes only.
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return false;
        // The top bits of the lead byte give the length: 0xC3 & 0xE0 is 0xC0, so two bytes. A
        // stray continuation byte matches no row and gives 0.
        const size_t length = c < 0x80 ? 1
            : (c & 0xE0) == 0xC0       ? 2
            : (c & 0xF0) == 0xE0       ? 3
            : (c & 0xF8) == 0xF0       ? 4
                                       : 0;
        // Lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, which UTF-8 forbids. The
        // last test catches a sequence cut off by the end and keeps the loop below within the
        // value.
        if (length == 0 || (length == 2 && c < 0xC2) || i + length > value.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool isVariableName(const std::string& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    // Unsigned, because isalnum is undefined for negative char values.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_')
            return false;
    return true;
}

// systemd refuses a program path with a quote, a backslash or a control character.
bool isStartablePath(const std::string& path)
{
    // Serves both the program and the working directory; the second is simply left out of the unit
    // when it fails here.
    for (unsigned char c : path) {
        if (c == '\\' || c == '"' || c == '\'' || c < 0x20 || c == 0x7F)
            return false;
    }
    return !path.empty() && path[0] == '/';
}

// A text for a unit file's Description= or a path setting: one line, no specifiers.
std::string descriptionText(const std::string& text)
{
    // A line feed in a comment would otherwise start a new line in the unit file, which systemd
    // would read as a setting.
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r')
            out += ' ';
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> SplitParameters(const std::string& parameters)
{
    std::vector<std::string> out;
    std::string current;
    bool inQuotes = false;
    // Kept apart from current so that "" yields an empty argument, while a run of blanks yields
    // none.
    bool haveArgument = false;
    for (char c : parameters) {
        if (c == '"') {
            // Quotes only switch the grouping and are not copied, so a"b c"d is the single
            // argument ab cd.
            inQuotes = !inQuotes;
            haveArgument = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (haveArgument)
                out.push_back(current);
            current.clear();
            haveArgument = false;
        } else {
            current += c;
            haveArgument = true;
        }
    }
    // The last argument has no blank after it. An unclosed quote takes everything up to the end
    // into it.
    if (haveArgument)
        out.push_back(current);
    return out;
}

std::string FormatExecStart(const std::vector<std::string>& argv)
{
    // systemd expands variables in the arguments but not in the program path.
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        // The line is empty only for the first word, the program path, so only the later words get
        // their "$" doubled.
        line += quoteWord(arg, !line.empty());
    }
    return line;
}

std::string FormatEnvironment(const std::string& name, const std::string& value)
{
    if (!isVariableName(name) || !isPassableValue(value))
        return {};
    // Name and value are quoted as one word, so blanks in the value do not split it. "$" stays
    // single because systemd does not expand variables in Environment=.
    return quoteWord(name + "=" + value, false);
}

// Instant 0 gives "1970-01-01 00:00:00 UTC". The zone is written out because systemd would
// otherwise read the time as local.
std::string FormatCalendarUtc(time_t instant)
{
    struct tm utc {};
    gmtime_r(&instant, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Starts no thread and writes nothing; the first queued change does that. Without a clock the
// system time is used.
CSystemdTimerActivator::CSystemdTimerActivator(std::string unitFolder, std::vector<std::string> systemctl, Clock clock,
                                               Environment environment)
    : m_unitFolder(std::move(unitFolder)),
      m_systemctl(std::move(systemctl)),
      m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); })),
      m_environment(std::move(environment))
{
}

CSystemdTimerActivator::~CSystemdTimerActivator()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so that Work cannot miss it between testing its condition and going
        // to sleep.
        m_bStopping = true;
    }
    m_wake.notify_all();
    // Not joinable when no change was ever queued. Otherwise the join lasts until Work has emptied
    // m_pending.
    if (m_thread.joinable())
        m_thread.join();
}

// A hyphen is escaped as \x2d because a plain one stands for a slash, which keeps "a-b" and "a/b"
// apart. "@" and "%" are escaped too, so a name can form neither an instance nor a specifier.
std::string CSystemdTimerActivator::UnitBaseName(const std::string& taskName)
{
    // systemd-escape: letters, digits, ':', '_' and '.' (not leading) stay,
    // '/' becomes '-', every other byte \xHH.
    std::string out = "orvane-";
    for (size_t i = 0; i < taskName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(taskName[i]);
        if (c == '/') {
            out += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                   (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two digits and the closing zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string CSystemdTimerActivator::ServicePath(const std::string& taskName) const
{
    return m_unitFolder + "/" + UnitBaseName(taskName) + "@.service";
}

std::string CSystemdTimerActivator::TimerPath(const std::string& taskName) const
{
    return m_unitFolder + "/" + UnitBaseName(taskName) + ".timer";
}

std::string CSystemdTimerActivator::LastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void CSystemdTimerActivator::SetReporter(Reporter reporter)
{
    // Fail holds this mutex while the reporter runs, so this waits for a report in progress. A
    // reporter that called SetReporter would wait for itself.
    std::lock_guard<std::mutex> lock(m_reportMutex);
    m_reporter = std::move(reporter);
}

// Call it without m_mutex held, since it takes that lock itself. It releases it again before the
// reporter runs, so a slow reporter does not block Arm or LastError.
void CSystemdTimerActivator::Fail(const std::string& error)
{
    OutputDebugString(error.c_str());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = error;
    }
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (m_reporter)
        m_reporter(error);
}

bool CSystemdTimerActivator::RunSystemctl(const std::vector<std::string>& command,
                                          const std::vector<std::string>& units)
{
    // Without a manager there is nothing to tell, and that counts as success; the units are on
    // disk all the same.
    if (m_systemctl.empty())
        return true;
    std::vector<std::string> argv = m_systemctl;
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), units.begin(), units.end());
    if (runProgram(argv, kSystemctlTimeoutMs) == 0)
        return true;
    std::string line;
    for (const std::string& arg : argv)
        line += (line.empty() ? "" : " ") + arg;
    Fail("Failed: " + line);
    return false;
}

// Fixes the next firing at the time of the call, not when the worker gets to it. It changes no
// member, so it needs no lock.
CSystemdTimerActivator::Change CSystemdTimerActivator::MakeChange(const std::string& name,
                                                                  const TASK_WORK_ITEM& item) const
{
    Change change;
    // With no trigger or no firing left, the Change stays unarmed, which Apply takes as the order
    // to remove the units. A one-time item that has run is cleared away like this.
    const std::optional<time_t> next = item.trigger ? NextFireTime(*item.trigger, m_clock()) : std::nullopt;
    if (!next)
        return change;
    if (!isStartablePath(item.application)) {
        // Armed stays false, so older units of the item are removed as well, and the reason is
        // reported after that.
        change.problem = "systemd cannot start the program " + item.application;
        return change;
    }
    std::vector<std::string> argv{item.application};
    for (std::string& arg : SplitParameters(item.parameters))
        argv.push_back(std::move(arg));
    const std::string description = descriptionText(name + (item.comment.empty() ? "" : ": " + item.comment));

    change.armed = true;
    change.service =
        "[Unit]\nDescription=" + description + "\n\n[Service]\nType=exec\nExecStart=" + FormatExecStart(argv) + "\n";
    // A folder removed since is no reason not to start: "-" lets the
    // manager start the program in the user's home instead.
    if (isStartablePath(item.workingDirectory))
        change.service += "WorkingDirectory=-" + descriptionText(item.workingDirectory) + "\n";
    // A variable that cannot be passed is left out and the item is armed without it. If several
    // are refused, problem names the last one.
    for (const auto& [variable, value] : m_environment) {
        const std::string assignment = FormatEnvironment(variable, value);
        if (assignment.empty())
            change.problem = "systemd cannot pass " + variable + " to the run of " + name;
        else
            change.service += "Environment=" + assignment + "\n";
    }
    // For the firing 1700000000 the timer gets OnCalendar=2023-11-14 22:13:20 UTC and a Unit= that
    // ends in @1700000000.service. Another firing time gives another instance. The [Install]
    // section is what lets systemctl enable the timer.
    change.timer = "[Unit]\nDescription=" + description + "\n\n[Timer]\nOnCalendar=" + FormatCalendarUtc(*next) +
        "\nAccuracySec=" + std::to_string(kAccuracySeconds) + "s\nUnit=" + UnitBaseName(name) + "@" +
        std::to_string(*next) + ".service\n\n[Install]\nWantedBy=timers.target\n";
    return change;
}

void CSystemdTimerActivator::Arm(const std::string& name, const TASK_WORK_ITEM& item)
{
    Queue({{name, MakeChange(name, item)}});
}

// One call to Queue puts all items into the same batch. If a name occurs twice, the later item
// counts.
void CSystemdTimerActivator::ArmMany(const std::vector<NamedItem>& items)
{
    std::map<std::string, Change> changes;
    for (const NamedItem& item : items)
        changes[item.first] = MakeChange(item.first, item.second);
    Queue(std::move(changes));
}

// A default Change is unarmed, which means removal.
void CSystemdTimerActivator::Disarm(const std::string& name) { Queue({{name, Change{}}}); }

void CSystemdTimerActivator::Queue(const std::map<std::string, Change>& changes)
{
    if (changes.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces a change of the same item that still waits, so only the newest state is ever
        // written.
        for (auto& [name, change] : changes)
            m_pending[name] = std::move(change);
        // Tested under the lock, so callers on several threads start a single worker. Its first
        // step is to take this mutex, so it waits until the change is in place.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Work(); });
    }
    m_wake.notify_one();
}

// Must not be called from the reporter: m_bWorking is still set then, and the worker would wait
// for itself. Changes that others queue meanwhile prolong the wait.
void CSystemdTimerActivator::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_bWorking; });
}

void CSystemdTimerActivator::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStopping || !m_pending.empty(); });
        // The wait ends with nothing pending only when stopping, so changes told before the
        // destructor are still carried out.
        if (m_pending.empty())
            return;  // stopping, and everything told is done
        const std::map<std::string, Change> batch = std::move(m_pending);
        // A moved-from map has no guaranteed content, so it is emptied explicitly.
        m_pending.clear();
        // Tells Flush that a batch is under way although m_pending is already empty.
        m_bWorking = true;
        m_lastError.clear();
        // Lets callers queue more changes during the slow part, and lets Fail take the lock.
        lock.unlock();
        Apply(batch);
        lock.lock();
        m_bWorking = false;
        // If more changes came in during the batch, Flush has to go on waiting, so nobody is woken
        // yet.
        if (m_pending.empty())
            m_idle.notify_all();
    }
}

void CSystemdTimerActivator::Apply(const std::map<std::string, Change>& batch)
{
    // Timers that go are stopped while their units still exist, then
    // removed; new units are written; one reload reads them all.
    std::vector<std::string> stopped;
    // An item counts as stopped when either of its unit files exists. Disarming one that never had
    // units therefore costs no call to systemctl.
    for (const auto& [name, change] : batch) {
        struct stat info {};
        if (!change.armed &&
            (lstat(TimerPath(name).c_str(), &info) == 0 || lstat(ServicePath(name).c_str(), &info) == 0))
            stopped.push_back(UnitBaseName(name) + ".timer");
    }
    if (!stopped.empty())
        RunSystemctl({"disable", "--now"}, stopped);

    // After a removal the manager must reload too, or it would keep the old units in memory.
    bool changed = !stopped.empty();
    std::vector<std::string> started;
    for (const auto& [name, change] : batch) {
        if (!change.armed) {
            // The results are ignored because a missing file is already the wanted state.
            unlink(TimerPath(name).c_str());
            unlink(ServicePath(name).c_str());
            continue;
        }
        // The service is written before the timer, so a new timer file never stands without its
        // service. A failure skips this item alone, and the rest of the batch goes on.
        if (!MakeFolders(m_unitFolder, 0755) ||
            owin32::saveFileAtomically(ServicePath(name), change.service, 0644) != 0 ||
            owin32::saveFileAtomically(TimerPath(name), change.timer, 0644) != 0) {
            Fail("Cannot write the timer units of " + name + " to " + m_unitFolder);
            continue;
        }
        changed = true;
        started.push_back(UnitBaseName(name) + ".timer");
    }
    // Each step needs the one before, so the chain ends at the first failure, which RunSystemctl
    // has already reported. A restart is used because a timer that is already active would not
    // take up its new OnCalendar= from a plain start.
    if (changed && RunSystemctl({"daemon-reload"}, {}) && !started.empty() && RunSystemctl({"enable"}, started))
        RunSystemctl({"restart"}, started);

    // Told last, so a problem is what LastError returns even when a call to systemctl failed
    // earlier in the batch.
    for (const auto& [name, change] : batch) {
        if (!change.problem.empty())
            Fail(change.problem);
    }
}

std::unique_ptr<CSystemdTimerActivator> CreateUserTimerActivator(CSystemdTimerActivator::Environment environment)
{
    std::string configHome;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        configHome = config;
    } else {
        const char* home = std::getenv("HOME");
        configHome = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    // Left empty, it means that no manager runs: units are written but systemctl is not called.
    std::vector<std::string> systemctl;
    if (std::getenv("ORVANE_TESTING")) {
        // A test never reaches the user's real manager.
        if (const char* fake = std::getenv("ORVANE_SYSTEMCTL"); fake && *fake)
            systemctl = {fake, "--user"};
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat info {};
        // The manager listens on this socket, so finding it there shows that one runs without
        // starting a program.
        if (stat((std::string(runtime) + "/systemd/private").c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            systemctl = {"systemctl", "--user"};
    }
    if (systemctl.empty())
        OutputDebugString(kOnlyWhileOpenNote);
    return std::make_unique<CSystemdTimerActivator>(configHome + "/systemd/user", std::move(systemctl), nullptr,
                                                    std::move(environment));
}

}  // namespace tasksched
