// What the writer's network sink promises its clients.
#pragma once

#include <cstdint>

namespace owmf {

// A client that joins a running stream gets this much stream time of what
// was written before it came (100-ns units).
inline constexpr int64_t kNetworkSinkBurst = 3 * 10000000LL;

}  // namespace owmf
