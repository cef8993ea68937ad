/*
 * Checks the VARIANT functions: conversion between types, conversion in place and through
 * references, and ownership of strings and objects. Small helpers build the inputs and turn
 * results back into text, so that one table can state the expected value of every target type in
 * the same form. The text helper itself goes through VariantChangeType, so a fault in conversion
 * to VT_BSTR shows up in the other rows too. A tiny dispatch object with a fixed default value
 * serves the tests of object references.
 */
#include "com/dispatch_impl.h"
#include "com/object.h"
#include "com/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

CComVariant text(const char* utf8) { return CComVariant(utf8); }

// VT_NULL has no payload, so setting the type tag is enough.
CComVariant nullValue()
{
    CComVariant v;
    v.vt = VT_NULL;
    return v;
}

// Builds a value of a type by converting a double to it. The source is a plain VARIANT holding no
// resource, so it needs no clearing.
CComVariant typed(VARTYPE vt, double value)
{
    CComVariant v;
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_R8;
    source.dblVal = value;
    EXPECT_EQ(VariantChangeType(&v, &source, 0, vt), S_OK);
    return v;
}

// A failed conversion gives a marker text instead of an error, so a comparison in the caller fails
// with something readable.
std::string asText(const VARIANT& v)
{
    CComVariant copy;
    if (FAILED(VariantChangeType(&copy, &v, 0, VT_BSTR)))
        return "<fails>";
    return ocom::FromBSTR(copy.bstrVal);
}

// A dispatch object whose default value (DISPID_VALUE) is 7.
class CSeven : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(CSeven)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Answers only a property read of DISPID_VALUE with somewhere to put the result, which is the
    // call a conversion makes to get an object's default value. Any other request is reported as
    // an unknown member.
    STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (dispid != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !result)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_I4;
        result->lVal = 7;
        return S_OK;
    }
};

}  // namespace

