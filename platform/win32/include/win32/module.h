// Loading modules (shared objects) the Win32 way, over dlopen. An HMODULE is
// the module's dlopen handle; GetModuleHandle(nullptr) is the main program.
// Modules load with RTLD_NOW | RTLD_LOCAL, never into the global scope, so
// each byte copy of a module keeps its own globals. "kernel32" names this
// layer itself, for callers that look its functions up by name.
#pragma once

#include "win32/types.h"

#include <string>

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

extern "C" {
// A name with '/' is a path (made absolute first); a bare name is searched
// like dlopen does. NULL and ERROR_MOD_NOT_FOUND on failure, the reason
// traced with OutputDebugString.
OWIN32_API HMODULE LoadLibrary(LPCSTR fileName);
// flags: 0 or LOAD_WITH_ALTERED_SEARCH_PATH; file must be null.
OWIN32_API HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE file, DWORD flags);
OWIN32_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Gives back one LoadLibrary (or counted GetModuleHandleEx) reference.
OWIN32_API BOOL FreeLibrary(HMODULE module);
// An already loaded module by path or file name, without taking a reference.
OWIN32_API HMODULE GetModuleHandle(LPCSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, moduleName is any address
// inside the module: a module's code finds itself this way. A reference is
// taken unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given.
OWIN32_API BOOL GetModuleHandleEx(DWORD flags, LPCSTR moduleName, HMODULE* module);
// The module's absolute path; null module = the program (/proc/self/exe).
// A short buffer gets the truncated, terminated path, the result size and
// ERROR_INSUFFICIENT_BUFFER.
OWIN32_API DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size);
}

namespace owin32 {

// Loads the module fileName from the folder of the module that holds
// `address` (a function of the calling library), with one LoadLibrary
// reference: how a library loads the parts installed beside it at their
// first use. Null on failure, with the loader's reason (which file is
// missing or broken) in *reason when given.
OWIN32_API HMODULE LoadLibraryBeside(const void* address, const char* fileName, std::string* reason = nullptr);

}  // namespace owin32
