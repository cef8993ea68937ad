// The found-object collection as its listeners use it: Item hands out a
// reference of the caller's own (a listener that keeps or releases it, or
// reads it through IDispatch, cannot free it under the collection), bad
// positions and null pointers are refused, _NewEnum walks the collection in
// order, objects outlive the analyzer, and the property interfaces are
// empty.
#include "analyzer_session.h"

#include "support/com_test_support.h"

#include "com/bstr.h"
#include "com/enumvariant.h"

#include <gtest/gtest.h>

namespace {

using orvane::test::AnalyzerSession;

class FoundObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvane::test::RegisterPagetools(ORVANE_PAGETOOLS_MODULE));
        AnalyzerSession session;
        ASSERT_TRUE(session.ok());
        session.browser->LoadPage("<a href=a.pls>A</a><a href=b.m3u>B</a><a href=c.asx>C</a>", "http://radio.test/");
        ASSERT_EQ(session.events.completed.size(), 1u);
        objects = session.events.completed[0].objects;
        // The analyzer and its browser are gone from here on.
    }
    void TearDown() override
    {
        objects.Release();
        CoFreeUnusedLibraries();
    }

    std::string urlAt(LONG index)
    {
        CComPtr<IWHObject> object;
        EXPECT_EQ(objects->get_Item(index, &object), S_OK);
        CComBSTR url;
        object->get_URL(&url);
        return url.ToUtf8();
    }

    ocom::test::Apartment apartment;
    CComPtr<IWHObjects> objects;
};

}  // namespace

TEST_F(FoundObjectsTest, ItemHandsOutAReferenceOfItsOwn)
{
    ASSERT_NE(objects, nullptr);
    for (int round = 0; round < 3; ++round) {
        CComPtr<IWHObject> object;
        ASSERT_EQ(objects->get_Item(1, &object), S_OK);
    }  // each released: the collection still holds its own
    EXPECT_EQ(urlAt(1), "http://radio.test/b.m3u");

    // Through IDispatch the result is a VARIANT its caller clears.
    CComQIPtr<IDispatch> dispatch(objects.p);
    for (int round = 0; round < 3; ++round) {
        CComVariant item;
        ASSERT_EQ(ocom::DispatchInvoke(dispatch, DISPID_VALUE, DISPATCH_PROPERTYGET, &item, LONG{0}), S_OK);
        ASSERT_EQ(item.vt, VT_DISPATCH);
    }
    EXPECT_EQ(urlAt(0), "http://radio.test/a.pls");

    // An object kept by a listener outlives the collection.
    CComPtr<IWHObject> kept;
    ASSERT_EQ(objects->get_Item(2, &kept), S_OK);
    objects.Release();
    CComBSTR name;
    ASSERT_EQ(kept->get_Name(&name), S_OK);
    EXPECT_EQ(name.ToUtf8(), "C");
}

TEST_F(FoundObjectsTest, RefusesBadPositionsAndNullPointers)
{
    LONG count = 0;
    ASSERT_EQ(objects->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    CComPtr<IWHObject> object;
    EXPECT_EQ(objects->get_Item(-1, &object), E_INVALIDARG);
    EXPECT_EQ(objects->get_Item(count, &object), E_INVALIDARG);
    EXPECT_EQ(objects->get_Item(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(objects->get_Count(nullptr), E_INVALIDARG);
    EXPECT_EQ(objects->get__NewEnum(nullptr), E_INVALIDARG);

    ASSERT_EQ(objects->get_Item(0, &object), S_OK);
    EXPECT_EQ(object->get_Name(nullptr), E_INVALIDARG);
    EXPECT_EQ(object->get_URL(nullptr), E_INVALIDARG);
    EXPECT_EQ(object->get_MarkName(nullptr), E_INVALIDARG);
    EXPECT_EQ(object->get_Type(nullptr), E_INVALIDARG);
    EXPECT_EQ(object->get_Properties(nullptr), E_INVALIDARG);
    CComPtr<IWHProperties> properties;
    EXPECT_EQ(object->get_Properties(&properties), E_NOTIMPL);
    EXPECT_EQ(properties, nullptr);
}

TEST_F(FoundObjectsTest, EnumeratesInCollectionOrder)
{
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(objects->get__NewEnum(&unknown), S_OK);
    CComQIPtr<IEnumVARIANT> enumerator(unknown.p);
    ASSERT_NE(enumerator, nullptr);
    objects.Release();  // the enumerator holds its own copies

    std::vector<std::string> urls;
    VARIANT item;
    while (enumerator->Next(1, &item, nullptr) == S_OK) {
        EXPECT_EQ(item.vt, VT_DISPATCH);
        CComQIPtr<IWHObject> object(item.pdispVal);
        CComBSTR url;
        object->get_URL(&url);
        urls.push_back(url.ToUtf8());
        VariantClear(&item);
    }
    EXPECT_EQ(
        urls,
        (std::vector<std::string>{"http://radio.test/a.pls", "http://radio.test/b.m3u", "http://radio.test/c.asx"}));
}

TEST_F(FoundObjectsTest, MadeByTheirClassesAndPropertiesHoldNothing)
{
    CComPtr<IWHObjects> empty;
    ASSERT_EQ(empty.CoCreateInstance(CLSID_WHObjects, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    LONG count = -1;
    ASSERT_EQ(empty->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    CComPtr<IWHObject> object;
    ASSERT_EQ(object.CoCreateInstance(CLSID_WHObject, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComBSTR name;
    ASSERT_EQ(object->get_Name(&name), S_OK);
    EXPECT_FALSE(name.IsNull()) << "an unset string is an empty one";
    EXPECT_EQ(name.Length(), 0u);

    CComPtr<IWHProperties> properties;
    ASSERT_EQ(properties.CoCreateInstance(CLSID_WHProperties, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(properties->get_Count(nullptr), S_OK);
    CComPtr<IWHProperty> property;
    EXPECT_EQ(properties->get_Item(CComBSTR("x"), &property), S_OK);
    EXPECT_EQ(property, nullptr);
    CComPtr<IUnknown> enumerator;
    EXPECT_EQ(properties->get__NewEnum(&enumerator), S_OK);
    EXPECT_EQ(enumerator, nullptr);

    ASSERT_EQ(property.CoCreateInstance(CLSID_WHProperty, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComVariant value;
    EXPECT_EQ(property->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(property->get_Name(nullptr), S_OK);
}
