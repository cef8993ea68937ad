#include "tasksched/timer_units.h"

#include "tasksched/fire_time.h"

#include "make_folders.h"

#include "win32/atomic_file.h"
#include "win32/debug.h"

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

extern char** environ;

namespace tasksched {

const char* const kOnlyWhileOpenNote =
    "No systemd user manager is running: scheduled tasks will only run while Orvane is open";

namespace {

constexpr int kSystemctlTimeoutMs = 15000;

// Runs a program with its arguments, no shell, at most timeoutMs. Its exit
// code, or -1.
int runProgram(const std::vector<std::string>& argv, int timeoutMs)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// systemd expands variables in the arguments but not in the program path.
std::string quoteArgument(const std::string& arg, bool isProgram = false)
{
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '%': out += "%%"; break;
        case '$': out += isProgram ? "$" : "$$"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// systemd refuses a program path with a quote, a backslash or a control character.
bool isStartablePath(const std::string& path)
{
    for (unsigned char c : path) {
        if (c == '\\' || c == '"' || c == '\'' || c < 0x20 || c == 0x7F)
            return false;
    }
    return !path.empty() && path[0] == '/';
}

// A text for a unit file's Description= or a path setting: one line, no specifiers.
std::string descriptionText(const std::string& text)
{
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
    bool haveArgument = false;
    for (char c : parameters) {
        if (c == '"') {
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
    if (haveArgument)
        out.push_back(current);
    return out;
}

std::string FormatExecStart(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        line += quoteArgument(arg, line.empty());
    }
    return line;
}

std::string FormatCalendarUtc(time_t instant)
{
    struct tm utc {};
    gmtime_r(&instant, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

CSystemdTimerActivator::CSystemdTimerActivator(std::string unitFolder, std::vector<std::string> systemctl, Clock clock)
    : m_unitFolder(std::move(unitFolder)),
      m_systemctl(std::move(systemctl)),
      m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); }))
{
}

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

bool CSystemdTimerActivator::RunSystemctl(const std::vector<std::string>& arguments)
{
    if (m_systemctl.empty())
        return true;
    std::vector<std::string> argv = m_systemctl;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (runProgram(argv, kSystemctlTimeoutMs) == 0)
        return true;
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    m_lastError = "Failed: " + command;
    OutputDebugString(m_lastError.c_str());
    return false;
}

void CSystemdTimerActivator::Arm(const std::string& name, const TASK_WORK_ITEM& item)
{
    m_lastError.clear();
    const std::optional<time_t> next = item.trigger ? NextFireTime(*item.trigger, m_clock()) : std::nullopt;
    if (!next) {
        Disarm(name);
        return;
    }
    if (!isStartablePath(item.application)) {
        Disarm(name);
        m_lastError = "systemd cannot start the program " + item.application;
        OutputDebugString(m_lastError.c_str());
        return;
    }
    std::vector<std::string> argv{item.application};
    for (std::string& arg : SplitParameters(item.parameters))
        argv.push_back(std::move(arg));
    const std::string description = descriptionText(name + (item.comment.empty() ? "" : ": " + item.comment));

    std::string service =
        "[Unit]\nDescription=" + description + "\n\n[Service]\nType=exec\nExecStart=" + FormatExecStart(argv) + "\n";
    if (isStartablePath(item.workingDirectory))
        service += "WorkingDirectory=" + descriptionText(item.workingDirectory) + "\n";
    const std::string timer = "[Unit]\nDescription=" + description +
        "\n\n[Timer]\nOnCalendar=" + FormatCalendarUtc(*next) + "\nAccuracySec=1s\nUnit=" + UnitBaseName(name) + "@" +
        std::to_string(*next) + ".service\n\n[Install]\nWantedBy=timers.target\n";

    if (!MakeFolders(m_unitFolder, 0755) || owin32::saveFileAtomically(ServicePath(name), service, 0644) != 0 ||
        owin32::saveFileAtomically(TimerPath(name), timer, 0644) != 0) {
        m_lastError = "Cannot write the timer units of " + name + " to " + m_unitFolder;
        OutputDebugString(m_lastError.c_str());
        return;
    }
    const std::string unit = UnitBaseName(name) + ".timer";
    if (RunSystemctl({"daemon-reload"}) && RunSystemctl({"enable", unit}))
        RunSystemctl({"restart", unit});
}

void CSystemdTimerActivator::Disarm(const std::string& name)
{
    const std::string unit = UnitBaseName(name) + ".timer";
    struct stat info {};
    if (lstat(TimerPath(name).c_str(), &info) != 0 && lstat(ServicePath(name).c_str(), &info) != 0)
        return;
    RunSystemctl({"disable", "--now", unit});
    unlink(TimerPath(name).c_str());
    unlink(ServicePath(name).c_str());
    RunSystemctl({"daemon-reload"});
}

std::unique_ptr<CSystemdTimerActivator> CreateUserTimerActivator()
{
    std::string configHome;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        configHome = config;
    } else {
        const char* home = std::getenv("HOME");
        configHome = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    std::vector<std::string> systemctl;
    if (std::getenv("ORVANE_TESTING")) {
        // A test never reaches the user's real manager.
        if (const char* fake = std::getenv("ORVANE_SYSTEMCTL"); fake && *fake)
            systemctl = {fake, "--user"};
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat info {};
        if (stat((std::string(runtime) + "/systemd/private").c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            systemctl = {"systemctl", "--user"};
    }
    if (systemctl.empty())
        OutputDebugString(kOnlyWhileOpenNote);
    return std::make_unique<CSystemdTimerActivator>(configHome + "/systemd/user", std::move(systemctl));
}

}  // namespace tasksched
