// The registry of the Win32 layer: a file-backed store with Windows
// semantics, for the profile, file-type associations and COM registration.
// Every function may be called from any thread.
//
// Strings are UTF-8 (`LPCSTR` etc. are `char*`); sizes of names are in
// `char`s, sizes of data in bytes. Key and value names compare without
// regard to ASCII case and keep the case they were created with. Subkeys
// enumerate in case-insensitive name order, values in the order they were
// first set.
//
// HKEY_CLASSES_ROOT is the per-user HKEY_CURRENT_USER\Software\Classes;
// both keys always exist and cannot be deleted. HKEY_LOCAL_MACHINE and
// HKEY_USERS are read from the same hive and are read-only, as for a
// standard user on Windows: asking for write access there answers
// ERROR_ACCESS_DENIED.
//
// The hive is the .reg text file $ORVANE_REGISTRY, else
// $XDG_CONFIG_HOME/orvane/registry.reg (~/.config/...), followed when the
// variable changes. Every change is on disk when the call returns; changes
// by other processes are seen by the next call. A hive file that cannot be
// read as .reg text is reported on stderr and renamed to <hive>.bad (or
// <hive>.N.bad); the registry then starts empty. An HKEY names a key path:
// once the key is deleted, the handle answers ERROR_KEY_DELETED.
#pragma once

#include "win32/types.h"

typedef LONG LSTATUS;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

// Access rights (REGSAM). The generic and standard rights (GENERIC_READ,
// MAXIMUM_ALLOWED ...) are understood too; their names come from the
// headers that own them.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ 0x00020019
#define KEY_EXECUTE 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

// RegCreateKeyEx options and dispositions. Every key is stored in the hive
// file; REG_OPTION_VOLATILE is accepted and stored like a non-volatile key.
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// RegGetValue flags: the types the caller accepts, and behaviour.
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000ffff
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000

// Longest key name (one path element) and value name, in chars.
#define MAX_KEY_LENGTH 255
#define MAX_VALUE_NAME 16383

extern "C" {

// lpClass and lpSecurityAttributes are ignored. *lpdwDisposition (optional)
// receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Missing parent
// keys of lpSubKey are created too.
OWIN32_API LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                  REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                  LPDWORD lpdwDisposition);
// Full access; a null or empty lpSubKey answers hKey itself.
OWIN32_API LSTATUS RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// A null or empty lpSubKey opens a new handle to hKey's key.
OWIN32_API LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Full access; a null or empty lpSubKey answers hKey itself.
OWIN32_API LSTATUS RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
OWIN32_API LSTATUS RegCloseKey(HKEY hKey);
// Every change is on disk when its call returns; this only checks hKey.
OWIN32_API LSTATUS RegFlushKey(HKEY hKey);

// lpValueName null or "" is the key's default (unnamed) value. With lpData
// null, *lpcbData receives the size; a buffer that is too small answers
// ERROR_MORE_DATA with the size needed in *lpcbData. Data is returned as it
// was stored; a string stored without its terminating zero gets one after
// the data when the buffer has room (not counted in *lpcbData).
OWIN32_API LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                   LPDWORD lpcbData);
// Stores cbData bytes of lpData as given; strings should include their
// terminating zero (REG_MULTI_SZ: two zeros at the end).
OWIN32_API LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData);
// Reads a value of hKey\lpSubKey (lpSubKey may be null) checked against the
// RRF_RT_* types of dwFlags: another type answers ERROR_UNSUPPORTED_TYPE,
// REG_BINARY of the wrong size for RRF_RT_DWORD/QWORD ERROR_DATATYPE_MISMATCH.
// Strings are always returned zero-terminated; REG_EXPAND_SZ is expanded
// (and reported as REG_SZ) unless RRF_NOEXPAND is given.
OWIN32_API LSTATUS RegGetValue(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                               LPDWORD pcbData);
// The default value of hKey\lpSubKey as a string (legacy form).
OWIN32_API LSTATUS RegQueryValue(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData);
// Sets the default value of hKey\lpSubKey (created when missing) to the
// string lpData; dwType must be REG_SZ, cbData is ignored (legacy form).
OWIN32_API LSTATUS RegSetValue(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD cbData);
OWIN32_API LSTATUS RegDeleteValue(HKEY hKey, LPCSTR lpValueName);

// Deletes hKey\lpSubKey with its values; a key that has subkeys is not
// deleted and answers ERROR_ACCESS_DENIED, as on Windows.
OWIN32_API LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
OWIN32_API LSTATUS RegDeleteKeyEx(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes hKey\lpSubKey and everything below it; with lpSubKey null, the
// values and subkeys of hKey (the key itself stays).
OWIN32_API LSTATUS RegDeleteTree(HKEY hKey, LPCSTR lpSubKey);

// Names: *lpcchName is the buffer size in chars on input, the name's length
// without its terminating zero on output. A name buffer that is too small
// answers ERROR_MORE_DATA with the buffer size needed (terminating zero
// included) in *lpcchName. No key has a class: lpClass receives "".
// *lpftLastWriteTime is the time the hive file was last written.
OWIN32_API LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// cchName is the buffer size in chars.
OWIN32_API LSTATUS RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// Name as in RegEnumKeyEx (the default value's name is ""), data as in
// RegQueryValueEx.
OWIN32_API LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and longest lengths: names in chars without the terminating zero,
// data in bytes. Every pointer is optional.
OWIN32_API LSTATUS RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                   LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                   LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                   PFILETIME lpftLastWriteTime);
}

// The ANSI names of ported code.
#define RegCreateKeyExA RegCreateKeyEx
#define RegCreateKeyA RegCreateKey
#define RegOpenKeyExA RegOpenKeyEx
#define RegOpenKeyA RegOpenKey
#define RegQueryValueExA RegQueryValueEx
#define RegSetValueExA RegSetValueEx
#define RegGetValueA RegGetValue
#define RegQueryValueA RegQueryValue
#define RegSetValueA RegSetValue
#define RegDeleteValueA RegDeleteValue
#define RegDeleteKeyA RegDeleteKey
#define RegDeleteKeyExA RegDeleteKeyEx
#define RegDeleteTreeA RegDeleteTree
#define RegEnumKeyExA RegEnumKeyEx
#define RegEnumKeyA RegEnumKey
#define RegEnumValueA RegEnumValue
#define RegQueryInfoKeyA RegQueryInfoKey

namespace owin32 {

// An open registry key, closed when it goes out of scope.
class ScopedRegKey {
public:
    ScopedRegKey() = default;
    ~ScopedRegKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    ScopedRegKey(const ScopedRegKey&) = delete;
    ScopedRegKey& operator=(const ScopedRegKey&) = delete;
    HKEY* out() { return &m_hKey; }
    HKEY get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

}  // namespace owin32
