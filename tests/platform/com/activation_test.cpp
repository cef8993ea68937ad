/*
 * Exercises in-process COM activation against a real server module, from looking up a class to
 * unloading the module again. The fixture registers the server before each test. Tests then create
 * objects by CLSID, check them through the widget's interfaces or IDispatch, release them and look
 * at whether the module is still loaded. That state belongs to the whole process, so a test that
 * expects an unloaded module depends on earlier ones having released their objects and on TearDown
 * freeing unused modules. Two local classes play the client side: one aggregates the widget, the
 * other receives its events.
 */
#include "support/com_test_support.h"
#include "test_interfaces.h"

#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"

#include "win32/thread.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using ocom::test::Apartment;

// kServer is the module that registers and serves the test classes. kPlain loads as a module but
// is no COM server, which the bad request table needs.
const std::string kServer = OCOM_TEST_SERVER;
const std::string kPlain = OCOM_TEST_PLAIN;

inline constexpr IID IID_IOuterMark = ocom::MakeGuid("{6C1B0A29-8E3F-4D2A-B5C6-D7E8F9A0B1C1}");
struct IOuterMark : public IUnknown {
    STDMETHOD(Mark)(LONG* value) = 0;
};

}  // namespace

OCOM_DECLARE_INTERFACE_ID(IOuterMark, IID_IOuterMark);

namespace {

// An outer object in the program that aggregates the server's widget and
// passes every other interface on to it.
class COuter : public CComObjectRootEx<CComSingleThreadModel>, public IOuterMark {
public:
    // Entries are tried in order, so IOuterMark is answered here and any interface without its own
    // entry falls through to m_inner. The blind entry has to stay last, or it would be asked
    // first.
    BEGIN_COM_MAP(COuter)
    COM_INTERFACE_ENTRY(IOuterMark)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // Aggregation must ask for IID_IUnknown: this is the one pointer that reaches the inner
        // object's own IUnknown, while its other interfaces delegate to the controlling unknown
        // passed here. A failure is returned and makes CreateInstance of the outer object fail.
        return CoCreateInstance(CLSID_TestWidget, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_inner));
    }
    STDMETHOD(Mark)(LONG* value) override
    {
        *value = 99;
        return S_OK;
    }

    // Owns the inner object through its non-delegating IUnknown, so the widget lives exactly as
    // long as this member holds it.
    CComPtr<IUnknown> m_inner;
};

// Records the widget's events and the thread they arrive on.
class CWidgetSink : public CComObjectRootEx<CComMultiThreadModel>,
                    public IDispatchImpl<CWidgetSink, _ITestWidgetEvents, ocom::ClassTable> {
public:
    BEGIN_COM_MAP(CWidgetSink)
    COM_INTERFACE_ENTRY(_ITestWidgetEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _ITestWidgetEvents)
    END_COM_MAP()

    OCOM_SINK_TABLE(CWidgetSink)
    OCOM_DISP_METHOD(TestWidgetEventDispid::OnTick, "OnTick", OnTick)
    OCOM_DISP_METHOD(TestWidgetEventDispid::OnDone, "OnDone", OnDone)
    OCOM_END_DISPATCH_TABLE();

    // workerThread is what the event reports as its origin, while callThreads records where the
    // handler really runs. Keeping both lets the test show that the call crossed threads.
    HRESULT OnTick(LONG index, LONG workerThread)
    {
        ticks.push_back(index);
        workerThreads.push_back(workerThread);
        callThreads.push_back(static_cast<LONG>(GetCurrentThreadId()));
        return S_OK;
    }
    HRESULT OnDone(LONG count)
    {
        doneCount = count;
        callThreads.push_back(static_cast<LONG>(GetCurrentThreadId()));
        return S_OK;
    }

    std::vector<LONG> ticks, workerThreads, callThreads;
    // -1 means OnDone has not arrived. The test waits for a value of at least 0, so a run that
    // reports zero ticks would end the wait too.
    LONG doneCount = -1;
};

// The apartment member is constructed before SetUp and destroyed after TearDown, so registration
// and the final unloading both happen within its lifetime.
class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ocom::test::CallRegistrationEntry(kServer, false), S_OK); }
    void TearDown() override { CoFreeUnusedLibraries(); }

    Apartment apartment;
};

// Registers a class for whatever path is given, without a ProgID. The path is not checked at this
// point: a missing file still gives S_OK, and the error appears at activation.
HRESULT registerFakeClass(REFCLSID clsid, const std::string& path)
{
    return ocom::RegisterServerClass({.clsid = clsid, .description = "Fake"}, path);
}

}  // namespace

