// The object side of a COM server, in the role of ATL: an object root with a
// reference count and an interface map, FinalConstruct/FinalRelease, the
// standalone (CComObject) and aggregated (CComAggObject) forms, the class
// factory, and the lock count of the module the code is compiled into.
//
// A class is written as
//   class CThing : public CComObjectRootEx<CComSingleThreadModel>,
//                  public CComCoClass<CThing, &CLSID_Thing>,
//                  public IThing {
//   public:
//       BEGIN_COM_MAP(CThing)
//           COM_INTERFACE_ENTRY(IThing)
//       END_COM_MAP()
//   };
// and created with CThing::CreateInstance or through its class factory.
#pragma once

#include "com/registration.h"
#include "com/unknown.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace ocom {

using CreatorFunc = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
using RegistrationFunc = ClassRegistration (*)();

// The state of one module: its lock count (live objects, class factories
// and LockServer calls) and its classes. Each server module, and each byte
// copy of one, has its own, through ThisModule().
class ModuleState {
public:
    struct ClassEntry {
        CLSID clsid;
        CreatorFunc create;
        RegistrationFunc registration;
    };

    LONG Lock() { return ++lockCount_; }
    LONG Unlock() { return --lockCount_; }
    LONG GetLockCount() const { return lockCount_.load(); }

    // Called while the module loads (OBJECT_ENTRY_AUTO).
    void AddClass(const ClassEntry& entry) { classes_.push_back(entry); }
    const std::vector<ClassEntry>& Classes() const { return classes_; }

    // The bodies of the four server entry points.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
    HRESULT CanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<LONG> lockCount_{0};
    std::vector<ClassEntry> classes_;
};

// Inline and hidden in every module, so each loaded module answers its own.
inline ModuleState& ThisModule()
{
    static ModuleState state;
    return state;
}

// One line of an interface map. A simple entry casts the object to the
// interface; a function entry (func) answers by itself, e.g. by asking an
// aggregated inner object. iid null: the entry is asked for every IID.
struct ComMapEntry {
    const IID* iid;
    IUnknown* (*cast)(void* self);
    HRESULT (*func)(void* self, REFIID iid, void** object);
};

// The first simple entry of a map is the object's identity: it answers
// IUnknown.
inline IUnknown* IdentityOf(void* self, const ComMapEntry* entries)
{
    for (const ComMapEntry* entry = entries; entry->cast || entry->func; ++entry) {
        if (entry->cast)
            return entry->cast(self);
    }
    return nullptr;
}

inline HRESULT InternalQueryInterface(void* self, const ComMapEntry* entries, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        IUnknown* identity = IdentityOf(self, entries);
        if (!identity)
            return E_NOINTERFACE;
        identity->AddRef();
        *object = identity;
        return S_OK;
    }
    for (const ComMapEntry* entry = entries; entry->cast || entry->func; ++entry) {
        if (entry->iid && !IsEqualIID(*entry->iid, iid))
            continue;
        if (entry->cast) {
            IUnknown* found = entry->cast(self);
            found->AddRef();
            *object = found;
            return S_OK;
        }
        HRESULT hr = entry->func(self, iid, object);
        if (SUCCEEDED(hr) || entry->iid)
            return hr;
        *object = nullptr;  // a blind entry that did not answer: try the next one
    }
    return E_NOINTERFACE;
}

enum class Aggregation { Allowed, Refused, Required };

// The count an object holds while it is destroyed.
inline constexpr LONG kDestroyingCount = 0x3FFFFFFF;

}  // namespace ocom

// Threading models. Reference counts are atomic under both: events fire on
// worker threads, and sinks are AddRef'd there.
class CComSingleThreadModel {};
class CComMultiThreadModel {};

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** object) { return m_pOuterUnknown->QueryInterface(iid, object); }

    std::atomic<LONG> m_dwRef{0};
    // The controlling unknown when the object is aggregated; null otherwise.
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;

    ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
    ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }

    // The object's own lock (recursive), for state that worker threads share.
    void Lock() { m_objectLock.lock(); }
    void Unlock() { m_objectLock.unlock(); }

    class ObjectLock {
    public:
        explicit ObjectLock(CComObjectRootEx* object) : object_(object) { object_->Lock(); }
        ~ObjectLock() { object_->Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        CComObjectRootEx* object_;
    };

private:
    std::recursive_mutex m_objectLock;
};

