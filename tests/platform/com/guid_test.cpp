/*
 * Converts one sample GUID to text and back through the COM-style wide-character calls and through
 * the ocom UTF-8 helpers. The sample is both the input of the formatters and the expected result
 * of the parsers, so each direction checks the other. Malformed text goes to the parsers too, and
 * the expected error depends on which call refuses it.
 */
#include "com/bstr.h"
#include "com/guid.h"
#include "com/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr GUID kSample = ocom::MakeGuid("{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}");

std::u16string wide(const char* text) { return ocom::Utf8ToWide(text); }

}  // namespace

TEST(Guid, TextFormIsBracedUpperCaseAndRoundTrips)
{
    OLECHAR buffer[39];
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the terminating zero is the 39th,
    // and the returned length includes it.
    ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), u"{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}");
    // The refused call must leave the buffer as it was, because the text is parsed again below.
    EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0) << "no room for the terminating zero";

    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(buffer, &parsed), NOERROR);
    EXPECT_TRUE(IsEqualGUID(parsed, kSample));

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), std::u16string(buffer));
    CoTaskMemFree(allocated);
}

TEST(Guid, ParsesWhatItShouldAndRefusesTheRest)
{
    struct Case {
        const char* text;
        HRESULT clsidResult;
        HRESULT iidResult;
    };
    const Case cases[] = {
        {"{f5e3b2f0-f4e2-4c97-8013-36baed1414f7}", NOERROR, S_OK},  // lower case is fine
        {"F5E3B2F0-F4E2-4C97-8013-36BAED1414F7", CO_E_CLASSSTRING, E_INVALIDARG},  // no braces, no such ProgID
        {"{F5E3B2F0-F4E2-4C97-8013-36BAED1414F}", CO_E_CLASSSTRING, E_INVALIDARG},  // short
        {"{F5E3B2F0-F4E2-4C97-8013-36BAED1414FG}", CO_E_CLASSSTRING, E_INVALIDARG},  // not hex
        {"{F5E3B2F0+F4E2-4C97-8013-36BAED1414F7}", CO_E_CLASSSTRING, E_INVALIDARG},  // wrong separator
        {"", CO_E_CLASSSTRING, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::u16string text = wide(c.text);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), c.clsidResult) << c.text;
        IID iid{};
        EXPECT_EQ(IIDFromString(text.c_str(), &iid), c.iidResult) << c.text;
        if (c.iidResult == S_OK) {
            EXPECT_TRUE(IsEqualGUID(iid, kSample)) << c.text;
        }
    }

    // Starts from a non-zero value, so the comparison proves that a null string really writes
    // CLSID_NULL.
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), NOERROR);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_NULL));
}

TEST(Guid, Utf8FormsMatchTheWideOnes)
{
    EXPECT_EQ(ocom::GuidToString(kSample), "{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}");
    GUID parsed{};
    EXPECT_TRUE(ocom::GuidFromString("{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}", &parsed));
    EXPECT_EQ(parsed, kSample);
    // A parser that stopped at the closing brace would accept this text.
    EXPECT_FALSE(ocom::GuidFromString("{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}x", &parsed));
    EXPECT_FALSE(IsEqualGUID(kSample, GUID_NULL));
}
