/*
 * Checks what registering a COM server writes under the classes root and what unregistering takes
 * away. The first test goes through the entry points of the test server module; the others call
 * RegisterServerClass and UnregisterServerClass directly, with library paths that serve only as
 * text. The tests reuse the same class ids in one registry, so each removes what it registered,
 * and the last one can expect the widget key to be absent.
 */
#include "support/com_test_support.h"
#include "test_interfaces.h"

#include "com/registration.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

using ocom::test::ClassesKeyExists;
using ocom::test::ReadClassesValue;

// Gives the absolute path with symbolic links resolved, or the path unchanged if it cannot be
// resolved.
std::string realPath(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : path;
}

const std::string kWidgetKey = "CLSID\\" + ocom::GuidToString(CLSID_TestWidget);

}  // namespace

TEST(Registration, ModuleWritesItsClassesUnderTheClassesRoot)
{
    ocom::test::Apartment apartment;
    // The flag chooses the direction: false registers, true unregisters.
    ASSERT_EQ(ocom::test::CallRegistrationEntry(OCOM_TEST_SERVER, false), S_OK);
    const std::string module = realPath(OCOM_TEST_SERVER);

    // A null value name stands for the default value of the key.
    struct Expected {
        std::string key;
        const char* value;
        std::string data;
    };
    // The links run both ways: the class key names its ProgIDs, and each ProgID key names the
    // class id. The name without a version also points to the current versioned one through
    // CurVer.
    const Expected expected[] = {
        {kWidgetKey, nullptr, "TestWidget Class"},
        {kWidgetKey + "\\ProgID", nullptr, "OcomTest.Widget.1"},
        {kWidgetKey + "\\VersionIndependentProgID", nullptr, "OcomTest.Widget"},
        {kWidgetKey + "\\InprocServer32", nullptr, module},
        {kWidgetKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {kWidgetKey + "\\TypeLib", nullptr, ocom::GuidToString(LIBID_TestServerLib)},
        {kWidgetKey + "\\ToolboxBitmap32", nullptr, module + ", 102"},
        {"OcomTest.Widget.1", nullptr, "TestWidget Class"},
        {"OcomTest.Widget.1\\CLSID", nullptr, ocom::GuidToString(CLSID_TestWidget)},
        {"OcomTest.Widget", nullptr, "TestWidget Class"},
        {"OcomTest.Widget\\CLSID", nullptr, ocom::GuidToString(CLSID_TestWidget)},
        {"OcomTest.Widget\\CurVer", nullptr, "OcomTest.Widget.1"},
        {"Component Categories\\" + ocom::GuidToString(CATID_TestWidgets), "409", "Ocom Test Widgets"},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(ReadClassesValue(e.key, e.value), e.data) << e.key << " " << (e.value ? e.value : "(default)");
    EXPECT_TRUE(ClassesKeyExists(kWidgetKey + "\\Programmable"));

    // The solo class asks for no threading model and is not programmable.
    const std::string soloKey = "CLSID\\" + ocom::GuidToString(CLSID_TestSolo);
    EXPECT_EQ(ReadClassesValue(soloKey + "\\InprocServer32"), module);
    // A missing value reads as a marker text, which keeps it distinct from a value that exists but
    // is empty.
    EXPECT_EQ(ReadClassesValue(soloKey + "\\InprocServer32", "ThreadingModel"), "<missing>");
    EXPECT_FALSE(ClassesKeyExists(soloKey + "\\Programmable"));

    ASSERT_EQ(ocom::test::CallRegistrationEntry(OCOM_TEST_SERVER, true), S_OK);
    EXPECT_FALSE(ClassesKeyExists(kWidgetKey));
    EXPECT_FALSE(ClassesKeyExists(soloKey));
    EXPECT_FALSE(ClassesKeyExists("OcomTest.Widget.1"));
    EXPECT_FALSE(ClassesKeyExists("OcomTest.Widget"));
    EXPECT_FALSE(ClassesKeyExists("Component Categories\\" + ocom::GuidToString(CATID_TestWidgets)));
    EXPECT_EQ(ocom::test::CallRegistrationEntry(OCOM_TEST_SERVER, true), S_OK) << "unregistering twice is fine";
}

TEST(Registration, ReRegisteringReplacesTheClassKeyWhole)
{
    // The first registration sets a threading model and a version that the second leaves out. If
    // the second merely wrote over the old key, "Both" and "1.0" would remain and describe a
    // library that never asked for them.
    ocom::ClassRegistration first{
        .clsid = CLSID_TestWidget, .description = "Old", .threadingModel = "Both", .version = "1.0"};
    ASSERT_EQ(ocom::RegisterServerClass(first, "/old/libold.so"), S_OK);
    ocom::ClassRegistration second{.clsid = CLSID_TestWidget, .description = "New"};
    ASSERT_EQ(ocom::RegisterServerClass(second, "/new/libnew.so"), S_OK);
    EXPECT_EQ(ReadClassesValue(kWidgetKey), "New");
    EXPECT_EQ(ReadClassesValue(kWidgetKey + "\\InprocServer32"), "/new/libnew.so");
    EXPECT_EQ(ReadClassesValue(kWidgetKey + "\\InprocServer32", "ThreadingModel"), "<missing>");
    EXPECT_FALSE(ClassesKeyExists(kWidgetKey + "\\Version"));
    EXPECT_EQ(ocom::UnregisterServerClass(second), S_OK);
}

TEST(Registration, UnregisteringLeavesAProgIdThatNamesAnotherClass)
{
    ocom::ClassRegistration mine{.clsid = CLSID_TestWidget, .description = "Mine", .progId = "Shared.Name.1"};
    ocom::ClassRegistration theirs{.clsid = CLSID_TestSolo, .description = "Theirs", .progId = "Shared.Name.1"};
    ASSERT_EQ(ocom::RegisterServerClass(mine, "/x/libmine.so"), S_OK);
    ASSERT_EQ(ocom::RegisterServerClass(theirs, "/x/libtheirs.so"), S_OK);  // takes the ProgID over
    // By now the ProgID's CLSID subkey holds the other class id. Removing a ProgID by name alone
    // would break the class that took it over, so the entry must survive until its present owner
    // is unregistered.
    ASSERT_EQ(ocom::UnregisterServerClass(mine), S_OK);
    EXPECT_EQ(ReadClassesValue("Shared.Name.1\\CLSID"), ocom::GuidToString(CLSID_TestSolo));
    ASSERT_EQ(ocom::UnregisterServerClass(theirs), S_OK);
    EXPECT_FALSE(ClassesKeyExists("Shared.Name.1"));
}

TEST(Registration, RefusesWhatIsNoClassOrNoProgId)
{
    // The class id is left at its default, which does not count as a class.
    EXPECT_EQ(ocom::RegisterServerClass({.description = "No CLSID"}, "/x/lib.so"), E_INVALIDARG);
    // A backslash separates registry keys, so this ProgID would write inside the CLSID tree and
    // not under a key of its own.
    EXPECT_EQ(ocom::RegisterServerClass({.clsid = CLSID_TestWidget, .progId = "CLSID\\{evil}"}, "/x/lib.so"),
              E_INVALIDARG);
    EXPECT_EQ(ocom::RegisterServerClass({.clsid = CLSID_TestWidget}, ""), E_INVALIDARG);
    // The refusals have to come before the first write; a late one would leave a half-written
    // widget key behind.
    EXPECT_FALSE(ClassesKeyExists(kWidgetKey));
}
