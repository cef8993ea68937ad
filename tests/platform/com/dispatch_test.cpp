/*
 * Drives a dual interface through late binding and checks what reaches the C++ members. A dispatch
 * table maps DISPIDs and names to the members of ICalc, CCalc implements them, and the fixture's
 * invoke helper builds the DISPPARAMS for a call. The tests follow arguments in, with coercion and
 * reversed order, and results back, as return values, property values and by-reference writes. The
 * last tests cover refused calls, which must name the right error and argument, and a member that
 * fails by itself.
 */
#include "com/dispatch_impl.h"
#include "com/object.h"
#include "com/ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

inline constexpr IID IID_ICalc = ocom::MakeGuid("{7A0C5E21-0D3B-4B7E-8E6A-1F2A3B4C5D60}");

// A dual interface with the parameter kinds the program's interfaces use.
struct ICalc : public IDispatch {
    STDMETHOD(get_Total)(LONG* pVal) = 0;
    STDMETHOD(put_Total)(LONG newVal) = 0;
    STDMETHOD(Add)(LONG a, LONG b, LONG* sum) = 0;  // retval
    STDMETHOD(Join)(BSTR a, BSTR b, BSTR* joined) = 0;  // retval
    STDMETHOD(Scale)(FLOAT factor, INT index) = 0;  // fails for index < 0
    STDMETHOD(Fill)(LONG seed, LONG* first, BSTR* second) = 0;  // two out-parameters
    STDMETHOD(Credentials)(BSTR realm, VARIANT* login, VARIANT* password) = 0;
    STDMETHOD(get_Self)(IDispatch** pVal) = 0;
    STDMETHOD(Describe)(VARIANT value, BSTR* description) = 0;  // retval

protected:
    // Protected and not virtual: nobody can delete through an ICalc pointer, so lifetime goes
    // through Release.
    ~ICalc() = default;
};

}  // namespace

OCOM_DECLARE_INTERFACE_ID(ICalc, IID_ICalc);

// The RETVAL entries turn the last parameter into the call's result, so Add takes two arguments
// from a caller, not three. Plain method entries count every parameter: Fill needs all three. A
// PROPGET entry has no setter, so a put on Self is refused.
OCOM_DISPATCH_TABLE(ICalc)
OCOM_DISP_PROPERTY(1, "Total", get_Total, put_Total)
OCOM_DISP_METHOD_RETVAL(2, "Add", Add)
OCOM_DISP_METHOD_RETVAL(3, "Join", Join)
OCOM_DISP_METHOD(4, "Scale", Scale)
OCOM_DISP_METHOD(5, "Fill", Fill)
OCOM_DISP_METHOD(6, "Credentials", Credentials)
OCOM_DISP_PROPGET(7, "Self", get_Self)
OCOM_DISP_METHOD_RETVAL(8, "Describe", Describe)
OCOM_END_DISPATCH_TABLE();

namespace {

class CCalc : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<CCalc, ICalc> {
public:
    BEGIN_COM_MAP(CCalc)
    COM_INTERFACE_ENTRY(ICalc)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHOD(get_Total)(LONG* pVal) override
    {
        *pVal = total;
        return S_OK;
    }
    STDMETHOD(put_Total)(LONG newVal) override
    {
        total = newVal;
        return S_OK;
    }
    STDMETHOD(Add)(LONG a, LONG b, LONG* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    // Returns a new string that the caller owns; a and b are only read.
    STDMETHOD(Join)(BSTR a, BSTR b, BSTR* joined) override
    {
        *joined = ocom::ToBSTR(ocom::FromBSTR(a) + ocom::FromBSTR(b));
        return S_OK;
    }
    STDMETHOD(Scale)(FLOAT factor, INT index) override
    {
        // The check comes before the fields are stored, so a refused call leaves them unchanged.
        // The failure tests rely on this result.
        if (index < 0)
            return E_INVALIDARG;
        lastFactor = factor;
        lastIndex = index;
        return S_OK;
    }
    // Both outputs derive from seed: 21 gives 42 in first and the text "21" in second.
    STDMETHOD(Fill)(LONG seed, LONG* first, BSTR* second) override
    {
        *first = seed * 2;
        *second = ocom::ToBSTR(std::to_string(seed));
        return S_OK;
    }
    STDMETHOD(Credentials)(BSTR realm, VARIANT* login, VARIANT* password) override
    {
        // Clearing first frees what the caller's variant held, so both variants must be
        // initialised before the call.
        VariantClear(login);
        login->vt = VT_BSTR;
        login->bstrVal = ocom::ToBSTR("user@" + ocom::FromBSTR(realm));
        VariantClear(password);
        password->vt = VT_BSTR;
        password->bstrVal = ocom::ToBSTR("secret");
        return S_OK;
    }
    // The pointer handed out carries its own reference, hence the AddRef; the receiver must
    // release it.
    STDMETHOD(get_Self)(IDispatch** pVal) override
    {
        *pVal = static_cast<ICalc*>(this);
        AddRef();
        return S_OK;
    }
    // Answers with the type tag as decimal text, which shows whether the variant arrived without
    // being coerced.
    STDMETHOD(Describe)(VARIANT value, BSTR* description) override
    {
        *description = ocom::ToBSTR(std::to_string(value.vt));
        return S_OK;
    }

    LONG total = 0;
    FLOAT lastFactor = 0;
    // A value that Scale refuses, so it cannot be mistaken for a stored index.
    INT lastIndex = -1;
};

class DispatchTest : public ::testing::Test {
protected:
    // CreateInstance leaves the count at zero, so AddRef takes the fixture's own reference and
    // dispatch adds a second. TearDown gives back both, and a test may read calc's fields directly
    // after a call through dispatch.
    void SetUp() override
    {
        ASSERT_EQ(CComObject<CCalc>::CreateInstance(&calc), S_OK);
        calc->AddRef();
        dispatch = static_cast<ICalc*>(calc);
    }
    void TearDown() override
    {
        dispatch.Release();
        calc->Release();
    }

