// The media information object (coclass MediaSourceInfo of Tagprobe): a thin
// facade that passes every question unchanged to one Mp3SourceHelper of the
// engine's server, created through the registry for the object's life.
#pragma once

#include "TagprobeLib.h"
#include "TaplineLib.h"

#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"

// The connection point of _IMediaSourceInfoEvents; it has no events to raise.
template <class T>
class CProxy_IMediaSourceInfoEvents : public IConnectionPointImpl<T, &DIID__IMediaSourceInfoEvents> {
};

class CMediaSourceInfo : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CMediaSourceInfo, &CLSID_MediaSourceInfo>,
                         public IDispatchImpl<CMediaSourceInfo, IMediaSourceInfo>,
                         public IConnectionPointContainerImpl<CMediaSourceInfo>,
                         public CProxy_IMediaSourceInfoEvents<CMediaSourceInfo> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CMediaSourceInfo)
    COM_INTERFACE_ENTRY(IMediaSourceInfo)
    COM_INTERFACE_ENTRY2(IDispatch, IMediaSourceInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CMediaSourceInfo)
    CONNECTION_POINT_ENTRY(DIID__IMediaSourceInfoEvents)
    END_CONNECTION_POINT_MAP()

    // Creates the source object; its failure fails our creation.
    HRESULT FinalConstruct();
    void FinalRelease();

    // Each returns the source object's value and HRESULT unchanged.
    STDMETHOD(get_MediaTime)(BSTR Source, LONG* pVal) override;
    STDMETHOD(get_MediaBitRate)(BSTR Source, LONG* pVal) override;
    STDMETHOD(get_MediaSampleRate)(BSTR Source, LONG* pVal) override;
    STDMETHOD(get_MediaChannelCount)(BSTR Source, LONG* pVal) override;

private:
    CComPtr<IMp3SourceHelper> m_source;
};
