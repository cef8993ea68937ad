// The Tapline type library: the ripper contract (IXRipperConfigurator,
// IXStreamRipper), the equalizer (IXEqulazer), the ripper events
// (_IXStreamRipperEvents), the MP3 source information (IMp3SourceHelper),
// their GUIDs, dispids and dispatch tables, and the event proxy that every
// ripper object raises its events through. The engine implements these; the
// rippers manager and the Windows Media ripper implement IXStreamRipper
// again; the program calls them.
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

#include <string>

// Type library, classes and component categories.
inline constexpr GUID LIBID_TaplineLib = ocom::MakeGuid("{69A44656-92DC-422A-B7F6-0B79798F5D01}");
inline constexpr CLSID CLSID_XMp3StreamRipper = ocom::MakeGuid("{51A63B8B-DDA9-458C-9ECF-DE1BC1A8CDC7}");
inline constexpr CLSID CLSID_Mp3SourceHelper = ocom::MakeGuid("{66CFB59A-FDF7-417C-8A1D-79571F7FB634}");
inline constexpr CATID CATID_QuellixRippers = ocom::MakeGuid("{6C278286-C51A-449F-9E42-E41E60C2ADFA}");
inline constexpr CATID CATID_QuellixInformators = ocom::MakeGuid("{6C278286-C51A-449F-9E42-E41E60C2ADFC}");

inline constexpr IID IID_IXRipperConfigurator = ocom::MakeGuid("{F5E3B2F0-F4E2-4C97-8013-36BAED1414F7}");
inline constexpr IID IID_IXStreamRipper = ocom::MakeGuid("{F1838686-EAE3-456D-BD25-D439B5FE55E5}");
inline constexpr IID IID_IXEqulazer = ocom::MakeGuid("{275E7DBE-4A70-4CC7-93B0-921038AB4134}");
inline constexpr IID DIID__IXStreamRipperEvents = ocom::MakeGuid("{C3EF8BE8-38BC-474B-8D75-C3F0EC190082}");
inline constexpr IID IID_IMp3SourceHelper = ocom::MakeGuid("{F7061ACC-7376-425B-8A76-ABDE20A5F3CC}");
inline constexpr IID DIID__IMp3SourceHelperEvents = ocom::MakeGuid("{A8D29D17-D5C6-487E-917A-383EB98B267B}");

// The ripper settings, as properties (dual).
struct IXRipperConfigurator : public IDispatch {
    STDMETHOD(get_BufferSize)(LONG* pVal) = 0;  // 1
    STDMETHOD(put_BufferSize)(LONG newVal) = 0;
    STDMETHOD(get_Name)(BSTR* pVal) = 0;  // 2
    STDMETHOD(get_Volume)(LONG* pVal) = 0;  // 3, 0 to 1,000
    STDMETHOD(put_Volume)(LONG newVal) = 0;
    STDMETHOD(get_OutputDir)(BSTR* pVal) = 0;  // 4
    STDMETHOD(put_OutputDir)(BSTR newVal) = 0;
    STDMETHOD(get_AutoReconnect)(LONG* pVal) = 0;  // 5
    STDMETHOD(put_AutoReconnect)(LONG newVal) = 0;
    STDMETHOD(get_SeperateDirs)(LONG* pVal) = 0;  // 6
    STDMETHOD(put_SeperateDirs)(LONG newVal) = 0;
    STDMETHOD(get_DateTimeDirs)(LONG* pVal) = 0;  // 7
    STDMETHOD(put_DateTimeDirs)(LONG newVal) = 0;
    STDMETHOD(get_OverWriteExistingTracks)(LONG* pVal) = 0;  // 8
    STDMETHOD(put_OverWriteExistingTracks)(LONG newVal) = 0;
    STDMETHOD(get_RelayPort)(LONG* pVal) = 0;  // 9
    STDMETHOD(put_RelayPort)(LONG newVal) = 0;
    STDMETHOD(get_SearchPortsForRelay)(LONG* pVal) = 0;  // 10
    STDMETHOD(put_SearchPortsForRelay)(LONG newVal) = 0;
    STDMETHOD(get_MaxPortNumberForRelay)(LONG* pVal) = 0;  // 11
    STDMETHOD(put_MaxPortNumberForRelay)(LONG newVal) = 0;
    STDMETHOD(get_RecognizeTrackNames)(LONG* pVal) = 0;  // 12
    STDMETHOD(put_RecognizeTrackNames)(LONG newVal) = 0;
    STDMETHOD(get_UserAgentName)(BSTR* pVal) = 0;  // 13
    STDMETHOD(put_UserAgentName)(BSTR newVal) = 0;
    STDMETHOD(get_Proxy)(BSTR* pVal) = 0;  // 44
    STDMETHOD(put_Proxy)(BSTR newVal) = 0;

protected:
    ~IXRipperConfigurator() = default;
};

