// The MP3 source information object (coclass Mp3SourceHelper): answers the
// playing time, bitrate, sample rate and channel count of an MP3 file. Every
// question opens the file afresh with the MPEG input module; nothing is kept
// between calls. The media information server reaches it by CLSID.
#pragma once

#include "TaplineLib.h"

#include "com/object.h"
#include "com/registration.h"

// The connection point of _IMp3SourceHelperEvents; it has no events to raise.
template <class T>
class CProxy_IMp3SourceHelperEvents : public IConnectionPointImpl<T, &DIID__IMp3SourceHelperEvents> {
};

class CMp3SourceHelper : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CMp3SourceHelper, &CLSID_Mp3SourceHelper>,
                         public IDispatchImpl<CMp3SourceHelper, IMp3SourceHelper>,
                         public IConnectionPointContainerImpl<CMp3SourceHelper>,
                         public CProxy_IMp3SourceHelperEvents<CMp3SourceHelper> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CMp3SourceHelper)
    COM_INTERFACE_ENTRY(IMp3SourceHelper)
    COM_INTERFACE_ENTRY2(IDispatch, IMp3SourceHelper)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CMp3SourceHelper)
    CONNECTION_POINT_ENTRY(DIID__IMp3SourceHelperEvents)
    END_CONNECTION_POINT_MAP()

    // Source is the file's path. E_FAIL when it cannot be opened as MPEG
    // audio (*pVal untouched), E_POINTER for a null pVal.
    STDMETHOD(get_MediaTime)(BSTR Source, LONG* pVal) override;  // whole seconds
    STDMETHOD(get_MediaBitRate)(BSTR Source, LONG* pVal) override;  // bits per second
    STDMETHOD(get_MediaSampleRate)(BSTR Source, LONG* pVal) override;  // Hz
    STDMETHOD(get_MediaChannelCount)(BSTR Source, LONG* pVal) override;  // 1 or 2

private:
    enum class StreamValue { Time, BitRate, SampleRate, ChannelCount };

    static HRESULT ReadStreamValue(BSTR source, StreamValue which, LONG* value);
};
