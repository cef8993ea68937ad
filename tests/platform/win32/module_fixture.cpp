// A tiny loadable module for the module tests: a private counter, and a
// function that finds its own file the way a server's self-registration does.
#include "win32/module.h"

namespace {
int counter = 0;
}

extern "C" {

OWIN32_API int fixtureNextCount() { return ++counter; }

OWIN32_API DWORD fixtureOwnPath(LPSTR buffer, DWORD size)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&fixtureOwnPath), &self))
        return 0;
    return GetModuleFileName(self, buffer, size);
}
}
