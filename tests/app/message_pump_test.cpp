/*
 * Checks that window messages are delivered through Qt event loops while a CMessagePump exists.
 * Worker threads post and send to a CMessageWnd during a modal dialog, a timer drives an
 * application loop to its quit code, and a destroyed window must receive nothing, not even what
 * was queued earlier. The handlers record results in plain locals, which relies on them running on
 * the UI thread. The tests that enter a loop also set a 20 second limit, so a lost message fails
 * the test instead of hanging it.
 */
#include "app/framework/message_pump.h"
#include "app/framework/message_wnd.h"

#include "qt_app.h"

#include "win32/message.h"

#include <QDialog>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_TEST_POST = WM_USER + 1;
constexpr UINT WM_TEST_SEND = WM_USER + 2;
constexpr UINT WM_TEST_DONE = WM_USER + 3;
// Has to stay below 1000, because each posted value carries its worker number in the thousands.
constexpr int kMessagesPerThread = 200;

TEST(MessagePump, ServesWorkersWhileAModalDialogRuns)
{
    qtApp();
    CMessagePump pump;
    QDialog dialog;
    const Qt::HANDLE uiThread = QThread::currentThreadId();
    std::vector<WPARAM> posted;
    bool offThread = false;
    CMessageWnd target;
    ASSERT_TRUE(target.Create([&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        offThread = offThread || QThread::currentThreadId() != uiThread;
        switch (message) {
        case WM_TEST_POST: posted.push_back(wParam); return 0;
        // The doubled value lets the sender tell a real reply from a default result of 0; only i =
        // 0 cannot show the difference.
        case WM_TEST_SEND: return static_cast<LRESULT>(wParam * 2);
        case WM_TEST_DONE: dialog.accept(); return 0;
        default: return 0;
        }
    }));
    const HWND hwnd = target.GetSafeHwnd();

    // Atomic because the three workers increment it at the same time.
    std::atomic<int> sendsOk{0};
    std::vector<std::thread> workers;
    QTimer::singleShot(0, &dialog, [&] {
        // Workers start once the dialog's own loop runs.
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&, w] {
                for (int i = 0; i < kMessagesPerThread; ++i) {
                    PostMessage(hwnd, WM_TEST_POST, static_cast<WPARAM>(w) * 1000 + static_cast<WPARAM>(i), 0);
                    if (SendMessage(hwnd, WM_TEST_SEND, static_cast<WPARAM>(i), 0) == i * 2)
                        ++sendsOk;
                }
            });
        }
        // Joining happens on a separate thread because the UI thread must keep serving
        // SendMessage, on which the workers block. The closing message is posted after every
        // worker has ended, so it queues behind all their posts.
        std::thread([&] {
            for (auto& worker : workers)
                worker.join();
            PostMessage(hwnd, WM_TEST_DONE, 0, 0);
        }).detach();
    });
    QTimer::singleShot(20000, &dialog, &QDialog::reject);  // bound on a broken pump
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(sendsOk.load(), 3 * kMessagesPerThread);
    ASSERT_EQ(posted.size(), static_cast<size_t>(3 * kMessagesPerThread));
    EXPECT_FALSE(offThread);
    // Each thread's posts arrive in the order it made them.
    std::vector<WPARAM> last(3, static_cast<WPARAM>(-1));
    for (WPARAM value : posted) {
        const size_t worker = value / 1000;
        // The cast -1 is the largest WPARAM and means that nothing has arrived yet. It needs its
        // own test, since no first value could be greater. For example, 2150 is message 150 of
        // worker 2.
        EXPECT_TRUE(last[worker] == static_cast<WPARAM>(-1) || value > last[worker]);
        last[worker] = value;
    }
}

TEST(MessagePump, FiresWin32TimersAndEndsTheLoopOnQuit)
{
    qtApp();
    CMessagePump pump;
    int ticks = 0;
    HWND hwnd = nullptr;
    CMessageWnd target;
    ASSERT_TRUE(target.Create([&](UINT message, WPARAM, LPARAM) -> LRESULT {
        // The short circuit counts timer messages only. The third one stops the timer and ends the
        // loop, so ticks stays at 3.
        if (message == WM_TIMER && ++ticks == 3) {
            KillTimer(hwnd, 1);
            PostQuitMessage(7);
        }
        return 0;
    }));
    hwnd = target.GetSafeHwnd();
    ASSERT_NE(SetTimer(target.GetSafeHwnd(), 1, 10, nullptr), 0u);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(ticks, 3);
}

TEST(MessagePump, PostingToADestroyedWindowFails)
{
    qtApp();
    CMessageWnd target;
    int delivered = 0;
    ASSERT_TRUE(target.Create([&](UINT message, WPARAM, LPARAM) -> LRESULT {
        delivered += message == WM_TEST_POST;
        return 0;
    }));
    HWND hwnd = target.GetSafeHwnd();
    ASSERT_TRUE(PostMessage(hwnd, WM_TEST_POST, 0, 0));
    // The message posted just above is still queued here, and destroying the window must discard
    // it.
    target.DestroyWindow();
    EXPECT_EQ(target.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(PostMessage(hwnd, WM_TEST_POST, 0, 0));
    CMessagePump pump;
    pump.Pump();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
