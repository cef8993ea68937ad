/*
 * Initialises, clears, copies and converts VARIANT values behind a C interface. VariantCopyInd and
 * VariantChangeType first reduce their source through dereference to a plain value that only
 * borrows its string or object. The copy or conversion then builds an owned result in a local, and
 * the destination is released last, so a failed conversion leaves it as it was and dest may be
 * src. Inside convert, equal types, EMPTY, NULL and objects are settled first; other values mostly
 * pass through a Number, from which the target is written after a range check. A destination must
 * already be initialised, because its old content is released.
 */
#include "com/variant.h"

#include "com/dispatch.h"
#include "date_text.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// VT_VARIANT is left out on purpose: it is valid only behind VT_BYREF, which isKnownType checks
// itself.
bool isScalarType(VARTYPE base)
{
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return true;
    default: return false;
    }
}

// A type this layer can hold: a scalar, or a reference to a scalar or to a
// VARIANT (references to EMPTY and NULL do not exist).
bool isKnownType(VARTYPE vt)
{
    // A bit outside the type mask and VT_BYREF, such as VT_ARRAY, makes the whole type unknown, so
    // arrays are refused before their union member is looked at.
    if (vt & ~(VT_BYREF | VT_TYPEMASK))
        return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_BYREF)
        return base == VT_VARIANT || (isScalarType(base) && base != VT_EMPTY && base != VT_NULL);
    return isScalarType(base);
}

