/*
 * Exercises the BSTR allocation functions, the UTF-8 conversions that produce and read such
 * strings, and the owning CComBSTR wrapper. Lengths are checked apart from terminators, so
 * embedded zeros, odd byte counts and null against empty each get their own case. Raw strings from
 * an allocation, ToBSTR or CopyTo are freed by the test, while CComBSTR objects free their own.
 */
#include "com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Bstr, NullStaysDistinctFromEmpty)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);  // allowed

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);

    EXPECT_EQ(ocom::FromBSTR(nullptr), "");
    BSTR fromEmptyText = ocom::ToBSTR("");
    EXPECT_NE(fromEmptyText, nullptr);
    SysFreeString(fromEmptyText);
}

TEST(Bstr, LengthIsStoredNotSearched)
{
    // The array has no terminator, so the count of 3 is its only bound; three 2-byte units give
    // the 6 bytes expected below.
    const OLECHAR withZero[] = {u'a', u'\0', u'b'};
    BSTR text = SysAllocStringLen(withZero, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[2], u'b');
    EXPECT_EQ(text[3], u'\0') << "always terminated";
    EXPECT_EQ(ocom::FromBSTR(text), std::string("a\0b", 3));

    // Reallocating from the string's own characters must not read freed memory.
    ASSERT_TRUE(SysReAllocStringLen(&text, text + 2, 1));
    EXPECT_EQ(std::u16string(text), u"b");
    SysFreeString(text);

    BSTR bytes = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes hold one whole 2-byte unit, 3 / 2 = 1, so the character length hides the odd
    // byte.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    // Comparing four bytes takes in the literal's own terminator, which checks the zero after the
    // third byte.
    EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0) << "the odd byte count is kept and zero-terminated";
    SysFreeString(bytes);

    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), 4u);
    EXPECT_EQ(zeroed[0], u'\0');
    SysFreeString(zeroed);
}

TEST(Bstr, Utf8ConversionKeepsEveryCharacterAndMarksBadInput)
{
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Grüße"},
        {"\xE2\x82\xAC", u"€"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},  // outside the basic plane: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocom::Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(ocom::WideToUtf8(c.wide), c.utf8) << c.utf8;
        BSTR text = ocom::ToBSTR(c.utf8);
        EXPECT_EQ(ocom::FromBSTR(text), c.utf8);
        SysFreeString(text);
    }

    // The literal is split because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(ocom::Utf8ToWide("a\xFF"
                               "b"),
              u"a\uFFFDb");
    EXPECT_EQ(ocom::Utf8ToWide("a\xC3"), u"a\uFFFD") << "truncated sequence";
    EXPECT_EQ(ocom::Utf8ToWide("\xC0\xAF"), u"\uFFFD") << "overlong form";
    EXPECT_EQ(ocom::Utf8ToWide("\xED\xA0\x80"), u"\uFFFD") << "encoded surrogate";
    // 0xD800 opens a surrogate pair that y cannot complete, so it becomes EF BF BD, the UTF-8 form
    // of U+FFFD.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(ocom::WideToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(Bstr, CComBstrOwnsItsString)
{
    CComBSTR text("Grüße");
    EXPECT_EQ(text.Length(), 5u);
    CComBSTR copy = text;
    // The pointers must differ, or both destructors would free one string.
    EXPECT_NE(copy.m_str, text.m_str);
    EXPECT_EQ(copy.ToUtf8(), "Grüße");

    BSTR out = nullptr;
    ASSERT_EQ(text.CopyTo(&out), S_OK);
    EXPECT_EQ(ocom::FromBSTR(out), "Grüße");
    SysFreeString(out);

    CComBSTR target;
    BSTR* slot = &target;  // an out-parameter slot: freed first
    *slot = SysAllocString(u"x");
    EXPECT_EQ(target.ToUtf8(), "x");
    EXPECT_FALSE(CComBSTR().m_str);
}
