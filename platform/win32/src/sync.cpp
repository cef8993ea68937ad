/*
 * Gives the program Win32 events, semaphores, mutexes, waits and critical sections on top of the
 * standard library. Kernel objects are passive records of state without locks of their own:
 * waitFor tests and takes them under the one dispatcher mutex. The functions that can make an
 * object signaled change it under that mutex and then call notifyAll, so sleeping waiters test
 * again. Named objects also go through a process-wide table with its own mutex. Critical sections
 * stand apart, with neither handles nor the dispatcher.
 */
#include "win32/sync.h"
#include "win32/thread.h"

#include "kernel.h"
#include "queue.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace owin32 {
namespace {

class Event : public KernelObject {
public:
    Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD) const override { return signaled_; }
    // An auto-reset event is cleared by the wait it satisfies, so one SetEvent lets one waiter
    // through; a manual-reset event stays signaled for all. The result tells waitFor whether the
    // object was abandoned, which an event never is.
    bool acquire(DWORD) override
    {
        if (!manualReset_)
            signaled_ = false;
        return false;
    }
    void set(bool signaled) { signaled_ = signaled; }

private:
    const bool manualReset_;
    bool signaled_;
};

class Semaphore : public KernelObject {
public:
    Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD) const override { return count_ > 0; }
    bool acquire(DWORD) override
    {
        --count_;
        return false;
    }
    bool release(LONG count, LONG* previous)
    {
        // Keeps count_ within 0..maximum_. Comparing with the room left avoids overflow in count_
        // + count: with maximum 10 and count 8, a release of 3 is refused since 3 > 2, and neither
        // the count nor *previous changes.
        if (count <= 0 || count > maximum_ - count_)
            return false;
        if (previous)
            *previous = count_;
        count_ += count;
        return true;
    }

private:
    LONG count_;
    const LONG maximum_;
};