// The ripper contract (dual). lParam of Play, Record, AsyncPlay and
// AsyncRecord comes back as the last argument of every event.
struct IXStreamRipper : public IXRipperConfigurator {
    STDMETHOD(Play)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) = 0;  // 101
    STDMETHOD(Record)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) = 0;  // 102
    STDMETHOD(StopRecord)() = 0;  // 103
    STDMETHOD(StopPlay)() = 0;  // 104
    STDMETHOD(AsyncPlay)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) = 0;  // 105
    STDMETHOD(AsyncRecord)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) = 0;  // 106
    STDMETHOD(AsyncStopRecord)() = 0;  // 107
    STDMETHOD(AsyncStopPlay)() = 0;  // 108
    STDMETHOD(SourceIndentify)(BSTR MediaUrl, LONG* pVal) = 0;  // 109
    STDMETHOD(ShutDown)() = 0;  // 100
    STDMETHOD(Seek)(LONG Position) = 0;  // 111
    STDMETHOD(get_MediaUrl)(BSTR* pVal) = 0;  // 112
    STDMETHOD(get_Connecting)(LONG* pVal) = 0;  // 113
    STDMETHOD(get_Recording)(LONG* pVal) = 0;  // 114
    STDMETHOD(get_Playing)(LONG* pVal) = 0;  // 115
    STDMETHOD(get_TotalRippedDataSize)(LONG* pVal) = 0;  // 116
    STDMETHOD(get_StreamName)(BSTR* pVal) = 0;  // 117
    STDMETHOD(get_ServerName)(BSTR* pVal) = 0;  // 118
    STDMETHOD(get_StreamBitRate)(LONG* pVal) = 0;  // 119
    STDMETHOD(get_RecordFileName)(BSTR* pVal) = 0;  // 120
    STDMETHOD(get_RecordFilePath)(BSTR* pVal) = 0;  // 121
    STDMETHOD(get_RecordFileSize)(LONG* pVal) = 0;  // 122
    STDMETHOD(get_PlayingTrackName)(BSTR* pVal) = 0;  // 123
    STDMETHOD(get_Equlazer)(IDispatch** pVal) = 0;  // 124

protected:
    ~IXStreamRipper() = default;
};

// The equalizer of a ripper's decoder (dual). Levels are on the outer
// scale, -25 to +25.
struct IXEqulazer : public IDispatch {
    STDMETHOD(Initialize)(BSTR xmlFilePath) = 0;  // 1
    STDMETHOD(Serialize)(BSTR xmlFilePath) = 0;  // 2
    STDMETHOD(SetBand)(FLOAT band, INT index) = 0;  // 3
    STDMETHOD(get_Enable)(LONG* pVal) = 0;  // 4
    STDMETHOD(put_Enable)(LONG newVal) = 0;
    STDMETHOD(get_Preamp)(FLOAT* pVal) = 0;  // 5
    STDMETHOD(put_Preamp)(FLOAT newVal) = 0;

protected:
    ~IXEqulazer() = default;
};

