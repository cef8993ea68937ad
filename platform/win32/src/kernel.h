// The handle table and the dispatcher lock behind every kernel object of the
// layer. Internal to libowin32: files, sync objects, threads and find handles
// all live in one table so that a stale or foreign HANDLE is always detected.
#pragma once

#include "win32/types.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace owin32 {

// A kernel object. Waitable objects answer isSignaled/acquire; both are
// called with the dispatcher lock held.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual bool isWaitable() const { return false; }
    virtual bool isSignaled(DWORD /*threadId*/) const { return false; }
    // Takes what a satisfied wait consumes (auto-reset, a semaphore count,
    // mutex ownership). Returns true when the wait reports abandonment.
    virtual bool acquire(DWORD /*threadId*/) { return false; }
};

// Every state change of a waitable object, and every message that a waiting
// thread must see, happens under this lock and ends with notifyAll().
std::mutex& dispatcherMutex();
void notifyAll();  // caller may or may not hold the lock
std::condition_variable& dispatcherCondition();

HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
bool removeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// Maps an errno value to the closest ERROR_* code.
DWORD errorFromErrno(int err);

}  // namespace owin32