// The value a VT_BYREF variant refers to, as a plain (borrowed) variant.
HRESULT dereference(const VARIANTARG& source, VARIANT* value)
{
    // This is a bitwise copy without a new reference or string, so the caller must not clear
    // value; the source still owns what it points to.
    if (!(source.vt & VT_BYREF)) {
        *value = source;
        return S_OK;
    }
    if (!source.byref)
        return E_INVALIDARG;
    VARTYPE base = source.vt & VT_TYPEMASK;
    // A referenced VARIANT is followed one level only, and the result borrows from the inner
    // variant just as a plain source would.
    if (base == VT_VARIANT) {
        if (source.pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;  // a reference to a reference
        *value = *source.pvarVal;
        return S_OK;
    }
    // Zeroing first leaves the union bytes beyond a narrow member defined, since the cases below
    // write only the member that belongs to base.
    VariantInit(value);
    value->vt = base;
    switch (base) {
    case VT_I1: value->cVal = *source.pcVal; break;
    case VT_UI1: value->bVal = *source.pbVal; break;
    case VT_I2: value->iVal = *source.piVal; break;
    case VT_UI2: value->uiVal = *source.puiVal; break;
    case VT_BOOL: value->boolVal = *source.pboolVal; break;
    case VT_I4:
    case VT_INT: value->lVal = *source.plVal; break;
    case VT_UI4:
    case VT_UINT: value->ulVal = *source.pulVal; break;
    case VT_ERROR: value->scode = *source.pscode; break;
    case VT_I8: value->llVal = *source.pllVal; break;
    case VT_UI8: value->ullVal = *source.pullVal; break;
    case VT_R4: value->fltVal = *source.pfltVal; break;
    case VT_R8: value->dblVal = *source.pdblVal; break;
    case VT_DATE: value->date = *source.pdate; break;
    case VT_BSTR: value->bstrVal = *source.pbstrVal; break;
    case VT_DISPATCH: value->pdispVal = *source.ppdispVal; break;
    case VT_UNKNOWN: value->punkVal = *source.ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// A number read from a variant: an integer (signed or not) or a real.
struct Number {
    enum class Kind { Signed, Unsigned, Real } kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Sets kind and the one member that goes with it; the other members keep what they had, so readers
// must look at kind first. Strings, objects, NULL and ERROR answer false.
bool numberOf(const VARIANT& v, Number* n)
{
    using Kind = Number::Kind;
    switch (v.vt) {
    case VT_EMPTY:
        n->kind = Kind::Signed;
        n->i = 0;
        return true;
    case VT_I1:
        n->kind = Kind::Signed;
        n->i = static_cast<int8_t>(v.cVal);  // CHAR is plain char, unsigned on some machines
        return true;
    case VT_I2:
        n->kind = Kind::Signed;
        n->i = v.iVal;
        return true;
    // Any nonzero boolVal reads as -1, the numeric value of VARIANT_TRUE, so a stored 1 and a
    // stored -1 convert to the same number.
    case VT_BOOL:
        n->kind = Kind::Signed;
        n->i = v.boolVal ? -1 : 0;
        return true;
    case VT_I4:
    case VT_INT:
        n->kind = Kind::Signed;
        n->i = v.lVal;
        return true;
    case VT_I8:
        n->kind = Kind::Signed;
        n->i = v.llVal;
        return true;
    case VT_UI1:
        n->kind = Kind::Unsigned;
        n->u = v.bVal;
        return true;
    case VT_UI2:
        n->kind = Kind::Unsigned;
        n->u = v.uiVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        n->kind = Kind::Unsigned;
        n->u = v.ulVal;
        return true;
    case VT_UI8:
        n->kind = Kind::Unsigned;
        n->u = v.ullVal;
        return true;
    case VT_R4:
        n->kind = Kind::Real;
        n->d = v.fltVal;
        return true;
    case VT_R8:
        n->kind = Kind::Real;
        n->d = v.dblVal;
        return true;
    case VT_DATE:
        n->kind = Kind::Real;
        n->d = v.date;
        return true;
    default: return false;
    }
}

// The casts to unsigned char are needed because isspace is undefined for negative char values,
// which bytes of non-ASCII text can be. Text that is all spaces comes back empty.
std::string trimmed(std::string text)
{
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    size_t last = text.size();
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Parses a whole text as a number in the "C" form.
bool parseNumber(BSTR text, Number* n)
{
    // Each attempt must consume the text up to end, so "12abc" is refused instead of being read as
    // 12.
    std::string s = trimmed(ocom::FromBSTR(text));
    if (s.empty())
        return false;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*begin == '+')
        ++begin;
    // Integers are tried before reals so that large ones keep every digit: "9223372036854775808"
    // is one too big for int64_t, fits uint64_t and stays exact, where a double holds only 53
    // bits. "1e3" stops both integer attempts at the e and becomes the real 1000.
    int64_t i = 0;
    auto [ip, iec] = std::from_chars(begin, end, i);
    if (iec == std::errc() && ip == end) {
        n->kind = Number::Kind::Signed;
        n->i = i;
        return true;
    }
    uint64_t u = 0;
    auto [up, uec] = std::from_chars(begin, end, u);
    if (uec == std::errc() && up == end) {
        n->kind = Number::Kind::Unsigned;
        n->u = u;
        return true;
    }
    double d = 0;
    auto [dp, dec] = std::from_chars(begin, end, d);
    if (dp != end || (dec != std::errc() && dec != std::errc::result_out_of_range))
        return false;
    if (dec == std::errc::result_out_of_range)
        d = (s.find('-') == 0 ? -1 : 1) * std::numeric_limits<double>::infinity();
    n->kind = Number::Kind::Real;
    n->d = d;
    return true;
}

// Integers beyond 2^53 may lose their low digits here, so integer targets go through integerOf
// instead.
double realOf(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    default: return n.d;
    }
}

// Integer in [minimum, maximum], reals rounded half to even.
HRESULT integerOf(const Number& n, int64_t minimum, uint64_t maximum, bool* negative, uint64_t* magnitude)
{
    switch (n.kind) {
    // The magnitude of a negative number is formed as -(i + 1) + 1 because -INT64_MIN does not fit
    // int64_t: INT64_MIN + 1 negates to 2^63 - 1, and the final 1 is added as unsigned, giving
    // 2^63.
    case Number::Kind::Signed:
        // The test for n.i > 0 keeps negative numbers out of the unsigned comparison, where they
        // would turn into huge values.
        if (n.i < minimum || (n.i > 0 && static_cast<uint64_t>(n.i) > maximum))
            return DISP_E_OVERFLOW;
        *negative = n.i < 0;
        *magnitude = n.i < 0 ? static_cast<uint64_t>(-(n.i + 1)) + 1 : static_cast<uint64_t>(n.i);
        return S_OK;
    case Number::Kind::Unsigned:
        if (n.u > maximum)
            return DISP_E_OVERFLOW;
        *negative = false;
        *magnitude = n.u;
        return S_OK;
    default: {
        // NaN compares false with both bounds below, so without this test it would reach the cast
        // to uint64_t, which is undefined for it.
        if (std::isnan(n.d))
            return DISP_E_OVERFLOW;
        double rounded = std::nearbyint(n.d);  // the default rounding mode: half to even
        // The range is tested after rounding: for a maximum of 255, 255.4 becomes 255 and fits,
        // while 255.5 becomes 256 and overflows. The upper bound is exclusive because UINT64_MAX
        // as a double is already 2^64, so a plain greater-than test would let 2^64 through to the
        // cast. Infinities fail here too.
        if (rounded < static_cast<double>(minimum) || rounded >= static_cast<double>(maximum) + 1.0)
            return DISP_E_OVERFLOW;
        *negative = rounded < 0;
        *magnitude = static_cast<uint64_t>(std::fabs(rounded));
        return S_OK;
    }
    }
}

// Picks the range of the target type, lets integerOf check and round, then writes the member for
// vt. Unsigned targets keep a minimum of 0, so -1 overflows, while -0.4 rounds to zero and is
// stored as 0.
HRESULT storeInteger(const Number& n, VARTYPE vt, VARIANT* out)
{
    int64_t minimum = 0;
    uint64_t maximum = 0;
    switch (vt) {
    case VT_I1:
        minimum = INT8_MIN;
        maximum = INT8_MAX;
        break;
    case VT_I2:
        minimum = INT16_MIN;
        maximum = INT16_MAX;
        break;
    case VT_I4:
    case VT_INT:
        minimum = INT32_MIN;
        maximum = INT32_MAX;
        break;
    case VT_I8:
        minimum = INT64_MIN;
        maximum = INT64_MAX;
        break;
    case VT_UI1: maximum = UINT8_MAX; break;
    case VT_UI2: maximum = UINT16_MAX; break;
    case VT_UI4:
    case VT_UINT: maximum = UINT32_MAX; break;
    case VT_UI8: maximum = UINT64_MAX; break;
    // convert sends every target it has not handled itself here, so this is where a type that is
    // no integer is turned away.
    default: return DISP_E_TYPEMISMATCH;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    HRESULT hr = integerOf(n, minimum, maximum, &negative, &magnitude);
    if (FAILED(hr))
        return hr;
    // Subtracting 1 before the cast lets a magnitude of 2^63 pass through int64_t and come out as
    // INT64_MIN. For VT_UI8 a large magnitude does not fit value, which is why the unsigned cases
    // store magnitude.
    int64_t value = negative ? -static_cast<int64_t>(magnitude - 1) - 1 : static_cast<int64_t>(magnitude);
    VariantInit(out);
    out->vt = vt;
    switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(value); break;
    case VT_I2: out->iVal = static_cast<SHORT>(value); break;
    case VT_I4:
    case VT_INT: out->lVal = static_cast<LONG>(value); break;
    case VT_I8: out->llVal = value; break;
    case VT_UI1: out->bVal = static_cast<BYTE>(magnitude); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(magnitude); break;
    case VT_UI4:
    case VT_UINT: out->ulVal = static_cast<ULONG>(magnitude); break;
    case VT_UI8: out->ullVal = magnitude; break;
    default: break;
    }
    return S_OK;
}

// Reals are not rounded first, so 0.4 counts as nonzero and becomes True; NaN is unequal to 0 and
// does so as well.
bool isZero(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Signed: return n.i == 0;
    case Number::Kind::Unsigned: return n.u == 0;
    default: return n.d == 0;
    }
}

std::string textOfNumber(const VARIANT& v, const Number& n, USHORT flags)
{
    char text[64];
    // Booleans and dates are picked out by v.vt because n no longer tells them from ordinary
    // numbers: True would be a plain -1 and a date a plain real.
    if (v.vt == VT_BOOL) {
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            return v.boolVal ? "True" : "False";
        return v.boolVal ? "-1" : "0";
    }
    if (v.vt == VT_DATE)
        return ocom::detail::FormatDate(v.date);
    switch (n.kind) {
    case Number::Kind::Signed: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.i)); break;
    case Number::Kind::Unsigned: std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n.u)); break;
    // The digits match what each type holds reliably, which hides binary noise: a float 0.1 widens
    // to 0.100000001490116 but prints as 0.1 with seven digits.
    default: std::snprintf(text, sizeof text, v.vt == VT_R4 ? "%.7G" : "%.15G", n.d); break;
    }
    return text;
}