// The ripper events (a dispinterface: sinks answer them through Invoke).
// Every event returns HRESULT and ends with the caller's lParam:
//   1 OnConnecting(BSTR MediaUrl, long lParam)
//   2 OnConnected(BSTR MediaUrl, long lParam)
//   3 OnDisconnected(BSTR MediaUrl, long lParam)
//   4 OnNetworkError(long ErrorCode, BSTR ErrorString, long lParam)
//   5 OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, long lParam)
//   6 OnStartBuffering(long lParam)
//   7 OnBufferContentChanged(long Percents, long lParam)
//   8 OnBufferFull(long lParam)
//   9 OnRipperInternalMessage(BSTR InfoString, long lParam)
//  10 OnRipperIncomingMessage(BSTR InfoString, long lParam)
//  11 OnRipperOutgoingMessage(BSTR InfoString, long lParam)
//  12 OnRippingNewTrack(BSTR TrackName, long lParam)
//  13 OnPlayingNewTrack(BSTR TrackName, long lParam)
//  14 OnFinishRippingTrack(BSTR TrackName, long lParam)
//  15 OnRippingError(long ErrorCode, BSTR ErrorString, long lParam)
//  16 OnRippingProgress(long lParam)
//  17 OnAudioSettings(long SamplesPerSec, long Channels, long lParam)
//  18 OnDecodedAudio(LONG_PTR lpWaveHeader, long Hertz, long Channels, long AvgBytesPerSec, long lParam)
//  19 OnAudioError(long AudioError, BSTR AudioErrorString, long lParam)
//  20 OnVideoSettings(long lParam)
//  21 OnDecodedVideo(long lParam)
//  22 OnVideoError(long VideoError, BSTR VideoErrorString, long lParam)
// OnDecodedAudio is raised on the wave-out thread, all others on the
// ripper's apartment thread. Its lpWaveHeader is the WAVEHDR's address,
// pointer-sized (VT_I8 here) so that it survives a 64-bit build.
struct _IXStreamRipperEvents : public IDispatch {
protected:
    ~_IXStreamRipperEvents() = default;
};

namespace RipperEventDispid {
inline constexpr DISPID OnConnecting = 1;
inline constexpr DISPID OnConnected = 2;
inline constexpr DISPID OnDisconnected = 3;
inline constexpr DISPID OnNetworkError = 4;
inline constexpr DISPID OnAcquireCredentials = 5;
inline constexpr DISPID OnStartBuffering = 6;
inline constexpr DISPID OnBufferContentChanged = 7;
inline constexpr DISPID OnBufferFull = 8;
inline constexpr DISPID OnRipperInternalMessage = 9;
inline constexpr DISPID OnRipperIncomingMessage = 10;
inline constexpr DISPID OnRipperOutgoingMessage = 11;
inline constexpr DISPID OnRippingNewTrack = 12;
inline constexpr DISPID OnPlayingNewTrack = 13;
inline constexpr DISPID OnFinishRippingTrack = 14;
inline constexpr DISPID OnRippingError = 15;
inline constexpr DISPID OnRippingProgress = 16;
inline constexpr DISPID OnAudioSettings = 17;
inline constexpr DISPID OnDecodedAudio = 18;
inline constexpr DISPID OnAudioError = 19;
inline constexpr DISPID OnVideoSettings = 20;
inline constexpr DISPID OnDecodedVideo = 21;
inline constexpr DISPID OnVideoError = 22;
}  // namespace RipperEventDispid

// OnAudioError's code when the sound output cannot be opened: nothing is
// heard, recording goes on. The decoder's own codes are 1 to 10.
inline constexpr LONG kAudioErrorSoundOutput = 11;

// Its text, from the words that name the sound output and the reason ("the
// PulseAudio sound server (Connection refused)").
inline std::string SoundOutputErrorText(const std::string& output)
{
    return "No sound: cannot open " + (output.empty() ? std::string("the sound output") : output);
}

// The MP3 source information (dual): four property gets with the file's
// path as parameter. E_FAIL when the file is not MPEG audio.
struct IMp3SourceHelper : public IDispatch {
    STDMETHOD(get_MediaTime)(BSTR Source, LONG* pVal) = 0;  // 1, whole seconds
    STDMETHOD(get_MediaBitRate)(BSTR Source, LONG* pVal) = 0;  // 2
    STDMETHOD(get_MediaSampleRate)(BSTR Source, LONG* pVal) = 0;  // 3, Hz
    STDMETHOD(get_MediaChannelCount)(BSTR Source, LONG* pVal) = 0;  // 4

protected:
    ~IMp3SourceHelper() = default;
};

// A dispinterface without events: the connection point exists, nothing is
// ever raised.
struct _IMp3SourceHelperEvents : public IDispatch {
protected:
    ~_IMp3SourceHelperEvents() = default;
};

