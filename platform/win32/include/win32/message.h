// Per-thread message queues, window classes and message-only windows.
// A queue is created the first time a thread uses it. SendMessage across
// threads blocks until the owner thread serves it (in GetMessage,
// PeekMessage or any wait); PostMessage to a destroyed window fails so the
// sender keeps ownership of what it meant to pass.
#pragma once

#include "win32/types.h"

typedef WORD ATOM;
typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void(CALLBACK* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD tickCount);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS, *LPWNDCLASS;

typedef struct tagWNDCLASSEX {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEX, *LPWNDCLASSEX;

typedef struct tagCREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCT, *LPCREATESTRUCT;

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_COMMAND 0x0111u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define CW_USEDEFAULT (static_cast<int>(0x80000000))
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_USERDATA GWLP_USERDATA
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u

extern "C" {
OWIN32_API ATOM RegisterClass(const WNDCLASS* windowClass);
OWIN32_API ATOM RegisterClassEx(const WNDCLASSEX* windowClass);
OWIN32_API BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
OWIN32_API BOOL GetClassInfo(HINSTANCE instance, LPCSTR className, LPWNDCLASS windowClass);

// Windows here are message targets only: message-only (HWND_MESSAGE parent)
// or hidden top-level windows; the class "Message" is predefined.
OWIN32_API HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                               int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
OWIN32_API BOOL DestroyWindow(HWND window);
OWIN32_API BOOL IsWindow(HWND window);
OWIN32_API LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
OWIN32_API LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
OWIN32_API LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
OWIN32_API LONG_PTR GetWindowLongPtr(HWND window, int index);
OWIN32_API DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
OWIN32_API HWND FindWindowEx(HWND parent, HWND after, LPCSTR className, LPCSTR windowName);

OWIN32_API BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
OWIN32_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
OWIN32_API BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
OWIN32_API BOOL InSendMessage();
// Returns 0 for WM_QUIT, -1 on a bad window filter, else nonzero.
OWIN32_API BOOL GetMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
OWIN32_API BOOL PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
OWIN32_API BOOL WaitMessage();
OWIN32_API BOOL TranslateMessage(const MSG* message);
OWIN32_API LRESULT DispatchMessage(const MSG* message);
OWIN32_API void PostQuitMessage(int exitCode);
OWIN32_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure);
OWIN32_API BOOL KillTimer(HWND window, UINT_PTR id);
// Names compare without regard to case; ids are in 0xC000..0xFFFF.
OWIN32_API UINT RegisterWindowMessage(LPCSTR name);

// Hooks for a foreign event loop (Qt) that pumps this thread's queue:
// an eventfd that turns readable whenever a message is posted or sent to the
// calling thread (the loop reads it to clear it, then drains with
// PeekMessage), and the time until this thread's next timer is due.
OWIN32_API int GetMessageQueueEventFd();
OWIN32_API DWORD GetMessageQueueTimerDelay();
}

#define CreateWindow(className, windowName, style, x, y, width, height, parent, menu, instance, param)                 \
    CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param)
#define SetWindowLong(window, index, value) static_cast<LONG>(SetWindowLongPtr(window, index, value))
#define GetWindowLong(window, index) static_cast<LONG>(GetWindowLongPtr(window, index))
