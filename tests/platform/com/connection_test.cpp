/*
 * Tests connection points from both ends: a source fires an event through its proxy, and sinks
 * receive it through IDispatch and their dispatch table. The fixture creates the source and finds
 * its connection point; each test then advises sinks, calls Ping and unadvises with the cookies it
 * was given. Ping returns the result of firing, so a sink's answer can be seen at the caller.
 * Later tests cover object lifetime, enumeration, a sink that leaves during its own event, and
 * firing from a second thread.
 */
#include "com/connection_impl.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

inline constexpr IID DIID__IPingEvents = ocom::MakeGuid("{5B2E9C31-7D4A-4E6B-8C1D-2E3F4A5B6C01}");
inline constexpr IID IID_IPinger = ocom::MakeGuid("{5B2E9C31-7D4A-4E6B-8C1D-2E3F4A5B6C02}");
constexpr DISPID kOnPing = 1;
constexpr DISPID kOnOther = 2;

// The event interface adds no methods of its own: events arrive through IDispatch::Invoke and are
// told apart by DISPID.
struct _IPingEvents : public IDispatch {};
struct IPinger : public IUnknown {
    STDMETHOD(Ping)(LONG value) = 0;
};

}  // namespace

// These tie each interface type to its IID, so they come before the maps below, which name
// interfaces by type.
OCOM_DECLARE_INTERFACE_ID(_IPingEvents, DIID__IPingEvents);
OCOM_DECLARE_INTERFACE_ID(IPinger, IID_IPinger);

namespace {

// T is the class that derives from this proxy, so the connection point is part of the source
// object itself.
template <class T>
class CProxy_IPingEvents : public IConnectionPointImpl<T, &DIID__IPingEvents> {
public:
    // The this-> is required because FireEvent lives in a base that depends on T and would not be
    // found by plain lookup.
    HRESULT Fire_OnPing(LONG value) { return this->FireEvent(kOnPing, value); }
};

class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public IPinger,
                public IConnectionPointContainerImpl<CSource>,
                public CProxy_IPingEvents<CSource> {
public:
    BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(IPinger)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(DIID__IPingEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(Ping)(LONG value) override { return Fire_OnPing(value); }
};

// Records what reaches it; may unadvise itself from inside the event.
class CSink : public CComObjectRootEx<CComMultiThreadModel>,
              public IDispatchImpl<CSink, _IPingEvents, ocom::ClassTable> {
public:
    // IDispatch is answered through the _IPingEvents base, so a caller asking for either interface
    // reaches the same Invoke.
    BEGIN_COM_MAP(CSink)
    COM_INTERFACE_ENTRY(_IPingEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IPingEvents)
    END_COM_MAP()

    OCOM_SINK_TABLE(CSink)
    OCOM_DISP_METHOD(kOnPing, "OnPing", OnPing)
    OCOM_END_DISPATCH_TABLE();

    // Runs on whichever thread fires the event, reached through the dispatch table by kOnPing. Its
    // return value becomes the sink's answer to the source.
    HRESULT OnPing(LONG value)
    {
        // The vector has no lock, so one sink must not get events from two threads at once; in the
        // threaded test only the worker fires.
        received.push_back(value);
        ++count;
        if (unadviseFrom) {
            // The field is cleared before the call, so the sink unadvises once and later events
            // leave the connection alone.
            IConnectionPoint* point = std::exchange(unadviseFrom, nullptr);
            point->Unadvise(cookie);
        }
        return answer;
    }

    std::vector<LONG> received;
    std::atomic<int> count{0};
    HRESULT answer = S_OK;
    // Holds no reference: the connection point must outlive its use here, and cookie must be
    // filled in before an event arrives.
    IConnectionPoint* unadviseFrom = nullptr;
    DWORD cookie = 0;
};

// Answers only IUnknown: it cannot be advised.
class CDeaf : public CComObjectRootEx<CComSingleThreadModel>, public IPinger {
public:
    // Neither _IPingEvents nor IDispatch is in the map, so a sink query for the event interface
    // fails.
    BEGIN_COM_MAP(CDeaf)
    COM_INTERFACE_ENTRY(IPinger)
    END_COM_MAP()
    STDMETHOD(Ping)(LONG) override { return S_OK; }
};

// CreateInstance hands back an object with a count of zero, and the assignment to result takes the
// first reference. The object is therefore freed with its last CComPtr; a failed creation gives a
// null pointer.
template <class T>
CComPtr<T> create()
{
    CComPtr<T> result;
    CComObject<T>* object = nullptr;
    if (SUCCEEDED(CComObject<T>::CreateInstance(&object)))
        result = object;
    return result;
}

class ConnectionTest : public ::testing::Test {
protected:
    // The container is needed only to look up the point and is released on return. From then on
    // source and point each hold a reference.
    void SetUp() override
    {
        source = create<CSource>();
        ASSERT_TRUE(source);
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IPingEvents, &point), S_OK);
    }

    CComPtr<CSource> source;
    CComPtr<IConnectionPoint> point;
};

}  // namespace

