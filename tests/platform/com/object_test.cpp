/*
 * Exercises the ocom object templates: interface maps, reference counting, aggregation and the
 * class factory. Small classes with fixed answers are created standalone, inside an outer object
 * or through a factory, while the tests watch identities, result codes and the module lock count.
 * Two variables connect the tests with CInner: one sets the result of its construction, the other
 * counts its final releases. The fixture resets both before each test.
 */
#include "com/object.h"
#include "com/ptr.h"
#include "com/server.h"

#include <gtest/gtest.h>

namespace {

inline constexpr IID IID_IInner = ocom::MakeGuid("{0E5C7A10-3B2D-4F11-9A6B-7C8D9E0F1A01}");
inline constexpr IID IID_IOuter = ocom::MakeGuid("{0E5C7A10-3B2D-4F11-9A6B-7C8D9E0F1A02}");
inline constexpr IID IID_IOther = ocom::MakeGuid("{0E5C7A10-3B2D-4F11-9A6B-7C8D9E0F1A03}");
inline constexpr CLSID CLSID_Inner = ocom::MakeGuid("{0E5C7A10-3B2D-4F11-9A6B-7C8D9E0F1A10}");

struct IInner : public IUnknown {
    STDMETHOD(GetValue)(LONG* value) = 0;
};
struct IOuter : public IUnknown {
    STDMETHOD(DropInner)() = 0;
};
struct IOther : public IUnknown {
    STDMETHOD(Other)() = 0;
};

}  // namespace

// The anonymous namespace is closed for these three lines, so the macros expand at global scope,
// ahead of the maps and typed queries that name an interface without giving its id.
OCOM_DECLARE_INTERFACE_ID(IInner, IID_IInner);
OCOM_DECLARE_INTERFACE_ID(IOuter, IID_IOuter);
OCOM_DECLARE_INTERFACE_ID(IOther, IID_IOther);

namespace {

int innerFinalReleases = 0;
HRESULT innerConstructResult = S_OK;

class CInner : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CInner, &CLSID_Inner>,
               public IInner,
               public IOther {
public:
    BEGIN_COM_MAP(CInner)
    COM_INTERFACE_ENTRY(IInner)
    COM_INTERFACE_ENTRY(IOther)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // A reference taken and dropped while constructing must not destroy the object.
        CComPtr<IUnknown> self(GetControllingUnknown());
        // self lets go as the function returns, so the count rises and falls before any caller
        // holds the object. A test can set the result to make construction fail at this point.
        return innerConstructResult;
    }
    void FinalRelease() { ++innerFinalReleases; }

    STDMETHOD(GetValue)(LONG* value) override
    {
        *value = 7;
        return S_OK;
    }
    STDMETHOD(Other)() override { return S_OK; }
};

class CLoner : public CComObjectRootEx<CComSingleThreadModel>, public CComCoClass<CLoner>, public IOther {
public:
    DECLARE_NOT_AGGREGATABLE(CLoner)
    BEGIN_COM_MAP(CLoner)
    COM_INTERFACE_ENTRY(IOther)
    END_COM_MAP()
    STDMETHOD(Other)() override { return S_OK; }
};

class CPart : public CComObjectRootEx<CComSingleThreadModel>, public CComCoClass<CPart>, public IOther {
public:
    DECLARE_ONLY_AGGREGATABLE(CPart)
    BEGIN_COM_MAP(CPart)
    COM_INTERFACE_ENTRY(IOther)
    END_COM_MAP()
    STDMETHOD(Other)() override { return S_OK; }
};

