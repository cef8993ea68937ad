/*
 * Keeps the process-wide table that maps handle values to kernel objects, along with the mutex and
 * condition variable shared for waiting, the errno mapping and the last error. insertHandle stores
 * a shared reference, lookupHandle hands out another, and CloseHandle drops the table's own
 * through removeHandle. An object therefore lives on after its handle is closed for as long as
 * someone still holds a reference.
 */
#include "kernel.h"

#include <cerrno>
#include <unordered_map>

namespace owin32 {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x1000;  // handle values step by 4, never 0 or -1
};

HandleTable& table()
{
    static HandleTable* instance = new HandleTable;  // outlives static destructors
    return *instance;
}

}  // namespace

std::mutex& dispatcherMutex()
{
    // Allocated once and never freed, so threads still running at process exit do not meet a
    // destroyed mutex. The condition variable below is kept the same way.
    static std::mutex* instance = new std::mutex;
    return *instance;
}

std::condition_variable& dispatcherCondition()
{
    static std::condition_variable* instance = new std::condition_variable;
    return *instance;
}

void notifyAll() { dispatcherCondition().notify_all(); }

HANDLE insertHandle(std::shared_ptr<KernelObject> object)
{
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    // Values only move forward and are not reused after a close, so a stale handle does not soon
    // come to name a newer object.
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    // The reference is copied while the lock is held, so another thread closing the handle cannot
    // destroy the object under the caller.
    return it == t.objects.end() ? nullptr : it->second;
}

bool removeHandle(HANDLE handle)
{
    // Locals are destroyed in reverse order, so this must be declared before the lock. An object's
    // destructor can then use the handle table without a deadlock.
    std::shared_ptr<KernelObject> doomed;  // destroyed outside the table lock
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end())
        return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
    return true;
}

DWORD errorFromErrno(int err)
{
    // The mapping sees only the number, so ENOENT becomes "file not found" even if a folder was
    // missing; telling these apart needs the path.
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_BUSY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
    }
}

}  // namespace owin32

namespace {
// Each thread has its own value, so a failure in one cannot overwrite the error another is about
// to read.
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" {
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL CloseHandle(HANDLE handle)
{
    // Closing a handle that is unknown or already closed fails here. Success leaves the last error
    // as it was.
    if (!owin32::removeHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
}
