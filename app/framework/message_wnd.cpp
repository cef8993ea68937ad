/*
 * Gives each owner object its own window procedure on one shared window class. Create stores the
 * owner in the window's user data, and the static WindowProc reads it back to reach the handler.
 */
#include "app/framework/message_wnd.h"

#include <mutex>

namespace {
constexpr const char* kClassName = "OrvaneWidgetWindow";

void registerClassOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = DefWindowProc;
        windowClass.lpszClassName = kClassName;
        RegisterClass(&windowClass);
    });
}
}  // namespace

CMessageWnd::CMessageWnd() = default;

CMessageWnd::~CMessageWnd()
{
    // With the handler gone, messages sent during destruction fall to DefWindowProc and cannot
    // call into an owner that is itself being destroyed.
    m_handler = nullptr;
    DestroyWindow();
}

BOOL CMessageWnd::Create(Handler handler)
{
    // A second Create while the window exists fails and keeps the first handler.
    if (m_hWnd.load())
        return FALSE;
    registerClassOnce();
    m_handler = std::move(handler);
    HWND hWnd = CreateWindowEx(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
    if (!hWnd)
        return FALSE;
    // The class procedure is the default one; each window gets ours with its owner.
    SetWindowLongPtr(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMessageWnd::WindowProc));
    // Published last: a thread that sees the handle finds the owner and procedure already set.
    m_hWnd.store(hWnd);
    return TRUE;
}

void CMessageWnd::DestroyWindow()
{
    HWND hWnd = m_hWnd.load();
    if (!hWnd)
        return;
    ::DestroyWindow(hWnd);
    // Cleared after the destruction, so the handler can still read the handle during WM_DESTROY.
    m_hWnd.store(nullptr);
}

LRESULT CALLBACK CMessageWnd::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CMessageWnd*>(GetWindowLongPtr(hWnd, GWLP_USERDATA));
    if (self && self->m_handler)
        return self->m_handler(message, wParam, lParam);
    return DefWindowProc(hWnd, message, wParam, lParam);
}
