// Per-user data protection: CryptProtectData and CryptUnprotectData. Data is
// sealed with AES-256-GCM under a random key kept in the user's config folder
// ($XDG_CONFIG_HOME/orvane/protect.key, mode 0600), so another user or
// another machine cannot unprotect it. The optional entropy is bound to the
// data and must be given again to unprotect. Any thread.
#pragma once

#include "win32/types.h"

#define ODPAPI_API __attribute__((visibility("default")))

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB, CRYPT_INTEGER_BLOB;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#define CRYPTPROTECT_LOCAL_MACHINE 0x4u
#define CRYPTPROTECT_AUDIT 0x10u

extern "C" {
// pDataOut->pbData is allocated by the call and freed with CryptMemFree.
// The description and prompt are not used. FALSE with GetLastError set on
// failure (ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED for an unsafe key file).
ODPAPI_API BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                                 PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// ppszDataDescr (optional) receives null. Data sealed by another key, altered
// data or other entropy answers FALSE with ERROR_INVALID_DATA.
ODPAPI_API BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                   PVOID pvReserved, PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
ODPAPI_API void CryptMemFree(void* pv);
}
