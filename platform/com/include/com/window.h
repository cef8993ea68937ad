// A window implementation in the role of ATL's CWindowImpl: an object owns a
// hidden window on its thread and handles its messages in a message map.
// Worker threads post to the window; the handlers run on the window's
// thread, which is how events reach an object's apartment.
//   class CThing : ..., public CWindowImpl<CThing> {
//       BEGIN_MSG_MAP(CThing)
//           MESSAGE_HANDLER(WM_THING_DONE, OnThingDone)
//       END_MSG_MAP()
//       LRESULT OnThingDone(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
//   };
// The window is subclassed; the object's pointer is kept in GWLP_USERDATA.
#pragma once

#include "com/types.h"

#include "win32/message.h"

#include <utility>

template <class T>
class CWindowImpl {
public:
    CWindowImpl() = default;
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;

    // Creates a window of the predefined class "Message" (message-only with
    // the default parent) on the calling thread and subclasses it. Null on
    // failure.
    HWND Create(HWND parent = HWND_MESSAGE)
    {
        HWND window = CreateWindowEx(0, "Message", "", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
        if (window && !SubclassWindow(window)) {
            ::DestroyWindow(window);
            return nullptr;
        }
        return m_hWnd;
    }
    // Routes window's messages to this object's message map.
    BOOL SubclassWindow(HWND window)
    {
        if (m_hWnd || !IsWindow(window))
            return FALSE;
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImpl::WindowProc)));
        m_hWnd = window;
        return TRUE;
    }
    // Gives the window its own procedure back; returns it.
    HWND UnsubclassWindow()
    {
        if (!m_hWnd)
            return nullptr;
        if (IsWindow(m_hWnd)) {
            SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
            SetWindowLongPtr(m_hWnd, GWLP_USERDATA, 0);
        }
        return std::exchange(m_hWnd, nullptr);
    }
    BOOL DestroyWindow()
    {
        HWND window = UnsubclassWindow();
        return window ? ::DestroyWindow(window) : FALSE;
    }

    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::PostMessage(m_hWnd, message, wParam, lParam);
    }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessage(m_hWnd, message, wParam, lParam);
    }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return CallWindowProc(m_previous, m_hWnd, message, wParam, lParam);
    }

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CWindowImpl*>(GetWindowLongPtr(window, GWLP_USERDATA));
        if (!self)
            return ::DefWindowProc(window, message, wParam, lParam);
        LRESULT result = 0;
        WNDPROC previous = self->m_previous;
        BOOL handled = static_cast<T*>(self)->ProcessWindowMessage(window, message, wParam, lParam, result);
        if (!handled)
            result = CallWindowProc(previous, window, message, wParam, lParam);
        if (message == WM_NCDESTROY && self->m_hWnd == window)
            self->m_hWnd = nullptr;  // destroyed from outside: the object no longer has a window
        return result;
    }

    WNDPROC m_previous = nullptr;
};

// Message map: handlers are LRESULT Handler(UINT, WPARAM, LPARAM, BOOL& handled);
// a handler that clears handled lets the message go on to the next entry
// and finally to the window's own procedure.
#define BEGIN_MSG_MAP(x)                                                                                               \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)                    \
    {                                                                                                                  \
        BOOL bHandled = TRUE;                                                                                          \
        (void)hWnd;                                                                                                    \
        (void)bHandled;

#define MESSAGE_HANDLER(msg, func)                                                                                     \
    if (uMsg == (msg)) {                                                                                               \
        bHandled = TRUE;                                                                                               \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                                \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

#define MESSAGE_RANGE_HANDLER(first, last, func)                                                                       \
    if (uMsg >= (first) && uMsg <= (last)) {                                                                           \
        bHandled = TRUE;                                                                                               \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                                \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

#define END_MSG_MAP()                                                                                                  \
    return FALSE;                                                                                                      \
    }
