/*
 * Splits command lines into arguments and starts programs from them without a shell, either
 * detached or watched until they end. The file type functions feed the split arguments to
 * StartDetached. OpenInWebBrowser builds a list of candidate programs and tryBrowsers runs them
 * through StartWatched, whose callback moves on to the next candidate when one fails early. That
 * chain needs a running event loop, and its state lives in a shared BROWSER_TRY held by the
 * callbacks.
 */
#include "app/shell_command.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// One pass with two flags: quoted makes blanks part of the argument, inArgument says that an
// argument has begun. For example a\\"b c" d gives a\b c and d: two backslashes before the quote
// leave one, and the quote still groups. A quote that is not closed runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current being empty, so that "" yields an empty argument while a run of
    // blanks yields none.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '\\') {
            size_t slashes = 0;
            while (i < commandLine.size() && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == '"') {
                // 2n backslashes before a quote give n and the quote toggles;
                // 2n+1 give n and a literal quote.
                current.append(slashes / 2, '\\');
                if (slashes % 2)
                    current += '"';
                else
                    quoted = !quoted;
            } else {
                current.append(slashes, '\\');
                // The inner loop stopped on the character after the backslashes; stepping back
                // lets the for loop read it next. In the quote branch the quote is used up, so i
                // stays.
                --i;
            }
            inArgument = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

// Splitting comes before replacing, so blanks or quotes in the file name cannot make new
// arguments: play "--in=%1" with /m/a b.mp3 gives play and --in=/m/a b.mp3. A command without %1
// is returned without the file.
std::vector<std::string> BuildFileTypeArguments(const std::string& command, const std::string& file)
{
    std::vector<std::string> arguments = SplitCommandLine(command);
    // The file is never the program to run: that would execute a document.
    if (arguments.empty() || arguments.front().empty() || arguments.front().find("%1") != std::string::npos)
        return {};
    for (std::string& argument : arguments) {
        // Built in a new string, so a %1 inside the file name itself is not replaced again.
        std::string replaced;
        for (size_t i = 0; i < argument.size(); ++i) {
            if (argument.compare(i, 2, "%1") == 0) {
                replaced += file;
                ++i;
            } else {
                replaced += argument[i];
            }
        }
        argument = replaced;
    }
    return arguments;
}

// A refused command arrives as an empty list, which StartDetached answers with false.
bool StartFileTypeCommand(const std::string& command, const std::string& file)
{
    return StartDetached(BuildFileTypeArguments(command, file));
}

bool StartDetached(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments.front().empty())
        return false;
    QStringList rest;
    for (size_t i = 1; i < arguments.size(); ++i)
        rest << QString::fromStdString(arguments[i]);
    return QProcess::startDetached(QString::fromStdString(arguments.front()), rest);
}

namespace {

// How long a browser may take to say it cannot show an address; one that
// ran longer showed it.
constexpr int kBrowserAnswerMs = 20000;
// How often a program is looked at where its end cannot be waited for.
constexpr int kPollMs = 250;

// Reaps the watched program once it has ended; true when it has.
bool reaped(pid_t pid, bool* succeeded)
{
    // WNOHANG keeps the UI thread from blocking; a result of 0 means still running. An exit code
    // other than 0 or an end by a signal counts as failure.
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == 0)
        return false;
    // Reaped elsewhere (children ignored): nothing says it failed.
    *succeeded = result != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
}

}  // namespace

