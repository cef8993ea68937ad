/*
 * Implements window classes, windows, message queues and timers for threads that share one
 * process-wide registry. A post or a cross-thread send appends to the owning thread's queue and
 * wakes it; that thread then pulls messages out in its own loop and dispatches them to the
 * window's procedure. The registry and all queue contents are guarded by the dispatcher mutex,
 * which is not recursive, so window procedures and timer callbacks run with it released. Functions
 * that need the caller's queue fetch it before locking, because creating a queue takes the same
 * mutex.
 */
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/clock.h"

#include "kernel.h"
#include "queue.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <unordered_map>

#include <sys/eventfd.h>
#include <unistd.h>

namespace owin32 {
namespace {

struct WindowClass {
    WNDPROC procedure = nullptr;
    int windowExtraBytes = 0;
    HINSTANCE instance = nullptr;
    std::string name;
};

struct Window {
    HWND handle = nullptr;
    DWORD ownerThread = 0;
    // Weak, so a window does not keep the queue of an ended thread alive; users must lock it and
    // handle null.
    std::weak_ptr<ThreadQueue> queue;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr;
    HINSTANCE instance = nullptr;
    // Holds the spelling used at registration, not the lower-case key, so comparisons have to fold
    // it first.
    std::string className;
    std::string title;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    // Set under the lock when DestroyWindow starts. The window stays in the table until its last
    // messages are delivered, and this flag makes posts, searches and a second destroy refuse it
    // meanwhile.
    bool destroying = false;
};

// Everything below is guarded by the dispatcher mutex.
struct Registry {
    // Weak entries: the owning thread's holder keeps the queue alive, and releaseCurrentQueue
    // erases the entry.
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    // Handles grow by 2 and are not handed out again after a window dies, so a stale HWND finds
    // nothing instead of a newer window.
    uintptr_t nextWindow = 0x20000;
    std::map<std::string, WindowClass> classes;  // lower-case names
    std::map<std::string, UINT> registeredMessages;
    UINT nextRegisteredMessage = 0xC000;
};

Registry& registry()
{
    // Deliberately never deleted, so queue holders destroyed late in process exit still find a
    // live registry.
    static Registry* instance = new Registry;
    return *instance;
}

std::string lowerCase(LPCSTR text)
{
    // A null name becomes the empty string, which RegisterClassEx refuses as a class name, so
    // looking up null simply fails.
    std::string result = text ? text : "";
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

LRESULT CALLBACK predefinedProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(window, message, wParam, lParam);
}

// Call with the lock held, before any lookup or duplicate check; otherwise a program could
// register "STATIC" first and this would later overwrite its entry.
void ensurePredefinedClasses(Registry& r)
{
    // The "message" entry stands for the whole set; both are added together.
    if (r.classes.count("message"))
        return;
    for (const char* name : {"Message", "Static"}) {
        WindowClass c;
        c.procedure = predefinedProcedure;
        c.name = name;
        r.classes[lowerCase(name)] = c;
    }
}

// The holder destroys the queue when the thread ends without the layer's trampoline.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    // The member is still intact while this body runs, so releaseCurrentQueue can move the pointer
    // out. If the queue was already released, the pointer is null and nothing happens twice.
    ~QueueHolder()
    {
        if (queue)
            releaseCurrentQueue();
    }
};
thread_local QueueHolder currentHolder;

std::shared_ptr<Window> findWindowLocked(HWND hwnd)
{
    auto& windows = registry().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second;
}

void wakeQueueLocked(ThreadQueue& queue)
{
    // The event descriptor exists only once GetMessageQueueEventFd was called. It serves threads
    // that poll, while notifyAll serves those blocked on the condition variable, so both are
    // needed.
    if (queue.eventFd >= 0) {
        uint64_t one = 1;
        // The result can be ignored: the descriptor is non-blocking, and a write that fails
        // because the counter is full leaves it readable anyway.
        [[maybe_unused]] ssize_t written = write(queue.eventFd, &one, sizeof one);
    }
    notifyAll();
}

bool matchesFilter(const ThreadQueue& queue, HWND messageWindow, UINT message, HWND filterWindow, UINT filterMin,
                   UINT filterMax)
{
    (void)queue;
    // A filter handle of -1 selects only messages that belong to no window, whereas a null filter
    // accepts messages of every window and of none.
    if (filterWindow == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (messageWindow != nullptr)
            return false;
    } else if (filterWindow && messageWindow != filterWindow) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0)
        return true;
    if (filterMin <= filterMax)
        return message >= filterMin && message <= filterMax;
    return true;  // an inverted range filters nothing, as on Windows
}

