/*
 * Exercises message passing between windows and threads: blocking sends, posts, filtered
 * retrieval, quit, timers and waits that end on input. The windows share one class, whose
 * procedure answers a send with a number worked out from wParam or records the message. A window
 * belongs to the thread that created it, so the helpers run on worker threads and hand their
 * results back through events, an atomic or an exit code. Event waits and polls carry time limits,
 * so a wake-up that never comes fails there instead of blocking forever.
 */
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

constexpr UINT WM_TEST_ECHO = WM_USER + 1;
constexpr UINT WM_TEST_PING_BACK = WM_USER + 2;

// Tells which thread ran the echo handler, so a test can check that a send was served by the
// window's owner and not by the sender.
std::atomic<DWORD> lastHandlerThread{0};
std::vector<UINT> seen;  // touched only by the window's own thread

LRESULT CALLBACK testProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TEST_ECHO: lastHandlerThread = GetCurrentThreadId(); return static_cast<LRESULT>(wParam * 2);
    case WM_TEST_PING_BACK:
        // Sends back to the window given in wParam while the sender waits for us.
        return SendMessage(reinterpret_cast<HWND>(wParam), WM_TEST_ECHO, 21, 0) + 1;
    default:
        // System messages, such as those sent while a window is created, stay below WM_USER and
        // are not recorded.
        if (message >= WM_USER)
            seen.push_back(message);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