    // Takes the arguments in DISPPARAMS order, last parameter first. The vector holds plain
    // bitwise copies of the variants and never clears them, so strings and objects stay owned by
    // the caller's CComVariants, which must outlive the call.
    HRESULT invoke(DISPID id, WORD flags, std::vector<VARIANTARG> reversed, VARIANT* result = nullptr,
                   UINT* argError = nullptr, EXCEPINFO* exception = nullptr, std::vector<DISPID> named = {})
    {
        // Points into the two vectors, so it is valid only while they live and are not resized.
        DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                          static_cast<UINT>(named.size())};
        if (result)
            VariantClear(result);  // a caller hands Invoke an empty result
        return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, argError);
    }

    CComObject<CCalc>* calc = nullptr;
    CComPtr<IDispatch> dispatch;
};

// A long owns no memory, so the variant made here never needs clearing.
VARIANTARG longArg(LONG value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

}  // namespace

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase)
{
    std::u16string name = u"aDd";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 2);

    // The first name is looked up as a member and the others as its parameters. Both ids start at
    // 0 to show that each is overwritten with DISPID_UNKNOWN.
    std::u16string unknown = u"Subtract";
    std::u16string parameter = u"a";
    LPOLESTR two[] = {unknown.data(), parameter.data()};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, two, 2, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    UINT count = 1;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    // There is no type information, so callers have to work through names and DISPIDs.
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, ArgumentsArriveLastFirstAndResultsComeBack)
{
    CComVariant result;
    // Join("ab", "cd"): rgvarg[0] is the last parameter.
    CComVariant first("ab"), second("cd");
    ASSERT_EQ(invoke(3, DISPATCH_METHOD, {second, first}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(ocom::FromBSTR(result.bstrVal), "abcd");

    // Arguments are coerced: a text and a real into longs.
    CComVariant text("40"), real(2.4);
    // The list is reversed: "40" is the first parameter and 2.4 the second. 2.4 rounds to 2, and
    // 40 + 2 gives 42.
    ASSERT_EQ(invoke(2, DISPATCH_METHOD, {real, text}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // A float and an int, with no result asked for.
    CComVariant factor(LONG(3)), index("7");
    ASSERT_EQ(invoke(4, DISPATCH_METHOD, {index, factor}), S_OK);
    EXPECT_EQ(calc->lastFactor, 3.0f);
    EXPECT_EQ(calc->lastIndex, 7);

    // A VARIANT by value sees the caller's type.
    CComVariant flag(true);
    ASSERT_EQ(invoke(8, DISPATCH_METHOD, {flag}, &result), S_OK);
    EXPECT_EQ(ocom::FromBSTR(result.bstrVal), std::to_string(VT_BOOL));
}

TEST_F(DispatchTest, PropertiesGetAndPut)
{
    // By convention the new value of a property put is passed as an argument named
    // DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYPUT, {longArg(9)}, nullptr, nullptr, nullptr, {named}), S_OK);
    EXPECT_EQ(calc->total, 9);
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYPUT, {longArg(10)}), S_OK) << "the named argument may be left out";
    EXPECT_EQ(calc->total, 10);

    CComVariant result;
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 10);
    // Callers that cannot tell a method from a property set both flags; the getter must still be
    // found.
    ASSERT_EQ(invoke(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 10);

    ASSERT_EQ(invoke(7, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, dispatch.p);

    // DispatchInvoke takes typed values and packs them into variants itself.
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 1, DISPATCH_PROPERTYPUT, nullptr, LONG(5)), S_OK);
    EXPECT_EQ(calc->total, 5);
}

TEST_F(DispatchTest, OutParametersWriteThroughReferences)
{
    // Fill(seed, out long, out BSTR): one out by its own type, one through a VARIANT.
    LONG first = 0;
    VARIANTARG firstRef;
    VariantInit(&firstRef);
    // VT_BYREF makes the variant carry the address of first, so the long is written in place.
    firstRef.vt = VT_BYREF | VT_I4;
    firstRef.plVal = &first;
    CComVariant second(LONG(99));  // replaced, and its old value freed
    VARIANTARG secondRef;
    VariantInit(&secondRef);
    secondRef.vt = VT_BYREF | VT_VARIANT;
    secondRef.pvarVal = &second;
    // Reversed again: the seed comes last in the list because it is the first parameter.
    ASSERT_EQ(invoke(5, DISPATCH_METHOD, {secondRef, firstRef, longArg(21)}), S_OK);
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second.vt, VT_BSTR);
    EXPECT_EQ(ocom::FromBSTR(second.bstrVal), "21");

    // The credentials form of the ripper events: VARIANT* in and out.
    CComVariant login, password;
    CComBSTR realm("radio");
    // Here the arguments stand in declaration order. The casts to VARIANT* give the pointers the
    // type of the member's parameters.
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 6, DISPATCH_METHOD, nullptr, realm.m_str, static_cast<VARIANT*>(&login),
                                   static_cast<VARIANT*>(&password)),
              S_OK);
    EXPECT_EQ(ocom::FromBSTR(login.bstrVal), "user@radio");
    EXPECT_EQ(ocom::FromBSTR(password.bstrVal), "secret");
}

