// The COM runtime: per-thread initialisation, activation of in-process
// servers from the registry, and the task memory allocator.
//
// Activation reads HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default
// value = the module path), loads each module path once per process and
// asks its DllGetClassObject. Everything is in-process: objects are created
// on the calling thread whatever their ThreadingModel, and no call is ever
// marshalled; an apartment-threaded object is called on the thread that
// created it because its clients keep to that rule.
#pragma once

#include "com/unknown.h"

#include <string>
#include <string_view>

enum tagCOINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
typedef tagCOINIT COINIT;

enum tagCLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
};
typedef tagCLSCTX CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef struct _COSERVERINFO COSERVERINFO;  // remote activation: always null here

// The entry points every server module exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, LPVOID* object);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();

extern "C" {
// S_OK the first time on a thread, S_FALSE again (each call needs its
// CoUninitialize), RPC_E_CHANGED_MODE for the other threading model.
OCOM_API HRESULT CoInitialize(LPVOID reserved);
OCOM_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The thread's last CoUninitialize also frees the modules that can unload.
OCOM_API void CoUninitialize();
OCOM_API HRESULT OleInitialize(LPVOID reserved);
OCOM_API void OleUninitialize();

// CO_E_NOTINITIALIZED on a thread without CoInitialize; REGDB_E_CLASSNOTREG
// for an unknown class or a context without CLSCTX_INPROC_SERVER; the
// loader's error as an HRESULT when the module cannot be loaded;
// CO_E_ERRORINDLL when it has no DllGetClassObject.
OCOM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID iid,
                                  LPVOID* object);
OCOM_API HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object);

// HKEY_CLASSES_ROOT\<ProgID>\CLSID; CO_E_CLASSSTRING when it is missing or
// not a CLSID.
OCOM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID into CoTaskMemAlloc'd memory;
// REGDB_E_CLASSNOTREG when there is none.
OCOM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// Loads a module. With autoFree the module joins the ones that
// CoFreeUnusedLibraries unloads once their DllCanUnloadNow says S_OK;
// without it the caller frees it with CoFreeLibrary. Null on failure
// (GetLastError tells why).
OCOM_API HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree);
OCOM_API void CoFreeLibrary(HINSTANCE module);
OCOM_API void CoFreeUnusedLibraries();
OCOM_API void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);

OCOM_API LPVOID CoTaskMemAlloc(SIZE_T size);
OCOM_API LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T size);
OCOM_API void CoTaskMemFree(LPVOID memory);
}

namespace ocom {
// A GetProcAddress result as the function type it really has.
template <class Function>
Function FunctionCast(FARPROC procedure)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(procedure));
}

// The same calls with UTF-8 text.
OCOM_API HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
OCOM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId);
OCOM_API HINSTANCE CoLoadLibrary(const std::string& path, BOOL autoFree);
}  // namespace ocom