HWND createTestWindow()
{
    // A local static is initialised once even if two threads get here together, so the class is
    // registered a single time for the whole program.
    static bool registered = [] {
        WNDCLASS c{};
        c.lpfnWndProc = testProcedure;
        c.lpszClassName = "OrvaneTestWindow";
        return RegisterClass(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    // HWND_MESSAGE makes a message-only window, which is never shown, so its size and position
    // don't matter. The calling thread becomes its owner.
    return CreateWindowEx(0, "OrvaneTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Lives on the test's stack. The worker writes result before it signals done, so the test may read
// result only after waiting on done.
struct SendRequest {
    HWND target;
    HANDLE done;
    LRESULT result;
};

DWORD WINAPI sendFromWorker(LPVOID parameter)
{
    auto* request = static_cast<SendRequest*>(parameter);
    request->result = SendMessage(request->target, WM_TEST_ECHO, 21, 0);
    SetEvent(request->done);
    return 0;
}

}  // namespace

// The worker's send can finish only if the owner runs the handler from inside its wait; otherwise
// done stays unset and the wait times out. The echo doubles 21, hence 42.
TEST(Messages, CrossThreadSendIsServedByOwnersWait)
{
    HWND window = createTestWindow();
    ASSERT_NE(window, nullptr);
    SendRequest request{window, CreateEvent(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE worker = CreateThread(nullptr, 0, sendFromWorker, &request, 0, nullptr);
    // The owner waits on the event the worker sets only after its send returned.
    ASSERT_EQ(WaitForSingleObject(request.done, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(request.result, 42);
    EXPECT_EQ(lastHandlerThread.load(), GetCurrentThreadId());
    // The worker may still be returning from SetEvent, so let it end before closing the event it
    // uses.
    WaitForSingleObject(worker, 5000);
    CloseHandle(worker);
    CloseHandle(request.done);
    DestroyWindow(window);
}

struct PingBack {
    HWND otherWindow = nullptr;
    HANDLE ready = nullptr;
    HANDLE quit = nullptr;
};

DWORD WINAPI ownWindowAndWait(LPVOID parameter)
{
    auto* ping = static_cast<PingBack*>(parameter);
    ping->otherWindow = createTestWindow();
    SetEvent(ping->ready);
    // This wait keeps the window alive and is also where sends to it are served.
    WaitForSingleObject(ping->quit, 10000);
    DestroyWindow(ping->otherWindow);
    return 0;
}

// The ping makes the other thread send 21 back to our window. We must serve that echo while still
// blocked in our own send: it returns 42, the other handler adds 1, and our send gets 43.
TEST(Messages, NestedSendsBetweenTwoThreadsDoNotDeadlock)
{
    HWND mine = createTestWindow();
    PingBack ping;
    ping.ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ping.quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE other = CreateThread(nullptr, 0, ownWindowAndWait, &ping, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(ping.ready, 5000), WAIT_OBJECT_0);
    // The other thread's handler sends back to us while we are blocked sending.
    EXPECT_EQ(SendMessage(ping.otherWindow, WM_TEST_PING_BACK, reinterpret_cast<WPARAM>(mine), 0), 43);
    // Releases the other thread so that it destroys its window itself, as only the owning thread
    // can.
    SetEvent(ping.quit);
    WaitForSingleObject(other, 5000);
    CloseHandle(other);
    CloseHandle(ping.ready);
    CloseHandle(ping.quit);
    DestroyWindow(mine);
}

TEST(Messages, PostToDestroyedWindowFailsAndPendingMessagesAreDropped)
{
    HWND window = createTestWindow();
    ASSERT_TRUE(PostMessage(window, WM_USER + 7, 0, 0));
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    SetLastError(0);
    EXPECT_FALSE(PostMessage(window, WM_USER + 7, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // A live window would have answered 2 for wParam 1, so 0 shows that the handler did not run.
    EXPECT_EQ(SendMessage(window, WM_TEST_ECHO, 1, 0), 0);
}

TEST(Messages, RangesPickMatchingMessagesInPostOrder)
{
    HWND window = createTestWindow();
    for (UINT m : {WM_USER + 10, WM_USER + 20, WM_USER + 11, WM_USER + 30})
        PostMessage(window, m, 0, 0);
    // A thread message has no window. The loop below finds it because its window filter is null,
    // and it comes last because it was posted last.
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 12, 0, 0);
    MSG msg;
    std::vector<UINT> taken;
    while (PeekMessage(&msg, nullptr, WM_USER + 10, WM_USER + 19, PM_REMOVE))
        taken.push_back(msg.message);
    EXPECT_EQ(taken, (std::vector<UINT>{WM_USER + 10, WM_USER + 11, WM_USER + 12}));
    // Looking without removing must leave the message in place, so the next call gets WM_USER + 20
    // again.
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 20);
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 20);
    // The list is shared by all tests in the program, so earlier entries must go before this
    // dispatch is checked.
    seen.clear();
    DispatchMessage(&msg);
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 20});
    DestroyWindow(window);
}

// The quit is requested first, yet the message posted after it must be delivered before it.
TEST(Messages, QuitComesAfterPostedMessages)
{
    PostQuitMessage(3);
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 5, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 5);
    // GetMessage returns false for WM_QUIT but still fills msg, with the exit code in wParam.
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(Messages, TimersTickUntilKilled)
{
    HWND window = createTestWindow();
    // With no callback, ticks arrive as WM_TIMER messages carrying the timer id in wParam.
    ASSERT_EQ(SetTimer(window, 5, 10, nullptr), 5u);
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_TRUE(KillTimer(window, 5));
    EXPECT_FALSE(KillTimer(window, 5));
    // Two ticks of a second timer with the same period: the killed one
    // would have ticked by then.
    ASSERT_EQ(SetTimer(window, 6, 10, nullptr), 6u);
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, 6u) << "a tick of the killed timer";
    }
    EXPECT_TRUE(KillTimer(window, 6));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

// The exit code tells the test what happened: 0 if the queue's descriptor became readable, 1 if
// nothing came within five seconds.
DWORD WINAPI exitWithoutServing(LPVOID parameter)
{
    auto* window = static_cast<std::atomic<HWND>*>(parameter);
    const int queued = GetMessageQueueEventFd();
    const HWND created = createTestWindow();
    uint64_t earlier = 0;
    // Clears any readiness left from creating the window. This must come before the window is
    // published, or the read could swallow the wake-up of the very send that poll waits for.
    [[maybe_unused]] const ssize_t drained = read(queued, &earlier, sizeof earlier);
    window->store(created);
    // Ends once a send waits in the queue, without serving it.
    pollfd input{queued, POLLIN, 0};
    return poll(&input, 1, 5000) == 1 ? 0 : 1;
}

DWORD WINAPI sendToExitingThread(LPVOID parameter)
{
    return static_cast<DWORD>(SendMessage(static_cast<std::atomic<HWND>*>(parameter)->load(), WM_TEST_ECHO, 5, 0));
}

TEST(Messages, SendToThreadThatExitsReturnsInsteadOfHanging)
{
    std::atomic<HWND> window{nullptr};
    HANDLE owner = CreateThread(nullptr, 0, exitWithoutServing, &window, 0, nullptr);
    ASSERT_TRUE(orvane::test::waitUntil([&] { return window.load() != nullptr; }));
    HANDLE sender = CreateThread(nullptr, 0, sendToExitingThread, &window, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(owner, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(sender, 5000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query cannot pass for the owner's success code.
    DWORD result = 1;
    GetExitCodeThread(owner, &result);
    EXPECT_EQ(result, 0u) << "no send reached the owner's queue";
    // A served echo would have made this 10, twice the 5 that was sent.
    GetExitCodeThread(sender, &result);
    EXPECT_EQ(result, 0u);
    // The owner never destroys its window, so its exit must have done so.
    EXPECT_FALSE(IsWindow(window.load()));
    EXPECT_FALSE(PostMessage(window.load(), WM_USER, 0, 0));
    CloseHandle(owner);
    CloseHandle(sender);
}

TEST(Messages, ThreadMessagesNeedAQueue)
{
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    // This thread only waits on the event and calls no message function, so it has no queue. It
    // stays alive until done is set, so the post fails for want of a queue and not because the
    // thread is gone.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 5000); }, done, 0, &id);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
    SetEvent(done);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    CloseHandle(done);
}

// The parameter is a thread id carried in a pointer, not an address. The short sleep gives the
// receiver time to start waiting first.
DWORD WINAPI postToThread(LPVOID parameter)
{
    Sleep(20);
    PostThreadMessage(static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)), WM_USER + 9, 0, 0);
    return 0;
}

TEST(Messages, EventFdTurnsReadableOnPostFromAnotherThread)
{
    int fd = GetMessageQueueEventFd();
    ASSERT_GE(fd, 0);
    HANDLE poster = CreateThread(nullptr, 0, postToThread,
                                 reinterpret_cast<LPVOID>(static_cast<uintptr_t>(GetCurrentThreadId())), 0, nullptr);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 9);
    WaitForSingleObject(poster, 5000);
    CloseHandle(poster);
}

TEST(Messages, RegisteredMessagesIgnoreCase)
{
    UINT a = RegisterWindowMessage("Orvane_exclusion_message");
    // Registered messages are numbered from 0xC000 up, clear of the WM_USER range.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("ORVANE_EXCLUSION_MESSAGE"), a);
    EXPECT_NE(RegisterWindowMessage("Orvane_produceargs_message"), a);
}

TEST(Messages, MsgWaitWakesOnPostedInput)
{
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE poster = CreateThread(nullptr, 0, postToThread,
                                 reinterpret_cast<LPVOID>(static_cast<uintptr_t>(GetCurrentThreadId())), 0, nullptr);
    // With one handle, index 0 would mean the event and index 1 means queue input. The event is
    // never set, so only the post can give this result.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    MSG msg;
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    WaitForSingleObject(poster, 5000);
    CloseHandle(poster);
    CloseHandle(never);
}
