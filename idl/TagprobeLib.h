// The Tagprobe type library: the media information class MediaSourceInfo,
// its IMediaSourceInfo (the same four questions as IMp3SourceHelper of
// TaplineLib, answered by one) and its event interface, which has no
// members. The library view and the stream editor create it by CLSID.
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

// Type library (version 1.0, "Tagprobe 1.0 Type Library") and class.
inline constexpr GUID LIBID_TAGPROBELib = ocom::MakeGuid("{B87094A2-6FD8-4D68-9F6F-1E93C8B12B25}");
inline constexpr CLSID CLSID_MediaSourceInfo = ocom::MakeGuid("{261ACD67-CBAC-4037-9F2D-F7428460B77F}");

inline constexpr IID IID_IMediaSourceInfo = ocom::MakeGuid("{706E46DB-1F08-453C-9219-2E3A827E034F}");
inline constexpr IID DIID__IMediaSourceInfoEvents = ocom::MakeGuid("{226D1AE6-0305-4FFD-A2BC-AE1172881501}");

// The media information of an MP3 file (dual): four property gets with the
// file's path as parameter. E_FAIL when the file is not MPEG audio.
struct IMediaSourceInfo : public IDispatch {
    STDMETHOD(get_MediaTime)(BSTR Source, LONG* pVal) = 0;  // 1, whole seconds
    STDMETHOD(get_MediaBitRate)(BSTR Source, LONG* pVal) = 0;  // 2, bits per second
    STDMETHOD(get_MediaSampleRate)(BSTR Source, LONG* pVal) = 0;  // 3, Hz
    STDMETHOD(get_MediaChannelCount)(BSTR Source, LONG* pVal) = 0;  // 4, 1 or 2

protected:
    ~IMediaSourceInfo() = default;
};

// A dispinterface without events: the connection point exists, nothing is
// ever raised.
struct _IMediaSourceInfoEvents : public IDispatch {
protected:
    ~_IMediaSourceInfoEvents() = default;
};

OCOM_DECLARE_INTERFACE_ID(IMediaSourceInfo, IID_IMediaSourceInfo);
OCOM_DECLARE_INTERFACE_ID(_IMediaSourceInfoEvents, DIID__IMediaSourceInfoEvents);

OCOM_DISPATCH_TABLE(IMediaSourceInfo)
OCOM_DISP_PROPGET(1, "MediaTime", get_MediaTime)
OCOM_DISP_PROPGET(2, "MediaBitRate", get_MediaBitRate)
OCOM_DISP_PROPGET(3, "MediaSampleRate", get_MediaSampleRate)
OCOM_DISP_PROPGET(4, "MediaChannelCount", get_MediaChannelCount)
OCOM_END_DISPATCH_TABLE();