HRESULT convert(const VARIANT& source, VARTYPE vt, USHORT flags, VARIANT* out);

// Asks the object for its default property and converts that instead. It and convert call each
// other, but only one level deep, since a value that is again a VT_DISPATCH is refused.
HRESULT convertDispatchValue(IDispatch* dispatch, VARTYPE vt, USHORT flags, VARIANT* out)
{
    if (!dispatch || (flags & VARIANT_NOVALUEPROP))
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                                  nullptr, nullptr);
    // Whatever error the object reports, the caller sees a type mismatch, because the object
    // simply has no usable value.
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    if (value.vt == VT_DISPATCH) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;  // no chains of default values
    }
    // out receives its own copy of any string or object, so value can be cleared right after,
    // whether or not the conversion succeeded.
    hr = convert(value, vt, flags, out);
    VariantClear(&value);
    return hr;
}

// source is a plain (not VT_BYREF) value; out receives an owned value.
HRESULT convert(const VARIANT& source, VARTYPE vt, USHORT flags, VARIANT* out)
{
    // This must come first: VariantCopy below clears its destination and would otherwise act on
    // uninitialised memory.
    VariantInit(out);
    // Equal types are copied before the refusals further down, so NULL to NULL and ERROR to ERROR
    // succeed although neither type converts to a number or text.
    if (source.vt == vt)
        return VariantCopy(out, &source);
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        if (source.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (source.vt == VT_NULL || source.vt == VT_ERROR || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;

    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        IUnknown* object = source.vt == VT_DISPATCH ? static_cast<IUnknown*>(source.pdispVal)
            : source.vt == VT_UNKNOWN               ? source.punkVal
                                                    : nullptr;
        if (source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        // A null object stays null and only changes its type, as there is nothing to query.
        if (!object) {
            out->vt = vt;
            out->punkVal = nullptr;
            return S_OK;
        }
        void* answered = nullptr;
        // The reference that QueryInterface returns passes to out and is released when out is
        // cleared. pdispVal and punkVal share one slot of the union, so the store below serves
        // both targets.
        if (FAILED(object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &answered)))
            return DISP_E_TYPEMISMATCH;
        out->vt = vt;
        out->punkVal = static_cast<IUnknown*>(answered);
        return S_OK;
    }
    // Object targets have been dealt with above, so an object is asked for its value only when
    // something other than an object is wanted.
    if (source.vt == VT_DISPATCH)
        return convertDispatchValue(source.pdispVal, vt, flags, out);
    // EMPTY needs its own case for text, because numberOf reads it as 0 and it would be written as
    // "0".
    if (source.vt == VT_EMPTY && vt == VT_BSTR) {
        out->bstrVal = SysAllocString(u"");
        if (!out->bstrVal)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    if (source.vt == VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;

    Number n;
    if (source.vt == VT_BSTR) {
        // Only the words true and false are special, in any case and with spaces around them.
        // Other text falls through to parseNumber, so "2" becomes True and "maybe" is a type
        // mismatch.
        if (vt == VT_BOOL) {
            std::string text = trimmed(ocom::FromBSTR(source.bstrVal));
            if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "false")) {
                out->vt = VT_BOOL;
                out->boolVal = equalsIgnoringCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        // Text for a date is judged by ParseDate alone; if it refuses, the text is not tried as a
        // number.
        if (vt == VT_DATE) {
            DATE date = 0;
            if (!ocom::detail::ParseDate(trimmed(ocom::FromBSTR(source.bstrVal)), &date))
                return DISP_E_TYPEMISMATCH;
            out->vt = VT_DATE;
            out->date = date;
            return S_OK;
        }
        if (!parseNumber(source.bstrVal, &n))
            return DISP_E_TYPEMISMATCH;
    } else if (!numberOf(source, &n)) {
        return DISP_E_TYPEMISMATCH;
    }

    switch (vt) {
    case VT_BOOL:
        out->vt = VT_BOOL;
        out->boolVal = isZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    case VT_R4: {
        double d = realOf(n);
        // Only finite values can overflow: 1e39 is refused, while infinity and NaN exist as floats
        // and are passed on.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out->vt = VT_R4;
        out->fltVal = static_cast<FLOAT>(d);
        return S_OK;
    }
    case VT_R8:
        out->vt = VT_R8;
        out->dblVal = realOf(n);
        return S_OK;
    case VT_DATE: {
        double d = realOf(n);
        if (!ocom::detail::IsValidDate(d))
            return DISP_E_OVERFLOW;
        out->vt = VT_DATE;
        out->date = d;
        return S_OK;
    }
    // source goes along with n because the text depends on the original type: boolean, date, float
    // or double.
    case VT_BSTR: {
        BSTR text = ocom::ToBSTR(textOfNumber(source, n, flags));
        if (!text)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        out->bstrVal = text;
        return S_OK;
    }
    default: return storeInteger(n, vt, out);
    }
}

}  // namespace

extern "C" {

// Releases nothing, so calling it on a variant that owns a string or object would leak it;
// VariantClear is the call for that.
void VariantInit(VARIANTARG* variant)
{
    if (!variant)
        return;
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (!variant)
        return E_INVALIDARG;
    if (!isKnownType(variant->vt))
        return DISP_E_BADVARTYPE;
    // A reference does not own its target, so clearing it only resets the variant and leaves the
    // caller's data alone.
    if (!(variant->vt & VT_BYREF)) {
        switch (variant->vt) {
        case VT_BSTR: SysFreeString(variant->bstrVal); break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (variant->punkVal)
                variant->punkVal->Release();
            break;
        default: break;
        }
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!isKnownType(src->vt))
        return DISP_E_BADVARTYPE;
    // The new value is completed before dest is touched, so a failed allocation leaves dest
    // unchanged. A reference is copied as a reference to the same target.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // The length is passed explicitly because a BSTR may contain null characters, at which a
        // plain string copy would stop.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        src->punkVal->AddRef();
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest holds a type that cannot be cleared, so the string or reference just taken for copy
        // is given back.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!isKnownType(src->vt))
        return DISP_E_BADVARTYPE;
    VARIANT value;
    HRESULT hr = dereference(*src, &value);
    if (FAILED(hr))
        return hr;
    VARIANT copy;
    VariantInit(&copy);
    // The owned copy is made before dest is cleared, since value may borrow from dest itself, as
    // when src is a reference to dest.
    hr = VariantCopy(&copy, &value);
    if (FAILED(hr))
        return hr;
    if (dest == src) {
        // src still owns what value borrowed; only a plain src is cleared
        if (!(src->vt & VT_BYREF))
            VariantClear(dest);
    } else if (FAILED(hr = VariantClear(dest))) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // The source may be a reference, but the target must be a plain scalar type.
    if (!isKnownType(src->vt) || (vt & VT_BYREF) || !isScalarType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT value;
    HRESULT hr = dereference(*src, &value);
    if (FAILED(hr))
        return hr;
    VARIANT out;
    // The result is finished in out before dest is released, because in an in-place conversion
    // value still borrows the string or object that dest owns.
    hr = convert(value, vt, flags, &out);
    if (FAILED(hr))
        return hr;
    if (dest == src && (src->vt & VT_BYREF)) {
        VariantInit(dest);  // a reference owns nothing
    } else if (FAILED(hr = VariantClear(dest))) {
        VariantClear(&out);
        return hr;
    }
    *dest = out;
    return S_OK;
}

// The locale is ignored, so the result is the same for every LCID.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID, USHORT flags, VARTYPE vt)
{
    return VariantChangeType(dest, src, flags, vt);
}
}
