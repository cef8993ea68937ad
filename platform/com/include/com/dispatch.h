// IDispatch: late-bound calls by dispid with VARIANT arguments, which the
// program's dual interfaces and event interfaces use. There are no type
// libraries here: objects answer from static dispatch tables.
#pragma once

#include "com/variant.h"

struct ITypeInfo;  // never handed out: GetTypeInfo answers E_NOTIMPL

// Arguments come last-first: rgvarg[0] is the last parameter. A property
// put passes its value as rgvarg[0] with the named dispid DISPID_PROPERTYPUT.
typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)

inline constexpr IID IID_IDispatch = ocom::MakeGuid("{00020400-0000-0000-C000-000000000046}");

struct IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* count) = 0;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** typeInfo) = 0;
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) = 0;
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

OCOM_DECLARE_INTERFACE_ID(IDispatch, IID_IDispatch);

namespace ocom {
// Frees the strings an Invoke left in an EXCEPINFO and zeroes it.
OCOM_API void ClearExcepInfo(EXCEPINFO* exception);
}  // namespace ocom
