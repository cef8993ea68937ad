// Keeps the free space of the record folder's file system current without a
// thread of its own: watches the folder's tree for files and folders made,
// grown or removed, looks at what was signalled whenever the UI thread goes
// idle, and only then asks for the free space and tells its observers. One
// per program, held by the director. UI thread.
#pragma once

#include "app/services/observers.h"
#include "win32/unique_fd.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

class CFreeSpaceWatcher : public IIdleConsumer {
public:
    // Free bytes of the file system that holds a path; 0 when unknown.
    using FreeSpaceQuery = std::function<ULONGLONG(const std::string& path)>;

    CFreeSpaceWatcher();
    virtual ~CFreeSpaceWatcher();
    CFreeSpaceWatcher(const CFreeSpaceWatcher&) = delete;
    CFreeSpaceWatcher& operator=(const CFreeSpaceWatcher&) = delete;

    // FALSE while watching, for a folder shorter than two characters, one
    // that cannot be read, or a watch that cannot be armed. Reports the free
    // space at once.
    BOOL Start(const std::string& folder);
    // FALSE when nothing was watched.
    BOOL Stop();
    // Start on folder after a successful Stop; FALSE and stopped otherwise.
    BOOL Restart(const std::string& folder);
    void AddObserver(IFreeSpaceWatcher* pObserver);
    void RemoveObserver(IFreeSpaceWatcher* pObserver);
    ULONGLONG GetFreeSpace(const std::string& drive) const;
    // Reports once when anything changed since the last pass.
    void OnIdle() override;

    BOOL IsWatching() const { return static_cast<bool>(m_notification); }
    const std::string& GetDrive() const { return m_strDrive; }
    // Tests stand in for the file system's answer here.
    void SetFreeSpaceQuery(FreeSpaceQuery query) { m_query = std::move(query); }

private:
    void Report();
    bool WatchTree(const std::string& folder);
    // False when the notification broke and cannot be re-armed.
    bool DrainEvents(bool& changed);

    std::string m_strDrive;
    std::vector<IFreeSpaceWatcher*> m_observers;
    owin32::UniqueFd m_notification;
    // Wakes the UI thread's loop when a change is signalled, so an idle pass
    // follows; off until that pass has read the changes.
    std::unique_ptr<QSocketNotifier> m_pWake;
    std::map<int, std::string> m_watchedFolders;
    FreeSpaceQuery m_query;
};
