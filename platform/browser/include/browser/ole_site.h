// What a browser control and its client meet on besides the events: the
// client site the control is given (IOleObject::SetClientSite), the service
// provider the control asks for services through that site, the download
// manager a client can offer as a service, and the moniker and bind context
// that name a download. Only the members the program uses are declared.
#pragma once

#include "com/unknown.h"

inline constexpr IID IID_IOleClientSite = ocom::MakeGuid("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleObject = ocom::MakeGuid("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleContainer = ocom::MakeGuid("{0000011B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IServiceProvider = ocom::MakeGuid("{6D5140C1-7436-11CE-8034-00AA006009FA}");
inline constexpr IID IID_IMoniker = ocom::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = ocom::MakeGuid("{0000000E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDownloadManager = ocom::MakeGuid("{988934A4-064B-11D3-BB80-00104B35E7F9}");
// The download manager is asked for as a service of the same identifier.
inline constexpr GUID SID_SDownloadManager = IID_IDownloadManager;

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

#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

// The embedded object: its site, and closing it.
struct IOleObject : public IUnknown {
    // Holds a reference on the site (none for null) until another site is
    // set or the object is closed.
    STDMETHOD(SetClientSite)(IOleClientSite* site) = 0;
    STDMETHOD(GetClientSite)(IOleClientSite** site) = 0;
    // Lets go of the site and of the object's window.
    STDMETHOD(Close)(DWORD saveOption) = 0;

protected:
    ~IOleObject() = default;
};

struct IServiceProvider : public IUnknown {
    STDMETHOD(QueryService)(REFGUID service, REFIID iid, void** object) = 0;

protected:
    ~IServiceProvider() = default;
};

typedef struct _tagBINDINFO BINDINFO;  // never filled in: always null here

// Takes over the downloads of a browser control: every download the
// control would start is handed to Download instead.
struct IDownloadManager : public IUnknown {
    STDMETHOD(Download)
    (IMoniker* moniker, IBindCtx* bindContext, DWORD bindVerb, LONG bindFlags, BINDINFO* bindInfo, LPCOLESTR headers,
     LPCOLESTR redirect, UINT codePage) = 0;

protected:
    ~IDownloadManager() = default;
};

OCOM_DECLARE_INTERFACE_ID(IOleClientSite, IID_IOleClientSite);
OCOM_DECLARE_INTERFACE_ID(IOleObject, IID_IOleObject);
OCOM_DECLARE_INTERFACE_ID(IOleContainer, IID_IOleContainer);
OCOM_DECLARE_INTERFACE_ID(IServiceProvider, IID_IServiceProvider);
OCOM_DECLARE_INTERFACE_ID(IMoniker, IID_IMoniker);
OCOM_DECLARE_INTERFACE_ID(IBindCtx, IID_IBindCtx);
OCOM_DECLARE_INTERFACE_ID(IDownloadManager, IID_IDownloadManager);
