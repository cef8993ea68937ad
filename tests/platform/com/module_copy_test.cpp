// Two byte copies of one server module, loaded side by side, each keep their
// own globals: what gives every MP3 ripper its private copy of the engine.
#include "support/com_test_support.h"
#include "test_interfaces.h"

#include "com/ptr.h"

#include "win32/module.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

CComPtr<ITestWidget> createFrom(HMODULE module)
{
    CComPtr<ITestWidget> widget;
    // The entry point is looked up in the given handle and not through the registry, so the widget
    // is certain to come from that copy.
    auto getClassObject = ocom::FunctionCast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject)
        return widget;
    CComPtr<IClassFactory> factory;
    if (FAILED(getClassObject(CLSID_TestWidget, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return widget;
    factory->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&widget));
    return widget;
}

HRESULT canUnloadNow(HMODULE module)
{
    return ocom::FunctionCast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"))();
}

}  // namespace

TEST(ModuleCopy, TwoCopiesKeepSeparateGlobals)
{
    ocom::test::Apartment apartment;
    orvane::test::TempDir folder;
    const std::string bytes = orvane::test::readFile(OCOM_TEST_SERVER);
    ASSERT_FALSE(bytes.empty());
    const std::string pathA = folder.file("cfA.tmp");
    const std::string pathB = folder.file("cfB.tmp");
    // The same bytes go to two paths, since loading one path twice would just give the same module
    // again.
    ASSERT_TRUE(orvane::test::writeFile(pathA, bytes));
    ASSERT_TRUE(orvane::test::writeFile(pathB, bytes));

    HINSTANCE copyA = ocom::CoLoadLibrary(pathA, FALSE);
    HINSTANCE copyB = ocom::CoLoadLibrary(pathB, FALSE);
    ASSERT_NE(copyA, nullptr);
    ASSERT_NE(copyB, nullptr);
    EXPECT_NE(copyA, copyB);
    {
        // The inner scope makes both widgets go before CoFreeLibrary below; their Release code
        // lives inside the copies and must still be loaded when it runs.
        CComPtr<ITestWidget> fromA = createFrom(copyA);
        CComPtr<ITestWidget> fromB = createFrom(copyB);
        ASSERT_TRUE(fromA);
        ASSERT_TRUE(fromB);

        LONG count = 0;
        fromA->Bump(&count);
        fromA->Bump(&count);
        // Copy A is bumped twice and gives 2, then copy B once and gives 1. A shared counter would
        // give 3 on the last call.
        EXPECT_EQ(count, 2);
        fromB->Bump(&count);
        EXPECT_EQ(count, 1) << "the second copy counts from its own global";

        // The module lock count is a global too.
        fromB.Release();
        // The widget from copy A is still alive here, so only copy B may report that it can go.
        EXPECT_EQ(canUnloadNow(copyA), S_FALSE);
        EXPECT_EQ(canUnloadNow(copyB), S_OK);
    }
    EXPECT_EQ(canUnloadNow(copyA), S_OK);

    char name[4096];
    ASSERT_GT(GetModuleFileName(copyB, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), pathB) << "each copy knows its own file";

    CoFreeLibrary(copyA);
    CoFreeLibrary(copyB);
    EXPECT_FALSE(ocom::test::IsModuleLoaded(pathA));
    EXPECT_FALSE(ocom::test::IsModuleLoaded(pathB));
}
