// Connection points of an object, in the role of ATL: ConnectionPoint keeps
// the sinks advised for one event interface, IConnectionPointImpl gives an
// object one of them with a way to fire its events, and
// IConnectionPointContainerImpl answers FindConnectionPoint from the
// object's connection point map.
//
// Events may fire on any thread: the sink list is read under its lock and
// copied (each sink AddRef'd) before any sink is called, so a sink may
// Unadvise, or a client Advise, while an event is being raised.
#pragma once

#include "com/connection.h"
#include "com/dispatch_impl.h"
#include "com/ptr.h"

#include <mutex>
#include <vector>

namespace ocom {

// One connection point. It is part of its object: AddRef and Release go to
// the container (the object), and it lives as long as the object does.
class OCOM_API ConnectionPoint final : public IConnectionPoint {
public:
    explicit ConnectionPoint(REFIID iid);
    ~ConnectionPoint();  // releases the sinks still advised
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    // Set by the container before it hands the connection point out.
    void SetContainer(IConnectionPointContainer* container);

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(GetConnectionInterface)(IID* iid) override;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) override;
    // The sink must answer the connection's interface (CONNECT_E_CANNOTCONNECT
    // otherwise). Cookies start at 1 and are never reused.
    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that is not advised (any more).
    STDMETHOD(Unadvise)(DWORD cookie) override;
    STDMETHOD(EnumConnections)(IEnumConnections** connections) override;

    // A copy of the advised sinks, as the connection's interface, each with
    // its own reference.
    std::vector<CComPtr<IUnknown>> Sinks() const;
    size_t SinkCount() const;
    // Raises a dispatch event: Invoke (DISPATCH_METHOD) on every sink in turn
    // with params. The last sink's result; S_OK without sinks.
    HRESULT FireDispatch(DISPID dispid, DISPPARAMS* params) const;

private:
    struct Connection {
        DWORD cookie;
        IUnknown* sink;  // the sink's interface for iid_, one reference held
    };

    const IID iid_;
    IConnectionPointContainer* container_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;  // guarded by mutex_
    DWORD nextCookie_ = 1;  // guarded by mutex_
};

// Enumerators over snapshots; each item holds a reference.
OCOM_API HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** enumerator);
OCOM_API HRESULT CreateConnectionPointEnumerator(std::vector<IConnectionPoint*> items,
                                                 IEnumConnectionPoints** enumerator);

struct ConnectionPointEntry {
    const IID* iid;
    ConnectionPoint* (*get)(void* self);
};

}  // namespace ocom

// One connection point of T for the event interface *piid. An event proxy
// (CProxy_...) derives from it and raises each event with FireEvent.
template <class T, const IID* piid>
class IConnectionPointImpl {
public:
    IConnectionPointImpl() : m_connectionPoint(*piid) {}

    ocom::ConnectionPoint& GetConnectionPoint() { return m_connectionPoint; }

    // Invokes dispid on every advised sink, arguments in natural order
    // (borrowed, not copied). The last sink's result.
    template <class... A>
    HRESULT FireEvent(DISPID dispid, A&&... args)
    {
        auto arguments = ocom::detail::MakeReversedArguments(std::forward<A>(args)...);
        DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        return m_connectionPoint.FireDispatch(dispid, &params);
    }

protected:
    ocom::ConnectionPoint m_connectionPoint;
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                                  \
    using _CPMapClass = x;                                                                                             \
    static const ::ocom::ConnectionPointEntry* _GetConnMap()                                                           \
    {                                                                                                                  \
        static const ::ocom::ConnectionPointEntry entries[] = {
#define CONNECTION_POINT_ENTRY(iidValue)                                                                               \
    {&(iidValue), [](void* self) -> ::ocom::ConnectionPoint* {                                                         \
         return &static_cast<IConnectionPointImpl<_CPMapClass, &(iidValue)>*>(static_cast<_CPMapClass*>(self))         \
                     ->GetConnectionPoint();                                                                           \
     }},

#define END_CONNECTION_POINT_MAP()                                                                                     \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return entries;                                                                                                    \
    }

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        for (const ocom::ConnectionPointEntry* entry = T::_GetConnMap(); entry->iid; ++entry) {
            if (IsEqualIID(*entry->iid, iid)) {
                *point = Attach(entry);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override
    {
        if (!points)
            return E_POINTER;
        *points = nullptr;
        std::vector<IConnectionPoint*> items;
        for (const ocom::ConnectionPointEntry* entry = T::_GetConnMap(); entry->iid; ++entry)
            items.push_back(Attach(entry));
        return ocom::CreateConnectionPointEnumerator(std::move(items), points);
    }

private:
    IConnectionPoint* Attach(const ocom::ConnectionPointEntry* entry)
    {
        ocom::ConnectionPoint* point = entry->get(static_cast<T*>(this));
        point->SetContainer(this);
        point->AddRef();
        return point;
    }
};
