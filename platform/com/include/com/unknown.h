// IUnknown and IClassFactory, and the link from an interface type to its IID
// (OCOM_DECLARE_INTERFACE_ID) that smart pointers and interface maps use.
#pragma once

#include "com/guid.h"

namespace ocom {
// Specialised once per interface by OCOM_DECLARE_INTERFACE_ID.
template <class Interface>
struct InterfaceTraits;

template <class Interface>
constexpr const IID& IidOf()
{
    return InterfaceTraits<Interface>::id;
}
}  // namespace ocom

#define OCOM_DECLARE_INTERFACE_ID(Interface, iidValue)                                                                 \
    template <>                                                                                                        \
    struct ocom::InterfaceTraits<Interface> {                                                                          \
        static constexpr const IID& id = iidValue;                                                                     \
    }

inline constexpr IID IID_IUnknown = ocom::MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = ocom::MakeGuid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID iid, void** object) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    template <class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(ocom::IidOf<Q>(), reinterpret_cast<void**>(object));
    }

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    // With an outer object, iid must be IID_IUnknown.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) = 0;
    STDMETHOD(LockServer)(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;

OCOM_DECLARE_INTERFACE_ID(IUnknown, IID_IUnknown);
OCOM_DECLARE_INTERFACE_ID(IClassFactory, IID_IClassFactory);
