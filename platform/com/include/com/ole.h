// The OLE interfaces of the COM layer: how a container puts an in-process
// object or control into one of its windows, gives it a client site, sizes
// it, draws it, loads its stored properties and closes it, and how a control
// tells who listens that a property changed; with the moniker and bind
// context a site names things with. They follow the OLE interfaces of the
// same names, reduced to the members the program uses, in OLE's order.
// Windows of the GUI are Qt widgets: where OLE hands out a window handle,
// these hand out the QWidget. UI thread only.
#pragma once

#include "com/dispatch.h"

#include "win32/types.h"

class QPainter;
class QWidget;

inline constexpr IID IID_IOleClientSite = ocom::MakeGuid("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleObject = ocom::MakeGuid("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleContainer = ocom::MakeGuid("{0000011B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMoniker = ocom::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = ocom::MakeGuid("{0000000E-0000-0000-C000-000000000046}");

// A bind context: carried along with a moniker, no members used.
struct IBindCtx : public IUnknown {
protected:
    ~IBindCtx() = default;
};

// Names an object; here the address of a download.
struct IMoniker : public IUnknown {
    // *displayName is CoTaskMemAlloc'd; the caller frees it with CoTaskMemFree.
    STDMETHOD(GetDisplayName)(IBindCtx* bindContext, IMoniker* left, LPOLESTR* displayName) = 0;

protected:
    ~IMoniker() = default;
};

struct IOleContainer : public IUnknown {
protected:
    ~IOleContainer() = default;
};

struct IOleClientSite : public IUnknown {
    STDMETHOD(SaveObject)() = 0;
    STDMETHOD(GetMoniker)(DWORD assign, DWORD whichMoniker, IMoniker** moniker) = 0;
    STDMETHOD(GetContainer)(IOleContainer** container) = 0;
    STDMETHOD(ShowObject)() = 0;
    STDMETHOD(OnShowWindow)(BOOL show) = 0;
    STDMETHOD(RequestNewObjectLayout)() = 0;

protected:
    ~IOleClientSite() = default;
};

typedef struct tagSIZEL {
    LONG cx;
    LONG cy;
} SIZEL, *LPSIZEL;

// Verbs of IOleObject::DoVerb.
#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)

// Save options of IOleObject::Close.
#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

// Status bits of IOleObject::GetMiscStatus.
#define OLEMISC_RECOMPOSEONRESIZE 0x1u
#define OLEMISC_ONLYICONIC 0x2u
#define OLEMISC_INSERTNOTREPLACE 0x4u
#define OLEMISC_STATIC 0x8u
#define OLEMISC_CANTLINKINSIDE 0x10u
#define OLEMISC_CANLINKBYOLE1 0x20u
#define OLEMISC_ISLINKOBJECT 0x40u
#define OLEMISC_INSIDEOUT 0x80u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100u
#define OLEMISC_SETCLIENTSITEFIRST 0x20000u

#define DVASPECT_CONTENT 1

// Forms of IOleObject::GetUserType.
#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3

#define OLEOBJ_E_INVALIDVERB OCOM_HR(0x80040181u)

inline constexpr IID IID_IOleWindow = ocom::MakeGuid("{5BC942E7-00A9-4120-99CB-4C1763EF64B6}");
inline constexpr IID IID_IOleInPlaceObject = ocom::MakeGuid("{FA7B8239-D2D3-4805-955E-AF9534A73565}");
inline constexpr IID IID_IViewObject = ocom::MakeGuid("{DB38F4B1-AFF0-492B-B987-8437AB9B1C33}");
inline constexpr IID IID_IPersist = ocom::MakeGuid("{78E7B99C-B6C0-4099-89CE-C57DC6844CF0}");
inline constexpr IID IID_IPersistPropertyBag = ocom::MakeGuid("{7169D0C8-57C0-4A3B-A5D6-09B66F16C650}");
inline constexpr IID IID_IPropertyBag = ocom::MakeGuid("{0F0D6734-0619-4C2B-AB21-FDC8DE62C35A}");
inline constexpr IID IID_IPropertyNotifySink = ocom::MakeGuid("{E07DA6B3-C8D0-4F69-8725-4493D8DD2409}");

// The embedded object or control: its site, its activation in a container's
// window, its class and its size.
struct IOleObject : public IUnknown {
    // Holds a reference on the site (none for null) until another site is
    // set or the object is closed.
    STDMETHOD(SetClientSite)(IOleClientSite* site) = 0;
    STDMETHOD(GetClientSite)(IOleClientSite** site) = 0;
    // Lets go of the site and of the object's window.
    STDMETHOD(Close)(DWORD saveOption) = 0;
    // OLEIVERB_INPLACEACTIVATE or OLEIVERB_SHOW: makes the object's window as
    // a child of parent at posRect (parent coordinates) and shows it; an
    // object already active only moves. OLEIVERB_HIDE hides the window.
    STDMETHOD(DoVerb)(LONG verb, QWidget* parent, LPCRECT posRect) = 0;
    STDMETHOD(GetUserClassID)(CLSID* clsid) = 0;
    // The registered name of the class, in CoTaskMemAlloc'd memory.
    STDMETHOD(GetUserType)(DWORD form, LPOLESTR* userType) = 0;
    // The extent in HIMETRIC (0.01 mm).
    STDMETHOD(SetExtent)(DWORD aspect, SIZEL* size) = 0;
    STDMETHOD(GetExtent)(DWORD aspect, SIZEL* size) = 0;
    STDMETHOD(GetMiscStatus)(DWORD aspect, DWORD* status) = 0;

protected:
    ~IOleObject() = default;
};

struct IOleWindow : public IUnknown {
    // The object's own window; E_FAIL (and null) while it has none.
    STDMETHOD(GetWindow)(QWidget** window) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceObject : public IOleWindow {
    STDMETHOD(InPlaceDeactivate)() = 0;
    // Moves the window to pos (parent coordinates); clip bounds what shows.
    STDMETHOD(SetObjectRects)(LPCRECT pos, LPCRECT clip) = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct IViewObject : public IUnknown {
    // Draws the object's picture into bounds, whether it has a window or not.
    STDMETHOD(Draw)(DWORD aspect, QPainter* painter, LPCRECT bounds) = 0;

protected:
    ~IViewObject() = default;
};

struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// Named values, as a container keeps a control's stored properties.
struct IPropertyBag : public IUnknown {
    // value is VT_EMPTY on entry or carries the wanted type; E_INVALIDARG
    // when the bag has no such name.
    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value) = 0;
    STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

struct IPersistPropertyBag : public IPersist {
    STDMETHOD(InitNew)() = 0;
    STDMETHOD(Load)(IPropertyBag* bag) = 0;
    STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

// The sink of a control's property changes (a connection point).
struct IPropertyNotifySink : public IUnknown {
    STDMETHOD(OnChanged)(DISPID dispid) = 0;
    STDMETHOD(OnRequestEdit)(DISPID dispid) = 0;

protected:
    ~IPropertyNotifySink() = default;
};

OCOM_DECLARE_INTERFACE_ID(IOleWindow, IID_IOleWindow);
OCOM_DECLARE_INTERFACE_ID(IOleInPlaceObject, IID_IOleInPlaceObject);
OCOM_DECLARE_INTERFACE_ID(IViewObject, IID_IViewObject);
OCOM_DECLARE_INTERFACE_ID(IPersist, IID_IPersist);
OCOM_DECLARE_INTERFACE_ID(IPropertyBag, IID_IPropertyBag);
OCOM_DECLARE_INTERFACE_ID(IPersistPropertyBag, IID_IPersistPropertyBag);
OCOM_DECLARE_INTERFACE_ID(IPropertyNotifySink, IID_IPropertyNotifySink);
OCOM_DECLARE_INTERFACE_ID(IOleClientSite, IID_IOleClientSite);
OCOM_DECLARE_INTERFACE_ID(IOleObject, IID_IOleObject);
OCOM_DECLARE_INTERFACE_ID(IOleContainer, IID_IOleContainer);
OCOM_DECLARE_INTERFACE_ID(IMoniker, IID_IMoniker);
OCOM_DECLARE_INTERFACE_ID(IBindCtx, IID_IBindCtx);
