// VARIANT: the tagged value of dispatch calls, with the types the program's
// interfaces use. VariantClear frees what a variant owns (a BSTR, an
// interface reference); a VT_BYREF variant owns nothing.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"

#include <utility>

struct IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF,
};

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        struct tagVARIANT* pvarVal;
        PVOID byref;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI1(v) ((v)->bVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ERROR(v) ((v)->scode)
#define V_BYREF(v) ((v)->byref)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_I4REF(v) ((v)->plVal)
#define V_BSTRREF(v) ((v)->pbstrVal)

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

extern "C" {
OCOM_API void VariantInit(VARIANTARG* variant);
// Frees what the variant owns and leaves it VT_EMPTY; DISP_E_BADVARTYPE
// (and nothing freed) for a type this layer does not know.
OCOM_API HRESULT VariantClear(VARIANTARG* variant);
// Clears dest, then copies src: BSTRs are duplicated, interfaces AddRef'd,
// references copied as references.
OCOM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Like VariantCopy, but copies the value a VT_BYREF variant refers to.
OCOM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts src (dereferenced when VT_BYREF) to vt into dest; dest may be
// src. Numbers round half to even into integers and fail with
// DISP_E_OVERFLOW when out of range; texts parse in the "C" form ("1.5",
// "True"/"False", dates "YYYY-MM-DD hh:mm:ss" or "M/D/YYYY h:mm:ss AM").
// DISP_E_TYPEMISMATCH for pairs that do not convert; dest is unchanged on
// failure.
OCOM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
OCOM_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt);
}

// An owned VARIANT: cleared when it goes.
class CComVariant : public tagVARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(LONG value)
    {
        VariantInit(this);
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(ULONG value)
    {
        VariantInit(this);
        vt = VT_UI4;
        ulVal = value;
    }
    CComVariant(double value)
    {
        VariantInit(this);
        vt = VT_R8;
        dblVal = value;
    }
    CComVariant(float value)
    {
        VariantInit(this);
        vt = VT_R4;
        fltVal = value;
    }
    CComVariant(bool value)
    {
        VariantInit(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // A copy of the text, as VT_BSTR.
    CComVariant(const OLECHAR* text)
    {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    CComVariant(std::string_view utf8)
    {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = ocom::ToBSTR(utf8);
    }
    CComVariant(const char* utf8) : CComVariant(std::string_view(utf8 ? utf8 : "")) {}
    // AddRefs the interface.
    CComVariant(IUnknown* unknown)
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = unknown;
        if (punkVal)
            punkVal->AddRef();
    }
    CComVariant(const VARIANT& other)
    {
        VariantInit(this);
        VariantCopy(this, &other);
    }
    CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
    CComVariant(CComVariant&& other) noexcept
    {
        VariantInit(this);
        std::swap(*static_cast<tagVARIANT*>(this), static_cast<tagVARIANT&>(other));
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& other)
    {
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    CComVariant& operator=(CComVariant&& other) noexcept
    {
        if (this != &other) {
            VariantClear(this);
            std::swap(*static_cast<tagVARIANT*>(this), static_cast<tagVARIANT&>(other));
        }
        return *this;
    }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr)
    {
        return VariantChangeType(this, source ? source : this, 0, type);
    }
    // Moves the value into *dest (which must not own anything) and leaves
    // this empty.
    HRESULT Detach(VARIANT* dest)
    {
        if (!dest)
            return E_POINTER;
        *dest = *this;
        VariantInit(this);
        return S_OK;
    }
};