OCOM_DECLARE_INTERFACE_ID(IXRipperConfigurator, IID_IXRipperConfigurator);
OCOM_DECLARE_INTERFACE_ID(IXStreamRipper, IID_IXStreamRipper);
OCOM_DECLARE_INTERFACE_ID(IXEqulazer, IID_IXEqulazer);
OCOM_DECLARE_INTERFACE_ID(_IXStreamRipperEvents, DIID__IXStreamRipperEvents);
OCOM_DECLARE_INTERFACE_ID(IMp3SourceHelper, IID_IMp3SourceHelper);
OCOM_DECLARE_INTERFACE_ID(_IMp3SourceHelperEvents, DIID__IMp3SourceHelperEvents);

OCOM_DISPATCH_TABLE(IXStreamRipper)
OCOM_DISP_PROPERTY(1, "BufferSize", get_BufferSize, put_BufferSize)
OCOM_DISP_PROPGET(2, "Name", get_Name)
OCOM_DISP_PROPERTY(3, "Volume", get_Volume, put_Volume)
OCOM_DISP_PROPERTY(4, "OutputDir", get_OutputDir, put_OutputDir)
OCOM_DISP_PROPERTY(5, "AutoReconnect", get_AutoReconnect, put_AutoReconnect)
OCOM_DISP_PROPERTY(6, "SeperateDirs", get_SeperateDirs, put_SeperateDirs)
OCOM_DISP_PROPERTY(7, "DateTimeDirs", get_DateTimeDirs, put_DateTimeDirs)
OCOM_DISP_PROPERTY(8, "OverWriteExistingTracks", get_OverWriteExistingTracks, put_OverWriteExistingTracks)
OCOM_DISP_PROPERTY(9, "RelayPort", get_RelayPort, put_RelayPort)
OCOM_DISP_PROPERTY(10, "SearchPortsForRelay", get_SearchPortsForRelay, put_SearchPortsForRelay)
OCOM_DISP_PROPERTY(11, "MaxPortNumberForRelay", get_MaxPortNumberForRelay, put_MaxPortNumberForRelay)
OCOM_DISP_PROPERTY(12, "RecognizeTrackNames", get_RecognizeTrackNames, put_RecognizeTrackNames)
OCOM_DISP_PROPERTY(13, "UserAgentName", get_UserAgentName, put_UserAgentName)
OCOM_DISP_PROPERTY(44, "Proxy", get_Proxy, put_Proxy)
OCOM_DISP_METHOD(101, "Play", Play)
OCOM_DISP_METHOD(102, "Record", Record)
OCOM_DISP_METHOD(103, "StopRecord", StopRecord)
OCOM_DISP_METHOD(104, "StopPlay", StopPlay)
OCOM_DISP_METHOD(105, "AsyncPlay", AsyncPlay)
OCOM_DISP_METHOD(106, "AsyncRecord", AsyncRecord)
OCOM_DISP_METHOD(107, "AsyncStopRecord", AsyncStopRecord)
OCOM_DISP_METHOD(108, "AsyncStopPlay", AsyncStopPlay)
OCOM_DISP_METHOD_RETVAL(109, "SourceIndentify", SourceIndentify)
OCOM_DISP_METHOD(100, "ShutDown", ShutDown)
OCOM_DISP_METHOD(111, "Seek", Seek)
OCOM_DISP_PROPGET(112, "MediaUrl", get_MediaUrl)
OCOM_DISP_PROPGET(113, "Connecting", get_Connecting)
OCOM_DISP_PROPGET(114, "Recording", get_Recording)
OCOM_DISP_PROPGET(115, "Playing", get_Playing)
OCOM_DISP_PROPGET(116, "TotalRippedDataSize", get_TotalRippedDataSize)
OCOM_DISP_PROPGET(117, "StreamName", get_StreamName)
OCOM_DISP_PROPGET(118, "ServerName", get_ServerName)
OCOM_DISP_PROPGET(119, "StreamBitRate", get_StreamBitRate)
OCOM_DISP_PROPGET(120, "RecordFileName", get_RecordFileName)
OCOM_DISP_PROPGET(121, "RecordFilePath", get_RecordFilePath)
OCOM_DISP_PROPGET(122, "RecordFileSize", get_RecordFileSize)
OCOM_DISP_PROPGET(123, "PlayingTrackName", get_PlayingTrackName)
OCOM_DISP_PROPGET(124, "Equlazer", get_Equlazer)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IXEqulazer)
OCOM_DISP_METHOD(1, "Initialize", Initialize)
OCOM_DISP_METHOD(2, "Serialize", Serialize)
OCOM_DISP_METHOD(3, "SetBand", SetBand)
OCOM_DISP_PROPERTY(4, "Enable", get_Enable, put_Enable)
OCOM_DISP_PROPERTY(5, "Preamp", get_Preamp, put_Preamp)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IMp3SourceHelper)
OCOM_DISP_PROPGET(1, "MediaTime", get_MediaTime)
OCOM_DISP_PROPGET(2, "MediaBitRate", get_MediaBitRate)
OCOM_DISP_PROPGET(3, "MediaSampleRate", get_MediaSampleRate)
OCOM_DISP_PROPGET(4, "MediaChannelCount", get_MediaChannelCount)
OCOM_END_DISPATCH_TABLE();

