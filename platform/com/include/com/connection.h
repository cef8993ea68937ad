// Connection points: how an object's events reach the sinks that advised
// on it.
#pragma once

#include "com/unknown.h"

// Declared early because IConnectionPoint refers back to its container, which is defined last.
struct IConnectionPointContainer;

typedef struct tagCONNECTDATA {
    IUnknown* pUnk;
    // The value Advise gave for this sink, and the one Unadvise takes to end the connection.
    DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

inline constexpr IID IID_IConnectionPointContainer = ocom::MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints = ocom::MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = ocom::MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnections = ocom::MakeGuid("{B196B287-BAB4-101A-B69C-00AA00341D07}");

// Hands out AddRef'd pUnk references; the caller releases them.
struct IEnumConnections : public IUnknown {
    // By COM convention S_FALSE means that fewer than count items were left, with the number
    // delivered in *fetched.
    STDMETHOD(Next)(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumConnections** copy) = 0;

protected:
    // Protected and not virtual: clients cannot delete through the interface and must use Release,
    // and the vtable holds nothing but the COM methods.
    ~IEnumConnections() = default;
};

struct IConnectionPoint : public IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* iid) = 0;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) = 0;
    // The sink comes as a plain IUnknown and is asked for the event interface. Keep the cookie,
    // since Unadvise accepts nothing else to identify the connection.
    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) = 0;
    STDMETHOD(Unadvise)(DWORD cookie) = 0;
    STDMETHOD(EnumConnections)(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : public IUnknown {
    // The points come with a reference each, which the caller releases.
    STDMETHOD(Next)(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : public IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) = 0;
    // iid names the event interface, not IID_IConnectionPoint. IConnectionPointContainerImpl
    // answers one that is not in the object's map with CONNECT_E_NOCONNECTION and a null *point; a
    // point it finds is AddRef'd for the caller.
    STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

typedef IConnectionPoint* LPCONNECTIONPOINT;
typedef IConnectionPointContainer* LPCONNECTIONPOINTCONTAINER;

OCOM_DECLARE_INTERFACE_ID(IConnectionPointContainer, IID_IConnectionPointContainer);
OCOM_DECLARE_INTERFACE_ID(IEnumConnectionPoints, IID_IEnumConnectionPoints);
OCOM_DECLARE_INTERFACE_ID(IConnectionPoint, IID_IConnectionPoint);
OCOM_DECLARE_INTERFACE_ID(IEnumConnections, IID_IEnumConnections);
