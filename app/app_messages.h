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