// The event proxy of a ripper object T: raises each event on every sink
// advised on T's _IXStreamRipperEvents connection point, in turn. The result
// is the last sink's (S_OK without sinks). Arguments are borrowed.
template <class T>
class CProxy_IXStreamRipperEvents : public IConnectionPointImpl<T, &DIID__IXStreamRipperEvents> {
public:
    HRESULT Fire_OnConnecting(BSTR MediaUrl, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnConnecting, MediaUrl, lParam);
    }
    HRESULT Fire_OnConnected(BSTR MediaUrl, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnConnected, MediaUrl, lParam);
    }
    HRESULT Fire_OnDisconnected(BSTR MediaUrl, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnDisconnected, MediaUrl, lParam);
    }
    HRESULT Fire_OnNetworkError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnNetworkError, ErrorCode, ErrorString, lParam);
    }
    // Login and Password travel by reference: what a sink stores in them is
    // there when the call returns.
    HRESULT Fire_OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnAcquireCredentials, MediaUrl, Realm, Login, Password, lParam);
    }
    HRESULT Fire_OnStartBuffering(LONG lParam) { return this->FireEvent(RipperEventDispid::OnStartBuffering, lParam); }
    HRESULT Fire_OnBufferContentChanged(LONG Percents, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnBufferContentChanged, Percents, lParam);
    }
    HRESULT Fire_OnBufferFull(LONG lParam) { return this->FireEvent(RipperEventDispid::OnBufferFull, lParam); }
    HRESULT Fire_OnRipperInternalMessage(BSTR InfoString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRipperInternalMessage, InfoString, lParam);
    }
    HRESULT Fire_OnRipperIncomingMessage(BSTR InfoString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRipperIncomingMessage, InfoString, lParam);
    }
    HRESULT Fire_OnRipperOutgoingMessage(BSTR InfoString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRipperOutgoingMessage, InfoString, lParam);
    }
    HRESULT Fire_OnRippingNewTrack(BSTR TrackName, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRippingNewTrack, TrackName, lParam);
    }
    HRESULT Fire_OnPlayingNewTrack(BSTR TrackName, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnPlayingNewTrack, TrackName, lParam);
    }
    HRESULT Fire_OnFinishRippingTrack(BSTR TrackName, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnFinishRippingTrack, TrackName, lParam);
    }
    HRESULT Fire_OnRippingError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRippingError, ErrorCode, ErrorString, lParam);
    }
    HRESULT Fire_OnRippingProgress(LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnRippingProgress, lParam);
    }
    HRESULT Fire_OnAudioSettings(LONG SamplesPerSec, LONG Channels, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnAudioSettings, SamplesPerSec, Channels, lParam);
    }
    // lpWaveHeader is only valid during the call.
    HRESULT Fire_OnDecodedAudio(LONG_PTR lpWaveHeader, LONG Hertz, LONG Channels, LONG AvgBytesPerSec, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnDecodedAudio, lpWaveHeader, Hertz, Channels, AvgBytesPerSec,
                               lParam);
    }
    HRESULT Fire_OnAudioError(LONG AudioError, BSTR AudioErrorString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnAudioError, AudioError, AudioErrorString, lParam);
    }
    HRESULT Fire_OnVideoSettings(LONG lParam) { return this->FireEvent(RipperEventDispid::OnVideoSettings, lParam); }
    HRESULT Fire_OnDecodedVideo(LONG lParam) { return this->FireEvent(RipperEventDispid::OnDecodedVideo, lParam); }
    HRESULT Fire_OnVideoError(LONG VideoError, BSTR VideoErrorString, LONG lParam)
    {
        return this->FireEvent(RipperEventDispid::OnVideoError, VideoError, VideoErrorString, lParam);
    }
};
