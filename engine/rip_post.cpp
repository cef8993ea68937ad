#include "engine/rip_post.h"

#include "engine/rip_errors.h"
#include "engine/util.h"

#include <cstring>
#include <mutex>
#include <string>

namespace orvane::engine {

namespace {

struct StatusTarget {
    RipStatusCallback callback = nullptr;
    void* context = nullptr;
};

std::mutex& targetMutex()
{
    static std::mutex mutex;
    return mutex;
}

StatusTarget& target()
{
    static StatusTarget state;
    return state;
}

StatusTarget currentTarget()
{
    std::lock_guard lock(targetMutex());
    return target();
}

}  // namespace

void rip_set_status_callback(RipStatusCallback callback, void* context)
{
    std::lock_guard lock(targetMutex());
    target().callback = callback;
    target().context = context;
}

void rip_post_status(unsigned status, void* data)
{
    // Called outside the lock: the callback may post again.
    const StatusTarget current = currentTarget();
    if (current.callback == nullptr) {
        util_trace("     ERROR:<> m_status_callback =%p !\n", nullptr);
        return;
    }
    current.callback(status, data, current.context);
}

void rip_post_error_text(int code, const char* text)
{
    RipErrorRecord record{};
    util_copy_cut(record.text, sizeof record.text, util_mask_logins(text != nullptr ? text : "").c_str());
    record.code = code;
    rip_post_status(RIP_STATUS_ERROR, &record);
}

namespace {

// Trivially destructible on purpose: a thread-local with a destructor would
// keep this module's copy loaded for as long as the thread lives.
struct NotedFailure {
    int code = 0;
    char text[kRipErrorRecordText] = {};
};

thread_local NotedFailure t_noted;

}  // namespace

void rip_note_failure(int code, const char* reason)
{
    t_noted.code = code;
    t_noted.text[0] = '\0';
    if (code != 0 && reason != nullptr) {
        const std::string text = rip_error_with_reason(code, reason);
        util_copy_cut(t_noted.text, sizeof t_noted.text, text.c_str());
    }
}

std::string rip_failure_text(int code)
{
    return code != 0 && code == t_noted.code && t_noted.text[0] != '\0' ? std::string(t_noted.text)
                                                                        : rip_error_message(code);
}

void rip_post_error(int code)
{
    const std::string text = rip_failure_text(code);
    rip_note_failure(0, nullptr);
    rip_post_error_text(code, text.c_str());
}

void rip_post_message(const char* text, int kind)
{
    unsigned status = 0;
    switch (kind) {
    case RIP_MESSAGE_INCOMING: status = RIP_STATUS_MESSAGE_IN; break;
    case RIP_MESSAGE_OUTGOING: status = RIP_STATUS_MESSAGE_OUT; break;
    case RIP_MESSAGE_INTERNAL: status = RIP_STATUS_MESSAGE_INTERNAL; break;
    default: return;
    }
    // A server's header may name an address with a login (a redirect's
    // Location): no posted text shows it.
    std::string masked = util_mask_logins(text != nullptr ? text : "");
    rip_post_status(status, masked.data());
}

}  // namespace orvane::engine
