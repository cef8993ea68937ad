#include "win32/debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

bool traceEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("ORVANE_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

std::mutex& sinkMutex()
{
    static std::mutex* mutex = new std::mutex;  // traces may come during static destruction
    return *mutex;
}

}  // namespace

extern "C" {

void OutputDebugString(LPCSTR outputString)
{
    if (outputString == nullptr || !traceEnabled())
        return;
    std::string text(outputString);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    // One write per trace under the lock, so lines from two threads never mix.
    std::lock_guard lock(sinkMutex());
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a trace is not worth failing for
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // extern "C"
