// The whole Win32 layer in one include, for ported code that wants it all.
#pragma once

#include "win32/types.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/debug.h"
#include "win32/registry.h"