TEST_F(ActivationTest, CreatesByClsidAndByProgId)
{
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               reinterpret_cast<void**>(&widget)),
              S_OK);
    EXPECT_EQ(widget->put_Value(12), S_OK);

    // The versioned and the plain ProgID lead to the same class, and CLSIDFromString accepts a
    // ProgID as well as a braced GUID. The reverse lookup below gives the versioned name.
    for (const char16_t* progId : {u"OcomTest.Widget.1", u"OcomTest.Widget"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestWidget);
        CLSID viaString{};
        EXPECT_EQ(CLSIDFromString(progId, &viaString), NOERROR);
        EXPECT_EQ(viaString, CLSID_TestWidget);
    }
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"OcomTest.Widget.1");
    CoTaskMemFree(progId);

    CComPtr<IDispatch> second;
    ASSERT_EQ(second.CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL), S_OK);
    CComVariant value;
    // Member 1 is the property that get_Value reads. Writing 34 here must leave the 12 stored in
    // the first widget alone.
    ASSERT_EQ(ocom::DispatchInvoke(second, 1, DISPATCH_PROPERTYPUT, nullptr, LONG(34)), S_OK);
    ASSERT_EQ(ocom::DispatchInvoke(second, 1, DISPATCH_PROPERTYGET, &value), S_OK);
    EXPECT_EQ(value.lVal, 34);
    LONG first = 0;
    widget->get_Value(&first);
    EXPECT_EQ(first, 12) << "two separate objects";

    CComPtr<ITestSolo> solo;
    ASSERT_EQ(solo.CoCreateInstance(CLSID_TestSolo), S_OK);
    LONG ping = 0;
    EXPECT_EQ(solo->Ping(&ping), S_OK);
    EXPECT_EQ(ping, 1);
}

TEST_F(ActivationTest, ModuleLoadsOnceAndUnloadsWhenItsLastObjectGoes)
{
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer));
    CComPtr<ITestWidget> first, second;
    ASSERT_EQ(first.CoCreateInstance(CLSID_TestWidget), S_OK);
    ASSERT_EQ(second.CoCreateInstance(CLSID_TestWidget), S_OK);
    EXPECT_TRUE(ocom::test::IsModuleLoaded(kServer));
    LONG a = 0, b = 0;
    // Bump counts in a global of the module, not in the object: after a fresh load the first
    // widget gets 1 and the second gets 2.
    first->Bump(&a);
    second->Bump(&b);
    EXPECT_EQ(b, a + 1) << "both objects live in the one loaded module";

    first.Release();
    // Releasing an object does not unload its module by itself. This call does, and only if the
    // module has no live objects left.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ocom::test::IsModuleLoaded(kServer)) << "an object is still alive";

    second.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer));

    ASSERT_EQ(first.CoCreateInstance(CLSID_TestWidget), S_OK) << "loads again on demand";
    first->Bump(&a);
    EXPECT_EQ(a, 1) << "a fresh load starts with fresh globals";
}

TEST_F(ActivationTest, LastCoUninitializeOfAThreadUnloadsUnusedModules)
{
    // Needs its own thread, because the fixture's apartment keeps the test thread initialized
    // until after the test.
    std::thread worker([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // The refused call does not count. S_OK and S_FALSE do, so exactly two CoUninitialize
        // calls balance this thread.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        {
            // The scope releases the widget while COM is still initialized, leaving the module
            // unused for the last CoUninitialize.
            CComPtr<ITestWidget> widget;
            EXPECT_EQ(widget.CoCreateInstance(CLSID_TestWidget), S_OK);
        }
        CoUninitialize();
        EXPECT_TRUE(ocom::test::IsModuleLoaded(kServer)) << "not the last CoUninitialize yet";
        CoUninitialize();
        EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer));
    });
    worker.join();
}

TEST_F(ActivationTest, AggregatedWidgetAnswersThroughTheOuterObject)
{
    CComObject<COuter>* created = nullptr;
    ASSERT_EQ(CComObject<COuter>::CreateInstance(&created), S_OK);
    // CreateInstance hands back an object with no references, so this pointer takes the first one.
    CComPtr<IOuterMark> outer(created);

    CComPtr<ITestWidget> widget;
    ASSERT_EQ(outer.QueryInterface(&widget), S_OK);
    EXPECT_EQ(widget->put_Value(5), S_OK);
    CComPtr<IOuterMark> back;
    ASSERT_EQ(widget.QueryInterface(&back), S_OK) << "the inner object delegates to its outer one";
    EXPECT_EQ(back.p, outer.p);
    EXPECT_TRUE(widget.IsEqualObject(outer));

    void* none = nullptr;
    // The two refusals differ in cause: the widget can be aggregated but was asked for something
    // other than IUnknown, while the second class refuses even a correct request.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_ITestWidget, &none),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_TestSolo, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &none),
              CLASS_E_NOAGGREGATION);

    // widget and back hold references on the outer object too, since the inner one delegates its
    // counting. All three must go before the outer object dies and releases the widget.
    widget.Release();
    back.Release();
    outer.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer)) << "the aggregated widget went with its outer object";
}