// One pass over the queue for the next message to hand out. With the lock held.
bool takeMessageLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& queue, LPMSG out, HWND filterWindow,
                       UINT filterMin, UINT filterMax, bool remove)
{
    // Sent messages come before everything else and ignore the filter. Each one served drops the
    // lock, so the queue may change; iterators are therefore taken only after this loop has
    // emptied the list.
    while (serveOneSentMessage(lock, queue)) {}
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!matchesFilter(queue, it->hwnd, it->message, filterWindow, filterMin, filterMax))
            continue;
        *out = *it;
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    // Quit is reported only when no posted message matches, so earlier posts are handled first. It
    // ignores the filter, so a filtered loop still ends.
    if (queue.quitPosted) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(queue.quitCode);
        out->time = GetTickCount();
        if (remove)
            queue.quitPosted = false;
        return true;
    }
    const Clock::time_point now = Clock::now();
    for (QueueTimer& timer : queue.timers) {
        // Timer messages are made up on demand when a timer is due and are never stored in the
        // posted list, so they rank below posted messages and quit.
        if (timer.due > now || !matchesFilter(queue, timer.hwnd, WM_TIMER, filterWindow, filterMin, filterMax))
            continue;
        *out = MSG{};
        out->hwnd = timer.hwnd;
        out->message = WM_TIMER;
        out->wParam = timer.id;
        out->lParam = reinterpret_cast<LPARAM>(timer.procedure);
        out->time = GetTickCount();
        // The next due time counts from now, not from the missed one: a 100 ms timer due at 1000
        // but read at 1350 is next due at 1450. Without removal it stays due and is reported
        // again.
        if (remove)
            timer.due = now + timer.period;  // pending ticks coalesce into one
        return true;
    }
    return false;
}

// Returns time_point::max() when there are no timers; callers test for that value and then wait
// without a deadline.
Clock::time_point nextTimerDueLocked(const ThreadQueue& queue)
{
    Clock::time_point next = Clock::time_point::max();
    for (const QueueTimer& timer : queue.timers)
        next = std::min(next, timer.due);
    return next;
}

// Copies the procedure under the lock and calls it after the lock is released, since the procedure
// may call back into functions here that lock again. A window that has gone by then yields 0.
LRESULT callProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = nullptr;
    {
        std::lock_guard lock(dispatcherMutex());
        auto window = findWindowLocked(hwnd);
        if (!window)
            return 0;
        procedure = window->procedure;
    }
    return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

// Drops a dead window's queue state. With the lock held.
void forgetWindowLocked(const std::shared_ptr<Window>& window)
{
    Registry& r = registry();
    r.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
    if (auto queue = window->queue.lock()) {
        std::erase_if(queue->timers, [&](const QueueTimer& t) { return t.hwnd == window->handle; });
        std::erase_if(queue->posted, [&](const MSG& m) { return m.hwnd == window->handle; });
    }
}

// Counts cross-thread sends being served on this thread. It is a counter because a procedure may
// itself send and serve another message while it waits.
thread_local int sendNesting = 0;

}  // namespace

// Unlike currentQueue, this never creates a queue and may return null.
std::shared_ptr<ThreadQueue> existingCurrentQueue() { return currentHolder.queue; }

std::shared_ptr<ThreadQueue> currentQueue()
{
    if (!currentHolder.queue) {
        auto queue = std::make_shared<ThreadQueue>();
        queue->threadId = GetCurrentThreadId();
        std::lock_guard lock(dispatcherMutex());
        // Until this entry exists, PostThreadMessage to this thread fails; a thread becomes
        // reachable by its first call that needs a queue.
        registry().queues[queue->threadId] = queue;
        currentHolder.queue = queue;
    }
    return currentHolder.queue;
}

