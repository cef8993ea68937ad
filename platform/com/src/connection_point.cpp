/*
 * Keeps the sinks connected for one event interface and calls them when an event fires. Advise
 * stores a sink under a cookie, which Unadvise needs to remove it; enumeration and firing work on
 * copies taken under mutex_, so no sink is invoked with the lock held. The point has no reference
 * count of its own: AddRef and Release go to the container given to SetContainer.
 */
#include "com/connection_impl.h"

#include "com/dispatch.h"

#include "snapshot_enumerator.h"

#include <algorithm>

namespace ocom {

ConnectionPoint::ConnectionPoint(REFIID iid) : iid_(iid) {}

ConnectionPoint::~ConnectionPoint()
{
    // Gives back the references Advise kept for connections that were never unadvised. No lock is
    // taken, so no other thread may still be using the point.
    for (const Connection& connection : connections_)
        connection.sink->Release();
}

void ConnectionPoint::SetContainer(IConnectionPointContainer* container)
{
    std::lock_guard lock(mutex_);
    // Stored without AddRef: a counted reference from a point the container owns would keep the
    // container alive forever. After a null is set, AddRef and Release just return 1.
    container_ = container;
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The container's own interfaces are not answered here; callers reach them through
    // GetConnectionPointContainer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef()
{
    IConnectionPointContainer* container;
    {
        std::lock_guard lock(mutex_);
        container = container_;
    }
    return container ? container->AddRef() : 1;
}

ULONG ConnectionPoint::Release()
{
    IConnectionPointContainer* container;
    {
        std::lock_guard lock(mutex_);
        container = container_;
    }
    // Called after the lock is gone, because the last release may destroy the container and this
    // point with it, mutex included.
    return container ? container->Release() : 1;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    {
        std::lock_guard lock(mutex_);
        *container = container_;
    }
    if (!*container)
        return E_UNEXPECTED;
    (*container)->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    void* answered = nullptr;
    // Queried before locking, since this runs the sink's code. The reference it returns is not
    // released here: it becomes the connection's own, given back by Unadvise or the destructor.
    if (FAILED(sink->QueryInterface(iid_, &answered)) || !answered)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    // The answered pointer is the sink's interface for iid_; like every COM
    // interface it starts with the IUnknown members.
    connections_.push_back({nextCookie_, static_cast<IUnknown*>(answered)});
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [cookie](const Connection& c) { return c.cookie == cookie; });
        if (found == connections_.end())
            return CONNECT_E_NOCONNECTION;
        // The stored reference moves to the local pointer, so erasing the entry does not lose it.
        sink = found->sink;
        connections_.erase(found);
    }
    sink->Release();  // outside the lock: the sink may call back
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard lock(mutex_);
        for (const Connection& connection : connections_) {
            // Taken under the lock, so a concurrent Unadvise cannot drop a sink's last reference
            // before the snapshot holds its own.
            connection.sink->AddRef();
            items.push_back({connection.sink, connection.cookie});
        }
    }
    return CreateConnectionEnumerator(std::move(items), connections);
}

// The smart pointers keep each sink alive after the lock is released, even if it is unadvised
// meanwhile.
std::vector<CComPtr<IUnknown>> ConnectionPoint::Sinks() const
{
    std::vector<CComPtr<IUnknown>> sinks;
    std::lock_guard lock(mutex_);
    sinks.reserve(connections_.size());
    for (const Connection& connection : connections_)
        sinks.emplace_back(connection.sink);
    return sinks;
}

size_t ConnectionPoint::SinkCount() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Handlers may call Advise or Unadvise while an event is being delivered; the change applies from
// the next event, and a sink removed midway can still receive this one.
HRESULT ConnectionPoint::FireDispatch(DISPID dispid, DISPPARAMS* params) const
{
    HRESULT result = S_OK;
    for (const CComPtr<IUnknown>& sink : Sinks()) {
        // Sinks of an event interface were advised for a dispinterface,
        // so what they answered is an IDispatch.
        auto* dispatch = reinterpret_cast<IDispatch*>(sink.p);
        // Each call overwrites the result, so the caller gets the last sink's HRESULT, or S_OK
        // when there are no sinks.
        result =
            dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
    }
    return result;
}

namespace {

struct ConnectionTraits {
    static const IID& iid() { return IID_IEnumConnections; }
    // CONNECTDATA is a plain struct, so the reference is counted on the sink inside it.
    static void addRef(CONNECTDATA& item) { item.pUnk->AddRef(); }
    static void release(CONNECTDATA& item) { item.pUnk->Release(); }
};

struct ConnectionPointTraits {
    static const IID& iid() { return IID_IEnumConnectionPoints; }
    static void addRef(IConnectionPoint* item) { item->AddRef(); }
    static void release(IConnectionPoint* item) { item->Release(); }
};

}  // namespace

// EnumConnections passes items whose sinks already carry a reference for the snapshot.
HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** enumerator)
{
    using Enumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA, ConnectionTraits>;
    return createEnumerator<Enumerator>(std::move(items), enumerator);
}

// The items are interfaces themselves. A ConnectionPoint forwards AddRef, so a reference held on
// one keeps its container alive.
HRESULT CreateConnectionPointEnumerator(std::vector<IConnectionPoint*> items, IEnumConnectionPoints** enumerator)
{
    using Enumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, ConnectionPointTraits>;
    return createEnumerator<Enumerator>(std::move(items), enumerator);
}

}  // namespace ocom
