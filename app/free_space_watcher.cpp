/*
 * Turns inotify events on a folder tree into free-space reports without a thread. Start arms one
 * watch per folder, reports once and registers for idle passes. The socket notifier then only
 * wakes the event loop and switches itself off; OnIdle drains the events, reports at most once per
 * pass and switches the notifier on again. m_notification doubles as the running flag, so Start,
 * Stop and OnIdle test it first. m_watchedFolders maps each watch descriptor to its path, which
 * turns an event about a new subfolder back into a full path.
 */
#include "app/free_space_watcher.h"

#include "app/dunmere_app.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF;
// Folders deeper than this are not followed (a loop of bind mounts, a huge tree).
constexpr int kMaxDepth = 16;
constexpr size_t kMaxWatches = 4096;

// lstat does not follow links, so a symbolic link to a folder counts as no folder and the walk
// cannot circle through links.
bool isFolder(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CFreeSpaceWatcher::CFreeSpaceWatcher() = default;

// The director holds the watcher and goes with the application, whose idle
// list goes first; the main frame stops the watch before either.
CFreeSpaceWatcher::~CFreeSpaceWatcher() { m_pWake.reset(); }

ULONGLONG CFreeSpaceWatcher::GetFreeSpace(const std::string& drive) const
{
    if (m_query)
        return m_query(drive);
    struct statvfs info {};
    if (statvfs(drive.c_str(), &info) != 0)
        return 0;
    // What the user's recordings can still take (the part kept for the
    // superuser is not theirs).
    return static_cast<ULONGLONG>(info.f_bavail) * info.f_frsize;
}

BOOL CFreeSpaceWatcher::Start(const std::string& folder)
{
    if (m_notification || folder.size() < 2)
        return FALSE;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return FALSE;
    // Non-blocking, because DrainEvents reads until the queue is empty; a blocking read would hang
    // the UI thread there.
    m_notification.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_notification)
        return FALSE;
    m_strDrive = folder;
    // Fails only when not a single watch could be added; a tree watched in part still counts as
    // started.
    if (!WatchTree(folder)) {
        m_notification.reset();
        m_watchedFolders.clear();
        return FALSE;
    }
    Report();
    if (CDunmereApp* app = GetDunmereApp())
        app->RegisterIdleConsumer(this);
    if (QCoreApplication::instance()) {
        m_pWake = std::make_unique<QSocketNotifier>(m_notification.get(), QSocketNotifier::Read);
        // Unread events keep the descriptor readable, so a notifier left on would fire again and
        // again until OnIdle has read them.
        QObject::connect(m_pWake.get(), &QSocketNotifier::activated, [this] { m_pWake->setEnabled(false); });
    }
    return TRUE;
}

BOOL CFreeSpaceWatcher::Stop()
{
    if (!m_notification)
        return FALSE;
    if (CDunmereApp* app = GetDunmereApp())
        app->UnregisterIdleConsumer(this);
    // The notifier goes before the descriptor it polls is closed.
    m_pWake.reset();
    m_watchedFolders.clear();
    return m_notification.close() == 0;
}

BOOL CFreeSpaceWatcher::Restart(const std::string& folder) { return Stop() ? Start(folder) : FALSE; }

void CFreeSpaceWatcher::AddObserver(IFreeSpaceWatcher* pObserver)
{
    RemoveObserver(pObserver);
    m_observers.push_back(pObserver);
}

void CFreeSpaceWatcher::RemoveObserver(IFreeSpaceWatcher* pObserver) { std::erase(m_observers, pObserver); }

void CFreeSpaceWatcher::OnIdle()
{
    if (!m_notification)
        return;
    bool changed = false;
    // Stop leaves m_strDrive as it is, so the change that ended the watch is still reported below.
    if (!DrainEvents(changed))
        Stop();
    if (changed)
        Report();
    if (m_pWake)
        m_pWake->setEnabled(true);
}

void CFreeSpaceWatcher::Report()
{
    const ULONGLONG freeBytes = GetFreeSpace(m_strDrive);
    // Loops over a copy, so an observer may add or remove observers during its call without
    // upsetting the iteration.
    for (IFreeSpaceWatcher* observer : std::vector<IFreeSpaceWatcher*>(m_observers))
        observer->OnFreeSpaceChanged(freeBytes, m_strDrive.c_str());
}

// inotify watches one folder at a time: the tree is walked once, and folders
// made later are added as their events arrive.
bool CFreeSpaceWatcher::WatchTree(const std::string& folder)
{
    std::vector<std::pair<std::string, int>> pending{{folder, 0}};
    bool any = false;
    while (!pending.empty() && m_watchedFolders.size() < kMaxWatches) {
        auto [path, depth] = pending.back();
        pending.pop_back();
        const int watch = inotify_add_watch(m_notification.get(), path.c_str(), kWatchedChanges | IN_ONLYDIR);
        if (watch < 0)
            continue;
        any = true;
        // Adding a folder that is already watched returns the same descriptor, so its entry is
        // overwritten, not doubled.
        m_watchedFolders[watch] = path;
        // A folder at depth 16 is watched itself, but its children are not queued.
        if (depth >= kMaxDepth)
            continue;
        DIR* dir = opendir(path.c_str());
        if (!dir)
            continue;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + (path.back() == '/' ? "" : "/") + name;
            if (isFolder(child))
                pending.emplace_back(child, depth + 1);
        }
        closedir(dir);
    }
    return any;
}

bool CFreeSpaceWatcher::DrainEvents(bool& changed)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(m_notification.get(), buffer, sizeof buffer);
        // EAGAIN is the normal end: the queue is empty. After EINTR the rest waits for the next
        // pass.
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0)
            return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the padding after the name, so header plus len lands on the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            changed = true;
            if (event->mask & IN_IGNORED)
                m_watchedFolders.erase(event->wd);
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len) {
                auto parent = m_watchedFolders.find(event->wd);
                if (parent != m_watchedFolders.end())
                    WatchTree(parent->second + (parent->second.back() == '/' ? "" : "/") + event->name);
            }
        }
        // The watched folder itself was removed: nothing is left to watch.
        if (m_watchedFolders.empty())
            return false;
    }
}
