// Base types and result codes of the COM layer. Every other header of the
// layer starts here; the Win32 base types come from the win32 layer.
#pragma once

#include "win32/types.h"

// Keeps a symbol exported even when the library is built with hidden visibility as its default.
#define OCOM_API __attribute__((visibility("default")))

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
// The parameter list, and any "= 0", follow the macro: STDMETHOD(LockServer)(BOOL lock) = 0
// becomes virtual HRESULT LockServer(BOOL lock) = 0. The calling-convention macros expand to
// nothing.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so that a lookup by plain string, such as regsvr's
// for "DllRegisterServer", can find the function.
#define STDAPI extern "C" HRESULT STDAPICALLTYPE

// A UTF-16 code unit: bstr.cpp passes char16_t buffers as OLECHAR without a cast. Literals are
// therefore written u"...", not L"...", where wchar_t has four bytes.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef LONG SCODE;
typedef DWORD LCID;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef short VARIANT_BOOL;
typedef double DATE;
typedef unsigned short VARTYPE;

// True has all 16 bits set, so a bitwise NOT turns it into VARIANT_FALSE. Storing a plain 1 gives
// a value that is non-zero yet unequal to VARIANT_TRUE.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_NEUTRAL 0x0000u

// Severity, facility and code of an HRESULT.
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
// Only the sign bit counts, so S_FALSE (1) is a success too; compare with S_OK where the two must
// be told apart.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) (static_cast<DWORD>(hr) & 0xFFFFu)
#define HRESULT_FACILITY(hr) ((static_cast<DWORD>(hr) >> 16) & 0x1FFFu)
#define HRESULT_SEVERITY(hr) ((static_cast<DWORD>(hr) >> 31) & 0x1u)
// The parts are combined without masking, so code must fit in 16 bits or it spills into the
// facility. Severity 1, facility 4 and code 0x200 give 0x80040200.
#define MAKE_HRESULT(severity, facility, code)                                                                         \
    static_cast<HRESULT>((static_cast<DWORD>(severity) << 31) | (static_cast<DWORD>(facility) << 16) |                 \
                         static_cast<DWORD>(code))
#define MAKE_SCODE(severity, facility, code) MAKE_HRESULT(severity, facility, code)

// Zero stays S_OK, and a value with the top bit set is taken for a finished HRESULT and passed
// through, so converting twice changes nothing. Error 5 becomes 0x80070005, which is
// E_ACCESSDENIED.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return static_cast<HRESULT>(error) <= 0
        ? static_cast<HRESULT>(error)
        : static_cast<HRESULT>((error & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Literals such as 0x80004005u are unsigned; the cast to the signed HRESULT makes them negative,
// which FAILED relies on.
#define OCOM_HR(value) (static_cast<HRESULT>(static_cast<DWORD>(value)))

#define S_OK OCOM_HR(0x00000000u)
#define S_FALSE OCOM_HR(0x00000001u)
#define NOERROR S_OK
#define E_NOTIMPL OCOM_HR(0x80004001u)
#define E_NOINTERFACE OCOM_HR(0x80004002u)
#define E_POINTER OCOM_HR(0x80004003u)
#define E_ABORT OCOM_HR(0x80004004u)
#define E_FAIL OCOM_HR(0x80004005u)
#define E_UNEXPECTED OCOM_HR(0x8000FFFFu)
// This and the next three equal HRESULT_FROM_WIN32 of 5, 6, 14 and 87, so converted system errors
// compare equal to them.
#define E_ACCESSDENIED OCOM_HR(0x80070005u)
#define E_HANDLE OCOM_HR(0x80070006u)
#define E_OUTOFMEMORY OCOM_HR(0x8007000Eu)
#define E_INVALIDARG OCOM_HR(0x80070057u)

#define CLASS_E_NOAGGREGATION OCOM_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE OCOM_HR(0x80040111u)
#define CLASS_E_NOTLICENSED OCOM_HR(0x80040112u)

#define REGDB_E_READREGDB OCOM_HR(0x80040150u)
#define REGDB_E_WRITEREGDB OCOM_HR(0x80040151u)
#define REGDB_E_KEYMISSING OCOM_HR(0x80040152u)
#define REGDB_E_INVALIDVALUE OCOM_HR(0x80040153u)
#define REGDB_E_CLASSNOTREG OCOM_HR(0x80040154u)
#define REGDB_E_IIDNOTREG OCOM_HR(0x80040155u)

#define CO_E_NOTINITIALIZED OCOM_HR(0x800401F0u)
#define CO_E_ALREADYINITIALIZED OCOM_HR(0x800401F1u)
#define CO_E_CLASSSTRING OCOM_HR(0x800401F3u)
#define CO_E_IIDSTRING OCOM_HR(0x800401F4u)
#define CO_E_DLLNOTFOUND OCOM_HR(0x800401F8u)
#define CO_E_ERRORINDLL OCOM_HR(0x800401F9u)
#define RPC_E_CHANGED_MODE OCOM_HR(0x80010106u)
#define RPC_E_WRONG_THREAD OCOM_HR(0x8001010Eu)

#define CONNECT_E_NOCONNECTION OCOM_HR(0x80040200u)
#define CONNECT_E_ADVISELIMIT OCOM_HR(0x80040201u)
#define CONNECT_E_CANNOTCONNECT OCOM_HR(0x80040202u)
#define CONNECT_E_OVERRIDDEN OCOM_HR(0x80040203u)

// Self-registration results share their numbers with the connection codes,
// as both live in the interface facility.
#define SELFREG_E_TYPELIB OCOM_HR(0x80040200u)
#define SELFREG_E_CLASS OCOM_HR(0x80040201u)

#define DISP_E_UNKNOWNINTERFACE OCOM_HR(0x80020001u)
#define DISP_E_MEMBERNOTFOUND OCOM_HR(0x80020003u)
#define DISP_E_PARAMNOTFOUND OCOM_HR(0x80020004u)
#define DISP_E_TYPEMISMATCH OCOM_HR(0x80020005u)
#define DISP_E_UNKNOWNNAME OCOM_HR(0x80020006u)
#define DISP_E_NONAMEDARGS OCOM_HR(0x80020007u)
#define DISP_E_BADVARTYPE OCOM_HR(0x80020008u)
#define DISP_E_EXCEPTION OCOM_HR(0x80020009u)
#define DISP_E_OVERFLOW OCOM_HR(0x8002000Au)
#define DISP_E_BADINDEX OCOM_HR(0x8002000Bu)
#define DISP_E_UNKNOWNLCID OCOM_HR(0x8002000Cu)
#define DISP_E_ARRAYISLOCKED OCOM_HR(0x8002000Du)
#define DISP_E_BADPARAMCOUNT OCOM_HR(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL OCOM_HR(0x8002000Fu)
#define DISP_E_BADCALLEE OCOM_HR(0x80020010u)
#define DISP_E_NOTACOLLECTION OCOM_HR(0x80020011u)
#define DISP_E_DIVBYZERO OCOM_HR(0x80020012u)