// Aggregates CInner: IInner by name, or every other interface blindly.
template <bool blind>
class COuter : public CComObjectRootEx<CComSingleThreadModel>, public IOuter {
public:
    // IInner is forwarded by id to m_inner. The last entry has a null id when blind is true, which
    // makes it match any id; otherwise it matches IOther alone, and askInnerWhenBlind then
    // refuses.
    BEGIN_COM_MAP(COuter)
    COM_INTERFACE_ENTRY(IOuter)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IInner, m_inner)
    COM_INTERFACE_ENTRY_FUNC(blind ? nullptr : &IID_IOther, askInnerWhenBlind)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // Passing the outer object makes CInner aggregated, and such an object must be asked for
        // IUnknown. What comes back is the inner object's own IUnknown, whose count is separate
        // from the outer one, so holding it in m_inner creates no reference cycle.
        return ocom::CreateComInstance<CInner>(GetControllingUnknown(), IID_IUnknown,
                                               reinterpret_cast<void**>(&m_inner));
    }
    STDMETHOD(DropInner)() override
    {
        // This is the reference that keeps the inner object alive. Interfaces obtained from the
        // inner object count on the outer one instead, so callers must have released them before
        // this runs.
        m_inner.Release();
        return S_OK;
    }

    static HRESULT askInnerWhenBlind(COuter* self, REFIID iid, void** object)
    {
        if (!blind || !self->m_inner)
            return E_NOINTERFACE;
        // m_inner is the inner object's own IUnknown, so the query is answered from CInner's map.
        // A query on one of its other interfaces would go back to the outer object and from there
        // return here.
        return self->m_inner->QueryInterface(iid, object);
    }

    CComPtr<IUnknown> m_inner;
};

template <class T>
CComPtr<T> create()
{
    CComPtr<T> result;
    CComObject<T>* object = nullptr;
    // CreateInstance hands over an object without a reference; the assignment to the smart pointer
    // takes the first one. If creation fails, the result stays empty.
    if (SUCCEEDED(CComObject<T>::CreateInstance(&object)))
        result = object;
    return result;
}

CComPtr<IUnknown> identityOf(IUnknown* object)
{
    CComPtr<IUnknown> identity;
    // Pointers to different interfaces of one object may differ in address, but COM requires a
    // query for IUnknown to give the same pointer each time. That makes the result fit for
    // comparing identities.
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    return identity;
}

class ObjectTest : public ::testing::Test {
protected:
    // Without the reset, the E_OUTOFMEMORY set by one test would make CInner fail to construct in
    // the tests after it.
    void SetUp() override
    {
        innerFinalReleases = 0;
        innerConstructResult = S_OK;
    }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_Inner, CInner)

TEST_F(ObjectTest, StandaloneObjectAnswersItsMapAndDiesOnce)
{
    // The count is compared with its value at the start, so the test does not depend on it being
    // zero.
    const LONG locksBefore = ocom::ThisModule().GetLockCount();
    {
        CComPtr<IInner> inner;
        ASSERT_EQ(CInner::CreateInstance(&inner), S_OK);
        EXPECT_EQ(ocom::ThisModule().GetLockCount(), locksBefore + 1) << "a live object locks its module";

        CComPtr<IOther> other;
        ASSERT_EQ(inner.QueryInterface(&other), S_OK);
        EXPECT_EQ(identityOf(inner).p, identityOf(other).p);

        // Starts as a non-null pointer so that the check below shows a refused query clearing it.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(inner->QueryInterface(IID_IOuter, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        // CInner does support IOther; the refusal is for the missing output pointer alone.
        EXPECT_EQ(inner->QueryInterface(IID_IOther, nullptr), E_POINTER);
        EXPECT_EQ(innerFinalReleases, 0);
    }
    EXPECT_EQ(innerFinalReleases, 1);
    EXPECT_EQ(ocom::ThisModule().GetLockCount(), locksBefore);
}

TEST_F(ObjectTest, FailedFinalConstructDeletesTheObject)
{
    innerConstructResult = E_OUTOFMEMORY;
    CComPtr<IInner> inner;
    EXPECT_EQ(CInner::CreateInstance(&inner), E_OUTOFMEMORY);
    EXPECT_FALSE(inner);
    EXPECT_EQ(innerFinalReleases, 1) << "FinalRelease runs even after a failed FinalConstruct";
}

