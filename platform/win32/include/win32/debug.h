// The debugger output of the layer: OutputDebugString is the engine's trace
// sink. Traces go to stderr when ORVANE_TRACE=1 (read once, at the first
// trace), and nowhere otherwise.
#pragma once

#include "win32/types.h"

extern "C" {
// Any thread. Each call is written whole, ending with a newline, never mixed
// with another thread's trace.
OWIN32_API void OutputDebugString(LPCSTR outputString);
}