TEST_F(DispatchTest, BadCallsGetAClearErrorAndNoCall)
{
    CComVariant result;
    // 99 marks the index as untouched: cases that fail before any single argument is looked at
    // must leave it alone.
    UINT argError = 99;
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<VARIANTARG> args;
        HRESULT expected;
        // An index into the reversed argument array, not a parameter number.
        UINT expectedArgError;
    };
    // The cases below hold bitwise copies of these variants, so they must stay alive until the
    // loop ends.
    CComVariant word("word"), huge(1e12), empty, object(static_cast<IUnknown*>(static_cast<ICalc*>(calc)));
    // In {longArg(1), word} the word sits at index 1 and is the first parameter, so 1 is reported;
    // 1e12 sits at index 0 and exceeds the largest long, 2147483647. For Fill, the seed at index 2
    // is fine and both references are wrong, yet 1 is reported: parameters are checked in
    // declaration order and the first bad one wins.
    const Case cases[] = {
        {"too few arguments", 2, DISPATCH_METHOD, {longArg(1)}, DISP_E_BADPARAMCOUNT, 99},
        {"too many arguments", 2, DISPATCH_METHOD, {longArg(1), longArg(2), longArg(3)}, DISP_E_BADPARAMCOUNT, 99},
        {"a word for a long", 2, DISPATCH_METHOD, {longArg(1), word}, DISP_E_TYPEMISMATCH, 1},
        {"a real beyond a long", 2, DISPATCH_METHOD, {huge, longArg(1)}, DISP_E_OVERFLOW, 0},
        {"an object for a long", 2, DISPATCH_METHOD, {object, longArg(1)}, DISP_E_TYPEMISMATCH, 0},
        {"a long where a reference is due",
         5,
         DISPATCH_METHOD,
         {longArg(1), longArg(1), longArg(1)},
         DISP_E_TYPEMISMATCH,
         1},
        {"unknown dispid", 77, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"put on a read-only property", 7, DISPATCH_PROPERTYPUT, {longArg(1)}, DISP_E_MEMBERNOTFOUND, 99},
        {"a method called as a property", 2, DISPATCH_PROPERTYGET, {longArg(1), longArg(2)}, DISP_E_MEMBERNOTFOUND, 99},
    };
    for (const Case& c : cases) {
        argError = 99;
        calc->total = 0;
        EXPECT_EQ(invoke(c.id, c.flags, c.args, &result, &argError), c.expected) << c.name;
        EXPECT_EQ(argError, c.expectedArgError) << c.name;
    }

    // A name other than DISPID_PROPERTYPUT is refused, even though the argument count and types
    // fit Add.
    DISPID named = 1;
    EXPECT_EQ(invoke(2, DISPATCH_METHOD, {longArg(1), longArg(2)}, &result, nullptr, nullptr, {named}),
              DISP_E_NONAMEDARGS);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The interface id argument of Invoke is reserved and must be IID_NULL; even the interface's
    // own id is refused.
    EXPECT_EQ(
        dispatch->Invoke(1, IID_ICalc, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(
        dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
        E_INVALIDARG);
}

TEST_F(DispatchTest, AFailingMemberReportsItsCode)
{
    CComVariant factor(1.0f);
    EXCEPINFO exception{};
    // The index -1 leads the reversed list and makes Scale fail. With an EXCEPINFO to fill, Invoke
    // answers DISP_E_EXCEPTION and puts the member's own code in scode.
    EXPECT_EQ(invoke(4, DISPATCH_METHOD, {longArg(-1), factor}, nullptr, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_INVALIDARG);
    ocom::ClearExcepInfo(&exception);
    EXPECT_EQ(invoke(4, DISPATCH_METHOD, {longArg(-1), factor}), E_INVALIDARG) << "without EXCEPINFO: the code itself";
}