TEST_F(ObjectTest, AggregatedObjectDelegatesToTheOuterOne)
{
    CComPtr<COuter<false>> outer = create<COuter<false>>();
    ASSERT_TRUE(outer);
    CComPtr<IInner> inner;
    ASSERT_EQ(outer->QueryInterface(IID_IInner, reinterpret_cast<void**>(&inner)), S_OK);
    LONG value = 0;
    EXPECT_EQ(inner->GetValue(&value), S_OK);
    EXPECT_EQ(value, 7);

    // One identity, and the inner interface leads back to the outer ones.
    EXPECT_EQ(identityOf(inner).p, identityOf(outer->GetUnknown()).p);
    CComPtr<IOuter> back;
    EXPECT_EQ(inner.QueryInterface(&back), S_OK);
    // The outer map does not list IOther, so the inner's IOther stays hidden.
    CComPtr<IOther> hidden;
    EXPECT_EQ(inner.QueryInterface(&hidden), E_NOINTERFACE);

    // References on the inner interface count on the outer object.
    const LONG before = outer->m_dwRef.load();
    inner->AddRef();
    EXPECT_EQ(outer->m_dwRef.load(), before + 1);
    inner->Release();

    // All three pointers count on the outer object, so only the last release destroys it. Its
    // m_inner member then drops the inner object.
    inner.Release();
    back.Release();
    outer.Release();
    EXPECT_EQ(innerFinalReleases, 1) << "the inner object goes with the outer one";
}

TEST_F(ObjectTest, BlindAggregationPassesEverythingUntilTheInnerIsDropped)
{
    CComPtr<COuter<true>> outer = create<COuter<true>>();
    ASSERT_TRUE(outer);
    CComPtr<IOther> other;
    // The outer map has no IOther of its own, so the query falls through to the blind entry and
    // reaches the inner object.
    EXPECT_EQ(outer->QueryInterface(IID_IOther, reinterpret_cast<void**>(&other)), S_OK);
    // Must come before DropInner: this pointer counts on the outer object and would not keep the
    // inner one alive, so a later Release would touch a destroyed object.
    other.Release();

    ASSERT_EQ(outer->DropInner(), S_OK);
    EXPECT_EQ(innerFinalReleases, 1);
    void* none = nullptr;
    EXPECT_EQ(outer->QueryInterface(IID_IOther, &none), E_NOINTERFACE);
    // With m_inner empty, neither the named entry nor the blind one can supply IInner. IOuter
    // belongs to the outer object itself and still works.
    EXPECT_EQ(outer->QueryInterface(IID_IInner, &none), E_NOINTERFACE);
    CComPtr<IOuter> own;
    EXPECT_EQ(outer->QueryInterface(IID_IOuter, reinterpret_cast<void**>(&own)), S_OK);
}

TEST_F(ObjectTest, AggregationRulesAreEnforced)
{
    CComPtr<COuter<false>> outer = create<COuter<false>>();
    ASSERT_TRUE(outer);
    IUnknown* controlling = outer->GetControllingUnknown();
    void* object = nullptr;
    EXPECT_EQ(ocom::CreateComInstance<CInner>(controlling, IID_IInner, &object), CLASS_E_NOAGGREGATION)
        << "an aggregated object must be asked for IUnknown";
    // CLoner refuses any outer object, even with the correct IUnknown request. CPart is the
    // reverse: it fails without an outer object and succeeds with one.
    EXPECT_EQ(ocom::CreateComInstance<CLoner>(controlling, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ocom::CreateComInstance<CPart>(nullptr, IID_IOther, &object), E_FAIL);
    EXPECT_EQ(ocom::CreateComInstance<CPart>(controlling, IID_IUnknown, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // This part is not stored in the outer object, so its reference has to be given back by hand
    // while the outer object is still alive.
    static_cast<IUnknown*>(object)->Release();
}

TEST_F(ObjectTest, ClassFactoryCreatesAndLocksTheModule)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(ocom::ThisModule().GetClassObject(CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // Read after the factory exists, so that the comparison below measures only what is added
    // later.
    const LONG withFactory = ocom::ThisModule().GetLockCount();
    EXPECT_EQ(ocom::ThisModule().CanUnloadNow(), S_FALSE);

    CComPtr<IInner> inner;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IInner, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IInner, nullptr), E_POINTER);
    CComPtr<IUnknown> notAllowed;
    // inner is passed as the outer object, but the request is for IInner instead of IUnknown,
    // which breaks the aggregation rule.
    EXPECT_EQ(factory->CreateInstance(inner, IID_IInner, reinterpret_cast<void**>(&notAllowed)), CLASS_E_NOAGGREGATION);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // One lock comes from the living inner object and one from LockServer(TRUE).
    EXPECT_EQ(ocom::ThisModule().GetLockCount(), withFactory + 2);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);

    void* none = nullptr;
    // An interface id serves as a class id here because no class is entered under it.
    EXPECT_EQ(ocom::ThisModule().GetClassObject(IID_IOther, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
}