TEST_F(ActivationTest, EventsFromAWorkerArriveOnTheCreatingThread)
{
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(widget.CoCreateInstance(CLSID_TestWidget), S_OK);
    LONG owner = 0;
    widget->get_OwnerThread(&owner);
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    EXPECT_EQ(owner, self);

    CComObject<CWidgetSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CWidgetSink>::CreateInstance(&sink), S_OK);
    // Keeps the sink alive, as the raw sink pointer used for reading the results holds no
    // reference.
    CComPtr<IUnknown> sinkHolder(sink->GetUnknown());
    CComQIPtr<IConnectionPointContainer> container(widget);
    ASSERT_TRUE(container);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITestWidgetEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sinkHolder, &cookie), S_OK);

    // Started through IDispatch, as a script client would.
    CComQIPtr<IDispatch> dispatch(widget);
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 3, DISPATCH_METHOD, nullptr, LONG(5)), S_OK);
    // Pumps messages instead of blocking, because the handlers have to run on this same thread.
    // The 5 passed above yields ticks 0 to 4, then OnDone(5).
    ASSERT_TRUE(ocom::test::PumpUntil([&] { return sink->doneCount >= 0; }));

    EXPECT_EQ(sink->ticks, (std::vector<LONG>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sink->doneCount, 5);
    for (LONG thread : sink->callThreads)
        EXPECT_EQ(thread, self) << "events run on the thread that created the widget";
    for (LONG thread : sink->workerThreads)
        EXPECT_NE(thread, self) << "the ticks were posted from a worker";

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ActivationTest, BadRequestsGetAClearResult)
{
    orvane::test::TempDir folder;
    const std::string textFile = folder.file("notes.so");
    ASSERT_TRUE(orvane::test::writeFile(textFile, "not a module\n"));

    const CLSID unknown = ocom::MakeGuid("{9A8B7C6D-5E4F-4A3B-2C1D-0E9F8A7B6C51}");
    const CLSID missingFile = ocom::MakeGuid("{9A8B7C6D-5E4F-4A3B-2C1D-0E9F8A7B6C52}");
    const CLSID notAModule = ocom::MakeGuid("{9A8B7C6D-5E4F-4A3B-2C1D-0E9F8A7B6C53}");
    const CLSID notAServer = ocom::MakeGuid("{9A8B7C6D-5E4F-4A3B-2C1D-0E9F8A7B6C54}");
    const CLSID notInModule = ocom::MakeGuid("{9A8B7C6D-5E4F-4A3B-2C1D-0E9F8A7B6C55}");
    ASSERT_EQ(registerFakeClass(missingFile, folder.file("gone.so")), S_OK);
    ASSERT_EQ(registerFakeClass(notAModule, textFile), S_OK);
    ASSERT_EQ(registerFakeClass(notAServer, kPlain), S_OK);
    ASSERT_EQ(registerFakeClass(notInModule, kServer), S_OK);

    struct Case {
        const char* name;
        CLSID clsid;
        DWORD context;
        HRESULT expected;
    };
    // A missing file and a file that is no module give the same error. The last row uses a
    // properly registered class, so only the requested context makes it fail.
    const Case cases[] = {
        {"unregistered class", unknown, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"module file missing", missingFile, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"file is no module", notAModule, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"module is no server", notAServer, CLSCTX_ALL, CO_E_ERRORINDLL},
        {"server does not know the class", notInModule, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
        {"out-of-process only", CLSID_TestWidget, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        // Starts as a non-null marker, so the null check proves that a failed activation clears
        // the output.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &object), c.expected) << c.name;
        EXPECT_EQ(object, nullptr) << c.name;
    }
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kPlain)) << "a module that is no server is not kept";
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);

    // Starts with a valid CLSID so that the comparison with CLSID_NULL shows the failed lookup
    // cleared it.
    CLSID clsid = CLSID_TestWidget;
    EXPECT_EQ(CLSIDFromProgID(u"OcomTest.NoSuchThing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, CLSID_NULL);
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\..", &clsid), CO_E_CLASSSTRING) << "a ProgID is one key name";
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(unknown, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestSolo, &progId), REGDB_E_CLASSNOTREG) << "registered without a ProgID";

    // Initialization counts per thread: the fixture's apartment does not cover this new one.
    std::thread outsider([] {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    });
    outsider.join();

    // Registrations outlast the objects, so the fake classes are removed by hand. The CLSID alone
    // is enough to find them.
    for (const CLSID& fake : {missingFile, notAModule, notAServer, notInModule})
        ocom::UnregisterServerClass({.clsid = fake});
}

TEST_F(ActivationTest, CoLoadLibraryLoadsAndFrees)
{
    std::u16string path = ocom::Utf8ToWide(kServer);
    HINSTANCE held = CoLoadLibrary(path.data(), FALSE);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(ocom::test::IsModuleLoaded(kServer));
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ocom::test::IsModuleLoaded(kServer)) << "the caller frees what it loaded without auto-free";
    CoFreeLibrary(held);
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer));

    // With auto-free the handle is given up to CoFreeUnusedLibraries, so there is no CoFreeLibrary
    // and the handle is dead afterwards. No object was created, so the module can unload at once.
    HINSTANCE automatic = CoLoadLibrary(path.data(), TRUE);
    ASSERT_NE(automatic, nullptr);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kServer)) << "auto-free: unloaded once it can unload";

    std::u16string missing = u"/nonexistent/libnothing.so";
    EXPECT_EQ(CoLoadLibrary(missing.data(), FALSE), nullptr);
}
