// Window messages exchanged inside the program, with their payload rules,
// and the kinds of log entries. Senders and receivers include this.
#pragma once

#include "win32/message.h"

#include <cstring>
#include <memory>
#include <string>

// Posted to the log pane. wParam: a heap copy of the entry's text made by
// MakeMessageText, owned by the pane once the post succeeded (the sender frees
// it when the post fails); lParam: the entry's LOG_KIND.
#define WM_ADD_LOG_ENTRY 0x700

enum LOG_KIND : int {
    LOG_ERROR = 0,
    LOG_INFO = 1,
    LOG_SUCCESS = 2,
    LOG_NOTE = 3,
};

// A zero-terminated heap copy of text to travel with a posted message.
inline std::unique_ptr<char[]> MakeMessageText(const std::string& text)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// The receiver's side: takes ownership of a text made by MakeMessageText.
inline std::unique_ptr<char[]> TakeMessageText(WPARAM wParam)
{
    return std::unique_ptr<char[]>(reinterpret_cast<char*>(wParam));
}

// Messages of the main frame, sent by the director on behalf of the views.
// WM_SET_STATUS_TEXT: wParam the text (const char*, borrowed), lParam the
// status-bar pane index, 0 to kStatusPaneCount - 1.
#define WM_SET_STATUS_TEXT 0x401
inline constexpr int kStatusPaneCount = 7;
// wParam the mode (0 none, 1 sweep, 2 bar, 3 marquee), lParam the manual flag.
#define WM_SET_PROGRESS_MODE 0x402
// Answers the progress mode.
#define WM_GET_PROGRESS_MODE 0x403
// wParam the position 0..100 (shown in manual mode).
#define WM_SET_PROGRESS_POS 0x404
// wParam the tooltip (const char*, borrowed), lParam the pane id.
#define WM_SET_STATUS_PANE_TIP 0x405
// The tray icon's callback: wParam the icon id (1), lParam the mouse message.
#define WM_TRAY_NOTIFY 0x41C

// Mouse messages the tray callback carries.
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONUP 0x0205