void releaseCurrentQueue()
{
    // Emptying the holder first makes a repeated call a no-op, while the local pointer keeps the
    // queue alive through the cleanup.
    std::shared_ptr<ThreadQueue> queue = std::move(currentHolder.queue);
    currentHolder.queue.reset();
    if (!queue)
        return;
    std::lock_guard lock(dispatcherMutex());
    Registry& r = registry();
    // A sender may still hold a pointer to this queue, so the flag, not the pointer, tells whether
    // it accepts messages.
    queue->alive = false;
    r.queues.erase(queue->threadId);
    // Senders blocked in SendMessage wait for this flag without a timeout; leaving it unset would
    // hang them.
    for (auto& sent : queue->sent)
        sent->done = true;  // answered with 0
    queue->sent.clear();
    queue->posted.clear();
    queue->timers.clear();
    // Collected first because forgetWindowLocked erases from the map being walked. These windows
    // vanish without WM_DESTROY.
    std::vector<std::shared_ptr<Window>> owned;
    for (auto& [value, window] : r.windows)
        if (window->ownerThread == queue->threadId)
            owned.push_back(window);
    for (auto& window : owned)
        forgetWindowLocked(window);
    if (queue->eventFd >= 0) {
        close(queue->eventFd);
        queue->eventFd = -1;
    }
    notifyAll();
}

// Call with the lock held; it is released while the procedure runs and taken again before
// returning. A true result therefore means that anything read from the queue before may be out of
// date. The caller must keep the queue alive meanwhile.
bool serveOneSentMessage(std::unique_lock<std::mutex>& lock, ThreadQueue& queue)
{
    if (queue.sent.empty())
        return false;
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    // Removed before unlocking, so a nested call from the procedure cannot serve the same message
    // twice.
    queue.sent.pop_front();
    ++queue.sendDepth;
    lock.unlock();
    ++sendNesting;
    LRESULT result = callProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    --sendNesting;
    lock.lock();
    --queue.sendDepth;
    // The result is stored before the flag, both under the lock, so the woken sender reads a
    // complete answer.
    sent->result = result;
    sent->done = true;
    notifyAll();
    return true;
}

// Only looks, with the lock held, and consumes nothing. A pending quit counts as posted input.
bool queueHasInput(const ThreadQueue& queue, DWORD wakeMask)
{
    if ((wakeMask & QS_SENDMESSAGE) && !queue.sent.empty())
        return true;
    if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!queue.posted.empty() || queue.quitPosted))
        return true;
    if (wakeMask & QS_TIMER) {
        const Clock::time_point now = Clock::now();
        for (const QueueTimer& timer : queue.timers)
            if (timer.due <= now)
                return true;
    }
    return false;
}

}  // namespace owin32

using namespace owin32;