// Interface map. Lists the interfaces QueryInterface answers, identity first.
#define BEGIN_COM_MAP(x)                                                                                               \
public:                                                                                                                \
    using _ComMapClass = x;                                                                                            \
    IUnknown* GetUnknown() { return ::ocom::IdentityOf(this, _GetEntries()); }                                         \
    IUnknown* GetControllingUnknown() { return m_pOuterUnknown ? m_pOuterUnknown : GetUnknown(); }                     \
    HRESULT _InternalQueryInterface(REFIID iid, void** object)                                                         \
    {                                                                                                                  \
        return ::ocom::InternalQueryInterface(this, _GetEntries(), iid, object);                                       \
    }                                                                                                                  \
    static const ::ocom::ComMapEntry* _GetEntries()                                                                    \
    {                                                                                                                  \
        static const ::ocom::ComMapEntry entries[] = {
// Interface and Via name types, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define COM_INTERFACE_ENTRY_IID(iidValue, Interface)                                                                   \
    {&(iidValue), [](void* self) -> IUnknown* { return static_cast<Interface*>(static_cast<_ComMapClass*>(self)); },   \
     nullptr},

#define COM_INTERFACE_ENTRY(Interface) COM_INTERFACE_ENTRY_IID(::ocom::IidOf<Interface>(), Interface)

// Answers Interface through the Via branch of the object (for an interface
// the object inherits more than once, such as IDispatch).
#define COM_INTERFACE_ENTRY2_IID(iidValue, Interface, Via)                                                             \
    {&(iidValue),                                                                                                      \
     [](void* self) -> IUnknown* {                                                                                     \
         return static_cast<Interface*>(static_cast<Via*>(static_cast<_ComMapClass*>(self)));                          \
     },                                                                                                                \
     nullptr},

#define COM_INTERFACE_ENTRY2(Interface, Via) COM_INTERFACE_ENTRY2_IID(::ocom::IidOf<Interface>(), Interface, Via)
// NOLINTEND(bugprone-macro-parentheses)

// Passes a request for iid to the aggregated inner object held in member.
#define COM_INTERFACE_ENTRY_AGGREGATE(iidValue, member)                                                                \
    {&(iidValue), nullptr, [](void* self, REFIID iid, void** object) -> HRESULT {                                      \
         IUnknown* inner = static_cast<_ComMapClass*>(self)->member;                                                   \
         return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;                                            \
     }},

// Passes every request that reaches it to the inner object (blind).
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(member)                                                                    \
    {nullptr, nullptr, [](void* self, REFIID iid, void** object) -> HRESULT {                                          \
         IUnknown* inner = static_cast<_ComMapClass*>(self)->member;                                                   \
         return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;                                            \
     }},

// Calls func(_ComMapClass* self, REFIID, void**) for *iidPointer, or for
// every request when iidPointer is null.
#define COM_INTERFACE_ENTRY_FUNC(iidPointer, func)                                                                     \
    {iidPointer, nullptr, [](void* self, REFIID iid, void** object) -> HRESULT {                                       \
         return func(static_cast<_ComMapClass*>(self), iid, object);                                                   \
     }},

#define END_COM_MAP()                                                                                                  \
    {                                                                                                                  \
        nullptr, nullptr, nullptr                                                                                      \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return entries;                                                                                                    \
    }                                                                                                                  \
    STDMETHOD(QueryInterface)(REFIID iid, void** object) = 0;                                                          \
    STDMETHOD_(ULONG, AddRef)() = 0;                                                                                   \
    STDMETHOD_(ULONG, Release)() = 0;

// A standalone object. Created with a count of 0; the last Release deletes it.
template <class Base>
class CComObject final : public Base {
public:
    explicit CComObject(void* = nullptr) { ocom::ThisModule().Lock(); }
    ~CComObject()  // NOLINT(modernize-use-override): not every base has a virtual destructor
    {
        this->m_dwRef = ocom::kDestroyingCount;  // an AddRef/Release pair inside FinalRelease must not delete again
        this->FinalRelease();
        ocom::ThisModule().Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return this->_InternalQueryInterface(iid, object); }
    template <class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(ocom::IidOf<Q>(), reinterpret_cast<void**>(object));
    }

    // Runs FinalConstruct; on failure the object is deleted (FinalRelease
    // runs) and *object stays null.
    static HRESULT CreateInstance(CComObject** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        auto* created = new (std::nothrow) CComObject();
        if (!created)
            return E_OUTOFMEMORY;
        created->InternalAddRef();  // FinalConstruct may hand out and drop references
        HRESULT hr = created->FinalConstruct();
        created->InternalRelease();
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        *object = created;
        return hr;
    }
};

// The inner part of an aggregated object: its IUnknown calls go to the
// controlling (outer) unknown.
template <class Base>
class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }

    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return this->OuterQueryInterface(iid, object); }
};

