// Waiting on what a test can observe, with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace orvane::test {

// Asks done every 2 ms until it holds, at most timeoutMs (generous for
// sanitizer builds on a busy machine); its last answer.
template <typename Done>
bool waitUntil(Done&& done, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace orvane::test
