// A message-only window that gives a Qt widget a win32 handle. Other threads
// post and send to the handle; the UI thread's pump (message_pump.h) hands
// each message to the owner's handler on the UI thread. Created and destroyed
// by its owner on the UI thread; GetSafeHwnd may be read from any thread.
#pragma once

#include "win32/message.h"

#include <atomic>
#include <functional>

class CMessageWnd {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

    CMessageWnd();
    // Destroys the window without calling the handler any more.
    ~CMessageWnd();
    CMessageWnd(const CMessageWnd&) = delete;
    CMessageWnd& operator=(const CMessageWnd&) = delete;

    BOOL Create(Handler handler);
    // The handler gets WM_DESTROY while posts to the handle already fail, so
    // it can free what is still queued for it.
    void DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd.load(); }

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    std::atomic<HWND> m_hWnd{nullptr};
    Handler m_handler;
};