// An aggregated object: this is the inner, non-delegating unknown that the
// outer object holds; the interfaces of m_contained delegate to the outer.
template <class Contained>
class CComAggObject final : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel> {
public:
    explicit CComAggObject(void* outer) : m_contained(outer) { ocom::ThisModule().Lock(); }
    ~CComAggObject()
    {
        this->m_dwRef = ocom::kDestroyingCount;
        m_contained.FinalRelease();
        ocom::ThisModule().Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, object);
    }

    static HRESULT CreateInstance(IUnknown* outer, CComAggObject** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!outer)
            return E_INVALIDARG;
        auto* created = new (std::nothrow) CComAggObject(outer);
        if (!created)
            return E_OUTOFMEMORY;
        created->InternalAddRef();
        HRESULT hr = created->m_contained.FinalConstruct();
        created->InternalRelease();
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        *object = created;
        return hr;
    }

    CComContainedObject<Contained> m_contained;
};

#define DECLARE_AGGREGATABLE(x) static constexpr ::ocom::Aggregation kAggregation = ::ocom::Aggregation::Allowed;
#define DECLARE_NOT_AGGREGATABLE(x) static constexpr ::ocom::Aggregation kAggregation = ::ocom::Aggregation::Refused;
#define DECLARE_ONLY_AGGREGATABLE(x) static constexpr ::ocom::Aggregation kAggregation = ::ocom::Aggregation::Required;

namespace ocom {

// Creates T standalone or, with an outer object, aggregated (then iid must
// be IID_IUnknown) and asks it for iid.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer) {
        if (T::kAggregation == Aggregation::Refused || !IsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        CComAggObject<T>* created = nullptr;
        HRESULT hr = CComAggObject<T>::CreateInstance(outer, &created);
        if (FAILED(hr))
            return hr;
        created->AddRef();
        hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    if (T::kAggregation == Aggregation::Required)
        return E_FAIL;
    CComObject<T>* created = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    created->AddRef();
    hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

}  // namespace ocom

// The class factory of one class. It holds a module lock while it lives, so
// a module is never unloaded under a factory someone still holds.
class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void SetCreator(ocom::CreatorFunc creator) { m_creator = creator; }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer && !IsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return m_creator ? m_creator(outer, iid, object) : E_UNEXPECTED;
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        if (lock)
            ocom::ThisModule().Lock();
        else
            ocom::ThisModule().Unlock();
        return S_OK;
    }

private:
    ocom::CreatorFunc m_creator = nullptr;
};

// The creatable class: its CLSID, how it may be aggregated, its
// registration (none unless T declares a GetRegistration of its own) and
// typed creation.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_AGGREGATABLE(T)

    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static ocom::ClassRegistration GetRegistration() { return {}; }

    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** object)
    {
        return ocom::CreateComInstance<T>(outer, ocom::IidOf<Q>(), reinterpret_cast<void**>(object));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** object)
    {
        return CreateInstance(nullptr, object);
    }
};

inline HRESULT ocom::ModuleState::GetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (const ClassEntry& entry : classes_) {
        if (!IsEqualCLSID(entry.clsid, clsid))
            continue;
        CComObject<CComClassFactory>* factory = nullptr;
        HRESULT hr = CComObject<CComClassFactory>::CreateInstance(&factory);
        if (FAILED(hr))
            return hr;
        factory->SetCreator(entry.create);
        factory->AddRef();
        hr = factory->QueryInterface(iid, object);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