TEST(Variant, ConvertsBetweenTheTypesInUse)
{
    struct Case {
        const char* name;
        CComVariant from;
        VARTYPE to;
        HRESULT result;
        std::string expected;  // the converted value as text
    };
    // Rounding goes to the even neighbour on a tie: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    // The date 36525.75 is no tie and goes up to 36526. A true value is stored as -1, which is why
    // it reads so as a number and as text.
    const Case cases[] = {
        {"long to text", CComVariant(LONG(-42)), VT_BSTR, S_OK, "-42"},
        {"text to long", text(" 1234 "), VT_I4, S_OK, "1234"},
        {"text with decimals to long rounds", text("2.5"), VT_I4, S_OK, "2"},
        {"real to long rounds half to even", CComVariant(3.5), VT_I4, S_OK, "4"},
        {"negative real", CComVariant(-2.5), VT_I4, S_OK, "-2"},
        {"real beyond long", CComVariant(3e9), VT_I4, DISP_E_OVERFLOW, ""},
        {"negative to unsigned", CComVariant(LONG(-1)), VT_UI4, DISP_E_OVERFLOW, ""},
        {"big unsigned", text("4294967295"), VT_UI4, S_OK, "4294967295"},
        {"text that is no number", text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty text to long", text(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty to long", CComVariant(), VT_I4, S_OK, "0"},
        {"empty to text", CComVariant(), VT_BSTR, S_OK, ""},
        {"empty to null", CComVariant(), VT_NULL, S_OK, ""},
        {"null to long", nullValue(), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"null to text", nullValue(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {"true to long", CComVariant(true), VT_I4, S_OK, "-1"},
        {"true to text", CComVariant(true), VT_BSTR, S_OK, "-1"},
        {"text True to bool", text("True"), VT_BOOL, S_OK, "-1"},
        {"text false to bool", text("false"), VT_BOOL, S_OK, "0"},
        {"number text to bool", text("5"), VT_BOOL, S_OK, "-1"},
        {"long to float", CComVariant(LONG(3)), VT_R4, S_OK, "3"},
        {"double beyond float", CComVariant(1e300), VT_R4, DISP_E_OVERFLOW, ""},
        {"double to text", CComVariant(0.1), VT_BSTR, S_OK, "0.1"},
        {"text to double", text("-1.25"), VT_R8, S_OK, "-1.25"},
        {"iso text to date", text("2004-02-29 13:05:09"), VT_DATE, S_OK, "2/29/2004 1:05:09 PM"},
        {"us text to date", text("12/31/1999 11:59:59 PM"), VT_DATE, S_OK, "12/31/1999 11:59:59 PM"},
        {"midnight shows the date alone", text("1999-12-31"), VT_DATE, S_OK, "12/31/1999"},
        {"no 30th of February", text("2004-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"not a date", text("yesterday"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"day zero shows the time alone", CComVariant(0.5), VT_DATE, S_OK, "12:00:00 PM"},
        {"date to long", typed(VT_DATE, 36525.75), VT_I4, S_OK, "36526"},
    };
    for (const Case& c : cases) {
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
        EXPECT_EQ(hr, c.result) << c.name;
        // VT_NULL is left out because null does not convert to text, so asText could only return
        // its marker.
        if (SUCCEEDED(hr) && c.result == S_OK && c.to != VT_NULL) {
            EXPECT_EQ(out.vt, c.to) << c.name;
            EXPECT_EQ(asText(out), c.expected) << c.name;
        }
        // The destination began as VT_EMPTY, so finding it still empty shows that a failure wrote
        // nothing.
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt, VT_EMPTY) << c.name << ": dest is left alone";
        }
    }
}

TEST(Variant, BoolTextUsesWordsOnlyWhenAsked)
{
    CComVariant value(true);
    CComVariant out;
    ASSERT_EQ(VariantChangeType(&out, &value, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(ocom::FromBSTR(out.bstrVal), "True");
}

TEST(Variant, ChangesInPlaceAndThroughReferences)
{
    CComVariant v("42");
    // Source and destination are the same variant, so the string has to be read before it is
    // released to make room for the number.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);

    LONG target = 17;
    VARIANT reference;
    VariantInit(&reference);
    // The variant holds the address of target and not its value; the conversion has to follow the
    // pointer to find 17.
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &target;
    CComVariant converted;
    ASSERT_EQ(VariantChangeType(&converted, &reference, 0, VT_BSTR), S_OK);
    EXPECT_EQ(ocom::FromBSTR(converted.bstrVal), "17");

    CComVariant inner("abc");
    VARIANT variantReference;
    VariantInit(&variantReference);
    variantReference.vt = VT_BYREF | VT_VARIANT;
    variantReference.pvarVal = &inner;
    CComVariant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &variantReference), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, inner.bstrVal) << "a copy, not the same string";
    // Clearing the reference must leave inner intact, since inner still frees its own string at
    // the end of the test.
    EXPECT_EQ(VariantClear(&variantReference), S_OK) << "a reference owns nothing";
}

TEST(Variant, CopiesAndClearsOwnedValues)
{
    CComObject<CSeven>* object = nullptr;
    ASSERT_EQ(CComObject<CSeven>::CreateInstance(&object), S_OK);
    // CreateInstance hands the object over with a count of 0. This reference belongs to the test;
    // held and copy add one each, which makes the 3 expected below.
    object->AddRef();
    {
        CComVariant held(static_cast<IUnknown*>(object));  // AddRef'd
        CComVariant copy(held);
        EXPECT_EQ(object->m_dwRef.load(), 3);
        // Changing the type in place swaps an IUnknown reference for an IDispatch one. If the old
        // one were not released, the count after this block would be above 1.
        ASSERT_EQ(VariantChangeType(&copy, &copy, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(copy.vt, VT_DISPATCH);

        CComVariant number;
        ASSERT_EQ(VariantChangeType(&number, &copy, 0, VT_I4), S_OK) << "the default value of an object";
        EXPECT_EQ(number.lVal, 7);
        // The flag forbids reading the default value, and without it an object has no way to
        // become a number.
        ASSERT_EQ(VariantChangeType(&number, &copy, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(object->m_dwRef.load(), 1) << "every copy released";
    object->Release();

    VARIANT bad;
    VariantInit(&bad);
    // A plain VARIANT is used because its type tag is set by hand to one the functions must
    // reject, and no destructor will try to clear it.
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    CComVariant dest;
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
}