class Mutex : public KernelObject {
public:
    bool isWaitable() const override { return true; }
    // The owner sees its own mutex as signaled, so it can take it again without blocking. Owner 0
    // means free, which works because thread ids start at 1.
    bool isSignaled(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
    bool acquire(DWORD threadId) override
    {
        owner_ = threadId;
        ++recursion_;
        return false;
    }
    bool release(DWORD threadId)
    {
        if (owner_ != threadId || recursion_ == 0)
            return false;
        // Each acquire needs its own release: after two acquires the first release leaves
        // recursion_ at 1 and the mutex still owned.
        if (--recursion_ == 0)
            owner_ = 0;
        return true;
    }

private:
    DWORD owner_ = 0;
    unsigned recursion_ = 0;
};

// Named objects are shared within the process: a second Create returns a
// new handle to the same object and sets ERROR_ALREADY_EXISTS.
std::mutex namesMutex;
// Guarded by namesMutex. The weak pointers keep no object alive: once its last owner is gone,
// lock() gives null and the name can be used for a new object, of any type. Names are
// case-sensitive.
std::map<std::string, std::weak_ptr<KernelObject>> names;

// Calls make only when a new object is needed, so a caller can tell from that whether it created
// one. A null or empty name gives an unnamed object that never enters the table.
template <class T, class Make>
HANDLE createNamed(LPCSTR name, Make make)
{
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return insertHandle(make());
    }
    // Held from lookup to store, so two threads creating the same name cannot both make an object.
    std::lock_guard lock(namesMutex);
    auto& slot = names[name];
    if (auto existing = slot.lock()) {
        // All object types share one set of names, so a name in use by another type cannot be
        // created as T.
        if (!std::dynamic_pointer_cast<T>(existing)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE handle = insertHandle(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    std::shared_ptr<KernelObject> object = make();
    slot = object;
    SetLastError(ERROR_SUCCESS);
    return insertHandle(object);
}

template <class T>
HANDLE openNamed(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(namesMutex);
    auto it = names.find(name);
    std::shared_ptr<KernelObject> existing = it == names.end() ? nullptr : it->second.lock();
    // A name held by another type counts as not found here, while createNamed reports
    // ERROR_INVALID_HANDLE for it.
    if (!existing || !std::dynamic_pointer_cast<T>(existing)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return insertHandle(existing);
}

template <class T>
std::shared_ptr<T> objectOrFail(HANDLE handle)
{
    auto object = lookupHandleAs<T>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The wait behind all the public wait functions. A wakeMask of 0 means that queue input does not
// end the wait; otherwise input returns WAIT_OBJECT_0 + count, one past the last handle's index.
DWORD waitFor(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs, DWORD wakeMask)
{
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && wakeMask == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive through the wait, even if another thread closes the
    // handles.
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = lookupHandle(handles[i]);
        if (!object || !object->isWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    const DWORD self = GetCurrentThreadId();
    const bool hasDeadline = timeoutMs != INFINITE;
    // Fixed once, so repeated wake-ups do not lengthen the wait. A timeout of 0 still tests the
    // objects once before giving WAIT_TIMEOUT.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(hasDeadline ? timeoutMs : 0);
    std::shared_ptr<ThreadQueue> queue = wakeMask ? currentQueue() : existingCurrentQueue();

    std::unique_lock lock(dispatcherMutex());
    for (;;) {
        // Sent messages are served even in plain waits, so a thread that sends to this one is not
        // stuck while it waits. The loop starts over after each, so object states are read only
        // after the last was served.
        if (queue && serveOneSentMessage(lock, *queue))
            continue;
        // Nothing is taken until all objects are signaled in the same pass under the lock, so a
        // wait that times out holds none of them.
        if (waitAll && count > 0) {
            bool all = true;
            for (auto& object : objects)
                all = all && object->isSignaled(self);
            if (all) {
                bool abandoned = false;
                // acquire must stand left of ||; the other way round, one abandoned object would
                // keep the rest from being acquired.
                for (auto& object : objects)
                    abandoned = object->acquire(self) || abandoned;
                return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            }
        } else {
            // The lowest signaled index wins and only that object is taken: with 2 and 4 signaled
            // the result is WAIT_OBJECT_0 + 2, and 4 keeps its state.
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->isSignaled(self))
                    return (objects[i]->acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        }
        if (queue && wakeMask && queueHasInput(*queue, wakeMask))
            return WAIT_OBJECT_0 + count;
        if (hasDeadline) {
            // Checked after the objects and the queue, so a signal that arrives by the deadline
            // wins over the timeout.
            if (Clock::now() >= deadline)
                return WAIT_TIMEOUT;
            dispatcherCondition().wait_until(lock, deadline);
        } else {
            dispatcherCondition().wait(lock);
        }
    }
}

// Recursive, so the thread inside a section can enter it again.
struct CriticalSectionImpl {
    std::recursive_mutex mutex;
};

}  // namespace
}  // namespace owin32

using namespace owin32;

extern "C" {

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return createNamed<Event>(name, [&] { return std::make_shared<Event>(manualReset, initialState); });
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) { return openNamed<Event>(name); }

BOOL SetEvent(HANDLE handle)
{
    auto event = objectOrFail<Event>(handle);
    if (!event)
        return FALSE;
    std::lock_guard lock(dispatcherMutex());
    event->set(true);
    // Wakes every sleeper; for an auto-reset event the first to retake the lock clears it and the
    // others go back to sleep.
    notifyAll();
    return TRUE;
}

// Needs no notifyAll, since clearing an event cannot satisfy a wait.
BOOL ResetEvent(HANDLE handle)
{
    auto event = objectOrFail<Event>(handle);
    if (!event)
        return FALSE;
    std::lock_guard lock(dispatcherMutex());
    event->set(false);
    return TRUE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createNamed<Semaphore>(name, [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR name) { return openNamed<Semaphore>(name); }

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount)
{
    auto semaphore = objectOrFail<Semaphore>(handle);
    if (!semaphore)
        return FALSE;
    std::lock_guard lock(dispatcherMutex());
    if (!semaphore->release(releaseCount, previousCount)) {
        // release fails for two reasons, and the sign of releaseCount tells which one it was.
        SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    notifyAll();
    return TRUE;
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    bool created = false;
    HANDLE handle = createNamed<Mutex>(name, [&] {
        created = true;
        return std::make_shared<Mutex>();
    });
    // Ownership is taken only for a mutex made by this call; with an existing one initialOwner has
    // no effect. The error is put back so the caller sees what createNamed reported.
    if (handle && created && initialOwner) {
        DWORD error = GetLastError();
        WaitForSingleObject(handle, 0);
        SetLastError(error);
    }
    return handle;
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) { return openNamed<Mutex>(name); }

BOOL ReleaseMutex(HANDLE handle)
{
    auto mutex = objectOrFail<Mutex>(handle);
    if (!mutex)
        return FALSE;
    std::lock_guard lock(dispatcherMutex());
    if (!mutex->release(GetCurrentThreadId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    notifyAll();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) { return waitFor(1, &handle, false, timeoutMs, 0); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return waitFor(count, handles, waitAll, timeoutMs, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask)
{
    // waitFor reads a mask of 0 as no interest in the queue and would reject it together with a
    // count of 0.
    return waitFor(count, handles, waitAll, timeoutMs, wakeMask ? wakeMask : QS_SENDMESSAGE);
}

// The section owns impl until DeleteCriticalSection. Enter, TryEnter and Leave use it unchecked,
// so they are valid only between the two calls.
void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->impl = new CriticalSectionImpl; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<CriticalSectionImpl*>(section->impl);
    section->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<CriticalSectionImpl*>(section->impl)->mutex.lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return static_cast<CriticalSectionImpl*>(section->impl)->mutex.try_lock() ? TRUE : FALSE;
}

// Must be called by the thread that entered, once for each successful enter.
void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<CriticalSectionImpl*>(section->impl)->mutex.unlock();
}

}  // extern "C"
