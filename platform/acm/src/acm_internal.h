// What the driver side and the stream side of the codec manager share.
#pragma once

#include "acm/msacm.h"

namespace oacm {

// The one installed driver.
HACMDRIVERID wmaDriverId();
constexpr DWORD kWmaDriverSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
// Most extra bytes accepted after a WMA format record.
constexpr WORD kMaxExtraBytes = 256;

// Whether an open driver handle is live; a stream opened on it holds it busy.
bool isDriverHandle(HACMDRIVER driver);
void holdDriver(HACMDRIVER driver);
void releaseDriver(HACMDRIVER driver);

bool isWmaTag(DWORD tag);
// Whether the driver converts source to destination (format fields only).
bool canConvert(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);

}  // namespace oacm
