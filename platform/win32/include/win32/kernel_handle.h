// Owns a kernel object handle of the Win32 layer (event, semaphore, thread)
// and closes it.
#pragma once

#include "win32/types.h"

#include <memory>
#include <type_traits>

struct KernelHandleCloser {
    void operator()(HANDLE handle) const
    {
        if (handle)
            CloseHandle(handle);
    }
};

using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;