// True only means that the program started. Its end is reported later from the event loop, so
// ended does not run inside this call.
bool StartWatched(const std::vector<std::string>& arguments, QObject* pContext, std::function<void(bool)> ended)
{
    if (arguments.empty() || arguments.front().empty())
        return false;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The pointers borrow from arguments, which outlives the spawn call; the list must end with a
    // null.
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits blocked and ignored signals, so the mask is emptied and the handlers set to
    // default. The session of its own keeps it apart from this program's terminal.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv.front(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return false;

    // Watched by its pidfd, or looked at now and then where there is none;
    // the watch goes with the context, the program stays.
    auto* watch = new QObject(pContext);
    // The done flag matters because the notifier or timer can fire again before deleteLater takes
    // effect. A second waitpid would find no child, which reaped counts as success, and ended
    // would run twice.
    auto finish = [watch, pid, ended = std::move(ended), done = false]() mutable {
        bool succeeded = false;
        if (done || !reaped(pid, &succeeded))
            return;
        done = true;
        watch->deleteLater();
        if (ended)
            ended(succeeded);
    };
    // A pidfd becomes readable when its process ends. A negative result leads to the polling
    // timer.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, watch);
        QObject::connect(notifier, &QSocketNotifier::activated, watch, finish);
        QObject::connect(watch, &QObject::destroyed, [pidfd] { close(pidfd); });
    } else {
        auto* timer = new QTimer(watch);
        QObject::connect(timer, &QTimer::timeout, watch, finish);
        timer->start(kPollMs);
    }
    return true;
}

namespace {

// Shared by the callbacks of one OpenInWebBrowser call; context turns null when its object is
// deleted, which stops the chain.
struct BROWSER_TRY {
    std::vector<std::vector<std::string>> candidates;
    QPointer<QObject> context;
    std::function<void()> onFailure;
};

// Skips candidates that cannot start and returns at the first that does. An error exit after 200
// ms tries the next one; the same exit after 30 s is past the 20000 ms limit and ends the search
// without a failure report.
void tryBrowsers(const std::shared_ptr<BROWSER_TRY>& attempt, size_t next)
{
    for (; next < attempt->candidates.size(); ++next) {
        QElapsedTimer running;
        running.start();
        auto ended = [attempt, next, running](bool succeeded) {
            if (!succeeded && running.elapsed() < kBrowserAnswerMs && attempt->context)
                tryBrowsers(attempt, next + 1);
        };
        if (StartWatched(attempt->candidates[next], attempt->context, ended))
            return;
    }
    if (attempt->context && attempt->onFailure)
        attempt->onFailure();
}

}  // namespace

// With BROWSER set to one --new %s:two, the candidates are one --new URL, two URL and xdg-open
// URL. Entries without %s get the address as last argument, and blank entries are skipped.
void OpenInWebBrowser(const std::string& url, QObject* pContext, std::function<void()> onFailure)
{
    auto attempt = std::make_shared<BROWSER_TRY>();
    attempt->context = pContext;
    attempt->onFailure = std::move(onFailure);
    std::vector<std::vector<std::string>> candidates;
    if (const char* browsers = std::getenv("BROWSER")) {
        std::istringstream list(browsers);
        for (std::string entry; std::getline(list, entry, ':');) {
            std::vector<std::string> arguments = SplitCommandLine(entry);
            if (arguments.empty())
                continue;
            bool placed = false;
            // The search resumes behind the inserted address; an address that contains %s would
            // otherwise be replaced without end.
            for (std::string& argument : arguments)
                for (size_t at = argument.find("%s"); at != std::string::npos;
                     at = argument.find("%s", at + url.size())) {
                    argument.replace(at, 2, url);
                    placed = true;
                }
            if (!placed)
                arguments.push_back(url);
            candidates.push_back(arguments);
        }
    }
    candidates.push_back({"xdg-open", url});
    // Programs not found are dropped here, so an empty list means that there is nothing to try and
    // the desktop's opener takes over. Once a candidate exists, that opener is not used, even if
    // each candidate fails.
    for (std::vector<std::string>& arguments : candidates) {
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(arguments.front()));
        if (program.isEmpty())
            continue;
        arguments.front() = program.toStdString();
        attempt->candidates.push_back(arguments);
    }
    if (!attempt->candidates.empty()) {
        tryBrowsers(attempt, 0);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))) && attempt->onFailure)
        attempt->onFailure();
}
