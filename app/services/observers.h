// The observer interfaces of the shell: option changes (the options dialog
// calls them), idle time (the application calls them) and free disk space
// (the free-space watcher calls them). All on the UI thread.
#pragma once

#include "win32/types.h"

// Registered with the options dialog: the station list and the folder tree.
class IOptionsChangeObserver {
public:
    // After the options dialog's OK.
    virtual void OnOptionsChanged() = 0;
    // As soon as a changed work folder is stored.
    virtual void OnWorkFolderChanged() = 0;

protected:
    ~IOptionsChangeObserver() = default;
};

// Registered with the application: called once per idle pass, in
// registration order. A consumer may unregister itself during its call.
class IIdleConsumer {
public:
    virtual void OnIdle() = 0;

protected:
    ~IIdleConsumer() = default;
};

// Observer of the free space of the record folder's file system.
class IFreeSpaceWatcher {
public:
    // drive: the watched place as the watcher names it.
    virtual void OnFreeSpaceChanged(ULONGLONG nFreeBytes, LPCSTR drive) = 0;

protected:
    ~IFreeSpaceWatcher() = default;
};