extern "C" {

ATOM RegisterClassEx(const WNDCLASSEX* windowClass)
{
    // Refusing an empty name here is what lets the empty key stand for "no such class" elsewhere.
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(dispatcherMutex());
    Registry& r = registry();
    ensurePredefinedClasses(r);
    std::string key = lowerCase(windowClass->lpszClassName);
    if (r.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass c;
    c.procedure = windowClass->lpfnWndProc;
    c.windowExtraBytes = windowClass->cbWndExtra;
    c.instance = windowClass->hInstance;
    c.name = windowClass->lpszClassName;
    r.classes[key] = c;
    return static_cast<ATOM>(0xC000 + r.classes.size());
}

ATOM RegisterClass(const WNDCLASS* windowClass)
{
    // Checked here because the fields are read below; the name and procedure are checked by
    // RegisterClassEx.
    if (!windowClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEX extended{};
    extended.cbSize = sizeof extended;
    extended.style = windowClass->style;
    extended.lpfnWndProc = windowClass->lpfnWndProc;
    extended.cbClsExtra = windowClass->cbClsExtra;
    extended.cbWndExtra = windowClass->cbWndExtra;
    extended.hInstance = windowClass->hInstance;
    extended.lpszClassName = windowClass->lpszClassName;
    return RegisterClassEx(&extended);
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE)
{
    std::lock_guard lock(dispatcherMutex());
    Registry& r = registry();
    std::string key = lowerCase(className);
    if (!r.classes.count(key)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows still being destroyed are in the table too, so they also keep the class busy.
    for (auto& [value, window] : r.windows) {
        if (lowerCase(window->className.c_str()) == key) {
            SetLastError(ERROR_BUSY);  // Windows: class still has windows
            return FALSE;
        }
    }
    r.classes.erase(key);
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE instance, LPCSTR className, LPWNDCLASS windowClass)
{
    std::lock_guard lock(dispatcherMutex());
    Registry& r = registry();
    ensurePredefinedClasses(r);
    auto it = r.classes.find(lowerCase(className));
    if (it == r.classes.end() || !windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *windowClass = WNDCLASS{};
    windowClass->lpfnWndProc = it->second.procedure;
    windowClass->cbWndExtra = it->second.windowExtraBytes;
    windowClass->hInstance = instance;
    // Points at the caller's own string, so it is valid only as long as that string; the instance
    // is likewise the caller's, not the registered one.
    windowClass->lpszClassName = className;
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // Must come before the lock, which currentQueue takes itself when it creates the queue.
    auto queue = currentQueue();
    auto window = std::make_shared<Window>();
    {
        std::lock_guard lock(dispatcherMutex());
        Registry& r = registry();
        ensurePredefinedClasses(r);
        auto it = r.classes.find(lowerCase(className));
        if (it == r.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != HWND_MESSAGE && !findWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        window->handle = reinterpret_cast<HWND>(r.nextWindow);
        r.nextWindow += 2;
        window->ownerThread = queue->threadId;
        window->queue = queue;
        // Copied from the class, so later changes to the class do not affect this window and
        // SetWindowLongPtr can replace it per window.
        window->procedure = it->second.procedure;
        // Message-only windows are stored with a null parent, and FindWindowEx maps HWND_MESSAGE
        // the same way, so the two kinds are found alike.
        window->parent = parent == HWND_MESSAGE ? nullptr : parent;
        window->instance = instance;
        window->className = it->second.name;
        window->title = windowName ? windowName : "";
        window->id = reinterpret_cast<LONG_PTR>(menu);
        // The window has to be in the table before WM_NCCREATE, because callProcedure looks it up
        // by handle.
        r.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
    }
    // Lives on this stack frame, so a procedure may use it only while handling the two creation
    // messages.
    CREATESTRUCT create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    HWND hwnd = window->handle;
    LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    // WM_CREATE is sent only if WM_NCCREATE returned nonzero, and -1 from WM_CREATE cancels
    // creation. The procedure then still gets WM_DESTROY and WM_NCDESTROY through DestroyWindow.
    if (!callProcedure(hwnd, WM_NCCREATE, 0, createParam) || callProcedure(hwnd, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(hwnd);
        // Set after DestroyWindow, whose handlers may have changed the last error.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(dispatcherMutex());
        window = findWindowLocked(hwnd);
        if (!window || window->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->ownerThread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Claims the destruction before unlocking, so a DestroyWindow call from the WM_DESTROY
        // handler fails instead of recursing.
        window->destroying = true;
    }
    callProcedure(hwnd, WM_DESTROY, 0, 0);
    callProcedure(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(dispatcherMutex());
    // Only now is the handle dropped; earlier, callProcedure would not have found the window for
    // its last two messages.
    forgetWindowLocked(window);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    return window && !window->destroying ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    // Procedures that pass this message on rely on TRUE; with 0, CreateWindowEx would give up.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
    }
}

LRESULT CallWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (index) {
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = value;
        break;
    case GWLP_WNDPROC:
        // The old procedure is returned so that a replacement can forward to it with
        // CallWindowProc. A call already running is not affected.
        previous = reinterpret_cast<LONG_PTR>(window->procedure);
        window->procedure = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_ID:
        previous = window->id;
        window->id = value;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    // Clearing the error lets a caller tell a previous value of 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    std::lock_guard lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_USERDATA: return window->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_ID: return window->id;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    std::lock_guard lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return window->ownerThread;
}

HWND FindWindowEx(HWND parent, HWND after, LPCSTR className, LPCSTR windowName)
{
    std::lock_guard lock(dispatcherMutex());
    std::vector<std::shared_ptr<Window>> candidates;
    for (auto& [value, window] : registry().windows) {
        if (window->destroying || window->parent != (parent == HWND_MESSAGE ? nullptr : parent))
            continue;
        if (className && lowerCase(className) != lowerCase(window->className.c_str()))
            continue;
        if (windowName && window->title != windowName)
            continue;
        candidates.push_back(window);
    }
    // The table is unordered; ascending handles give creation order, so repeated searches with the
    // last result as "after" visit each match once.
    std::sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) {
        return reinterpret_cast<uintptr_t>(a->handle) < reinterpret_cast<uintptr_t>(b->handle);
    });
    // With matches 0x20000, 0x20002 and 0x20004 and after = 0x20002, the flag turns true at the
    // second and the third is returned. If "after" is not among the matches, nothing is found.
    bool passed = after == nullptr;
    for (auto& window : candidates) {
        if (passed)
            return window->handle;
        passed = window->handle == after;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd)
        return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
    std::lock_guard lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    auto queue = window && !window->destroying ? window->queue.lock() : nullptr;
    if (!queue || !queue->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG posted{};
    posted.hwnd = hwnd;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = GetTickCount();
    queue->posted.push_back(posted);
    wakeQueueLocked(*queue);
    return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(dispatcherMutex());
    auto& queues = registry().queues;
    auto it = queues.find(threadId);
    // Only an existing queue is used; none is created for the target thread.
    auto queue = it == queues.end() ? nullptr : it->second.lock();
    if (!queue || !queue->alive) {
        SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_INVALID_THREAD_ID on Windows
        return FALSE;
    }
    // The window stays null, so DispatchMessage ignores such a message and the receiving loop must
    // handle it itself.
    MSG posted{};
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = GetTickCount();
    queue->posted.push_back(posted);
    wakeQueueLocked(*queue);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD self = GetCurrentThreadId();
    std::unique_lock lock(dispatcherMutex());
    auto window = findWindowLocked(hwnd);
    auto target = window ? window->queue.lock() : nullptr;
    if (!window || !target || !target->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A send to the thread's own window is a direct call: queued, it would wait behind whatever
    // the thread is doing now. It does not count for InSendMessage.
    if (window->ownerThread == self) {
        WNDPROC procedure = window->procedure;
        lock.unlock();
        return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
    }
    // Shared by sender and receiver, so it outlives its removal from the target's queue.
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    target->sent.push_back(sent);
    wakeQueueLocked(*target);
    // While we wait, serve what others send to us, so two threads that send
    // to each other cannot deadlock.
    std::shared_ptr<ThreadQueue> own = existingCurrentQueue();
    while (!sent->done) {
        // After serving, the flag is tested again before waiting: the lock was released meanwhile,
        // and the reply's notification may already have passed.
        if (own && serveOneSentMessage(lock, *own))
            continue;
        dispatcherCondition().wait(lock);
    }
    return sent->result;
}

BOOL InSendMessage() { return sendNesting > 0 ? TRUE : FALSE; }

BOOL PeekMessage(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto queue = currentQueue();
    std::unique_lock lock(dispatcherMutex());
    // Does not wait for a message, but pending sent messages are served even when the result is
    // FALSE.
    return takeMessageLocked(lock, *queue, message, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                                                : FALSE;
}

BOOL GetMessage(LPMSG message, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // The error value -1 is nonzero, so a loop that only tests for zero would carry on after
        // an error.
        return -1;
    }
    auto queue = currentQueue();
    std::unique_lock lock(dispatcherMutex());
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !findWindowLocked(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    while (!takeMessageLocked(lock, *queue, message, hwnd, filterMin, filterMax, true)) {
        // Recomputed each round because procedures run by takeMessageLocked may add or remove
        // timers. The lock is held from the failed check to the wait, so no wake-up is lost
        // between them.
        Clock::time_point due = nextTimerDueLocked(*queue);
        if (due == Clock::time_point::max())
            dispatcherCondition().wait(lock);
        else
            dispatcherCondition().wait_until(lock, due);
    }
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage()
{
    auto queue = currentQueue();
    std::unique_lock lock(dispatcherMutex());
    for (;;) {
        // Input that was already queued also counts, so this returns at once until the caller
        // takes it out.
        if (queueHasInput(*queue, QS_ALLINPUT))
            return TRUE;
        Clock::time_point due = nextTimerDueLocked(*queue);
        if (due == Clock::time_point::max())
            dispatcherCondition().wait(lock);
        else
            dispatcherCondition().wait_until(lock, due);
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* message)
{
    if (!message || !message->hwnd)
        return 0;
    // A timer with a callback carries it in lParam and bypasses the window procedure; without one
    // the message goes to the window as usual.
    if (message->message == WM_TIMER && message->lParam) {
        auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
        procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    return callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

void PostQuitMessage(int exitCode)
{
    auto queue = currentQueue();
    std::lock_guard lock(dispatcherMutex());
    // A flag instead of a queued message, so quit comes after posted messages; a second call
    // before it is read only replaces the exit code.
    queue->quitPosted = true;
    queue->quitCode = exitCode;
    wakeQueueLocked(*queue);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC procedure)
{
    auto queue = currentQueue();
    std::lock_guard lock(dispatcherMutex());
    if (hwnd) {
        auto window = findWindowLocked(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (window->ownerThread != queue->threadId) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    } else {
        // Thread timers get an id of their own choosing.
        static UINT_PTR nextThreadTimer = 0x7000;
        // The caller's id is ignored, so each call without a window adds a new timer; KillTimer
        // needs the returned id. The counter is shared by all threads under the lock.
        id = nextThreadTimer++;
    }
    // Periods below 10 ms are raised to 10, so an interval of 0 cannot leave a timer permanently
    // due.
    const auto period = std::chrono::milliseconds(std::max<UINT>(elapseMs, 10));
    QueueTimer timer{hwnd, id, period, Clock::now() + period, procedure};
    // The same window and id replaces the old timer, including its callback, and restarts its
    // period.
    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(),
                                 [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
    if (existing != queue->timers.end())
        *existing = timer;
    else
        queue->timers.push_back(timer);
    // Lets a thread that polls the event descriptor wake and work out its timeout again.
    wakeQueueLocked(*queue);
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    auto queue = currentQueue();
    std::lock_guard lock(dispatcherMutex());
    // Searches only the calling thread's timers. No stored WM_TIMER needs removing, since these
    // are built when read.
    auto removed = std::erase_if(queue->timers, [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
    if (!removed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

UINT RegisterWindowMessage(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(dispatcherMutex());
    Registry& r = registry();
    // Names differing only in case share one id, the same for every thread of the process.
    std::string key = lowerCase(name);
    auto it = r.registeredMessages.find(key);
    if (it != r.registeredMessages.end())
        return it->second;
    // Ids run from 0xC000 to 0xFFFF, which allows 16384 names, and are never given back.
    if (r.nextRegisteredMessage > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UINT id = r.nextRegisteredMessage++;
    r.registeredMessages.emplace(key, id);
    return id;
}

// The descriptor belongs to the queue and is closed by releaseCurrentQueue, so the caller must not
// close it. A timer falling due does not signal it; use GetMessageQueueTimerDelay as the poll
// timeout. If creation fails, -1 is returned and the next call tries again.
int GetMessageQueueEventFd()
{
    auto queue = currentQueue();
    std::lock_guard lock(dispatcherMutex());
    if (queue->eventFd < 0) {
        queue->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Input queued before the descriptor existed was never written to it, so it is signalled
        // now; otherwise a poller could sleep over waiting messages.
        if (!queue->posted.empty() || !queue->sent.empty() || queue->quitPosted)
            wakeQueueLocked(*queue);
    }
    return queue->eventFd;
}

DWORD GetMessageQueueTimerDelay()
{
    auto queue = currentQueue();
    std::lock_guard lock(dispatcherMutex());
    Clock::time_point due = nextTimerDueLocked(*queue);
    if (due == Clock::time_point::max())
        return INFINITE;
    // Rounds down, so 2.7 ms gives 2 and the last 0.7 ms gives 0: a poller may wake slightly early
    // and ask again. Overdue timers also give 0.
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    return delay <= 0 ? 0 : static_cast<DWORD>(delay);
}

}  // extern "C"