TEST_F(ConnectionTest, AdviseGivesCookiesAndUnadviseTakesEachOnce)
{
    auto first = create<CSink>();
    auto second = create<CSink>();
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(first->GetUnknown(), &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(second->GetUnknown(), &secondCookie), S_OK);
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);

    EXPECT_EQ(source->Ping(5), S_OK);
    EXPECT_EQ(first->received, std::vector<LONG>{5});
    EXPECT_EQ(second->received, std::vector<LONG>{5});

    EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION) << "a stale cookie";
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(secondCookie + 100), CONNECT_E_NOCONNECTION);

    DWORD again = 0;
    ASSERT_EQ(point->Advise(first->GetUnknown(), &again), S_OK);
    EXPECT_NE(again, firstCookie) << "cookies are not reused";

    EXPECT_EQ(source->Ping(6), S_OK);
    EXPECT_EQ(first->received, (std::vector<LONG>{5, 6}));
    EXPECT_EQ(point->Unadvise(again), S_OK);
    EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
    // The one reference left is that of the test's own CComPtr, so neither of the two advises
    // leaked one.
    EXPECT_EQ(first->m_dwRef.load(), 1) << "the connection point let go of the sink";
}

TEST_F(ConnectionTest, RefusesWhatCannotConnect)
{
    // Starts non-zero so that the check for 0 after the refused advise proves the cookie was
    // written.
    DWORD cookie = 7;
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    auto deaf = create<CDeaf>();
    EXPECT_EQ(point->Advise(deaf->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(deaf->m_dwRef.load(), 1);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPinger, &none), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);
}

TEST_F(ConnectionTest, ConnectionPointBelongsToItsObject)
{
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__IPingEvents);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    CComPtr<IUnknown> a, b;
    // COM identity: asking any interface of an object for IUnknown must give the same pointer,
    // which shows that container and source are one object.
    container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* items[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so Next answers S_FALSE with fetched at 1. The item
    // carries a reference that the caller must release.
    EXPECT_EQ(points->Next(2, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(items[0], point.p);
    items[0]->Release();

    // Holding only the connection point keeps the object alive.
    container.Release();
    a.Release();
    b.Release();
    points.Release();
    source.Release();
    auto sink = create<CSink>();
    DWORD cookie = 0;
    // The fixture's point now holds the last reference to the source, so these calls would touch a
    // destroyed object if the point did not count for its owner.
    EXPECT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ConnectionTest, EnumConnectionsListsTheAdvisedSinks)
{
    auto sink = create<CSink>();
    DWORD cookies[2] = {};
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookies[0]), S_OK);
    // Advising the same sink twice makes two separate connections, each with its own cookie.
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookies[1]), S_OK);

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cookies[0]);
    EXPECT_EQ(data[1].dwCookie, cookies[1]);
    data[0].pUnk->Release();
    data[1].pUnk->Release();

    EXPECT_EQ(connections->Reset(), S_OK);
    EXPECT_EQ(connections->Skip(5), S_FALSE);
    CComPtr<IEnumConnections> clone;
    EXPECT_EQ(connections->Clone(&clone), S_OK);
    // The clone takes over the position, which Skip(5) left at the end of two entries. Nothing is
    // fetched, so there is no reference to release, and the count pointer may be null when one
    // item is asked for.
    EXPECT_EQ(clone->Next(1, data, nullptr), S_FALSE);

    point->Unadvise(cookies[0]);
    point->Unadvise(cookies[1]);
}

TEST_F(ConnectionTest, EventResultIsTheLastSinksAndUnknownEventsAreAccepted)
{
    EXPECT_EQ(source->Ping(1), S_OK) << "no sinks";

    auto failing = create<CSink>();
    auto fine = create<CSink>();
    failing->answer = E_FAIL;
    DWORD c1 = 0, c2 = 0;
    point->Advise(fine->GetUnknown(), &c1);
    // The failing sink is advised last on purpose: sinks are called in advise order, and the last
    // answer is the one Ping returns.
    point->Advise(failing->GetUnknown(), &c2);
    EXPECT_EQ(source->Ping(2), E_FAIL);

    // A sink without a handler for an event answers S_OK.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(source->GetConnectionPoint().FireDispatch(kOnOther, &none), S_OK);
    point->Unadvise(c1);
    point->Unadvise(c2);
}

TEST_F(ConnectionTest, SinkMayUnadviseWhileItIsCalled)
{
    auto quitter = create<CSink>();
    auto stayer = create<CSink>();
    // The cookie goes straight into the sink, because OnPing needs it to unadvise itself.
    ASSERT_EQ(point->Advise(quitter->GetUnknown(), &quitter->cookie), S_OK);
    DWORD stayerCookie = 0;
    ASSERT_EQ(point->Advise(stayer->GetUnknown(), &stayerCookie), S_OK);
    quitter->unadviseFrom = point;

    // The first event reaches both sinks although quitter leaves during it; the second finds only
    // stayer.
    source->Ping(1);
    source->Ping(2);
    EXPECT_EQ(quitter->received, std::vector<LONG>{1});
    EXPECT_EQ(stayer->received, (std::vector<LONG>{1, 2})) << "the event still reached the later sink";
    point->Unadvise(stayerCookie);
}

// Events fired on a worker thread while this thread advises and releases
// sinks: every call reaches a live sink (the list is copied under its lock).
TEST_F(ConnectionTest, EventsFromAnotherThreadRaceWithAdviseAndUnadvise)
{
    std::atomic<bool> stop{false};
    // The lambda captures stop and source by reference, so the thread must be joined before either
    // goes away.
    std::thread firer([&] {
        while (!stop)
            source->Ping(1);
    });
    for (int round = 0; round < 300; ++round) {
        auto sink = create<CSink>();
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
        std::this_thread::yield();
        ASSERT_EQ(point->Unadvise(cookie), S_OK);
    }  // each sink is released here, possibly while the worker still calls it
    // The flag is set before the join, or the worker would loop forever. The sink count is read
    // only after the join, when no event is in progress.
    stop = true;
    firer.join();
    EXPECT_EQ(source->GetConnectionPoint().SinkCount(), 0u);
}
