// What a browser control and its client meet on besides the events and the
// OLE interfaces (com/ole.h: the client site the control is given, the
// moniker and bind context that name a download): the service provider the
// control asks for services through that site, and the download manager a
// client can offer as a service. Only the members the program uses are
// declared.
#pragma once

#include "com/ole.h"

inline constexpr IID IID_IServiceProvider = ocom::MakeGuid("{6D5140C1-7436-11CE-8034-00AA006009FA}");
inline constexpr IID IID_IDownloadManager = ocom::MakeGuid("{988934A4-064B-11D3-BB80-00104B35E7F9}");
// The download manager is asked for as a service of the same identifier.
inline constexpr GUID SID_SDownloadManager = IID_IDownloadManager;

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

OCOM_DECLARE_INTERFACE_ID(IServiceProvider, IID_IServiceProvider);
OCOM_DECLARE_INTERFACE_ID(IDownloadManager, IID_IDownloadManager);
